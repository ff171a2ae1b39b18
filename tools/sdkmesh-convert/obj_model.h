// A model read from Wavefront OBJ or imported through assimp, already in this
// program's conventions: left-handed positions, top-left texture origin,
// clockwise front faces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objconvert {

struct Vertex {
    float Position[3];
    float TexCoord[2];
};

// How a material's pixels are drawn, as the file declares it.
enum class AlphaMode : uint8_t {
    Opaque,
    Mask,  // alpha-tested: a pixel whose alpha is below the cutoff is discarded
    Blend, // see-through: hides nothing, so it stays out of the depth pre-pass
};

struct MaterialInfo {
    std::string Name;
    // map_Kd as written in the .mtl file (map_d when it names another file:
    // the program reads a texture only for its alpha); empty for none.
    std::string DiffuseMap;
    int EmbeddedTexture = -1; // index into ObjModel::Textures: a texture inside the model
    AlphaMode Alpha = AlphaMode::Opaque;
    float AlphaCutoff = 0.5f;
    float BaseAlpha = 1.0f;    // the base colour factor's alpha, times the texture's
    bool TwoSided = false;     // back faces drawn too
    bool TextureAlpha = false; // its texture was found and has an alpha channel
};

// A texture stored inside the model file: its own encoded bytes.
struct EmbeddedTexture {
    std::vector<uint8_t> Bytes;
    std::string Extension; // "png", "jpg", ...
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
    std::vector<EmbeddedTexture> Textures;
};

struct SourceFiles;

// Reads an OBJ file and the .mtl files it names (relative to its folder).
// On failure returns false with a one-line message naming the file and line.
// `files`, when given, gets the files opened and looked for (failing too).
bool ReadObj(const std::string& path, ObjModel& model, std::string& error,
             SourceFiles* files = nullptr);

// Turns the model about the vertical axis (then about x), in degrees, with
// D3DX's rotation conventions; then, with fitSize > 0, centres its box at the
// origin and scales it so that its largest extent is fitSize. Computed in
// double precision; false with a message when a result does not fit a float.
// Without a turn or a fit the positions are left as they are, bit for bit.
// appliedScale, when given, receives the fit's factor (output units per
// model unit; 1 without a fit), so that distances can be told in the
// model's own units.
bool TransformModel(ObjModel& model, float rotateYDegrees, float rotateXDegrees, float fitSize,
                    std::string& error, double* appliedScale = nullptr);

// Stands a model whose file has z up (already mirrored into the left-handed
// frame) upright: the file's +z becomes +y and its -y front faces the camera.
void TurnZUp(ObjModel& model);

// The model as the bytes of an SDKMESH file: one vertex stream (position
// float3, texture coordinate float2, stride 20), one index stream (16-bit when
// the vertices allow it), one mesh, one subset per run, one frame.
bool BuildSdkMesh(const ObjModel& model, const std::string& meshName, const std::string& path,
                  std::vector<uint8_t>& bytes, std::string& error);

// Writes the model as an SDKMESH file, all at once (see WriteFilesAtomically).
bool WriteSdkMeshFile(const ObjModel& model, const std::string& meshName, const std::string& path,
                      std::string& error);

// Writes each file under a temporary name in its folder and renames them all
// into place only once every one is written and closed: a failure leaves no
// partial file and every earlier file of those names as it was. A symbolic
// link stays (the file it names is replaced); a device is written in place.
struct OutputFile {
    std::string Path;
    const std::vector<uint8_t>* Bytes;
};
bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error);

} // namespace objconvert
