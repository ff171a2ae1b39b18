/*
 * Turns the sweep's measurements into advice on where to change level of detail, then writes it as
 * a text table or as JSON. CurvePoints filters the rows to one level and mode, keeping their
 * order; AdviseLevels takes such curves, finds where each crosses the target efficiency and pairs
 * up the levels worth switching between. At and Crossing scan once from front to back, so the
 * points must come nearest first, which nothing here sorts or checks. A value that cannot be
 * computed stays an empty optional through to the output, where it becomes "-" in the table and
 * null in the JSON.
 */
#include "tools/zivivev-sweep/lod_advice.h"

#include "tools/json/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Point = LevelCurve::Point;
using Field = std::optional<double> Point::*;

// The field at distance, linear in log distance between the nearest steps
// on either side that have it (in log value too when logValue); none outside
// the steps.
std::optional<double> At(const std::vector<Point>& points, double distance, Field field,
                         bool logValue) {
    // Below ends as the last usable step at or before distance, above is the first at or after it.
    // Steps without the field are skipped, so the reading bridges gaps in the curve.
    const Point* below = nullptr;
    const Point* above = nullptr;
    for (const Point& p : points) {
        if (!(p.*field)) continue;
        if (p.Distance <= distance) below = &p;
        if (p.Distance >= distance && !above) above = &p;
    }
    if (!below || !above) return std::nullopt;
    const double a = *(below->*field), b = *(above->*field);
    // A distance exactly on a step makes both pointers that step. Two steps at the same distance
    // would otherwise divide by log(1), which is zero.
    if (below == above || above->Distance == below->Distance) return a;
    const double t =
        std::log(distance / below->Distance) / std::log(above->Distance / below->Distance);
    // Log values need both ends positive, else the plain linear reading is used. Halfway in log
    // distance between areas 100 and 1 this gives 10, where the linear reading gives 50.5.
    if (logValue && a > 0 && b > 0) return std::exp(std::log(a) + t * (std::log(b) - std::log(a)));
    return a + t * (b - a);
}

// Where the efficiency first goes from at or above target to below it.
TargetCrossing Crossing(const std::vector<Point>& points, double target,
                        std::optional<double>& distance) {
    // Only a fall sets the distance; the three other outcomes leave it empty, whatever the caller
    // passed in.
    distance.reset();
    const Point* previous = nullptr;
    for (const Point& p : points) {
        if (!p.Efficiency) continue;
        // The comparison is strict: an efficiency equal to the target still counts as above it.
        if (!previous && *p.Efficiency < target) return TargetCrossing::BelowFromStart;
        if (previous && *p.Efficiency < target) {
            const double a = *previous->Efficiency, b = *p.Efficiency;
            // Here a >= target > b, so the divisor is positive and t lies from 0 up to but below
            // 1. With target 0.5, efficiency 0.6 at distance 2 and 0.4 at distance 8, t is 0.5 and
            // the distance 4, the geometric middle.
            const double t = (a - target) / (a - b);
            distance = std::exp(std::log(previous->Distance) +
                                t * (std::log(p.Distance) - std::log(previous->Distance)));
            // The first fall decides; a later rise back above the target is not looked at.
            return TargetCrossing::Falls;
        }
        previous = &p;
    }
    return previous ? TargetCrossing::AlwaysAbove : TargetCrossing::NoShading;
}

// A share of zero has no finite inverse, so it yields no value rather than infinity.
std::optional<double> Inverse(const std::optional<double>& value) {
    if (!value || *value <= 0) return std::nullopt;
    return 1.0 / *value;
}

zvjson::Json Json(const std::optional<double>& value) {
    return value ? zvjson::Number("%.6g", *value) : zvjson::Json();
}

std::string Text(const std::optional<double>& value, const char* format = "%.3g") {
    return value ? zvjson::FormatNumber(format, *value) : "-";
}

// Aligns right. Text wider than the column is kept whole and pushes the rest of the line along.
std::string Pad(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string Pair(const std::optional<double>& before, const std::optional<double>& after) {
    return Text(before) + " -> " + Text(after);
}

} // namespace

