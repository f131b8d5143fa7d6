#pragma once

// The two ports of network processing: the control port, on which the interface, the monitor
// and scripts reach the server, and the dispatch port, on which processing nodes reach it. They
// are taken wherever an address names no port, and are the defaults of the port settings.

namespace orb {

inline constexpr int kDefaultControlPort = 5840;
inline constexpr int kDefaultDispatchPort = 5841;

}  // namespace orb
