// The frame tree: lookup by name, animation tracks bound by name, and the
// hierarchy draw through a Direct3D 11 context.
#include "mesh/sdk_mesh.h"

#include "mesh/media_search.h"
#include "mesh/sdkmesh_validate.h"

#include <cctype>
#include <new>
#include <vector>

namespace {

// _stricmp over a fixed-size name field: the field is known to hold its
// terminator, but the comparison never looks past it either way.
bool NameEquals(const char* field, size_t fieldBytes, const char* name) {
    for (size_t i = 0; i < fieldBytes; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(field[i]));
        const int b = std::tolower(static_cast<unsigned char>(name[i]));
        if (a != b) return false;
        // Both characters are equal here, so a zero ends both names at once. "Arm" matches "ARM",
        // while "Arm" against "Arm2" has already failed at index 3, 0 against '2'. That mismatch
        // also stops the loop before it reads past the end of a shorter name.
        if (a == 0) return true;
    }
    // A field filled to its last byte without a terminator never matches, even when all its bytes
    // agree.
    return false;
}

// Maps a subset's topology code to the Direct3D value; 0 and unknown codes fall back to a triangle
// list. With adjacency, the four plain line and triangle forms are then widened, so code 1 ends as
// a strip with adjacency. Codes 5 to 8 already carry it and point lists have no such form, so
// these pass through unchanged.
D3D11_PRIMITIVE_TOPOLOGY TopologyOf(uint32_t code, bool adjacency) {
    D3D11_PRIMITIVE_TOPOLOGY t;
    switch (code) {
    case 1:
        t = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        break;
    case 2:
        t = D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
        break;
    case 3:
        t = D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
        break;
    case 4:
        t = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
        break;
    case 5:
        t = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ;
        break;
    case 6:
        t = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ;
        break;
    case 7:
        t = D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ;
        break;
    case 8:
        t = D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ;
        break;
    default:
        t = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        break;
    }
    if (!adjacency) return t;
    switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
        return D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
        return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
        return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
        return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ;
    default:
        return t;
    }
}

} // namespace

// A linear scan in table order: when two frames share a name, the lower index wins. The result
// points into the model block, so it is valid only until the model is released.
FrameRecord* CSdkMesh::FindFrameByName(const char* name) const {
    if (Header == nullptr || Frames == nullptr || name == nullptr) return nullptr;
    for (UINT i = 0; i < Header->FrameCount; ++i)
        if (NameEquals(Frames[i].FrameName, FrameNameBytes, name)) return &Frames[i];
    return nullptr;
}

// Works on a local block until every check has passed and changes members only after that, which
// is how a failure leaves an earlier animation in place.
HRESULT CSdkMesh::AttachAnimationFile(LPCWSTR fileName) {
    WCHAR path[MAX_PATH];
    HRESULT hr = FindMediaFile(path, fileName);
    if (FAILED(hr)) return hr;

    HANDLE file = CreateFileW(path, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return MediaNotFound;

    AnimationFileHeader header;
    DWORD bytesRead = 0;
    LARGE_INTEGER size{};
    // The header is read alone first because its BodyBytes decides how large the block must be.
    if (!ReadFile(file, &header, sizeof header, &bytesRead, nullptr) ||
        bytesRead != sizeof header || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return E_FAIL;
    }
    // The body length comes from the file: it must not ask for more bytes
    // than the file holds.
    const uint64_t blockBytes = sizeof header + static_cast<uint32_t>(header.BodyBytes);
    if (size.QuadPart < 0 || blockBytes > static_cast<uint64_t>(size.QuadPart)) {
        CloseHandle(file);
        return InvalidModelFile;
    }

    BYTE* block = new (std::nothrow) BYTE[blockBytes];
    if (block == nullptr) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    // The header read moved the file position. Going back to the start puts the header into the
    // block too, so the track table offset can be applied from the block's first byte.
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, block, static_cast<DWORD>(blockBytes), &bytesRead, nullptr)) {
        CloseHandle(file);
        delete[] block;
        return E_FAIL;
    }
    CloseHandle(file);
    // Only the bytes that arrived are offered, so a short read is judged as a truncated file. This
    // has to come before the loop below, which follows the table offset and writes into the
    // tracks.
    if (!ValidateAnimationFile(block, bytesRead)) {
        delete[] block;
        return InvalidModelFile;
    }

    // A second attach replaces the first one's block rather than leaking it.
    delete[] AnimationBlock;
    AnimationBlock = block;
    AnimationHeader = reinterpret_cast<AnimationFileHeader*>(block);
    AnimationTracks = reinterpret_cast<AnimationTrackRecord*>(
        block + static_cast<uint32_t>(AnimationHeader->TrackTableOffset));
    for (UINT i = 0; i < AnimationHeader->TrackCount; ++i) {
        AnimationTrackRecord& track = AnimationTracks[i];
        // In the file, KeyData is an offset counted from the end of the header: 0 means the first
        // byte after it. It is replaced by an address in place, so this must run just once per
        // block.
        track.KeyData.Set(block + sizeof(AnimationFileHeader) + track.KeyData.Low32());
        // A track that names no frame stays loaded but unbound. If two tracks name the same frame,
        // the later one wins.
        if (FrameRecord* frame = FindFrameByName(track.FrameName)) frame->AnimationTrack = i;
    }
    return S_OK;
}

void CSdkMesh::DrawHierarchy(ID3D11DeviceContext* context, UINT slot0, UINT slot1, UINT slot2) {
    DrawFrameSubtree(0, false, context, slot0, slot1, slot2);
}

