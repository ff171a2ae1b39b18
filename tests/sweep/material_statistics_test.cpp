// Cut-outs and two-sided materials as a user draws them (a glTF converted,
// the capture tool in a copy of the run folder), against the CPU reference:
// discarded lanes counted and kept out of the depth pre-pass, back faces of
// double-sided materials drawn by the same fill rule.
#include "platform/d3dx/image_data.h"
#include "tests/support/program_run.h"
#include "tests/sweep/tool_run.h"
#include "tools/quad-reference/sdkmesh_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace zvrun;

namespace {

// A glTF mesh: triangles with texture coordinates, one material.
struct Mesh {
    std::string Name;
    // An index into the materials list handed to Gltf, counted from 0 in the order the material
    // objects stand there.
    int Material = 0;
    // Flat arrays, three floats a vertex in Positions and two in TexCoords. Vertex extends both
    // together, so entry i of one belongs to entry i of the other.
    std::vector<float> Positions, TexCoords;
    std::vector<uint16_t> Indices;

    // Each call makes a new vertex and an index for it, so corners are not shared and the indices
    // simply run 0, 1, 2 and on. Being 16 bits wide, they limit a mesh to 65536 vertices.
    void Vertex(float x, float y, float z, float u, float v) {
        // Taken before the position is appended, so it is the number of vertices already there:
        // with 9 floats stored, the new vertex gets index 3.
        Indices.push_back(uint16_t(Positions.size() / 3));
        Positions.insert(Positions.end(), {x, y, z});
        TexCoords.insert(TexCoords.end(), {u, v});
    }
    // Counter-clockwise seen from +z (the eye's side after conversion): a front face.
    void Square(float x, float y, float z, float size) {
        // The texture's v runs downwards: the lower edge has v = 1 and the upper edge v = 0, so
        // the image stands upright and its left column lies at the smallest x. The two triangles
        // share the diagonal from lower left to upper right.
        Vertex(x, y, z, 0, 1);
        Vertex(x + size, y, z, 1, 1);
        Vertex(x + size, y + size, z, 1, 0);
        Vertex(x, y, z, 0, 1);
        Vertex(x + size, y + size, z, 1, 0);
        Vertex(x, y + size, z, 0, 0);
    }
};

// The .gltf text with its buffer written as NAME.bin; materials as given.
std::string Gltf(const std::string& name, const std::vector<Mesh>& meshes,
                 const std::string& materials, const std::string& textures,
                 std::vector<uint8_t>& bin) {
    std::string views, accessors, meshList, nodes;
    int accessor = 0;
    // Appends one array to the shared buffer and describes it as a buffer view. The number
    // returned serves for both view and accessor, because one accessor is written below for each
    // view, in the same order: mesh 0 has 0, 1 and 2, mesh 1 has 3, 4 and 5.
    auto addView = [&](const void* data, size_t bytes) {
        const size_t offset = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(data),
                   static_cast<const uint8_t*>(data) + bytes);
        // The next view starts at a multiple of four, which its floats need. Three 16-bit indices
        // take 6 bytes and are padded to 8; byteLength still says 6, as it is written from the
        // unpadded count.
        while (bin.size() % 4)
            bin.push_back(0);
        if (!views.empty()) views += ", ";
        views += "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
                 ", \"byteLength\": " + std::to_string(bytes) + "}";
        return accessor++;
    };
    for (size_t m = 0; m < meshes.size(); ++m) {
        const Mesh& mesh = meshes[m];
        const size_t n = mesh.Positions.size() / 3;
        // glTF requires the bounds of a POSITION accessor, so they are gathered per axis. The
        // start values lie far outside the coordinates used here, so the first vertex replaces
        // them all.
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], mesh.Positions[i * 3 + k]);
                hi[k] = std::max(hi[k], mesh.Positions[i * 3 + k]);
            }
        const int p = addView(mesh.Positions.data(), mesh.Positions.size() * 4);
        const int t = addView(mesh.TexCoords.data(), mesh.TexCoords.size() * 4);
        const int i = addView(mesh.Indices.data(), mesh.Indices.size() * 2);
        char bounds[200];
        std::snprintf(bounds, sizeof bounds, "\"min\": [%g, %g, %g], \"max\": [%g, %g, %g]", lo[0],
                      lo[1], lo[2], hi[0], hi[1], hi[2]);
        // The order p, t, i must stay the order of the addView calls, or the accessor numbers
        // would point at the wrong views. 5126 and 5123 are glTF's codes for float and unsigned
        // short, the element types of the vectors.
        for (const auto& [view, type, component, count] :
             {std::tuple{p, "VEC3", 5126, n}, std::tuple{t, "VEC2", 5126, n},
              std::tuple{i, "SCALAR", 5123, mesh.Indices.size()}}) {
            if (!accessors.empty()) accessors += ", ";
            accessors += "{\"bufferView\": " + std::to_string(view) +
                         ", \"componentType\": " + std::to_string(component) +
                         ", \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"" +
                         (view == p ? std::string(", ") + bounds : std::string()) + "}";
        }
        if (m) meshList += ", ", nodes += ", ";
        meshList += "{\"name\": \"" + mesh.Name +
                    "\", \"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(p) +
                    ", \"TEXCOORD_0\": " + std::to_string(t) +
                    "}, \"indices\": " + std::to_string(i) +
                    ", \"material\": " + std::to_string(mesh.Material) + "}]}";
        nodes += "{\"mesh\": " + std::to_string(m) + "}";
    }
    // Node m draws mesh m, so the scene lists as many nodes as there are meshes.
    std::string sceneNodes;
    for (size_t m = 0; m < meshes.size(); ++m)
        sceneNodes += (m ? ", " : "") + std::to_string(m);
    // The buffer's length is read here, after all views have been added. The materials come in as
    // bare objects and get their brackets here, while the textures argument must bring its own
    // keys, both "textures" and "images".
    return "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [" +
           sceneNodes + "]}], \"nodes\": [" + nodes + "], \"meshes\": [" + meshList +
           "], \"materials\": [" + materials + "], " + textures + ", \"buffers\": [{\"uri\": \"" +
           name + ".bin\", \"byteLength\": " + std::to_string(bin.size()) +
           "}], \"bufferViews\": [" + views + "], \"accessors\": [" + accessors + "]}";
}

