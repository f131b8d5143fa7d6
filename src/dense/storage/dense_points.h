#pragma once

// DensePoints: the in-memory point octree of one dense tile, where dense points are gathered
// before the cloud is stored as a node file. A fixed number of levels over a cubic root cell;
// every point sits in a deepest node (a leaf), quantised to 8 bits per axis inside the leaf's
// cube (dense_tree.h). After finalize() every inner node also holds coarse points, one per
// occupied 8 x 8 x 8 block of each child, so a viewer can draw any level without the leaves.
//
// Quantising a point of a leaf: q = trunc((p - min) * 256 / side) per axis, clamped to 0..255.
// A point on the leaf's upper face (a split plane, or the root's upper face) computes q = 256
// and is stored in the last cell as a valid point. Only a point outside its leaf's cube (outside
// the root cube; NaN coordinates likewise) is clamped and marked removed (bit 7), so that every
// reader skips it.
//
// Owns: its arrays. Threads: one thread at a time; build and finalize spread their loops over
// foundation's worker pool, with results identical at every thread count.
// Fails: memory exhaustion raises std::bad_alloc; merging refuses a different cube by result.

#include <cstdint>
#include <string>
#include <vector>

#include "dense/storage/dense_tree.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

class DensePoints {
  public:
    using Node = DenseTree::Node;

    // One point handed to addPoints and build.
    struct InputPoint {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 0};  // unit vector; stored as trunc(component * 127)
        std::uint8_t colour[3] = {0, 0, 0};
        std::uint8_t classByte = 0;  // bits 0-5 class, bit 6 passed through, bit 7 removed
    };

    // Empty arrays and bounds, zero cube and levels, no colours.
    DensePoints();

    // Sets the root cube at the box's minimum corner with the side step * 256 * 2^(levels - 1),
    // the least that covers the box's largest extent, and empties the octree. A leaf's
    // quantisation step is `step`. A box of no extent gives one level.
    // Fails: std::invalid_argument "Invalid dense point step" for a step that is not positive
    // and finite, or one so small that the box would need more than kMaxDenseLevels levels
    // (a tree no reader opens); the octree is unchanged then.
    void init(const Box3& box, double step);
    // Empties the nodes and points; cube and levels stay.
    void clear();
    // Adds a block: builds it when the octree holds no points, otherwise builds it in a
    // temporary octree of the same cube and merges that in. Fails: false when merging does.
    [[nodiscard]] bool addPoints(const std::vector<InputPoint>& block);
    // Where this tree stores a point (in its own coordinates): the centre of the 1/256 cell of
    // the leaf cube it descends to, as addPoints would quantise it. NaN coordinates give NaN.
    vector3<double> storedPosition(const InputPoint& point) const;
    // Replaces the tree by one built from the block (finalized when asked). Returns true.
    bool build(const std::vector<InputPoint>& block, bool finalize);
    // Computes the coarse points of every inner node, deepest inner level first.
    void finalize();
    // Merges another octree of the same cube and level count: nodes of one path end with the
    // other's records followed by this one's (coarse points concatenated). Nodes come out in
    // pre-order. Costs the other's nodes and records, the records of the nodes both hold and a
    // pass over the node table, not the whole tree: runs are moved to the end of `points`, so
    // the runs need not follow the node order, and the dead space they leave is dropped (all
    // runs rewritten in node order) once it outgrows a quarter of the live records.
    // Fails: false, nothing changed, when the cubes (exact comparison) or levels differ; true
    // at once when the other holds no points.
    [[nodiscard]] bool insertBlock(const DensePoints& other);
    // Appends a node at a path (octant numbers from the root) with the record range
    // (first, count). Fails: false, with "missing leaf node" printed, when a node on the path
    // before the last step is absent or the last slot is already taken; nothing appended then.
    [[nodiscard]] bool appendNode(const std::string& path, std::uint64_t first,
                                  std::uint64_t count);

    double origin[3];  // minimum corner of the root cube
    double size[3];    // side lengths of the root cube (equal after init)
    Box3 bounds;       // box of the points as the filler sets it; empty when constructed
    std::int32_t levels = 0;
    std::vector<Node> nodes;  // node 0 is the root
    std::vector<DenseTree::Point> points;
    std::vector<std::uint64_t> firstPoint;  // per node, index of its first record
    std::vector<std::uint64_t> pointCount;  // per node, number of its records
    bool hasColours = false;
};

// The index of an octree as readers keep it: cube, bounds, levels and node table (no offsets).
DenseTree::Index octreeIndex(const DensePoints& points);
// The numbers a node file gives the nodes of `points` (octree number -> file number, -1 for a
// node the walk never reaches): their pre-order, children in slot order, as the file stores them.
std::vector<std::int32_t> octreeFileNumbers(const DensePoints& points);
// The index of an octree numbered as its node file numbers it (octreeFileNumbers), and in
// `octreeNodes` the octree's number of each file number.
DenseTree::Index octreeFileIndex(const DensePoints& points, std::vector<std::int32_t>& octreeNodes);
// Copies the records of node `node` (a valid number) into `out`'s storage, pointer and count.
void copyOctreeNode(const DensePoints& points, std::size_t node, DenseTree::NodeData& out);

// The record of a point in the cube [minimum, maximum] (see the file comment).
DenseTree::Point quantiseDensePoint(const DensePoints::InputPoint& input, const double minimum[3],
                                    const double maximum[3]);

}  // namespace orb
