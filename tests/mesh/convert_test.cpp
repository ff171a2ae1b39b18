// sdkmesh-convert: OBJ fixtures turned into files the loader takes, and the
// errors it reports for bad input.
#include "tests/mesh/mesh_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

using namespace meshtest;

namespace {

// ExitCode is -1 when the pipe could not be opened or the command did not exit normally.
struct RunResult {
    int ExitCode;
    std::string Output;
};

// The arguments go through the shell unquoted, so a name with spaces needs its own quotes.
// Standard error is merged into Output, which lets the tests look for messages there.
RunResult RunConverter(const std::string& arguments) {
    const std::string command = std::string(ZV_SDKMESH_CONVERT) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    std::array<char, 256> chunk;
    // The pipe is drained to its end before pclose waits, so a converter with much to say cannot
    // block on a full pipe.
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Converter : public TempFolder {
  protected:
    void WriteText(const std::string& name, const std::string& text) {
        WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Converts and loads; the bytes stay alive in bytes_.
    void ConvertAndLoad(const std::string& arguments, const std::string& output) {
        const RunResult run = RunConverter(arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        std::ifstream in(root_ / output, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_EQ(mesh_.LoadFromMemory(nullptr, nullptr, bytes_.data(), UINT(bytes_.size()), false,
                                       true, nullptr, nullptr),
                  S_OK);
    }
    // A vertex is 20 bytes: three position floats, then two texture coordinates, so the returned
    // pointer may be read up to element 4.
    const float* Position(uint32_t vertex) const {
        return reinterpret_cast<const float*>(mesh_.VertexData[0] + vertex * 20);
    }
    // Takes a place in the index buffer and returns the vertex number stored there. A width code
    // of 1 means 32-bit indices; the other case is read as 16-bit.
    uint32_t Index(uint32_t j) const {
        if (mesh_.IndexHeaders[0].IndexWidth == 1)
            return reinterpret_cast<const uint32_t*>(mesh_.IndexData[0])[j];
        return reinterpret_cast<const uint16_t*>(mesh_.IndexData[0])[j];
    }
    // Declared before mesh_ and so destroyed after it: the mesh never outlives the bytes it was
    // loaded from.
    std::vector<uint8_t> bytes_;
    CSdkMesh mesh_;
};

// The faces use all four corner notations: v/vt, v//vn, v/vt/vn and v alone. They make 1 + 2 + 1 +
// 3 = 7 triangles. The line "o back" changes the group but leaves the material at wood.
const char* const FixtureObj = R"(# two groups, two materials
mtllib looks.mtl
v 0 0 0
v 1 0 0
v 0 1 0
v 1 1 -1
v 2 0 -2
vt 0 0
vt 1 0
vt 0 0.25
vn 0 0 1
g front
usemtl skin
f 1/1 2/2 3/3
f -4//1 -3//1 -2//1 -1//1
usemtl wood
f 1/1/1 3/3/1 4/2/1
o back
f 2 5 4 3 1
)";

const char* const FixtureMtl = R"(newmtl skin
Kd 1 1 1
map_Kd tex/skin.png
newmtl wood
map_Kd -s 1 1 1 wood grain.dds
)";

TEST_F(Converter, GroupsPolygonsNegativeIndicesAndMaterials) {
    WriteText("model.obj", FixtureObj);
    WriteText("looks.mtl", FixtureMtl);
    ConvertAndLoad("model.obj out.sdkmesh", "out.sdkmesh");
    const MeshFileHeader& h = *mesh_.Header;
    EXPECT_EQ(h.MeshCount, 1u);
    EXPECT_EQ(h.FrameCount, 1u);
    EXPECT_EQ(mesh_.Frames[0].MeshIndex, 0u);
    ASSERT_EQ(h.MaterialCount, 2u);
    EXPECT_STREQ(mesh_.Materials[0].TextureFile0, "tex/skin.png");
    EXPECT_STREQ(mesh_.Materials[1].TextureFile0, "grain.dds"); // last word after options
    EXPECT_EQ(mesh_.VertexHeaders[0].VertexStride, 20u);
    EXPECT_EQ(mesh_.IndexHeaders[0].IndexWidth, 0u);

    // Runs: front/skin (1 + 2 triangles), front/wood (1), back/wood (3).
    const MeshRecord& m = mesh_.Meshes[0];
    ASSERT_EQ(m.SubsetCount, 3u);
    // First and Total count indices, not triangles: 9, then 9 + 3 = 12, then 12 + 9 = 21. The last
    // two runs share a material, so a new group alone must start a new subset.
    const struct {
        uint32_t Material;
        uint64_t First, Total;
    } runs[] = {{0, 0, 9}, {1, 9, 3}, {1, 12, 9}};
    for (int s = 0; s < 3; ++s) {
        // The mesh lists its subsets by number, so the order tested is that of the list, not of
        // the subset table.
        const SubsetRecord& subset = mesh_.Subsets[m.SubsetIndices.Get()[s]];
        EXPECT_EQ(subset.MaterialIndex, runs[s].Material) << s;
        EXPECT_EQ(subset.FirstIndex, runs[s].First) << s;
        EXPECT_EQ(subset.IndexTotal, runs[s].Total) << s;
        EXPECT_EQ(subset.TopologyCode, 0u) << s;
        // Each subset is named after its group, each material after usemtl.
        EXPECT_STREQ(reinterpret_cast<const char*>(subset.Unread0), s < 2 ? "front" : "back");
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(mesh_.Materials[0].Unread0), "skin");
    EXPECT_STREQ(reinterpret_cast<const char*>(mesh_.Materials[1].Unread0), "wood");
    EXPECT_EQ(mesh_.IndexHeaders[0].DataBytes, 21u * 2);

    // The first triangle 1 2 3 comes out mirrored in z and wound the other
    // way: (0,0,0) (0,1,0) (1,0,0), with v flipped.
    const float expected[3][5] = {{0, 0, 0, 0, 1}, {0, 1, 0, 0, 0.75f}, {1, 0, 0, 1, 1}};
    // The flip is 1 - v: the third vertex's 0.25 becomes 0.75 and the first one's 0 becomes 1.
    // These values are exact in binary, so they are compared without a tolerance.
    for (int c = 0; c < 3; ++c) {
        const float* v = Position(Index(c));
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(v[k], expected[c][k]) << c << "," << k;
    }
    // Negative indices: the quad -4 -3 -2 -1 is vertices 2 3 4 5, fanned.
    const float* quadFirst = Position(Index(3));
    // With five vertices, -4 means 5 - 4 + 1 = 2. The fan 2 3 4, 2 4 5 with its last two corners
    // swapped is stored as 2 4 3, 2 5 4, so place 3 holds vertex 2 and place 7 holds vertex 5.
    EXPECT_EQ(quadFirst[0], 1.0f);
    EXPECT_EQ(quadFirst[1], 0.0f);
    // (2, 0, -2) is mirrored to z = +2; without vt it gets (0, 0).
    const float* far = Position(Index(7));
    EXPECT_EQ(far[2], 2.0f);
    EXPECT_EQ(far[3], 0.0f);
    // The default is not flipped: a v of 0 written in the file would have come out as 1.
    EXPECT_EQ(far[4], 0.0f);
    // The loader's box covers all five positions.
    EXPECT_EQ(m.BoundsCenter[0], 1.0f);
    // Mirrored z runs from 0 to 2, which gives centre 1 and, as extents are half sizes, extent 1.
    EXPECT_EQ(m.BoundsCenter[2], 1.0f);
    EXPECT_EQ(m.BoundsExtents[2], 1.0f);
}

TEST_F(Converter, ANameTooLongIsCutAtACharacterBoundary) {
    // 1 + 50 x 3 bytes of UTF-8: 99 bytes fit before the terminating zero,
    // which would cut the 33rd character in two.
    std::string name = "a";
    for (int i = 0; i < 50; ++i)
        name += "\xE6\x97\xA5";
    // The same name serves as group and material, so one file tests both name fields.
    WriteText("long.obj", "mtllib long.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng " + name + "\nusemtl " +
                              name + "\nf 1 2 3\n");
    WriteText("long.mtl", "newmtl " + name + "\n");
    ConvertAndLoad("long.obj long.sdkmesh", "long.sdkmesh");
    // After the leading "a", 98 bytes remain. They hold 32 whole characters of three bytes with 2
    // bytes over, so the kept name is 97 bytes long.
    const std::string expected = name.substr(0, 1 + 32 * 3);
    const SubsetRecord& subset = mesh_.Subsets[mesh_.Meshes[0].SubsetIndices.Get()[0]];
    EXPECT_EQ(reinterpret_cast<const char*>(subset.Unread0), expected);
    EXPECT_EQ(reinterpret_cast<const char*>(mesh_.Materials[0].Unread0), expected);
}

TEST_F(Converter, FitCentresAndScalesTheLargestExtent) {
    // The sizes are 2, 1 and 8. Fitting the largest to 4 scales by 0.5, so the half extents become
    // 2 along z and 0.5 along x.
    WriteText("box.obj", "v 1 1 1\nv 3 2 1\nv 1 1.5 9\nf 1 2 3\n");
    ConvertAndLoad("--fit 4 box.obj box.sdkmesh", "box.sdkmesh");
    const MeshRecord& m = mesh_.Meshes[0];
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(m.BoundsCenter[a], 0.0f, 1e-6f) << a;
    EXPECT_NEAR(m.BoundsExtents[2], 2.0f, 1e-6f);
    EXPECT_NEAR(m.BoundsExtents[0], 0.5f, 1e-6f);
}

TEST_F(Converter, RotateYTurnsAboutTheVerticalAxis) {
    // A point on -x ends up on -z after -90 degrees (D3DX rotation sense).
    WriteText("p.obj", "v -1 0 0\nv -1 1 0\nv -1 0 1\nf 1 2 3\n");
    ConvertAndLoad("--rotate-y -90 p.obj p.sdkmesh", "p.sdkmesh");
    // Swapping the winding leaves a triangle's first corner in place, so index 0 still leads to
    // the file's first vertex.
    const float* v = Position(Index(0));
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);
    EXPECT_NEAR(v[2], -1.0f, 1e-6f);
}

TEST_F(Converter, ManyVerticesGive32BitIndices) {
    std::ostringstream obj;
    const int triangles = 21846; // 65538 distinct vertices
    // Each vertex has its own x, so merging equal vertices cannot bring the count back under the
    // 65536 that 16 bits can number.
    for (int i = 0; i < triangles * 3; ++i)
        obj << "v " << i << " 0 0\n";
    for (int t = 0; t < triangles; ++t)
        obj << "f " << 3 * t + 1 << " " << 3 * t + 2 << " " << 3 * t + 3 << "\n";
    WriteText("big.obj", obj.str());
    ConvertAndLoad("big.obj big.sdkmesh", "big.sdkmesh");
    EXPECT_EQ(mesh_.IndexHeaders[0].IndexWidth, 1u);
    // The last triangle is stored as 65535, 65537, 65536. The place read here is its middle one,
    // and 65537 would not survive being cut to 16 bits.
    EXPECT_EQ(Index(triangles * 3 - 2), uint32_t(triangles * 3 - 1)); // swapped winding
    EXPECT_EQ(mesh_.Meshes[0].BoundsExtents[0], (triangles * 3 - 1) * 0.5f);
}

TEST_F(Converter, SimplifyKeepsAboutTheRatioOfTheBunny) {
    for (const double ratio : {0.5, 0.25}) {
        const std::string out = "bunny" + std::to_string(ratio) + ".sdkmesh";
        const RunResult run =
            RunConverter("--simplify " + std::to_string(ratio) + " " + ZV_BUNNY_OBJ + " " + out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        size_t before = 0, after = 0;
        // sscanf matches from the start of the output, so this line must be the first thing the
        // converter prints.
        ASSERT_EQ(std::sscanf(run.Output.c_str(), "simplified: %zu -> %zu", &before, &after), 2)
            << run.Output;
        EXPECT_EQ(before, 69666u);
        // The result may miss the target by a tenth of it: at ratio 0.5 that is 34833 give or take
        // about 3483 triangles.
        EXPECT_NEAR(double(after), ratio * before, 0.1 * ratio * before) << ratio;
        std::ifstream in(root_ / out, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        CSdkMesh mesh;
        ASSERT_EQ(mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false,
                                      true, nullptr, nullptr),
                  S_OK);
        // Ties the printed count to what was really written, three indices a triangle.
        EXPECT_EQ(mesh.Subsets[0].IndexTotal, after * 3);
        // This count in the vertex header must fall with the ratio too: at 0.5 the limit is 34835
        // x 0.6 = 20901.
        EXPECT_LT(mesh.VertexHeaders[0].Unread0, 34835u * (ratio + 0.1));
    }
}

TEST_F(Converter, BadInputGivesOneLineAndFailure) {
    WriteText("looks.mtl", FixtureMtl);
    // Each case runs the converter once. An empty Obj still creates an empty in.obj, which the
    // cases about options use; null leaves the file out. Error is only a part of the message, in
    // some cases just the file and line number.
    const struct {
        const char* Name;
        const char* Obj;   // null: no input file written
        const char* Args;  // after the converter's name; input is in.obj
        const char* Error; // expected in the message
    } cases[] = {
        {"missing input", nullptr, "in.obj out.sdkmesh", "in.obj: cannot open"},
        {"bad number", "v 0 0 0\nv 1 x 0\n", "in.obj out.sdkmesh", "in.obj:2: bad number 'x'"},
        {"short vertex", "v 0 0\n", "in.obj out.sdkmesh", "in.obj:1:"},
        {"index past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "in.obj out.sdkmesh",
         "in.obj:4: vertex index 4 is out of range"},
        {"negative index past the start", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\n", "in.obj out.sdkmesh",
         "in.obj:3:"},
        {"zero index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "in.obj out.sdkmesh", "in.obj:4:"},
        {"texture index past the list", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",
         "in.obj out.sdkmesh", "in.obj:5: texture coordinate index 2 is out of range"},
        {"face of two", "v 0 0 0\nv 1 0 0\nf 1 2\n", "in.obj out.sdkmesh", "in.obj:3:"},
        {"unknown material", "mtllib looks.mtl\nusemtl stone\n", "in.obj out.sdkmesh",
         "in.obj:2: unknown material 'stone'"},
        {"missing library", "mtllib gone.mtl\n", "in.obj out.sdkmesh", "in.obj:1: cannot open"},
        {"no faces", "v 0 0 0\n", "in.obj out.sdkmesh", "no faces"},
        {"unknown option", "", "--shrink in.obj out.sdkmesh", "unknown option '--shrink'"},
        {"fit without size", "", "in.obj out.sdkmesh --fit", "--fit needs a value"},
        {"fit of zero", "", "--fit 0 in.obj out.sdkmesh", "--fit needs a size above 0"},
        {"no output", "", "in.obj", "needs an input and an output"},
        {"simplify to nothing", "", "--simplify 0 in.obj out.sdkmesh", "--simplify needs a ratio"},
        {"simplify past one", "", "--simplify 1.5 in.obj out.sdkmesh", "--simplify needs a ratio"},
        {"unwritable output", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "in.obj nodir/out.sdkmesh",
         "cannot create"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's input, so that a case with a null Obj really finds none.
        fs::remove(root_ / "in.obj");
        if (c.Obj) WriteText("in.obj", c.Obj);
        const RunResult run = RunConverter(c.Args);
        EXPECT_NE(run.ExitCode, 0) << c.Name;
        EXPECT_NE(run.Output.find(c.Error), std::string::npos) << c.Name << ": " << run.Output;
        // Exactly one newline: a second message or a usage text after the error would fail.
        EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 1) << c.Name;
        // A failed run must leave no output behind, not even a partial one.
        EXPECT_FALSE(fs::exists(root_ / "out.sdkmesh")) << c.Name;
    }
    // Asking for help is not an error, unlike the cases above.
    EXPECT_EQ(RunConverter("--help").ExitCode, 0);
}

} // namespace
