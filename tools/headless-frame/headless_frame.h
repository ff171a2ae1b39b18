// Pieces shared by the tools that run the program's start-up and frames
// without a window: the message pump, the counter read-back and the totals
// every tool reports from the four counters.
#pragma once

#include "platform/d3d11.h"

#include <cstdint>

namespace zvheadless {

// Sends every queued message through the window procedure.
void PumpMessages();

// A CPU-readable twin of the counter texture the current mode writes.
HRESULT CreateCounterStaging(ID3D11Texture1D** staging);

// The samples of a frame's live lanes (covered and passing the depth test):
// the counter texture holds them at four samples; at one they are the live
// pixels. texels: the mapped counter texture, of texelCount texels.
uint32_t LiveSamplesOf(const uint32_t* texels, UINT texelCount);

// Copies the counters into staging and maps it: the wait for the map is
// what makes a frame's time include the GPU's work. liveSamples (optional)
// gets the frame's live samples.
HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[4],
                     uint32_t* liveSamples = nullptr);

struct QuadTotals {
    uint64_t QuadInvocations = 0;
    uint64_t LivePixels = 0;
};

// Counter k - 1 counts the quad invocations with k live pixels.
QuadTotals SumCounters(const uint32_t counters[4]);

// Samples one lane shades in the current mode: all of its pixel's per
// pixel (1 or 4), its own per sample.
uint32_t SamplesPerLane();

// live samples / (4 x quad invocations x samples per lane); at one sample the
// quad efficiency. False (nothing to divide) without a quad invocation.
bool SampleEfficiency(uint64_t liveSamples, uint64_t quadInvocations, double& efficiency);

} // namespace zvheadless
