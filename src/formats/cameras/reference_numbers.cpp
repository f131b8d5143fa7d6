#include "formats/cameras/reference_numbers.h"

#include <cmath>
#include <limits>

#include <ostream>

#include "document/photos/meta_data.h"
#include "formats/cameras/reference_csv.h"
#include "foundation/log.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// The bytes of a field that is no number that an import's message shows (whole characters).
constexpr std::size_t kShownFieldBytes = 64;
// And of its place (which holds a label of the file's).
constexpr std::size_t kShownPlaceBytes = 128;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Digits with an optional point, at least one digit ("12", "12.", ".5", "1.25"), from `pos`;
// moves past them. False, pos untouched, when there is none.
bool skipUnsignedDecimal(std::string_view text, std::size_t& pos) {
    std::size_t i = pos;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    pos = i;
    return true;
}

// Whether the whole text is one decimal number of the stream's syntax: a sign, an unsigned
// decimal and an exponent of an optional sign and digits.
bool isDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (!skipUnsignedDecimal(text, i)) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        if (i == start) {
            return false;
        }
    }
    return i == text.size();
}

// A unit symbol of a degrees, minutes and seconds text at `pos` ("°" in UTF-8 or Latin-1, "'",
// "''", "\"", ":"); moves past it.
bool skipUnitSymbol(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) {
        return false;
    }
    const char c = text[pos];
    if (c == '\xB0' || c == '"' || c == ':') {
        ++pos;
        return true;
    }
    if (c == '\xC2' && pos + 1 < text.size() && text[pos + 1] == '\xB0') {
        pos += 2;
        return true;
    }
    if (c == '\'') {
        pos += pos + 1 < text.size() && text[pos + 1] == '\'' ? 2 : 1;
        return true;
    }
    return false;
}

void skipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
}

// Whether the whole (trimmed) text is a degrees, minutes and seconds form.
bool isDms(std::string_view text) {
    std::size_t i = 0;
    bool letter = false;
    if (i < text.size() && (isHemisphere(text[i]) || text[i] == '-' || text[i] == '+')) {
        letter = isHemisphere(text[i]);
        ++i;
        skipBlanks(text, i);
    }
    int numbers = 0;
    while (i < text.size() && (isDigit(text[i]) || text[i] == '.')) {
        if (++numbers > 3 || !skipUnsignedDecimal(text, i) || (i < text.size() && text[i] == '.')) {
            return false;  // "1.2.3": no number
        }
        skipBlanks(text, i);
        (void)skipUnitSymbol(text, i);  // "45 30' 15": a blank alone also separates
        skipBlanks(text, i);
    }
    if (numbers == 0) {
        return false;
    }
    if (i < text.size() && isHemisphere(text[i]) && !letter) {
        ++i;
    }
    return i == text.size();
}

}  // namespace

bool isHemisphere(char c) {
    return c == 'N' || c == 'S' || c == 'E' || c == 'W';
}

bool isMeasured(double value) {
    return std::isfinite(value) && std::abs(value) < std::numeric_limits<double>::max();
}

FieldReading readNumberField(std::string_view text, double& value) {
    const std::string_view field = trimmed(text);
    if (field.empty()) {
        return FieldReading::Empty;
    }
    const std::size_t slash = field.find('/');
    const bool number = slash == std::string_view::npos
                            ? isDecimal(field)
                            : isDecimal(trimmed(field.substr(0, slash))) &&
                                  isDecimal(trimmed(field.substr(slash + 1)));
    if (!number) {
        return FieldReading::NotANumber;
    }
    // The syntax is checked: stringToDouble reads the same value the stream gives, a/b divided.
    const double read = stringToDouble(std::string(field));
    if (!isMeasured(read)) {
        return FieldReading::NotANumber;
    }
    value = read;
    return FieldReading::Number;
}

FieldReading readAngleField(std::string_view text, double& value) {
    const std::string_view field = trimmed(text);
    if (field.empty()) {
        return FieldReading::Empty;
    }
    const bool dms = field.find_first_of("'\":\xB0") != std::string_view::npos;
    if (dms) {
        if (!isDms(field)) {
            return FieldReading::NotANumber;
        }
    } else {
        // A decimal number with a hemisphere letter at either end, as parseDmsAngle reads it.
        std::string_view number = field;
        if (isHemisphere(number.back())) {
            number.remove_suffix(1);
        } else if (isHemisphere(number.front())) {
            number.remove_prefix(1);
        }
        double unused = 0;
        if (readNumberField(number, unused) != FieldReading::Number) {
            return FieldReading::NotANumber;
        }
    }
    const double read = parseDmsAngle(std::string(field));
    if (!isMeasured(read)) {
        return FieldReading::NotANumber;
    }
    value = read;
    return FieldReading::Number;
}

FieldReading readIntegerField(std::string_view text, std::int32_t& value) {
    const std::string_view field = trimmed(text);
    if (field.empty()) {
        return FieldReading::Empty;
    }
    std::size_t i = field[0] == '+' || field[0] == '-' ? 1 : 0;
    if (i == field.size()) {
        return FieldReading::NotANumber;
    }
    std::int64_t magnitude = 0;
    for (; i < field.size(); ++i) {
        if (!isDigit(field[i])) {
            return FieldReading::NotANumber;
        }
        magnitude = magnitude * 10 + (field[i] - '0');
        if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return FieldReading::NotANumber;
        }
    }
    const std::int64_t signed_ = field[0] == '-' ? -magnitude : magnitude;
    if (signed_ > std::numeric_limits<std::int32_t>::max()) {
        return FieldReading::NotANumber;
    }
    value = static_cast<std::int32_t>(signed_);
    return FieldReading::Number;
}

void UnreadableNumbers::add(std::int64_t line, const std::string& text) {
    if (fields++ == 0) {
        firstLine = line;
        firstText = utf8::truncated(text, kShownFieldBytes);
    }
}

void UnreadableNumbers::add(const std::string& place, const std::string& text) {
    if (fields == 0) {
        firstPlace = utf8::truncated(place, kShownPlaceBytes);
    }
    add(0, text);
}

void UnreadableNumbers::merge(const UnreadableNumbers& other) {
    if (fields == 0) {
        firstLine = other.firstLine;
        firstPlace = other.firstPlace;
        firstText = other.firstText;
    }
    rows += other.rows;
    fields += other.fields;
}

std::string UnreadableNumbers::message() const {
    if (fields == 0) {
        return {};
    }
    const bool entries = words == Words::Entries;
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const auto shown = [](const std::string& text) {
        // Another file's bytes are shown, not sent to the terminal as they are, and the message
        // is UTF-8 for every reader of it (a script's warning, the pane's box).
        std::string out = utf8::repaired(text);
        for (char& c : out) {
            const auto u = static_cast<unsigned char>(c);
            c = u < 0x20 || u == 0x7F ? '?' : c;
        }
        return out;
    };
    const std::string where =
        firstPlace.empty() ? "on line " + std::to_string(firstLine) : "at " + shown(firstPlace);
    return (rows != 0
                ? count(rows, entries ? "entry" : "row", entries ? "entries" : "rows") + " and "
                : std::string()) +
           count(fields, entries ? "value" : "field", entries ? "values" : "fields") +
           " could not be read, the first " + where + ": \"" + shown(firstText) + "\" is no number";
}

void logUnreadableNumbers(const std::string& what, const UnreadableNumbers& unreadable) {
    if (!unreadable.empty()) {
        logOut() << "Warning: " << what << ": " << unreadable.message() << std::endl;
    }
}

}  // namespace orb
