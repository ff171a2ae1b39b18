/*
 * Reads the renderer's counters back from the GPU and derives totals and efficiency from them, and
 * empties the thread's message queue. CreateCounterStaging makes the texture that ReadCounters
 * copies into, and SumCounters and SampleEfficiency work on the numbers read. The staging texture
 * takes its size and format from the counter texture active at its creation, and a copy needs both
 * to match, so a change to a different counter texture needs a new one.
 */
#include "tools/headless-frame/headless_frame.h"

#include "render/renderer.h"

#include <cstring>

namespace zvheadless {

void PumpMessages() {
    MSG msg{};
    // PeekMessage does not wait: the loop ends once the queue is empty.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

HRESULT CreateCounterStaging(ID3D11Texture1D** staging) {
    ID3D11Texture1D* counters = ActiveCounterTexture();
    if (!counters) return E_FAIL;
    D3D11_TEXTURE1D_DESC desc;
    counters->GetDesc(&desc);
    // Direct3D allows no bind flags on a staging texture. The other fields stay, so that
    // CopyResource accepts the pair.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return RendererState.Device->CreateTexture1D(&desc, nullptr, staging);
}

SampleCounts SamplesOf(const uint32_t* texels, UINT texelCount) {
    SampleCounts samples;
    // The texture's width tells which layout it has: only the wider one reaches the sample
    // counters.
    if (texelCount > DiscardedSamplesCounter) {
        samples.Live = texels[LiveSamplesCounter];
        samples.Discarded = texels[DiscardedSamplesCounter];
    } else {
        // Texel k counts quads with k + 1 live pixels: 5, 0, 0, 2 gives 5 + 8 = 13.
        samples.Live = uint64_t(texels[0]) + 2ull * texels[1] + 3ull * texels[2] + 4ull * texels[3];
        samples.Discarded = texels[DiscardedLanesCounter];
    }
    return samples;
}

HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[StatisticsCounterCount],
                     SampleCounts* samples) {
    ID3D11DeviceContext* context = RendererState.Context;
    context->CopyResource(staging, ActiveCounterTexture());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return hr;
    const auto* texels = static_cast<const uint32_t*>(mapped.pData);
    std::memcpy(counters, texels, StatisticsCounterCount * sizeof(uint32_t));
    if (samples) {
        D3D11_TEXTURE1D_DESC desc;
        staging->GetDesc(&desc);
        *samples = SamplesOf(texels, desc.Width);
    }
    context->Unmap(staging, 0);
    return S_OK;
}

uint32_t SamplesPerLane() {
    return RenderMode.PerSample ? 1 : RenderMode.Samples;
}

bool SampleEfficiency(const SampleCounts& samples, uint64_t quadInvocations, double& efficiency) {
    if (quadInvocations == 0) return false;
    // 10 quads at 4 samples per lane can shade 160 samples; 120 kept make 0.75.
    efficiency = static_cast<double>(samples.Kept()) /
                 (4.0 * static_cast<double>(quadInvocations) * SamplesPerLane());
    return true;
}

QuadTotals SumCounters(const uint32_t counters[StatisticsCounterCount]) {
    QuadTotals totals;
    for (int k = 0; k < 4; ++k) {
        totals.QuadInvocations += counters[k];
        totals.LivePixels += static_cast<uint64_t>(k + 1) * counters[k];
    }
    totals.DiscardedPixels = counters[DiscardedLanesCounter];
    totals.QuadsAllDiscarded = counters[AllDiscardedQuadsCounter];
    totals.BackFacePixels = counters[BackFaceLanesCounter];
    return totals;
}

} // namespace zvheadless
