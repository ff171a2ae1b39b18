// The loader and the hierarchy draw on a real device: buffers, hooks,
// release, the draw order and bindings through the context's call trace, and
// the default model drawn into a test target.
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3dx/d3dx11.h"
#include "platform/win32/win32_host.h"
#include "mesh/texture_cache.h"
#include "tests/mesh/gltf_fixture.h"
#include "tests/mesh/mesh_fixture.h"
#include "tests/support/shell_quote.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/wait.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

using namespace meshtest;

namespace {

// Takes the pointer by reference so it can null the caller's variable. A null pointer is accepted
// and a second call does nothing, which lets clean-up run after a creation that failed half way.
template <class T> void SafeRelease(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Gives each test its own device and context, and checks afterwards that the test left no live
// object and no new validation message. Load, ReadBuffer, MakeView and Traced do the repeated
// work. Meshes, views and other owners must be locals of the test body, so that they are destroyed
// before TearDown counts.
class DeviceTest : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        // Both baselines are read before the device exists, so the comparison in TearDown also
        // covers the device and the context.
        liveAtStart_ = d3d11host::LiveObjectCount();
        validationAtStart_ = d3d11host::ValidationMessageCount();
        D3D_FEATURE_LEVEL level{};
        // A fatal failure here skips the test body, but gtest still runs TearDown, possibly with
        // both pointers null.
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0,
                                    D3D11_SDK_VERSION, &device_, &level, &context_),
                  S_OK)
            << "no Vulkan device";
        // Second baseline, now including the device and its context; ObjectsBeyondDevice subtracts
        // it, so a test sees 0 until it creates something.
        liveWithDevice_ = d3d11host::LiveObjectCount();
    }
    // The order matters: unbind, release the context, release the device, then count. Counting
    // earlier would report objects that the context or the device still holds.
    void TearDown() override {
        // Traced switches tracing off itself, but an exception thrown by its draw would skip that
        // step and leave tracing on for the next test.
        d3d11host::SetTraceEnabled(false);
        if (context_) context_->ClearState(); // bindings hold their objects
        SafeRelease(context_);
        SafeRelease(device_);
        EXPECT_EQ(d3d11host::LiveObjectCount(), liveAtStart_) << d3d11host::LiveObjectReport();
        EXPECT_EQ(d3d11host::ValidationMessageCount(), validationAtStart_);
        TempFolder::TearDown();
    }
    // The tests declare `bytes` before the mesh, so it is destroyed after it. Keep that order: the
    // hook test shows that the loader hands out pointers into this very block, not into a copy.
    HRESULT Load(CSdkMesh& mesh, std::vector<uint8_t>& bytes,
                 const ResourceHooks11* hooks = nullptr) {
        return mesh.LoadFromMemory(device_, nullptr, bytes.data(), UINT(bytes.size()), false, true,
                                   hooks, nullptr);
    }
    // Objects created since the device, for release checks.
    unsigned ObjectsBeyondDevice() const { return d3d11host::LiveObjectCount() - liveWithDevice_; }

    // Copies a buffer's contents back to the CPU. The loader's buffers have default usage and
    // can't be mapped, so the data goes through a staging copy of the same size.
    std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer) {
        D3D11_BUFFER_DESC desc{};
        buffer->GetDesc(&desc);
        // A staging resource may have no bind flags, so those of the source are cleared. ByteWidth
        // stays as it was because CopyResource needs equal sizes.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ID3D11Buffer* staging = nullptr;
        // A fatal assertion needs a function returning void, so this is a non-fatal check with an
        // early return. The empty result then fails the caller's comparison too.
        EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &staging), S_OK);
        if (!staging) return {};
        context_->CopyResource(staging, buffer);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        std::vector<uint8_t> bytes;
        if (context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            const auto* p = static_cast<const uint8_t*>(mapped.pData);
            // Copied out before Unmap, after which the mapped pointer is no longer valid.
            bytes.assign(p, p + desc.ByteWidth);
            context_->Unmap(staging, 0);
        }
        staging->Release();
        return bytes;
    }

    // Makes a view of a 1 x 1 texture without initial data; the tests compare its pointer and
    // count its objects, not its pixels. The caller receives one reference and must release it or
    // hand it on.
    ID3D11ShaderResourceView* MakeView() {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = desc.Height = 1;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        if (texture) {
            EXPECT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
        }
        SafeRelease(texture); // the view keeps it
        return view;
    }

    // The calls the draw made, recorded by the context.
    template <class Draw> std::vector<std::string> Traced(Draw draw) {
        // Cleared first, so that calls recorded by an earlier Traced in the same test don't appear
        // in this result.
        d3d11host::ClearTrace();
        d3d11host::SetTraceEnabled(true);
        draw();
        d3d11host::SetTraceEnabled(false);
        return d3d11host::Trace();
    }

    // The fixture owns one reference to each of these two and gives them up in TearDown.
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    unsigned liveAtStart_ = 0;
    unsigned liveWithDevice_ = 0;
    unsigned validationAtStart_ = 0;
};

// RichModel without texture names. Loading it asks for no texture, so the object counts in the
// tests cover buffers alone.
Model PlainModel() {
    Model m = RichModel();
    for (Material& material : m.Materials)
        material = {};
    return m;
}

