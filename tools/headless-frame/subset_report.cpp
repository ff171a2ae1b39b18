/*
 * Turns the counters of the last rendered frame into figures for each subset and prints them as
 * JSON or as a text table. CollectSubsets runs first, after each frame: it copies the counters and
 * recounts the triangles on screen. SubsetsJson and SubsetTable only read those figures, and take
 * the frame's total waste to give each subset's share. EmptyReason stands apart and explains a
 * frame that shaded nothing.
 */
#include "tools/headless-frame/subset_report.h"

#include "tools/headless-frame/headless_frame.h"
#include "tools/json/json_text.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace zvheadless {

namespace {

// The name cut to width columns (one per character), for the table.
std::string Column(const std::string& name, size_t width) {
    std::string out;
    size_t columns = 0;
    for (size_t at = 0; at < name.size();) {
        size_t length = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a character is copied or left
        // out whole and counts as one column.
        while (at + length < name.size() && (name[at + length] & 0xC0) == 0x80)
            ++length;
        // Reached only when another character follows: at width 24, a name of 24 characters stays
        // whole and one of 25 becomes its first 23 and the mark.
        if (columns == width) {
            // No room for the rest: its last character gives way to a mark.
            size_t cut = out.size();
            while (cut > 0 && (out[cut - 1] & 0xC0) == 0x80)
                --cut;
            out.resize(cut > 0 ? cut - 1 : 0);
            return out + "~";
        }
        out.append(name, at, length);
        at += length;
        ++columns;
    }
    return out + std::string(width - columns, ' ');
}

} // namespace

uint64_t SubsetFigures::QuadInvocations() const {
    // Widened before the first addition, since four 32-bit counters can exceed 2^32 together.
    return uint64_t(Counters[0]) + Counters[1] + Counters[2] + Counters[3];
}

// Counter i holds the quads with i + 1 live pixels, hence the weights: counters of 1, 2, 3 and 4
// give 1 + 4 + 9 + 16 = 30 live pixels in 10 quads.
uint64_t SubsetFigures::LivePixels() const {
    return uint64_t(Counters[0]) + 2ull * Counters[1] + 3ull * Counters[2] + 4ull * Counters[3];
}

QuadTotals SubsetFigures::Totals() const {
    return SumCounters(Counters.data());
}

uint64_t WastedLanes(const uint32_t counters[StatisticsCounterCount]) {
    return SumCounters(counters).WastedLanes();
}