// A PNG of w x h texels, each of the given alphas (row by row), white.
std::string Png(uint32_t w, uint32_t h, const std::vector<uint8_t>& alpha) {
    // The alphas must number w * h: the writer reads h rows of w * 4 bytes from this array and has
    // no other knowledge of its length.
    std::vector<uint8_t> rgba;
    for (uint8_t a : alpha)
        rgba.insert(rgba.end(), {255, 255, 255, a});
    std::string out;
    // The encoded bytes go to the callback, which appends them to the string passed through as its
    // context, so the PNG is built in memory and the caller chooses the file.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                       size_t(size));
        },
        &out, int(w), int(h), 4, rgba.data(), int(w * 4));
    return out;
}

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up
// only when the caller decodes the bytes.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One subset's figures from the capture's JSON.
struct SubsetJson {
    std::string Name;
    std::array<uint32_t, 4> Counters{};
    uint64_t Discarded = 0, AllDiscarded = 0, LiveSamples = 0, DiscardedSamples = 0;
    // Kept as text, because they are compared with a figure printed in the same format, and
    // because "null" (nothing to divide by) must stay distinct from "0".
    std::string BackFaceShare, SampleEfficiency;
};

// Reads the figures with one pattern per subset, so it relies on the order in which the keys are
// written. The [^}]* between them cannot pass a closing brace, which keeps a match within one
// object. A subset that does not fit is left out, and the callers' check of the count catches
// that.
std::vector<SubsetJson> SubsetsOf(const std::string& json) {
    const std::regex object(
        "\"name\": \"([^\"]*)\"[^}]*\"discarded_pixels\": ([0-9]+), \"quads_all_discarded\": "
        "([0-9]+), \"back_face_share\": ([0-9.e+-]+|null)[^}]*\"counters\": \\[([0-9]+), "
        "([0-9]+), ([0-9]+), ([0-9]+)\\][^}]*\"live_samples\": ([0-9]+), \"discarded_samples\": "
        "([0-9]+), \"sample_efficiency\": ([0-9.e+-]+|null)");
    std::vector<SubsetJson> out;
    // The search starts at the list, so that the frame's own figures before it cannot be taken for
    // a subset's. Without a list the result is empty.
    const size_t start = json.find("\"subsets\"");
    if (start == std::string::npos) return out;
    const std::string part = json.substr(start);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), object);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        SubsetJson s;
        s.Name = m[1];
        s.Discarded = std::stoull(m[2]);
        s.AllDiscarded = std::stoull(m[3]);
        s.BackFaceShare = m[4];
        // Groups 5 to 8 of the pattern are the histogram, from one live lane to four; the sample
        // figures follow in 9 to 11.
        for (int k = 0; k < 4; ++k)
            s.Counters[k] = std::stoul(m[5 + k]);
        s.LiveSamples = std::stoull(m[9]);
        s.DiscardedSamples = std::stoull(m[10]);
        s.SampleEfficiency = m[11];
        out.push_back(s);
    }
    return out;
}

