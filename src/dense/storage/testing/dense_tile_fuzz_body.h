#pragma once

// The body of the dense tile fuzz target, shared with its test: arbitrary bytes opened as a node
// file held in memory, every node read and the extent computed.

#include <cstddef>
#include <cstdint>

namespace orb {

// The number of valid points read from every node, or -1 when the bytes do not open as a node
// file. Node reads that fail are skipped. Never throws, crashes or hangs on any input.
std::int64_t runDenseTileFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace orb
