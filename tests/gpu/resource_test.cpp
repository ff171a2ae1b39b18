// Resource descriptions, contents, copies, maps and views.
#include "platform/d3d11/d3d11_host.h"
#include "tests/gpu/shader_fixture.h"
#include "tests/support/gpu_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

using namespace gputest;

namespace {

// Builds a description with one sample per pixel; the defaults give a default-usage texture with
// one mip, one layer and no CPU access. Usage and access come before mips and layers here, so a
// call that wants only more mips must still spell those two out. A mips value of 0 is passed on as
// it is and asks Direct3D for the full chain.
D3D11_TEXTURE2D_DESC Desc2D(UINT w, UINT h, DXGI_FORMAT format, UINT bind,
                            D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0, UINT mips = 1,
                            UINT layers = 1, UINT misc = 0) {
    // The braces fill D3D11_TEXTURE2D_DESC by position, so this order must follow the structure's
    // fields and not the parameter list above; {1, 0} is the sample count and quality.
    return {w, h, mips, layers, format, {1, 0}, usage, bind, cpu, misc};
}

// Takes the description by value, so it can wrap a Desc2D call and swap the {1, 0} sample pair
// without touching any description the caller keeps.
D3D11_TEXTURE2D_DESC Multisampled(D3D11_TEXTURE2D_DESC desc, UINT count, UINT quality) {
    desc.SampleDesc = {count, quality};
    return desc;
}

// Runs a table of descriptions through CreateTexture2D and compares the exact HRESULT. Legal
// neighbours sit among the refused ones, such as 16384 wide beside 16385, so a check that is too
// strict fails as surely as one that is too loose.
TEST(Resources, DescriptionsDirect3DRefusesAreRefused) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    const UINT srv = D3D11_BIND_SHADER_RESOURCE, rt = D3D11_BIND_RENDER_TARGET,
               ds = D3D11_BIND_DEPTH_STENCIL, uav = D3D11_BIND_UNORDERED_ACCESS;
    const UINT rw = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    // The textures are created without initial data, which is the reason the immutable case is
    // refused. The mip case is one past the end: 16 x 16 has five levels (16, 8, 4, 2, 1), so
    // asking for 6 is an error while 0 means all of them. A cube needs its layers in multiples of
    // six.
    struct Case {
        const char* What;
        D3D11_TEXTURE2D_DESC Desc;
        HRESULT Expected;
    } cases[] = {
        {"plain", Desc2D(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, srv | rt), S_OK},
        {"full mip chain",
         Desc2D(16, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DEFAULT, 0, 0), S_OK},
        {"zero width", Desc2D(0, 16, DXGI_FORMAT_R8G8B8A8_UNORM, srv), E_INVALIDARG},
        {"too wide", Desc2D(16385, 1, DXGI_FORMAT_R8G8B8A8_UNORM, srv), E_INVALIDARG},
        {"largest", Desc2D(16384, 1, DXGI_FORMAT_R8_UNORM, srv), S_OK},
        {"too many mips",
         Desc2D(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DEFAULT, 0, 6), E_INVALIDARG},
        {"unknown format", Desc2D(4, 4, DXGI_FORMAT_UNKNOWN, srv), E_INVALIDARG},
        {"depth as render target", Desc2D(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, rt), E_INVALIDARG},
        {"colour as depth", Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, ds), E_INVALIDARG},
        {"typed depth sampled", Desc2D(4, 4, DXGI_FORMAT_D32_FLOAT, ds | srv), E_INVALIDARG},
        {"typeless depth sampled", Desc2D(4, 4, DXGI_FORMAT_R32_TYPELESS, ds | srv), S_OK},
        {"compressed storage", Desc2D(4, 4, DXGI_FORMAT_BC1_UNORM, uav), E_INVALIDARG},
        {"compressed sampled", Desc2D(8, 8, DXGI_FORMAT_BC3_UNORM_SRGB, srv), S_OK},
        {"staging with bind flags",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_STAGING, rw), E_INVALIDARG},
        {"staging without access",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING, 0), E_INVALIDARG},
        {"default with access",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DEFAULT, D3D11_CPU_ACCESS_READ),
         E_INVALIDARG},
        {"immutable without data",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_IMMUTABLE), E_INVALIDARG},
        {"dynamic read",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_READ),
         E_INVALIDARG},
        {"cube",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DEFAULT, 0, 1, 6,
                D3D11_RESOURCE_MISC_TEXTURECUBE),
         S_OK},
        {"cube of five",
         Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, srv, D3D11_USAGE_DEFAULT, 0, 1, 5,
                D3D11_RESOURCE_MISC_TEXTURECUBE),
         E_INVALIDARG},
        {"4 samples", Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, rt), 4, 0), S_OK},
        {"4 samples at the standard pattern",
         Multisampled(Desc2D(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, ds), 4,
                      D3D11_STANDARD_MULTISAMPLE_PATTERN),
         S_OK},
        {"2 samples", Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, rt), 2, 0),
         E_INVALIDARG},
        {"another pattern", Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, rt), 4, 1),
         E_INVALIDARG},
        {"multisampled storage",
         Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, rt | uav), 4, 0), E_INVALIDARG},
        {"multisampled mips",
         Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, rt, D3D11_USAGE_DEFAULT, 0, 2), 4,
                      0),
         E_INVALIDARG},
        {"multisampled staging",
         Multisampled(Desc2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING, rw), 4, 0),
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Starts null for each case, so the pointer check below can tell whether this call
        // produced a texture.
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(gpu.Device->CreateTexture2D(&c.Desc, nullptr, &texture), c.Expected) << c.What;
        // The result code and the pointer must agree: a refused description leaves no object
        // behind, and a success has to hand one out.
        EXPECT_EQ(texture != nullptr, c.Expected == S_OK) << c.What;
        // A request for 0 mips must come back from GetDesc as the real count. For 16 x 4 the
        // levels are 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1; the short side stays at 1 while the
        // long one keeps halving.
        if (texture && c.Desc.MipLevels == 0) {
            D3D11_TEXTURE2D_DESC made;
            texture->GetDesc(&made);
            EXPECT_EQ(made.MipLevels, 5u) << "16 x 4 has five levels";
        }
        Release(texture);
    }
    // 2049 is one past Direct3D 11's limit of 2048 for a side of a volume, far lower than the
    // 16384 a 2D texture may have.
    D3D11_TEXTURE3D_DESC too3d{2049, 1, 1, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, srv};
    ID3D11Texture3D* t3 = nullptr;
    EXPECT_EQ(gpu.Device->CreateTexture3D(&too3d, nullptr, &t3), E_INVALIDARG);
    D3D11_BUFFER_DESC zero{0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER};
    ID3D11Buffer* b = nullptr;
    EXPECT_EQ(gpu.Device->CreateBuffer(&zero, nullptr, &b), E_INVALIDARG);
}

