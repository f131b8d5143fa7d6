/*
 * Numbers become text through std::to_chars and come back through string streams set to the
 * classic locale, so the process locale affects neither direction. The integer overloads share
 * integerText. The floating-point ones share formatFloat, called either directly with a fixed
 * digit count or through roundTripText, which adds digits until the value reads back. Vectors and
 * matrices are written by joinScientific, and the fixed-count readers take their numbers one after
 * another from a single ClassicReader. No state outlives a call.
 */
#include "foundation/text_form.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace orb {

namespace {

// Largest text of one number: sign, 17 digits, point, exponent and slack.
constexpr size_t kNumberBufferSize = 64;

// The longest 64-bit integer takes 20 characters, so the buffer cannot run out and result.ec needs
// no check.
template <class T>
std::string integerText(T value) {
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// std::to_chars is locale independent, unlike printf and streams, which follow the C and C++
// global locales.
template <class T>
std::string formatFloat(T value, std::chars_format format, int precision) {
    char buffer[kNumberBufferSize];
    // precision counts significant digits in general format but digits after the point in
    // scientific. to_chars writes no terminating NUL, so the length comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

// The comparison is by value: a NaN equals nothing, itself included, so callers must deal with it
// beforehand.
template <class T>
bool readsBackAs(const std::string& text, T value) {
    T parsed{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return result.ec == std::errc() && parsed == value;
}

// Tries one digit more each time and returns the first text that reads back: 0.1 with minDigits 1
// gives "0.1" at once, while with minDigits 17 the loop is skipped and the result is
// "0.10000000000000001".
template <class T>
std::string roundTripText(T value, int minDigits) {
    // Infinities and NaN have no digits to search for, and a NaN would fail every comparison in
    // the loop.
    if (!std::isfinite(value)) {
        return formatFloat(value, std::chars_format::general, minDigits);
    }
    const int maxDigits = std::numeric_limits<T>::max_digits10;
    int digits = minDigits < 1 ? 1 : minDigits;
    for (; digits < maxDigits; ++digits) {
        std::string text = formatFloat(value, std::chars_format::general, digits);
        if (readsBackAs(text, value)) {
            return text;
        }
    }
    // max_digits10 digits are enough for any value of T, so this last text needs no check. A
    // larger minDigits also ends here and is cut to that count.
    return formatFloat(value, std::chars_format::general, maxDigits);
}

// An input stream over the text in the classic locale, whatever the global locale is.
class ClassicReader {
  public:
    explicit ClassicReader(const std::string& text) : stream_(text) {
        // A new stream takes the global locale, so this must come before the first read.
        stream_.imbue(std::locale::classic());
    }
    template <class T>
    bool read(T& value) {
        stream_ >> value;
        // Tests fail() and not eof(): a number that ends the text sets the end-of-file flag
        // although it was read correctly. Once a read has failed, the later ones fail too.
        return !stream_.fail();
    }

  private:
    std::istringstream stream_;
};

// Writes straight into values, so the numbers before a failure have already replaced the old ones.
template <class T>
bool readNumbers(const std::string& text, T* values, int count) {
    ClassicReader reader(text);
    for (int i = 0; i < count; ++i) {
        if (!reader.read(values[i])) {
            return false;
        }
    }
    return true;
}

template <class T>
std::string joinScientific(const T* values, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += toStringScientific(values[i]);
    }
    return text;
}

}  // namespace

std::string toString(bool value) {
    return value ? "true" : "false";
}
std::string toString(int value) {
    return integerText(value);
}
std::string toString(long value) {
    return integerText(value);
}
std::string toString(long long value) {
    return integerText(value);
}
std::string toString(unsigned int value) {
    return integerText(value);
}
std::string toString(unsigned long value) {
    return integerText(value);
}
std::string toString(unsigned long long value) {
    return integerText(value);
}

std::string toString(float value) {
    return roundTripText(value, kFloatTextDigits);
}

// 17 digits are max_digits10 of double, so the text reads back without the search that the float
// overload makes.
std::string toString(double value) {
    return formatFloat(value, std::chars_format::general, kDoubleTextDigits);
}

std::string toStringScientific(double value) {
    return formatFloat(value, std::chars_format::scientific, kScientificTextDigits);
}

std::string toString(const vector3<double>& value) {
    const double values[3] = {value.x, value.y, value.z};
    return joinScientific(values, 3);
}

std::string toString(const Matrix3x3& value) {
    return joinScientific(value.m, 9);
}
std::string toString(const Matrix4x4& value) {
    return joinScientific(value.m, 16);
}

std::string toString(const std::vector<double>& values) {
    return joinScientific(values.data(), values.size());
}

std::string toString(const char* text) {
    return text ? std::string(text) : std::string();
}
std::string toString(const std::string& text) {
    return text;
}

std::string toStringRoundTrip(float value, int minDigits) {
    return roundTripText(value, minDigits);
}

std::string toStringRoundTrip(double value, int minDigits) {
    return roundTripText(value, minDigits);
}

bool fromString(const std::string& text, Matrix4x4& value) {
    return readNumbers(text, value.m, 16);
}
bool fromString(const std::string& text, Matrix3x3& value) {
    return readNumbers(text, value.m, 9);
}

bool fromString(const std::string& text, vector3<double>& value) {
    // Starts from the old components because a read at the end of the text stores nothing: "1 2"
    // returns false with x and y replaced and z as it was.
    double v[3] = {value.x, value.y, value.z};
    const bool ok = readNumbers(text, v, 3);
    value = vector3<double>(v[0], v[1], v[2]);
    return ok;
}

bool fromString(const std::string& text, double& value) {
    return readNumbers(text, &value, 1);
}

// One failed read ends the loop, and its value is not appended.
bool fromString(const std::string& text, std::vector<double>& values) {
    ClassicReader reader(text);
    double value = 0;
    while (reader.read(value)) {
        values.push_back(value);
    }
    return true;
}

template <>
int fromString<int>(const std::string& text) {
    int value = 0;
    // For a number beyond the range the stream stores the nearest limit and fails, so the result
    // of read decides here: "99999999999" gives 0, not the largest int.
    return ClassicReader(text).read(value) ? value : 0;
}

template <>
unsigned long long fromString<unsigned long long>(const std::string& text) {
    unsigned long long value = 0;
    // The result of read is ignored on purpose of the range rule: a limit stored by a failed read
    // is kept. The initial 0 is what an empty text returns, as nothing is stored then.
    ClassicReader(text).read(value);
    return value;
}

template <>
float fromString<float>(const std::string& text) {
    float value = 0;
    ClassicReader(text).read(value);
    return value;
}

template <>
double fromString<double>(const std::string& text) {
    double value = 0;
    ClassicReader(text).read(value);
    return value;
}

template <>
std::string fromString<std::string>(const std::string& text) {
    return text;
}

bool parseBool(const std::string& text) {
    return text == "yes" || text == "true" || text == "1";
}

void sanitizeXmlText(std::string& text) {
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for less
        // than 0x20, which would turn every non-ASCII UTF-8 character into question marks.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            c = '?';
        }
    }
}

}  // namespace orb
