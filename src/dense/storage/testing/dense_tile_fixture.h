#pragma once

// Test support: small node files made by hand, and helpers to find and patch their fields, for
// round trips and for crafting damaged files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dense/storage/dense_tree.h"

namespace orb::testing {

// A tree to write: node table (any numbering), cube, levels and each node's points.
struct TileSpec {
    DenseTree::Index index;  // nodes, root cube, bounds, levels (offsets and sizes are filled)
    std::vector<std::vector<DenseTree::Point>> points;  // per node number
};

// Root with children in slots 1 and 6; child 6 has a child in slot 0 (levels 3). Node numbers
// in creation order: 0 root, 1 slot-6 child, 2 slot-1 child, 3 grandchild. Every node holds a
// few distinct points (node 2 none).
TileSpec sampleTile();

// The bytes of a node file: header, records (in reverse node order when `reverse`), index.
std::string nodeFileBytes(const TileSpec& spec, bool reverse = false);

// A point with every byte derived from `seed`.
DenseTree::Point samplePoint(int seed);

// Field access in a byte string (little-endian).
template <class T>
T peek(const std::string& bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}
template <class T>
void poke(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Offset of the index chunk (from the trailer), of the first index array and of the array
// with the tag ("TREE", "OFFS", "SIZE"), and of the coordinate chunk.
std::uint64_t indexOffset(const std::string& bytes);
std::uint64_t arrayOffset(const std::string& bytes, const char* tag);
std::uint64_t coordinateOffset(const std::string& bytes);

}  // namespace orb::testing
