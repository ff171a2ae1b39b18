// StopRenderer: resets the pipeline and releases every renderer object that
// exists, in a fixed order. The model's buffers go later, at static
// destruction; each object keeps its device alive until it is released.
#include "render/renderer.h"

namespace {

template <class T> void ReleaseHolder(T*& holder) {
    if (holder) {
        holder->Release();
        // Cleared so that a later start-up in the same process (tests, the
        // capture tool) begins from an empty record.
        holder = nullptr;
    }
}

} // namespace

void StopRenderer() {
    RendererStateRecord& r = RendererState;
    if (r.Context) r.Context->ClearState();
    ReleaseMaterialObjects();

    ReleaseHolder(r.OneTexelTexture);
    ReleaseHolder(r.OneTexelSrv);

    ReleaseHolder(r.ProjectionConstants);
    ReleaseHolder(r.ViewConstants);

    ReleaseHolder(r.QuadVertexBuffer);
    ReleaseHolder(r.QuadIndexBuffer);

    ReleaseHolder(r.SceneVertexShader);
    ReleaseHolder(r.ScenePixelShader);
    ReleaseHolder(r.SceneInputLayout);
    ReleaseHolder(r.DepthPixelShader);

    ReleaseHolder(r.VisVertexShader);
    ReleaseHolder(r.VisPixelShader);
    ReleaseHolder(r.VisInputLayout);

    ReleaseHolder(r.DepthTexture);
    ReleaseHolder(r.DepthView);
    ReleaseHolder(r.BackBufferView);

    ReleaseHolder(r.SwapChain);
    ReleaseHolder(r.Context);
    ReleaseHolder(r.Device);

    ReleaseHolder(r.StatsTexture0);
    ReleaseHolder(r.StatsUav0);
    ReleaseHolder(r.StatsSrv0);
    ReleaseHolder(r.StatsTexture1);
    ReleaseHolder(r.StatsUav1);
    ReleaseHolder(r.StatsSrv1);
    ReleaseHolder(r.StatsTexture2);
    ReleaseHolder(r.StatsUav2);
    ReleaseHolder(r.StatsSrv2);

    ReleaseHolder(r.CounterTexture);
    ReleaseHolder(r.CounterUav);
    ReleaseHolder(r.CounterSrv);

    ReleaseHolder(r.MultisampledDepthTexture);
    ReleaseHolder(r.MultisampledDepthView);
    ReleaseHolder(r.MultisampledCounterTexture);
    ReleaseHolder(r.MultisampledCounterUav);
    ReleaseHolder(r.MultisampledCounterSrv);
    ReleaseHolder(r.PerSamplePixelShader);
    ReleaseHolder(r.MultisampledRasterizerState);
    ReleaseHolder(r.ModeConstants);
    RenderMode = {};

    ReleaseHolder(r.SceneRasterizerState);
    ReleaseHolder(r.DepthTestState);
    ReleaseHolder(r.DepthWriteState);
}
