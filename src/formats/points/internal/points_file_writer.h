#pragma once

// The common part of the writers of one plain output file: the file under its temporary name,
// discarded unless closed successfully, and the number formatting of the text formats.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "formats/points/points_writer.h"
#include "foundation/staged_file.h"

namespace orb::internal {

// Most points whose count fits the 12-character count fields of the text headers, so that the
// header rewritten at close keeps the length of the provisional one.
inline constexpr std::uint64_t kMaxTwelveDigitCount = 999999999999ull;

class PointsFileWriter : public PointsWriter {
  public:
    void discard() override { file_.discard(); }

  protected:
    // Commits the file: false (nothing under the final name) when a write failed.
    [[nodiscard]] bool finish() { return file_.commit(); }

    StagedFile file_;
};

// Appends the bytes of an arithmetic value in little-endian order.
template <class T>
void putLittleEndian(std::string& out, T value) {
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
    }
    out.append(bytes, sizeof(T));
}

// Appends `value` in fixed notation with `precision` digits after the point (clamped to 0..64;
// precision 0 writes no point), classic form whatever the locale.
void appendFixed(std::string& out, double value, int precision);
// Appends the decimal digits of `value`.
void appendInteger(std::string& out, std::int64_t value);
// `value` in decimal, padded with spaces on the right to `width` characters.
std::string leftJustified(std::uint64_t value, std::size_t width);

}  // namespace orb::internal
