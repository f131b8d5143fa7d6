#include "formats/cameras/testing/reference_numbers.h"

namespace orb::testing {

const std::vector<ReferenceNumberText>& referenceNumberTexts() {
    static const std::vector<ReferenceNumberText> texts = {
        {"nan", false},   {"inf", false}, {"-inf", false}, {"1/0", false}, {"1e309", false},
        {"1e999", false}, {"abc", false}, {"1e308", true}, {"-.5", true},  {"1/4", true},
    };
    return texts;
}

std::string referenceLine(std::vector<std::string> fields, std::size_t index,
                          const std::string& text, char delimiter) {
    fields.at(index) = text;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : std::string(1, delimiter)) + fields[i];
    }
    return line;
}

}  // namespace orb::testing
