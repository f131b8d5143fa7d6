#pragma once

#include <cstddef>

namespace orb::internal {

// An int index (depths, offsets and node counts of the octree are ints) as a container index.
inline std::size_t at(int i) {
    return static_cast<std::size_t>(i);
}

}  // namespace orb::internal
