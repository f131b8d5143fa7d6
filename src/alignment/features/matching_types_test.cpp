#include "alignment/features/matching_types.h"

#include <gtest/gtest.h>

namespace orb {
namespace {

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
}

}  // namespace
}  // namespace orb
