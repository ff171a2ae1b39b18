// Writes the seed corpora of the fuzz targets into <out>/<target>/: models
// and animation files from the project's SDKMESH writer, small DDS files of
// the kinds the reader knows, shader text and search names. The fuzz script
// adds the converted default model and the program's effect file.
#include "tests/support/sdkmesh_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sdkmeshtest;

namespace {

// The folder is created first because ofstream does not create missing folders. An existing file
// is replaced, and the temporary stream closes at the end of the statement.
void Write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void WriteText(const fs::path& dir, const std::string& name, const std::string& text) {
    // Copies by length rather than up to a terminator, so the zero bytes in the UTF-16 names below
    // survive.
    Write(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// The template argument fixes the number of bytes written. They go out in the machine's own order,
// which gives the little-endian fields of DDS and GLB on a little-endian machine.
template <class T> void Append(std::vector<uint8_t>& out, T v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// A DDS file: the 124-byte header, optionally the DX10 extension, then data.
std::vector<uint8_t> Dds(uint32_t width, uint32_t height, uint32_t mips, uint32_t pfFlags,
                         uint32_t fourCC, uint32_t bits, const uint32_t masks[4],
                         uint32_t dxgiFormat, uint32_t arraySize, uint32_t miscFlag,
                         uint32_t caps2, size_t dataBytes) {
    std::vector<uint8_t> f;
    Append<uint32_t>(f, 0x20534444); // "DDS "
    Append<uint32_t>(f, 124);
    // The mip-count flag is set only for more than one level, though the count itself is written
    // in either case.
    Append<uint32_t>(f, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0));
    // A DDS header stores height before width, the reverse of this function's parameters.
    Append<uint32_t>(f, height);
    Append<uint32_t>(f, width);
    Append<uint32_t>(f, 0); // pitch or linear size
    Append<uint32_t>(f, 0); // depth
    Append<uint32_t>(f, mips);
    // Eleven reserved words. They bring the header to its stated size: 28 bytes before them, 44
    // here, 32 of pixel format and 20 of caps make 124.
    for (int i = 0; i < 11; ++i) Append<uint32_t>(f, 0);
    Append<uint32_t>(f, 32); // pixel format size
    Append<uint32_t>(f, pfFlags);
    Append<uint32_t>(f, fourCC);
    Append<uint32_t>(f, bits);
    for (int i = 0; i < 4; ++i) Append<uint32_t>(f, masks ? masks[i] : 0);
    // The 0x8 bit comes from either condition, so a cube with a single level still gets it.
    Append<uint32_t>(f, 0x1000 | (mips > 1 ? 0x400008 : 0) | (caps2 ? 0x8 : 0));
    Append<uint32_t>(f, caps2);
    Append<uint32_t>(f, 0);
    Append<uint32_t>(f, 0);
    Append<uint32_t>(f, 0);
    // dxgiFormat, arraySize and miscFlag reach the file only with this code; for other formats
    // they are ignored.
    if (fourCC == 0x30315844) { // "DX10"
        Append<uint32_t>(f, dxgiFormat);
        Append<uint32_t>(f, 3); // TEXTURE2D
        Append<uint32_t>(f, miscFlag);
        Append<uint32_t>(f, arraySize);
        Append<uint32_t>(f, 0);
    }
    // A repeatable pattern cut to 8 bits: 11, 48, 85 and so on. The caller must work out
    // dataBytes, as it is not derived from the dimensions.
    for (size_t i = 0; i < dataBytes; ++i) f.push_back((uint8_t)(i * 37 + 11));
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUT_DIR\n");
        return 2;
    }
    fs::path out = argv[1];

    // Models: one triangle with 16- and 32-bit indices, two meshes sharing
    // streams, a frame tree, a material with texture names.
    std::vector<Position> tri = {{0, 0, 0}, {2, 0, 0}, {0, 4, -2}};
    Write(out / "sdkmesh", "triangle16.sdkmesh",
          WriteSdkMesh(SingleMeshModel(MakeVertices(tri), MakeIndices16({0, 1, 2}))));
    Write(out / "sdkmesh", "triangle32.sdkmesh",
          WriteSdkMesh(SingleMeshModel(MakeVertices(tri, 32), MakeIndices32({0, 1, 2}))));
    {
        Model m = SingleMeshModel(MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),
                                  MakeIndices16({0, 1, 2, 2, 1, 3}));
        Mesh second;
        second.SubsetList = {0, 1};
        m.Meshes.push_back(second);
        // First 3 and Total 3 select the indices 2, 1, 3, the second triangle of the quad.
        Subset s;
        s.First = 3;
        s.Total = 3;
        s.Topology = 1;
        s.Material = 0;
        m.Subsets.push_back(s);
        m.Materials.push_back({"diffuse.dds", "", "normal.png"});
        // Assigned rather than appended, so these three frames replace whatever SingleMeshModel
        // set up.
        m.Frames = {{"Root", 0, 1, NoIndex}, {"Child", 1, NoIndex, 2}, {"Sibling", NoIndex,
                                                                         NoIndex, NoIndex}};
        Write(out / "sdkmesh", "two-meshes.sdkmesh", WriteSdkMesh(m));
    }

    // The track names are those of the two frames in the animation fuzzer's model, with the second
    // one in capitals.
    Write(out / "animation", "two-tracks.anim", WriteAnimation({{"Root", 16}, {"CHILD", 48}}));
    Write(out / "animation", "empty.anim", WriteAnimation({}));

    // Masks in the order red, green, blue, alpha. The two tables differ only in red and blue being
    // swapped.
    const uint32_t rgba[4] = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    const uint32_t bgra[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    // The data covers levels of 4x4, 2x2 and 1x1 at 4 bytes a pixel: 64 + 16 + 4 = 84 bytes.
    Write(out / "image", "rgba-mips.dds", Dds(4, 4, 3, 0x41, 0, 32, rgba, 0, 1, 0, 0, 4 * 4 * 4 + 2 * 2 * 4 + 4));
    Write(out / "image", "bgra.dds", Dds(2, 2, 1, 0x41, 0, 32, bgra, 0, 1, 0, 0, 16));
    // An 8x8 DXT1 image is four 4x4 blocks of 8 bytes each, hence 32.
    Write(out / "image", "dxt1.dds", Dds(8, 8, 1, 0x4, 0x31545844, 0, nullptr, 0, 1, 0, 0, 32));
    // Two array slices, each a single 16-byte BC3 block, make 32 bytes.
    Write(out / "image", "dx10-bc3-array.dds",
          Dds(4, 4, 1, 0x4, 0x30315844, 0, nullptr, 77, 2, 0, 0, 32));
    // The array size stays 1 for one cube, while the data holds six faces of 4x4x4 = 64 bytes.
    Write(out / "image", "dx10-cube.dds",
          Dds(4, 4, 1, 0x4, 0x30315844, 0, nullptr, 28, 1, 0x4, 0xFE00, 6 * 64));

    // Defines both entry points that the HLSL fuzzer compiles, main as a pixel shader and SceneVS
    // as a vertex shader.
    WriteText(out / "hlsl", "small.fx",
              "cbuffer C : register(b0) { float4x4 M; };\n"
              "struct V { float3 p : POSITION; float2 t : TEXCOORD0; };\n"
              "float4 SceneVS(V v) : SV_Position { return mul(float4(v.p, 1), M); }\n"
              "RWTexture2D<uint> U : register(u1);\n"
              "struct P { float4 pos : SV_Position; uint cov : SV_Coverage; };\n"
              "[earlydepthstencil] void main(P p) { InterlockedAdd(U[uint2(p.pos.xy) / 2], p.cov); }\n");
    // The parameter list is never closed, which leads into the error-message path.
    WriteText(out / "hlsl", "broken.fx", "float4 main( : SV_Target { return 1; }\n");

    // The length must be given, since a string built from the bare literal would stop at the first
    // zero byte. Twelve UTF-16 units take 24 bytes; the folder name below has ten and takes 20.
    WriteText(out / "media", "plain", std::string("h\0e\0b\0e\0.\0s\0d\0k\0m\0e\0s\0h\0", 24));
    WriteText(out / "media", "folders",
              std::string("m\0e\0d\0i\0a\0\\\0.\0.\0\\\0x\0", 20));
    // OBJ text for the converter's reader.
    WriteText(out / "obj", "quad.obj",
              "# a quad and a triangle\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1e-40\nvt 0 0\nvt 1 1\n"
              "g front\nf 1/1 2/2 3/2 4/1\no back\nf -1 -2 -3\n");
    // Small models for the import target: its first byte picks the
    // extension (0 glb, 1 gltf, 2 ply, 3 stl, 7 off).
    auto model = [&](const char* name, char format, const std::string& text) {
        // The import fuzzer takes this first byte modulo its ten extensions and writes only the
        // rest to the file, so the selector is never part of the model.
        WriteText(out / "import", name, std::string(1, format) + text);
    };
    const std::string buffer64 = // three positions and the indices 0 1 2, base64
        "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA=";
    // The lengths must agree with the data: three positions of three floats take 36 bytes, three
    // 16-bit indices take 6, and 2 bytes of padding make 44.
    const std::string gltf =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,)"
        R"("translation":[1,2,3]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},)"
        R"("indices":1}]}],"buffers":[{"byteLength":44,"uri":"data:application/octet-stream;)"
        R"(base64,)" + buffer64 + R"("}],"bufferViews":[{"buffer":0,"byteLength":36},)"
        R"({"buffer":0,"byteOffset":36,"byteLength":6}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
    model("triangle.gltf", 1, gltf);
    {
        std::string json = gltf;
        // Cuts from the comma before "uri" through the closing quote of its value, leaving the
        // brace in place. In a GLB file, a first buffer without a uri takes its data from the
        // binary chunk.
        json.replace(json.find(R"(,"uri")"), json.find(R"("}],"bufferViews")") + 1 - json.find(R"(,"uri")"), "");
        while (json.size() % 4) json += ' ';
        // The points (0,0,0), (1,0,0) and (0,1,0), then the indices 0, 1, 2 and two zero bytes. At
        // 44 bytes the chunk is already a multiple of 4, while the JSON had to be padded with
        // spaces.
        static const unsigned char bin[44] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,
                                              0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0};
        std::vector<uint8_t> glb;
        // The extension selector, not part of the GLB itself, so the total length below leaves it
        // out.
        Append<uint8_t>(glb, 0);
        Append<uint32_t>(glb, 0x46546C67);
        Append<uint32_t>(glb, 2);
        // The total counts the 12-byte file header and an 8-byte header for each of the two
        // chunks. It is computed after the JSON was padded, so the padding is included.
        Append<uint32_t>(glb, uint32_t(12 + 8 + json.size() + 8 + sizeof bin));
        Append<uint32_t>(glb, uint32_t(json.size()));
        Append<uint32_t>(glb, 0x4E4F534A);
        glb.insert(glb.end(), json.begin(), json.end());
        Append<uint32_t>(glb, sizeof bin);
        Append<uint32_t>(glb, 0x004E4942);
        glb.insert(glb.end(), bin, bin + sizeof bin);
        Write(out / "import", "triangle.glb", glb);
    }
    // The only face has four corners, so this seed gives the importer a polygon that is not yet a
    // triangle.
    model("quad.ply", 2,
          "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
          "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
          "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
    model("triangle.stl", 3,
          "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
          "endloop\nendfacet\nendsolid t\n");
    model("triangle.off", 7, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    return 0;
}