// Keeps the lines that start with `prefix`, in call order. The result can be empty, so callers
// that take front() rely on at least one such call having been made.
std::vector<std::string> Matching(const std::vector<std::string>& trace,
                                  const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Follows one load from file bytes to GPU buffers and back: each buffer must have the size, bind
// flag and contents of its stream in the file, and Unload must release them all while leaving the
// device pointer in place.
TEST_F(DeviceTest, BuffersHoldTheRawBytesAndUnloadReleasesThem) {
    Layout layout;
    auto bytes = WriteSdkMesh(PlainModel(), &layout);
    CSdkMesh mesh;
    ASSERT_EQ(Load(mesh, bytes), S_OK);
    EXPECT_EQ(mesh.Device11, device_);
    EXPECT_EQ(mesh.PendingBufferCount(), 0u);
    EXPECT_EQ(mesh.PendingResourceCount(), 0u);

    // The sizes follow from RichModel: 6 vertices of 20 bytes make 120, 6 indices of 2 bytes make
    // 12, and 6 of 4 bytes make 24. The offsets are where the writer put each stream.
    const struct {
        ID3D11Buffer* Buffer;
        uint64_t Offset, Bytes;
        UINT Bind;
    } streams[] = {
        {mesh.VertexHeaders[0].Buffer.Get(), layout.VertexData[0], 120, D3D11_BIND_VERTEX_BUFFER},
        {mesh.IndexHeaders[0].Buffer.Get(), layout.IndexData[0], 12, D3D11_BIND_INDEX_BUFFER},
        {mesh.IndexHeaders[1].Buffer.Get(), layout.IndexData[1], 24, D3D11_BIND_INDEX_BUFFER},
    };
    for (const auto& s : streams) {
        // Fatal, because the next step calls through the pointer, and a slot can hold null or a
        // failure marker instead of an object.
        ASSERT_TRUE(IsLiveResource(s.Buffer));
        D3D11_BUFFER_DESC desc{};
        s.Buffer->GetDesc(&desc);
        EXPECT_EQ(desc.ByteWidth, s.Bytes);
        EXPECT_EQ(desc.BindFlags, s.Bind);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        const std::vector<uint8_t> expected(bytes.begin() + s.Offset,
                                            bytes.begin() + s.Offset + s.Bytes);
        EXPECT_EQ(ReadBuffer(s.Buffer), expected);
    }
    // One vertex buffer and two index buffers. The staging copies made by ReadBuffer are already
    // released at this point.
    EXPECT_EQ(ObjectsBeyondDevice(), 3u);

    mesh.Unload();
    EXPECT_TRUE(IsEmpty(mesh));
    EXPECT_EQ(mesh.Device11, device_); // kept
    EXPECT_EQ(ObjectsBeyondDevice(), 0u);
    // Unloading an empty mesh must change nothing; a second release of the same buffers would show
    // up here.
    mesh.Unload();
    EXPECT_EQ(ObjectsBeyondDevice(), 0u);
}

// One failed buffer doesn't fail the load, but it stays pending, and while it does the mesh
// neither draws nor unloads. Both meshes of the model use stream 0, so the empty trace shows that
// the failed stream 1 holds back the whole model, not just its users.
TEST_F(DeviceTest, ABufferThatFailsKeepsTheModelFromDrawingAndUnloading) {
    Model m = PlainModel();
    m.VertexStreams.push_back(VertexStream{{}, 20}); // ByteWidth 0: creation fails
    auto bytes = WriteSdkMesh(m);
    {
        // The inner scope ends the mesh's life before the last check, which counts what its
        // destructor released.
        CSdkMesh mesh;
        ASSERT_EQ(Load(mesh, bytes), S_OK);
        EXPECT_EQ(mesh.VertexHeaders[1].Buffer.Get(), nullptr);
        EXPECT_EQ(mesh.PendingBufferCount(), 1u);
        const auto trace = Traced([&] { mesh.DrawHierarchy(context_, 0, 1, 2); });
        // The streamed message is evaluated when the expectation fails, that is, when the trace
        // has a first line, so front() isn't called on an empty vector.
        EXPECT_TRUE(trace.empty()) << trace.front();
        mesh.Unload(); // refuses while a buffer is pending
        EXPECT_NE(mesh.Header, nullptr);
        // The three buffers that were created are still held after the refused Unload.
        EXPECT_EQ(ObjectsBeyondDevice(), 3u);
    }
    // Destruction releases what Unload would not.
    EXPECT_EQ(ObjectsBeyondDevice(), 0u);
}

// Shared state of the three hooks below. The test passes its address as the hooks' context
// pointer, and each hook casts it back, so it must outlive the load.
struct HookLog {
    // The hooks below don't write this field; it keeps its null default.
    ID3D11Device* Device = nullptr;
    std::vector<std::string> Calls;
    // Filled by the two buffer hooks but not by the texture hook, so its indices match `Calls`
    // just for the leading buffer entries.
    std::vector<const void*> Data;
    // Holds one reference until TextureHook hands it over. After that it is null and the mesh owns
    // the view.
    ID3D11ShaderResourceView* View = nullptr; // given to the first texture
};

// Creates the buffer from the description and data the loader passes, and logs size and bind
// flags. A vertex stream of 120 bytes gives "vb 120 1", where 1 is D3D11_BIND_VERTEX_BUFFER.
void VertexHook(ID3D11Device* device, ID3D11Buffer** buffer, D3D11_BUFFER_DESC desc,
                const void* data, void* context) {
    auto* log = static_cast<HookLog*>(context);
    log->Calls.push_back("vb " + std::to_string(desc.ByteWidth) + " " +
                         std::to_string(desc.BindFlags));
    log->Data.push_back(data);
    // The two pitches are 0 because they have no meaning for buffers.
    D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
    device->CreateBuffer(&desc, &initial, buffer);
}

// Works like VertexHook but writes the prefix "ib", so the log tells which of the two hooks the
// loader chose; 2 is D3D11_BIND_INDEX_BUFFER.
void IndexHook(ID3D11Device* device, ID3D11Buffer** buffer, D3D11_BUFFER_DESC desc,
               const void* data, void* context) {
    auto* log = static_cast<HookLog*>(context);
    log->Calls.push_back("ib " + std::to_string(desc.ByteWidth) + " " +
                         std::to_string(desc.BindFlags));
    log->Data.push_back(data);
    D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
    device->CreateBuffer(&desc, &initial, buffer);
}

// Answers the first request with the prepared view and leaves the output of later requests
// untouched, which gives the tests one loaded texture and one that is still pending.
void TextureHook(ID3D11Device* device, const char* name, ID3D11ShaderResourceView** view,
                 void* context) {
    auto* log = static_cast<HookLog*>(context);
    log->Calls.push_back(std::string("tex ") + name);
    // The pointer is cleared as it is handed over, so the single reference is passed on once.
    // Giving it to two textures would release it twice.
    if (log->View) {
        *view = log->View;
        log->View = nullptr;
    }
}

// With all three hooks set, the loader must create nothing itself, call the hooks in a fixed order
// and take over what they return.
TEST_F(DeviceTest, HooksCreateTheObjectsInsteadOfTheLoader) {
    Layout layout;
    auto bytes = WriteSdkMesh(RichModel(), &layout); // material 1 names a.png and c.dds
    HookLog log;
    // The view and the texture behind it count as objects beyond the device. The test doesn't
    // release them, so the final count of 0 shows that the mesh did.
    log.View = MakeView();
    const ResourceHooks11 hooks{TextureHook, VertexHook, IndexHook, &log};
    {
        CSdkMesh mesh;
        ASSERT_EQ(Load(mesh, bytes, &hooks), S_OK);
        // Vertex streams come first, then index streams, then textures. The empty names, all three
        // of material 0 and the middle one of material 1, cause no call.
        const std::vector<std::string> expected = {"vb 120 1", "ib 12 2", "ib 24 2", "tex a.png",
                                                   "tex c.dds"};
        EXPECT_EQ(log.Calls, expected);
        ASSERT_EQ(log.Data.size(), 3u);
        // The hooks get pointers into the caller's block, at the offsets the writer reported.
        // Entry 2 is the second index stream, after one vertex stream and one index stream.
        EXPECT_EQ(log.Data[0], bytes.data() + layout.VertexData[0]);
        EXPECT_EQ(log.Data[2], bytes.data() + layout.IndexData[1]);
        EXPECT_EQ(mesh.PendingBufferCount(), 0u);
        // c.dds was left null by the hook: it is pending, so Unload keeps all.
        EXPECT_EQ(mesh.PendingResourceCount(), 1u);
        mesh.Unload();
        EXPECT_NE(mesh.Header, nullptr);
        // Finishing the pending texture lets Unload release everything.
        mesh.Materials[1].TextureView2.Set(FailedResource<ID3D11ShaderResourceView>());
        // Null means pending, while the failure marker counts as an answer, so the count drops
        // from 1 to 0.
        EXPECT_EQ(mesh.PendingResourceCount(), 0u);
        mesh.Unload();
        EXPECT_TRUE(IsEmpty(mesh));
        EXPECT_EQ(ObjectsBeyondDevice(), 0u);
    }
}

// Frames: 0 (mesh 0) > child 1 (no mesh) > child 2 (mesh 1); 1's sibling 3
// (mesh 2); 0's sibling 4 (mesh 0). Each mesh draws a subset of its own.
Model TreeModel() {
    // Builds three one-subset meshes and five frames whose shape makes the order of the walk
    // visible in the draw calls.
    Model m;
    m.VertexStreams.push_back(MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    m.IndexStreams.push_back(MakeIndices16({0, 1, 2, 1, 3, 2, 0, 1, 2}));
    // Subset i has no material, takes 3 indices from position i and uses base vertex i. Mesh 2
    // therefore appears in the trace as DrawIndexed(3, 2, 2), and each draw names its mesh.
    for (uint32_t i = 0; i < 3; ++i) {
        m.Subsets.push_back({NoIndex, 0, i, 3, i});
        m.Meshes.push_back({{0}, 0, {i}});
    }
    // After the name come the mesh, the first child and the next sibling; NoIndex means there is
    // none.
    m.Frames = {{"a", 0, 1, 4},
                {"b", NoIndex, 2, 3},
                {"c", 1, NoIndex, NoIndex},
                {"d", 2, NoIndex, NoIndex},
                {"e", 0, NoIndex, NoIndex}};
    return m;
}

// Checks the walk itself and the buffers it binds. A frame draws its own mesh, then its child's
// branch, then its sibling's, so frames 0, 1, 2, 3, 4 give meshes 0, none, 1, 2, 0.
TEST_F(DeviceTest, HierarchyDrawsDepthFirstFromFrameZero) {
    auto bytes = WriteSdkMesh(TreeModel());
    CSdkMesh mesh;
    ASSERT_EQ(Load(mesh, bytes), S_OK);
    const auto trace = Traced([&] { mesh.DrawHierarchy(context_, 0, 1, 2); });
    const std::vector<std::string> draws = {"DrawIndexed(3, 0, 0)", "DrawIndexed(3, 1, 1)",
                                            "DrawIndexed(3, 2, 2)", "DrawIndexed(3, 0, 0)"};
    EXPECT_EQ(Matching(trace, "DrawIndexed"), draws);
    const std::string vb = d3d11host::TracePointer(mesh.VertexHeaders[0].Buffer.Get());
    const std::string ib = d3d11host::TracePointer(mesh.IndexHeaders[0].Buffer.Get());
    // Slot 0, one buffer, a stride of 20 bytes and offset 0. Just the first binding is compared,
    // as the meshes share one vertex stream.
    EXPECT_EQ(Matching(trace, "IASetVertexBuffers").front(),
              "IASetVertexBuffers(0, 1, [" + vb + "], [20], [0])");
    // The trace prints formats as numbers, hence the conversion of the enum value.
    EXPECT_EQ(Matching(trace, "IASetIndexBuffer").front(),
              "IASetIndexBuffer(" + ib + ", " + std::to_string(DXGI_FORMAT_R16_UINT) + ", 0)");
    EXPECT_TRUE(Matching(trace, "PSSetShaderResources").empty()); // no materials

    // A subtree: frame 1 covers its child and its next sibling only.
    const auto sub = Traced([&] { mesh.DrawFrameSubtree(1, false, context_, 0, 1, 2); });
    // Frame 1 has no mesh, so the draws come from child 2 and sibling 3. Frame 4 hangs off frame 0
    // and isn't reached from here.
    const std::vector<std::string> subDraws = {"DrawIndexed(3, 1, 1)", "DrawIndexed(3, 2, 2)"};
    EXPECT_EQ(Matching(sub, "DrawIndexed"), subDraws);

    // With no adjacency index buffers the adjacent draw binds and draws nothing.
    EXPECT_TRUE(Traced([&] { mesh.DrawHierarchyAdjacent(context_, 0, 1, 2); }).empty());
    // Links that leave the table stop the walk.
    EXPECT_TRUE(Traced([&] { mesh.DrawFrameSubtree(5, false, context_, 0, 1, 2); }).empty());
}

// One mesh with ten subsets, one per topology code, all using the same material. The material has
// a live view, an unnamed texture and a failed one, so each state of a texture slot is covered.
TEST_F(DeviceTest, SubsetsSetTopologyAndMaterialViews) {
    Model m;
    m.VertexStreams.push_back(MakeVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    m.IndexStreams.push_back(MakeIndices32({0, 1, 2}));
    m.Meshes.push_back({{0}, 0, {}});
    // The loop value is both the topology code in the file and the subset's own index, so the
    // draws follow the order of the codes.
    for (uint32_t code = 0; code < 10; ++code) {
        m.Subsets.push_back({0, code, 0, 3, 0});
        m.Meshes[0].SubsetList.push_back(code);
    }
    m.Frames.push_back({"root", 0, NoIndex, NoIndex});
    m.Materials.push_back({"view.png", "", "broken.png"});
    auto bytes = WriteSdkMesh(m);
    HookLog log;
    log.View = MakeView();
    // Kept for the comparison below, because the hook nulls log.View during the load. This copy
    // owns nothing.
    ID3D11ShaderResourceView* view = log.View;
    // The buffer hooks are null, so the loader creates the buffers itself.
    const ResourceHooks11 hooks{TextureHook, nullptr, nullptr, &log};
    CSdkMesh mesh;
    ASSERT_EQ(Load(mesh, bytes, &hooks), S_OK);
    // The hook left the third texture null. Marking it as failed makes slot 5 a test of a failed
    // view, not of a null one, which would be bound.
    mesh.Materials[0].TextureView2.Set(FailedResource<ID3D11ShaderResourceView>());

    // Slots 3 and 5 differ from the textures' positions in the material, so the trace shows that
    // the arguments choose the slots.
    const auto trace = Traced([&] { mesh.DrawHierarchy(context_, 3, NoIndex, 5); });
    std::vector<std::string> topologies;
    // The D3D11 topology for each code from 0 to 9: code 0 gives 4, a triangle list, and code 4
    // gives 1, a point list. Code 9 gives a triangle list again.
    for (int code : {4, 5, 2, 3, 1, 12, 13, 10, 11, 4})
        topologies.push_back("IASetPrimitiveTopology(" + std::to_string(code) + ")");
    EXPECT_EQ(Matching(trace, "IASetPrimitiveTopology"), topologies);
    // Slot 3 gets the view; slot 1 is not bound; the failed view in slot 5 is skipped.
    const std::string bound = "PSSetShaderResources(3, 1, [" + d3d11host::TracePointer(view) + "])";
    // Ten equal bindings: the views are set for each subset, even when the material doesn't
    // change.
    EXPECT_EQ(Matching(trace, "PSSetShaderResources"), std::vector<std::string>(10, bound));
    EXPECT_EQ(Matching(trace, "IASetIndexBuffer").front(),
              "IASetIndexBuffer(" + d3d11host::TracePointer(mesh.IndexHeaders[0].Buffer.Get()) +
                  ", " + std::to_string(DXGI_FORMAT_R32_UINT) + ", 0)");
    EXPECT_EQ(Matching(trace, "DrawIndexed").size(), 10u);

    // A null view is bound as null, clearing its slot; no slots, no bindings.
    const auto nullTrace =
        Traced([&] { mesh.DrawMeshAt(0, false, context_, NoIndex, 1, NoIndex); });
    // The material's second texture has an empty name and so a null view. With a slot given, it is
    // still bound.
    EXPECT_EQ(Matching(nullTrace, "PSSetShaderResources").front(),
              "PSSetShaderResources(1, 1, [null])");
    const auto none =
        Traced([&] { mesh.DrawMeshAt(0, false, context_, NoIndex, NoIndex, NoIndex); });
    EXPECT_TRUE(Matching(none, "PSSetShaderResources").empty());
    // Leaving out the texture slots changes the bindings, not the number of draws.
    EXPECT_EQ(Matching(none, "DrawIndexed").size(), 10u);
}

// Shaders for ModelView. The pixel shaders write alpha 1, which marks a pixel as drawn. PSShade
// takes the face normal from screen derivatives and keeps at least 0.2 brightness. PSDepth stores
// distance / 32 in red, so 16 units give about half of the range. PSTexture clamps the texel, so a
// coordinate of exactly 1 reads the last one. In the vertex shaders, a point 1 unit off the axis
// and 16 away lands 2.4142134 / 16 * 256, about 39 pixels, from the centre.
const char* const ViewShader = R"(
cbuffer Camera : register(b0) { float4 Eye; };
struct VsOut {
    float4 Pos : SV_Position;
    float3 World : TEXCOORD0;
    float ViewZ : TEXCOORD1;
};
// The start-up camera: 16 units in front of the model's centre, looking
// along +z, with the program's fixed projection.
VsOut VS(float3 pos : POSITION) {
    VsOut o;
    float3 v = pos - Eye.xyz;
    o.Pos = float4(v.x * 2.4142134, v.y * 2.4142134, v.z * 1.000002 - 0.010000019, v.z);
    o.World = pos;
    o.ViewZ = v.z;
    return o;
}
float4 PSShade(VsOut i) : SV_Target {
    float3 n = normalize(cross(ddx(i.World), ddy(i.World)));
    float s = 0.2 + 0.8 * abs(n.z);
    return float4(s, s, s, 1);
}
float4 PSDepth(VsOut i) : SV_Target { return float4(i.ViewZ / 32.0, 0, 0, 1); }
// The material's first texture, texel for texel (no sampler, no filtering).
Texture2D<float4> Diffuse : register(t0);
struct TexturedOut {
    float4 Pos : SV_Position;
    float2 Uv : TEXCOORD0;
};
TexturedOut VSTextured(float3 pos : POSITION, float2 uv : TEXCOORD0) {
    TexturedOut o;
    float3 v = pos - Eye.xyz;
    o.Pos = float4(v.x * 2.4142134, v.y * 2.4142134, v.z * 1.000002 - 0.010000019, v.z);
    o.Uv = uv;
    return o;
}
float4 PSTexture(TexturedOut i) : SV_Target {
    uint w, h;
    Diffuse.GetDimensions(w, h);
    int2 texel = clamp(int2(i.Uv * float2(w, h)), int2(0, 0), int2(w - 1, h - 1));
    return float4(Diffuse.Load(int3(texel, 0)).rgb, 1);
}
)";

// Draws a loaded model with the start-up view into a 512 x 512 target.
class ModelView {
  public:
    // The target is square, which is why the shaders scale x and y by the same factor.
    static constexpr UINT Size = 512;

    // Borrows the device and context without adding references, so both must outlive the view. It
    // writes its shader source into the current directory, so the temporary folder should be
    // current when it is constructed. Failures are non-fatal because gtest's fatal assertions
    // can't be used in a constructor.
    ModelView(ID3D11Device* device, ID3D11DeviceContext* context)
        : device_(device), context_(context) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = desc.Height = Size;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &target_), S_OK);
        EXPECT_EQ(device->CreateRenderTargetView(target_, nullptr, &targetView_), S_OK);
        // The same description serves the depth texture: size and sample count must match the
        // colour target, so just format and binding change.
        desc.Format = DXGI_FORMAT_D32_FLOAT;
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &depth_), S_OK);
        EXPECT_EQ(device->CreateDepthStencilView(depth_, nullptr, &depthView_), S_OK);
        // One float4, which is 16 bytes; D3D11 wants constant buffer sizes in multiples of 16.
        D3D11_BUFFER_DESC cb{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        EXPECT_EQ(device->CreateBuffer(&cb, nullptr, &constants_), S_OK);

        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Compile reads it.
        std::ofstream("view.hlsl") << ViewShader;
        ID3D10Blob* vs = Compile("VS", "vs_5_0");
        ID3D10Blob* shade = Compile("PSShade", "ps_5_0");
        ID3D10Blob* depthCode = Compile("PSDepth", "ps_5_0");
        ID3D10Blob* texturedVs = Compile("VSTextured", "vs_5_0");
        ID3D10Blob* texture = Compile("PSTexture", "ps_5_0");
        // A failed compile has already been reported by Compile and leaves a null blob, so the
        // shader is skipped and its pointer stays null.
        if (texturedVs) {
            EXPECT_EQ(device->CreateVertexShader(texturedVs->GetBufferPointer(),
                                                 texturedVs->GetBufferSize(), nullptr,
                                                 &texturedVertexShader_),
                      S_OK);
        }
        if (texture) {
            EXPECT_EQ(device->CreatePixelShader(texture->GetBufferPointer(),
                                                texture->GetBufferSize(), nullptr, &textureShader_),
                      S_OK);
        }
        SafeRelease(texturedVs);
        SafeRelease(texture);
        if (vs) {
            EXPECT_EQ(device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(),
                                                 nullptr, &vertexShader_),
                      S_OK);
            // Position is three floats at offset 0, texture coordinates two floats at offset 12.
            // The stride isn't part of a layout; the mesh gives it when binding its vertex buffer,
            // so the same layout serves strides of 20 and 2048.
            const D3D11_INPUT_ELEMENT_DESC elements[] = {
                {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
                {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
            EXPECT_EQ(device->CreateInputLayout(elements, 2, vs->GetBufferPointer(),
                                                vs->GetBufferSize(), &layout_),
                      S_OK);
        }
        if (shade) {
            EXPECT_EQ(device->CreatePixelShader(shade->GetBufferPointer(), shade->GetBufferSize(),
                                                nullptr, &shadeShader_),
                      S_OK);
        }
        if (depthCode) {
            EXPECT_EQ(device->CreatePixelShader(depthCode->GetBufferPointer(),
                                                depthCode->GetBufferSize(), nullptr, &depthShader_),
                      S_OK);
        }
        // The vertex shader's bytecode is also needed by CreateInputLayout, so it is released
        // after that call.
        SafeRelease(vs);
        SafeRelease(shade);
        SafeRelease(depthCode);
    }
    // Unbinds first, since the context holds references to what is bound, including the last
    // rasterizer state and the mesh's buffers. Members that were not created are null and are
    // passed over by SafeRelease.
    ~ModelView() {
        context_->ClearState();
        SafeRelease(target_);
        SafeRelease(targetView_);
        SafeRelease(depth_);
        SafeRelease(depthView_);
        SafeRelease(constants_);
        SafeRelease(vertexShader_);
        SafeRelease(shadeShader_);
        SafeRelease(depthShader_);
        SafeRelease(texturedVertexShader_);
        SafeRelease(textureShader_);
        SafeRelease(layout_);
    }

    // RGBA pixels, rows of Size. `textured`: each material's first texture.
    std::vector<uint32_t> Draw(CSdkMesh& mesh, bool depthColours, D3D11_CULL_MODE cull,
                               bool textured = false) {
        // FrontCounterClockwise stays FALSE from the zero initialisation, so triangles that are
        // clockwise on screen count as front faces.
        D3D11_RASTERIZER_DESC rs{};
        rs.FillMode = D3D11_FILL_SOLID;
        rs.CullMode = cull;
        rs.DepthClipEnable = TRUE;
        ID3D11RasterizerState* state = nullptr;
        EXPECT_EQ(device_->CreateRasterizerState(&rs, &state), S_OK);

        // The eye is placed 16 units before the centre of mesh 0, so the model needs at least one
        // mesh. For a centre at the origin it is (0, 0, -16).
        const float* c = mesh.Meshes[0].BoundsCenter;
        const float eye[4] = {c[0], c[1], c[2] - 16.0f, 0};
        context_->UpdateSubresource(constants_, 0, nullptr, eye, 0, 0);
        // Alpha 0 in the background is what lets Covered tell drawn pixels from untouched ones.
        const float clear[4] = {0, 0, 0, 0};
        context_->ClearRenderTargetView(targetView_, clear);
        context_->ClearDepthStencilView(depthView_, D3D11_CLEAR_DEPTH, 1.0f, 0);
        const D3D11_VIEWPORT viewport{0, 0, float(Size), float(Size), 0, 1};
        context_->RSSetViewports(1, &viewport);
        context_->RSSetState(state);
        // No depth state is set here, so D3D11's default applies: nearer pixels win and depth is
        // written.
        context_->OMSetRenderTargets(1, &targetView_, depthView_);
        context_->IASetInputLayout(layout_);
        // `textured` takes precedence over `depthColours`, here and in the choice of pixel shader.
        context_->VSSetShader(textured ? texturedVertexShader_ : vertexShader_, nullptr, 0);
        context_->VSSetConstantBuffers(0, 1, &constants_);
        context_->PSSetShader(textured       ? textureShader_
                              : depthColours ? depthShader_
                                             : shadeShader_,
                              nullptr, 0);
        // Slot 0 matches register t0 of PSTexture. The untextured shaders read no texture, so they
        // pass no slot and the mesh binds none.
        mesh.DrawHierarchy(context_, textured ? 0 : NoIndex, NoIndex, NoIndex);
        // Drops this function's reference; the context keeps the state alive while it is bound.
        SafeRelease(state);
        return Read();
    }

  private:
    // Returns a blob the caller must release, or null after recording a failure. The source is the
    // file written by the constructor.
    ID3D10Blob* Compile(const char* entry, const char* profile) {
        ID3D10Blob* code = nullptr;
        ID3D10Blob* errors = nullptr;
        const HRESULT hr = D3DX11CompileFromFileW(u"view.hlsl", nullptr, nullptr, entry, profile, 0,
                                                  0, nullptr, &code, &errors, nullptr);
        // The error blob can be null, so the message falls back to an empty string.
        EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        SafeRelease(errors);
        return code;
    }
    // Reads the colour target back through a staging texture, as ReadBuffer does for buffers.
    std::vector<uint32_t> Read() {
        D3D11_TEXTURE2D_DESC desc{};
        target_->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ID3D11Texture2D* staging = nullptr;
        EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging), S_OK);
        // Starts as all zeros, which reads as nothing drawn, so a failed copy or map makes the
        // coverage checks fail.
        std::vector<uint32_t> pixels(Size * Size, 0);
        if (!staging) return pixels;
        context_->CopyResource(staging, target_);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            // Copied row by row because RowPitch may be larger than the 512 * 4 = 2048 bytes of a
            // tight row.
            for (UINT y = 0; y < Size; ++y)
                std::memcpy(&pixels[y * Size],
                            static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                            Size * 4);
            context_->Unmap(staging, 0);
        }
        staging->Release();
        return pixels;
    }

    // Borrowed from the test; the pointers below are owned and released in the destructor.
    ID3D11Device* device_;
    ID3D11DeviceContext* context_;
    ID3D11Texture2D* target_ = nullptr;
    ID3D11RenderTargetView* targetView_ = nullptr;
    ID3D11Texture2D* depth_ = nullptr;
    ID3D11DepthStencilView* depthView_ = nullptr;
    ID3D11Buffer* constants_ = nullptr;
    ID3D11VertexShader* vertexShader_ = nullptr;
    ID3D11PixelShader* shadeShader_ = nullptr;
    ID3D11PixelShader* depthShader_ = nullptr;
    ID3D11VertexShader* texturedVertexShader_ = nullptr;
    ID3D11PixelShader* textureShader_ = nullptr;
    ID3D11InputLayout* layout_ = nullptr;
};

