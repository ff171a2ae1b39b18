// One frame: camera, clears, view upload, depth pre-pass, statistics pass,
// visualisation pass, present. Creates and releases nothing.
#include "render/renderer.h"

#include "camera/model_viewer_camera.h"

void RenderFrame() {
    RenderFrameWithHook(nullptr);
}

bool CountsOnlyFrames = false;

void RenderFrameWithHook(SubsetDrawHook* hook) {
    RendererStateRecord& r = RendererState;
    ID3D11DeviceContext* context = r.Context;
    // Four samples: the scene passes draw into the four-sample depth and
    // count into the larger counter texture; the picture is drawn as at one.
    const bool multisampled = RenderMode.Samples > 1;
    ID3D11DepthStencilView* sceneDepth = multisampled ? r.MultisampledDepthView : r.DepthView;
    ID3D11UnorderedAccessView* counterUav = multisampled ? r.MultisampledCounterUav : r.CounterUav;

    // The reference driver is too slow for a moving view: the camera stays put.
    if (r.DriverType != D3D_DRIVER_TYPE_REFERENCE) {
        const DWORD now = GetTickCount();
        if (FirstFrameTick == 0) FirstFrameTick = now;
        // Unsigned difference: stays right when the tick count wraps.
        const DWORD elapsed = now - FirstFrameTick;
        FrameTime = static_cast<float>(elapsed) * 0.001f;
        Camera.Update(FrameTime);
    }

    static const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    static const UINT allOnes[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    static const UINT zeros[4] = {0, 0, 0, 0};
    if (!CountsOnlyFrames) context->ClearRenderTargetView(r.BackBufferView, black);
    context->ClearDepthStencilView(r.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    if (multisampled) context->ClearDepthStencilView(sceneDepth, D3D11_CLEAR_DEPTH, 1.0f, 0);
    context->ClearUnorderedAccessViewUint(r.StatsUav0, allOnes);
    context->ClearUnorderedAccessViewUint(r.StatsUav1, zeros);
    context->ClearUnorderedAccessViewUint(r.StatsUav2, zeros);
    context->ClearUnorderedAccessViewUint(counterUav, zeros);

    D3DXMATRIX view;
    D3DXMatrixTranspose(&view, &Camera.ViewMatrix);
    context->UpdateSubresource(r.ViewConstants, 0, nullptr, &view, 0, 0);

    // Shared by both scene passes.
    ID3D11Buffer* const constants[2] = {r.ProjectionConstants, r.ViewConstants};
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetInputLayout(r.SceneInputLayout);
    context->VSSetShader(r.SceneVertexShader, nullptr, 0);
    context->VSSetConstantBuffers(0, 2, constants);
    context->PSSetConstantBuffers(0, 2, constants);

    // Pass 1: depth only.
    context->PSSetShader(r.DepthPixelShader, nullptr, 0);
    context->RSSetState(multisampled ? r.MultisampledRasterizerState : r.SceneRasterizerState);
    context->OMSetDepthStencilState(r.DepthWriteState, 0);
    context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, sceneDepth, 0, 0, nullptr,
                                                       nullptr);
    DrawModelForPass(context, ScenePass::Depth, nullptr);

    // Pass 2: statistics against that depth. The one-texel view goes into t0
    // and t1 first, which also takes the previous frame's statistics views off
    // the pixel stage before their textures are bound for writing.
    context->PSSetShader(RenderMode.PerSample ? r.PerSamplePixelShader : r.ScenePixelShader,
                         nullptr, 0);
    // t2 also loses the previous frame's StatsSrv2 (a cut-out binds its texture there).
    ID3D11ShaderResourceView* const placeholders[3] = {r.OneTexelSrv, r.OneTexelSrv, nullptr};
    context->PSSetShaderResources(0, 3, placeholders);
    ID3D11UnorderedAccessView* const statsViews[4] = {r.StatsUav0, r.StatsUav1, r.StatsUav2,
                                                      counterUav};
    context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, sceneDepth, 0, 4, statsViews,
                                                       nullptr);
    context->OMSetDepthStencilState(r.DepthTestState, 0);
    DrawModelForPass(context, ScenePass::Statistics, hook);
    if (CountsOnlyFrames) {
        FramesRendered.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // Pass 3: the full-screen quad turns the statistics into the picture.
    // Rasterizer state, depth test and constant buffers stay as pass 2 left them;
    // it tests against the single-sample depth, cleared and never written.
    context->OMSetRenderTargetsAndUnorderedAccessViews(1, &r.BackBufferView, r.DepthView, 0, 0,
                                                       nullptr, nullptr);
    // The picture learns the mode from its constants; a single-sample frame
    // binds none (once four samples were drawn, it takes them off again).
    if (multisampled || r.ModeConstants) {
        ID3D11Buffer* const mode = multisampled ? r.ModeConstants : nullptr;
        context->PSSetConstantBuffers(3, 1, &mode);
    }
    static const UINT quadStride = 20;
    static const UINT quadOffset = 0;
    context->IASetVertexBuffers(0, 1, &r.QuadVertexBuffer, &quadStride, &quadOffset);
    context->IASetIndexBuffer(r.QuadIndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetInputLayout(r.VisInputLayout);
    context->VSSetShader(r.VisVertexShader, nullptr, 0);
    context->PSSetShader(r.VisPixelShader, nullptr, 0);
    // t2: which lanes discarded, for the picture.
    ID3D11ShaderResourceView* const statsInputs[3] = {
        r.StatsSrv1, multisampled ? r.MultisampledCounterSrv : r.CounterSrv, r.StatsSrv2};
    context->PSSetShaderResources(0, 3, statsInputs);
    context->DrawIndexed(6, 0, 0);

    // No wait for vertical blank; an occluded or minimised window changes nothing.
    r.SwapChain->Present(0, 0);
    FramesRendered.fetch_add(1, std::memory_order_relaxed);
}
