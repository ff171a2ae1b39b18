/*
 * Builds the comparison page as one string and writes it in a single step at the end.
 * WriteComparisonPage empties compare/before, adds the counts and the warnings, then makes a table
 * row for each change in the order BySize gives, except that models within noise are gathered into
 * a folded list of names. Picture copies baseline images into compare/before while the rows are
 * built, so the emptying has to come first. Text taken from the studies passes through H before it
 * enters the page.
 */
#include "tools/zivivev-study/compare_page.h"

#include "tools/zivivev-study/report_page.h"
#include "tools/zivivev-study/report_text.h"
#include "tools/json/json_text.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {

// Escaping comes last, so whatever ReportText returns can't add markup to the page. The result is
// used both as element text and inside quoted attributes.
std::string H(const std::string& text) {
    return HtmlEscape(ReportText(text));
}

// The start view of one side as a link the page can use: the study's own
// picture, or the baseline's copied under compare/before/.
std::string Picture(const ModelFigures& f, const std::string& outFolder, bool before) {
    // The id becomes part of a file path and of a link, so one that PlainId refuses gets no
    // picture. An empty return means "no picture" to the caller, which then leaves the cell empty.
    const std::string& id = Cell(f.Row, "id");
    if (!f.Present || !PlainId(id)) return "";
    const fs::path source = fs::path(f.StudyFolder) / "models" / id / "picture.png";
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return "";
    if (!before) return "models/" + id + "/picture.png";
    const fs::path copy = fs::path(outFolder) / "compare" / "before" / (id + ".png");
    // An error here needs no check of its own: copy_file sets ec anew, and it fails when the
    // folder is not there.
    fs::create_directories(copy.parent_path(), ec);
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    return ec ? "" : "compare/before/" + id + ".png";
}

// Makes the before and after cells of one column, in that order. The scale is applied before
// formatting: an efficiency of 0.8312 with scale 100 and "%.2f %%" reads "83.12 %". A side without
// a number shows "-", which keeps it apart from a real 0.
std::string Cells(const ModelFigures& a, const ModelFigures& b, const char* column,
                  const char* format, double scale) {
    auto one = [&](const ModelFigures& f) {
        const std::optional<double> v = f.Number(column);
        return v ? zvjson::FormatNumber(format, scale * *v) : std::string("-");
    };
    return "<td class=\"number\">" + one(a) + "</td><td class=\"number\">" + one(b) + "</td>";
}

// The advised switches one a line, as HTML ("1 -> 0.5 at 19.9"; an older
// table's bare distances with three digits, what a reader compares).
std::string SwitchList(const std::string& switches) {
    std::string out;
    size_t at = 0;
    while (at < switches.size()) {
        size_t end = switches.find(';', at);
        // The last entry has no ';' after it and runs to the end of the text; at then becomes size
        // + 1, which ends the loop.
        if (end == std::string::npos) end = switches.size();
        std::string entry = switches.substr(at, end - at);
        // For an entry of blanks alone find_first_not_of gives npos, and erase then clears the
        // whole entry.
        entry.erase(0, entry.find_first_not_of(' '));
        const std::optional<double> d = ParseNumber(entry);
        out += (out.empty() ? "" : "<br>") + H(d ? zvjson::FormatNumber("%.3g", *d) : entry);
        at = end + 1;
    }
    return out;
}

