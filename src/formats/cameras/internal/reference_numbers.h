#pragma once

// The numbers of a reference line (a location, an angle, an accuracy, a camera model's terms), as
// the reference text import, the flight-log readers and the VisionMap report reader take them: a
// field is a number only when the whole field, blanks around it aside, reads as one. "8,5" (a
// decimal comma), "12abc", "1e5x", "0x10", "NA" and "nan" are no numbers, where reading the first
// characters made them 8, 12, 100000, 0 and 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace orb::internal {

// How one field reads.
enum class FieldReading { Empty, Number, NotANumber };

// N, S, E or W (upper case only: "1e5" is a number).
bool isHemisphere(char c);

// Whether a value read from a reference field is a measured one: finite, and not the largest
// double, which is what a number past a double's range ("1e999") reads as.
bool isMeasured(double value);

// The whole field, blanks (spaces and tabs) around it aside, as one number of the classic locale:
// an optional sign, digits with an optional point ("12", "-0.5", ".5", "5."), an optional
// exponent ("1e5", "2.5E-3"), or a quotient a/b of two such numbers ("1/4", read as a divided by
// b); its value measured (isMeasured). Empty: blanks only. NotANumber: anything else, "8,5",
// "12abc", "1e5x", "0x10", "nan", "inf", "1e999", "1/0", "0/0", "1/2/4". `value` is set only for
// Number.
[[nodiscard]] FieldReading readNumberField(std::string_view text, double& value);

// A coordinate or angle field, read whole: a number as readNumberField with a hemisphere letter
// before or after it ("45.5 S", "S45.5"), or degrees, minutes and seconds: up to three unsigned
// decimal numbers, each followed by an optional unit symbol (the degree sign in UTF-8 or
// Latin-1, ', '', " or :), after an optional sign or hemisphere letter and before an optional
// hemisphere letter ("45:30:15", "45°30'15\"N", "-45:30", "30' 10°"). Its value is
// parseDmsAngle's (reference_csv.h). NotANumber for any other text ("45,5", "45:30:15:10",
// "45:3x").
[[nodiscard]] FieldReading readAngleField(std::string_view text, double& value);

// A whole field as a decimal integer of 32 bits (an optional sign and digits, blanks around it
// aside); "6000.5", "60x0" and "99999999999" are NotANumber.
[[nodiscard]] FieldReading readIntegerField(std::string_view text, std::int32_t& value);

}  // namespace orb::internal
