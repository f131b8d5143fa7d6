#pragma once

// The settings of photo metadata that adding photos and the reference pane's import from photo
// metadata read: whether the orientation angles and the location accuracies of the metadata are
// taken besides the location. The preferences dialog edits them (written as 0 and 1).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

inline constexpr FlagSetting kLoadXmpOrientation{"main/load_xmp_orientation", false};
inline constexpr FlagSetting kLoadXmpAccuracy{"main/load_xmp_accuracy", false};

}  // namespace orb::setting
