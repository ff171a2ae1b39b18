/*
 * Builds a model's HTML page as one string and writes it to the model's folder. The headline
 * figures come from the study's row, the tables from the JSON reports in the folder, and the
 * pictures are linked by relative names. Each section is added only if its data or picture is
 * there, so a model that failed halfway still gets a page with what it has. Reports and pictures
 * must therefore be in place before the page is made. Names, paths, reasons and notes go through
 * HtmlEscape, while headings and styles are literals put in as they stand.
 */
#include "tools/zivivev-study/model_page.h"

#include "tools/zivivev-study/model_details.h"
#include "tools/zivivev-study/page_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {

// The whole cell must be a number: "12abc" gives null. The test for empty text is needed because
// strtod reads nothing there, leaves end at the terminator, and the cell would pass for 0.
Figure RowNumber(const StudyRow& row, const char* name) {
    const std::string& text = Cell(row, name);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' ? Figure(value) : std::nullopt;
}

// Escapes its text, so callers pass it plain; markup handed in here would show up as characters.
// Pass false for words, which then align left and may wrap.
std::string Td(const std::string& text, bool number = true) {
    return std::string(number ? "<td class=\"number\">" : "<td>") + HtmlEscape(text) + "</td>";
}

// A level by its simplification target, as the sweep names it ("0.125").
std::string LodText(double lod) {
    // Up to six significant digits without trailing zeros, so fine ratios stay distinct: 0.03125
    // is kept whole, where the three digits of the advice line would round it.
    char text[32];
    std::snprintf(text, sizeof text, "%g", lod);
    return text;
}

// The text goes in unescaped, so give it literals only. The scope ties the heading to its column
// for screen readers.
std::string Th(const char* text) {
    return std::string("<th scope=\"col\">") + text + "</th>";
}

// Placed inside the page itself, so no stylesheet has to travel with the folder. The class names
// are repeated in the markup below and must change together with it.
const char* const Style =
    R"(body { font-family: sans-serif; margin: 1em auto; max-width: 1100px; padding: 0 1em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; overflow-wrap: anywhere; }
