#pragma once

// The body of the tiled model index fuzz target, shared with its test: arbitrary bytes read as a
// tiled model file, as a stand-alone index stream and as an old index container.

#include <cstddef>
#include <cstdint>

namespace orb {

// The number of nodes of every form that read, summed; never throws, crashes or hangs.
std::uint64_t runTiledIndexFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace orb
