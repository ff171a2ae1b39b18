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
    if (!RendererState.CounterTexture) return E_FAIL;
    D3D11_TEXTURE1D_DESC desc;
    RendererState.CounterTexture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return RendererState.Device->CreateTexture1D(&desc, nullptr, staging);
}

HRESULT ReadCounters(ID3D11Texture1D* staging, uint32_t counters[StatisticsCounterCount]) {
    ID3D11DeviceContext* context = RendererState.Context;
    context->CopyResource(staging, RendererState.CounterTexture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return hr;
    std::memcpy(counters, mapped.pData, StatisticsCounterCount * sizeof(uint32_t));
    context->Unmap(staging, 0);
    return S_OK;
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
