// Drawing the loaded model straight from its in-memory tables: every mesh's
// streams and index buffer, one indexed draw per subset. Everything else is
// bound by the caller.
#include "render/renderer.h"

#include "mesh/sdk_mesh.h"

namespace {

// SubmitMesh; with a hook, each draw asked for and reported. drawNumber
// counts the draws of the whole model.
void SubmitMeshDraws(UINT meshNumber, ID3D11DeviceContext* context, SubsetDrawHook* hook,
                     UINT& drawNumber) {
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
        context->DrawIndexed(static_cast<UINT>(subset.IndexTotal),
                             static_cast<UINT>(subset.FirstIndex),
                             static_cast<INT>(static_cast<uint32_t>(subset.BaseVertex)));
        if (hook) hook->Drawn(draw, subsetList[s], context);
    }
}

} // namespace

void DrawModel(ID3D11DeviceContext* context) {
    DrawModelWithHook(context, nullptr);
}

void DrawModelWithHook(ID3D11DeviceContext* context, SubsetDrawHook* hook) {
    UINT drawNumber = 0;
    for (UINT mesh = 0; Model.Header != nullptr && mesh < Model.Header->MeshCount; ++mesh) {
        // The answer concerns the whole model: either every mesh is drawn or none.
        if (Model.PendingBufferCount() == 0) SubmitMeshDraws(mesh, context, hook, drawNumber);
    }
}

void SubmitMesh(UINT meshNumber, ID3D11DeviceContext* context) {
    UINT drawNumber = 0;
    SubmitMeshDraws(meshNumber, context, nullptr, drawNumber);
}