h2 { font-size: 1.1em; margin-top: 1.5em; }
.path { color: #555; overflow-wrap: anywhere; margin-top: 0; }
ul.figures { display: flex; flex-wrap: wrap; gap: 0.5em 2em; list-style: none; padding: 0; }
ul.figures li { min-width: 9em; }
ul.figures span { display: block; font-size: 0.8em; color: #555; }
ul.figures strong { font-size: 1.2em; }
.reason { background: #fde8e8; padding: 0.5em; }
img.picture, img.plot { max-width: 100%; height: auto; background: #000; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 3px 6px; }
th { background: #eee; text-align: left; }
td.number { text-align: right; white-space: nowrap; }
tr.dropped td { color: #555; font-style: italic; }
.legend .swatch { display: inline-block; width: 1em; height: 1em; vertical-align: middle; margin: 0 0.2em 0 0.6em; }
)";

// The numeric cells are parsed from the row's text and formatted again for reading; format and
// worst subset are shown as the row has them.
std::string Figures(const StudyRow& row) {
    struct Item {
        const char* Title;
        std::string Value;
    };
    const Item items[] = {
        {"Quad efficiency", PercentText(RowNumber(row, "efficiency"))},
        {"Overshading", FigureText(RowNumber(row, "overshading"))},
        {"Wasted lanes", CountText(RowNumber(row, "wasted_lanes"))},
        {"Triangles", CountText(RowNumber(row, "triangles"))},
        {"Subsets", CountText(RowNumber(row, "subsets"))},
        {"Worst subset", Cell(row, "worst_subset")},
        {"Below the target from distance", FigureText(RowNumber(row, "distance_at_target"))},
        {"Format", Cell(row, "format")},
    };
    std::string out = "<ul class=\"figures\">\n";
    for (const Item& item : items) {
        // Figures the study never got to, such as the efficiency after a failed conversion, leave
        // no empty entry in the list.
        if (item.Value.empty()) continue;
        out += std::string("<li><span>") + item.Title + "</span> <strong>" +
               HtmlEscape(item.Value) + "</strong></li>\n";
    }
    return out + "</ul>\n";
}

// Rows keep the order they are given in, which ReadSubsets has already made worst first. The cells
// of a row must follow the order of the headings, so a new column needs a change in both places.
std::string SubsetTable(const std::vector<SubsetFigures>& subsets) {
    std::string out = "<div class=\"scroll\"><table>\n<thead><tr>" + std::string(Th("Subset")) +
                      Th("Name") + Th("Triangles") + Th("Facing the camera") +
                      Th("Mean area (px)") + Th("Live pixels") + Th("Quad invocations") +
                      Th("Efficiency") + Th("Overshading") + Th("Wasted lanes") +
                      Th("Share of the waste") + "</tr></thead>\n<tbody>\n";
    for (const SubsetFigures& s : subsets) {
        out += "<tr>" + Td(CountText(s.Index)) + Td(s.Name, false) + Td(CountText(s.Triangles)) +
               Td(CountText(s.FrontTriangles)) + Td(FigureText(s.MeanTriangleArea)) +
               Td(CountText(s.LivePixels)) + Td(CountText(s.QuadInvocations)) +
               Td(PercentText(s.QuadEfficiency)) + Td(FigureText(s.Overshading)) +
               Td(CountText(s.WastedLanes)) + Td(PercentText(s.WasteShare)) + "</tr>\n";
    }
    return out + "</tbody>\n</table></div>\n";
}

// The scale is the number of fitted units in one unit of the model, so distances are divided by
// it: with a scale of 4, a distance of 20 becomes 5. Without a scale or a distance that cell is
// blank. The scale must not be 0, which ModelPage sees to.
std::string LevelsTable(const SweepAdvice& advice, Figure scale) {
    std::string out = "<div class=\"scroll\"><table>\n<thead><tr>" + std::string(Th("Level")) +
                      Th("Triangles") + Th("Of the full model") + Th("Simplifier error") +
                      Th("Below the target from") + Th("In the model's units") +
                      "</tr></thead>\n<tbody>\n";
    for (const LevelAdvice& l : advice.Levels) {
        // A dropped level is still listed, in the muted style and with the reason, so that a
        // reader sees why no switch leads to it.
        out += std::string(l.Dropped ? "<tr class=\"dropped\">" : "<tr>") +
               Td(LodText(l.Lod) + (l.Dropped ? " (removes next to nothing: no switch to it)" : ""), false) +
               Td(CountText(l.Triangles)) + Td(PercentText(l.TriangleRatio)) +
               Td(FigureText(l.Error)) + Td(FigureText(l.DistanceAtTarget)) +
               Td(l.DistanceAtTarget && scale ? FigureText(*l.DistanceAtTarget / *scale) : "") +
               "</tr>\n";
    }
    return out + "</tbody>\n</table></div>\n";
}

std::string SwitchTable(const SweepAdvice& advice, Figure scale) {
    // Built first because the notes serve two outcomes: they stand alone when there is no switch,
    // and follow the table when there is one.
    std::string notes;
    for (const std::string& note : advice.Notes)
        notes += "<p>" + HtmlEscape(note) + "</p>\n";
    // With neither switches nor notes a fixed sentence fills the section, so its heading is never
    // left bare.
    if (advice.Switches.empty()) return notes.empty() ? "<p>No switch point.</p>\n" : notes;
    std::string out = "<div class=\"scroll\"><table>\n<thead><tr>" + std::string(Th("Switch")) +
                      Th("Distance") + Th("In the model's units") +
                      Th("Screen size (of its height)") + Th("Diameter (px)") +
                      Th("Efficiency before, after") + Th("Overshading before, after") +
                      Th("Error (px)") + "</tr></thead>\n<tbody>\n";
    for (const SwitchAdvice& s : advice.Switches) {
        out += "<tr>" + Td(LodText(s.FromLod) + " \u2192 " + LodText(s.ToLod), false) +
               Td(FigureText(s.Distance)) +
               Td(s.Distance && scale ? FigureText(*s.Distance / *scale) : "") +
               Td(PercentText(s.ScreenSize)) + Td(CountText(s.DiameterPx)) +
               Td(PercentText(s.EfficiencyBefore) + ", " + PercentText(s.EfficiencyAfter)) +
               Td(FigureText(s.OvershadingBefore) + ", " + FigureText(s.OvershadingAfter)) +
               Td(FigureText(s.ErrorPx)) + "</tr>\n";
    }
    return out + "</tbody>\n</table></div>\n" + notes;
}

} // namespace

// Reads the folder afresh on each call and changes nothing in it. A report that is missing or
// unreadable only empties its own part of the page.
std::string ModelPage(const StudyRow& row, const std::string& folder) {
    const fs::path dir = folder;
    const nlohmann::json capture = LoadJson((dir / "capture.json").string());
    const nlohmann::json sweep = LoadJson((dir / "sweep.json").string());
    const nlohmann::json conversion = LoadJson((dir / "conversion.json").string());
    // Stays null without a conversion report, as for an .sdkmesh, which is not converted. Zero and
    // negative scales are refused because the tables divide by this value.
    Figure scale;
    if (conversion.is_object() && conversion.contains("scale") && conversion["scale"].is_number() &&
        conversion["scale"].get<double>() > 0)
        scale = conversion["scale"].get<double>();

    const std::string& path = Cell(row, "path");
    // The bare file name serves as title and heading; the full path, which tells apart models of
    // the same name, goes beneath it.
    const std::string name = fs::path(path).filename().string();
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       HtmlEscape(name) + " - Zivivev study</title>\n<style>\n" + Style +
                       "</style>\n</head>\n<body>\n<main>\n";
    // The page lies in models/ID/, so the study's index is two folders up.
    page += "<p><a href=\"../../index.html\">All models</a></p>\n<h1>" + HtmlEscape(name) +
            "</h1>\n<p class=\"path\">" + HtmlEscape(path) + "</p>\n";
    // The reason is put on top, and whatever figures and sections exist still follow it.
    if (Cell(row, "status") != "ok")
        page += "<p class=\"reason\">" + HtmlEscape(Cell(row, "status")) + ": " +
                HtmlEscape(Cell(row, "reason")) + "</p>\n";
    page += Figures(row);

    // The capture leaves no bare.png when nothing was shaded, and the whole section is then left
    // out.
    if (fs::exists(dir / "bare.png")) {
        page += "<h2>The start view</h2>\n<p><img class=\"picture\" src=\"bare.png\" alt=\"start "
                "view of " +
                HtmlEscape(name) + ", coloured by quad shading\"></p>\n" + HeatLegend();
        if (fs::exists(dir / "picture.png"))
            page +=
                "<p><a href=\"picture.png\">The whole frame with its statistics panel</a></p>\n";
    }
    if (fs::exists(dir / "plot.png"))
        page +=
            "<h2>Quad efficiency against distance</h2>\n<p><img class=\"plot\" src=\"plot.png\" "
            "alt=\"quad efficiency of each level of detail against camera distance, switch "
            "points marked\"></p>\n<p>Across, the camera's distance in the units of the model "
            "as fitted for the study (the tables below give the switches in the model's own "
            "units too). <a href=\"sweep.csv\">The sweep's rows (CSV)</a></p>\n";

    // The formula in the text counts four lanes for each quad: 1000 quad invocations with 2800
    // live pixels waste 4 x 1000 - 2800 = 1200 lanes.
    const std::vector<SubsetFigures> subsets = ReadSubsets(capture);
    if (!subsets.empty())
        page += "<h2>Subsets, worst first</h2>\n<p>" + CountText(double(subsets.size())) +
                " subsets at the start view, by wasted lanes (4 x quad invocations - live "
                "pixels).</p>\n" +
                SubsetTable(subsets);

    // A missing sweep gives advice without levels, and then the tables of levels and of switches
    // are both skipped.
    const SweepAdvice advice = ReadSweepAdvice(sweep);
    if (!advice.Levels.empty()) {
        page += "<h2>Levels of detail</h2>\n";
        // The sentence about units must agree with the division in the tables: it gives the scale
        // as fitted units per unit of the model, and leaves that part out when there is no scale.
        if (advice.Target)
            page += "<p>Target quad efficiency " + PercentText(advice.Target) +
                    "; distances in "
                    "the fitted model's units" +
                    (scale ? ", and in the model's own (1 of them is " + FigureText(*scale) +
                                 " fitted units)"
                           : "") +
                    ".</p>\n";
        page +=
            LevelsTable(advice, scale) + "<h2>Switch points</h2>\n" + SwitchTable(advice, scale);
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

// The page is complete in memory before any of it is written. On false the error holds the reason,
// and StudyModel then takes the page's link out of the row. Call it last, once the row is filled
// in and the tools' files are in the folder.
bool WriteModelPage(const std::string& folder, const StudyRow& row, std::string& error) {
    return WriteFileAtomically((fs::path(folder) / "index.html").string(), ModelPage(row, folder),
                               error);
}

} // namespace zvstudy
