#pragma once

#include <cstddef>

namespace orb::internal {

// Whether point i takes part in an estimate: every point when there is no mask, otherwise those
// whose mask byte is non-zero.
inline bool selected(const unsigned char* mask, std::size_t i) {
    return !mask || mask[i] != 0;
}

}  // namespace orb::internal
