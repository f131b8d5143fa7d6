#pragma once

// How the section and member readers of a zipped project end a load.

#include <stdexcept>

namespace orb::internal {

// Ends the load. Fails: always, std::runtime_error with the message (one of the texts that
// ProjectArchiveReader::load lists).
[[noreturn]] inline void fail(const char* message) {
    throw std::runtime_error(message);
}

}  // namespace orb::internal
