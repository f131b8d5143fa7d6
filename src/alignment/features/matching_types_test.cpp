#include "alignment/features/matching_types.h"

#include <gtest/gtest.h>

#include <memory>

namespace orb {
namespace {

TEST(MatchingTypes, RecordsStartEmptyAndKeepTheirLayout) {
    const auto keypoints = std::make_shared<ColorKeypoints>();
    EXPECT_EQ(keypoints->width, 0u);
    EXPECT_EQ(keypoints->descriptorLength, 0u);
    EXPECT_EQ(keypoints->cameraKey, 0);
    EXPECT_TRUE(keypoints->keypoints.empty());
    EXPECT_TRUE(keypoints->colors.empty());
    EXPECT_EQ(sizeof(KeypointMatch), 8u);
    EXPECT_EQ(sizeof(ImagePairMatches), 32u);
    EXPECT_EQ(sizeof(KeypointColor), 3u);
}

TEST(MatchingTypes, RejectedMatchesHoldComplementedIndices) {
    struct Case {
        KeypointMatch match;
        bool valid;
    };
    const Case cases[] = {
        {{0, 0}, true}, {{5, 7}, true}, {{~5, ~7}, false}, {{~0, 3}, false}, {{3, ~0}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isValidMatch(c.match), c.valid) << c.match.first << "," << c.match.second;
    }
    KeypointMatch rejected{12, 40};
    rejected.first = ~rejected.first;
    rejected.second = ~rejected.second;
    EXPECT_EQ(~rejected.first, 12);
    EXPECT_EQ(~rejected.second, 40);
}

}  // namespace
}  // namespace orb
