#pragma once

// The settings both programs share: each keeps them in its own store (the desktop program's and
// the monitor's), and no library below the preferences dialog reads them.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The interface language, a code such as "en" (empty: no translation is loaded). Read at
// start-up; the desktop program's preferences dialog edits it.
inline constexpr TextSetting kLanguage{"main/language", "en"};

}  // namespace orb::setting