// Alpha is the top byte of an RGBA pixel read as a little-endian 32-bit value: 0 after the clear,
// 255 where a shader wrote.
bool Covered(uint32_t rgba) {
    return (rgba >> 24) != 0;
}

// The covered span [first, last] of a row, or first > last when empty.
std::pair<int, int> RowSpan(const std::vector<uint32_t>& pixels, int y) {
    // The start values stay if nothing is found, giving {512, -1}. A width computed from them is
    // -512, which the max() calls of the callers ignore.
    int first = ModelView::Size, last = -1;
    for (int x = 0; x < int(ModelView::Size); ++x)
        if (Covered(pixels[y * ModelView::Size + x])) {
            first = std::min(first, x);
            last = std::max(last, x);
        }
    return {first, last};
}

// A triangle padded to 2048 bytes per vertex must still load and draw. Culling is off, so its
// winding plays no part.
TEST_F(DeviceTest, AModelWithTheLargestVertexStrideIsDrawn) {
    std::vector<uint8_t> bytes = WriteSdkMesh(SingleMeshModel(
        MakeVertices({{-2, -2, 0}, {0, 2, 0}, {2, -2, 0}}, 2048), MakeIndices16({0, 1, 2})));
    CSdkMesh mesh;
    ASSERT_EQ(Load(mesh, bytes), S_OK);
    ModelView view(device_, context_);
    const std::vector<uint32_t> pixels = view.Draw(mesh, false, D3D11_CULL_NONE);
    // The triangle covers 8 square units, about 12000 pixels at this distance, so 1000 is a loose
    // lower bound.
    EXPECT_GT(std::count_if(pixels.begin(), pixels.end(), Covered), 1000);
    // The fixture's tear-down finds no validation message.
}

