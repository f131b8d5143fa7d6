#pragma once

#include <cstdint>

namespace orb::internal {

// One face around a vertex: the face and the corner (0-2) at which it uses the vertex.
struct FanEntry {
    std::uint32_t face;
    std::uint32_t corner;
};

}  // namespace orb::internal
