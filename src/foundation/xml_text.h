#pragma once

// Text written into hand-made XML documents (COLLADA, KML).
//
// Threads: stateless.

#include <string>

namespace orb::internal {

// The text as XML character data or attribute value: "&", "<", ">", '"' and "'" as entities,
// tab, line feed and carriage return as character references (so attribute values keep them),
// and the other control characters, which XML 1.0 does not allow at all, dropped.
std::string xmlText(const std::string& text);

}  // namespace orb::internal