// Loads the model the build made, checks its numbers, then judges the rendered silhouette for
// size, position, facing and uprightness, and finally uses depth pictures to check the winding.
TEST_F(DeviceTest, DefaultModelLoadsAndShowsAnUprightBunnyFacingTheCamera) {
    // The run folder from the environment, or the one this build makes.
    const char* runDir = std::getenv("ZV_RUN_DIR");
    if (runDir == nullptr) runDir = ZV_BUILD_RUN_DIR;
    // The file is named without a folder and found under media in the current directory, so the
    // run folder must be current during the load.
    fs::current_path(runDir);
    CSdkMesh mesh;
    ASSERT_EQ(mesh.LoadFromFile(device_, nullptr, u"hebe.sdkmesh", false, nullptr, nullptr), S_OK)
        << "the build makes media/hebe.sdkmesh in " << runDir;
    // Back to the temporary folder before ModelView writes its shader file. If the load fails,
    // TearDown restores the original directory instead.
    fs::current_path(root_);
    EXPECT_EQ(std::u16string(mesh.ModelFolder), u"media\\");
    EXPECT_EQ(mesh.PendingBufferCount(), 0u);
    EXPECT_EQ(mesh.PendingResourceCount(), 0u);
    ASSERT_EQ(mesh.Header->MeshCount, 1u);
    // Width 0 stands for 16-bit indices, as the largest index, 34834, is below 65536.
    EXPECT_EQ(mesh.IndexHeaders[0].IndexWidth, 0u); // 34835 vertices fit 16 bits
    EXPECT_EQ(mesh.Subsets[0].IndexTotal, 69666u * 3);
    // Fitted: centred at the origin, 9 units deep (its largest extent after
    // the quarter turn), about 8.9 tall.
    const MeshRecord& m = mesh.Meshes[0];
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(m.BoundsCenter[a], 0.0f, 1e-4f) << a;
    // Extents are half sizes, so these three stand for a box of about 6.98 by 8.92 by 9 units.
    EXPECT_NEAR(m.BoundsExtents[0], 3.4877f, 1e-3f);
    EXPECT_NEAR(m.BoundsExtents[1], 4.4605f, 1e-3f);
    EXPECT_NEAR(m.BoundsExtents[2], 4.5f, 1e-4f);

    ModelView view(device_, context_);
    const std::vector<uint32_t> shaded = view.Draw(mesh, false, D3D11_CULL_BACK);
    // The picture, on black, beside the test program for a person to look at.
    std::vector<uint32_t> opaque = shaded;
    // Done on a copy: coverage is read from alpha, and setting it in `shaded` would make the whole
    // picture count as drawn.
    for (uint32_t& p : opaque)
        p |= 0xFF000000u;
    // Written to the directory the test program started in, because TearDown deletes the temporary
    // folder.
    stbi_write_png((oldCwd_ / "mesh_tests_bunny.png").c_str(), ModelView::Size, ModelView::Size, 4,
                   opaque.data(), ModelView::Size * 4);

    const int size = int(ModelView::Size);
    // Impossible start values, so the first covered row replaces them all; `bottom` stays -1 if
    // nothing was drawn.
    int top = size, bottom = -1, left = size, right = -1;
    for (int y = 0; y < size; ++y) {
        auto [first, last] = RowSpan(shaded, y);
        if (first > last) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, first);
        right = std::max(right, last);
    }
    // Fatal, because the sizes and row ranges below make no sense for an empty picture.
    ASSERT_GE(bottom, 0) << "nothing drawn";
    const int width = right - left + 1, height = bottom - top + 1;
    // Whole, with a margin, and filling most of the view.
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, size - 1);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, size - 1);
    // The bound is 307 of 512 pixels. A height of 8.92 units at 16 units from the eye comes to
    // about 345.
    EXPECT_GT(height, size * 6 / 10);
    EXPECT_NEAR((left + right) / 2.0, size / 2.0, size * 0.1);
    EXPECT_NEAR((top + bottom) / 2.0, size / 2.0, size * 0.1);
    // Seen from the front, the bunny is narrower than tall (from the side it
    // is about as wide as tall).
    EXPECT_LT(width, height * 9 / 10);
    // Upright: ears at the top are narrow, feet and body at the bottom wide.
    int earWidth = 0, footWidth = 0;
    // The widest covered span in the top tenth of the silhouette. An empty row yields a negative
    // width and has no effect.
    for (int y = top; y < top + height / 10; ++y) {
        auto [first, last] = RowSpan(shaded, y);
        earWidth = std::max(earWidth, last - first + 1);
    }
    // The same measure over the bottom quarter, including the last row.
    for (int y = bottom - height / 4; y <= bottom; ++y) {
        auto [first, last] = RowSpan(shaded, y);
        footWidth = std::max(footWidth, last - first + 1);
    }
    EXPECT_LT(earWidth, width / 2);
    EXPECT_GT(footWidth, width / 2);

    // Clockwise outward faces: culling back faces leaves the nearest surface
    // everywhere, as drawing both sides with the depth test does; culling
    // front faces would leave the far side.
    const auto nearest = view.Draw(mesh, true, D3D11_CULL_NONE);
    const auto culledBack = view.Draw(mesh, true, D3D11_CULL_BACK);
    const auto culledFront = view.Draw(mesh, true, D3D11_CULL_FRONT);
    // The share of the reference's drawn pixels that `image` also draws at the same depth. Red
    // holds distance / 32 in 255 steps, so the tolerance of 1 is about 0.125 units. An empty
    // reference gives 0, which the first of the two checks rejects.
    auto sameDepth = [&](const std::vector<uint32_t>& image) {
        size_t covered = 0, same = 0;
        for (size_t i = 0; i < nearest.size(); ++i) {
            if (!Covered(nearest[i])) continue;
            ++covered;
            const int a = int(nearest[i] & 0xFF), b = int(image[i] & 0xFF);
            if (Covered(image[i]) && std::abs(a - b) <= 1) ++same;
        }
        return covered ? double(same) / double(covered) : 0.0;
    };
    // Up to 3 percent of the pixels may differ, while culling the front faces must change at least
    // half of them.
    EXPECT_GT(sameDepth(culledBack), 0.97);
    EXPECT_LT(sameDepth(culledFront), 0.5);
}

