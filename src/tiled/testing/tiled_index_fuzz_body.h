#pragma once

// The body of the tiled model index fuzz target, shared with its test: arbitrary bytes read as a
// tiled model file, as a stand-alone index stream, as an old index container and as a tile record.

#include <cstddef>
#include <cstdint>

namespace orb {

// The decoding budget while the body runs: textures claiming more are refused.
inline constexpr std::uint64_t kTiledFuzzDecodeBudget = std::uint64_t{16} << 20;

// The number of nodes of every index form that read plus the pages of the record, summed; never
// throws, crashes or hangs. Runs under a decoding budget of kTiledFuzzDecodeBudget and aborts when
// memory runs out without the budget refusing (a reader that allocates from a header unasked).
std::uint64_t runTiledIndexFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace orb
