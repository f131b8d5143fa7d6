#pragma once

// The body of the point file fuzz target, shared with its test: arbitrary bytes read as a PLY
// point file and as an octree store.

#include <cstddef>
#include <cstdint>

namespace orb {

// The points the PLY reader and the octree store reader took from the bytes, each counted only
// when its read succeeded (so 0 when neither did). Never throws, crashes or hangs on any input.
std::uint64_t runPointFileFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace orb
