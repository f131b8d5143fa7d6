/* Scaling by a constant factor; pure functions, safe on any thread. */
#pragma once

namespace orb {

inline int scale(int value) {
    return 2 * value;
}

}  // namespace orb
