/*
 * Turns the text of calibration files into lines, tokens and numbers, and formats labels and times
 * for writing. The two number readers share numberStart and return 0 for text without a number, so
 * a caller that must tell a missing value from a zero has to check the text itself. Stream
 * settings are borrowed through a guard object, and the functions keep no state between calls.
 */
#include "camera/internal/calibration_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace orb {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The start of the number in the text: after white space and a '+' that precedes a digit or a
// point (from_chars takes only '-').
const char* numberStart(const std::string& text) {
    // Blank text yields the end pointer, an empty range that from_chars rejects. A '+' before
    // another sign is kept, so "+-5" reads as 0.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && isBlank(*p)) {
        ++p;
    }
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-' && *(p + 1) != '+') {
        ++p;
    }
    return p;
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

// imbue returns the previous locale, so one call both saves and replaces it. The other settings
// are saved before the body overwrites them. The stream must outlive this object.
ClassicStreamFormat::ClassicStreamFormat(std::ios& stream)
    : stream_(stream),
      locale_(stream.imbue(std::locale::classic())),
      flags_(stream.flags()),
      precision_(stream.precision()),
      width_(stream.width()),
      fill_(stream.fill()) {
    stream.flags(std::ios::dec | std::ios::skipws);
    stream.precision(6);
    stream.width(0);
    stream.fill(' ');
}

ClassicStreamFormat::~ClassicStreamFormat() {
    stream_.imbue(locale_);
    stream_.flags(flags_);
    stream_.precision(precision_);
    stream_.width(width_);
    stream_.fill(fill_);
}

std::vector<std::string> splitAnyOf(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    std::size_t position = 0;
    while (position < text.size()) {
        // Skipping delimiters first drops empty tokens: " a,,b" split at " ," gives "a" and "b".
        // Trailing delimiters end the loop.
        const std::size_t begin = text.find_first_not_of(delimiters, position);
        if (begin == std::string::npos) {
            break;
        }
        std::size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        tokens.push_back(text.substr(begin, end - begin));
        position = end;
    }
    return tokens;
}

std::istream& readLineAnyEnding(std::istream& in, std::string& line) {
    line.clear();
    // The true argument stops the sentry from skipping white space, which would swallow indents
    // and empty lines. After an unterminated last line eofbit is set, so the next call fails here
    // with an empty line.
    std::istream::sentry guard(in, true);
    if (!guard) {
        return in;
    }
    std::streambuf* buffer = in.rdbuf();
    constexpr auto eof = std::char_traits<char>::eof();
    for (;;) {
        // Kept as int so that a byte of value 255 is not taken for the end of the stream.
        const int c = buffer->sbumpc();
        if (c == eof) {
            in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return in;
        }
        if (c == '\n' || c == '\r') {
            // Only the opposite character completes a pair, so "\n\n" is still two line ends with
            // an empty line between them.
            const int partner = c == '\n' ? '\r' : '\n';
            if (buffer->sgetc() == partner) {
                buffer->sbumpc();
            }
            return in;
        }
        line.push_back(static_cast<char>(c));
    }
}

double leadingDouble(const std::string& text) {
    const char* begin = numberStart(text);
    const char* end = text.data() + text.size();
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars leaves value untouched here, but its ptr marks the end of the number: "1e999x"
    // passes "1e999" on and gives infinity.
    if (result.ec == std::errc::result_out_of_range) {
        // atof gives the overflowed or underflowed value; only the sign matters here.
        return std::strtod(std::string(begin, result.ptr).c_str(), nullptr);
    }
    return result.ec == std::errc() ? value : 0.0;
}

std::int32_t leadingInt32(const std::string& text) {
    const char* begin = numberStart(text);
    const char* end = text.data() + text.size();
    // Parsing in 64 bits lets 3000000000 be read and then clamped to 2147483647. Past 64 bits no
    // value is stored, so the sign alone picks the limit.
    std::int64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        return begin != end && *begin == '-' ? std::numeric_limits<std::int32_t>::min()
                                             : std::numeric_limits<std::int32_t>::max();
    }
    if (result.ec != std::errc()) {
        return 0;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::string formatLocalTime(const char* pattern) {
    const std::tm local = localNow();
    std::ostringstream text;
    // A new stream takes the global locale, which could change the weekday and month names.
    text.imbue(std::locale::classic());
    text << std::put_time(&local, pattern);
    return text.str();
}

std::string formatClockAndDate() {
    const std::tm t = localNow();
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%d", t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return text;
}

// The label is a copy, so the caller's string is unchanged. Tabs and other white space stay.
std::string underscoreSpaces(std::string label) {
    for (char& c : label) {
        if (c == ' ') {
            c = '_';
        }
    }
    return label;
}

}  // namespace orb
