#pragma once

// Test support: `n` bytes of noise from a seeded generator (the same seed, the same bytes), the
// stand-in for a file of another kind or a damaged one that a reader must refuse.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace orb::testing {

inline std::string randomBytes(std::uint32_t seed, std::size_t n) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

}  // namespace orb::testing