void CSdkMesh::DrawHierarchyAdjacent(ID3D11DeviceContext* context, UINT slot0, UINT slot1,
                                     UINT slot2) {
    DrawFrameSubtree(0, true, context, slot0, slot1, slot2);
}

// The starting frame's own siblings are drawn too, not just its descendants. If frame 0 has child
// 1 and sibling 3, and frame 1 has sibling 2, the order is 0, 1, 2, 3: 3 waits on the stack while
// 1 and 2 are walked.
void CSdkMesh::DrawFrameSubtree(UINT frame, bool adjacency, ID3D11DeviceContext* context,
                                UINT slot0, UINT slot1, UINT slot2) {
    if (ModelBlock == nullptr || Frames == nullptr || Header == nullptr) return;
    const UINT frameCount = Header->FrameCount;
    // Depth first: a frame, then its children, then its next sibling. The
    // siblings still to visit wait on a stack instead of the call stack, and
    // the walk stops after FrameCount visits and at any link outside the
    // table, so even a tree rewritten after the load cannot loop or overrun.
    std::vector<UINT> resume;
    UINT visits = 0;
    UINT f = frame;
    for (;;) {
        while (f != NoIndex && f < frameCount && visits < frameCount) {
            ++visits;
            const FrameRecord& record = Frames[f];
            // A frame without a mesh draws nothing, but its children are still visited.
            if (record.MeshIndex != NoIndex && record.MeshIndex < Header->MeshCount)
                DrawMeshAt(record.MeshIndex, adjacency, context, slot0, slot1, slot2);
            if (record.FirstChild != NoIndex) {
                // Each visit pushes at most one sibling, so the stack never holds more than
                // FrameCount entries.
                if (record.NextSibling != NoIndex) resume.push_back(record.NextSibling);
                f = record.FirstChild;
            } else {
                f = record.NextSibling;
            }
        }
        if (resume.empty() || visits >= frameCount) return;
        f = resume.back();
        resume.pop_back();
    }
}

void CSdkMesh::DrawMeshAt(UINT meshIndex, bool adjacency, ID3D11DeviceContext* context, UINT slot0,
                          UINT slot1, UINT slot2) {
    // One missing buffer anywhere in the model holds back every mesh. The count is also 1 without
    // a model, so this test must stay ahead of the first use of Header.
    if (PendingBufferCount() != 0 || context == nullptr) return;
    if (meshIndex >= Header->MeshCount) return;
    // Index buffers with adjacency are never built: nothing to draw them from.
    if (adjacency && AdjacencyIndexHeaders == nullptr) return;
    const MeshRecord& mesh = Meshes[meshIndex];
    const UINT streams = mesh.VertexBufferCount;
    // The arrays below have MaxVertexStreams entries; a larger count would write past them.
    if (streams > MaxVertexStreams) return;

    ID3D11Buffer* buffers[MaxVertexStreams];
    UINT strides[MaxVertexStreams];
    UINT offsets[MaxVertexStreams];
    for (UINT s = 0; s < streams; ++s) {
        const VertexBufferHeader& vb = VertexHeaders[mesh.VertexBufferIndices[s]];
        buffers[s] = vb.Buffer.Get();
        strides[s] = static_cast<uint32_t>(vb.VertexStride);
        offsets[s] = 0;
    }
    context->IASetVertexBuffers(0, streams, buffers, strides, offsets);

    const IndexBufferHeader& ib =
        (adjacency ? AdjacencyIndexHeaders : IndexHeaders)[mesh.IndexBufferIndex];
    const DXGI_FORMAT format = ib.IndexWidth == 1 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
    context->IASetIndexBuffer(ib.Buffer.Get(), format, 0);

    const uint32_t* subsetList = mesh.SubsetIndices.Get();
    for (UINT k = 0; k < mesh.SubsetCount; ++k) {
        const SubsetRecord& subset = Subsets[subsetList[k]];
        context->IASetPrimitiveTopology(TopologyOf(subset.TopologyCode, adjacency));

        // A subset without a material leaves the texture slots as the previous draw or the caller
        // set them.
        if (subset.MaterialIndex != NoIndex) {
            MaterialRecord& material = Materials[subset.MaterialIndex];
            const UINT slots[3] = {slot0, slot1, slot2};
            Ref64<ID3D11ShaderResourceView>* views[3] = {
                &material.TextureView0, &material.TextureView1, &material.TextureView2};
            for (int t = 0; t < 3; ++t) {
                if (slots[t] == NoIndex) continue;
                // The marker is a number, not an object, and must not reach Direct3D. The slot
                // keeps the view it had.
                if (reinterpret_cast<uintptr_t>(views[t]->Get()) == FailedResourceMarker) continue;
                // A null view is bound as null: it clears the slot.
                context->PSSetShaderResources(slots[t], 1, views[t]->Address());
            }
        }

        UINT count = static_cast<uint32_t>(subset.IndexTotal);
        UINT start = static_cast<uint32_t>(subset.FirstIndex);
        // Adjacency adds one index per original index, so both the range and its start double: 12
        // indices from 30 become 24 from 60.
        if (adjacency) {
            count *= 2;
            start *= 2;
        }
        // The low 32 bits are taken as a signed value, so 0xFFFFFFFF becomes -1; Direct3D adds it
        // to each index before fetching the vertex.
        context->DrawIndexed(count, start,
                             static_cast<INT>(static_cast<uint32_t>(subset.BaseVertex)));
    }
}
