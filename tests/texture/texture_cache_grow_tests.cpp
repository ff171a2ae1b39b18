// The cache's entry storage on its own: growth steps and bounds.
#include "mesh/texture_cache.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// GrowTo takes the number of entries needed and leaves Count alone, so a single cache walks
// through the steps and each one starts from the capacity the step before left.
TEST(TextureEntryArray, GrowsBy16ThenDoubles) {
    CTextureCache cache;
    EXPECT_EQ(cache.Entries().Storage, nullptr);
    EXPECT_EQ(cache.Entries().Capacity, 0);
    const struct {
        int Needed;
        int Capacity;
    } steps[] = {{1, 16}, {16, 16}, {17, 32}, {33, 64}, {64, 64}, {200, 200}, {201, 400}};
    // 17 does not fit in 16, so the capacity doubles to 32. 200 is more than twice 64, so it
    // becomes exactly 200, and 201 then doubles that to 400.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Needed);
        ASSERT_EQ(cache.GrowTo(s.Needed), S_OK);
        EXPECT_NE(cache.Entries().Storage, nullptr);
        EXPECT_EQ(cache.Entries().Capacity, s.Capacity);
        EXPECT_EQ(cache.Entries().Count, 0);
    }
    // Zero frees the storage.
    ASSERT_EQ(cache.GrowTo(0), S_OK);
    EXPECT_EQ(cache.Entries().Storage, nullptr);
    EXPECT_EQ(cache.Entries().Capacity, 0);
}

TEST(TextureEntryArray, RefusesCountsOutsideTheBounds) {
    CTextureCache cache;
    // Start with storage in place, so that a refusal can be seen to leave the 16 entries as they
    // were.
    ASSERT_EQ(cache.GrowTo(4), S_OK);
    // The largest count whose size in bytes still fits an int.
    const int largest = INT_MAX / int(sizeof(TextureCacheEntry));
    for (int needed : {-1, INT_MIN, largest + 1, INT_MAX}) {
        SCOPED_TRACE(needed);
        EXPECT_EQ(cache.GrowTo(needed), E_INVALIDARG);
        EXPECT_EQ(cache.Entries().Capacity, 16); // unchanged
    }
}

} // namespace
