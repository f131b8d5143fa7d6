#pragma once

// Test support: the texts a number field of a reference line may hold, each with whether the
// whole field reads as a number, and its value when it does.

#include <cstddef>
#include <string>
#include <vector>

namespace orb::testing {

struct ReferenceNumberText {
    const char* text;
    bool number;       // the whole field reads as a number
    double value = 0;  // its value, when it does
};

// No number: "nan", "inf" and "-inf", "NA", "1/0", numbers past a double's range ("1e309",
// "1e999"), a word, and texts that only begin with a number: a decimal comma "8,5", "12abc",
// "1e5x", "0x10", "1/2/4", "1.2.3". Just inside: "1e308", "-.5", "5.", "+3", the quotient "1/4",
// "2.5E-1" and a number with blanks around it.
const std::vector<ReferenceNumberText>& referenceNumberTexts();

// The fields joined by `delimiter`, the one at `index` replaced by `text`.
std::string referenceLine(std::vector<std::string> fields, std::size_t index,
                          const std::string& text, char delimiter);

}  // namespace orb::testing
