// sdkmesh-convert's imports through assimp: one scene in several formats
// gives the OBJ reader's vertices and indices bit for bit; malformed files of
// each format fail with one line and leave an earlier output alone; the
// import child's isolation and the assimp build's facts it rests on.
#include "mesh/material_modes.h"
#include "platform/d3dx/image_data.h"
#include "tests/mesh/gltf_fixture.h"
#include "tests/mesh/mesh_fixture.h"
#include "tests/support/shell_quote.h"

#include <FreeImage.h>

#include <array>
#include <cmath>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meshtest;

extern char** environ;

namespace {

struct RunResult {
    int ExitCode; // -1 when the converter ended on a signal
    std::string Output;
};

RunResult RunShell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-2, "popen failed"};
    std::string output;
    std::array<char, 256> chunk;
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    const int status = pclose(pipe);
    // The shell reports a signal as 128 + its number.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code > 128 ? -1 : code, output};
}

RunResult Convert(const std::string& arguments) {
    return RunShell(zvtest::ShellQuote(ZV_SDKMESH_CONVERT) + " " + arguments);
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string Base64(const std::vector<uint8_t>& in) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const uint32_t n = (uint32_t(in[i]) << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) |
                           (i + 2 < in.size() ? in[i + 2] : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? digits[n & 63] : '=';
    }
    return out;
}

// The scene: a bent quad of two triangles with texture coordinates. Values
// exact in binary so that every text format reads them bit for bit.
const float ScenePositions[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}, {1, 1, -0.75f}};
const float SceneUv[4][2] = {{0, 0}, {1, 0}, {0, 0.25f}, {1, 0.25f}}; // bottom-left origin
const uint16_t SceneIndices[6] = {0, 1, 2, 1, 3, 2};

std::string SceneObj() {
    std::string s;
    char line[96];
    for (auto& p : ScenePositions) {
        std::snprintf(line, sizeof line, "v %g %g %g\n", p[0], p[1], p[2]);
        s += line;
    }
    for (auto& t : SceneUv) {
        std::snprintf(line, sizeof line, "vt %g %g\n", t[0], t[1]);
        s += line;
    }
    return s + "f 1/1 2/2 3/3\nf 2/2 4/4 3/3\n";
}

std::string PlyHeader(const char* format, int faces = 2) {
    return std::string("ply\nformat ") + format +
           " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "property float s\nproperty float t\nelement face " +
           std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

std::string ScenePlyAscii() {
    std::string s = PlyHeader("ascii");
    char line[96];
    for (int v = 0; v < 4; ++v) {
        std::snprintf(line, sizeof line, "%g %g %g %g %g\n", ScenePositions[v][0],
                      ScenePositions[v][1], ScenePositions[v][2], SceneUv[v][0], SceneUv[v][1]);
        s += line;
    }
    return s + "3 0 1 2\n3 1 3 2\n";
}

std::vector<uint8_t> ScenePlyBinary() {
    std::vector<uint8_t> out = Bytes(PlyHeader("binary_little_endian"));
    for (int v = 0; v < 4; ++v) {
        for (float c : ScenePositions[v])
            Append(out, c);
        for (float c : SceneUv[v])
            Append(out, c);
    }
    for (int f = 0; f < 2; ++f) {
        Append(out, uint8_t(3));
        for (int k = 0; k < 3; ++k)
            Append(out, int32_t(SceneIndices[3 * f + k]));
    }
    return out;
}

// glTF's buffer: positions, texture coordinates (top-left origin, so v is
// flipped against the OBJ's), indices.
std::vector<uint8_t> SceneBuffer() {
    std::vector<uint8_t> out;
    for (auto& p : ScenePositions)
        for (float c : p)
            Append(out, c);
    for (auto& t : SceneUv) {
        Append(out, t[0]);
        Append(out, 1.0f - t[1]);
    }
    for (uint16_t i : SceneIndices)
        Append(out, i);
    out.resize(out.size() + 2);
    return out;
}

// A glTF document for the scene; `uri` empty for the GLB's own buffer.
// `extra` goes into the top-level object (images, materials...), `primitive`
// into the primitive.
std::string SceneGltf(const std::string& uri, const std::string& nodes = R"([{"mesh":0}])",
                      const std::string& extra = "", const std::string& primitive = "") {
    const size_t length = SceneBuffer().size();
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":)" + nodes +
           R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2)" +
           primitive + R"(}]}],"buffers":[{"byteLength":)" + std::to_string(length) +
           (uri.empty() ? "" : R"(,"uri":")" + uri + "\"") +
           R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
           R"({"buffer":0,"byteOffset":48,"byteLength":32},{"buffer":0,"byteOffset":80,"byteLength":12}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
           R"("min":[0,0,-0.75],"max":[1,1,0.5]},)"
           R"({"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},)"
           R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}])" +
           extra + "}";
}

// A Collada document: one triangle (0,0,0) (1,0,0) (0,0,5), tall along z,
// with `upAxis` ("Z_UP", ...; empty for none) and, unless `image` is empty,
// a material whose diffuse texture is that path.
std::string ColladaTriangle(const std::string& upAxis, const std::string& image = "") {
    const std::string material = image.empty() ? "" : R"( material="m")";
    std::string s = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset>)" + (upAxis.empty() ? "" : "<up_axis>" + upAxis + "</up_axis>") +
                    "</asset>\n";
    if (!image.empty())
        s += R"(<library_images><image id="img"><init_from>)" + image +
             R"(</init_from></image></library_images>
<library_effects><effect id="fx"><profile_COMMON>
<newparam sid="surf"><surface type="2D"><init_from>img</init_from></surface></newparam>
<newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
<technique sid="t"><lambert><diffuse><texture texture="samp" texcoord="UV"/></diffuse></lambert></technique>
</profile_COMMON></effect></library_effects>
<library_materials><material id="mat" name="paint"><instance_effect url="#fx"/></material></library_materials>
)";
    s += R"(<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 0 5</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1")" + material +
         R"(><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g">)";
    if (!image.empty())
        s += R"(<bind_material><technique_common><instance_material symbol="m" target="#mat"/>)"
             R"(</technique_common></bind_material>)";
    return s + R"(</instance_geometry></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}

// The scene's glTF with one material whose base colour is the image `uri`
// (as JSON text: backslashes doubled).
std::string TexturedGltf(const std::string& uri) {
    return SceneGltf("scene.bin", R"([{"mesh":0}])",
                     R"(,"images":[{"uri":")" + uri +
                         R"("}],"textures":[{"source":0}],)"
                         R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])",
                     R"(,"material":0)");
}

// The smallest PNG the image loader reads: 1 x 1, grey.
std::vector<uint8_t> TinyPng() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
            0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
            0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44,
            0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77,
            0xCD, 0x72, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
            0x60, 0x82};
}

