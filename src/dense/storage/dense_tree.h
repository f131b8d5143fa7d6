#pragma once

// The shared vocabulary of a dense tile: the 10-byte point, the node table, the index every
// reader keeps, the position of one node and one node held in memory.
//
// Conventions. A tile is an octree over a root cube [origin, origin + size]. Child slot s (0..7)
// takes the upper half in x when bit 0 (value 1) of s is set, in y for bit 1 and in z for bit 2.
// The root is node 0 at depth 0; the full-resolution points lie at depth levels - 1, the nodes
// above hold coarse level-of-detail points. A point's position is quantised to 8 bits per axis
// inside the cube of the node that holds it: q = trunc((x - min) * 256 / side), restored as
// min + side / 256 * (q + 0.5). Class byte: bits 0-5 the class, bit 7 a removed point, bit 6
// no meaning of its own.

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/region.h"

namespace orb {

namespace DenseTree {

// Bit 7 of the class byte: the point was removed; every consumer skips it.
inline constexpr std::uint8_t kRemovedBit = 0x80;
// Bits 0 to 5 of the class byte: the point class (LAS classification code).
inline constexpr std::uint8_t kClassMask = 0x3F;
// Deepest tree of a tile (readers refuse deeper ones): beyond it the finest cell is below double
// precision.
inline constexpr std::int32_t kMaxDenseLevels = 48;
// Quantisation cells per axis of a node cube.
inline constexpr int kCellsPerAxis = 256;

// One point as stored: 10 bytes, no padding.
struct Point {
    std::uint8_t position[3];  // quantised in the node's cube
    std::int8_t normal[3];     // component = value / 127
    std::uint8_t colour[3];    // red, green, blue
    std::uint8_t classByte;    // class in bits 0-5, removed flag in bit 7

    bool isRemoved() const { return (classByte & kRemovedBit) != 0; }
    int pointClass() const { return classByte & kClassMask; }
};
static_assert(sizeof(Point) == 10, "a dense point is stored in exactly 10 bytes");

// One entry of the node table: the child in each slot (-1 for none) and the parent (-1 for the
// root).
struct Node {
    std::int32_t child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::int32_t parent = -1;
};

// The in-memory index of a tile, the same in every reader and editor.
struct Index {
    double rootOrigin[3] = {0, 0, 0};    // minimum corner of the root cube
    double rootSize[3] = {0, 0, 0};      // side lengths of the root cube
    Box3 bounds = emptyBox();            // box of the stored points (as the writer gave it)
    std::int32_t levels = 0;             // level count; leaves at depth levels - 1
    std::vector<Node> nodes;             // indexed by node number; node 0 is the root
    std::vector<std::uint64_t> offsets;  // record offset per node (empty for an in-memory tree)
    std::vector<std::uint32_t> sizes;    // record length per node (empty for an in-memory tree)
};

// The position of one node: its number (negative for none), its cube and the slot through which
// it was reached (0 for the root).
struct NodeCursor {
    std::int32_t node = 0;
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    std::int32_t slot = 0;
};

// One node in memory. After a read, `points` and `count` describe `storage`.
// Threads: a value; one thread at a time.
struct NodeData {
    NodeData();
    NodeCursor cursor;
    const Point* points = nullptr;
    std::uint64_t count = 0;
    std::vector<Point> storage;

    // Holds the cursor and no points (storage released): what a refused read leaves.
    void clear(const NodeCursor& at) {
        cursor = at;
        points = nullptr;
        count = 0;
        std::vector<Point>().swap(storage);
    }
    // Points `count` and `points` at `storage`.
    void adoptStorage() {
        points = storage.data();
        count = storage.size();
    }
};

// The cube of a node from its parent links (the cursor of the node with slot 0). A negative
// node number gives the root cube with that number. The walk stops at the root or where a node
// is not among its parent's children.
NodeCursor nodeCube(const Index& index, std::int32_t node);
// Parent links from the node to the root; 0 for the root and for a negative node number.
int nodeDepth(const Index& index, std::int32_t node);
// The cube of child `slot` of the cube [minimum, maximum]: on each axis the upper half when the
// slot's bit for it is set (value 1 x, 2 y, 4 z), else the lower; the midpoint is (min + max) / 2.
void childCube(const double minimum[3], const double maximum[3], int slot, double childMinimum[3],
               double childMaximum[3]);
// The cursor of child `slot` of the node at `parent` (the child's number taken from the table).
NodeCursor childCursor(const Index& index, const NodeCursor& parent, int slot);
// The nodes at depth `depth` in pre-order (children in slot order), with their cubes.
std::vector<NodeCursor> nodesAtDepth(const Index& index, int depth);
// The restored position of a point in the cube of a cursor (cell centres).
vector3<double> pointPosition(const NodeCursor& cube, const Point& point);

}  // namespace DenseTree

}  // namespace orb
