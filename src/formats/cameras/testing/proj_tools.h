#pragma once

// Test support: PROJ's cs2cs as an independent oracle of coordinate conversions.

#include <array>
#include <string>

namespace orb::testing {

// Whether /usr/bin/cs2cs runs.
bool cs2csAvailable();
// The point carried from the PROJ definition `from` to `to` by cs2cs (12 decimals). Fails:
// std::runtime_error when cs2cs does not run or answers otherwise.
std::array<double, 3> cs2cs(const std::string& from, const std::string& to,
                            const std::array<double, 3>& point);

}  // namespace orb::testing