// Gives the value as text, up to the next comma or closing bracket, or an empty string if the name
// is absent. The first match wins, so a name that also occurs in the subsets gives the frame's
// figure only if that stands earlier; cutting the text before "subsets" makes sure of it.
std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\": ([^,}\\]]+)")) ? m[1].str()
                                                                                   : "";
}

// Prints a ratio with six significant digits, as the JSON is expected to: 1 of 3 gives "0.333333",
// 0 of 3 gives "0" and a whole of 0 gives "null".
std::string Share(uint64_t part, uint64_t whole) {
    if (whole == 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", double(part) / double(whole));
    return text;
}

// Turns a quad histogram into live lanes: entry k counts the quads with k + 1 of them. {1, 0, 2,
// 3} is 1 + 0 + 6 + 12 = 19. The sum is made in 64 bits.
uint64_t Live(const std::array<uint32_t, 4>& c) {
    return uint64_t(c[0]) + 2ull * c[1] + 3ull * c[2] + 4ull * c[3];
}

// The scene: tiles (MASK, texture alpha 0.8: kept) over a 4 x 4 grid,
// cut-out cards nearest the eye (MASK, texture alpha 0.2: every lane
// discarded), small triangles of both windings in depth layers in front of
// the tiles and behind them (OPAQUE with the alpha 0.2 texture: stays
// opaque, back faces culled) and the same kind of triangles in a
// doubleSided material.
std::string LayeredCutouts(std::vector<uint8_t>& bin) {
    // The second value is the material's index in the list below. The order of the meshes is also
    // the order of the subsets the test reads by number: 0 tiles, 1 cards, 2 layers, 3 two-sided.
    Mesh tiles{"tiles", 0}, cards{"cards", 1}, layers{"layers", 2}, twoSided{"two-sided", 3};
    // Sixteen squares of side 2 that meet edge to edge and cover -4 to 4 on both axes, all at z =
    // 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            tiles.Square(-4.0f + 2.0f * float(x), -4.0f + 2.0f * float(y), 0.0f, 2.0f);
    // Everything random comes from this one generator in a fixed order, so an extra or moved draw
    // changes every shape after it.
    Random rng{11};
    // z = 1.6 lies in front of the nearest small triangle, which is at 0.2 + 0.78 = 0.98, so a
    // card that wrote depth would hide whatever it covers.
    for (int i = 0; i < 6; ++i)
        cards.Square(rng.Range(-4.0f, 3.0f), rng.Range(-4.0f, 3.0f), 1.6f, rng.Range(0.8f, 1.6f));
    for (Mesh* mesh : {&layers, &twoSided})
        for (int i = 0; i < 80; ++i) {
            const float x = rng.Range(-4.2f, 4.2f), y = rng.Range(-4.2f, 4.2f);
            const float r = rng.Range(0.1f, 0.6f);
            // Even triangles lie in front of the tiles and odd ones behind, each a little farther
            // out: number 10 is at 0.3, number 11 at -0.31.
            const float z = (i % 2 ? -1.0f : 1.0f) * (0.2f + 0.01f * float(i));
            // b lies r to the right of the first corner and c lies r above it, each shifted
            // sideways by at most 0.3 r. The order first, b, c is therefore counter-clockwise for
            // every draw: twice the area is at least r * r - 0.09 * r * r.
            const float bx = x + r, by = y + rng.Range(-r, r) * 0.3f;
            const float cx = x + rng.Range(-r, r) * 0.3f, cy = y + r;
            mesh->Vertex(x, y, z, 0.1f, 0.1f);
            // Every third one clockwise seen from the eye: a back face.
            if (i % 3 == 0) {
                // Swapping the last two corners turns the winding round and leaves the shape
                // alone; each corner keeps its texture coordinates. As 3 and 2 share no factor,
                // back faces occur both in front of the tiles and behind them.
                mesh->Vertex(cx, cy, z, 0.1f, 0.9f);
                mesh->Vertex(bx, by, z, 0.9f, 0.1f);
            } else {
                mesh->Vertex(bx, by, z, 0.9f, 0.1f);
                mesh->Vertex(cx, cy, z, 0.1f, 0.9f);
            }
        }
    // The first material leaves out alphaCutoff and so relies on glTF's default of 0.5, which the
    // second spells out. The third has no alphaMode, which means OPAQUE, so its texture's low
    // alpha must not count.
    const std::string materials =
        R"({"alphaMode": "MASK", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}, )"
        R"({"alphaMode": "MASK", "alphaCutoff": 0.5, )"
        R"("pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}}, )"
        R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}}, )"
        R"({"doubleSided": true, "pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}})";
    const std::string textures = R"("textures": [{"source": 0}, {"source": 1}], )"
                                 R"("images": [{"uri": "alpha80.png"}, {"uri": "alpha20.png"}])";
    // The name makes the buffer's file "scene.bin", so the caller has to write the filled bin
    // under that name.
    return Gltf("scene", {tiles, cards, layers, twoSided}, materials, textures, bin);
}

