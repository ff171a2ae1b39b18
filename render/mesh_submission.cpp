// Drawing the loaded model straight from its in-memory tables: every mesh's
// streams and index buffer, one indexed draw per subset. Everything else is
// bound by the caller.
#include "render/renderer.h"

#include "mesh/material_modes.h"
#include "mesh/sdk_mesh.h"

namespace {

// The pixel shader of a pass's draws of a kind of material, in the current
// multisampling mode: per sample, a cut-out tests each sample in both passes.
ID3D11PixelShader* PixelShaderFor(bool depth, bool alpha, bool twoSided) {
    const RendererStateRecord& r = RendererState;
    const MaterialObjectsRecord& o = MaterialObjects;
    const bool perSample = RenderMode.PerSample;
    if (depth && !alpha) return r.DepthPixelShader;
    if (depth) return perSample ? o.AlphaDepthPerSampleShader : o.AlphaDepthPixelShader;
    if (alpha) return perSample ? o.AlphaScenePerSampleShader : o.AlphaScenePixelShader;
    if (twoSided) return perSample ? o.TwoSidedScenePerSampleShader : o.TwoSidedScenePixelShader;
    return perSample ? r.PerSamplePixelShader : r.ScenePixelShader;
}

// The material state of a pass's draws: only changed where a subset's
// material differs from the last one drawn, and set back at the end.
class MaterialBinding {
  public:
    MaterialBinding(ID3D11DeviceContext* context, const ScenePass* pass)
        : context_(context), pass_(pass) {}
    ~MaterialBinding() {
        if (bound_ != Opaque) Bind(Opaque, nullptr);
    }

    // False when the subset is left out of this pass.
    bool Prepare(const SubsetRecord& subset) {
        if (!pass_ || MaterialObjects.Materials == nullptr) return true;
        const MaterialDraw* m = subset.MaterialIndex < MaterialObjects.MaterialCount
                                    ? &MaterialObjects.Materials[subset.MaterialIndex]
                                    : nullptr;
        const uint8_t flags = m ? m->Flags : 0;
        if (*pass_ == ScenePass::Depth && (flags & MaterialSeeThrough)) return false;
        const uint32_t key = flags & MaterialAlphaTested ? subset.MaterialIndex : flags;
        const uint32_t state =
            (flags & (MaterialAlphaTested | MaterialTwoSided)) == 0 ? Opaque : key;
        if (state != bound_)
            Bind(state, (flags & (MaterialAlphaTested | MaterialTwoSided)) ? m : nullptr);
        return true;
    }

  private:
    static constexpr uint32_t Opaque = 0xFFFFFFFFu;

    void Bind(uint32_t state, const MaterialDraw* m) {
        const RendererStateRecord& r = RendererState;
        const MaterialObjectsRecord& o = MaterialObjects;
        const bool alpha = m && (m->Flags & MaterialAlphaTested);
        const bool twoSided = m && (m->Flags & MaterialTwoSided);
        const bool depth = *pass_ == ScenePass::Depth;
        context_->VSSetShader(alpha ? o.AlphaVertexShader : r.SceneVertexShader, nullptr, 0);
        ID3D11PixelShader* ps = PixelShaderFor(depth, alpha, twoSided);
        context_->PSSetShader(ps, nullptr, 0);
        // Opaque draws keep the multisampling mode's shader and state.
        ID3D11RasterizerState* scene =
            RenderMode.Samples > 1 ? r.MultisampledRasterizerState : r.SceneRasterizerState;
        context_->RSSetState(twoSided ? o.TwoSidedRasterizerState : scene);
        if (alpha) {
            context_->PSSetConstantBuffers(2, 1, &m->Constants);
            context_->PSSetShaderResources(2, 1, &m->Texture);
        }
        bound_ = state;
    }

    ID3D11DeviceContext* context_;
    const ScenePass* pass_;
    uint32_t bound_ = Opaque;
};

// SubmitMesh; with a hook, each draw asked for and reported. drawNumber
// counts the draws of the whole model.
void SubmitMeshDraws(UINT meshNumber, ID3D11DeviceContext* context, SubsetDrawHook* hook,
                     UINT& drawNumber, MaterialBinding& materials) {
    const MeshRecord& mesh = Model.Meshes[meshNumber];
    const UINT streamCount = mesh.VertexBufferCount;
    if (streamCount > MaxVertexStreams) {
        drawNumber += mesh.SubsetCount; // its draws keep their numbers, undrawn
        return;
    }

    ID3D11Buffer* buffers[MaxVertexStreams];
    UINT strides[MaxVertexStreams];
    UINT offsets[MaxVertexStreams];
    for (UINT k = 0; k < streamCount; ++k) {
        const VertexBufferHeader& stream = Model.VertexHeaders[mesh.VertexBufferIndices[k]];
        buffers[k] = stream.Buffer.Get();
        strides[k] = static_cast<UINT>(stream.VertexStride);
        offsets[k] = 0;
    }
    context->IASetVertexBuffers(0, streamCount, buffers, strides, offsets);

    const IndexBufferHeader& indices = Model.IndexHeaders[mesh.IndexBufferIndex];
    const DXGI_FORMAT format =
        indices.IndexWidth == 1 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
    context->IASetIndexBuffer(indices.Buffer.Get(), format, 0);

    const uint32_t* subsetList = mesh.SubsetIndices.Get();
    for (UINT s = 0; s < mesh.SubsetCount; ++s) {
        const SubsetRecord& subset = Model.Subsets[subsetList[s]];
        const UINT draw = drawNumber++;
        if (hook && !hook->ShouldDraw(draw, subsetList[s])) continue;
        if (!materials.Prepare(subset)) continue;
        context->DrawIndexed(static_cast<UINT>(subset.IndexTotal),
                             static_cast<UINT>(subset.FirstIndex),
                             static_cast<INT>(static_cast<uint32_t>(subset.BaseVertex)));
        if (hook) hook->Drawn(draw, subsetList[s], context);
    }
}

// Every mesh; pass null: the draws alone, no material state.
void DrawAll(ID3D11DeviceContext* context, const ScenePass* pass, SubsetDrawHook* hook) {
    MaterialBinding materials(context, pass);
    UINT drawNumber = 0;
    for (UINT mesh = 0; Model.Header != nullptr && mesh < Model.Header->MeshCount; ++mesh) {
        // The answer concerns the whole model: either every mesh is drawn or none.
        if (Model.PendingBufferCount() == 0)
            SubmitMeshDraws(mesh, context, hook, drawNumber, materials);
    }
}

} // namespace

void DrawModel(ID3D11DeviceContext* context) {
    DrawModelWithHook(context, nullptr);
}

void DrawModelWithHook(ID3D11DeviceContext* context, SubsetDrawHook* hook) {
    DrawAll(context, nullptr, hook);
}

void DrawModelForPass(ID3D11DeviceContext* context, ScenePass pass, SubsetDrawHook* hook) {
    DrawAll(context, &pass, hook);
}

void SubmitMesh(UINT meshNumber, ID3D11DeviceContext* context) {
    UINT drawNumber = 0;
    MaterialBinding none(context, nullptr);
    SubmitMeshDraws(meshNumber, context, nullptr, drawNumber, none);
}
