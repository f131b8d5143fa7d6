#pragma once

// Reading the keyed text shared by several foreign calibration files: lines that start with a key
// followed by its values, in any order, with unknown lines ignored.

#include <cstddef>
#include <istream>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration_text.h"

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
// key counts. Returns false when a key or size key was not found.
inline bool readKeyedCalibrationText(std::istream& in, const char* delimiters,
                                     std::span<const char* const> keys, std::size_t valueColumn,
                                     std::span<const char* const> sizeKeys,
                                     KeyedCalibrationText& text) {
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
    return text.values.size() == keys.size() && text.sizes.size() == sizeKeys.size();
}
