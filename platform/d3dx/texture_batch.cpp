// D3DX11CreateTexturesFromFilesW: each file read, decoded and made into
// its texture on a pool of threads, under a bound on the bytes in flight.
#include "platform/d3dx/d3dx11.h"
#include "platform/d3dx/texture_prepare.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr uint64_t kDefaultBytesInFlight = uint64_t(448) << 20;

// What a file will hold at its peak before it is known: the decoder's
// unfiltered output and the compressed input beside the image, then the
// image with its mips beside the block its thread keeps for the next file
// (two and a half images' worth, about); without information, a share of
// the budget.
uint64_t Estimate(const D3DX11_TEXTURE_FILE_REQUEST& request, uint64_t share) {
    const D3DX11_IMAGE_INFO* info = request.LoadInfo ? request.LoadInfo->pSrcInfo : nullptr;
    if (!info) return share;
    return 5 * uint64_t(info->Width) * info->Height * std::max(info->Depth, 1u) *
           std::max(info->ArraySize, 1u) * 4 / 2;
}

class Batch {
  public:
    Batch(ID3D11Device* device, D3DX11_TEXTURE_FILE_REQUEST* requests, UINT count, UINT threads,
          uint64_t budget)
        : Device(device), Requests(requests), Count(count), Budget(budget),
          Share(std::max<uint64_t>(budget / threads, 1)) {
        Workers.reserve(threads);
        // Fewer threads than asked for (the system refusing more) still work.
        try {
            for (UINT t = 0; t < threads; ++t)
                Workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }

    bool Started() const { return !Workers.empty(); }

    void Wait() {
        for (std::thread& t : Workers)
            t.join();
#if defined(__GLIBC__)
        // Every pool thread's malloc arena keeps what its last files freed;
        // given back once, here, rather than after every texture.
        malloc_trim(0);
#endif
    }

  private:
    void Work() {
        const d3dximage::BlockReuse reuse;
        while (true) {
            UINT i = 0;
            uint64_t cost = 0;
            {
                std::unique_lock<std::mutex> lock(Mutex);
                if (Next == Count) return;
                i = Next++;
                cost = Estimate(Requests[i], Share);
                // Always room for one, so that no file is too large to load.
                Room.wait(lock, [&] { return Held == 0 || Held + cost <= Budget; });
                Held += cost;
            }
            D3DX11_TEXTURE_FILE_REQUEST& r = Requests[i];
            HRESULT hr = E_OUTOFMEMORY;
            try {
                // Held until the texture is made: its staging copy sits
                // beside the prepared levels, as the decoder's buffers sat
                // beside the image before.
                d3dximage::PreparedTexture prepared;
                hr = d3dximage::PrepareTexture(r.SrcFile, r.LoadInfo, &prepared);
                if (SUCCEEDED(hr))
                    hr = d3dximage::CreatePreparedTexture(Device, prepared, &r.Texture);
            } catch (const std::bad_alloc&) {
                // A failure of this file alone, as on the calling thread.
            }
            r.Result = hr;
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Held -= cost;
            }
            Room.notify_all();
        }
    }

    ID3D11Device* Device;
    D3DX11_TEXTURE_FILE_REQUEST* Requests;
    const UINT Count;
    const uint64_t Budget, Share;
    std::vector<std::thread> Workers;

    std::mutex Mutex;
    std::condition_variable Room;
    UINT Next = 0;
    uint64_t Held = 0;
};

} // namespace

unsigned D3DX11UsableCpuCount() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void D3DX11CreateTexturesFromFilesW(ID3D11Device* device, D3DX11_TEXTURE_FILE_REQUEST* requests,
                                    UINT count, UINT threads, uint64_t bytesInFlight) {
    if (!requests) return;
    for (UINT i = 0; i < count; ++i) {
        requests[i].Texture = nullptr;
        requests[i].Result = device ? S_OK : E_INVALIDARG;
    }
    if (!device || count == 0) return;
    if (threads == 0) threads = D3DX11UsableCpuCount();
    threads = std::min(threads, count);
    uint64_t budget = bytesInFlight ? bytesInFlight : kDefaultBytesInFlight;
    // No more threads than files fit in the budget at once: each thread
    // keeps the blocks of its last file for the next.
    uint64_t largest = 1;
    for (UINT i = 0; i < count; ++i)
        largest = std::max(largest, Estimate(requests[i], budget / threads));
    threads = UINT(std::clamp<uint64_t>(budget / largest, 1, threads));
    if (threads > 1) {
        Batch batch(device, requests, count, threads, budget);
        if (batch.Started()) {
            batch.Wait();
            return;
        }
    }
    // One file, or one thread: no pool, the load as it always was.
    for (UINT i = 0; i < count; ++i)
        requests[i].Result =
            D3DX11CreateTextureFromFileW(device, requests[i].SrcFile, requests[i].LoadInfo, nullptr,
                                         &requests[i].Texture, nullptr);
}
