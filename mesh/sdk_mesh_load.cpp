// Loading a model in place, its GPU buffers, the completeness queries and
// the release of everything.
#include "mesh/sdk_mesh.h"

#include "mesh/media_search.h"
#include "mesh/sdkmesh_validate.h"

#include <new>

namespace {

uint32_t Low32(uint64_t v) {
    return static_cast<uint32_t>(v);
}

template <class T> T* TableAt(BYTE* block, uint64_t offsetField) {
    return reinterpret_cast<T*>(block + Low32(offsetField));
}

void ReleaseView(Ref64<ID3D11ShaderResourceView>& field) {
    if (IsLiveResource(field.Get())) field.Get()->Release();
    field.Set(nullptr);
}

void ReleaseBuffer(Ref64<ID3D11Buffer>& field) {
    if (IsLiveResource(field.Get())) field.Get()->Release();
    field.Set(nullptr);
}

// One vertex or index buffer of the model, made by the caller's hook when
// there is one.
using BufferHook = void (*)(ID3D11Device*, ID3D11Buffer**, D3D11_BUFFER_DESC, const void*, void*);
void CreateModelBuffer(ID3D11Device* device, Ref64<ID3D11Buffer>& field, uint64_t bytes,
                       const BYTE* data, UINT bind, BufferHook hook, void* hookContext) {
    // Cleared whatever the device: the field must never keep a file offset
    // that a later release would take for an object.
    field.Set(nullptr);
    if (device == nullptr) return;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = Low32(bytes);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    if (hook != nullptr) {
        hook(device, field.Address(), desc, data, hookContext);
        return;
    }
    D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    device->CreateBuffer(&desc, &initial, &buffer); // a failure leaves it pending
    field.Set(buffer);
}

} // namespace

CSdkMesh::~CSdkMesh() {
    // Unload keeps a model whose resources are still pending; at the end of
    // the object's life there is nobody left to finish them, so release all.
    ReleaseModel();
}