// Creates each resource without data and reads it back with no clear or upload in between, so the
// zeros can only come from creation itself.
TEST(Resources, NewResourcesStartZeroFilled) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    // Every storage kind: render target, storage, sampled-only with mips, 1D, 3D.
    D3D11_TEXTURE2D_DESC d2 = Desc2D(8, 8, DXGI_FORMAT_R32_UINT,
                                     D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
    // Four mips are the whole chain of an 8 x 8 texture, so the readback of mip 3 below expects a
    // single texel. With only the shader resource flag, this texture can be neither cleared as a
    // render target nor written as storage.
    D3D11_TEXTURE2D_DESC mips = Desc2D(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                                       D3D11_USAGE_DEFAULT, 0, 4);
    D3D11_TEXTURE1D_DESC d1{
        1, 1, 1, DXGI_FORMAT_R32_UINT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE};
    D3D11_TEXTURE3D_DESC d3{
        4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE};
    ID3D11Texture2D *a = nullptr, *m = nullptr;
    ID3D11Texture1D* one = nullptr;
    ID3D11Texture3D* vol = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&d2, nullptr, &a), S_OK);
    ASSERT_EQ(gpu.Device->CreateTexture2D(&mips, nullptr, &m), S_OK);
    ASSERT_EQ(gpu.Device->CreateTexture1D(&d1, nullptr, &one), S_OK);
    ASSERT_EQ(gpu.Device->CreateTexture3D(&d3, nullptr, &vol), S_OK);
    // The expected sizes are texel counts: 8 x 8 gives 64 here, and the 4 x 4 x 4 volume below
    // also gives 64 because every depth slice is read.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, a), std::vector<uint32_t>(64, 0));
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, m, 3), std::vector<uint32_t>(1, 0));
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, one), std::vector<uint32_t>(1, 0));
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, vol), std::vector<uint32_t>(64, 0));
    // A default-usage buffer cannot be mapped for reading, so its contents go through this staging
    // buffer. CopyResource needs both to have the same size, here 64 bytes.
    D3D11_BUFFER_DESC bd{64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ};
    ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(gpu.Device->CreateBuffer(&bd, nullptr, &staging), S_OK);
    ID3D11Buffer* def = MakeBuffer(gpu.Device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 64);
    gpu.Context->CopyResource(staging, def);
    D3D11_MAPPED_SUBRESOURCE mapped;
    ASSERT_EQ(gpu.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Copies the bytes out while the buffer is mapped, as the pointer must not be used after
    // Unmap.
    std::vector<uint8_t> bytes((uint8_t*)mapped.pData, (uint8_t*)mapped.pData + 64);
    EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0));
    gpu.Context->Unmap(staging, 0);
    Release(def);
    Release(staging);
    Release(a);
    Release(m);
    Release(one);
    Release(vol);
}