std::vector<LevelCurve::Point> CurvePoints(const std::vector<SweepRow>& rows, double lod,
                                           CurveMode mode) {
    std::vector<Point> points;
    for (const SweepRow& row : rows) {
        // The ratios are compared exactly, so lod must be the same double the rows carry, not one
        // recomputed or rounded.
        if (row.Lod != lod || row.Msaa != mode.Msaa || row.PerSample != mode.PerSample) continue;
        Point p;
        p.Distance = row.Distance;
        // At four samples the sample efficiency (at one it is the quad efficiency).
        p.Efficiency = row.Msaa > 1 ? (row.LivePixels ? SampleEfficiency(row) : std::nullopt)
                                    : QuadEfficiency(row);
        // Set only beside an efficiency, because the division needs quads that were invoked. 300
        // live pixels from 100 quads give 0.75, an overshading of about 1.33.
        if (p.Efficiency)
            p.LiveShare = double(row.LivePixels) / (4.0 * double(row.QuadInvocations));
        // Without front triangles there is no mean; leaving it empty makes At skip the step
        // instead of reading a zero area.
        if (row.FrontTriangles > 0) p.MeanArea = row.MeanTriangleArea;
        points.push_back(p);
    }
    return points;
}

// The mode is taken from the first curve as given, before sorting, so all curves of one call
// should share it. An empty list gives advice without levels or switches.
LodAdvice AdviseLevels(const AdviceInput& input) {
    LodAdvice advice;
    if (!input.Levels.empty()) advice.Mode = input.Levels.front().Mode;
    advice.Target = input.Target;
    advice.Radius = input.Radius;
    advice.Width = input.Width;
    advice.Height = input.Height;
    std::vector<const LevelCurve*> levels;
    for (const LevelCurve& level : input.Levels)
        levels.push_back(&level);
    // Sorts pointers, leaving the input and its curves untouched. Equal ratios keep their input
    // order.
    std::stable_sort(levels.begin(), levels.end(),
                     [](const LevelCurve* a, const LevelCurve* b) { return a->Lod > b->Lod; });

    const uint64_t model = input.ModelTriangles ? input.ModelTriangles
                           : levels.empty()     ? 0
                                                : levels[0]->Triangles;
    // The levels switched to: the finest, then each that removes enough of
    // the one switched to before it.
    std::vector<size_t> switched, skipped;
    // Each pass appends one entry to advice.Levels, so an index in switched or skipped fits both
    // that list and the sorted levels.
    for (size_t i = 0; i < levels.size(); ++i) {
        const LevelCurve* level = levels[i];
        LevelAdvice a;
        a.Lod = level->Lod;
        a.Triangles = level->Triangles;
        a.TriangleRatio = model ? double(level->Triangles) / double(model) : 1.0;
        a.Error = level->Error;
        a.Crossing = Crossing(level->Points, input.Target, a.DistanceAtTarget);
        // The comparison is with the last level switched to, not the neighbour, so small
        // reductions add up: after 1000 triangles, 960 is skipped (not below 950), but 940 is then
        // accepted.
        a.Switched = switched.empty() ||
                     double(level->Triangles) <
                         (1.0 - MinimumReduction) * double(levels[switched.back()]->Triangles);
        (a.Switched ? switched : skipped).push_back(i);
        // The first level is always switched to, so switched.back() exists here.
        if (!a.Switched) {
            const LevelCurve& before = *levels[switched.back()];
            advice.Notes.push_back("lod " + zvjson::FormatNumber("%g", a.Lod) +
                                   ": simplification kept " + std::to_string(a.Triangles) +
                                   " of the " + std::to_string(before.Triangles) +
                                   " triangles of lod " + zvjson::FormatNumber("%g", before.Lod) +
                                   ": no switch to it");
        }
        advice.Levels.push_back(a);
    }
    // None of them: one word for the model rather than one a level.
    if (switched.size() == 1 && !skipped.empty()) {
        uint64_t fewest = levels[0]->Triangles;
        for (size_t i : skipped)
            fewest = std::min(fewest, levels[i]->Triangles);
        advice.Notes = {"simplification kept " + std::to_string(fewest) + " of " +
                        std::to_string(levels[0]->Triangles) +
                        " triangles: no level of detail to switch to"};
    }

    // Pixels covered by one unit at distance 1; dividing by the distance gives the size there.
    // With scale 2 and height 1000 that is 1000, so an error of 0.01 at distance 5 is 2 pixels.
    const double pixelsPerUnitAtOne = input.ProjectionScale * input.Height / 2.0;
    for (size_t k = 1; k < switched.size(); ++k) {
        const LevelCurve &before = *levels[switched[k - 1]], &after = *levels[switched[k]];
        SwitchAdvice s;
        s.FromLod = before.Lod;
        s.ToLod = after.Lod;
        // Empty when the finer level never falls within its steps or starts below the target. The
        // switch is still listed, with its measurements empty.
        s.Distance = advice.Levels[switched[k - 1]].DistanceAtTarget;
        if (s.Distance) {
            const double d = *s.Distance, r = input.Radius;
            // The silhouette of a sphere on the view axis: its half-angle's
            // sine is r / d.
            if (d > r) {
                // r / sqrt(d² - r²) is the half-angle's tangent. The scale turns it into a share
                // of half the screen height, which equals the diameter's share of the full height:
                // scale 1, r 3 and d 5 give 0.75. At d <= r the root would be zero or not a
                // number.
                s.ScreenSize = input.ProjectionScale * r / std::sqrt(d * d - r * r);
                s.DiameterPx = *s.ScreenSize * input.Height;
            }
            // The finer level reads back as the target, up to rounding, since At interpolates as
            // Crossing does. The coarser one may have no value if its own steps do not reach d.
            s.EfficiencyBefore = At(before.Points, d, &Point::Efficiency, false);
            s.EfficiencyAfter = At(after.Points, d, &Point::Efficiency, false);
            // The share is interpolated first and inverted after: halfway between 0.5 and 0.25
            // this gives 1 / 0.375, about 2.67, not the 3 between their inverses.
            s.OvershadingBefore = Inverse(At(before.Points, d, &Point::LiveShare, false));
            s.OvershadingAfter = Inverse(At(after.Points, d, &Point::LiveShare, false));
            s.ErrorPx = after.Error * pixelsPerUnitAtOne / d;
            s.AreaBefore = At(before.Points, d, &Point::MeanArea, true);
            s.AreaAfter = At(after.Points, d, &Point::MeanArea, true);
        }
        advice.Switches.push_back(s);
    }
    return advice;
}

