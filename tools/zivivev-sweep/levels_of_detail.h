// The model's levels of detail, made once before the sweep: for each ratio
// below 1 every drawn mesh simplified, with an index buffer of its own, and
// swapped into the loaded model's records between frames (index buffer,
// index width, subset ranges) without a new start-up. Level 1 is the model
// as loaded.
#pragma once

#include "tools/model-geometry/model_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

// One level's triangles made from the geometry alone, without a device: the
// sweep simplifies once, before its workers start, and each worker makes its
// buffers from the result. Meshes as ModelGeometry::Meshes (none for ratio 1).
struct SimplifiedLevel {
    struct Mesh {
        std::vector<uint32_t> Indices, SubsetFirst, SubsetCount;
    };
    double Ratio = 1.0;
    std::vector<Mesh> Meshes;
    double Error = 0.0; // the simplifier's, the largest over the meshes
};

// One level per ratio, in order. False with a one-line reason when a mesh
// cannot be simplified.
bool SimplifyLevels(const ModelGeometry& geometry, const std::vector<double>& ratios,
                    std::vector<SimplifiedLevel>& levels, std::string& error);

class LevelsOfDetail {
  public:
    LevelsOfDetail() = default;
    LevelsOfDetail(const LevelsOfDetail&) = delete;
    LevelsOfDetail& operator=(const LevelsOfDetail&) = delete;
    // Gives the model its own geometry back and releases the buffers made here.
    ~LevelsOfDetail();

    // One level per ratio, in order: the geometry simplified and its index
    // buffers created. On failure returns the HRESULT (E_INVALIDARG for a
    // model that cannot be simplified) with a one-line reason, and nothing
    // is kept.
    HRESULT Build(ID3D11Device* device, CSdkMesh& model, const ModelGeometry& geometry,
                  const std::vector<double>& ratios, std::string& error);
    // The same from levels SimplifyLevels made of this geometry.
    HRESULT Build(ID3D11Device* device, CSdkMesh& model, const ModelGeometry& geometry,
                  const std::vector<SimplifiedLevel>& simplified, std::string& error);

    size_t Count() const { return Levels.size(); }
    // Makes level the one the renderer draws. No allocation, no object created.
    void Apply(size_t level);
    // The model as loaded.
    void Restore();
    // Restore(), and the levels' buffers released.
    void Clear();

    uint64_t Triangles(size_t level) const { return Levels[level].Indices.size() / 3; }
    // The level's drawn triangles as one list into ModelGeometry::Positions.
    const std::vector<uint32_t>& Indices(size_t level) const { return Levels[level].Indices; }
    // The simplifier's error in the model's units, the largest over the
    // meshes; 0 for the model as loaded.
    double Error(size_t level) const { return Levels[level].Error; }
    // Each drawn subset's triangles in Indices(level), in the order of
    // ModelGeometry::DrawRanges: first index and index count.
    const std::vector<uint32_t>& SubsetFirst(size_t level) const { return Levels[level].First; }
    const std::vector<uint32_t>& SubsetCount(size_t level) const { return Levels[level].Count; }

  private:
    struct MeshLevel {
        ID3D11Buffer* Buffer = nullptr; // null: the model's own
        uint64_t IndexBytes = 0;
        std::vector<uint32_t> SubsetFirst, SubsetCount;
    };
    struct Level {
        std::vector<MeshLevel> Meshes; // as ModelGeometry::Meshes; empty: the model as loaded
        std::vector<uint32_t> Indices;
        double Error = 0.0;
        std::vector<uint32_t> First, Count; // per drawn subset, into Indices
    };
    // What Apply changes, as loaded.
    struct Original {
        uint32_t IndexHeader = 0;
        ID3D11Buffer* Buffer = nullptr;
        uint64_t DataBytes = 0;
        uint32_t IndexWidth = 0;
        std::vector<uint32_t> SubsetRecords;
        std::vector<SubsetRecord> Subsets;
    };

    void Release();
    void Draw(const Level* level);

    CSdkMesh* Model = nullptr;
    std::vector<Level> Levels;
    std::vector<Original> Originals;
    const Level* Current = nullptr; // null: the model as loaded
};