// Drives one texture through initial data, a box update and a full copy from staging. The steps
// build on each other: the box check expects the initial texels outside the box. Every texel
// encodes its own slice, mip, y and x, so a misplaced one shows where it came from.
TEST(Resources, InitialDataUpdatesAndCopiesKeepEveryTexel) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    // Two array slices of three mips, rows padded in the source.
    const UINT pitch = 64;
    // Owns the texels that the init entries merely point to, so it must outlive the
    // CreateTexture2D call. Slices are the outer loop and mips the inner one because Direct3D
    // numbers subresources as mip + slice * mip count.
    std::vector<std::vector<uint32_t>> levels;
    std::vector<D3D11_SUBRESOURCE_DATA> init;
    for (UINT slice = 0; slice < 2; ++slice)
        for (UINT mip = 0; mip < 3; ++mip) {
            UINT size = 8 >> mip;
            // Each source row is 64 bytes, or 16 texels, whatever the mip's width. Mip 1 uses 4 of
            // them and leaves 12 as 0xDEADBEEF, so an upload that ignored the pitch would carry
            // filler into the texture.
            std::vector<uint32_t> texels(pitch / 4 * size, 0xDEADBEEF);
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x)
                    texels[y * pitch / 4 + x] = slice << 24 | mip << 16 | y << 8 | x;
            levels.push_back(texels);
        }
    for (auto& l : levels)
        init.push_back({l.data(), pitch, 0});
    D3D11_TEXTURE2D_DESC desc = Desc2D(8, 8, DXGI_FORMAT_R8G8B8A8_UINT, D3D11_BIND_SHADER_RESOURCE,
                                       D3D11_USAGE_DEFAULT, 0, 3, 2);
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&desc, init.data(), &texture), S_OK);
    for (UINT sub = 0; sub < 6; ++sub) {
        // Undoes the subresource numbering: 4 becomes slice 1, mip 1, which is 4 texels wide.
        UINT slice = sub / 3, mip = sub % 3, size = 8 >> mip;
        std::vector<uint32_t> got = zvtest::ReadBack32(gpu.Context, texture, sub);
        ASSERT_EQ(got.size(), size * size);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                ASSERT_EQ(got[y * size + x], slice << 24 | mip << 16 | y << 8 | x)
                    << "subresource " << sub << " at " << x << "," << y;
    }
    // A box update of slice 1, mip 0 touches only the box.
    const uint32_t patch[4] = {1, 2, 3, 4};
    // The fields are left, top, front, right, bottom, back, with the far edges exclusive. This box
    // covers x 2 to 3 and y 5 to 6, four texels, which matches the patch and its row pitch of 8
    // bytes. Subresource 3 is slice 1, mip 0.
    D3D11_BOX box{2, 5, 0, 4, 7, 1};
    gpu.Context->UpdateSubresource(texture, 3, &box, patch, 8, 0);
    std::vector<uint32_t> got = zvtest::ReadBack32(gpu.Context, texture, 3);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 4 && y >= 5 && y < 7;
            // Inside the box, texel (3, 6) takes patch[1 * 2 + 1], which is 4. Outside it the
            // original pattern must remain; its mip term is zero and therefore left out.
            uint32_t want = inside ? patch[(y - 5) * 2 + (x - 2)] : (1u << 24 | y << 8 | x);
            ASSERT_EQ(got[y * 8 + x], want) << x << "," << y;
        }
    // Staging written by Map, copied to the GPU and back.
    D3D11_TEXTURE2D_DESC sd = Desc2D(8, 8, DXGI_FORMAT_R8G8B8A8_UINT, 0, D3D11_USAGE_STAGING,
                                     D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ, 3, 2);
    ID3D11Texture2D* staging = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&sd, nullptr, &staging), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Subresource 4 is slice 1, mip 1, a 4 x 4 level. Its rows hold 16 bytes but the mapped pitch
    // may be larger, so the check below is only a lower bound and the writes step from row to row
    // in bytes.
    ASSERT_EQ(gpu.Context->Map(staging, 4, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    EXPECT_GE(mapped.RowPitch, 16u);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            ((uint32_t*)((uint8_t*)mapped.pData + y * mapped.RowPitch))[x] =
                0xAB000000u | y << 8 | x;
    gpu.Context->Unmap(staging, 4);
    // CopyResource replaces all six subresources, so the texture's earlier contents are gone after
    // this line; only the level written through Map is compared.
    gpu.Context->CopyResource(texture, staging);
    got = zvtest::ReadBack32(gpu.Context, texture, 4);
    ASSERT_EQ(got.size(), 16u);
    // Splits the flat index back into a row and a column: i = 6 is y 1, x 2, so the texel must be
    // 0xAB000102.
    for (UINT i = 0; i < 16; ++i)
        EXPECT_EQ(got[i], 0xAB000000u | (i / 4) << 8 | (i % 4));
    Release(staging);
    Release(texture);
}

// Checks that creation with initial data may run beside the immediate context. The worker threads
// call only the device, which Direct3D 11 lets several threads share; the context is not
// free-threaded and stays on the main thread.
TEST(Resources, TexturesMadeOnOtherThreadsWhileTheContextWorksArriveWhole) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    // Four threads make textures (default and staging, every mip given) while
    // the immediate context records and submits copies of its own.
    constexpr UINT kThreads = 4, kEach = 6, kSize = 64, kMips = 7;
    // The texture's index goes in the top byte, and with 24 textures it fits. Data that lands in
    // another thread's texture is therefore visible as a wrong index, not just as a wrong pixel.
    auto texel = [](UINT texture, UINT mip, UINT x, UINT y) {
        return texture << 24 | mip << 16 | y << 8 | x;
    };
    // Both vectors get their full size before any thread starts and never grow. A thread writes
    // only slots t * kEach + k, for example 15 for thread 2 and k 3, so the slots need no lock.
    // The main thread reads them after the joins.
    std::vector<ID3D11Texture2D*> made(kThreads * kEach, nullptr);
    std::vector<HRESULT> results(made.size(), E_FAIL);
    std::atomic<UINT> finished{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing t; everything else
    // is captured by reference and has to stay alive until the threads are joined.
    for (UINT t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (UINT k = 0; k < kEach; ++k) {
                const UINT index = t * kEach + k;
                std::vector<std::vector<uint32_t>> levels;
                std::vector<D3D11_SUBRESOURCE_DATA> init;
                for (UINT mip = 0; mip < kMips; ++mip) {
                    const UINT size = kSize >> mip;
                    levels.emplace_back(size * size);
                    for (UINT y = 0; y < size; ++y)
                        for (UINT x = 0; x < size; ++x)
                            levels.back()[y * size + x] = texel(index, mip, x, y);
                }
                // The mip number is the element's distance from the start of the vector, which
                // works only because l is a reference into it. Mip 2 gives 64 >> 2 = 16 texels, a
                // row pitch of 64 bytes.
                for (auto& l : levels)
                    init.push_back({l.data(), (kSize >> (&l - levels.data())) * 4, 0});
                // True for k 2 and 5, so each thread makes four default textures and two staging
                // ones, and both upload paths run at the same time.
                const bool staging = k % 3 == 2;
                D3D11_TEXTURE2D_DESC desc =
                    staging ? Desc2D(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UINT, 0,
                                     D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ, kMips)
                            : Desc2D(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UINT,
                                     D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, kMips);
                results[index] = gpu.Device->CreateTexture2D(&desc, init.data(), &made[index]);
            }
            // Counted once per thread, after its last texture, so the main loop keeps the context
            // busy until all creation is over.
            ++finished;
        });
    D3D11_TEXTURE2D_DESC scratchDesc =
        Desc2D(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UINT, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* scratch = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&scratchDesc, nullptr, &scratch), S_OK);
    // The context's own uploads meanwhile: one row at a time.
    const std::vector<uint32_t> row(kSize, 0x01020304);
    const D3D11_BOX firstRow{0, 0, 0, kSize, 1, 1};
    // Flush submits each small upload at once, so that submissions, and not just recording,
    // overlap with the creations on the other threads.
    while (finished < kThreads) {
        gpu.Context->UpdateSubresource(scratch, 0, &firstRow, row.data(), kSize * 4, 0);
        gpu.Context->Flush();
    }
    // Joining ends the threads' use of the captured locals and makes their writes to the results
    // visible here.
    for (std::thread& t : threads)
        t.join();
    for (UINT index = 0; index < made.size(); ++index) {
        ASSERT_EQ(results[index], S_OK) << "texture " << index;
        // Samples the largest, a middle and the smallest level: 64, 8 and 1 texels wide.
        for (UINT mip : {0u, 3u, kMips - 1}) {
            const UINT size = kSize >> mip;
            std::vector<uint32_t> got = zvtest::ReadBack32(gpu.Context, made[index], mip);
            ASSERT_EQ(got.size(), size * size);
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x)
                    ASSERT_EQ(got[y * size + x], texel(index, mip, x, y))
                        << "texture " << index << ", mip " << mip << " at " << x << "," << y;
        }
        Release(made[index]);
    }
    Release(scratch);
}