HRESULT CSdkMesh::LoadFromFile(ID3D11Device* device11, IDirect3DDevice9* device9, LPCWSTR fileName,
                               bool adjacency, const ResourceHooks11* hooks11,
                               const ResourceHooks9* hooks9) {
    if (Header != nullptr) return E_FAIL; // the caller unloads first

    HRESULT hr = FindMediaFile(ModelFolder, fileName);
    if (FAILED(hr)) return hr;

    HANDLE file = CreateFileW(ModelFolder, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return MediaNotFound;

    // Texture names are relative to the model's folder: keep the path up to
    // and including its last backslash.
    WCHAR* lastSlash = nullptr;
    for (WCHAR* c = ModelFolder; *c != 0; ++c)
        if (*c == u'\\') lastSlash = c;
    if (lastSlash != nullptr)
        lastSlash[1] = 0;
    else
        ModelFolder[0] = 0;
    // A UTF-16 folder that fits in 260 units may need more than 260 bytes as
    // UTF-8; the conversion then writes nothing.
    if (WideCharToMultiByte(CP_ACP, 0, ModelFolder, -1, ModelFolderAnsi, MAX_PATH, nullptr,
                            nullptr) == 0) {
        ModelFolderAnsi[0] = 0;
        CloseHandle(file);
        return ModelFolderTooLong;
    }

    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    const DWORD fileBytes = size.u.LowPart;

    BYTE* block = new (std::nothrow) BYTE[fileBytes];
    if (block == nullptr) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    DWORD bytesRead = 0;
    const BOOL readOk = ReadFile(file, block, fileBytes, &bytesRead, nullptr);
    CloseHandle(file);
    if (!readOk) {
        delete[] block;
        return E_FAIL;
    }

    // A short read is checked like a truncated file: only the bytes that
    // arrived are offered to the loader.
    hr = LoadFromMemory(device11, device9, block, bytesRead, adjacency, false, hooks11, hooks9);
    if (FAILED(hr)) delete[] block;
    return hr;
}

HRESULT CSdkMesh::LoadFromMemory(ID3D11Device* device11, IDirect3DDevice9* device9, BYTE* data,
                                 UINT byteCount, bool adjacency, bool copyData,
                                 const ResourceHooks11* hooks11, const ResourceHooks9* hooks9) {
    if (Header != nullptr) return E_FAIL; // the caller unloads first
    Device11 = device11;
    Device9 = device9;

    // Everything the load will read or rewrite is checked first, against the
    // caller's bytes, before a copy is made or a field is touched.
    switch (ValidateSdkMesh(data, byteCount)) {
    case SdkMeshCheck::Valid:
        break;
    case SdkMeshCheck::WrongVersion:
        return E_NOINTERFACE;
    case SdkMeshCheck::OutOfMemory:
        return E_OUTOFMEMORY;
    case SdkMeshCheck::Invalid:
        return InvalidModelFile;
    }

    const MeshFileHeader* source = reinterpret_cast<const MeshFileHeader*>(data);
    BYTE* block = data;
    if (copyData) {
        const UINT descBytes = Low32(source->HeaderPartBytes) + Low32(source->TablePartBytes);
        block = new (std::nothrow) BYTE[descBytes];
        if (block == nullptr) return E_FAIL;
        std::memcpy(block, data, descBytes);
    }

    ModelBlock = block;
    OwnedBlock = block;
    Header = reinterpret_cast<MeshFileHeader*>(block);
    VertexHeaders = TableAt<VertexBufferHeader>(block, Header->VertexHeaderTableOffset);
    IndexHeaders = TableAt<IndexBufferHeader>(block, Header->IndexHeaderTableOffset);
    Meshes = TableAt<MeshRecord>(block, Header->MeshTableOffset);
    Subsets = TableAt<SubsetRecord>(block, Header->SubsetTableOffset);
    Frames = TableAt<FrameRecord>(block, Header->FrameTableOffset);
    Materials = TableAt<MaterialRecord>(block, Header->MaterialTableOffset);

    for (UINT m = 0; m < Header->MeshCount; ++m) {
        MeshRecord& mesh = Meshes[m];
        mesh.SubsetIndices.Set(reinterpret_cast<uint32_t*>(block + mesh.SubsetIndices.Low32()));
        mesh.AuxiliaryList.Set(block + mesh.AuxiliaryList.Low32());
    }

    VertexData = new (std::nothrow) BYTE*[Header->VertexHeaderCount];
    IndexData = VertexData ? new (std::nothrow) BYTE*[Header->IndexHeaderCount] : nullptr;
    if (VertexData == nullptr || IndexData == nullptr) {
        delete[] VertexData;
        VertexData = nullptr;
        // An adopted block goes back to the caller with its lists rebased:
        // undo that so a retry sees the bytes it passed.
        for (UINT m = 0; m < Header->MeshCount && !copyData; ++m) {
            MeshRecord& mesh = Meshes[m];
            mesh.SubsetIndices.Value =
                static_cast<uint64_t>(reinterpret_cast<BYTE*>(mesh.SubsetIndices.Get()) - block);
            mesh.AuxiliaryList.Value = static_cast<uint64_t>(mesh.AuxiliaryList.Get() - block);
        }
        if (copyData) delete[] block;
        ClearModelPointers();
        return E_FAIL;
    }

    // Raw bytes are always read from the caller's block, copy or not.
    for (UINT i = 0; i < Header->VertexHeaderCount; ++i) {
        VertexBufferHeader& vb = VertexHeaders[i];
        BYTE* raw = data + vb.Buffer.Low32();
        CreateVertexBuffer(vb, raw, hooks11);
        VertexData[i] = raw;
    }
    for (UINT i = 0; i < Header->IndexHeaderCount; ++i) {
        IndexBufferHeader& ib = IndexHeaders[i];
        BYTE* raw = data + ib.Buffer.Low32();
        CreateIndexBuffer(ib, raw, hooks11);
        IndexData[i] = raw;
    }

    LoadMaterialTextures(Device11, Materials, Header->MaterialCount, hooks11);

    for (UINT m = 0; m < Header->MeshCount; ++m)
        ComputeMeshBounds(m);
    return S_OK;
}

void CSdkMesh::CreateVertexBuffer(VertexBufferHeader& header, const BYTE* data,
                                  const ResourceHooks11* hooks) {
    CreateModelBuffer(Device11, header.Buffer, header.DataBytes, data, D3D11_BIND_VERTEX_BUFFER,
                      hooks ? hooks->CreateVertexBufferHook : nullptr,
                      hooks ? hooks->HookContext : nullptr);
}

void CSdkMesh::CreateIndexBuffer(IndexBufferHeader& header, const BYTE* data,
                                 const ResourceHooks11* hooks) {
    CreateModelBuffer(Device11, header.Buffer, header.DataBytes, data, D3D11_BIND_INDEX_BUFFER,
                      hooks ? hooks->CreateIndexBufferHook : nullptr,
                      hooks ? hooks->HookContext : nullptr);
}

HRESULT CSdkMesh::LoadFromMemory9(IDirect3DDevice9*, BYTE*, UINT, bool, bool,
                                  const ResourceHooks9*) {
    return E_NOTIMPL;
}

HRESULT CSdkMesh::LoadFromMemory11(ID3D11Device* device11, BYTE* data, UINT byteCount,
                                   bool adjacency, bool copyData, const ResourceHooks11* hooks11) {
    return LoadFromMemory(device11, nullptr, data, byteCount, adjacency, copyData, hooks11,
                          nullptr);
}

HRESULT CSdkMesh::LoadFromFile9(IDirect3DDevice9*, LPCWSTR, bool, const ResourceHooks9*) {
    return E_NOTIMPL;
}

HRESULT CSdkMesh::LoadFromFile11(ID3D11Device* device11, LPCWSTR fileName, bool adjacency,
                                 const ResourceHooks11* hooks11) {
    return LoadFromFile(device11, nullptr, fileName, adjacency, hooks11, nullptr);
}

void CSdkMesh::DrawHierarchy9(IDirect3DDevice9*) {}

UINT CSdkMesh::PendingBufferCount() const {
    if (Header == nullptr) return 1;
    UINT pending = 0;
    for (UINT i = 0; i < Header->VertexHeaderCount; ++i)
        if (VertexHeaders[i].Buffer.Get() == nullptr) ++pending;
    for (UINT i = 0; i < Header->IndexHeaderCount; ++i)
        if (IndexHeaders[i].Buffer.Get() == nullptr) ++pending;
    return pending;
}

UINT CSdkMesh::PendingResourceCount() const {
    if (Header == nullptr) return 1;
    UINT pending = PendingBufferCount();
    if (Device11 == nullptr) return pending;
    for (UINT i = 0; i < Header->MaterialCount; ++i) {
        const MaterialRecord& m = Materials[i];
        if (m.TextureFile0[0] != 0 && m.TextureView0.Get() == nullptr) ++pending;
        if (m.TextureFile1[0] != 0 && m.TextureView1.Get() == nullptr) ++pending;
        if (m.TextureFile2[0] != 0 && m.TextureView2.Get() == nullptr) ++pending;
    }
    return pending;
}

void CSdkMesh::Unload() {
    if (PendingResourceCount() != 0) return;
    ReleaseModel();
}

void CSdkMesh::ReleaseModel() {
    if (ModelBlock != nullptr) {
        if (Device11 != nullptr) {
            for (UINT i = 0; i < Header->MaterialCount; ++i) {
                ReleaseView(Materials[i].TextureView0);
                ReleaseView(Materials[i].TextureView1);
                ReleaseView(Materials[i].TextureView2);
            }
        }
        for (UINT i = 0; i < Header->VertexHeaderCount; ++i)
            ReleaseBuffer(VertexHeaders[i].Buffer);
        for (UINT i = 0; i < Header->IndexHeaderCount; ++i)
            ReleaseBuffer(IndexHeaders[i].Buffer);
    }
    delete[] OwnedBlock;
    OwnedBlock = nullptr;
    ModelBlock = nullptr;
    delete[] AnimationBlock;
    AnimationBlock = nullptr;
    delete[] VertexData;
    VertexData = nullptr;
    delete[] IndexData;
    IndexData = nullptr;
    ClearModelPointers();
}

void CSdkMesh::ClearModelPointers() {
    ModelBlock = nullptr;
    OwnedBlock = nullptr;
    Header = nullptr;
    VertexHeaders = nullptr;
    IndexHeaders = nullptr;
    Meshes = nullptr;
    Subsets = nullptr;
    Frames = nullptr;
    Materials = nullptr;
    AnimationHeader = nullptr;
    AnimationTracks = nullptr;
}
