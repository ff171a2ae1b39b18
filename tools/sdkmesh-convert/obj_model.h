// A model read from Wavefront OBJ, already in this program's conventions:
// left-handed positions, top-left texture origin, clockwise front faces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objconvert {

struct Vertex {
    float Position[3];
    float TexCoord[2];
};

struct MaterialInfo {
    std::string Name;
    std::string DiffuseMap; // map_Kd as written in the .mtl file; empty for none
};

// A run of triangles from one group with one material.
struct SubsetInfo {
    std::string Group;
    int Material = -1; // index into ObjModel::Materials, -1 for none
    uint32_t FirstIndex = 0;
    uint32_t IndexCount = 0;
};

struct ObjModel {
    std::vector<Vertex> Vertices;
    std::vector<uint32_t> Indices; // triangle list
    std::vector<SubsetInfo> Subsets;
    std::vector<MaterialInfo> Materials; // those the faces use, in order of first use
};

// Reads an OBJ file and the .mtl files it names (relative to its folder).
// On failure returns false with a one-line message naming the file and line.
bool ReadObj(const std::string& path, ObjModel& model, std::string& error);

// Turns the model about the vertical axis (then about x), in degrees, with
// D3DX's rotation conventions; then, with fitSize > 0, centres its box at the
// origin and scales it so that its largest extent is fitSize.
void TransformModel(ObjModel& model, float rotateYDegrees, float rotateXDegrees, float fitSize);

// Writes the model as an SDKMESH file: one vertex stream (position float3,
// texture coordinate float2, stride 20), one index stream (16-bit when the
// vertices allow it), one mesh, one subset per run, one frame.
bool WriteSdkMeshFile(const ObjModel& model, const std::string& meshName, const std::string& path,
                      std::string& error);

} // namespace objconvert
