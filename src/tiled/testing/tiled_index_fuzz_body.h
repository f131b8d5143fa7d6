#pragma once

// The body of the tiled model index fuzz target, shared with its test: arbitrary bytes read as a
// tiled model file, as a stand-alone index stream, as an old index container and as a tile record.

#include <cstddef>
#include <cstdint>

namespace orb {

// The number of nodes of every index form that read plus the pages of the record, summed; never
// throws, crashes or hangs.
std::uint64_t runTiledIndexFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace orb
