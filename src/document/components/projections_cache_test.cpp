/*
 * Checks the cache over a point cloud that was written to an archive and read back, telling a hit
 * from a fresh read by whether the same holder comes back. The small capacities make each step of
 * the recency order visible through isCached, which does not itself alter that order. Some cases
 * change the point cloud or its file directly, to show which answers come from the cache and which
 * from the point cloud.
 */
#include "document/components/projections_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "document/components/testing/point_cloud_test_support.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace projections_cache_test {

using namespace point_cloud_test;

const ProgressCallback kSilent;

// A cloud read back from an archive with projections of cameras 1, 2 and 3 (plane 0).
std::shared_ptr<PointCloud> archived(const ScratchDirectory& dir) {
    auto c = std::make_shared<PointCloud>();
    c->setTracks(tracks(4));
    c->setProjections(1, projections({0}), 0);
    c->setProjections(2, projections({0, 1}), 0);
    c->setProjections(3, projections({0, 1, 2}), 0);
    const std::string path = dir / "pc.zip";
    EXPECT_TRUE(c->writeArchive(path, kSilent));
    auto read = std::make_shared<PointCloud>(path);
    EXPECT_TRUE(read->load(kSilent));
    return read;
}

TEST(ProjectionsCache, EvictsTheLeastRecentlyUsedPair) {
    ScratchDirectory dir;
    ProjectionsCache cache(archived(dir), 2);
    auto one = cache.get(1, 0);
    auto two = cache.get(2, 0);
    // Recency runs from 1, 2 to 2, 1 with this hit, so loading pair 3 evicts 2 and leaves 1, 3.
    // Reading pair 2 again then evicts 1.
    EXPECT_EQ(cache.get(1, 0), one);  // a hit hands out the cached holder
    auto three = cache.get(3, 0);
    EXPECT_EQ(ids(*three), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.isCached(1, 0));
    EXPECT_FALSE(cache.isCached(2, 0));
    EXPECT_TRUE(cache.isCached(3, 0));
    // Pair 2 is read from the archive again: a new holder with the same elements.
    auto again = cache.get(2, 0);
    // The variable two still keeps the evicted holder alive, so a new holder cannot happen to
    // reuse its address.
    EXPECT_NE(again, two);
    EXPECT_EQ(ids(*again), ids(*two));
    EXPECT_FALSE(cache.isCached(1, 0));
}

TEST(ProjectionsCache, MissingPairsAreAskedForEachTimeAndNotCached) {
    ScratchDirectory dir;
    ProjectionsCache cache(archived(dir), 2);
    EXPECT_EQ(cache.get(9, 0), nullptr);
    EXPECT_EQ(cache.get(9, 0), nullptr);
    EXPECT_EQ(cache.size(), 0u);
    // Stored behind the cache's back: had the earlier misses been remembered, the next get would
    // still return null.
    cache.pointCloud()->setProjections(9, projections({3}), 0);
    ASSERT_NE(cache.get(9, 0), nullptr);  // asked again, now found
}

TEST(ProjectionsCache, SetWritesThroughAndRefreshesRecency) {
    ScratchDirectory dir;
    auto cloud = archived(dir);
    ProjectionsCache cache(cloud, 2);
    (void)cache.get(1, 0);
    (void)cache.get(2, 0);
    auto replaced = projections({2});
    // Recency was 1, 2 and becomes 2, 1, which is why the later set of pair 7 evicts pair 2.
    cache.set(1, replaced, 0);  // cached pair: replaced, most recent, nothing evicted
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(1, 0), replaced);
    EXPECT_EQ(cloud->projectionsHandle(1, 0), replaced);
    EXPECT_TRUE(cloud->isModified());
    cache.set(7, projections({1}), 0);  // new pair into a full cache: evicts pair 2
    EXPECT_FALSE(cache.isCached(2, 0));
    EXPECT_TRUE(cache.isCached(1, 0));
    EXPECT_TRUE(cache.isCached(7, 0));
}

TEST(ProjectionsCache, ContainsAsksThePointCloudOnly) {
    ScratchDirectory dir;
    auto cloud = archived(dir);
    ProjectionsCache cache(cloud, 4);
    auto held = cache.get(3, 0);
    // Removal goes straight to the point cloud, so the cache is not told and keeps handing out its
    // holder while contains already says no.
    cloud->removeProjections(3, 0);
    EXPECT_FALSE(cache.contains(3, 0));
    EXPECT_EQ(cache.get(3, 0), held);
    EXPECT_THROW(ProjectionsCache(nullptr, 1), std::invalid_argument);
}

TEST(ProjectionsCache, UnreadableHolderPassesTheErrorAndLeavesTheCache) {
    ScratchDirectory dir;
    auto cloud = archived(dir);
    ProjectionsCache cache(cloud, 4);
    (void)cache.get(1, 0);
    // Without its archive the point cloud cannot supply pair 2, while pair 1 is answered from the
    // cache without a read.
    std::filesystem::remove(cloud->path());
    EXPECT_THROW(cache.get(2, 0), disk_io_error);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_NE(cache.get(1, 0), nullptr);
}

}  // namespace projections_cache_test
}  // namespace orb
