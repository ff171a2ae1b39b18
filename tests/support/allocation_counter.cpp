// The counting operator new and delete of a test program.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// malloc and free pair with this operator new and delete on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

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

namespace alloccount {

void Start() {
    Allocations = 0;
    Counting = true;
}

unsigned long Stop() {
    Counting = false;
    return Allocations.load();
}

} // namespace alloccount
