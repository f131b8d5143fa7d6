/*
 * Formats numbers for the text outputs with std::to_chars, which ignores the locale and writes no
 * terminator, so each append runs up to the returned end pointer.
 */
#include "formats/points/internal/points_file_writer.h"

#include <algorithm>
#include <charconv>

namespace orb::internal {

namespace {

// The widest fixed number: 309 integer digits of the largest double, sign, point, 64 decimals.
constexpr std::size_t kFixedBufferSize = 400;
constexpr int kMaxPrecision = 64;

}  // namespace

void appendFixed(std::string& out, double value, int precision) {
    char buffer[kFixedBufferSize];
    // The clamp bounds the text at 1 + 309 + 1 + 64 = 375 characters, so to_chars cannot run out
    // of buffer.
    const int digits = std::clamp(precision, 0, kMaxPrecision);
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string leftJustified(std::uint64_t value, std::size_t width) {
    std::string text;
    appendInteger(text, static_cast<std::int64_t>(value));
    // Longer text is not cut: 1234 at width 3 stays four characters.
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

}  // namespace orb::internal
