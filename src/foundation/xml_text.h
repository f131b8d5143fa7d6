#pragma once

// Text written into XML documents made by hand rather than through XMLDocument (COLLADA, KML).
//
// Threads: stateless.

#include <string>

namespace orb {

// The text as XML character data or attribute value: "&", "<", ">", '"' and "'" as entities,
// tab, line feed and carriage return as character references (so attribute values keep them),
// and the other control characters, which XML 1.0 does not allow at all, dropped.
std::string xmlEscaped(const std::string& text);

}  // namespace orb
