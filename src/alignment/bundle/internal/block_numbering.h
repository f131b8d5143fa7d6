#pragma once

// The numbering of the bundle adjuster's reduced blocks by code: 0 the similarity, then the
// antennas, planes, stations, orientations and markers, each kind in its store's order.

#include <cstddef>

#include "alignment/bundle/block_optimizer.h"

namespace orb::internal {

// The kinds of reduced blocks, in numbering order; None past the last.
enum class BlockKind {
    Similarity,
    Antenna,
    Plane,
    Station,
    Orientation,
    Marker,
    None,
};

// A block code split into its kind and the index in that kind's store.
struct BlockSlot {
    BlockKind kind = BlockKind::None;
    std::size_t index = 0;
};

// The kind and store index of block code `code`; kind None when it is past the last marker.
BlockSlot blockSlot(const SFM::BlockOptimizer& o, std::size_t code);

// The code of block `index` of a kind (the similarity's index is 0).
std::size_t blockCode(const SFM::BlockOptimizer& o, BlockKind kind, std::size_t index);

// The number of codes: the similarity and every block of every kind.
std::size_t blockCodeCount(const SFM::BlockOptimizer& o);

}  // namespace orb::internal
