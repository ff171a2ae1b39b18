/*
 * Reads the JSON that the capture and the sweep leave in a model's folder into plain structs, and
 * words the sweep's advice as one line. LoadJson parses a file, ReadSubsets and ReadSweepAdvice
 * pick the fields out through Number, and AdviceText turns the advice into text. An absent or
 * mistyped figure becomes null rather than an exception, so reports that lack some fields can
 * still be read. Levels are read before switches, because a switch is kept or skipped by whether
 * its target level was marked as dropped.
 */
#include "tools/zivivev-study/model_details.h"

#include "tools/zivivev-study/page_text.h"
#include "tools/zivivev-study/study_table.h"

#include <algorithm>
#include <cstdio>

namespace zvstudy {

namespace {

// Integers come back as doubles; null, booleans and quoted numbers such as "5" give no figure.
Figure Number(const nlohmann::json& j, const char* name) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A level that keeps this much of the level before has nothing to offer.
constexpr double NothingRemoved = 0.95;

// Three significant digits: 19.94 gives "19.9", while 1234 turns to exponent form, "1.23e+03".
std::string Short(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

} // namespace

// The JSON library finds this by its name and namespace when ReadSubsets asks for a vector of
// SubsetFigures, so both must stay. An element that is no object yields a subset with every figure
// null and no name.
void from_json(const nlohmann::json& j, SubsetFigures& s) {
    s.Index = Number(j, "index");
    if (j.contains("name") && j["name"].is_string()) s.Name = j["name"].get<std::string>();
    s.Triangles = Number(j, "triangles");
    s.FrontTriangles = Number(j, "front_triangles");
    s.MeanTriangleArea = Number(j, "mean_triangle_area");
    s.LivePixels = Number(j, "live_pixels");
    s.QuadInvocations = Number(j, "quad_invocations");
    s.QuadEfficiency = Number(j, "quad_efficiency");
    s.Overshading = Number(j, "overshading");
    s.WastedLanes = Number(j, "wasted_lanes");
    s.WasteShare = Number(j, "waste_share");
}

SweepAdvice ReadSweepAdvice(const nlohmann::json& sweep) {
    SweepAdvice advice;
    if (!sweep.is_object()) return advice;
    advice.Target = Number(sweep, "target");
    advice.BoundingRadius = Number(sweep, "bounding_radius");
    // The conditional yields a temporary copy, which the const reference keeps alive to the end of
    // the function.
    const nlohmann::json& levels = sweep.contains("levels") ? sweep["levels"] : nlohmann::json();
    Figure full;
    for (const nlohmann::json& l : levels.is_array() ? levels : nlohmann::json::array()) {
        LevelAdvice level;
        level.Lod = Number(l, "lod").value_or(1);
        level.Triangles = Number(l, "triangles");
        level.Error = Number(l, "error");
        level.DistanceAtTarget = Number(l, "distance_at_target");
        // The ratio below needs this count, so a level listed ahead of the full model gets none
        // worked out.
        if (level.Lod == 1) full = level.Triangles;
        // The sweep's own ratio and verdict where it gives them; otherwise
        // from the triangles each level kept.
        level.TriangleRatio = Number(l, "triangle_ratio");
        // With 1000 triangles in the full model, a level of 250 gets 0.25. The test for zero keeps
        // the division defined.
        if (!level.TriangleRatio && full && level.Triangles && *full > 0)
            level.TriangleRatio = *level.Triangles / *full;
        if (l.contains("switched") && l["switched"].is_boolean()) {
            level.Dropped = !l["switched"].get<bool>();
        } else if (!advice.Levels.empty() && level.Triangles) {
            // The comparison is with the last level kept, not simply the one before, so small
            // steps add up: after 1000 triangles, 960 is dropped (at least 950), but 940 is again
            // measured against 1000 and stays. The pointer must not be used after the push_back
            // below, which may move the levels.
            const LevelAdvice* before = nullptr;
            for (const LevelAdvice& b : advice.Levels)
                if (!b.Dropped) before = &b;
            level.Dropped = before && before->Triangles &&
                            *level.Triangles >= NothingRemoved * *before->Triangles;
        }
        advice.Levels.push_back(level);
    }
    // Compares ratios exactly, so levels and switches must give the same number for a level. One
    // that no level lists counts as not dropped.
    auto dropped = [&](double lod) {
        for (const LevelAdvice& l : advice.Levels)
            if (l.Lod == lod) return l.Dropped;
        return false;
    };
    const nlohmann::json& switches =
        sweep.contains("switches") ? sweep["switches"] : nlohmann::json();
    for (const nlohmann::json& s : switches.is_array() ? switches : nlohmann::json::array()) {
        SwitchAdvice change;
        change.FromLod = Number(s, "from_lod").value_or(1);
        change.ToLod = Number(s, "to_lod").value_or(1);
        if (dropped(change.ToLod)) continue; // a switch to the same mesh
        change.Distance = Number(s, "distance");
        if (!change.Distance) continue; // the finer level never fell below the target
        change.ScreenSize = Number(s, "screen_size");
        change.DiameterPx = Number(s, "diameter_px");
        change.EfficiencyBefore = Number(s, "efficiency_before");
        change.EfficiencyAfter = Number(s, "efficiency_after");
        change.OvershadingBefore = Number(s, "overshading_before");
        change.OvershadingAfter = Number(s, "overshading_after");
        change.ErrorPx = Number(s, "error_px");
        advice.Switches.push_back(change);
    }
    // The sweep's own words for levels it did not switch to.
    if (sweep.contains("notes") && sweep["notes"].is_array())
        for (const nlohmann::json& note : sweep["notes"])
            if (note.is_string()) advice.Notes.push_back(note.get<std::string>());
    // A note is made up only when the sweep left neither a usable switch nor a word of its own.
    if (!advice.Switches.empty() || !advice.Notes.empty()) return advice;
    std::string note;
    const bool coarser = std::any_of(advice.Levels.begin(), advice.Levels.end(),
                                     [](const LevelAdvice& l) { return l.Lod < 1 && !l.Dropped; });
    if (advice.Levels.size() > 1 && !coarser && full) {
        // The last level stands for the simplifier's limit: from 1000, 980 and 960 triangles the
        // note reports 960 of 1000.
        const double kept = advice.Levels.back().Triangles.value_or(*full);
        note = "simplification kept " + CountText(kept) + " of " + CountText(*full) +
               " triangles: no level of detail to switch to";
    } else if (!advice.Levels.empty() && advice.Levels.front().DistanceAtTarget) {
        note = "no coarser level falls below the target before the farthest distance";
    } else if (!advice.Levels.empty()) {
        // The full model's nearest frame tells which side of the target it
        // stays on.
        Figure nearest;
        const nlohmann::json& rows = sweep.contains("rows") ? sweep["rows"] : nlohmann::json();
        for (const nlohmann::json& r : rows.is_array() ? rows : nlohmann::json::array())
            if (Number(r, "lod").value_or(0) == 1 && Number(r, "quad_efficiency") &&
                (!r.contains("subset") || r["subset"].is_null())) {
                // The first match is taken, which is the nearest frame only while rows run from
                // near to far. Rows naming a subset are passed over, as their efficiency is not
                // the whole model's.
                nearest = Number(r, "quad_efficiency");
                break;
            }
        if (nearest && advice.Target)
            note = *nearest < *advice.Target
                       ? "below the target already at the nearest distance"
                       : "above the target at every distance swept: no switch needed";
    }
    // Without rows or a target there is nothing to say, and Notes stays empty.
    if (!note.empty()) advice.Notes.push_back(note);
    return advice;
}

std::string AdviceText(const SweepAdvice& advice) {
    std::string text;
    for (const SwitchAdvice& s : advice.Switches) {
        text += (text.empty() ? "" : "; ") + Short(s.FromLod) + " \u2192 " + Short(s.ToLod);
        if (s.Distance) text += " at " + Short(*s.Distance);
        // What an engine's level-of-detail setting takes.
        if (s.ScreenSize) text += " (" + Short(*s.ScreenSize) + " of the screen)";
    }
    // Notes are used only without switches, so a line never mixes the two.
    if (!text.empty()) return text;
    for (const std::string& note : advice.Notes)
        text += (text.empty() ? "" : "; ") + note;
    return text;
}

std::vector<SubsetFigures> ReadSubsets(const nlohmann::json& capture) {
    std::vector<SubsetFigures> subsets;
    if (capture.is_object() && capture.contains("subsets") && capture["subsets"].is_array())
        subsets = capture["subsets"].get<std::vector<SubsetFigures>>();
    // A subset without the figure counts as -1 and so sorts after one that wastes 0 lanes; equal
    // ones keep the capture's order.
    std::stable_sort(subsets.begin(), subsets.end(),
                     [](const SubsetFigures& a, const SubsetFigures& b) {
                         return a.WastedLanes.value_or(-1) > b.WastedLanes.value_or(-1);
                     });
    return subsets;
}

// The false turns parse exceptions off. A discarded value is neither object nor array, so the
// readers above return empty results for it and callers need no check of their own.
nlohmann::json LoadJson(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace zvstudy
