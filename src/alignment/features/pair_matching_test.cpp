#include "alignment/features/pair_matching.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "alignment/features/descriptor_index.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace pair_matching_test {

using MatchList = std::vector<std::pair<int, int>>;

// A keypoint set whose descriptors are given by seed numbers: equal seeds give equal
// descriptors, so a keypoint finds the keypoint of the other image that carries its seed.
std::shared_ptr<ColorKeypoints> keypointsWithSeeds(const std::vector<int>& seeds,
                                                   const std::vector<float>& xs = {}) {
    auto set = std::make_shared<ColorKeypoints>();
    set->descriptorLength = 128;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
        Keypoint kp;
        kp.x = xs.empty() ? static_cast<float>(k) + 0.5f : xs[k];
        kp.y = 10.5f;
        kp.scale = 2;
        set->keypoints.push_back(kp);
        std::mt19937 rng(static_cast<unsigned>(seeds[k]) * 7919u + 1u);
        for (int i = 0; i < 128; ++i) {
            set->descriptors.push_back(static_cast<unsigned char>(rng() % 256));
        }
    }
    set->colors.resize(seeds.size());
    return set;
}

std::vector<int> range(int n, int from = 0) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(from + i);
    }
    return v;
}

MatchList matchesOf(const KeypointMatches& m, std::size_t record) {
    MatchList out;
    const auto& r = m.pairs[record];
    for (std::size_t i = r.offset; i < r.offset + r.count; ++i) {
        out.emplace_back(m.matches[i].first, m.matches[i].second);
    }
    return out;
}

MatchingParams treeParams() {
    MatchingParams p;
    p.ntrees = 0;  // exact balanced trees: deterministic results
    p.neighbourChecks = 200;
    return p;
}

TEST(PairMatching, MatchesBothDirectionsIntoOneSortedRecord) {
    // Image 1 holds image 0's descriptors in reverse order, plus one of its own.
    std::vector<int> reversed = range(30);
    std::reverse(reversed.begin(), reversed.end());
    reversed.push_back(1000);
    std::vector<std::shared_ptr<ColorKeypoints>> images = {keypointsWithSeeds(range(30)),
                                                           keypointsWithSeeds(reversed), nullptr};
    KeypointMatches out;
    testing::LogCapture capture;
    // (1, 0) listed twice, (1, 1) ignored, (0, 2) names an image without keypoints.
    matchImagePairs(treeParams(), images, {{1, 0}, {0, 1}, {1, 1}, {0, 2}}, out, 0,
                    ProgressCallback());
    const std::string log = capture.out();
    EXPECT_NE(log.find(" matches found in "), std::string::npos);
    EXPECT_NE(log.find("matches combined in "), std::string::npos);
    ASSERT_EQ(out.pairs.size(), 1u);
    EXPECT_EQ(out.pairs[0].firstImage, 0);
    EXPECT_EQ(out.pairs[0].secondImage, 1);
    MatchList expected;
    for (int k = 0; k < 30; ++k) {
        expected.emplace_back(k, 29 - k);
    }
    EXPECT_EQ(matchesOf(out, 0), expected);
}

TEST(PairMatching, MinimumCountDropsSmallPairs) {
    struct Case {
        int shared;
        std::size_t minMatches;
        bool recorded;
    };
    const Case cases[] = {{19, 20, false}, {20, 20, true}, {1, 0, true}, {0, 0, false}};
    for (const auto& c : cases) {
        // Image 1 shares `shared` descriptors with image 0, the rest are its own.
        std::vector<int> seeds = range(c.shared);
        for (int i = c.shared; i < 25; ++i) {
            seeds.push_back(5000 + i);
        }
        std::vector<std::shared_ptr<ColorKeypoints>> images = {keypointsWithSeeds(range(25)),
                                                               keypointsWithSeeds(seeds)};
        KeypointMatches out;
        testing::LogCapture capture;
        matchImagePairs(treeParams(), images, {{0, 1}}, out, c.minMatches, ProgressCallback());
        ASSERT_EQ(out.pairs.size(), c.recorded ? 1u : 0u) << c.shared;
        if (c.recorded) {
            EXPECT_EQ(out.pairs[0].count, static_cast<std::size_t>(c.shared));
        }
    }
}

TEST(PairMatching, RecordsAtOnePositionMatchThroughTheFirst) {
    // Image 0 has keypoints 3 and 4 at one position (two orientations of one location).
    std::vector<float> xs = {1, 2, 3, 7, 7, 9};
    std::vector<std::shared_ptr<ColorKeypoints>> images = {
        keypointsWithSeeds(range(6), xs), keypointsWithSeeds({4, 3, 0}, {5, 6, 8})};
    KeypointMatches out;
    testing::LogCapture capture;
    matchImagePairs(treeParams(), images, {{0, 1}}, out, 0, ProgressCallback());
    ASSERT_EQ(out.pairs.size(), 1u);
    // Keypoint 4 of image 0 is recorded as 3: both partner keypoints 0 and 1 map onto it.
    EXPECT_EQ(matchesOf(out, 0), (MatchList{{0, 2}, {3, 0}, {3, 1}}));
}

