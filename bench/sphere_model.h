// Generated models for the benchmarks: a latitude-longitude sphere written
// as an SDKMESH file with one mesh, one or more subsets and one frame, in the
// 20-byte vertex format the renderer's input layout reads.
#pragma once

#include <cstdint>
#include <string>

namespace zvbench {

struct SphereFile {
    uint64_t Triangles = 0;
    uint64_t Vertices = 0;
    uint64_t FileBytes = 0;
    // Where the raw data lies, for a load that does nothing but create the
    // two buffers.
    uint64_t VertexOffset = 0, VertexBytes = 0;
    uint64_t IndexOffset = 0, IndexBytes = 0;
    bool Wide = false; // 32-bit indices
};

// About 4 * rings^2 triangles (2 * rings segments around), radius about 4.5
// around the origin: the size of the default model in the start-up view.
// subsets: the triangles split into that many bands, "band 0" and on.
// Returns false and sets error when the file cannot be written.
bool WriteSphere(const std::string& path, uint32_t rings, SphereFile& info, std::string& error,
                 uint32_t subsets = 1);

// The ring count whose sphere has about the given number of triangles.
uint32_t RingsForTriangles(uint64_t triangles);

} // namespace zvbench
