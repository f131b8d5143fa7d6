/*
 * Works out where the nodes and points of an octree lie from the node table alone. Cubes are not
 * stored: one is derived either by climbing parent links from a node, or by halving the parent's
 * cube on the way down. The depth listing starts with the root's cube from the climb and then
 * descends by halving, and the resulting cursor supplies the cube in which a point's quantised
 * bytes are restored.
 */
#include "dense/storage/dense_tree.h"

#include <limits>

namespace orb {

namespace DenseTree {

// Starts with an inverted cube, minimum above maximum on each axis, so it reads as empty until a
// real cursor is assigned.
NodeData::NodeData() {
    const double big = std::numeric_limits<double>::max();
    for (int a = 0; a < 3; ++a) {
        cursor.minimum[a] = big;
        cursor.maximum[a] = -big;
    }
}

// Climbs from the node, keeping its offset and side as fractions of the cube reached so far.
// Example with root side 4 at origin 0, slot 1 and then slot 2 below it: the first step gives
// offset (0, 0.5, 0) and scale 0.5, the second (0.5, 0.25, 0) and 0.25, so the minimum is (2, 1,
// 0) and the side 1.
NodeCursor nodeCube(const Index& index, std::int32_t node) {
    double scale = 1;
    double offset[3] = {0, 0, 0};
    const auto count = static_cast<std::int64_t>(index.nodes.size());
    std::int32_t current = node;
    while (current > 0 && current < count) {
        const std::int32_t parent = index.nodes[static_cast<std::size_t>(current)].parent;
        if (parent < 0 || parent >= count) {
            break;
        }
        int slot = -1;
        for (int s = 0; s < 8; ++s) {
            if (index.nodes[static_cast<std::size_t>(parent)].child[s] == current) {
                slot = s;
                break;
            }
        }
        if (slot < 0) {
            break;
        }
        scale *= 0.5;
        for (int a = 0; a < 3; ++a) {
            // The older offset is halved before this slot's half is added, since it was measured
            // in a cube half as wide as the parent's.
            offset[a] = offset[a] * 0.5 + (((slot >> a) & 1) != 0 ? 0.5 : 0.0);
        }
        current = parent;
    }
    NodeCursor out;
    out.node = node;
    out.slot = 0;
    for (int a = 0; a < 3; ++a) {
        out.minimum[a] = index.rootOrigin[a] + offset[a] * index.rootSize[a];
        out.maximum[a] = out.minimum[a] + scale * index.rootSize[a];
    }
    return out;
}

int nodeDepth(const Index& index, std::int32_t node) {
    int depth = 0;
    const auto count = static_cast<std::int64_t>(index.nodes.size());
    std::int32_t current = node;
    // The table is built from pre-order masks, so parents come before children and the walk
    // ends; the bound keeps a hand-made table with a cycle from looping.
    while (current > 0 && current < count && depth < count) {
        current = index.nodes[static_cast<std::size_t>(current)].parent;
        // Tested before counting, so the missing parent of a root adds no level.
        if (current < 0) {
            break;
        }
        ++depth;
    }
    return depth;
}

// Siblings share the same computed midpoint, so their cubes meet without gap or overlap. Slot 5 of
// a cube from 0 to 4 gives x 2 to 4, y 0 to 2 and z 2 to 4.
void childCube(const double minimum[3], const double maximum[3], int slot, double childMinimum[3],
               double childMaximum[3]) {
    for (int a = 0; a < 3; ++a) {
        const double mid = (minimum[a] + maximum[a]) * 0.5;
        const bool upper = ((slot >> a) & 1) != 0;
        childMinimum[a] = upper ? mid : minimum[a];
        childMaximum[a] = upper ? maximum[a] : mid;
    }
}

// The parent's number and the slot index the table unchecked, so both must be valid. For an empty
// slot the cursor has node -1 but still the cube that child would fill.
NodeCursor childCursor(const Index& index, const NodeCursor& parent, int slot) {
    NodeCursor out;
    out.node = index.nodes[static_cast<std::size_t>(parent.node)].child[slot];
    out.slot = slot;
    childCube(parent.minimum, parent.maximum, slot, out.minimum, out.maximum);
    return out;
}

// Walks depth first with an explicit stack instead of recursion. Depth 0 gives the root alone; a
// depth below the deepest node gives an empty list.
std::vector<NodeCursor> nodesAtDepth(const Index& index, int depth) {
    std::vector<NodeCursor> out;
    if (index.nodes.empty() || depth < 0) {
        return out;
    }
    struct Step {
        NodeCursor cursor;
        int depth;
    };
    std::vector<Step> stack{{nodeCube(index, 0), 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // Nodes at the wanted depth are not expanded, so nothing beneath them is visited.
        if (step.depth == depth) {
            out.push_back(step.cursor);
            continue;
        }
        // Pushed in descending slot order so that slot 0 is visited first.
        for (int s = 7; s >= 0; --s) {
            if (index.nodes[static_cast<std::size_t>(step.cursor.node)].child[s] >= 0) {
                stack.push_back({childCursor(index, step.cursor, s), step.depth + 1});
            }
        }
    }
    return out;
}

// Adding 0.5 picks the middle of the cell, at most half a cell from any position inside it. In a
// cube from 0 to 4 a cell is 0.015625 wide, so byte 128 gives 2.0078125. The cube must be that of
// the node holding the point.
vector3<double> pointPosition(const NodeCursor& cube, const Point& point) {
    double p[3];
    for (int a = 0; a < 3; ++a) {
        const double step = (cube.maximum[a] - cube.minimum[a]) / kCellsPerAxis;
        p[a] = cube.minimum[a] + step * (point.position[a] + 0.5);
    }
    return {p[0], p[1], p[2]};
}

}  // namespace DenseTree

}  // namespace orb
