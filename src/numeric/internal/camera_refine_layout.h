#pragma once

namespace orb::internal {

// The parameters of the two- and three-view refinements: a 3x4 camera matrix is twelve shared
// entries, each point three parameters of its own.
constexpr int kCameraEntries = 12;
constexpr int kPointParameters = 3;

}  // namespace orb::internal
