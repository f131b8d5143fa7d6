#pragma once

// The settings of the interface's connection to the network server: read by NetworkConnection
// (loadSettings) and edited on the preferences dialog's network page, which writes the truth
// values as 0 and 1.
//
// Threads and failures: as settings/setting.h.

#include "network/protocol/network_ports.h"
#include "settings/setting.h"

namespace orb::setting {

// Network processing switched on: the interface keeps a connection to the server.
inline constexpr FlagSetting kNetworkEnable{"main/network/enable", false};
// Host name or address of the control server.
inline constexpr TextSetting kNetworkHost{"main/network/host", ""};
// Control port of the server.
inline constexpr IntSetting kNetworkPort{"main/network/port", kDefaultControlPort};
// The network root: the folder shared by the machines of the network, against which task paths
// are written (networkBasePath, tasks/network_base_path.h). The key keeps its name, which users'
// stores hold.
inline constexpr TextSetting kNetworkBasePath{"main/network/root_path", ""};

}  // namespace orb::setting
