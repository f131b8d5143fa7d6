#pragma once

// The text form of numbers, vectors and matrices in project, component and exchange files,
// always in the classic locale.
//
// Threads: pure functions, safe on any thread.

#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// The text form of numbers, vectors and matrices stored in project, component and exchange files.
// Everything here works in the classic ("C") locale whatever the process locale is: the decimal
// separator is always a point and there are no thousands separators.

// Significant digits of toString(float): general notation as printf's %.8g.
inline constexpr int kFloatTextDigits = 8;
// Significant digits of toString(double): general notation as printf's %.17g.
inline constexpr int kDoubleTextDigits = 17;
// Digits after the point of toStringScientific(double) and of the vector and matrix writers.
inline constexpr int kScientificTextDigits = 16;

// "true" or "false".
std::string toString(bool value);
// Decimal integers, a leading '-' for negative values.
std::string toString(int value);
std::string toString(long value);
std::string toString(long long value);
std::string toString(unsigned int value);
std::string toString(unsigned long value);
std::string toString(unsigned long long value);
// General notation (as %g) with 8 significant digits, trailing zeros and point removed:
// 1.f/3 gives "0.33333334", 0.1f gives "0.1". When 8 digits would not read back as the same
// float, 9 are written, so every float survives a write and a read unchanged.
std::string toString(float value);
// General notation with 17 significant digits: 0.1 gives "0.10000000000000001", 1 gives "1",
// 1e20 gives "1e+20". Reads back as the same double.
std::string toString(double value);
// Scientific notation with 16 digits after the point and at least two exponent digits:
// 1 gives "1.0000000000000000e+00". Reads back as the same double.
std::string toStringScientific(double value);
// The 3 components in the notation of toStringScientific, separated by one blank.
std::string toString(const vector3<double>& value);
// The 9 elements row by row, notation of toStringScientific, one blank between.
std::string toString(const Matrix3x3& value);
// The 16 elements row by row, notation of toStringScientific, one blank between.
std::string toString(const Matrix4x4& value);
// All elements in the notation of toStringScientific, one blank between; empty for no elements.
std::string toString(const std::vector<double>& values);
// The text itself (a null pointer gives the empty text).
std::string toString(const char* text);
std::string toString(const std::string& text);

// General notation (as %g) with at least minDigits significant digits, and as many more as the
// value needs to read back exactly as the same float or double (at most 9 or 17). Infinities and
// NaN give "inf", "-inf", "nan" or "-nan". Locale independent.
std::string toStringRoundTrip(float value, int minDigits);
std::string toStringRoundTrip(double value, int minDigits);

// Readers of a fixed count of numbers: white space before each number is skipped (any white
// space separates numbers) and what follows the last number is not examined. They return false
// when a number is missing or cannot be read; the target may then hold part of the numbers and
// must not be used.
// 16 numbers, row by row.
[[nodiscard]] bool fromString(const std::string& text, Matrix4x4& value);
// 9 numbers, row by row.
[[nodiscard]] bool fromString(const std::string& text, Matrix3x3& value);
// 3 numbers.
[[nodiscard]] bool fromString(const std::string& text, vector3<double>& value);
// 1 number.
[[nodiscard]] bool fromString(const std::string& text, double& value);
// Appends every number up to the first text that is no number (the vector is not cleared);
// always returns true.
bool fromString(const std::string& text, std::vector<double>& values);

// Readers of one value returning it. Leading white space is skipped and reading stops where
// the number ends ("12abc" gives 12).
// int: the number, or 0 when the text does not begin with a number in the range of int.
// unsigned long long, float, double: the number, or 0 when none can be read; a number beyond
// the range gives the nearest limit of the type, as a standard stream does.
// std::string: a copy of the text.
template <class T>
T fromString(const std::string& text);
template <>
int fromString<int>(const std::string& text);
template <>
unsigned long long fromString<unsigned long long>(const std::string& text);
template <>
float fromString<float>(const std::string& text);
template <>
double fromString<double>(const std::string& text);
template <>
std::string fromString<std::string>(const std::string& text);

// True exactly for "yes", "true" and "1" (whole text, case-sensitive); false for anything else.
bool parseBool(const std::string& text);

// Makes any byte string acceptable as XML character data: every byte below 0x20 other than tab,
// line feed and carriage return becomes '?'. Other bytes stay; the length never changes.
void sanitizeXmlText(std::string& text);

}  // namespace orb