quadref::Statistics Reference(const RunCopy& run, const std::string& sdkmesh, uint32_t size,
                              bool opaque, quadref::Sampling sampling) {
    quadref::Model model;
    D3DXVECTOR3 center;
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failure is recorded and the function runs on.
    EXPECT_EQ(quadref::ModelFromSdkMesh(ReadBytes(run.Path() / sdkmesh), &model, &center,
                                        run.Path().string()),
              S_OK);
    // Without its materials the model is counted with no alpha test and no double-sided surfaces,
    // the counterpart of converting with both options off.
    if (opaque) model.SubsetMaterials.clear();
    return quadref::ComputeStatistics(model, quadref::StartView(center),
                                      quadref::FixedProjection(size, size), size, size,
                                      quadref::ClipRules::Direct3D, sampling);
}

} // namespace

TEST(MaterialStatistics, CutoutsAndTwoSidedSurfacesMatchTheReferenceSubsetBySubset) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // All texels are alike, so filtering cannot change the value: 204 / 255 is 0.8, above the
    // cutoff, and 51 / 255 is 0.2, below it.
    run.Write("alpha80.png", Png(4, 4, std::vector<uint8_t>(16, 204)));
    run.Write("alpha20.png", Png(4, 4, std::vector<uint8_t>(16, 51)));
    std::vector<uint8_t> bin;
    // This call also fills bin, so it has to come before scene.bin is written.
    run.Write("scene.gltf", LayeredCutouts(bin));
    run.Write("scene.bin", std::string(bin.begin(), bin.end()));

    // At four samples a smaller frame: per pixel the alpha test at the pixel
    // centre decides all four samples, per sample each sample's own.
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        bool Opaque; // every material drawn as today
        uint32_t Size;
        quadref::Sampling Sampling;
    } cases[] = {
        {"as declared", {}, false, 256, {}},
        {"off", {"--alpha-test", "off", "--two-sided", "off"}, true, 256, {}},
        {"4x per pixel", {}, false, 96, {4, false}},
        {"4x per sample", {}, false, 96, {4, true}},
    };
    uint64_t tilesLive[2] = {};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Options;
        // The material options act at conversion, so every case converts again and replaces
        // scene.sdkmesh. The reference and the capture must both run after this, on the same file.
        args.insert(args.end(), {"--fit", "9", "scene.gltf", "scene.sdkmesh"});
        const ToolRun convert = RunTool(run, "sdkmesh-convert", args);
        ASSERT_EQ(convert.Status, 0) << c.Name << convert.Err;
        const quadref::Statistics ref =
            Reference(run, "scene.sdkmesh", c.Size, c.Opaque, c.Sampling);
        const std::string size = std::to_string(c.Size) + "x" + std::to_string(c.Size);
        std::vector<std::string> captureArgs = {"--model", "scene.sdkmesh", "--by-subset", "--json",
                                                "--size"};
        captureArgs.push_back(size);
        if (c.Sampling.Samples == 4)
            captureArgs.insert(captureArgs.end(), {"--msaa", "4", "--shading",
                                                   c.Sampling.PerSample ? "sample" : "pixel"});
        const ToolRun capture = RunTool(run, "zivivev-capture", captureArgs);
        ASSERT_EQ(capture.Status, 0) << c.Name << capture.Err;

        // The frame: histogram, lanes and the kept-lane efficiency.
        std::string histogram = "[";
        for (int k = 0; k < 4; ++k)
            histogram += (k ? ", " : "") + std::to_string(ref.Counters[k]);
        const std::string frame = capture.Out.substr(0, capture.Out.find("\"subsets\""));
        // The closing bracket belongs to the search: without it a last figure of 12 would also
        // match 123.
        EXPECT_NE(frame.find("\"counters\": " + histogram + "]"), std::string::npos)
            << c.Name << ": " << frame << " against " << histogram;
        EXPECT_EQ(Field(capture.Out, "discarded_pixels"), std::to_string(ref.Lanes.DiscardedPixels))
            << c.Name;
        EXPECT_EQ(Field(capture.Out, "quads_all_discarded"),
                  std::to_string(ref.Lanes.QuadsAllDiscarded))
            << c.Name;
        char efficiency[32];
        std::snprintf(efficiency, sizeof efficiency, "%.6g", ref.QuadEfficiency());
        EXPECT_EQ(Field(capture.Out, "quad_efficiency"), efficiency) << c.Name;
        // Samples: only those of kept lanes are useful (at one sample, the
        // discarded samples are the discarded pixels).
        EXPECT_EQ(Field(frame, "live_samples"), std::to_string(ref.LiveSamples)) << c.Name;
        EXPECT_EQ(Field(frame, "discarded_samples"), std::to_string(ref.Lanes.DiscardedSamples))
            << c.Name;
        std::snprintf(efficiency, sizeof efficiency, "%.6g", ref.SampleEfficiency());
        EXPECT_EQ(Field(frame, "sample_efficiency"), efficiency) << c.Name;
        // How many samples one shaded lane stands for: 4 at four samples shaded per pixel,
        // otherwise 1.
        const uint64_t samplesPerLane = c.Sampling.PerSample ? 1 : c.Sampling.Samples;

        const std::vector<SubsetJson> subsets = SubsetsOf(capture.Out);
        ASSERT_EQ(subsets.size(), 4u) << c.Name << capture.Out;
        for (size_t s = 0; s < subsets.size(); ++s) {
            const std::string where = std::string(c.Name) + ", " + subsets[s].Name;
            EXPECT_EQ(subsets[s].Counters, ref.SubsetCounters[s]) << where;
            EXPECT_EQ(subsets[s].Discarded, ref.SubsetLanes[s].DiscardedPixels) << where;
            EXPECT_EQ(subsets[s].AllDiscarded, ref.SubsetLanes[s].QuadsAllDiscarded) << where;
            EXPECT_EQ(subsets[s].LiveSamples, ref.SubsetLiveSamples[s]) << where;
            EXPECT_EQ(subsets[s].DiscardedSamples, ref.SubsetLanes[s].DiscardedSamples) << where;
            const std::array<uint32_t, 4>& n = ref.SubsetCounters[s];
            // Live samples that were kept, over all places in the subset's quads. Ten quads at
            // four samples per pixel have 4 * 4 * 10 = 160 places; 100 live and 20 discarded
            // samples give "0.5".
            EXPECT_EQ(subsets[s].SampleEfficiency,
                      Share(ref.SubsetLiveSamples[s] - ref.SubsetLanes[s].DiscardedSamples,
                            4 * samplesPerLane * (uint64_t(n[0]) + n[1] + n[2] + n[3])))
                << where;
            // The share is of all live lanes, discarded ones included; a subset with no live lane
            // must report "null".
            EXPECT_EQ(subsets[s].BackFaceShare,
                      Share(ref.SubsetLanes[s].BackFacePixels, Live(ref.SubsetCounters[s])))
                << where;
        }
        ASSERT_EQ(subsets[1].Name, "cards");
        // Only the first two cases are kept, as they share a frame size and so can be compared
        // after the loop. The index comes from the element's address, which needs c to be a
        // reference.
        if (&c - cases < 2) tilesLive[&c - cases] = Live(subsets[0].Counters);
        if (!c.Opaque) {
            // The cards discard every lane they shade and hide nothing; only
            // the double-sided triangles show back faces.
            const uint64_t cardsLive = Live(subsets[1].Counters);
            // Guards the equalities below, which would also hold if no card were drawn at all.
            EXPECT_GT(cardsLive, 0u);
            EXPECT_EQ(subsets[1].Discarded, cardsLive);
            EXPECT_EQ(subsets[1].DiscardedSamples, subsets[1].LiveSamples);
            EXPECT_EQ(subsets[0].DiscardedSamples, 0u);
            // Each quad is in exactly one entry of the histogram, so the sum is the number of
            // quads, and every one of them must be wholly discarded.
            EXPECT_EQ(subsets[1].AllDiscarded, uint64_t(subsets[1].Counters[0]) +
                                                   subsets[1].Counters[1] + subsets[1].Counters[2] +
                                                   subsets[1].Counters[3]);
            EXPECT_EQ(subsets[0].Discarded, 0u);
            // "0" and not "null" also shows that some of these triangles were visible.
            EXPECT_EQ(subsets[2].BackFaceShare, "0");
            EXPECT_NE(subsets[3].BackFaceShare, "0");
            EXPECT_NE(subsets[3].BackFaceShare, "null");
        } else {
            for (const SubsetJson& s : subsets)
                EXPECT_EQ(s.Discarded + s.DiscardedSamples, 0u) << s.Name;
        }
    }
    // Opaque cards hide some of the tiles; cut out, they hide none.
    EXPECT_GT(tilesLive[0], tilesLive[1]);
}

