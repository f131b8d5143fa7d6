#pragma once

// Test support: the texts a number field of a reference line may hold, each with whether the
// line is still a record with it.

#include <cstddef>
#include <string>
#include <vector>

namespace orb::testing {

struct ReferenceNumberText {
    const char* text;
    bool kept;  // the line stays a record with this text in one of its number fields
};

// "nan", "inf" and "-inf" (words, which read as 0), "1/0", numbers past a double's range
// ("1e309", "1e999", which read as the largest double) and a word: no measured value, so the
// line is no record. Just inside: "1e308", "-.5" and the quotient "1/4".
const std::vector<ReferenceNumberText>& referenceNumberTexts();

// The fields joined by `delimiter`, the one at `index` replaced by `text`.
std::string referenceLine(std::vector<std::string> fields, std::size_t index,
                          const std::string& text, char delimiter);

}  // namespace orb::testing
