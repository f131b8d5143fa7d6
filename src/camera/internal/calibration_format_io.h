#pragma once

// Reading the keyed text shared by several foreign calibration files: lines that start with a key
// followed by its values, in any order, with unknown lines ignored.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "camera/internal/calibration_text.h"
#include "foundation/input_files.h"
#include "foundation/log.h"

namespace orb {

// Refuses a calibration text read through `in` that passed kMaxCalibrationFileBytes: such an
// input is not read to its end. Throws std::runtime_error "the file passes 16777216 bytes, more
// than its format holds", the reason alone, which the caller gives with the path in one message
// (a file that is no calibration is a false result; one refused for its size says so). False
// otherwise.
[[nodiscard]] inline bool refuseOverlongCalibration(const LimitedInput& in) {
    if (!in.exceeded()) {
        return false;
    }
    throw std::runtime_error(
        inputLimitMessage("the file", static_cast<std::uint64_t>(kMaxCalibrationFileBytes)));
}

// The tokens kept from a keyed calibration text.
struct KeyedCalibrationText {
    // Key -> its value token.
    std::map<std::string, std::string> values;
    // Size key -> the two tokens after it (pixel count, then size).
    std::map<std::string, std::pair<std::string, std::string>> sizes;
};

// Reads every line of `in`, split at `delimiters` into tokens. A line whose first token is one of
// `keys` gives that key its token number `valueColumn`; one whose first token is one of `sizeKeys`
// gives that key the next two tokens. Lines with too few tokens are ignored and the last line of a
// key counts. Returns false when a key or size key was not found, or when the text passes
// kMaxCalibrationFileBytes (an endless input is read no further).
[[nodiscard]] inline bool readKeyedCalibrationText(std::istream& source, const char* delimiters,
                                                   std::span<const char* const> keys,
                                                   std::size_t valueColumn,
                                                   std::span<const char* const> sizeKeys,
                                                   KeyedCalibrationText& text) {
    LimitedInput in(source, kMaxCalibrationFileBytes);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> tokens = splitAnyOf(line, delimiters);
        if (tokens.empty()) {
            continue;
        }
        for (const char* key : sizeKeys) {
            if (tokens[0] == key && tokens.size() >= 3) {
                text.sizes[key] = {tokens[1], tokens[2]};
            }
        }
        for (const char* key : keys) {
            if (tokens[0] == key && tokens.size() > valueColumn) {
                text.values[key] = tokens[valueColumn];
            }
        }
    }
    return !refuseOverlongCalibration(in) && text.values.size() == keys.size() &&
           text.sizes.size() == sizeKeys.size();
}

// Image size in pixels and pixel size, from the "H" (across) and "V" (down) size lines.
struct KeyedSensorSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
};

// Reads the "H" and "V" size lines of `text`; false when one is missing or a pixel count is not
// positive.
[[nodiscard]] inline bool keyedSensorSize(const KeyedCalibrationText& text, KeyedSensorSize& size) {
    const auto h = text.sizes.find("H");
    const auto v = text.sizes.find("V");
    if (h == text.sizes.end() || v == text.sizes.end()) {
        return false;
    }
    size.width = leadingInt32(h->second.first);
    size.height = leadingInt32(v->second.first);
    size.pixelWidth = leadingDouble(h->second.second);
    size.pixelHeight = leadingDouble(v->second.second);
    return size.width > 0 && size.height > 0;
}

}  // namespace orb
