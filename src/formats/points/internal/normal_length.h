#pragma once

namespace orb::internal {

// Shortest normal that is still normalised when carried between coordinate systems; shorter
// ones become zero.
inline constexpr double kShortestNormal = 1e-20;

}  // namespace orb::internal
