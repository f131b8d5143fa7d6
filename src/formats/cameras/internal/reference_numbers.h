#pragma once

// The numbers of a reference line (a location, an angle, an accuracy), as the reference text
// import and the flight-log readers take them: a field that holds no measured value makes its
// line no record, rather than a 0 or the largest double given to a camera.

#include <array>
#include <string>

#include "foundation/vector.h"

namespace orb::internal {

// N, S, E or W (upper case only: "1e5" is a number).
bool isHemisphere(char c);

// Whether the field begins with a number: after blanks (and, with `hemisphere`, a hemisphere
// letter and blanks) an optional sign, then a digit, or a point and a digit. A field without one
// ("abc", "nan", "inf", bytes of another file) reads as 0.
bool beginsWithNumber(const std::string& text, bool hemisphere);

// Whether a value read from a reference field is a measured one: finite, and not the largest
// double, which is what a number past a double's range ("1e999") reads as.
bool isMeasured(double value);

// The field as stringToDouble reads it (a quotient a/b as a divided by b) when it begins with a
// number (no hemisphere letter) and the value is measured. Fails: false for "nan", "inf",
// "-inf", "1e999", "0/0", "1/0" and text; `value` is then not to be used.
[[nodiscard]] bool readMeasuredNumber(const std::string& text, double& value);
// The three fields so, as x, y and z: false when one of them fails.
[[nodiscard]] bool readMeasuredNumbers(const std::array<std::string, 3>& texts,
                                       vector3<double>& value);

}  // namespace orb::internal
