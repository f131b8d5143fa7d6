#pragma once

// The settings the preferences, selection and small editing dialogs own: the daily update check
// (edited in the preferences, read by the main window at start-up) and the run-script dialog's
// script and arguments. The preferences dialog edits the settings of the libraries below
// it through their own declarations.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The update check at start-up, at most once a day; a non-zero integer is on.
inline constexpr SwitchSetting kCheckUpdates{"main/check_updates", true};
// Read when the run-script dialog is made, written by its OK.
inline constexpr TextSetting kScriptPath{"main/script_path", ""};
inline constexpr TextSetting kScriptArgs{"main/script_args", ""};

}  // namespace orb::setting
