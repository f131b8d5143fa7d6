#pragma once

// The property checked on untrusted WKT text, shared by the fuzz target and the replay test:
// parsing never fails or crashes, and printing a parsed tree and parsing the print again gives
// the same tree (so writing cannot change the structure of what was read).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crs/wkt_node.h"

namespace orb {

inline void fuzzWktNode(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WktNode tree = WktNode::parse(text);
    const std::string printed = tree.toString();
    const WktNode again = WktNode::parse(printed);
    if (again.toString() != printed) {
        std::abort();
    }
    for (const WktNode& c : tree.children) {
        (void)c.number();
    }
}

}  // namespace orb