// The tr classes have to match the names ChangeName returns, since each row takes its class from
// there; a change whose name has no rule here is shown without a colour.
const char* const Style = R"(body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 3px 6px; vertical-align: middle; }
th { background: #eee; }
td.number { text-align: right; white-space: nowrap; }
tr.worse td.change, tr.newly_failing td.change { background: #fde8e8; }
tr.better td.change, tr.fixed td.change { background: #e4f5e4; }
img.view { width: 128px; height: 128px; display: block; background: #000; }
p.warning { background: #fff6dd; padding: 0.4em; }
td.switches { min-width: 10em; font-size: 0.9em; }
)";

} // namespace

// The return value and error tell only of the page's own write. A picture that can't be copied
// costs its cell the image and nothing more.
bool WriteComparisonPage(const Comparison& comparison, const std::string& outFolder,
                         std::string& error) {
    std::error_code ec;
    // Pictures from an earlier comparison would otherwise stay behind for models that no longer
    // have a row. Failure is ignored, as when the folder does not exist yet.
    fs::remove_all(fs::path(outFolder) / "compare" / "before", ec);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Zivivev study: comparison</title>\n<style>\n" +
                       std::string(Style) +
                       "</style>\n</head>\n<body>\n"
                       "<h1>Zivivev study: comparison with the baseline</h1>\n"
                       "<p><a href=\"index.html\">The study's report</a></p>\n";
    std::string baselines;
    for (const std::string& b : comparison.Baselines)
        baselines += (baselines.empty() ? "" : ", ") + b;
    page += "<p id=\"summary\">" + std::to_string(comparison.Count(Change::Better)) + " better, " +
            std::to_string(comparison.Count(Change::Worse)) + " worse, " +
            std::to_string(comparison.Count(Change::Same)) + " within noise, " +
            std::to_string(comparison.Count(Change::Added)) + " added, " +
            std::to_string(comparison.Count(Change::Removed)) + " removed, " +
            std::to_string(comparison.Count(Change::NewlyFailing)) + " newly failing, " +
            std::to_string(comparison.Count(Change::Fixed)) + " fixed, against " + H(baselines) +
            ".</p>\n<p>The figures are exact counts of a frame drawn the same way every time, so "
            "a model within noise has the same figures (to six digits) as before; the times are "
            "not compared. Coverage change: the share of the 2 x 2 quads covered at the start "
            "view in one study and not the other, of those covered in either.</p>\n";
    // The warnings tell the reader how far the two studies can be compared; they change neither
    // the counts nor the return value.
    if (!comparison.OptionsRecorded)
        page +=
            "<p class=\"warning\">The baseline does not record its options: they may differ.</p>\n";
    for (const OptionDifference& d : comparison.OptionDifferences)
        page += "<p class=\"warning\">The options differ: " + H(d.Name) + " " + H(d.Before) +
                " in the baseline, " + H(d.After) + " now.</p>\n";
    if (comparison.ShardOnly)
        page += "<p class=\"warning\">This study holds a part of the library (a shard, or "
                "--partial): the baseline's models it does not hold are not counted as "
                "removed.</p>\n";

    // Thirteen columns: each row below has to add its cells in this same order, with a cell even
    // where a side has nothing to show, or the later figures move under the wrong heading.
    page += "<table id=\"changes\">\n<thead><tr><th>Model</th><th>Change</th><th>Before</th>"
            "<th>After</th><th>Efficiency before</th><th>after</th><th>Overshading before</th>"
            "<th>after</th><th>Triangles before</th><th>after</th><th>Coverage change</th>"
            "<th>Advised switches before</th><th>after</th></tr></thead>\n<tbody>\n";
    std::string same;
    size_t sameCount = 0;
    for (const ModelChange* m : BySize(comparison)) {
        // These models get no row, and since Picture is not called for them, their baseline
        // pictures are not copied either.
        if (m->Kind == Change::Same) {
            same += (same.empty() ? "" : ", ") + H(m->Key);
            ++sameCount;
            continue;
        }
        page += std::string("<tr class=\"") + ChangeName(m->Kind) + "\"><td>" + H(m->Key) +
                "</td><td class=\"change\">" + ChangeName(m->Kind);
        // The change is a difference of two shares, hence points and not percent: 0.0125 gives
        // "(+1.25 points)". The plus in the format keeps the sign on gains too.
        if (m->EfficiencyChange)
            page += zvjson::FormatNumber(" (%+.3g points)", 100 * *m->EfficiencyChange);
        // The present failure is the one to explain, so the After row goes first; the Before row
        // serves a model that failed only in the baseline. The test below drops the reason when
        // neither side failed.
        const std::string& reason =
            Cell(m->After.Failed() ? m->After.Row : m->Before.Row, "reason");
        if ((m->After.Failed() || m->Before.Failed()) && !reason.empty())
            page += "<br>" + H(reason);
        page += "</td>";
        for (bool before : {true, false}) {
            const ModelFigures& f = before ? m->Before : m->After;
            const std::string picture = Picture(f, outFolder, before);
            page += "<td>";
            if (!picture.empty())
                page += "<a href=\"" + H(picture) + "\"><img class=\"view\" src=\"" + H(picture) +
                        "\" alt=\"start view " + (before ? "before" : "after") + "\"></a>";
            page += "</td>";
        }
        page += Cells(m->Before, m->After, "efficiency", "%.2f %%", 100) +
                Cells(m->Before, m->After, "overshading", "%.3f", 1) +
                Cells(m->Before, m->After, "triangles", "%.0f", 1);
        // Without a coverage figure the cell shows "-", not 0, which would claim that the two
        // views cover the same quads.
        page += "<td class=\"number\">" +
                (m->CoverageChange ? zvjson::FormatNumber("%.2f %%", 100 * *m->CoverageChange)
                                   : std::string("-")) +
                "</td>";
        // A side that is not present still gets its empty cell.
        for (const ModelFigures* f : {&m->Before, &m->After})
            page += "<td class=\"switches\">" +
                    (f->Present ? SwitchList(Cell(f->Row, "switch_distances")) : "") + "</td>";
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
    // Names without figures are enough here, and the block is left out when there are none.
    if (sameCount > 0)
        page += "<details><summary>" + std::to_string(sameCount) +
                " models within noise</summary>\n<p>" + same + "</p>\n</details>\n";
    page += "</body>\n</html>\n";
    return WriteFileAtomically((fs::path(outFolder) / ComparisonPageFile).string(), page, error);
}

} // namespace zvstudy
