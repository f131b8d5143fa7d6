/*
 * Fills the cache past its capacity to see which node goes, and asks for a node that does not
 * exist to see that a failure is not remembered.
 */
#include "dense/storage/dense_cloud_cache_lru.h"

#include <gtest/gtest.h>

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace dense_cloud_cache_lru_test {

TEST(DenseCloudCacheLRU, KeepsTheMostRecentNodesAndReadsAnEvictedOneAgain) {
    auto reader = std::make_shared<DenseReader>();
    reader->openTile(testing::pointsTile(testing::samplePoints(6000, 4, 0.0005, 41)));
    // Indices 0 up to kCapacity itself are requested below, so the tile needs at least that many
    // nodes plus one.
    ASSERT_GT(reader->index().nodes.size(), DenseCloudCacheLRU::kCapacity + 1);
    DenseCloudCacheLRU cache(reader);
    const auto first = cache.get(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.get(0), first);  // held: the same data, no read
    const auto second = cache.get(1);
    for (std::int32_t k = 2; k < static_cast<std::int32_t>(DenseCloudCacheLRU::kCapacity); ++k) {
        ASSERT_NE(cache.get(k), nullptr);
    }
    EXPECT_EQ(cache.size(), DenseCloudCacheLRU::kCapacity);
    // The cache now holds 0 to 1023 with 0 the oldest. This hit moves 0 to the end and leaves 1 in
    // front, so getting node 1024 evicts 1.
    EXPECT_EQ(cache.get(0), first);  // now the most recent
    ASSERT_NE(cache.get(static_cast<std::int32_t>(DenseCloudCacheLRU::kCapacity)), nullptr);
    EXPECT_EQ(cache.size(), DenseCloudCacheLRU::kCapacity);
    EXPECT_EQ(cache.get(0), first);   // kept
    const auto again = cache.get(1);  // evicted: read again
    // The test still holds the old data, so its address cannot be reused and differing pointers
    // prove a new read.
    EXPECT_NE(again, second);
    EXPECT_EQ(again->count, second->count);
    EXPECT_EQ(cache.reader(), reader);
}

TEST(DenseCloudCacheLRU, ANodeThatCannotBeReadGivesNothingEveryTime) {
    auto reader = std::make_shared<DenseReader>();
    reader->openTile(testing::pointsTile(testing::samplePoints(100, 1, 0.01, 42)));
    DenseCloudCacheLRU cache(reader);
    testing::LogCapture log;
    // The node count is the first index past the end.
    const auto beyond = static_cast<std::int32_t>(reader->index().nodes.size());
    EXPECT_EQ(cache.get(beyond), nullptr);
    EXPECT_EQ(cache.get(beyond), nullptr);
    EXPECT_EQ(log.err(),
              "Error: Can't read dense cloud: out of range node\n"
              "Error: Can't read dense cloud: out of range node\n");
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace dense_cloud_cache_lru_test
}  // namespace orb