class Import : public TempFolder {
  protected:
    void WriteText(const std::string& name, const std::string& text) {
        WriteFile(name, Bytes(text));
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(root_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Vertex and index bytes of a converted file, through the loader.
    struct Geometry {
        std::vector<uint8_t> Vertices, Indices;
        uint32_t IndexWidth = 0, Subsets = 0, Materials = 0;
        std::vector<std::string> Textures;
        std::vector<std::string> SubsetNames, MaterialNames; // in list / table order
        std::vector<MaterialModes> Modes;                    // in table order
        std::vector<uint32_t> SubsetMaterials;               // in list order
    };
    Geometry Load(const std::string& name) {
        Geometry g;
        std::vector<uint8_t> bytes = Read(name);
        CSdkMesh mesh;
        EXPECT_EQ(mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                      true, nullptr, nullptr),
                  S_OK)
            << name;
        if (!mesh.Header) return g;
        g.Vertices.assign(mesh.VertexData[0], mesh.VertexData[0] + mesh.VertexHeaders[0].DataBytes);
        g.Indices.assign(mesh.IndexData[0], mesh.IndexData[0] + mesh.IndexHeaders[0].DataBytes);
        g.IndexWidth = mesh.IndexHeaders[0].IndexWidth;
        g.Subsets = mesh.Meshes[0].SubsetCount;
        g.Materials = mesh.Header->MaterialCount;
        for (UINT m = 0; m < mesh.Header->MaterialCount; ++m) {
            g.Textures.push_back(mesh.Materials[m].TextureFile0);
            g.MaterialNames.push_back(reinterpret_cast<const char*>(mesh.Materials[m].Unread0));
            g.Modes.push_back(ReadMaterialModes(mesh.Materials[m]));
        }
        for (UINT s = 0; s < g.Subsets; ++s) {
            const SubsetRecord& subset = mesh.Subsets[mesh.Meshes[0].SubsetIndices.Get()[s]];
            g.SubsetNames.push_back(reinterpret_cast<const char*>(subset.Unread0));
            g.SubsetMaterials.push_back(subset.MaterialIndex);
        }
        return g;
    }
    // Everything in the folder but the fixture files: temporaries would show here.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Import, OneSceneInEveryFormatGivesTheObjReadersVerticesAndIndices) {
    WriteText("scene.obj", SceneObj());
    WriteFile("scene.bin", SceneBuffer());
    WriteText("external.gltf", SceneGltf("scene.bin"));
    WriteText("datauri.gltf",
              SceneGltf("data:application/octet-stream;base64," + Base64(SceneBuffer())));
    WriteFile("scene.glb", Glb(SceneGltf(""), SceneBuffer()));
    WriteText("ascii.ply", ScenePlyAscii());
    WriteFile("binary.ply", ScenePlyBinary());

    RunResult run = Convert("scene.obj obj.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Geometry reference = Load("obj.sdkmesh");
    // The OBJ's own conventions, for the record: z mirrored, order swapped,
    // v flipped to a top-left origin.
    ASSERT_EQ(reference.Vertices.size(), 4u * 20);
    float v3[5];
    std::memcpy(v3, reference.Vertices.data() + 3 * 20, 20);
    EXPECT_EQ(v3[2], 0.75f);
    EXPECT_EQ(v3[4], 0.75f);
    const uint16_t expectedIndices[6] = {0, 2, 1, 1, 2, 3};
    EXPECT_EQ(std::memcmp(reference.Indices.data(), expectedIndices, 12), 0);

    for (const char* file :
         {"external.gltf", "datauri.gltf", "scene.glb", "ascii.ply", "binary.ply"}) {
        const std::string out = std::string(file) + ".sdkmesh";
        run = Convert(std::string(file) + " " + out);
        ASSERT_EQ(run.ExitCode, 0) << file << ": " << run.Output;
        const Geometry g = Load(out);
        EXPECT_EQ(g.Vertices, reference.Vertices) << file;
        EXPECT_EQ(g.Indices, reference.Indices) << file;
        EXPECT_EQ(g.IndexWidth, 0u) << file;
        EXPECT_EQ(g.Subsets, 1u) << file;
    }
}

TEST_F(Import, NodeTransformsApplyAndEachMeshIsASubset) {
    // Two nodes place the one mesh, the second moved 10 along x and scaled
    // by 2; points in a second primitive are dropped with a warning.
    const std::string nodes =
        R"([{"children":[1,2]},{"mesh":0},{"mesh":0,"translation":[10,0,0],"scale":[2,2,2]}])";
    WriteFile("scene.bin", SceneBuffer());
    std::string gltf = SceneGltf("scene.bin", nodes);
    // A points primitive using the same positions.
    gltf.replace(gltf.find("}]}],\"buffers\""), 5,
                 R"(},{"attributes":{"POSITION":0},"mode":0}]}],)");
    WriteText("two.gltf", gltf);
    const RunResult run = Convert("two.gltf two.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("warning: two.gltf: 8 points and 0 lines dropped"), std::string::npos)
        << run.Output;
    const Geometry g = Load("two.sdkmesh");
    EXPECT_EQ(g.Subsets, 2u);
    ASSERT_EQ(g.Vertices.size(), 8u * 20);
    float moved[5];
    std::memcpy(moved, g.Vertices.data() + 7 * 20, 20); // vertex 3 of the second copy
    EXPECT_EQ(moved[0], 12.0f);
    EXPECT_EQ(moved[1], 2.0f);
    EXPECT_EQ(moved[2], 1.5f);
}

TEST_F(Import, SubsetsAreNamedAfterTheirMeshOrElseTheirNode) {
    // Mesh 0 has no name and two nodes place it; mesh 1 is named; the
    // material is named.
    const std::string nodes =
        R"([{"children":[1,2,3]},{"mesh":0,"name":"mast"},{"mesh":1,"name":"keel"},)"
        R"({"mesh":0,"name":"mast 2","translation":[3,0,0]}])";
    WriteFile("scene.bin", SceneBuffer());
    std::string gltf =
        SceneGltf("scene.bin", nodes, R"(,"materials":[{"name":"red paint"}])", R"(,"material":0)");
    const std::string meshes = R"("meshes":[)";
    const size_t at = gltf.find(meshes) + meshes.size();
    const size_t end = gltf.find("],\"buffers\"");
    const std::string mesh = gltf.substr(at, end - at);
    gltf.replace(at, end - at, mesh + ",{\"name\":\"hull\"," + mesh.substr(1));
    WriteText("named.gltf", gltf);
    const RunResult run = Convert("named.gltf named.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Geometry g = Load("named.sdkmesh");
    std::vector<std::string> names = g.SubsetNames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hull", "mast", "mast 2"}));
    ASSERT_GE(g.MaterialNames.size(), 1u);
    EXPECT_EQ(g.MaterialNames[0], "red paint");
}

// The scene as a GLB whose material's texture is `png`, stored inside it.
std::vector<uint8_t> TexturedGlb(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> buffer = SceneBuffer();
    const size_t imageOffset = buffer.size();
    buffer.insert(buffer.end(), png.begin(), png.end());
    std::string json = SceneGltf("", R"([{"mesh":0}])",
                                 R"(,"images":[{"bufferView":3,"mimeType":"image/png"}],)"
                                 R"("textures":[{"source":0}],)"
                                 R"("materials":[{"name":"skin","pbrMetallicRoughness":)"
                                 R"({"baseColorTexture":{"index":0}}}])",
                                 R"(,"material":0)");
    json.replace(json.find(R"("byteLength":)" + std::to_string(SceneBuffer().size())),
                 std::string(R"("byteLength":)").size() +
                     std::to_string(SceneBuffer().size()).size(),
                 R"("byteLength":)" + std::to_string(buffer.size()));
    json.replace(json.find("],\"accessors\""), 1,
                 R"(,{"buffer":0,"byteOffset":)" + std::to_string(imageOffset) +
                     R"(,"byteLength":)" + std::to_string(png.size()) + "}]");
    return Glb(json, buffer);
}

TEST_F(Import, EmbeddedTextureIsWrittenBesideTheOutputAndNamed) {
    // Any PNG's bytes: they are copied, not decoded.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
    WriteFile("textured.glb", TexturedGlb(png));
    fs::create_directories(root_ / "out");
    const RunResult run = Convert("textured.glb out/model.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Geometry g = Load("out/model.sdkmesh");
    ASSERT_EQ(g.Textures.size(), 1u);
    EXPECT_EQ(g.Textures[0], "model-0.png");
    EXPECT_EQ(Read("out/model-0.png"), png);
}

TEST_F(Import, MalformedFilesFailWithOneLineAndLeaveTheEarlierOutput) {
    WriteFile("scene.bin", SceneBuffer());
    const std::vector<uint8_t> glb = Glb(SceneGltf(""), SceneBuffer());
    std::vector<uint8_t> nanBuffer = SceneBuffer();
    const float nan = std::nanf("");
    std::memcpy(nanBuffer.data() + 16, &nan, 4); // vertex 2's y
    std::vector<uint8_t> farIndex = SceneBuffer();
    const uint16_t nine = 9;
    std::memcpy(farIndex.data() + 80 + 8, &nine, 2); // the second triangle's second corner
    std::string ply = ScenePlyAscii();
    std::vector<uint8_t> binaryPly = ScenePlyBinary();
    const std::string stl = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\nendloop\nendfacet\nendsolid s\n";
    std::vector<uint8_t> fbx = Bytes("Kaydara FBX Binary  ");
    fbx.insert(fbx.end(), {0x00, 0x1A, 0x00, 0xE8, 0x1C, 0x00, 0x00});
    fbx.insert(fbx.end(), 40, 0xFF);
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    fs::create_directories(root_ / "inner");
    fs::create_directories(root_ / "folder.glb");
    WriteFile("inner/scene.bin", SceneBuffer());

    const struct {
        const char* Name;
        std::string File;
        std::vector<uint8_t> Bytes; // empty: the file is not written here
        const char* Error;
    } cases[] = {
        {"GLB truncated", "t.glb", {glb.begin(), glb.begin() + long(glb.size() / 2)}, ""},
        {"GLB chunk longer than the file", "c.glb",
         [&] {
             auto b = glb;
             b[20 + 0] = 0xFF; // JSON chunk length
             b[21] = 0xFF;
             return b;
         }(),
         ""},
        {"glTF count past the data", "count.gltf",
         Bytes(replaced(SceneGltf("scene.bin"), "\"count\":4,\"type\":\"VEC3\"",
                        "\"count\":400,\"type\":\"VEC3\"")),
         "out of range"},
        {"glTF index past the vertices", "index.gltf",
         Bytes(SceneGltf("data:application/octet-stream;base64," + Base64(farIndex))),
         "out-of-range indices"},
        {"glTF NaN coordinate", "nan.gltf",
         Bytes(SceneGltf("data:application/octet-stream;base64," + Base64(nanBuffer))),
         "not a finite number"},
        // Rules assimp does not check: it would read garbage without a word.
        {"glTF buffer view at a negative offset", "negative.gltf",
         Bytes(replaced(SceneGltf("scene.bin"), R"({"buffer":0,"byteOffset":48,)",
                        R"({"buffer":0,"byteOffset":-16,)")),
         "buffer view 1 has a negative byteOffset (-16)"},
        {"GLB buffer view at a negative offset", "negative.glb",
         Glb(replaced(SceneGltf(""), R"({"buffer":0,"byteOffset":48,)",
                      R"({"buffer":0,"byteOffset":-16,)"),
             SceneBuffer()),
         "buffer view 1 has a negative byteOffset (-16)"},
        {"glTF positions of unsigned bytes", "bytes.gltf",
         Bytes(replaced(SceneGltf("scene.bin"), R"("componentType":5126,"count":4,"type":"VEC3")",
                        R"("componentType":5121,"count":4,"type":"VEC3")")),
         "the positions of mesh 0 (accessor 0) are unsigned bytes, not the floats glTF requires"},
        {"glTF cycle in the node graph", "cycle.gltf",
         Bytes(SceneGltf("scene.bin", R"([{"mesh":0,"children":[1]},{"children":[0]}])")), ""},
        {"glTF buffer outside the model's folder", "inner/up.gltf",
         Bytes(SceneGltf("../scene.bin")), "outside the model's folder"},
        {"glTF missing buffer", "missing.gltf", Bytes(SceneGltf("gone.bin")), "gone.bin"},
        // assimp parses JSON recursively: this nesting overflows its stack.
        {"glTF nested past the importer's stack", "deep.gltf",
         Bytes("{\"asset\":" + std::string(3'000'000, '[') + std::string(3'000'000, ']') + "}"),
         "on this file (signal"},
        {"glTF with points only", "points.gltf",
         Bytes(replaced(SceneGltf("scene.bin"), ",\"indices\":2", ",\"mode\":0")), "no triangles"},
        {"PLY index past the vertices", "index.ply", Bytes(replaced(ply, "3 1 3 2", "3 1 9 2")),
         "out of range"},
        {"PLY NaN coordinate", "nan.ply", Bytes(replaced(ply, "1 1 -0.75", "1 nan -0.75")),
         "not a finite number"},
        {"PLY ASCII vertex count past the data", "short.ply",
         Bytes(replaced(ply, "element vertex 4", "element vertex 6")),
         "its header declares 6 vertex, 2 face (8 lines of data) but the file holds only 6"},
        {"PLY count past the data", "count.ply",
         [&] {
             const std::string header = PlyHeader("binary_little_endian");
             std::vector<uint8_t> b =
                 Bytes(replaced(header, "element face 2", "element face 2000"));
             b.insert(b.end(), binaryPly.begin() + long(header.size()), binaryPly.end());
             return b;
         }(),
         ""},
        {"PLY binary truncated", "t.ply", {binaryPly.begin(), binaryPly.end() - 9}, ""},
        {"STL truncated", "t.stl", Bytes(stl.substr(0, stl.size() / 2 + 3)), ""},
        {"STL binary count past the data", "count.stl",
         [] {
             std::vector<uint8_t> b(80, 0);
             Append(b, uint32_t(1000000));
             b.resize(b.size() + 50);
             return b;
         }(),
         ""},
        {"FBX binary garbage", "g.fbx", fbx, ""},
        {"FBX truncated ASCII", "t.fbx",
         Bytes("; FBX 7.4.0 project file\nObjects:  {\n Geometry: 1, \"Geometry::\", \"Mesh\" {\n  "
               "Vertices: *9 {\n a: 0,0,0,1"),
         ""},
        {"unknown extension", "model.xyz", Bytes("x"), "unknown model format '.xyz'"},
        {"a folder for the input", "folder.glb", {}, "is a folder"},
        {"missing input", "none.glb", {}, "cannot open"},
    };
    const std::vector<uint8_t> earlier = Bytes("an earlier output, to be left as it is");
    for (const auto& c : cases) {
        if (!c.Bytes.empty()) WriteFile(c.File, c.Bytes);
        WriteFile("out.sdkmesh", earlier);
        const std::vector<std::string> before = Listing();
        const RunResult run = Convert("--import-timeout 20 " + c.File + " out.sdkmesh");
        EXPECT_EQ(run.ExitCode, 1) << c.Name << ": " << run.Output;
        EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 1)
            << c.Name << ": " << run.Output;
        EXPECT_EQ(run.Output.rfind("sdkmesh-convert: " + c.File + ": ", 0), 0u)
            << c.Name << ": " << run.Output;
        EXPECT_NE(run.Output.find(c.Error), std::string::npos) << c.Name << ": " << run.Output;
        EXPECT_EQ(Read("out.sdkmesh"), earlier) << c.Name;
        EXPECT_EQ(Listing(), before) << c.Name;
        std::printf("  %-40s %s", c.Name, run.Output.c_str());
    }
}

TEST_F(Import, AHangingImportIsStoppedAtTheTimeLimit) {
    // The buffer is a named pipe nobody writes: opening it blocks for ever.
    ASSERT_EQ(mkfifo((root_ / "pipe.bin").c_str(), 0600), 0);
    WriteText("hang.gltf", SceneGltf("pipe.bin"));
    const RunResult run = Convert("--import-timeout 1 hang.gltf out.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("hang.gltf: the importer did not finish within 1"), std::string::npos)
        << run.Output;
    EXPECT_FALSE(fs::exists(root_ / "out.sdkmesh"));
}

TEST_F(Import, APlyHeaderThatSendsAssimpIntoAnEndlessLoopTimesOut) {
    // Found by the fuzz target: assimp's PLY reader never returns on this
    // cut-up header (and keeps allocating).
    WriteText("loop.ply", "ply\nformat ascii 1.0\nelement\x02ply\nformat  vertex 4\npr\x91\x85"
                          "erty float x\n");
    const RunResult run = Convert("--import-timeout 2 loop.ply out.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("loop.ply: the importer did not finish within 2"), std::string::npos)
        << run.Output;
}

// The facts about Debian's assimp 5.2.5 that make the import a child process:
// assertions compiled in, a handler that aborts, no way to install another.
TEST(AssimpBuild, AssertionsAbortAndTheirHandlerCannotBeReplaced) {
    void* library = dlopen("libassimp.so.5", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Violation = void (*)(const char*, const char*, int);
    const auto violation =
        reinterpret_cast<Violation>(dlsym(library, "_ZN6Assimp17aiAssertViolationEPKcS1_i"));
    ASSERT_NE(violation, nullptr) << "ai_assert's target is not in the library";
    // setAiAssertHandler(AiAssertHandler) and the default handler are not exported.
    EXPECT_EQ(dlsym(library, "_ZN6Assimp18setAiAssertHandlerEPFvPKcS1_iE"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN6Assimp22defaultAiAssertHandlerEPKcS1_i"), nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGABRT, SIG_DFL);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        violation("false", "test", 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    dlclose(library);
}

TEST_F(Import, AWriteCutShortLeavesTheEarlierOutput) {
    WriteText("scene.obj", SceneObj());
    const std::vector<uint8_t> earlier = Bytes("an earlier output");
    WriteFile("out.sdkmesh", earlier);
    // Files may not grow past 1 KiB: the write fails (SIGXFSZ ignored).
    const RunResult run =
        RunShell("ulimit -f 1; trap '' XFSZ; " + zvtest::ShellQuote(ZV_SDKMESH_CONVERT) +
                 " --fit 2 scene.obj out.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("out.sdkmesh: write error"), std::string::npos) << run.Output;
    EXPECT_EQ(Read("out.sdkmesh"), earlier);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.sdkmesh", "scene.obj"}));
}

TEST_F(Import, AStopSignalDuringTheWriteLeavesNoTemporaryFile) {
    // A large texture inside the model: its write is under way when the
    // signal comes, sent as soon as the first temporary file appears.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.resize(32 << 20, 7);
    WriteFile("big.glb", TexturedGlb(png));
    const std::vector<uint8_t> earlier = Bytes("an earlier output");
    for (const int sig : {SIGINT, SIGTERM}) {
        WriteFile("out.sdkmesh", earlier);
        const std::vector<std::string> before = Listing();
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, root_.c_str(), IN_CREATE), 0);
        // With the stop signals at their defaults, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::string converter = ZV_SDKMESH_CONVERT, in = "big.glb", out = "out.sdkmesh";
        char* argv[] = {converter.data(), in.data(), out.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, converter.c_str(), nullptr, &attributes, argv, environ), 0);
        posix_spawnattr_destroy(&attributes);
        bool sent = false;
        alignas(inotify_event) char events[4096];
        for (pollfd p{watch, POLLIN, 0}; !sent && poll(&p, 1, 20'000) == 1;) {
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n && !sent;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->len && std::strstr(e->name, ".tmp-")) sent = kill(pid, sig) == 0;
            }
        }
        close(watch);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(sent) << "no temporary file appeared";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_EQ(Listing(), before) << sig;
        EXPECT_EQ(Read("out.sdkmesh"), earlier) << sig;
    }
}

TEST_F(Import, TransformStaysFiniteNearTheFloatLimit) {
    WriteText("big.obj", "v 3e38 3e38 -3e38\nv -3e38 -3e38 3e38\nv 3e38 -3e38 0\nf 1 2 3\n"
                         "v 1e-40 0 0\nf 1 2 4\n");
    RunResult run = Convert("--fit 9 big.obj fit.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Geometry g = Load("fit.sdkmesh");
    for (size_t i = 0; i < g.Vertices.size(); i += 4) {
        float c;
        std::memcpy(&c, g.Vertices.data() + i, 4);
        EXPECT_TRUE(std::isfinite(c)) << i;
        EXPECT_LE(std::fabs(c), 4.5f) << i;
    }
    // A turn that takes a point past the float range is refused.
    run = Convert("--rotate-y 45 big.obj turned.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("beyond the float range"), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(root_ / "turned.sdkmesh"));
    // ...unless a fit brings it back.
    EXPECT_EQ(Convert("--rotate-y 45 --fit 9 big.obj both.sdkmesh").ExitCode, 0);
    // A subnormal coordinate is read, and kept bit for bit without a transform.
    run = Convert("big.obj plain.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const Geometry plain = Load("plain.sdkmesh");
    float x;
    std::memcpy(&x, plain.Vertices.data() + 3 * 20, 4);
    EXPECT_EQ(x, 1e-40f);
    EXPECT_EQ(std::fpclassify(x), FP_SUBNORMAL);
}

// What a texture name becomes, found or not; none of them refuses the model.
// Paths written on another machine fall back to the file beside the model;
// a missing or unreadable texture (a broken SGI .rgb that FreeImage cannot
// decode either) is named in one warning line and in the report, each in its
// own count.
TEST_F(Import, TexturesThatAreForeignMissingOrUnreadableNeverRefuseTheModel) {
    WriteFile("scene.bin", SceneBuffer());
    WriteFile("tex.png", TinyPng());
    WriteFile("sub/deep.png", TinyPng());
    // An SGI image's header: magic 474, then whatever.
    WriteFile("plane.rgb", {0x01, 0xDA, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03});
    const struct {
        const char* Name;
        std::string File, Text;
        const char* Written; // the material's texture name in the output
        bool Found;
    } cases[] = {
        {"glTF drive letter, backslashes", "a.gltf", TexturedGltf(R"(C:\\Users\\artist\\tex.png)"),
         "tex.png", true},
        {"glTF drive letter, slashes", "b.gltf", TexturedGltf("C:/Users/artist/textures/tex.png"),
         "tex.png", true},
        {"glTF POSIX absolute path", "c.gltf", TexturedGltf("/home/artist/tex.png"), "tex.png", true},
        {"glTF relative folder kept", "d.gltf", TexturedGltf("sub/deep.png"), "sub/deep.png", true},
        {"glTF folder not brought along", "e.gltf", TexturedGltf("textures/tex.png"), "tex.png",
         true},
        {"glTF missing", "f.gltf", TexturedGltf("gone.png"), "gone.png", false},
        {"glTF unreadable format", "g.gltf", TexturedGltf("plane.rgb"), "plane.rgb", false},
        {"Collada drive letter, backslashes", "a.dae",
         ColladaTriangle("Y_UP", R"(C:\Users\artist\tex.png)"), "tex.png", true},
        {"Collada file URI with a drive letter", "b.dae",
         ColladaTriangle("Y_UP", "file:///C:/Users/artist/tex.png"), "tex.png", true},
        {"Collada missing, Windows path", "c.dae",
         ColladaTriangle("Y_UP", R"(D:\work\gone.png)"), "gone.png", false},
    };
    for (const auto& c : cases) {
        WriteText(c.File, c.Text);
        const RunResult run = Convert("--report out.json " + c.File + " out.sdkmesh");
        ASSERT_EQ(run.ExitCode, 0) << c.Name << ": " << run.Output;
        const Geometry g = Load("out.sdkmesh");
        ASSERT_EQ(g.Textures.size(), 1u) << c.Name;
        EXPECT_EQ(g.Textures[0], c.Written) << c.Name;
        const std::string report(reinterpret_cast<const char*>(Read("out.json").data()),
                                 Read("out.json").size());
        const std::string warning = "warning: " + c.File + ": 1 of 1 texture is missing";
        if (c.Found) {
            EXPECT_EQ(run.Output.find("warning"), std::string::npos) << c.Name << ": " << run.Output;
            EXPECT_NE(report.find(R"("textures_found": 1, "textures_missing": 0, "missing_textures": [])"),
                      std::string::npos)
                << c.Name << ": " << report;
        } else {
            EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 2) << run.Output;
            EXPECT_NE(run.Output.find(warning), std::string::npos) << c.Name << ": " << run.Output;
            const bool unreadable = c.Written == std::string("plane.rgb");
            EXPECT_NE(report.find(std::string(R"("textures_found": 0, "textures_missing": )") +
                                  (unreadable ? "0" : "1")),
                      std::string::npos)
                << c.Name << ": " << report;
            EXPECT_NE(
                report.find(std::string(R"("textures_unreadable": )") + (unreadable ? "1" : "0")),
                std::string::npos)
                << c.Name << ": " << report;
        }
    }

    // Many missing ones: counted, the first few named, one line.
    std::string images, textures, materials, primitives;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        images += (i ? "," : "") + (R"({"uri":"gone)" + n + R"(.png"})");
        textures += (i ? "," : "") + (R"({"source":)" + n + "}");
        materials += (i ? "," : "") +
                     (R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + n + "}}}");
        primitives += R"(,{"attributes":{"POSITION":0},"indices":2,"material":)" + n + "}";
    }
    std::string gltf = SceneGltf("scene.bin", R"([{"mesh":0}])",
                                 R"(,"images":[)" + images + R"(],"textures":[)" + textures +
                                     R"(],"materials":[)" + materials + "]");
    gltf.replace(gltf.find("}]}],\"buffers\""), 1, "}" + primitives);
    WriteText("many.gltf", gltf);
    const RunResult run = Convert("many.gltf many.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("warning: many.gltf: 5 of 5 textures are missing or unreadable: "
                              "'gone0.png', 'gone1.png', 'gone2.png', ..."),
              std::string::npos)
        << run.Output;
}

// The report: every field, on success and with the error on failure; with
// --report a failure still leaves no model and one line.
TEST_F(Import, ReportSummarisesTheConversion) {
    WriteText("model.dae", ColladaTriangle("Z_UP", "gone.png"));
    RunResult run = Convert("--report sum.json model.dae model.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::vector<uint8_t> json = Read("sum.json");
    const std::string folder = fs::canonical(root_).string();
    EXPECT_EQ(std::string(json.begin(), json.end()),
              R"j({"source": "model.dae", "format": "dae", "vertices": 3, "triangles": 1, )j"
              R"j("subsets": 1, "materials": 1, "textures_found": 0, "textures_missing": 1, )j"
              R"j("missing_textures": ["gone.png"], "textures_unreadable": 0, )j"
              R"j("unreadable_textures": [], "textures_converted": 0, )j"
              R"j("alpha_tested_materials": 0, "see_through_materials": 0, )j"
              R"j("two_sided_materials": 0, "up_axis": "z", "scale": 1, )j"
              R"j("warnings": ["model.dae: )j"
              R"j(1 of 1 texture is missing or unreadable: 'gone.png' (the model is drawn )j"
              R"j(without them)"], "files_read": [")j" +
                  folder + R"j(/model.dae"], "files_missing": [")j" + folder +
                  R"j(/gone.png"], "error": null})j"
                  "\n");

    // OBJ textures are checked the same way; a name that is not UTF-8 (a
    // Latin-1 e acute) still makes valid JSON.
    // Its largest extent is 2: --fit 5 scales by 2.5, and the report says so.
    WriteText("latin.mtl", "newmtl a\nmap_Kd caf\xE9.png\n");
    WriteText("latin.obj", "mtllib latin.mtl\nusemtl a\nv 0 0 0\nv 2 0 0\nv 0 1 0\nf 1 2 3\n");
    run = Convert("--fit 5 --report latin.json latin.obj latin.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("warning: latin.obj: 1 of 1 texture is missing"), std::string::npos)
        << run.Output;
    const std::vector<uint8_t> latin = Read("latin.json");
    EXPECT_NE(std::string(latin.begin(), latin.end())
                  .find("\"missing_textures\": [\"caf\xEF\xBF\xBD.png\"]"),
              std::string::npos);
    EXPECT_NE(std::string(latin.begin(), latin.end()).find("\"scale\": 2.5,"), std::string::npos);

    // A failure after a warning is still one line; its report has both.
    run = Convert("--report late.json model.dae no/such/folder/model.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 1) << run.Output;
    const std::vector<uint8_t> late = Read("late.json");
    EXPECT_NE(std::string(late.begin(), late.end()).find("the model is drawn without them)\"], "),
              std::string::npos);
    EXPECT_NE(std::string(late.begin(), late.end()).find("\"error\": \"no/such/folder/"),
              std::string::npos)
        << std::string(late.begin(), late.end());
    EXPECT_EQ(Convert("--report same.sdkmesh model.dae same.sdkmesh").ExitCode, 1);
    EXPECT_FALSE(fs::exists(root_ / "same.sdkmesh"));

    WriteText("bad.gltf", "{");
    run = Convert("--report bad.json bad.gltf bad.sdkmesh");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 1) << run.Output;
    EXPECT_FALSE(fs::exists(root_ / "bad.sdkmesh"));
    const std::vector<uint8_t> failed = Read("bad.json");
    const std::string text(failed.begin(), failed.end());
    EXPECT_NE(text.find(R"("vertices": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("error": "bad.gltf: assimp cannot read it)"), std::string::npos) << text;
}

// The texture check and the import look in the same folder: the one the
// model's file really is in. A texture that is a link out of that folder is
// refused as a buffer link out is, as a missing texture, and its name dropped.
// The report names every file the conversion read and every one it looked
// for in vain, whichever reader read them and whether it failed, so that
// whoever keeps results sees a change to any of them.
TEST_F(Import, ReportNamesTheFilesTheConversionReadAndLookedFor) {
    const std::string d = fs::canonical(root_).string() + "/";
    WriteFile("scene.bin", SceneBuffer());
    WriteText("wood.png", "any bytes: found is enough");
    WriteText("textured.gltf",
              SceneGltf("scene.bin", R"([{"mesh":0}])",
                        R"(,"images":[{"uri":"wood.png"}],"textures":[{"source":0}],)"
                        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])",
                        R"(,"material":0)"));
    WriteText("lost.gltf", SceneGltf("lost.bin"));
    WriteText("crate.mtl", "newmtl wood\nmap_Kd wood.png\nnewmtl bare\nmap_Kd sub/none.png\n");
    WriteText("crate.obj", "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl wood\nf 1 2 3\n"
                           "usemtl bare\nf 1 3 2\n");
    WriteText("nolib.obj", "mtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        const char* Model;
        int ExitCode;
        std::string Read, Missing;
    } cases[] = {
        {"textured.gltf", 0, "\"" + d + "textured.gltf\", \"" + d + "scene.bin\", \"" + d + "wood.png\"",
         ""},
        {"lost.gltf", 1, "\"" + d + "lost.gltf\"", "\"" + d + "lost.bin\""},
        {"crate.obj", 0, "\"" + d + "crate.obj\", \"" + d + "crate.mtl\", \"" + d + "wood.png\"",
         "\"" + d + "sub/none.png\", \"" + d + "none.png\""},
        {"nolib.obj", 1, "\"" + d + "nolib.obj\"", "\"" + d + "gone.mtl\""},
    };
    for (const Case& c : cases) {
        const RunResult run = Convert(std::string("--report files.json ") + c.Model + " out.sdkmesh");
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Model << ": " << run.Output;
        const std::vector<uint8_t> bytes = Read("files.json");
        const std::string report(bytes.begin(), bytes.end());
        // Read exactly; among the missing, what an importer probes besides.
        EXPECT_NE(report.find("\"files_read\": [" + c.Read + "], \"files_missing\": ["),
                  std::string::npos)
            << c.Model << ": " << report;
        const std::string missing = report.substr(report.find("\"files_missing\""));
        EXPECT_NE(missing.substr(0, missing.find(']')).find(c.Missing), std::string::npos)
            << c.Model << ": " << report;
    }
}

TEST_F(Import, SymbolicLinksToTheModelAndOutOfItsFolder) {
    fs::create_directories(root_ / "real");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(root_ / "linked");
    WriteFile("real/scene.bin", SceneBuffer());
    WriteFile("real/tex.png", TinyPng());
    WriteText("real/model.gltf", TexturedGltf("tex.png"));
    fs::create_symlink("../real/model.gltf", root_ / "linked/model.gltf");
    RunResult run = Convert("--report r.json linked/model.gltf out.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("warning"), std::string::npos) << run.Output;
    EXPECT_EQ(Load("out.sdkmesh").Textures, std::vector<std::string>{"tex.png"});
    // Made ready for the program, the texture is copied from there too.
    const std::string prepare = std::string(ZV_BUILD_RUN_DIR) + "/zivivev-prepare ";
    run = RunShell(prepare + "linked/model.gltf staged");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Read("staged/media/tex.png"), TinyPng());

    WriteFile("elsewhere/secret.png", TinyPng());
    fs::create_directories(root_ / "leaky");
    WriteFile("leaky/scene.bin", SceneBuffer());
    WriteText("leaky/model.gltf", TexturedGltf("tex.png"));
    fs::create_symlink("../elsewhere/secret.png", root_ / "leaky/tex.png");
    run = Convert("leaky/model.gltf out.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("1 of 1 texture is missing or unreadable: 'tex.png'"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(Load("out.sdkmesh").Textures, std::vector<std::string>{""});
    // An .sdkmesh that names such a link keeps it: staging it copies no byte
    // from outside.
    WriteFile("leaky/named.sdkmesh", Read("staged/media/hebe.sdkmesh"));
    run = RunShell(prepare + "leaky/named.sdkmesh staged-leaky");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(fs::exists(root_ / "staged-leaky/media/hebe.sdkmesh"));
    EXPECT_FALSE(fs::exists(root_ / "staged-leaky/media/tex.png"));
}

// Positions' extent along each axis.
std::array<float, 3> Extent(const std::vector<uint8_t>& vertices) {
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t v = 0; v + 20 <= vertices.size(); v += 20)
        for (int a = 0; a < 3; ++a) {
            float c;
            std::memcpy(&c, vertices.data() + v + 4 * a, 4);
            lo[a] = std::min(lo[a], c);
            hi[a] = std::max(hi[a], c);
        }
    return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

// A file that declares Z up stands upright (tall along y) with no option;
// --up overrides what it declares; formats that declare none keep theirs.
TEST_F(Import, DeclaredUpAxisStandsTheModelUprightAndUpOverridesIt) {
    WriteText("z.dae", ColladaTriangle("Z_UP"));
    WriteText("y.dae", ColladaTriangle("Y_UP"));
    WriteText("none.dae", ColladaTriangle(""));
    // FBX's global settings: assimp reports the axis and leaves the turn to us.
    WriteText("z.fbx", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n"
                       " FBXVersion: 7400\n}\nGlobalSettings:  {\n Version: 1000\n Properties70:  {\n"
                       "  P: \"UpAxis\", \"int\", \"Integer\", \"\",2\n"
                       "  P: \"UpAxisSign\", \"int\", \"Integer\", \"\",1\n }\n}\n"
                       "Objects:  {\n Geometry: 100, \"Geometry::tri\", \"Mesh\" {\n"
                       "  Vertices: *9 {\n   a: 0,0,0,1,0,0,0,0,5\n  }\n"
                       "  PolygonVertexIndex: *3 {\n   a: 0,1,-3\n  }\n  GeometryVersion: 124\n }\n"
                       " Model: 200, \"Model::tri\", \"Mesh\" {\n  Version: 232\n }\n}\n"
                       "Connections:  {\n C: \"OO\",100,200\n C: \"OO\",200,0\n}\n");
    WriteText("tall.obj", "v 0 0 0\nv 1 0 0\nv 0 0 5\nf 1 2 3\n");
    WriteText("tall.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                          "property float y\nproperty float z\nelement face 1\n"
                          "property list uchar int vertex_indices\nend_header\n"
                          "0 0 0\n1 0 0\n0 0 5\n3 0 1 2\n");
    const struct {
        const char* Arguments;
        int TallAxis; // 1 upright, 2 lying along z
        const char* UpAxis;
    } cases[] = {
        {"z.dae", 1, "z"},          {"y.dae", 2, "y"},          {"none.dae", 2, "y"},
        {"--up y z.dae", 2, "y"},   {"--up z y.dae", 1, "z"},   {"tall.obj", 2, "y"},
        {"--up z tall.obj", 1, "z"}, {"tall.ply", 2, "y"},       {"--up z tall.ply", 1, "z"},
        {"z.fbx", 1, "z"},          {"--up y z.fbx", 2, "y"},
    };
    for (const auto& c : cases) {
        const RunResult run = Convert(std::string("--report up.json ") + c.Arguments + " up.sdkmesh");
        ASSERT_EQ(run.ExitCode, 0) << c.Arguments << ": " << run.Output;
        const std::array<float, 3> extent = Extent(Load("up.sdkmesh").Vertices);
        EXPECT_EQ(extent[c.TallAxis], 5.0f) << c.Arguments;
        EXPECT_EQ(extent[0], 1.0f) << c.Arguments;
        const std::vector<uint8_t> json = Read("up.json");
        EXPECT_NE(std::string(json.begin(), json.end()).find(std::string("\"up_axis\": \"") +
                                                             c.UpAxis + "\""),
                  std::string::npos)
            << c.Arguments;
    }
    // Turned, not mirrored: the triangle keeps facing the way it did. Upright
    // the Z-up file's top corner is at +y, and its front (-y) faces the camera
    // at -z.
    Convert("z.dae up.sdkmesh");
    const Geometry g = Load("up.sdkmesh");
    float top[5];
    std::memcpy(top, g.Vertices.data() + 2 * 20, 20);
    EXPECT_EQ(top[1], 5.0f);
    EXPECT_EQ(Convert("--up x z.dae up.sdkmesh").ExitCode, 2);
}

// assimp's flattening crashes on an AC3D object with vertices and no
// surfaces (a mesh no node places); the import is tried once more with the
// converter's own flattening, and the model comes out whole with a warning.
TEST_F(Import, AnAc3dFileThatCrashesAssimpsFlatteningIsImportedAgain) {
    WriteText("bare.ac", "AC3Db\nMATERIAL \"m\" rgb 1 1 1  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0"
                         "  shi 10  trans 0\nOBJECT world\nkids 2\nOBJECT poly\nname \"tri\"\n"
                         "loc 10 0 0\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\n"
                         "refs 3\n0 0 0\n1 0 0\n2 0 0\nkids 0\nOBJECT poly\nname \"bare\"\n"
                         "numvert 3\n0 0 0\n1 0 0\n0 1 0\nkids 0\n");
    const RunResult run = Convert("bare.ac bare.sdkmesh");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("warning: bare.ac: assimp's flattening of the node graph crashed"),
              std::string::npos)
        << run.Output;
    const Geometry g = Load("bare.sdkmesh");
    ASSERT_EQ(g.Vertices.size(), 3u * 20);
    float first[5];
    std::memcpy(first, g.Vertices.data(), 20);
    EXPECT_EQ(first[0], 10.0f); // the object's own transform applied
}

} // namespace

// An uncompressed SGI image of 2 x 2 RGBA texels, alpha 0 in its bottom row
// (SGI stores rows bottom up, one channel after another).
std::vector<uint8_t> SgiRgba() {
    std::vector<uint8_t> file(512, 0);
    auto be16 = [&](size_t at, uint16_t v) {
        file[at] = uint8_t(v >> 8);
        file[at + 1] = uint8_t(v);
    };
    be16(0, 474); // magic
    file[2] = 0;  // uncompressed
    file[3] = 1;  // a byte a channel
    be16(4, 3);
    be16(6, 2);
    be16(8, 2);
    be16(10, 4);
    file[19] = 255; // largest value
    for (int channel = 0; channel < 4; ++channel)
        for (int texel = 0; texel < 4; ++texel)
            file.push_back(channel < 3 ? 200 : texel < 2 ? 0 : 255);
    return file;
}

// The same 2 x 2 texels as SgiRgba in a TIFF with an alpha channel, or in an
// OpenEXR whose values pass 0..1 both ways (alpha -0.5 and 0.25 in the bottom
// row, 1 and 3 in the top; colour 4, 0.5, -1), written by FreeImage.
std::vector<uint8_t> FreeImageFile(FREE_IMAGE_FORMAT format) {
    const bool exr = format == FIF_EXR;
    FIBITMAP* image = exr ? FreeImage_AllocateT(FIT_RGBAF, 2, 2) : FreeImage_Allocate(2, 2, 32);
    if (!image) return {};
    for (int y = 0; y < 2; ++y) { // FreeImage's scan line 0 is the bottom row
        BYTE* line = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < 2; ++x) {
            if (exr) {
                const float alpha[2][2] = {{-0.5f, 0.25f}, {1.0f, 3.0f}};
                reinterpret_cast<FIRGBAF*>(line)[x] = {4.0f, 0.5f, -1.0f, alpha[y][x]};
                continue;
            }
            BYTE* texel = line + 4 * x;
            texel[FI_RGBA_RED] = texel[FI_RGBA_GREEN] = texel[FI_RGBA_BLUE] = 200;
            texel[FI_RGBA_ALPHA] = y == 0 ? 0 : 255;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    std::vector<uint8_t> file;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FreeImage_SaveToMemory(format, image, memory, exr ? EXR_DEFAULT : TIFF_NONE) &&
        FreeImage_AcquireMemory(memory, &data, &size))
        file.assign(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return file;
}

// One AC3D square textured with the given file: two surfaces of one
// material, one of them two-sided (SURF 0x20); v runs from 0 at the bottom
// to 1 at the top.
std::string Ac3dPanel(const std::string& texture) {
    return "AC3Db\nMATERIAL \"m\" rgb 1 1 1  amb 0 0 0  emis 0 0 0  spec 0 0 0  "
           "shi 0  trans 0\nOBJECT world\nkids 1\nOBJECT poly\nname \"panel\"\n"
           "texture \"" +
           texture +
           "\"\nnumvert 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
           "numsurf 2\nSURF 0x20\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 1 1\n"
           "SURF 0x00\nmat 0\nrefs 3\n0 0 0\n2 1 1\n3 0 1\nkids 0\n";
}

// What a file declares of its materials reaches the SDKMESH, and the
// options override it; a texture only FreeImage reads becomes a PNG whose
// alpha channel makes the material a cut-out at a given cutoff.
TEST_F(Import, MaterialModesAsDeclaredAndAsTheOptionsSay) {
    WriteFile("scene.bin", SceneBuffer());
    auto gltf = [](const std::string& material) {
        return SceneGltf("scene.bin", R"([{"mesh":0}])", R"(,"materials":[)" + material + "]",
                         R"(,"material":0)");
    };
    WriteText("cut.gltf", gltf(R"({"alphaMode":"MASK","alphaCutoff":0.3,"doubleSided":true,)"
                               R"("pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.5]}})"));
    WriteText("blend.gltf", gltf(R"({"alphaMode":"BLEND"})"));
    WriteText("plain.gltf", gltf(R"({"name":"plain"})"));
    WriteText("leaf.obj", "mtllib leaf.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl leaf\nf 1 2 3\n");
    WriteText("leaf.mtl", "newmtl leaf\nmap_Kd leaf.png\nmap_d leaf-alpha.png\n");
    WriteFile("panel.rgb", SgiRgba());
    WriteText("panel.ac", Ac3dPanel("panel.rgb"));
    struct Expected {
        uint8_t Flags;
        float Cutoff, BaseAlpha;
    };
    const struct {
        const char* Name;
        std::string Arguments;
        std::vector<Expected> Subsets; // the material of each subset, in list order
    } cases[] = {
        {"glTF MASK, doubleSided",
         "cut.gltf",
         {{MaterialAlphaTested | MaterialTwoSided, 0.3f, 0.5f}}},
        {"glTF BLEND", "blend.gltf", {{MaterialSeeThrough, 0.5f, 1.0f}}},
        {"glTF OPAQUE", "plain.gltf", {{0, 0.5f, 1.0f}}},
        {"glTF, both off", "--alpha-test off --two-sided off cut.gltf", {{0, 0.5f, 1.0f}}},
        {"glTF, a cutoff for all",
         "--alpha-test 0.7 cut.gltf",
         {{MaterialAlphaTested | MaterialTwoSided, 0.7f, 0.5f}}},
        {"OBJ map_d", "leaf.obj", {{MaterialAlphaTested, 0.5f, 1.0f}}},
        // assimp makes a subset per material, the file's before the copy.
        {"AC3D", "panel.ac", {{0, 0.5f, 1.0f}, {MaterialTwoSided, 0.5f, 1.0f}}},
        {"AC3D, a cutoff",
         "--alpha-test 0.4 panel.ac",
         {{MaterialAlphaTested, 0.4f, 1.0f}, {MaterialAlphaTested | MaterialTwoSided, 0.4f, 1.0f}}},
        // Off, the file is imported as it is: one subset for its one material.
        {"AC3D, two-sided off", "--two-sided off panel.ac", {{0, 0.5f, 1.0f}}},
    };
    for (const auto& c : cases) {
        const RunResult run = Convert("--report out.json " + c.Arguments + " out.sdkmesh");
        ASSERT_EQ(run.ExitCode, 0) << c.Name << ": " << run.Output;
        const Geometry g = Load("out.sdkmesh");
        ASSERT_EQ(g.SubsetMaterials.size(), c.Subsets.size()) << c.Name;
        for (size_t s = 0; s < c.Subsets.size(); ++s) {
            ASSERT_LT(g.SubsetMaterials[s], g.Modes.size()) << c.Name;
            const MaterialModes& m = g.Modes[g.SubsetMaterials[s]];
            EXPECT_EQ(m.Flags, c.Subsets[s].Flags) << c.Name << ", subset " << s;
            EXPECT_EQ(m.AlphaCutoff, c.Subsets[s].Cutoff) << c.Name << ", subset " << s;
            EXPECT_EQ(m.BaseAlpha, c.Subsets[s].BaseAlpha) << c.Name << ", subset " << s;
            // The file's own name, not the one that carried AC3D's flag.
            if (c.Name[0] == 'A') EXPECT_EQ(g.MaterialNames[g.SubsetMaterials[s]], "m") << c.Name;
        }
    }
    // map_d's texture is the one whose alpha is read.
    ASSERT_EQ(Convert("leaf.obj out.sdkmesh").ExitCode, 0);
    EXPECT_EQ(Load("out.sdkmesh").Textures, std::vector<std::string>{"leaf-alpha.png"});

    // Textures only FreeImage reads here: each written beside the output as a
    // PNG with its alpha (OpenEXR's values clamped to 0..1), which the cut-out
    // tests: the bottom half of the square discards, the top half is kept.
    const struct {
        const char* Name;
        std::string File;
        std::vector<uint8_t> Bytes;
        std::array<uint8_t, 4> Alpha; // the PNG's, top row first
        std::array<uint8_t, 3> Colour;
    } textures[] = {
        {"SGI", "panel.rgb", SgiRgba(), {255, 255, 0, 0}, {200, 200, 200}},
        {"TIFF", "panel.tif", FreeImageFile(FIF_TIFF), {255, 255, 0, 0}, {200, 200, 200}},
        {"OpenEXR", "panel.exr", FreeImageFile(FIF_EXR), {255, 255, 0, 64}, {255, 128, 0}},
    };
    for (const auto& t : textures) {
        ASSERT_FALSE(t.Bytes.empty()) << t.Name;
        WriteFile(t.File, t.Bytes);
        WriteText("panel.ac", Ac3dPanel(t.File));
        const RunResult run =
            Convert("--report out.json --fit 9 --alpha-test 0.5 panel.ac out.sdkmesh");
        ASSERT_EQ(run.ExitCode, 0) << t.Name << ": " << run.Output;
        const Geometry g = Load("out.sdkmesh");
        ASSERT_FALSE(g.Textures.empty()) << t.Name;
        for (size_t m = 0; m < g.Textures.size(); ++m) {
            EXPECT_EQ(g.Textures[m], "out-0.png") << t.Name;
            EXPECT_TRUE(g.Modes[m].Flags & MaterialAlphaTested) << t.Name;
        }
        const std::vector<uint8_t> png = Read("out-0.png");
        d3dximage::ImageData image;
        ASSERT_EQ(d3dximage::ReadImage(png.data(), png.size(), &image), S_OK) << t.Name;
        ASSERT_EQ(image.Info.Width * image.Info.Height, 4u) << t.Name;
        for (size_t texel = 0; texel < 4; ++texel) {
            const uint8_t* rgba = image.Pixels.data() + 4 * texel;
            EXPECT_EQ(rgba[3], t.Alpha[texel]) << t.Name << ", texel " << texel;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(rgba[c], t.Colour[c]) << t.Name << ", texel " << texel;
        }
        const std::vector<uint8_t> json = Read("out.json");
        const std::string report(json.begin(), json.end());
        EXPECT_NE(report.find(R"("textures_found": 1, "textures_missing": 0)"), std::string::npos)
            << t.Name << ": " << report;
        EXPECT_NE(report.find(R"("textures_converted": 1)"), std::string::npos) << t.Name;
        EXPECT_NE(report.find(R"("two_sided_materials": 1)"), std::string::npos) << t.Name;

        // Drawn, the cut-out discards where the PNG's alpha is below the cutoff.
        const RunResult capture =
            RunShell(zvtest::ShellQuote(std::string(ZV_BUILD_RUN_DIR) + "/zivivev-capture") +
                     " --model out.sdkmesh --size 64x64 --json");
        ASSERT_EQ(capture.ExitCode, 0) << t.Name << ": " << capture.Output;
        std::smatch live, discarded;
        ASSERT_TRUE(
            std::regex_search(capture.Output, live, std::regex("\"live_pixels\": ([0-9]+)")));
        ASSERT_TRUE(std::regex_search(capture.Output, discarded,
                                      std::regex("\"discarded_pixels\": ([0-9]+)")));
        const double share = std::stod(discarded[1]) / std::stod(live[1]);
        EXPECT_GT(share, 0.3) << t.Name << ": " << capture.Output;
        EXPECT_LT(share, 0.7) << t.Name << ": " << capture.Output;
    }
}
