#pragma once

namespace orb::internal {

// ln 4: the sample density of an octree node grows fourfold a level (on the surface), so
// log(density ratio) / kLn4 is a depth offset.
constexpr double kLn4 = 1.3862943611198906;

}  // namespace orb::internal
