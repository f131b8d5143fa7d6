#pragma once

// A debugging aid: writing a float plane as an 8-bit JPEG.
//
// Threads: a self-contained call; any thread. Fails: false, the old file (if any) left in place.

#include <cstddef>
#include <string>

namespace orb {

// Debugging aid: writes a single-channel float plane (row stride in elements) as an 8-bit JPEG,
// the plane's minimum mapped to 0 and its maximum to 255 (truncated). A flat plane is written
// black. The file is written under a temporary name and renamed into place.
// Fails: false for null pixels, an empty plane or when the file cannot be written.
[[nodiscard]] bool dumpPlane(const float* pixels, size_t stride, size_t width, size_t height,
                             const std::string& path);

}  // namespace orb
