#include "network/jobs/match_partitions.h"

#include "foundation/testing/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>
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

// All pairs of n images in the list's own order (first ascending, then second).
std::vector<ImagePair> allPairs(std::int32_t n) {
    std::vector<ImagePair> pairs;
    for (std::int32_t a = 0; a < n; ++a) {
        for (std::int32_t b = a + 1; b < n; ++b) {
            pairs.push_back({a, b});
        }
    }
    return pairs;
}

// The keypoint sets the work items of the groups load, over all groups.
std::size_t imageLoads(const std::vector<std::vector<ImagePair>>& groups) {
    std::size_t loads = 0;
    for (const auto& group : groups) {
        std::set<std::int32_t> images;
        for (const ImagePair& p : group) {
            images.insert(p.first);
            images.insert(p.second);
        }
        loads += images.size();
    }
    return loads;
}

bool sameSet(std::vector<ImagePair> a, std::vector<ImagePair> b) {
    const auto less = [](const ImagePair& x, const ImagePair& y) {
        return std::tie(x.first, x.second) < std::tie(y.first, y.second);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second == y.second;
    });
}

// In list order every run of all pairs of 200 images touches nearly every image; ordered by
// image blocks a run touches a few dozen. A list that fits one group keeps its order.
TEST(MatchPartitions, OrderedPairsLoadFewerImagesPerGroup) {
    struct Case {
        std::int32_t images;
        std::uint64_t unit;
        bool reordered;        // more than one group: the order is changed
        std::size_t maxLoads;  // the most keypoint loads over all groups once ordered
    };
    const Case cases[] = {
        {13, 20, false, 13},     // 78 pairs: one group
        {14, 20, true, 2 * 14},  // 91 pairs: two groups, each at most all 14 images
        {200, 20, true, 100 * 60},
        {200, 500, true, 10 * 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images);
        const std::vector<ImagePair> listed = allPairs(c.images);
        std::vector<ImagePair> ordered = listed;
        orderPairsForGroups(ordered, c.unit);
        EXPECT_TRUE(sameSet(ordered, listed));
        for (const ImagePair& p : ordered) {
            EXPECT_LT(p.first, p.second);  // orientation kept
        }
        const bool same = std::equal(ordered.begin(), ordered.end(), listed.begin(),
                                     [](const auto& x, const auto& y) {
                                         return x.first == y.first && x.second == y.second;
                                     });
        EXPECT_EQ(!same, c.reordered);
        testing::LogCapture log;
        std::vector<std::vector<ImagePair>> before, after;
        partitionPairs(listed, before, c.unit);
        partitionPairs(ordered, after, c.unit);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_LE(imageLoads(after), c.maxLoads);
    }
    // The dense case the ordering is for: 100 runs of 199 pairs of 200 images touched 13,494
    // images in the list's order, about 4,000 ordered (two blocks of 14 for each image's
    // partners, the lower bound being about 2 x 14 a run).
    std::vector<ImagePair> ordered = allPairs(200);
    orderPairsForGroups(ordered, kMatchingUnit);
    std::vector<std::vector<ImagePair>> before, after;
    testing::LogCapture log;
    partitionPairs(allPairs(200), before, kMatchingUnit);
    partitionPairs(ordered, after, kMatchingUnit);
    EXPECT_LT(3 * imageLoads(after), imageLoads(before));
}

// The groups' matches in one list in ascending pair order, each pair's matches carried whole;
// a record outside its group's matches is refused.
TEST(MatchPartitions, GroupMatchesMergeInPairOrder) {
    auto first = std::make_shared<KeypointMatches>();
    first->matches = {{5, 6}, {7, 8}, {1, 2}};
    first->pairs = {{2, 3, 0, 2}, {0, 4, 2, 1}};
    auto second = std::make_shared<KeypointMatches>();
    second->matches = {{9, 9}, {3, 4}, {-1, -2}};
    second->pairs = {{0, 1, 0, 1}, {1, 2, 1, 2}};
    const KeypointMatches merged = mergeGroupMatches({first, nullptr, second});
    struct Expected {
        std::int64_t a, b;
        std::vector<std::pair<std::int32_t, std::int32_t>> matches;
    };
    const Expected expected[] = {
        {0, 1, {{9, 9}}}, {0, 4, {{1, 2}}}, {1, 2, {{3, 4}, {-1, -2}}}, {2, 3, {{5, 6}, {7, 8}}}};
    ASSERT_EQ(merged.pairs.size(), std::size(expected));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < merged.pairs.size(); ++i) {
        const ImagePairMatches& r = merged.pairs[i];
        EXPECT_EQ(r.firstImage, expected[i].a);
        EXPECT_EQ(r.secondImage, expected[i].b);
        EXPECT_EQ(r.offset, offset);
        ASSERT_EQ(r.count, expected[i].matches.size());
        for (std::size_t k = 0; k < r.count; ++k) {
            EXPECT_EQ(merged.matches[r.offset + k].first, expected[i].matches[k].first);
            EXPECT_EQ(merged.matches[r.offset + k].second, expected[i].matches[k].second);
        }
        offset += r.count;
    }
    EXPECT_EQ(merged.matches.size(), offset);
    for (const ImagePairMatches bad :
         {ImagePairMatches{0, 1, 2, 2}, ImagePairMatches{0, 1, 4, 0}}) {
        auto damaged = std::make_shared<KeypointMatches>(*second);
        damaged->pairs.push_back(bad);
        EXPECT_THROW((void)mergeGroupMatches({first, damaged}), std::out_of_range);
    }
    // Just inside: a record that ends at the last match.
    auto full = std::make_shared<KeypointMatches>(*second);
    full->pairs.push_back({3, 4, 1, 2});
    EXPECT_EQ(mergeGroupMatches({full}).matches.size(), 5u);
}

}  // namespace match_partitions_test
}  // namespace orb