// Checks that a discard never disturbs a copy recorded earlier, then that a map which the usage or
// access flags do not allow is refused.
TEST(Resources, DynamicMapsDiscardAndReachTheGpuInOrder) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D11_BUFFER_DESC dd{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                         D3D11_CPU_ACCESS_WRITE};
    ID3D11Buffer* dynamic = nullptr;
    ASSERT_EQ(gpu.Device->CreateBuffer(&dd, nullptr, &dynamic), S_OK);
    D3D11_BUFFER_DESC sd{16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ};
    ID3D11Buffer *first = nullptr, *second = nullptr;
    ASSERT_EQ(gpu.Device->CreateBuffer(&sd, nullptr, &first), S_OK);
    ASSERT_EQ(gpu.Device->CreateBuffer(&sd, nullptr, &second), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Writes 7 and copies it to the first buffer, then discards, writes 9 and copies to the
    // second. If the discard handed back memory that the first copy had yet to read, the first
    // buffer would end up with 9.
    for (auto [target, value] : {std::pair{first, 7u}, std::pair{second, 9u}}) {
        ASSERT_EQ(gpu.Context->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
        std::fill_n((uint32_t*)mapped.pData, 4, value);
        gpu.Context->Unmap(dynamic, 0);
        gpu.Context->CopyResource(target, dynamic);
    }
    // The reads wait for a loop of their own: a read map between the two rounds would wait for the
    // first copy and hide a wrong order.
    for (auto [target, value] : {std::pair{first, 7u}, std::pair{second, 9u}}) {
        ASSERT_EQ(gpu.Context->Map(target, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(((uint32_t*)mapped.pData)[3], value);
        gpu.Context->Unmap(target, 0);
    }
    // A dynamic texture: each discard hands out the whole subresource.
    D3D11_TEXTURE2D_DESC td = Desc2D(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                                     D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE);
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&td, nullptr, &texture), S_OK);
    ASSERT_EQ(gpu.Context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 4; ++x)
            ((uint32_t*)((uint8_t*)mapped.pData + y * mapped.RowPitch))[x] =
                0x01000000u * (y * 4 + x);
    gpu.Context->Unmap(texture, 0);
    std::vector<uint32_t> expected(8);
    for (UINT i = 0; i < 8; ++i)
        expected[i] = 0x01000000u * i;
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, texture), expected);
    // The texture is dynamic and CPU-writable, so it is the map type that is refused: writing
    // without overwrite is for buffers, and a texture has to be discarded.
    EXPECT_EQ(gpu.Context->Map(texture, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped), E_INVALIDARG);
    Release(texture);
    // Access the description does not grant is refused.
    EXPECT_EQ(gpu.Context->Map(dynamic, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
    EXPECT_EQ(gpu.Context->Map(first, 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);
    ID3D11Buffer* def = MakeBuffer(gpu.Device, D3D11_BIND_VERTEX_BUFFER, nullptr, 16);
    EXPECT_EQ(gpu.Context->Map(def, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
    // Reading this buffer is allowed, as the loop above did it, so the missing output structure
    // alone causes the refusal.
    EXPECT_EQ(gpu.Context->Map(first, 0, D3D11_MAP_READ, 0, nullptr), E_INVALIDARG);
    Release(def);
    Release(first);
    Release(second);
    Release(dynamic);
}

// Covers how a view's format, dimension and slice range are checked against its texture, first on
// a typeless cube and then on a depth texture.
TEST(Resources, ViewsOfEveryKindDescribeThemselves) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D11_TEXTURE2D_DESC cubeDesc = Desc2D(
        4, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
        D3D11_USAGE_DEFAULT, 0, 1, 6, D3D11_RESOURCE_MISC_TEXTURECUBE);
    ID3D11Texture2D* cube = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&cubeDesc, nullptr, &cube), S_OK);
    // A typeless resource needs a typed view format.
    ID3D11ShaderResourceView* srv = nullptr;
    // With no description the view would take the texture's own format, which is typeless here and
    // cannot be read through.
    EXPECT_EQ(gpu.Device->CreateShaderResourceView(cube, nullptr, &srv), E_INVALIDARG);
    D3D11_SHADER_RESOURCE_VIEW_DESC sd{DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                       D3D11_SRV_DIMENSION_TEXTURECUBE};
    // Starts at mip 0; a count of -1 means every level from there on.
    sd.TextureCube = {0, (UINT)-1};
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(cube, &sd, &srv), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC got;
    srv->GetDesc(&got);
    EXPECT_EQ(got.ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
    EXPECT_EQ(got.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    Release(srv);
    // Another family is refused; a slice of the array renders.
    sd.Format = DXGI_FORMAT_R32_FLOAT;
    // R32_FLOAT has the same 32 bits per texel, so size alone is not enough: the view's format
    // must belong to the texture's typeless family.
    EXPECT_EQ(gpu.Device->CreateShaderResourceView(cube, &sd, &srv), E_INVALIDARG);
    D3D11_RENDER_TARGET_VIEW_DESC rd{DXGI_FORMAT_R8G8B8A8_UNORM,
                                     D3D11_RTV_DIMENSION_TEXTURE2DARRAY};
    // The fields are mip, first slice and slice count, so this view covers face 4 alone. With one
    // mip per face, the subresource number equals the face number in the readbacks below.
    rd.Texture2DArray = {0, 4, 1};
    ID3D11RenderTargetView* rtv = nullptr;
    ASSERT_EQ(gpu.Device->CreateRenderTargetView(cube, &rd, &rtv), S_OK);
    const float color[4] = {1, 0, 0, 1};
    gpu.Context->ClearRenderTargetView(rtv, color);
    // Red is the lowest byte and alpha the highest, which makes opaque red 0xFF0000FF. Face 3 must
    // still be zero, which shows that the clear stayed within its slice and relies on new textures
    // starting zero-filled.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, cube, 4), std::vector<uint32_t>(16, 0xFF0000FFu));
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, cube, 3), std::vector<uint32_t>(16, 0u));
    // The faces are numbered 0 to 5, so slice 6 is the first one outside.
    rd.Texture2DArray = {0, 6, 1};
    ID3D11RenderTargetView* outside = nullptr;
    EXPECT_EQ(gpu.Device->CreateRenderTargetView(cube, &rd, &outside), E_INVALIDARG);
    ID3D11Resource* resource = nullptr;
    // GetResource adds a reference, which is why the result gets its own Release besides the one
    // for the cube.
    rtv->GetResource(&resource);
    EXPECT_EQ(resource, (ID3D11Resource*)cube);
    Release(resource);
    Release(rtv);

    // Depth: the D24 texture works whatever the device stores it in.
    D3D11_TEXTURE2D_DESC dd = Desc2D(4, 4, DXGI_FORMAT_R24G8_TYPELESS,
                                     D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* depth = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&dd, nullptr, &depth), S_OK);
    ID3D11DepthStencilView* dsv = nullptr;
    D3D11_DEPTH_STENCIL_VIEW_DESC dvd{DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D};
    ASSERT_EQ(gpu.Device->CreateDepthStencilView(depth, &dvd, &dsv), S_OK);
    // This is the member of the R24G8 family that reads the depth bits; the depth view above uses
    // D24_UNORM_S8_UINT on the same texture.
    D3D11_SHADER_RESOURCE_VIEW_DESC depthSrv{DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
                                             D3D11_SRV_DIMENSION_TEXTURE2D};
    depthSrv.Texture2D = {0, 1};
    ASSERT_EQ(gpu.Device->CreateShaderResourceView(depth, &depthSrv, &srv), S_OK);
    gpu.Context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.5f, 3);
    ID3D11UnorderedAccessView* uav = nullptr;
    // The texture was made without the unordered access flag, so no such view of it may exist.
    EXPECT_EQ(gpu.Device->CreateUnorderedAccessView(depth, nullptr, &uav), E_INVALIDARG);
    Release(srv);
    Release(dsv);
    Release(depth);
    Release(cube);
}

