// CSdkMesh: one SDKMESH model loaded in place, with the vertex buffers, index
// buffers and material views created for it, and its frame services.
#pragma once

#include "mesh/sdkmesh_records.h"
#include "platform/d3d11.h"
#include "platform/windows.h"

// The older graphics API's types: never used here, only named.
struct IDirect3DDevice9;
struct ResourceHooks9;

// Lets a caller create the model's GPU objects itself. A null record or a
// null member means the loader creates that kind of object on its own. Each
// hook stores its object's reference into the field it is given.
struct ResourceHooks11 {
    void (*CreateTextureHook)(ID3D11Device* device, const char* textureName,
                              ID3D11ShaderResourceView** view, void* hookContext);
    void (*CreateVertexBufferHook)(ID3D11Device* device, ID3D11Buffer** buffer,
                                   D3D11_BUFFER_DESC desc, const void* data, void* hookContext);
    void (*CreateIndexBufferHook)(ID3D11Device* device, ID3D11Buffer** buffer,
                                  D3D11_BUFFER_DESC desc, const void* data, void* hookContext);
    void* HookContext;
};

// The result of a load whose bytes fail the structural checks: too short, a
// table, list or data range outside the bytes, a count or index outside its
// table, a broken frame tree. The object stays empty. A FormatVersion other
// than 101 is E_NOINTERFACE instead.
inline constexpr HRESULT InvalidModelFile = E_INVALIDARG;

// The result of a file load whose folder does not fit ModelFolderAnsi (260
// bytes, terminator included, in the 8-bit code page) though it fits
// ModelFolder: texture paths would be built from a folder cut short. The file
// is closed, the object stays empty and ModelFolderAnsi is empty.
inline constexpr HRESULT ModelFolderTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

class CSdkMesh {
  public:
    CSdkMesh() = default;
    CSdkMesh(const CSdkMesh&) = delete;
    CSdkMesh& operator=(const CSdkMesh&) = delete;

    // Finds the file with FindMediaFile, reads it into a block of its own and
    // adopts it. Fails on an object that already holds a model.
    virtual HRESULT LoadFromFile(ID3D11Device* device11, IDirect3DDevice9* device9,
                                 LPCWSTR fileName, bool adjacency, const ResourceHooks11* hooks11,
                                 const ResourceHooks9* hooks9);
    // With copyData the description part is copied and the caller keeps its
    // block; without it the block is adopted (it must come from operator
    // new[]) once the load succeeds. The raw vertex and index bytes are read
    // from the caller's block during the call only.
    virtual HRESULT LoadFromMemory(ID3D11Device* device11, IDirect3DDevice9* device9, BYTE* data,
                                   UINT byteCount, bool adjacency, bool copyData,
                                   const ResourceHooks11* hooks11, const ResourceHooks9* hooks9);
    // Releases everything, whatever is still pending.
    virtual ~CSdkMesh();
    // Older API: not supported here.
    virtual HRESULT LoadFromMemory9(IDirect3DDevice9* device9, BYTE* data, UINT byteCount,
                                    bool adjacency, bool copyData, const ResourceHooks9* hooks9);
    virtual HRESULT LoadFromMemory11(ID3D11Device* device11, BYTE* data, UINT byteCount,
                                     bool adjacency, bool copyData, const ResourceHooks11* hooks11);
    // Older API: not supported here.
    virtual HRESULT LoadFromFile9(IDirect3DDevice9* device9, LPCWSTR fileName, bool adjacency,
                                  const ResourceHooks9* hooks9);
    virtual HRESULT LoadFromFile11(ID3D11Device* device11, LPCWSTR fileName, bool adjacency,
                                   const ResourceHooks11* hooks11);
    // Reads an animation file and binds its tracks to frames by name. A file
    // that fails its structural checks gives InvalidModelFile; any failure
    // leaves the object as it was. A later file replaces an earlier one.
    virtual HRESULT AttachAnimationFile(LPCWSTR fileName);
    // Does nothing while PendingResourceCount() is not 0.
    virtual void Unload();
    // Older API: draws nothing.
    virtual void DrawHierarchy9(IDirect3DDevice9* device9);
    virtual void DrawHierarchy(ID3D11DeviceContext* context, UINT slot0, UINT slot1, UINT slot2);
    // Draws nothing: no adjacency index buffers are ever built.
    virtual void DrawHierarchyAdjacent(ID3D11DeviceContext* context, UINT slot0, UINT slot1,
                                       UINT slot2);

    // 1 with no model; otherwise the vertex and index buffers still null.
    UINT PendingBufferCount() const;
    // PendingBufferCount() plus, with a device, the named textures whose view
    // is still null.
    UINT PendingResourceCount() const;

    FrameRecord* FindFrameByName(const char* name) const;
    void DrawFrameSubtree(UINT frame, bool adjacency, ID3D11DeviceContext* context, UINT slot0,
                          UINT slot1, UINT slot2);
    void DrawMeshAt(UINT mesh, bool adjacency, ID3D11DeviceContext* context, UINT slot0, UINT slot1,
                    UINT slot2);

    // Recomputes one mesh's BoundsCenter / BoundsExtents from its indices.
    void ComputeMeshBounds(UINT mesh);
    // Gives every material its texture views; reads ModelFolderAnsi.
    void LoadMaterialTextures(ID3D11Device* device, MaterialRecord* materials, UINT materialCount,
                              const ResourceHooks11* hooks);

    ID3D11Device* Device11 = nullptr; // not referenced
    IDirect3DDevice9* Device9 = nullptr;
    BYTE* ModelBlock = nullptr;
    BYTE* OwnedBlock = nullptr;
    BYTE* AnimationBlock = nullptr;
    BYTE** VertexData = nullptr; // raw bytes of each vertex stream, valid during the load
    BYTE** IndexData = nullptr;  // raw bytes of each index stream, valid during the load
    WCHAR ModelFolder[MAX_PATH] = {};
    char ModelFolderAnsi[MAX_PATH] = {};
    MeshFileHeader* Header = nullptr;
    VertexBufferHeader* VertexHeaders = nullptr;
    IndexBufferHeader* IndexHeaders = nullptr;
    MeshRecord* Meshes = nullptr;
    SubsetRecord* Subsets = nullptr;
    FrameRecord* Frames = nullptr;
    MaterialRecord* Materials = nullptr;
    AnimationFileHeader* AnimationHeader = nullptr;
    AnimationTrackRecord* AnimationTracks = nullptr;
    // Index buffers with adjacency, one per IndexBufferHeader. Nothing builds
    // them, so this stays null and the adjacency draw draws nothing.
    IndexBufferHeader* AdjacencyIndexHeaders = nullptr;

  private:
    void CreateVertexBuffer(VertexBufferHeader& header, const BYTE* data,
                            const ResourceHooks11* hooks);
    void CreateIndexBuffer(IndexBufferHeader& header, const BYTE* data,
                           const ResourceHooks11* hooks);
    void ReleaseModel();
    void ClearModelPointers();
};
