#pragma once

#include <cstddef>

namespace orb::internal {

// Index i clamped to [0, n - 1]: the replicated border of a row or column of n elements (n > 0).
inline std::size_t clampIndex(std::ptrdiff_t i, std::size_t n) {
    if (i < 0) {
        return 0;
    }
    return static_cast<std::size_t>(i) >= n ? n - 1 : static_cast<std::size_t>(i);
}

}  // namespace orb::internal
