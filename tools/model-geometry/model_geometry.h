// The loaded model's geometry on the CPU: the loader keeps the raw vertex and
// index bytes only while it loads, so they are read again from the model's
// file and walked with the loaded (validated) records, as the renderer draws
// them: every mesh, its first vertex stream, its subsets in list order.
#pragma once

#include "mesh/sdk_mesh.h"
#include "platform/d3dx/d3dx_math.h"

#include <cstdint>
#include <string>
#include <vector>

struct MeshGeometry {
    uint32_t Mesh = 0;        // in the model's mesh table
    uint32_t FirstVertex = 0; // of its vertices in ModelGeometry::Positions
    uint32_t VertexCount = 0;
    // Its subset records in draw order, and each one's triangles in Indices
    // (base vertex applied, relative to the mesh's vertices). A triangle that
    // reads past the stream is left out: the GPU reads zeros for it.
    std::vector<uint32_t> SubsetRecords;
    std::vector<uint32_t> Indices;
    std::vector<uint32_t> SubsetFirst, SubsetCount; // per subset, into Indices
};

struct ModelGeometry {
    std::vector<D3DXVECTOR3> Positions; // every mesh's vertices, mesh after mesh
    std::vector<MeshGeometry> Meshes;   // the meshes the renderer draws

    // The drawn triangles of all meshes as one list into Positions.
    std::vector<uint32_t> DrawnIndices() const;

    // One draw of a subset: its number among the model's draws as the
    // renderer numbers them (every mesh's subset list in order), its subset
    // record, and its triangles as a range of DrawnIndices().
    struct DrawRange {
        uint32_t Draw = 0, Subset = 0, First = 0, Count = 0;
    };
    std::vector<DrawRange> DrawRanges(const CSdkMesh& model) const;
};

// The whole file through the program's file functions (a Windows-form path).
bool ReadModelFile(const WCHAR* path, std::vector<uint8_t>& bytes);

// model: loaded from file. Fails with a one-line reason when the file no
// longer matches the loaded records.
bool ReadModelGeometry(const std::vector<uint8_t>& file, const CSdkMesh& model,
                       ModelGeometry& geometry, std::string& error);