void CollectSubsets(const SubsetCounters& counters,
                    const std::vector<ModelGeometry::DrawRange>& ranges, const uint32_t* indices,
                    const TriangleMeter& meter, std::vector<SubsetFigures>& figures) {
    const std::vector<SubsetEntry>& entries = counters.Subsets();
    // Index and Name are copied only when the sizes differ, so figures must stay with the model it
    // was first filled from.
    if (figures.size() != entries.size()) {
        figures.assign(entries.size(), {});
        for (size_t i = 0; i < entries.size(); ++i) {
            figures[i].Index = entries[i].Index;
            figures[i].Name = entries[i].Name;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        figures[i].Counters = entries[i].Counters;
        figures[i].Samples = entries[i].Samples;
        // These two are summed up below and must restart from zero each frame; the counters and
        // samples are simply overwritten.
        figures[i].Triangles = 0;
        figures[i].Screen = ScreenTriangles{};
    }
    for (const ModelGeometry::DrawRange& range : ranges) {
        const int entry = counters.EntryOf(range.Subset);
        if (entry < 0) continue;
        // Count is in indices, three to a triangle: 36 give 12. Several ranges may name one
        // subset, so both figures add up.
        figures[entry].Triangles += range.Count / 3;
        figures[entry].Screen += meter.Count(indices + range.First, range.Count);
    }
}

// The caller computes value before defined is looked at, so callers pass 0.0 in place of a ratio
// that cannot be computed.
zvjson::Json RatioOrNull(bool defined, double value) {
    return defined ? zvjson::Number("%.6g", value) : zvjson::Json();
}

zvjson::Json SubsetsJson(const std::vector<SubsetFigures>& figures, uint64_t frameWasted) {
    zvjson::Json out = zvjson::Json::array();
    for (const SubsetFigures& f : figures) {
        const QuadTotals t = f.Totals();
        zvjson::Json& s = out.emplace_back();
        s["index"] = f.Index;
        s["name"] = f.Name;
        s["triangles"] = f.Triangles;
        s["front_triangles"] = f.Screen.Front;
        s["mean_triangle_area"] =
            f.Screen.Front ? zvjson::Number("%.10g", f.Screen.MeanArea) : zvjson::Json();
        s["live_pixels"] = f.LivePixels();
        s["discarded_pixels"] = t.DiscardedPixels;
        s["quads_all_discarded"] = t.QuadsAllDiscarded;
        s["back_face_share"] = RatioOrNull(t.LivePixels > 0, t.LivePixels ? t.BackFaceShare() : 0.0);
        s["quad_invocations"] = f.QuadInvocations();
        s["counters"] = std::vector<uint32_t>(f.Counters.begin(), f.Counters.begin() + 4);
        s["quad_efficiency"] = RatioOrNull(t.Defined(), t.Defined() ? t.Efficiency() : 0.0);
        s["overshading"] = RatioOrNull(t.Defined(), t.Defined() ? t.Overshading() : 0.0);
        s["wasted_lanes"] = f.WastedLanes();
        // The division runs even when the result will be null, so a zero total is replaced by 1. A
        // waste of 12 in a frame of 48 gives 0.25.
        s["waste_share"] =
            RatioOrNull(frameWasted > 0, static_cast<double>(f.WastedLanes()) /
                                             static_cast<double>(frameWasted ? frameWasted : 1));
        s["live_samples"] = f.Samples.Live;
        s["discarded_samples"] = f.Samples.Discarded;
        double sampleEfficiency = 0.0;
        const bool defined = SampleEfficiency(f.Samples, f.QuadInvocations(), sampleEfficiency);
        s["sample_efficiency"] = RatioOrNull(defined, sampleEfficiency);
    }
    return out;
}

std::string SubsetTable(const std::vector<SubsetFigures>& figures, uint64_t frameWasted,
                        size_t shown) {
    std::vector<size_t> order(figures.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Sorts positions and leaves figures as it is; subsets of equal waste keep their order there.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return figures[a].WastedLanes() > figures[b].WastedLanes();
    });
    auto share = [&](uint64_t wasted) {
        return frameWasted
                   ? zvjson::FormatNumber("%.1f %%", 100.0 * double(wasted) / double(frameWasted))
                   : std::string("-");
    };
    // Right-aligned columns after the name.
    const size_t widths[] = {9, 9, 10, 12, 10, 12, 7, 8, 13, 8};
    // A cell that fills or exceeds its width still gets one space before it, pushing the rest of
    // the line right instead of touching its neighbour. There must be no more cells than widths.
    auto row = [&](const std::string& index, const std::string& name,
                   const std::vector<std::string>& cells) {
        std::string line = std::string(index.size() < 6 ? 6 - index.size() : 0, ' ') + index;
        line += "  " + Column(name, 24);
        for (size_t c = 0; c < cells.size(); ++c)
            line +=
                std::string(cells[c].size() < widths[c] ? widths[c] - cells[c].size() : 1, ' ') +
                cells[c];
        return line + "\n";
    };
    std::string out = row("subset", "name",
                          {"triangles", "front", "mean area", "live pixels", "discarded",
                           "quad invoc.", "effic.", "oversh.", "wasted lanes", "share"});
    for (size_t n = 0; n < order.size() && n < shown; ++n) {
        const SubsetFigures& f = figures[order[n]];
        const QuadTotals t = f.Totals();
        out += row(std::to_string(f.Index), f.Name,
                   {std::to_string(f.Triangles), std::to_string(f.Screen.Front),
                    f.Screen.Front ? zvjson::FormatNumber("%.2f", f.Screen.MeanArea) : "-",
                    std::to_string(f.LivePixels()), std::to_string(t.DiscardedPixels),
                    std::to_string(f.QuadInvocations()),
                    t.Defined() ? zvjson::FormatNumber("%.1f%%", 100.0 * t.Efficiency()) : "-",
                    t.Defined() ? zvjson::FormatNumber("%.2fx", t.Overshading()) : "-",
                    std::to_string(f.WastedLanes()), share(f.WastedLanes())});
    }
    // With 12 subsets and 10 shown, the line sums the waste of the last two in sorted order.
    if (order.size() > shown) {
        uint64_t rest = 0;
        for (size_t n = shown; n < order.size(); ++n)
            rest += figures[order[n]].WastedLanes();
        out += "        the other " + std::to_string(order.size() - shown) +
               " subsets: " + std::to_string(rest) + " wasted lanes (" + share(rest) + ")\n";
    }
    return out;
}

// Holds only for a frame that shaded nothing: just then can the front triangles be said to cover
// no pixel centre. Of 12 triangles with 11 facing away and 1 outside, the text ends "1 lies
// outside the view and 0 cover no pixel centre".
std::string EmptyReason(uint64_t triangles, const ScreenTriangles& screen) {
    if (triangles == 0) return "nothing drawn: the model has no triangle";
    auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return "nothing drawn: of " + count(triangles, "triangle", "triangles") + ", " +
           count(screen.FacingAway, "faces away or is seen edge-on",
                 "face away or are seen edge-on") +
           ", " + count(screen.OutsideView, "lies outside the view", "lie outside the view") +
           " and " + count(screen.Front, "covers no pixel centre", "cover no pixel centre");
}

} // namespace zvheadless
