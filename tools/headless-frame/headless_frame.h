// Pieces shared by the tools that run the program's start-up and frames
// without a window: the message pump, the counter read-back and the totals
// every tool reports from the four counters.
#pragma once

#include "platform/d3d11.h"
#include "render/renderer.h"

#include <cstdint>

namespace zvheadless {

// Sends every queued message through the window procedure.
void PumpMessages();

// A CPU-readable twin of RendererState.CounterTexture.
HRESULT CreateCounterStaging(ID3D11Texture1D** staging);

// Copies the counters (StatisticsCounterCount) into staging and maps it: the wait for the map is
// what makes a frame's time include the GPU's work.
HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[StatisticsCounterCount]);

struct QuadTotals {
    uint64_t QuadInvocations = 0;
    uint64_t LivePixels = 0;        // lanes invoked: covered and passing the depth test
    uint64_t DiscardedPixels = 0;   // of those, lanes an alpha test discarded
    uint64_t QuadsAllDiscarded = 0; // quad invocations whose every live lane discarded
    uint64_t BackFacePixels = 0;    // live lanes of back faces (two-sided materials)

    uint64_t KeptPixels() const { return LivePixels - DiscardedPixels; }
    // Lanes that did nothing useful: helpers and discarded lanes.
    uint64_t WastedLanes() const { return 4 * QuadInvocations - KeptPixels(); }
    // Kept lanes over 4 x quad invocations, and lanes shaded per live pixel.
    bool Defined() const { return QuadInvocations > 0 && LivePixels > 0; }
    double Efficiency() const { return double(KeptPixels()) / (4.0 * double(QuadInvocations)); }
    double Overshading() const { return 4.0 * double(QuadInvocations) / double(LivePixels); }
    double BackFaceShare() const { return double(BackFacePixels) / double(LivePixels); }
};

// Counter k - 1 counts the quad invocations with k live pixels; the rest as
// StatisticsCounter says.
QuadTotals SumCounters(const uint32_t counters[StatisticsCounterCount]);

} // namespace zvheadless
