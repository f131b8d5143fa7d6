/*
 * Formats the build-time version numbers as text, the two longer forms building on the shortest.
 */
#include "app/version.h"

namespace orb {

std::string shortVersionText() {
    return std::to_string(kProgramVersion.major) + "." + std::to_string(kProgramVersion.minor) +
           "." + std::to_string(kProgramVersion.patch);
}

std::string longVersionText() {
    // The width is this build's own: 8-byte pointers give 64.
    return shortVersionText() + " build " + std::to_string(kProgramVersion.build) + " (" +
           std::to_string(sizeof(void*) * 8) + " bit)";
}

std::string fullVersionText() {
    return shortVersionText() + "." + std::to_string(kProgramVersion.build);
}

}  // namespace orb