// A square textured with a 4 x 4 PNG inside a GLB, its quadrants red (top
// left), green (top right), blue (bottom left) and white: converted, its
// texture written beside the model and loaded with it, and drawn with the
// start-up view from the front (back faces culled) it shows the picture the
// way up a glTF viewer shows it.
TEST_F(DeviceTest, ImportedGlbTextureLoadsAndShowsTheRightWayUp) {
    // Little-endian, so the lowest byte is red: 0xFF0000FF is opaque red and 0xFFFF0000 opaque
    // blue.
    const uint32_t quadrant[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu}; // RGBA bytes
    uint32_t texels[16];
    // Integer division picks the quadrant: x = 3, y = 1 gives 0 * 2 + 1 = 1, green.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texels[y * 4 + x] = quadrant[(y / 2) * 2 + x / 2];
    std::vector<uint8_t> png;
    // The encoder hands its output to the callback, possibly in several pieces, so each piece is
    // appended. The last argument is the row size, 4 pixels of 4 bytes.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(out);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data),
                          static_cast<uint8_t*>(data) + size);
        },
        &png, 4, 4, 4, texels, 16);
    ASSERT_FALSE(png.empty());

    // glTF: right-handed, +y up, seen from +z; texture origin top left.
    const float positions[4][3] = {{-4, -4, 0}, {4, -4, 0}, {-4, 4, 0}, {4, 4, 0}};
    // v grows downwards, so the upper corners, vertices 2 and 3, have v = 0.
    const float uvs[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2}; // counter-clockwise from +z
    // The order and sizes here must agree with the views in the JSON: positions at 0 (48 bytes),
    // coordinates at 48 (32 bytes), indices at 80 (12 bytes).
    std::vector<uint8_t> bin;
    for (auto& p : positions)
        for (float c : p)
            Append(bin, c);
    for (auto& t : uvs)
        for (float c : t)
            Append(bin, c);
    for (uint16_t i : indices)
        Append(bin, i);
    Append(bin, uint16_t(0));
    // Taken after the extra two bytes, 48 + 32 + 12 + 2 = 94, and written into the JSON, as is the
    // PNG's length, which isn't known beforehand.
    const size_t pngOffset = bin.size();
    bin.insert(bin.end(), png.begin(), png.end());
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,)"
        R"("material":0}]}],"materials":[{"name":"picture","pbrMetallicRoughness":)"
        R"({"baseColorTexture":{"index":0}}}],"textures":[{"source":0}],)"
        R"("images":[{"bufferView":3,"mimeType":"image/png"}],"buffers":[{"byteLength":)" +
        std::to_string(bin.size()) +
        R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
        R"({"buffer":0,"byteOffset":48,"byteLength":32},{"buffer":0,"byteOffset":80,"byteLength":12},)"
        R"({"buffer":0,"byteOffset":)" +
        std::to_string(pngOffset) + R"(,"byteLength":)" + std::to_string(png.size()) +
        R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
        R"("min":[-4,-4,0],"max":[4,4,0]},{"bufferView":1,"componentType":5126,"count":4,)"
        R"("type":"VEC2"},{"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    WriteFile("picture.glb", Glb(json, bin));
    // The converter's path is quoted because the shell would split it at spaces. The file names
    // are relative to the temporary folder, which is current.
    const std::string command =
        zvtest::ShellQuote(ZV_SDKMESH_CONVERT) + " picture.glb picture.sdkmesh";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(root_ / "picture-0.png"));

    // The cache keeps the texture after the model: it goes at the end.
    struct ReleaseTextures {
        // Declared before the mesh and the view, so it runs after both are destroyed, also when an
        // assertion leaves the test early. It has to run before TearDown counts live objects.
        ~ReleaseTextures() { GetTextureCache().ReleaseAllTextures(); }
    } releaseTextures;
    CSdkMesh mesh;
    ASSERT_EQ(mesh.LoadFromFile(device_, nullptr, u"picture.sdkmesh", false, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(mesh.Header->MaterialCount, 1u);
    EXPECT_STREQ(mesh.Materials[0].TextureFile0, "picture-0.png");
    ASSERT_TRUE(IsLiveResource(mesh.Materials[0].TextureView0.Get())) << "texture not loaded";

    ModelView view(device_, context_);
    // Back faces are culled, so the square shows just if the conversion kept its front side
    // towards the camera.
    std::vector<uint32_t> shown = view.Draw(mesh, false, D3D11_CULL_BACK, true);
    std::vector<uint32_t> opaque = shown; // on black, beside the test program
    for (uint32_t& p : opaque)
        p |= 0xFF000000u;
    stbi_write_png((oldCwd_ / "mesh_tests_textured_glb.png").c_str(), ModelView::Size,
                   ModelView::Size, 4, opaque.data(), ModelView::Size * 4);
    // The square spans the middle of the view: sample each quadrant's centre.
    const int size = int(ModelView::Size), q = size / 8;
    const struct {
        int X, Y;
        uint32_t Rgba;
        const char* Name;
    } expected[] = {{size / 2 - q, size / 2 - q, quadrant[0], "top left red"},
                    {size / 2 + q, size / 2 - q, quadrant[1], "top right green"},
                    {size / 2 - q, size / 2 + q, quadrant[2], "bottom left blue"},
                    {size / 2 + q, size / 2 + q, quadrant[3], "bottom right white"}};
    // Exact equality works because the shader loads single texels without filtering and each
    // quadrant has one colour.
    for (const auto& e : expected)
        EXPECT_EQ(shown[size_t(e.Y) * size + e.X], e.Rgba) << e.Name;
    EXPECT_EQ(shown[0], 0u); // black around it
}

// A model converted from a glTF whose material names a texture that is not
// there: written with a warning, it loads, its material marked as failed,
// and it draws.
TEST_F(DeviceTest, AConvertedModelWithAMissingTextureLoadsAndDraws) {
    std::vector<uint8_t> bin;
    for (float c : {-4.f, -4.f, 0.f, 4.f, -4.f, 0.f, -4.f, 4.f, 0.f})
        Append(bin, c);
    // The fourth index pads the data to 36 + 8 = 44 bytes, the length given in the JSON. The view
    // covers 6 bytes, so three indices are used.
    for (uint16_t i : {0, 1, 2, 0})
        Append(bin, i);
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("textures":[{"source":0}],"images":[{"uri":"C:\\art\\gone.png"}],)"
        R"("buffers":[{"byteLength":44}],"bufferViews":[{"buffer":0,"byteLength":36},)"
        R"({"buffer":0,"byteOffset":36,"byteLength":6}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":3,"type":"VEC3","min":[-4,-4,0],"max":[4,4,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
    WriteFile("gone.glb", Glb(json, bin));
    // Standard error goes to a file in the temporary folder, so the warning can be read back. A
    // missing texture must still leave the exit code at 0.
    const std::string command =
        zvtest::ShellQuote(ZV_SDKMESH_CONVERT) + " gone.glb gone.sdkmesh 2> warning.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream warning(root_ / "warning.txt");
    // Reads the whole file, so the message is found wherever it stands in the output.
    const std::string line{std::istreambuf_iterator<char>(warning), {}};
    EXPECT_NE(line.find("1 of 1 texture is missing or unreadable: 'C:\\art\\gone.png'"),
              std::string::npos)
        << line;

    struct ReleaseTextures {
        // Same arrangement as in the test above: destroyed last, after the view and the mesh.
        ~ReleaseTextures() { GetTextureCache().ReleaseAllTextures(); }
    } releaseTextures;
    CSdkMesh mesh;
    ASSERT_EQ(mesh.LoadFromFile(device_, nullptr, u"gone.sdkmesh", false, nullptr, nullptr), S_OK);
    ASSERT_EQ(mesh.Header->MaterialCount, 1u);
    // The converter keeps the file name and drops the folder of the original path.
    EXPECT_STREQ(mesh.Materials[0].TextureFile0, "gone.png");
    // Compared as a number because the marker isn't the address of an object and must not be
    // called through.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh.Materials[0].TextureView0.Get()),
              FailedResourceMarker);
    ModelView view(device_, context_);
    const std::vector<uint32_t> pixels = view.Draw(mesh, false, D3D11_CULL_NONE);
    // The triangle covers 32 square units, far more than 1000 pixels, so the failed texture has
    // not kept the model from drawing.
    EXPECT_GT(std::count_if(pixels.begin(), pixels.end(), Covered), 1000);
}

} // namespace
