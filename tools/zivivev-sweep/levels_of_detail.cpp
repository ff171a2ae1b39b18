/*
 * Makes simplified versions of a model's meshes and swaps them in and out of the loaded model.
 * SimplifyLevels does the geometry work without a device; Build then records the model's own
 * buffers and subset records and creates an index buffer per simplified mesh. Apply and Restore
 * both go through Draw, which rewrites the model's index headers and subsets in place. The model
 * must therefore outlive this object, or be restored first, while a simplified level is applied.
 * The per-mesh lists run parallel to geometry.Meshes throughout.
 */
#include "tools/zivivev-sweep/levels_of_detail.h"

#include "tools/simplify/simplify.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

LevelsOfDetail::~LevelsOfDetail() {
    Clear();
}

// The order matters: Restore needs the saved originals, and the model must stop using the level
// buffers before Release gives them up.
void LevelsOfDetail::Clear() {
    Restore();
    Release();
}

// Does not touch the model, so it may be called alone only while the originals are in place.
// Build's failure paths meet this, as Build starts with Clear and applies no level.
void LevelsOfDetail::Release() {
    for (Level& level : Levels)
        for (MeshLevel& mesh : level.Meshes)
            if (mesh.Buffer) mesh.Buffer->Release();
    Levels.clear();
    Originals.clear();
    Model = nullptr;
    Current = nullptr;
}

namespace {

// One level of a ratio below 1, as sdkmesh-convert --simplify does it: each
// mesh's subsets at once, their borders kept.
bool SimplifyLevel(const ModelGeometry& geometry, SimplifiedLevel& level, std::string& error) {
    for (const MeshGeometry& mesh : geometry.Meshes) {
        SimplifiedLevel::Mesh simplified;
        // A copy, because Simplify rewrites the indices and ranges in place and other threads read
        // the same geometry.
        simplified.Indices = mesh.Indices;
        std::vector<zvsimplify::Subset> ranges;
        for (size_t s = 0; s < mesh.SubsetFirst.size(); ++s)
            ranges.push_back({mesh.SubsetFirst[s], mesh.SubsetCount[s]});
        // A view into the geometry's positions, starting at the mesh's first vertex: the indices
        // count from there, not from the start of the model.
        const zvsimplify::Mesh positions{&geometry.Positions[mesh.FirstVertex].x,
                                         mesh.VertexCount, sizeof(D3DXVECTOR3)};
        zvsimplify::Result result;
        if (!zvsimplify::Simplify(positions, simplified.Indices, ranges, level.Ratio, result,
                                  error)) {
            error = "cannot simplify to " + std::to_string(level.Ratio) + ": " + error;
            return false;
        }
        for (const zvsimplify::Subset& range : ranges) {
            simplified.SubsetFirst.push_back(range.FirstIndex);
            simplified.SubsetCount.push_back(range.IndexCount);
        }
        // The level's error is that of its worst mesh, so errors of 0.1 and 0.3 give 0.3.
        level.Error = std::max(level.Error, static_cast<double>(result.AbsoluteError));
        level.Meshes.push_back(std::move(simplified));
    }
    return true;
}

} // namespace

