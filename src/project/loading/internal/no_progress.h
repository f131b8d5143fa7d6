#pragma once

#include "foundation/progress.h"

namespace orb::internal {

// The callback of steps that report no progress of their own (loads and copies inside a larger
// operation).
inline const ProgressCallback kNoProgress;

}  // namespace orb::internal
