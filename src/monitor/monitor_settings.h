#pragma once

// The monitor's own settings, in its store (the application "Monitor"): the server it connected
// to last, read when its widget is made and written at each connect. Its language is the one
// both programs read (settings/application_settings.h).
//
// Threads and failures: as settings/setting.h.

#include "network/protocol/network_ports.h"
#include "settings/setting.h"

namespace orb::setting {

// The server's host as typed, optionally with ":port", which then wins over the port.
inline constexpr TextSetting kMonitorHost{"main/network_host", ""};
inline constexpr IntSetting kMonitorPort{"main/network_port", kDefaultControlPort};

}  // namespace orb::setting