std::string AdviceTable(const LodAdvice& advice) {
    const std::string target = zvjson::FormatNumber("%g", advice.Target);
    const std::string measure =
        advice.Mode.Msaa == 1
            ? "quad efficiency"
            : "sample efficiency (" + ModeName(advice.Mode.Msaa, advice.Mode.PerSample) + ")";
    std::string out = "Level-of-detail advice for " + measure + " " + target + " (" +
                      std::to_string(advice.Width) + " x " + std::to_string(advice.Height) +
                      " pixels, bounding sphere radius " +
                      zvjson::FormatNumber("%.4g", advice.Radius) + " units):\n";
    // lod: the ratio asked for; kept: the share of the model's triangles it has.
    out += "    lod  triangles   kept  error (units)  distance where efficiency falls to " +
           target + "\n";
    for (const LevelAdvice& level : advice.Levels) {
        // Starts as "-" when there is no crossing distance, and the reason is appended; a plain
        // fall shows the number alone.
        std::string at = Text(level.DistanceAtTarget, "%.4g");
        if (level.Crossing == TargetCrossing::AlwaysAbove)
            at += " (at or above " + target + " at every distance)";
        else if (level.Crossing == TargetCrossing::BelowFromStart)
            at += " (below " + target + " from the nearest distance)";
        else if (level.Crossing == TargetCrossing::NoShading)
            at += " (nothing shaded)";
        // The widths 7, 11, 7 and 15 match the heading's columns, so change both together.
        out += Pad(zvjson::FormatNumber("%g", level.Lod), 7) +
               Pad(std::to_string(level.Triangles), 11) +
               Pad(zvjson::FormatNumber("%.3g", level.TriangleRatio), 7) +
               Pad(zvjson::FormatNumber("%.4g", level.Error), 15) + "  " + at + "\n";
    }
    for (const std::string& note : advice.Notes)
        out += "  " + note + "\n";
    if (advice.Switches.empty()) return out;
    out += "Switches (each level from where the one before falls below " + target + "):\n";
    out += "  lod              distance  screen size  diameter px  quad efficiency  "
           "overshading     error px\n";
    for (const SwitchAdvice& s : advice.Switches) {
        std::string lods =
            zvjson::FormatNumber("%g", s.FromLod) + " -> " + zvjson::FormatNumber("%g", s.ToLod);
        // This column aligns left, unlike Pad. The max stops resize from cutting a longer pair.
        lods.resize(std::max<size_t>(lods.size(), 15), ' ');
        out += "  " + lods + Pad(Text(s.Distance, "%.4g"), 10) + Pad(Text(s.ScreenSize), 13) +
               Pad(Text(s.DiameterPx, "%.0f"), 13) +
               Pad(Pair(s.EfficiencyBefore, s.EfficiencyAfter), 17) +
               Pad(Pair(s.OvershadingBefore, s.OvershadingAfter), 14) + Pad(Text(s.ErrorPx), 13) +
               "\n";
    }
    return out;
}

