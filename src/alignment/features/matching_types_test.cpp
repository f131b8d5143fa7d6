/*
 * Checks two small rules of the matching records with tables of cases: which detector type a
 * stored number gives, and when a match counts as valid.
 */
#include "alignment/features/matching_types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orb {
namespace matching_types_test {

TEST(MatchingTypes, DetectorTypesConvertFromTheirStoredNumbers) {
    struct Case {
        int32_t number;
        DetectorType type;
    };
    const Case cases[] = {{1, DetectorType::Blob},
                          {2, DetectorType::Corner},
                          {0, DetectorType::Corner},
                          {3, DetectorType::Corner},
                          {-1, DetectorType::Corner}};
    for (const Case& c : cases) {
        EXPECT_EQ(detectorTypeFromNumber(c.number), c.type) << c.number;
    }
}

TEST(MatchingTypes, RejectedMatchesHoldComplementedIndices) {
    struct Case {
        KeypointMatch match;
        bool valid;
    };
    // ~5 is -6 and ~0 is -1, so even index 0 turns negative when complemented; one negative index
    // is enough to make the match invalid.
    const Case cases[] = {
        {{0, 0}, true}, {{5, 7}, true}, {{~5, ~7}, false}, {{~0, 3}, false}, {{3, ~0}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isValidMatch(c.match), c.valid) << c.match.first << "," << c.match.second;
    }
}

}  // namespace matching_types_test

}  // namespace orb
