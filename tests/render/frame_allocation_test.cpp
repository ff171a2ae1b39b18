// A steady frame allocates nothing on the heap: every operator new of the
// test program is counted while frames render.
#include "tests/render/render_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> Counting{false};
std::atomic<unsigned long> Allocations{0};

void* Allocate(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
} // namespace

// The array forms call these, so every allocation comes through here.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1);
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

using namespace rendertest;

TEST_F(RendererTest, SteadyFramesAllocateNothing) {
    // The validation layer allocates on every call it checks: this device
    // goes without it; the same frames run validated in the other tests.
    const char* was = std::getenv("ZIVIVEV_VALIDATION");
    const std::string saved = was ? was : "";
    setenv("ZIVIVEV_VALIDATION", "0", 1);
    WriteModel(SquareModel(0.0f, 0.0f, 0.0f));
    const HRESULT hr = Start();
    if (was) setenv("ZIVIVEV_VALIDATION", saved.c_str(), 1);
    ASSERT_EQ(hr, S_OK) << LastFailedStep();
    // The driver builds its code for the first frames while it runs them,
    // and the upload space settles over the first few: waiting for that work
    // leaves only what steady frames do.
    for (int i = 0; i < 10; ++i)
        RenderFrame();
    ReadTexture1D(RendererState.CounterTexture);
    Allocations = 0;
    Counting = true;
    for (int i = 0; i < 30; ++i)
        RenderFrame();
    Counting = false;
    ReadTexture1D(RendererState.CounterTexture);
    EXPECT_EQ(Allocations.load(), 0u);
}
