// What a model's page shows beyond its table row, read from the tools' own
// JSON that the study keeps in the model's folder: the capture's subsets,
// the sweep's level-of-detail advice and the conversion's scale.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zvstudy {

using Figure = std::optional<double>; // null where a tool gave none

struct SubsetFigures {
    Figure Index;
    std::string Name;
    Figure Triangles, FrontTriangles, MeanTriangleArea, LivePixels, QuadInvocations, QuadEfficiency,
        Overshading, WastedLanes, WasteShare;
};
void from_json(const nlohmann::json& j, SubsetFigures& s);

struct LevelAdvice {
    double Lod = 1;       // the simplifier's target ratio
    Figure Triangles;     // what it kept
    Figure TriangleRatio; // kept / the full model's
    Figure Error;         // the simplifier's, in the fitted model's units
    Figure DistanceAtTarget;
    bool Dropped = false; // removed (nearly) nothing from the level before
};

struct SwitchAdvice {
    double FromLod = 1, ToLod = 1;
    Figure Distance, ScreenSize, DiameterPx, EfficiencyBefore, EfficiencyAfter, OvershadingBefore,
        OvershadingAfter, ErrorPx;
};

struct SweepAdvice {
    Figure Target, BoundingRadius;
    std::vector<LevelAdvice> Levels;
    std::vector<SwitchAdvice> Switches; // between levels that differ
    // Why levels have no switch: the sweep's words, or ours when it gives
    // none and there is no switch at all.
    std::vector<std::string> Notes;
};

// The sweep's --json object. Every reading of its advice goes through here,
// so that the page follows the sweep's form in one place.
SweepAdvice ReadSweepAdvice(const nlohmann::json& sweep);

// "1 → 0.5 at 19.9 (0.77 of the screen); 0.5 → 0.25 at 26 (0.58 of the
// screen)", or the note.
std::string AdviceText(const SweepAdvice& advice);

// The capture's subsets, worst first by wasted lanes.
std::vector<SubsetFigures> ReadSubsets(const nlohmann::json& capture);

// A file's JSON, or a discarded value when it is missing or not JSON.
nlohmann::json LoadJson(const std::string& path);

} // namespace zvstudy
