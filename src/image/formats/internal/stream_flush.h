#pragma once

#include <ostream>

namespace orb::internal {

// Flushes an encoder's output stream; false when it fails, whether it reports that by its state
// or by an exception (a stream with exceptions enabled), so that a C decoder's callback can
// report it without an exception crossing C frames.
inline bool flushStream(std::ostream& stream) noexcept {
    try {
        stream.flush();
        return !stream.fail();
    } catch (...) {
        return false;
    }
}

}  // namespace orb::internal
