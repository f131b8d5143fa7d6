#include "network/jobs/match_partitions.h"

#include "foundation/testing/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace orb {
namespace match_partitions_test {

using ::testing::HasSubstr;

TEST(MatchPartitions, ImagesAreDealtOutInTurnUpToTheGroupLimit) {
    struct Case {
        std::uint64_t count;
        std::size_t groups;
        std::size_t largest;
    };
    const Case cases[] = {
        {0, 0, 0},   {1, 1, 1},       {20, 1, 20},     {21, 2, 11},
        {45, 3, 15}, {2000, 100, 20}, {2001, 100, 21}, {2500, 100, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::vector<std::int32_t>> groups{{42}};
        partitionImages(c.count, groups, kDetectionGroupSize);
        ASSERT_EQ(groups.size(), c.groups);
        std::size_t total = 0;
        std::size_t largest = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t i = 0; i < groups[g].size(); ++i) {
                EXPECT_EQ(groups[g][i], static_cast<std::int32_t>(g + i * groups.size()));
            }
            total += groups[g].size();
            largest = std::max(largest, groups[g].size());
        }
        EXPECT_EQ(total, c.count);
        EXPECT_EQ(largest, c.largest);
    }
}

TEST(MatchPartitions, PairsAreCutIntoConsecutiveRuns) {
    struct Case {
        std::size_t pairs;
        std::uint64_t unit;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {0, 20, {}},
        {10, 20, {10}},
        {80, 20, {80}},
        {81, 20, {41, 40}},
        {170, 20, {57, 57, 56}},
        {2000, 500, {2000}},
        {2001, 500, {1001, 1000}},
        {8000, 20, std::vector<std::size_t>(100, 80)},
        {8001, 20, std::vector<std::size_t>(100, 0)},  // checked below: 100 groups, 81 at most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        std::vector<ImagePair> pairs(c.pairs);
        for (std::size_t i = 0; i < c.pairs; ++i) {
            pairs[i] = {static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1)};
        }
        std::vector<std::vector<ImagePair>> groups;
        partitionPairs(pairs, groups, c.unit);
        ASSERT_EQ(groups.size(), c.sizes.size());
        std::size_t next = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (c.pairs != 8001) {
                EXPECT_EQ(groups[g].size(), c.sizes[g]);
            } else {
                EXPECT_LE(groups[g].size(), 81u);
            }
            for (const ImagePair& p : groups[g]) {
                EXPECT_EQ(p.first, static_cast<std::int32_t>(next++));
            }
        }
        EXPECT_EQ(next, c.pairs);
    }
}

TEST(MatchPartitions, ReportsGroupSizesAndKeypointLoads) {
    testing::LogCapture log;
    std::vector<std::vector<ImagePair>> groups;
    partitionPairs({}, groups, 20);
    EXPECT_EQ(log.out(), "");
    // Ten pairs over 5 images, one listed twice: one group, every image loaded once.
    std::vector<ImagePair> pairs = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                    {1, 3}, {1, 4}, {2, 3}, {2, 4}, {2, 4}};
    partitionPairs(pairs, groups, 20);
    EXPECT_EQ(log.out(), "groups: 10\n5 of 5 used (100%)\n");
    log.clear();
    // Two groups sharing images 1 and 2: 6 loads of 4 images.
    std::vector<ImagePair> many(81, ImagePair{1, 2});
    many[0] = {0, 1};
    many[80] = {2, 3};
    partitionPairs(many, groups, 20);
    EXPECT_THAT(log.out(), HasSubstr("groups: 41 40\n"));
    EXPECT_THAT(log.out(), HasSubstr("6 of 4 used (150%)"));
}

}  // namespace match_partitions_test
}  // namespace orb