namespace {

// "levels", "switches" and "notes" of one advice, into out.
void LevelsAndSwitches(const LodAdvice& advice, zvjson::Json& out) {
    // Assigned before the loop so that an advice without levels still gives an empty array, not
    // null.
    out["levels"] = zvjson::Json::array();
    for (const LevelAdvice& l : advice.Levels)
        out["levels"].push_back({{"lod", zvjson::Number("%.6g", l.Lod)},
                                 {"triangles", l.Triangles},
                                 {"triangle_ratio", zvjson::Number("%.6g", l.TriangleRatio)},
                                 {"switched", l.Switched},
                                 {"error", zvjson::Number("%.6g", l.Error)},
                                 {"distance_at_target", Json(l.DistanceAtTarget)}});
    out["switches"] = zvjson::Json::array();
    for (const SwitchAdvice& s : advice.Switches)
        out["switches"].push_back({{"from_lod", zvjson::Number("%.6g", s.FromLod)},
                                   {"to_lod", zvjson::Number("%.6g", s.ToLod)},
                                   {"distance", Json(s.Distance)},
                                   {"screen_size", Json(s.ScreenSize)},
                                   {"diameter_px", Json(s.DiameterPx)},
                                   {"efficiency_before", Json(s.EfficiencyBefore)},
                                   {"efficiency_after", Json(s.EfficiencyAfter)},
                                   {"overshading_before", Json(s.OvershadingBefore)},
                                   {"overshading_after", Json(s.OvershadingAfter)},
                                   {"error_px", Json(s.ErrorPx)}});
    out["notes"] = advice.Notes;
}

} // namespace

std::string SweepJson(const zvjson::Json& rows, const std::vector<LodAdvice>& advice) {
    // An empty advice list falls back to a default LodAdvice, so the top-level keys are present
    // either way.
    const LodAdvice first = advice.empty() ? LodAdvice{} : advice.front();
    zvjson::Json out;
    out["rows"] = rows;
    out["target"] = zvjson::Number("%.6g", first.Target);
    out["bounding_radius"] = zvjson::Number("%.6g", first.Radius);
    LevelsAndSwitches(first, out);
    out["modes"] = zvjson::Json::array();
    for (const LodAdvice& a : advice) {
        // The reference is used only within this pass, since the next emplace_back may move the
        // array's elements.
        zvjson::Json& mode = out["modes"].emplace_back();
        mode["msaa"] = a.Mode.Msaa;
        mode["shading"] = a.Mode.PerSample ? "sample" : "pixel";
        LevelsAndSwitches(a, mode);
    }
    return zvjson::Dump(out);
}
