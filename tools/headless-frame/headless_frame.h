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

// A CPU-readable twin of the counter texture the current mode writes.
HRESULT CreateCounterStaging(ID3D11Texture1D** staging);

// The samples of a frame's live lanes (covered and passing the depth test),
// and of those the samples of lanes that discarded: only the kept ones did
// useful work. At one sample a sample is the pixel: the live and discarded
// pixels.
struct SampleCounts {
    uint64_t Live = 0;
    uint64_t Discarded = 0;

    uint64_t Kept() const { return Live - Discarded; }
    SampleCounts& operator+=(const SampleCounts& more) {
        Live += more.Live;
        Discarded += more.Discarded;
        return *this;
    }
};

// The counter texture holds them at four samples; at one they come from the
// statistics counters. texels: the mapped counter texture, of texelCount texels.
SampleCounts SamplesOf(const uint32_t* texels, UINT texelCount);

// Copies the counters (StatisticsCounterCount) into staging and maps it: the
// wait for the map is what makes a frame's time include the GPU's work.
// samples (optional) gets the frame's sample counts.
HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[StatisticsCounterCount],
                     SampleCounts* samples = nullptr);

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

// Samples one lane shades in the current mode: all of its pixel's per
// pixel (1 or 4), its own per sample.
uint32_t SamplesPerLane();

// kept samples (live, of lanes that did not discard) / (4 x quad invocations
// x samples per lane); at one sample the quad efficiency. False (nothing to
// divide) without a quad invocation.
bool SampleEfficiency(const SampleCounts& samples, uint64_t quadInvocations, double& efficiency);

} // namespace zvheadless