// A ratio of exactly 1 gets no thread and no meshes, only its Ratio; Build fills that level from
// the geometry. With ratios 1, 0.5 and 0.25, two threads are started.
bool SimplifyLevels(const ModelGeometry& geometry, const std::vector<double>& ratios,
                    std::vector<SimplifiedLevel>& levels, std::string& error) {
    // Sized before a thread starts and not resized until all are joined, since each thread holds
    // references to its own elements.
    levels.assign(ratios.size(), {});
    std::vector<std::string> errors(ratios.size());
    // char and not bool: vector<bool> packs its elements into shared bits, so threads writing
    // neighbouring results would race.
    std::vector<char> made(ratios.size(), 1);
    // The levels at once, a thread each: they only read the geometry, and a
    // sweep's workers wait for all of them. A thread that cannot start
    // leaves its level to this one.
    std::vector<std::thread> threads;
    std::vector<size_t> here;
    for (size_t i = 0; i < ratios.size(); ++i) {
        levels[i].Ratio = ratios[i];
        if (ratios[i] == 1.0) continue;
        try {
            threads.emplace_back(
                [&, i] { made[i] = SimplifyLevel(geometry, levels[i], errors[i]); });
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    // Run after the other threads have been started, so that this level is worked on beside them
    // and not ahead of them.
    for (size_t i : here)
        made[i] = SimplifyLevel(geometry, levels[i], errors[i]);
    for (std::thread& thread : threads)
        thread.join();
    // Checked in the order of the ratios, so the error reported does not depend on which thread
    // ended first.
    for (size_t i = 0; i < ratios.size(); ++i) {
        if (made[i]) continue;
        error = errors[i];
        levels.clear();
        return false;
    }
    return true;
}

// On failure the model goes back to its own buffers and earlier levels are gone, just as the other
// Build drops them at its start.
HRESULT LevelsOfDetail::Build(ID3D11Device* device, CSdkMesh& model, const ModelGeometry& geometry,
                              const std::vector<double>& ratios, std::string& error) {
    std::vector<SimplifiedLevel> simplified;
    if (!SimplifyLevels(geometry, ratios, simplified, error)) {
        Clear();
        return E_INVALIDARG;
    }
    return Build(device, model, geometry, simplified, error);
}

HRESULT LevelsOfDetail::Build(ID3D11Device* device, CSdkMesh& model, const ModelGeometry& geometry,
                              const std::vector<SimplifiedLevel>& simplified, std::string& error) {
    // Must come before the originals are recorded: with a level still applied, its buffers and
    // ranges would be saved as the model's own.
    Clear();
    Model = &model;
    for (const MeshGeometry& mesh : geometry.Meshes) {
        Original original;
        original.IndexHeader = model.Meshes[mesh.Mesh].IndexBufferIndex;
        const IndexBufferHeader& header = model.IndexHeaders[original.IndexHeader];
        original.Buffer = header.Buffer.Get();
        original.DataBytes = header.DataBytes;
        original.IndexWidth = header.IndexWidth;
        original.SubsetRecords = mesh.SubsetRecords;
        for (uint32_t s : mesh.SubsetRecords)
            original.Subsets.push_back(model.Subsets[s]);
        Originals.push_back(std::move(original));
    }

    // Levels of ratio 1 draw with the model's own buffers, so a list of only those also works for
    // meshes that share them.
    bool anySimplified = false;
    for (const SimplifiedLevel& level : simplified)
        anySimplified = anySimplified || level.Ratio != 1.0;
    if (anySimplified) {
        // A level gives each mesh its own index buffer and subset ranges, so
        // no two drawn meshes may share either.
        std::set<uint32_t> indexHeaders, subsets;
        for (const MeshGeometry& mesh : geometry.Meshes) {
            bool own = indexHeaders.insert(model.Meshes[mesh.Mesh].IndexBufferIndex).second;
            // Also refuses a mesh that lists the same subset record twice.
            for (uint32_t s : mesh.SubsetRecords)
                own = subsets.insert(s).second && own;
            if (!own) {
                error = "levels of detail need meshes that share no index buffer or subset";
                Release();
                return E_INVALIDARG;
            }
        }
    }

    for (const SimplifiedLevel& made : simplified) {
        Level level;
        // Meshes stays empty here, which Apply takes as the sign to draw the originals.
        if (made.Ratio == 1.0) {
            level.Indices = geometry.DrawnIndices();
            for (const ModelGeometry::DrawRange& range : geometry.DrawRanges(model)) {
                level.First.push_back(range.First);
                level.Count.push_back(range.Count);
            }
            Levels.push_back(std::move(level));
            continue;
        }
        if (made.Meshes.size() != geometry.Meshes.size()) {
            error = "the levels of detail were made of another model";
            Release();
            return E_INVALIDARG;
        }
        for (size_t m = 0; m < geometry.Meshes.size(); ++m) {
            const MeshGeometry& mesh = geometry.Meshes[m];
            const SimplifiedLevel::Mesh& indices = made.Meshes[m];
            MeshLevel meshLevel;
            // First counts within the level's joined index list, while SubsetFirst counts within
            // the mesh's own buffer. If earlier meshes left 300 indices, a subset starting at 30
            // gets First 330 and keeps SubsetFirst 30.
            const uint32_t offset = static_cast<uint32_t>(level.Indices.size());
            meshLevel.SubsetFirst = indices.SubsetFirst;
            meshLevel.SubsetCount = indices.SubsetCount;
            for (size_t s = 0; s < indices.SubsetFirst.size(); ++s) {
                level.First.push_back(offset + indices.SubsetFirst[s]);
                level.Count.push_back(indices.SubsetCount[s]);
            }
            meshLevel.IndexBytes = indices.Indices.size() * sizeof(uint32_t);
            // Direct3D 11 refuses a buffer of zero bytes, so an empty mesh keeps a null Buffer,
            // which Draw handles.
            if (!indices.Indices.empty()) {
                D3D11_BUFFER_DESC desc{};
                desc.ByteWidth = static_cast<UINT>(meshLevel.IndexBytes);
                desc.Usage = D3D11_USAGE_DEFAULT;
                desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
                const D3D11_SUBRESOURCE_DATA initial{indices.Indices.data(), 0, 0};
                const HRESULT hr = device->CreateBuffer(&desc, &initial, &meshLevel.Buffer);
                if (FAILED(hr)) {
                    error = "cannot create a simplified index buffer";
                    // The unfinished level is added first so that Release finds the buffers
                    // already created for its earlier meshes.
                    Levels.push_back(std::move(level));
                    Release();
                    return hr;
                }
            }
            // The joined list numbers vertices across the model: index 5 of a mesh whose
            // FirstVertex is 1000 becomes 1005. The GPU buffer keeps the 5.
            for (uint32_t index : indices.Indices)
                level.Indices.push_back(mesh.FirstVertex + index);
            level.Meshes.push_back(std::move(meshLevel));
        }
        level.Error = made.Error;
        Levels.push_back(std::move(level));
    }
    return S_OK;
}

// Does nothing before a successful Build or for a level out of range; what was drawn before stays.
void LevelsOfDetail::Apply(size_t level) {
    if (!Model || level >= Levels.size()) return;
    Draw(Levels[level].Meshes.empty() ? nullptr : &Levels[level]);
}

void LevelsOfDetail::Restore() {
    if (Model) Draw(nullptr);
}

// Null stands for the originals. Going from one simplified level to another needs no restore
// between, because the same header and subset fields are overwritten each time.
void LevelsOfDetail::Draw(const Level* level) {
    if (level == Current) return;
    for (size_t m = 0; m < Originals.size(); ++m) {
        const Original& original = Originals[m];
        IndexBufferHeader& header = Model->IndexHeaders[original.IndexHeader];
        if (!level) {
            header.Buffer.Set(original.Buffer);
            header.DataBytes = original.DataBytes;
            header.IndexWidth = original.IndexWidth;
            for (size_t s = 0; s < original.SubsetRecords.size(); ++s)
                Model->Subsets[original.SubsetRecords[s]] = original.Subsets[s];
            continue;
        }
        const MeshLevel& mesh = level->Meshes[m];
        // A mesh simplified to nothing keeps a buffer: a null one would hold
        // the whole model back from drawing.
        header.Buffer.Set(mesh.Buffer ? mesh.Buffer : original.Buffer);
        header.DataBytes = mesh.Buffer ? mesh.IndexBytes : original.DataBytes;
        // The value 1 goes with the 32-bit indices that Build writes, whatever width the model's
        // own buffer had.
        header.IndexWidth = mesh.Buffer ? 1 : original.IndexWidth;
        for (size_t s = 0; s < original.SubsetRecords.size(); ++s) {
            SubsetRecord& subset = Model->Subsets[original.SubsetRecords[s]];
            subset.FirstIndex = mesh.SubsetFirst[s];
            subset.IndexTotal = mesh.SubsetCount[s];
            // The new indices count from the mesh's first vertex for all its subsets, so a base
            // left from the original record would shift them.
            subset.BaseVertex = 0;
        }
    }
    Current = level;
}
