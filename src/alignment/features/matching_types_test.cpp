#include "alignment/features/matching_types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orb {
namespace {

TEST(MatchingTypes, DetectorTypesConvertFromTheirStoredNumbers) {
    struct Case {
        int32_t number;
        DetectorType type;
    };
    const Case cases[] = {{1, DetectorType::Blob}, {2, DetectorType::Corner}};
    for (const Case& c : cases) {
        EXPECT_EQ(detectorTypeFromNumber(c.number), c.type) << c.number;
        EXPECT_EQ(static_cast<int32_t>(c.type), c.number);
    }
}

TEST(MatchingTypes, UnknownDetectorTypeNumbersAreRefusedByName) {
    for (const int32_t number : {0, 3, -1}) {
        try {
            (void)detectorTypeFromNumber(number);  // the call must throw
            ADD_FAILURE() << "detector type " << number << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Unknown detector type " + std::to_string(number) + " (1 blob, 2 corner)");
        }
    }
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
}

}  // namespace
}  // namespace orb
