#pragma once

namespace orb {

inline int detail() {
    return 1;
}

}  // namespace orb
