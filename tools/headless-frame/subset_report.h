// The figures of each subset and how the tools print them: a JSON array,
// a table worst first, and the line that explains an empty picture.
#pragma once

#include "tools/headless-frame/headless_frame.h"
#include "tools/headless-frame/subset_counters.h"
#include "tools/model-geometry/model_geometry.h"
#include "tools/model-geometry/triangle_stats.h"
#include "tools/json/json_text.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zvheadless {

struct SubsetFigures {
    uint32_t Index = 0;
    std::string Name;
    uint64_t Triangles = 0;
    ScreenTriangles Screen;
    std::array<uint32_t, StatisticsCounterCount> Counters{};
    SampleCounts Samples;

    uint64_t QuadInvocations() const;
    uint64_t LivePixels() const;
    QuadTotals Totals() const;
    // Lanes shaded for nothing kept: 4 x quad invocations - (live - discarded) pixels.
    uint64_t WastedLanes() const { return Totals().WastedLanes(); }
};

// Each subset's figures: its counters from the last SubsetCounters::Render
// and its triangles, the ranges of indices (a list into the positions the
// meter projected last) that its draws drew. figures keeps its size from
// one frame to the next, so that a step allocates nothing.
void CollectSubsets(const SubsetCounters& counters,
                    const std::vector<ModelGeometry::DrawRange>& ranges, const uint32_t* indices,
                    const TriangleMeter& meter, std::vector<SubsetFigures>& figures);

// The frame's wasted lanes, from its counters.
uint64_t WastedLanes(const uint32_t counters[StatisticsCounterCount]);

// The "subsets" array: index, name, triangles, front_triangles,
// mean_triangle_area, live_pixels, discarded_pixels, quads_all_discarded,
// back_face_share, quad_invocations, counters (the four of the histogram),
// quad_efficiency (kept lanes), overshading, wasted_lanes, waste_share,
// live_samples, discarded_samples, sample_efficiency (kept samples; null
// where a ratio is undefined).
zvjson::Json SubsetsJson(const std::vector<SubsetFigures>& figures, uint64_t frameWasted);

// A table of the subsets, worst first by wasted lanes: the first `shown`,
// then one line for the rest. Ends with a line end.
std::string SubsetTable(const std::vector<SubsetFigures>& figures, uint64_t frameWasted,
                        size_t shown = 10);

// Why a frame shaded nothing, from the model's triangles on screen: "nothing
// drawn: of N triangles, ...". triangles: all the model's.
std::string EmptyReason(uint64_t triangles, const ScreenTriangles& screen);

// "%.6g" of a ratio, or null.
zvjson::Json RatioOrNull(bool defined, double value);

} // namespace zvheadless
