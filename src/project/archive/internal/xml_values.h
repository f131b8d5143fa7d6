#pragma once

#include <string>

#include "document/model/entity_table.h"
#include "foundation/text_form.h"

namespace orb::internal {

// An entity key as the project XML writes it ("id" and reference attributes).
inline std::string keyText(EntityKey key) {
    return toString(static_cast<unsigned>(key));
}

// Whether two stored values differ, NaN differing from everything (itself included): a value
// that differs is written out.
inline bool differs(double a, double b) {
    return !(a == b);
}

}  // namespace orb::internal
