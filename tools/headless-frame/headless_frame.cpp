#include "tools/headless-frame/headless_frame.h"

#include "render/renderer.h"

#include <cstring>

namespace zvheadless {

void PumpMessages() {
    MSG msg{};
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
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return RendererState.Device->CreateTexture1D(&desc, nullptr, staging);
}

uint32_t LiveSamplesOf(const uint32_t* texels, UINT texelCount) {
    if (texelCount > LiveSamplesCounter) return texels[LiveSamplesCounter];
    return texels[0] + 2 * texels[1] + 3 * texels[2] + 4 * texels[3];
}

HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[StatisticsCounterCount],
                     uint32_t* liveSamples) {
    ID3D11DeviceContext* context = RendererState.Context;
    context->CopyResource(staging, ActiveCounterTexture());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return hr;
    const auto* texels = static_cast<const uint32_t*>(mapped.pData);
    std::memcpy(counters, texels, StatisticsCounterCount * sizeof(uint32_t));
    if (liveSamples) {
        D3D11_TEXTURE1D_DESC desc;
        staging->GetDesc(&desc);
        *liveSamples = LiveSamplesOf(texels, desc.Width);
    }
    context->Unmap(staging, 0);
    return S_OK;
}

uint32_t SamplesPerLane() {
    return RenderMode.PerSample ? 1 : RenderMode.Samples;
}

bool SampleEfficiency(uint64_t liveSamples, uint64_t quadInvocations, double& efficiency) {
    if (quadInvocations == 0) return false;
    efficiency = static_cast<double>(liveSamples) /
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
