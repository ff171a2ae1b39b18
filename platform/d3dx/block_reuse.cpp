#include "platform/d3dx/block_reuse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace d3dximage {
namespace {

// Smaller blocks come and go cheaply through malloc's own free lists.
constexpr size_t kLarge = size_t(256) << 10;
constexpr int kKept = 6;
// About one 2048 x 2048 file's blocks: files of other sizes do not pile up
// blocks that fit none of them.
constexpr size_t kKeptBytes = size_t(40) << 20;
// Each block starts with its capacity, so that a free knows it.
constexpr size_t kHeader = 16;

struct Kept {
    void* Blocks[kKept] = {};
    size_t Sizes[kKept] = {};
    size_t Bytes = 0;
};

thread_local Kept* kept = nullptr;

size_t& CapacityOf(void* block) {
    return *reinterpret_cast<size_t*>(static_cast<uint8_t*>(block) - kHeader);
}

} // namespace

BlockReuse::BlockReuse() : owner_(!kept) {
    if (owner_) kept = new Kept;
}

BlockReuse::~BlockReuse() {
    if (!owner_) return; // an inner one: the outer keeps the blocks
    for (void* block : kept->Blocks)
        std::free(block);
    delete kept;
    kept = nullptr;
}

void* ReusedAlloc(size_t bytes) {
    if (kept && bytes >= kLarge) {
        // The smallest kept block that fits without wasting half of itself.
        int best = -1;
        for (int i = 0; i < kKept; ++i)
            if (kept->Blocks[i] && kept->Sizes[i] >= bytes && kept->Sizes[i] / 2 <= bytes &&
                (best < 0 || kept->Sizes[i] < kept->Sizes[best]))
                best = i;
        if (best >= 0) {
            void* block = kept->Blocks[best];
            kept->Blocks[best] = nullptr;
            kept->Bytes -= kept->Sizes[best];
            return static_cast<uint8_t*>(block) + kHeader;
        }
    }
    if (bytes > SIZE_MAX - kHeader) return nullptr;
    void* block = std::malloc(bytes + kHeader);
    if (!block) return nullptr;
    *static_cast<size_t*>(block) = bytes;
    return static_cast<uint8_t*>(block) + kHeader;
}

void* ReusedRealloc(void* block, size_t bytes) {
    if (!block) return ReusedAlloc(bytes);
    const size_t capacity = CapacityOf(block);
    if (capacity >= bytes) return block;
    void* grown = ReusedAlloc(bytes);
    if (!grown) return nullptr;
    std::memcpy(grown, block, capacity);
    ReusedFree(block);
    return grown;
}

void ReusedFree(void* block) {
    if (!block) return;
    void* start = static_cast<uint8_t*>(block) - kHeader;
    const size_t capacity = CapacityOf(block);
    if (kept && capacity >= kLarge && capacity <= kKeptBytes) {
        // Room made by the smallest blocks, for a larger one only.
        for (;;) {
            int empty = -1, smallest = -1;
            for (int i = 0; i < kKept; ++i) {
                if (!kept->Blocks[i]) {
                    if (empty < 0) empty = i;
                } else if (smallest < 0 || kept->Sizes[i] < kept->Sizes[smallest]) {
                    smallest = i;
                }
            }
            if (empty >= 0 && kept->Bytes + capacity <= kKeptBytes) {
                kept->Blocks[empty] = start;
                kept->Sizes[empty] = capacity;
                kept->Bytes += capacity;
                return;
            }
            if (smallest < 0 || kept->Sizes[smallest] >= capacity) break;
            std::free(kept->Blocks[smallest]);
            kept->Blocks[smallest] = nullptr;
            kept->Bytes -= kept->Sizes[smallest];
        }
    }
    std::free(start);
}

} // namespace d3dximage