// Clears, copies and maps with nothing else in between, so the wait has to come from Map itself.
// The value changes each round: a map that returned too early would show the previous round's
// number.
TEST(Resources, MapOfStagingWaitsForTheCopyThatFillsIt) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    Target target(gpu.Device, 256, 256, DXGI_FORMAT_R32_UINT);
    D3D11_TEXTURE2D_DESC sd =
        Desc2D(256, 256, DXGI_FORMAT_R32_UINT, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    ID3D11Texture2D* staging = nullptr;
    ASSERT_EQ(gpu.Device->CreateTexture2D(&sd, nullptr, &staging), S_OK);
    for (uint32_t round = 1; round <= 3; ++round) {
        // A clear colour is given as floats even for an integer target and is converted; small
        // whole numbers such as these come through exactly.
        const float value[4] = {(float)round, 0, 0, 0};
        gpu.Context->ClearRenderTargetView(target.View, value);
        gpu.Context->CopyResource(staging, target.Texture);
        D3D11_MAPPED_SUBRESOURCE mapped;
        ASSERT_EQ(gpu.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        // Looks at the last texel of the last row, reached by the mapped pitch because rows may be
        // padded beyond 256 * 4 bytes.
        const uint32_t* last = (const uint32_t*)((uint8_t*)mapped.pData + 255 * mapped.RowPitch);
        EXPECT_EQ(last[255], round);
        gpu.Context->Unmap(staging, 0);
    }
    Release(staging);
}

TEST(Resources, CapturedFrameResubmitsUnchanged) {
    zvtest::Gpu gpu(16, 16);
    ASSERT_TRUE(gpu);
    // Nothing has been captured yet, so there is no frame to resubmit and the call must fail.
    EXPECT_EQ(d3d11host::ResubmitCapturedFrame(gpu.Device, 1), E_FAIL);
    ID3D11Texture2D* back = nullptr;
    ASSERT_EQ(gpu.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back), S_OK);
    ID3D11RenderTargetView* view = nullptr;
    ASSERT_EQ(gpu.Device->CreateRenderTargetView(back, nullptr, &view), S_OK);
    const float color[4] = {0, 1, 0, 1};
    gpu.Context->ClearRenderTargetView(view, color);
    // Has to be called before the work it is meant to record; the clear that follows and the
    // Present belong to the frame that is resubmitted.
    d3d11host::CaptureNextFrame(gpu.Device);
    gpu.Context->ClearRenderTargetView(view, color);
    EXPECT_EQ(gpu.SwapChain->Present(0, 0), S_OK);
    EXPECT_EQ(d3d11host::ResubmitCapturedFrame(gpu.Device, 5), S_OK);
    // The frame only clears to opaque green, 0xFF00FF00 with red lowest, so replaying it five
    // times must leave all 16 x 16 pixels as they were.
    EXPECT_EQ(zvtest::ReadBack32(gpu.Context, back), std::vector<uint32_t>(256, 0xFF00FF00u));
    Release(view);
    Release(back);
}

} // namespace

