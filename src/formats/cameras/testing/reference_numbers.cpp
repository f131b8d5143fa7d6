/*
 * Supplies a fixed table of number texts and builds a delimited line with one of them in a chosen
 * field.
 */
#include "formats/cameras/testing/reference_numbers.h"

namespace orb::testing {

const std::vector<ReferenceNumberText>& referenceNumberTexts() {
    // Built on the first call and kept, so the returned reference stays valid. Rows marked false
    // leave `value` at 0.
    static const std::vector<ReferenceNumberText> texts = {
        {"nan", false},         {"inf", false},   {"-inf", false},        {"NA", false},
        {"1/0", false},         {"1e309", false}, {"1e999", false},       {"abc", false},
        {"8,5", false},         {"12abc", false}, {"1e5x", false},        {"0x10", false},
        {"1/2/4", false},       {"1.2.3", false}, {"1e308", true, 1e308}, {"-.5", true, -0.5},
        {"5.", true, 5},        {"+3", true, 3},  {"1/4", true, 0.25},    {"2.5E-1", true, 0.25},
        {" 12.5 ", true, 12.5},
    };
    return texts;
}

std::string referenceLine(std::vector<std::string> fields, std::size_t index,
                          const std::string& text, char delimiter) {
    // An index past the last field throws std::out_of_range. `fields` is a copy, so the caller's
    // list is unchanged.
    fields.at(index) = text;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Fields a, b, c with "1/4" at index 1 and a comma give "a,1/4,c". Nothing is quoted:
        // "8,5" in a comma line makes two fields.
        line += (i == 0 ? "" : std::string(1, delimiter)) + fields[i];
    }
    return line;
}

}  // namespace orb::testing
