/*
 * Converts reference texts to doubles in three steps: beginsWithNumber looks at the first
 * characters, stringToDouble converts, and isMeasured rejects values out of range.
 */
#include "formats/cameras/internal/reference_numbers.h"

#include <cmath>
#include <limits>

#include "document/photos/meta_data.h"

namespace orb::internal {

bool isHemisphere(char c) {
    return c == 'N' || c == 'S' || c == 'E' || c == 'W';
}

// Checks the start only: " -.5" and "12abc" both pass, "-" and "abc" do not. "N 45" passes only
// with `hemisphere` set.
bool beginsWithNumber(const std::string& text, bool hemisphere) {
    std::size_t i = text.find_first_not_of(" \t");
    if (hemisphere && i != std::string::npos && isHemisphere(text[i])) {
        i = text.find_first_not_of(" \t", i + 1);
    }
    if (i == std::string::npos) {
        return false;
    }
    if (text[i] == '+' || text[i] == '-') {
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
    }
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

bool isMeasured(double value) {
    return std::isfinite(value) && std::abs(value) < std::numeric_limits<double>::max();
}

bool readMeasuredNumber(const std::string& text, double& value) {
    if (!beginsWithNumber(text, false)) {
        return false;
    }
    // Stored before the range check, so `value` may have changed even when the result is false.
    value = stringToDouble(text);
    return isMeasured(value);
}

// Stops at the first bad text, with earlier components already stored: "12", "x", "3" sets x to 12
// and returns false.
bool readMeasuredNumbers(const std::array<std::string, 3>& texts, vector3<double>& value) {
    return readMeasuredNumber(texts[0], value.x) && readMeasuredNumber(texts[1], value.y) &&
           readMeasuredNumber(texts[2], value.z);
}

}  // namespace orb::internal
