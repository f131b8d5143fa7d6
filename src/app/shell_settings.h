#pragma once

// The settings of the program's shell: the main window's (the magic wand's tolerance, the save
// dialog's last filter, the day of the last update check, the address of the documentation).
// The node mode reads the processing settings through their own declarations
// (commands/processing/processing_settings.h) when its command line does not set them.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The magic wand's colour tolerance, read when the main window is made and written by its
// options dialog.
inline constexpr IntSetting kWandTolerance{"main/wand_tolerance", 16};
// The text of the save dialog's filter accepted last; empty (or absent) for the XML project's.
inline constexpr TextSetting kProjectFormat{"main/project_format", ""};
// The day ("yyyy-MM-dd") the update check last ran.
inline constexpr TextSetting kLastUpdateCheck{"main/last_update_check", ""};
// The page Help > Contents opens.
inline constexpr TextSetting kDocumentationUrl{"main/documentation_url",
                                               "https://www.orbisculp.org/docs/"};

}  // namespace orb::setting