// A card whose texture is transparent on its left half and opaque on its
// right: the discarded lanes are the left half's, drawn in their own colour.
TEST(MaterialStatistics, DiscardedLanesFollowTheTexturesAlpha) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    // One clear texel and one opaque texel; as u grows with x, the clear one is on the left.
    run.Write("half.png", Png(2, 1, {0, 255}));
    Mesh card{"card", 0};
    card.Square(-4.0f, -4.0f, 0.0f, 8.0f);
    std::vector<uint8_t> bin;
    run.Write(
        "card.gltf",
        Gltf("card", {card},
             R"({"alphaMode": "MASK", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})",
             R"("textures": [{"source": 0}], "images": [{"uri": "half.png"}])", bin));
    run.Write("card.bin", std::string(bin.begin(), bin.end()));
    const ToolRun capture =
        RunTool(run, "zivivev-capture",
                {"--model", "card.gltf", "--size", "256x256", "--json", "--out", "card.png"});
    ASSERT_EQ(capture.Status, 0) << capture.Err;
    const uint64_t live = std::stoull(Field(capture.Out, "live_pixels"));
    const uint64_t discarded = std::stoull(Field(capture.Out, "discarded_pixels"));
    // The card is square: half its pixels, within a column of the middle.
    const double side = std::sqrt(double(live));
    EXPECT_NEAR(double(discarded), double(live) / 2.0, 2.0 * side) << capture.Out;

    const std::vector<uint8_t> png = ReadBytes(run.Path() / "card.png");
    d3dximage::ImageData image;
    ASSERT_EQ(d3dximage::ReadImage(png.data(), png.size(), &image), S_OK);
    const uint32_t w = image.Info.Width;
    // The colour expected of a discarded lane. Its three channels are equal, so the order of red
    // and blue in the pixels does not matter.
    auto grey = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = image.Pixels.data() + (size_t(y) * w + x) * 4;
        return p[0] == 140 && p[1] == 140 && p[2] == 140;
    };
    // Along a row below the panel, across the card: grey up to the middle, then not.
    const uint32_t y = image.Info.Height / 2 + 16;
    // first starts at w, past the last column, so a row without any grey leaves it there and the
    // assertion below reports it.
    uint32_t first = w, last = 0, kept = 0;
    for (uint32_t x = 0; x < w; ++x) {
        if (grey(x, y))
            first = std::min(first, x), last = std::max(last, x);
        else if (x > w / 2 + 2 && x < w / 2 + side / 2)
            ++kept;
    }
    // Used only in the failure message, to show which colour stands where grey was expected.
    const uint8_t* left = image.Pixels.data() + (size_t(y) * w + w / 3) * 4;
    ASSERT_LT(first, w) << "no discarded pixel drawn; a third across: " << int(left[0]) << ","
                        << int(left[1]) << "," << int(left[2]);
    // The card is centred in the frame. With w = 256 and a side of 100, the last grey column must
    // be within 126 to 130 and the first within 76 to 80.
    EXPECT_NEAR(double(last), double(w) / 2.0, 2.0);
    EXPECT_NEAR(double(first), double(w) / 2.0 - side / 2.0, 2.0);
    EXPECT_GT(kept, 0u);
}

