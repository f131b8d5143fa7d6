#pragma once

#include <cstdint>
#include <string>

#include "foundation/text_form.h"

namespace orb::internal {

// A signed element id as the old archive elements write it.
inline std::string idText(std::int32_t id) {
    return toString(static_cast<int>(id));
}

}  // namespace orb::internal
