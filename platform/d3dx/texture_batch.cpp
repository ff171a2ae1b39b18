// D3DX11CreateTexturesFromFilesW: files prepared on a pool of threads under
// a bound on the bytes in flight, textures created on the calling thread as
// the files come in.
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

constexpr uint64_t kDefaultBytesInFlight = uint64_t(256) << 20;

// What a file will hold at its peak before it is known: a decoder keeps its
// compressed input and its unfiltered output beside the image (three
// images' worth, about); without information, a share of the budget.
uint64_t Estimate(const D3DX11_TEXTURE_FILE_REQUEST& request, uint64_t share) {
    const D3DX11_IMAGE_INFO* info = request.LoadInfo ? request.LoadInfo->pSrcInfo : nullptr;
    if (!info) return share;
    return 3 * uint64_t(info->Width) * info->Height * std::max(info->Depth, 1u) *
           std::max(info->ArraySize, 1u) * 4;
}

class Batch {
  public:
    Batch(ID3D11Device* device, D3DX11_TEXTURE_FILE_REQUEST* requests, UINT count, UINT threads,
          uint64_t budget)
        : Device(device), Requests(requests), Count(count), Budget(budget),
          Share(std::max<uint64_t>(budget / threads, 1)), Prepared(count), Costs(count) {
        Workers.reserve(threads);
        // Fewer threads than asked for (the system refusing more) still work.
        try {
            for (UINT t = 0; t < threads; ++t)
                Workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }

    bool Started() const { return !Workers.empty(); }

    // Creates each texture as its file is ready, then waits for the threads.
    void CreateAll() {
        for (UINT created = 0; created < Count;) {
            std::vector<UINT> ready;
            {
                std::unique_lock<std::mutex> lock(Mutex);
                Done.wait(lock, [this] { return !Ready.empty(); });
                ready.swap(Ready);
            }
            for (UINT i : ready) {
                D3DX11_TEXTURE_FILE_REQUEST& r = Requests[i];
                if (SUCCEEDED(r.Result))
                    r.Result = d3dximage::CreatePreparedTexture(Device, *Prepared[i], &r.Texture);
                Prepared[i].reset();
#if defined(__GLIBC__)
                // Every pool thread's malloc arena keeps what its last file
                // freed; given back here, the process holds the files in
                // flight, not one file's peak per thread on top of them.
                malloc_trim(0);
#endif
                {
                    std::lock_guard<std::mutex> lock(Mutex);
                    Held -= Costs[i];
                }
                Room.notify_all();
                ++created;
            }
        }
        for (std::thread& t : Workers)
            t.join();
    }

  private:
    void Work() {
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
                Costs[i] = cost;
            }
            std::unique_ptr<d3dximage::PreparedTexture> prepared;
            HRESULT hr = E_OUTOFMEMORY;
            try {
                prepared = std::make_unique<d3dximage::PreparedTexture>();
                hr = d3dximage::PrepareTexture(Requests[i].SrcFile, Requests[i].LoadInfo,
                                               prepared.get());
            } catch (const std::bad_alloc&) {
                // A failure of this file alone, as on the calling thread.
            }
            // From here it holds what it holds, not the estimate.
            const uint64_t held = SUCCEEDED(hr) ? d3dximage::PreparedBytes(*prepared) : 0;
            if (FAILED(hr)) prepared.reset();
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Requests[i].Result = hr;
                Prepared[i] = std::move(prepared);
                Held = Held - Costs[i] + held;
                Costs[i] = held;
                Ready.push_back(i);
            }
            Room.notify_all();
            Done.notify_one();
        }
    }

    ID3D11Device* Device;
    D3DX11_TEXTURE_FILE_REQUEST* Requests;
    const UINT Count;
    const uint64_t Budget, Share;
    std::vector<std::unique_ptr<d3dximage::PreparedTexture>> Prepared;
    std::vector<uint64_t> Costs;
    std::vector<std::thread> Workers;

    std::mutex Mutex;
    std::condition_variable Done, Room;
    UINT Next = 0;
    uint64_t Held = 0;
    std::vector<UINT> Ready;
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
    if (threads > 1) {
        Batch batch(device, requests, count, threads,
                    bytesInFlight ? bytesInFlight : kDefaultBytesInFlight);
        if (batch.Started()) {
            batch.CreateAll();
            return;
        }
    }
    // One file, or one thread: no pool, the load as it always was.
    for (UINT i = 0; i < count; ++i)
        requests[i].Result =
            D3DX11CreateTextureFromFileW(device, requests[i].SrcFile, requests[i].LoadInfo, nullptr,
                                         &requests[i].Texture, nullptr);
}
