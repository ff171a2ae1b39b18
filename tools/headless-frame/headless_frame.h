// Pieces shared by the tools that run the program's start-up and frames
// without a window: the message pump, the counter read-back and the totals
// every tool reports from the four counters.
#pragma once

#include "platform/d3d11.h"

#include <cstdint>

namespace zvheadless {

// Sends every queued message through the window procedure.
void PumpMessages();

// A CPU-readable twin of RendererState.CounterTexture.
HRESULT CreateCounterStaging(ID3D11Texture1D** staging);

// Copies the four counters into staging and maps it: the wait for the map is
// what makes a frame's time include the GPU's work.
HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[4]);

struct QuadTotals {
    uint64_t QuadInvocations = 0;
    uint64_t LivePixels = 0;
};

// Counter k - 1 counts the quad invocations with k live pixels.
QuadTotals SumCounters(const uint32_t counters[4]);

} // namespace zvheadless