// Asks for quality levels first, then makes a 4-sample depth texture and checks which view
// dimensions it accepts. The test stands outside the unnamed namespace but can still use its
// helpers, since they are visible throughout this source file.
TEST(Resources, MultisampledTexturesAreSeenOnlyThroughMultisampledViews) {
    zvtest::Gpu gpu;
    ASSERT_TRUE(gpu);
    // Starts at 7, a value no query here should return, so an answer of 1 proves that the call
    // wrote it.
    UINT levels = 7;
    EXPECT_EQ(gpu.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_D24_UNORM_S8_UINT, 4, &levels),
              S_OK);
    EXPECT_EQ(levels, 1u);
    // An unsupported sample count is not an error: the call succeeds and reports zero quality
    // levels, so callers must look at the number and not just the HRESULT.
    EXPECT_EQ(gpu.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 2, &levels),
              S_OK);
    EXPECT_EQ(levels, 0u);
    EXPECT_EQ(gpu.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_R32_TYPELESS, 4, &levels),
              S_OK);
    EXPECT_EQ(levels, 0u) << "no typeless format renders";

    ID3D11Texture2D* depth = nullptr;
    const D3D11_TEXTURE2D_DESC desc =
        Multisampled(Desc2D(8, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL), 4, 0);
    ASSERT_EQ(gpu.Device->CreateTexture2D(&desc, nullptr, &depth), S_OK);
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    ID3D11DepthStencilView* dsv = nullptr;
    // Format and bind flag are right, so only the dimension can be at fault: a plain 2D view does
    // not fit a texture with 4 samples, and the pointer must stay null.
    EXPECT_EQ(gpu.Device->CreateDepthStencilView(depth, &view, &dsv), E_INVALIDARG);
    EXPECT_EQ(dsv, nullptr);
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    EXPECT_EQ(gpu.Device->CreateDepthStencilView(depth, &view, &dsv), S_OK);
    if (dsv) dsv->Release();
    // Without a description the view is the multisampled kind.
    EXPECT_EQ(gpu.Device->CreateDepthStencilView(depth, nullptr, &dsv), S_OK);
    if (dsv) {
        dsv->GetDesc(&view);
        EXPECT_EQ(view.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2DMS);
        dsv->Release();
    }
    depth->Release();
}