// A cut-out that discards every lane it shades has a kept-lane efficiency of
// 0 at every distance; its overshading is still defined, and so is the plot.
TEST(MaterialStatistics, ASweepOfACutoutThatKeepsNothingStillPlots) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    run.Write("clear.png", Png(1, 1, {0}));
    Mesh card{"card", 0};
    card.Square(-4.0f, -4.0f, 0.0f, 8.0f);
    std::vector<uint8_t> bin;
    run.Write("clear.gltf",
              Gltf("clear", {card},
                   R"({"alphaMode": "MASK", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})",
                   R"("textures": [{"source": 0}], "images": [{"uri": "clear.png"}])", bin));
    run.Write("clear.bin", std::string(bin.begin(), bin.end()));
    const ToolRun sweep = RunTool(run, "zivivev-sweep",
                                  {"--model", "clear.gltf", "--size", "64x64", "--distance",
                                   "16:32:2", "--lod", "1", "--json", "--plot", "clear.png.plot.png"});
    ASSERT_EQ(sweep.Status, 0) << sweep.Err;
    // The comma after the 0 matters: without it 0.5 would match as well.
    EXPECT_NE(sweep.Out.find("\"quad_efficiency\": 0,"), std::string::npos) << sweep.Out;
    EXPECT_TRUE(std::filesystem::exists(run.Path() / "clear.png.plot.png"));
}

