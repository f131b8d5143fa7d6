#pragma once

// The text form of a run's duration in its metadata ("match/duration", "optimize/duration"):
// seconds with 15 significant digits, classic locale.

#include <string>

namespace orb::internal {

std::string durationText(double seconds);

}  // namespace orb::internal
