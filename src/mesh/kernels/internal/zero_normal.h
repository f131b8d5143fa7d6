#pragma once

namespace orb::internal {

// A normal (or sum of normals) shorter than this has no direction: it is stored as zero.
constexpr float kZeroNormalLength = 1e-20f;

}  // namespace orb::internal