// A card whose texture turns from clear to opaque a texel right of its
// middle (texels of about 1.3 pixels, filtered without mip levels), over an
// opaque square. At four samples, per pixel the test at each pixel centre
// decides all four samples; per sample each sample is tested where it lies:
// in the pre-pass (the square shows through where the card's samples
// discard) and in the counts.
TEST(MaterialStatistics, AtFourSamplesTheAlphaTestIsTakenAtThePixelCentreOrAtEachSample) {
    RunCopy run;
    ASSERT_TRUE(run.Valid());
    std::vector<uint8_t> alpha(32, 0);
    // Texels 0 to 16 are clear and 17 to 31 opaque. Filtered, alpha passes 0.5 at u = 17 / 32,
    // which on the card is x = -4 + 8 * 17 / 32 = 0.25.
    std::fill(alpha.begin() + 17, alpha.end(), uint8_t(255));
    run.Write("edge.png", Png(32, 1, alpha));
    Mesh back{"back", 0}, card{"card", 1};
    // The square is half a unit larger than the card on each side and lies behind it, so it can be
    // seen around the card and wherever the card discards.
    back.Square(-4.5f, -4.5f, 0.0f, 9.0f);
    card.Square(-4.0f, -4.0f, 1.0f, 8.0f);
    std::vector<uint8_t> bin;
    run.Write(
        "edge.gltf",
        Gltf("edge", {back, card},
             R"({}, {"alphaMode": "MASK", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})",
             R"("textures": [{"source": 0}], "images": [{"uri": "edge.png"}])", bin));
    run.Write("edge.bin", std::string(bin.begin(), bin.end()));
    const ToolRun convert =
        RunTool(run, "sdkmesh-convert", {"--fit", "9", "edge.gltf", "edge.sdkmesh"});
    ASSERT_EQ(convert.Status, 0) << convert.Err;

    uint64_t backSamples[2] = {};
    // The flag also serves as the index into backSamples: 0 for per pixel, 1 for per sample.
    for (const bool perSample : {false, true}) {
        const char* shading = perSample ? "sample" : "pixel";
        const quadref::Statistics ref = Reference(run, "edge.sdkmesh", 64, false, {4, perSample});
        const ToolRun capture =
            RunTool(run, "zivivev-capture",
                    {"--model", "edge.sdkmesh", "--size", "64x64", "--msaa", "4", "--shading",
                     shading, "--by-subset", "--json"});
        ASSERT_EQ(capture.Status, 0) << shading << capture.Err;
        const std::vector<SubsetJson> subsets = SubsetsOf(capture.Out);
        ASSERT_EQ(subsets.size(), 2u) << shading << capture.Out;
        for (size_t s = 0; s < subsets.size(); ++s) {
            const std::string where = std::string(shading) + ", " + subsets[s].Name;
            EXPECT_EQ(subsets[s].Counters, ref.SubsetCounters[s]) << where;
            EXPECT_EQ(subsets[s].Discarded, ref.SubsetLanes[s].DiscardedPixels) << where;
            EXPECT_EQ(subsets[s].AllDiscarded, ref.SubsetLanes[s].QuadsAllDiscarded) << where;
            EXPECT_EQ(subsets[s].LiveSamples, ref.SubsetLiveSamples[s]) << where;
            EXPECT_EQ(subsets[s].DiscardedSamples, ref.SubsetLanes[s].DiscardedSamples) << where;
        }
        // Makes sure the card did discard something, so that the matches above are not all between
        // zeros.
        EXPECT_GT(subsets[1].Discarded, 0u) << shading;
        EXPECT_EQ(Field(capture.Out, "discarded_samples"),
                  std::to_string(ref.Lanes.DiscardedSamples))
            << shading;
        // Taken from the reference, whose figure for the square has just been compared with the
        // tool's.
        backSamples[perSample] = ref.SubsetLiveSamples[0];
    }
    // Pixels astride the edge show the square behind in some samples only per sample.
    EXPECT_NE(backSamples[0], backSamples[1]);
}