TEST(PairMatching, AReferenceChosenTwiceIsDroppedFromThatDirection) {
    // Image 1 holds descriptor 5 twice: from image 1's side, image 0's keypoint 5 is chosen by
    // both, so that direction keeps neither; from image 0's side the two equal candidates fail
    // the ratio test. No match survives for it; the others do.
    std::vector<std::shared_ptr<ColorKeypoints>> images = {keypointsWithSeeds(range(8)),
                                                           keypointsWithSeeds({0, 1, 5, 5, 2})};
    KeypointMatches out;
    testing::LogCapture capture;
    matchImagePairs(treeParams(), images, {{0, 1}}, out, 0, ProgressCallback());
    ASSERT_EQ(out.pairs.size(), 1u);
    EXPECT_EQ(matchesOf(out, 0), (MatchList{{0, 0}, {1, 1}, {2, 4}}));
}

// A keeper that holds every index it is given, counting what it hands back.
class HoldingKeeper : public DescriptorIndexKeeper {
  public:
    std::unique_ptr<DescriptorIndex> take(std::int32_t image) override {
        auto found = held.find(image);
        if (found == held.end()) {
            return nullptr;
        }
        ++reused;
        std::unique_ptr<DescriptorIndex> index = std::move(found->second);
        held.erase(found);
        return index;
    }
    void keep(std::int32_t image, std::unique_ptr<DescriptorIndex> index,
              std::size_t bytes) override {
        EXPECT_GT(bytes, 0u);
        held[image] = std::move(index);
    }
    std::map<std::int32_t, std::unique_ptr<DescriptorIndex>> held;
    int reused = 0;
};

// Indexes kept from one call and searched again in the next give the matches of one call over
// every pair, with randomized forests as with exact trees.
TEST(PairMatching, KeptIndexesGiveTheMatchesOfFreshOnes) {
    std::vector<std::shared_ptr<ColorKeypoints>> images;
    for (int i = 0; i < 5; ++i) {
        images.push_back(keypointsWithSeeds(range(120, 40 * i)));
    }
    const std::vector<ImagePair> first = {{0, 1}, {1, 2}, {0, 2}, {3, 4}};
    const std::vector<ImagePair> second = {{2, 3}, {1, 3}, {0, 4}, {2, 4}, {1, 4}, {0, 3}};
    std::vector<ImagePair> all = first;
    all.insert(all.end(), second.begin(), second.end());
    for (const int trees : {0, 4}) {
        SCOPED_TRACE(trees);
        MatchingParams params = treeParams();
        params.ntrees = trees;
        params.neighbourChecks = 32;
        testing::LogCapture capture;
        KeypointMatches whole;
        matchImagePairs(params, images, all, whole, 0, ProgressCallback());
        HoldingKeeper keeper;
        KeypointMatches a, b;
        matchImagePairs(params, images, first, a, 0, ProgressCallback(), &keeper);
        EXPECT_EQ(keeper.reused, 0);
        EXPECT_EQ(keeper.held.size(), 5u);  // every image of the pairs, each once
        matchImagePairs(params, images, second, b, 0, ProgressCallback(), &keeper);
        EXPECT_EQ(keeper.reused, 5);
        std::map<std::pair<std::int64_t, std::int64_t>, MatchList> split;
        for (const KeypointMatches* m : {&a, &b}) {
            for (std::size_t r = 0; r < m->pairs.size(); ++r) {
                split[{m->pairs[r].firstImage, m->pairs[r].secondImage}] = matchesOf(*m, r);
            }
        }
        ASSERT_EQ(split.size(), whole.pairs.size());
        for (std::size_t r = 0; r < whole.pairs.size(); ++r) {
            const std::pair<std::int64_t, std::int64_t> pair(whole.pairs[r].firstImage,
                                                             whole.pairs[r].secondImage);
            EXPECT_EQ(split[pair], matchesOf(whole, r));
        }
    }
}

TEST(PairMatching, EmptyPairListLeavesTheOutputAlone) {
    KeypointMatches out;
    out.matches.push_back({1, 2});
    testing::LogCapture capture;
    matchImagePairs(treeParams(), {keypointsWithSeeds(range(3))}, {}, out, 0, ProgressCallback());
    const std::string log = capture.out();
    EXPECT_EQ(log.rfind("0 matches found in ", 0), 0u);
    EXPECT_EQ(out.matches.size(), 1u);
    EXPECT_TRUE(out.pairs.empty());
}

}  // namespace pair_matching_test

}  // namespace orb
