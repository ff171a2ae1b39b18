// Level-of-detail advice from the sweep's rows: for each level the distance
// at which its quad efficiency falls to a target, and the switch points that
// follow (each level from the distance where the finer one before it falls
// below the target), with what the switch saves in shading and costs in
// geometric error on screen. A level that the simplifier could hardly reduce
// is no level to switch to: it is left out of the switches, with a note.
#pragma once

#include "tools/zivivev-sweep/sweep_rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A mode of multisampling the curves and the advice are for: at 4 samples
// their efficiency is the sample efficiency (at 1 the two are the same).
struct CurveMode {
    int Msaa = 1;
    bool PerSample = false;
    bool operator==(const CurveMode&) const = default;
};

struct LevelCurve {
    double Lod = 1.0;
    CurveMode Mode;
    uint64_t Triangles = 0;
    double Error = 0.0; // the simplifier's, in model units
    struct Point {
        double Distance = 0.0;
        std::optional<double> Efficiency, MeanArea; // none: nothing shaded or on screen
        // Live pixels / (4 x quad invocations), whose inverse is the
        // overshading: Efficiency but for the lanes that discarded (a
        // cut-out that discards all it shades has efficiency 0).
        std::optional<double> LiveShare;
    };
    std::vector<Point> Points; // by distance, nearest first
};

// The level's points from the rows of that level and mode (rows of other
// levels and modes are left out), in their order; the efficiency is the
// sample efficiency.
std::vector<LevelCurve::Point> CurvePoints(const std::vector<SweepRow>& rows, double lod,
                                           CurveMode mode = {});

struct AdviceInput {
    double Target = 0.5;
    // The sweep's projection: its vertical scale (cot of half the field of
    // view) and the screen in pixels.
    double ProjectionScale = 1.0;
    int Width = 0, Height = 0;
    double Radius = 0.0; // the bounding sphere's, about the camera's aim
    // The model's triangles as loaded (each level's ratio is of these); 0:
    // the finest level's.
    uint64_t ModelTriangles = 0;
    std::vector<LevelCurve> Levels;
};

// A coarser level must remove more than this share of the triangles of the
// level before it in the advice to be switched to.
constexpr double MinimumReduction = 0.05;

enum class TargetCrossing {
    Falls,          // from at or above the target to below it
    AlwaysAbove,    // at or above it at every distance with shading
    BelowFromStart, // below it already at the nearest distance with shading
    NoShading,      // no distance shaded anything
};

struct LevelAdvice {
    double Lod = 1.0; // the ratio asked of the simplifier
    uint64_t Triangles = 0;
    double TriangleRatio = 1.0; // the ratio it reached: of the model's triangles
    bool Switched = true;       // false: it removes (nearly) nothing, no switch goes to it
    double Error = 0.0;
    std::optional<double> DistanceAtTarget; // only when it falls within the range
    TargetCrossing Crossing = TargetCrossing::NoShading;
};

struct SwitchAdvice {
    double FromLod = 1.0, ToLod = 1.0;
    std::optional<double> Distance;
    // The projected bounding sphere's diameter over the screen height, and
    // in pixels; none when the eye is inside the sphere.
    std::optional<double> ScreenSize, DiameterPx;
    std::optional<double> EfficiencyBefore, EfficiencyAfter;
    std::optional<double> OvershadingBefore, OvershadingAfter;
    std::optional<double> ErrorPx; // the level switched to, at the distance
    // Both levels' mean triangle areas there, where the area plot marks it.
    std::optional<double> AreaBefore, AreaAfter;
};

struct LodAdvice {
    CurveMode Mode;
    double Target = 0.5;
    double Radius = 0.0;
    int Width = 0, Height = 0;
    std::vector<LevelAdvice> Levels; // finest first
    std::vector<SwitchAdvice> Switches; // between the levels switched to, in order
    // Why levels have no switch, one sentence each ("simplification kept 6288
    // of 6288 triangles: no level of detail to switch to").
    std::vector<std::string> Notes;
};

// The advice for the levels, whichever order they come in: they are taken
// finest first. Each curve is read on log distance between its steps (mean
// areas on log area), never beyond its first and last step.
LodAdvice AdviseLevels(const AdviceInput& input);

// The advice as a table for people, lines ending in '\n'.
std::string AdviceTable(const LodAdvice& advice);

// The sweep's JSON object: the rows (JsonRows) and the advice of the first
// mode, and under "modes" every mode's ("msaa", "shading", "levels",
// "switches"), null for every value that does not exist.
std::string SweepJson(const zvjson::Json& rows, const std::vector<LodAdvice>& advice);
