// Large blocks kept for reuse by the thread that freed them: a pool thread
// decoding file after file writes into pages it already has, instead of
// faulting in fresh ones (and the kernel's page faults do not scale across
// the threads of one process).
#pragma once

#include <cstddef>
#include <new>

namespace d3dximage {

// While one lives on a thread, the large blocks that thread frees are kept
// (a few of them) for its next allocations; they go when it ends. On other
// threads the functions below are plain malloc and free.
class BlockReuse {
  public:
    BlockReuse();
    ~BlockReuse();
    BlockReuse(const BlockReuse&) = delete;
    BlockReuse& operator=(const BlockReuse&) = delete;

  private:
    bool owner_;
};

void* ReusedAlloc(size_t bytes);
void* ReusedRealloc(void* block, size_t bytes);
void ReusedFree(void* block);

template <class T> struct ReusedAllocator {
    using value_type = T;
    ReusedAllocator() = default;
    template <class U> ReusedAllocator(const ReusedAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* block = ReusedAlloc(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { ReusedFree(block); }
    template <class U> bool operator==(const ReusedAllocator<U>&) const { return true; }
};

} // namespace d3dximage
