#pragma once

// The body of the GeoKeys fuzz target, shared with the test that replays its corpus. Input
// layout: key count (u16, little-endian), double count (u16), the keys (u16 each), the doubles
// (8 bytes each), then the text. Reads the keys; a system that reads is written and read again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"

namespace orb {

inline void runGeoKeysFuzzInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return;
    }
    uint16_t keyCount = 0, doubleCount = 0;
    std::memcpy(&keyCount, data, 2);
    std::memcpy(&doubleCount, data + 2, 2);
    const size_t need = 4 + size_t{keyCount} * 2 + size_t{doubleCount} * 8;
    if (need > size) {
        return;
    }
    std::vector<std::uint16_t> keys(keyCount);
    std::vector<double> doubles(doubleCount);
    if (!keys.empty()) {
        std::memcpy(keys.data(), data + 4, keys.size() * 2);
    }
    if (!doubles.empty()) {
        std::memcpy(doubles.data(), data + 4 + keys.size() * 2, doubles.size() * 8);
    }
    const std::string ascii(reinterpret_cast<const char*>(data + need), size - need);
    CoordinateSystem cs("LOCAL");
    if (!cs.fromGeoKeys(keys, doubles, ascii)) {
        return;
    }
    std::vector<std::uint16_t> keys2;
    std::vector<double> doubles2;
    std::string ascii2;
    if (cs.toGeoKeys(keys2, doubles2, ascii2)) {
        CoordinateSystem back("LOCAL");
        (void)back.fromGeoKeys(keys2, doubles2, ascii2);  // only crashes and hangs count here
    }
}

}  // namespace orb
