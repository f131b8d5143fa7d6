/*
 * Checks how octree nodes are located, numbered, walked and indexed, using small trees whose
 * counts and positions can be worked out by hand. An arena hands out children eight at a time
 * along with their running indices. Splitting or refining then grows the tree, and a pre-order
 * walk visits it. Neighbour keys gather the 27 cells around a node, with or without creating
 * missing ones. LevelIndex finally replaces the arena's numbering with one sorted by depth and z
 * slice, which the slice tables depend on.
 */
#include "mesh/poisson/octree_node.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <thread>

namespace orb {
namespace octree_node_test {

// A root numbered by its arena, as the solver makes it.
struct Tree {
    // Declared before the root, so it is destroyed after the node whose children were drawn from
    // it.
    NodeArena arena;
    OctNode root;
    // The root takes index 0, which is why its first child is expected at 1 further down.
    Tree() { root.index = arena.takeIndex(); }
};

TEST(OctNode, RootAloneCountsAndIndexes) {
    Tree t;
    EXPECT_EQ(OctNode::countNodes(&t.root), 1);
    EXPECT_EQ(OctNode::countLeaves(&t.root), 1);
    EXPECT_EQ(OctNode::subtreeDepth(&t.root), 0);
    // A null current node starts the walk; passing the last node of the subtree returns null,
    // which ends it.
    EXPECT_EQ(OctNode::nextInPreorder(&t.root, nullptr), &t.root);
    EXPECT_EQ(OctNode::nextInPreorder(&t.root, &t.root), nullptr);
    LevelIndex index;
    index.rebuild(&t.root, nullptr);
    EXPECT_EQ(index.levels, 1);
    // levelStart has one entry more than there are levels, so the nodes of depth d run from
    // levelStart[d] up to, not including, levelStart[d + 1]. The slice starts close with the same
    // kind of end mark.
    EXPECT_EQ(index.levelStart, (std::vector<int>{0, 1}));
    ASSERT_EQ(index.sliceStart.size(), 1u);
    EXPECT_EQ(index.sliceStart[0], (std::vector<int>{0, 1}));
}

TEST(OctNode, ChildrenGetLocationsAndParent) {
    Tree t;
    t.root.initChildren(t.arena);
    t.root.children[5].initChildren(t.arena);               // x high, y low, z high
    const OctNode& child = t.root.children[5].children[6];  // x low, y high, z high
    // Each level appends one bit per axis: x reads 1 then 0, giving 2; y reads 0 then 1, giving 1;
    // z reads 1 then 1, giving 3. Cells at depth 2 are 0.25 wide, so the x centre is (2 + 0.5) *
    // 0.25 = 0.625.
    EXPECT_EQ(child.depth(), 2);
    int x = 0;
    int y = 0;
    int z = 0;
    child.offsets(x, y, z);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(z, 3);
    EXPECT_EQ(child.parent, &t.root.children[5]);
    EXPECT_EQ(child.childBits(), 6);
    float c[3];
    float w = 0;
    child.cellCenter(c, w);
    EXPECT_EQ(w, 0.25f);
    EXPECT_EQ(c[0], 0.625f);
    EXPECT_EQ(c[1], 0.375f);
    EXPECT_EQ(c[2], 0.875f);
}

TEST(OctNode, DeepestOffsetsRoundTrip) {
    // The largest offset at depth 19 fills 19 bits. Three such offsets and five bits for the depth
    // make 62, so the top two bits of the location must stay clear.
    const int last = (1 << 19) - 1;
    OctNode n;
    n.location = OctNode::makeLocation(19, last, 0, last);
    int x = 0;
    int y = 0;
    int z = 0;
    n.offsets(x, y, z);
    EXPECT_EQ(n.depth(), 19);
    EXPECT_EQ(x, last);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, last);
    EXPECT_EQ(n.location >> 62, 0u);
}

TEST(OctNode, KeysOfTheRoot) {
    Tree t;
    int k[3];
    // Keys count in half cells of the finest depth, so with a maximum depth of 3 the cube spans 0
    // to 16 and its centre is at 8. That keeps centres and corners of different depths on one
    // integer grid.
    EXPECT_EQ(OctNode::centerKey(t.root, 3, k), packKey(8, 8, 8));
    EXPECT_EQ(k[0], 8);
    EXPECT_EQ(OctNode::cornerKey(t.root, 7, 3, k), packKey(16, 16, 16));
    EXPECT_EQ(k[2], 16);
    EXPECT_EQ(OctNode::cornerKey(t.root, 2, 3, k), packKey(0, 16, 0));
    // Each coordinate gets 21 bits of the key, x lowest.
    EXPECT_EQ(packKey(1, 2, 3), 1u | (2u << 21) | (uint64_t{3} << 42));
}

TEST(NodeArena, BlocksOf4096AreDrawnEightAtATime) {
    Tree t;
    std::vector<OctNode> parents(514);
    t.root.initChildren(t.arena);
    // The counter moves on by a whole block when the block is made, not by the eight nodes handed
    // out, so it reads 4097 while only indices 0 to 8 are in use.
    EXPECT_EQ(t.arena.nodeCounter(), 1 + 4096);
    EXPECT_EQ(t.arena.blockCount(), 1);
    EXPECT_EQ(t.root.children[0].index, 1);
    // The root made the first call and this loop makes 510 more, so the next one is number 512 and
    // 512 * 8 = 4096 uses the block up.
    for (int i = 1; i < 511; ++i) {
        parents[static_cast<size_t>(i)].initChildren(t.arena);
    }
    parents[511].initChildren(t.arena);  // the 512th call: the last eight of block one
    EXPECT_EQ(parents[511].children[7].index, 4096);
    EXPECT_EQ(t.arena.blockCount(), 1);
    parents[512].initChildren(t.arena);  // the 513th: a second block
    EXPECT_EQ(t.arena.blockCount(), 2);
    EXPECT_EQ(parents[512].children[0].index, 4097);
    EXPECT_EQ(t.arena.nodeCounter(), 1 + 2 * 4096);
}

TEST(NodeArena, RefusesBlocksBelowEightNodes) {
    NodeArena arena(7);
    OctNode root;
    // Children are drawn as a group of eight from a single block, so a block of seven can't serve
    // even one call. The failed call leaves the root fit to be split from another arena.
    EXPECT_THROW(root.initChildren(arena), std::bad_alloc);
    NodeArena eight(8);
    EXPECT_NO_THROW(root.initChildren(eight));
}

TEST(NodeArena, CounterStopsAtTheLargestIndex) {
    NodeArena arena;
    arena.setNodeCounter(INT_MAX - 1);
    EXPECT_EQ(arena.takeIndex(), INT_MAX - 1);
    // INT_MAX itself is not handed out: the counter has to move past each index it gives, and one
    // more step would overflow. The refusal leaves the counter where it was.
    EXPECT_THROW((void)arena.takeIndex(), std::runtime_error);
    EXPECT_EQ(arena.nodeCounter(), INT_MAX);
}

TEST(NodeArena, ArenasInParallelThreadsNumberIndependently) {
    // Each reconstruction owns its counter: two trees built at once get the same numbers as one
    // built alone.
    auto build = [](std::vector<int>& indices) {
        Tree t;
        OctNode::refineToDepth(&t.root, 4, t.arena);
        for (const OctNode* n = OctNode::nextInPreorder(&t.root, nullptr); n != nullptr;
             n = OctNode::nextInPreorder(&t.root, n)) {
            indices.push_back(n->index);
        }
    };
    std::vector<int> alone;
    build(alone);
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes to a vector of its own.
    std::vector<std::vector<int>> together(4);
    std::vector<std::thread> threads;
    for (auto& indices : together) {
        threads.emplace_back([&build, &indices] { build(indices); });
    }
    // Joining first makes the vectors complete before they are compared, and keeps the captured
    // references alive for as long as the threads run.
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& indices : together) {
        EXPECT_EQ(indices, alone);
    }
}

TEST(OctNode, RefineCountsAndPreorder) {
    Tree t;
    OctNode::refineToDepth(&t.root, 2, t.arena);
    EXPECT_EQ(OctNode::countNodes(&t.root), 1 + 8 + 64);
    EXPECT_EQ(OctNode::countLeaves(&t.root), 64);
    EXPECT_EQ(OctNode::subtreeDepth(&t.root), 2);
    // Pre-order: root, child 0, its 8 children, child 1, ...
    const OctNode* n = OctNode::nextInPreorder(&t.root, nullptr);
    n = OctNode::nextInPreorder(&t.root, n);
    EXPECT_EQ(n, &t.root.children[0]);
    n = OctNode::nextInPreorder(&t.root, n);
    EXPECT_EQ(n, &t.root.children[0].children[0]);
    // Seven steps pass the remaining siblings, and the eighth climbs back out of child 0 to child
    // 1.
    for (int i = 0; i < 8; ++i) {
        n = OctNode::nextInPreorder(&t.root, n);
    }
    EXPECT_EQ(n, &t.root.children[1]);
    // A walk inside a subtree stops at its end.
    const OctNode* sub = &t.root.children[3];
    // Child 3 and its eight children: the walk doesn't run on into child 4.
    EXPECT_EQ(OctNode::countNodes(sub), 9);
}

// The depth-d node at the given offsets, or null.
const OctNode* find(const OctNode& root, int d, int x, int y, int z) {
    const OctNode* n = &root;
    for (int level = 1; level <= d; ++level) {
        if (n->children == nullptr) {
            return nullptr;
        }
        const int s = d - level;
        n = &n->children[((x >> s) & 1) | ((y >> s) & 1) << 1 | ((z >> s) & 1) << 2];
    }
    return n;
}

TEST(NeighbourKey, GathersEverySameDepthNeighbour) {
    Tree t;
    OctNode::refineToDepth(&t.root, 3, t.arena);
    NeighbourKey key;
    key.setDepth(3);
    ReadOnlyNeighbourKey readOnly;
    readOnly.setDepth(3);
    struct Case {
        int x, y, z;
    };
    // An inner cell, two opposite corners of the cube, and a cell touching two of its faces.
    for (const Case c : {Case{3, 4, 2}, Case{0, 0, 0}, Case{7, 7, 7}, Case{0, 5, 7}}) {
        // The writable key takes a mutable node since it may add children to the tree; here the
        // tree is full to depth 3, so it has none to add.
        OctNode* node = const_cast<OctNode*>(find(t.root, 3, c.x, c.y, c.z));
        const Neighbourhood& n = key.collect(node, t.arena);
        const Neighbourhood& r = readOnly.collect(node);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                for (int e = 0; e < 3; ++e) {
                    const OctNode* expected =
                        find(t.root, 3, c.x + a - 1, c.y + b - 1, c.z + e - 1);
                    // Needed because find wraps offsets beyond the cube and would return a cell
                    // from the opposite side.
                    const bool outside = c.x + a - 1 < 0 || c.x + a - 1 > 7 || c.y + b - 1 < 0 ||
                                         c.y + b - 1 > 7 || c.z + e - 1 < 0 || c.z + e - 1 > 7;
                    // Slots run with x slowest and z fastest, so slot 13 is the node itself.
                    EXPECT_EQ(n.neighbours[9 * a + 3 * b + e], outside ? nullptr : expected);
                    EXPECT_EQ(r.neighbours[9 * a + 3 * b + e], outside ? nullptr : expected);
                }
            }
        }
    }
}

TEST(NeighbourKey, CreatesNeighboursOnlyWhenWritable) {
    Tree t;
    t.root.initChildren(t.arena);
    t.root.children[0].initChildren(t.arena);
    OctNode* node = &t.root.children[0].children[7];  // offsets (1, 1, 1) at depth 2
    ReadOnlyNeighbourKey readOnly;
    readOnly.setDepth(2);
    const Neighbourhood& r = readOnly.collect(node);
    EXPECT_EQ(r.neighbours[26], nullptr);  // (2, 2, 2) lies in child 7 of the root, a leaf
    // Counted after the read-only pass, so the difference below comes from the writable key alone.
    const int before = OctNode::countNodes(&t.root);
    NeighbourKey key;
    key.setDepth(2);
    const Neighbourhood& n = key.collect(node, t.arena);
    EXPECT_EQ(n.neighbours[26], find(t.root, 2, 2, 2, 2));
    ASSERT_NE(n.neighbours[26], nullptr);
    // The seven parent neighbours on the node's side were given children.
    EXPECT_EQ(OctNode::countNodes(&t.root), before + 7 * 8);
    for (const OctNode* m : n.neighbours) {
        EXPECT_NE(m, nullptr);
    }
    // At the cube's edge the neighbourhood stays incomplete; asked again it is the same and
    // makes nothing.
    OctNode* edge = &t.root.children[0].children[0];
    // Copied rather than bound: collect returns a reference, and a second call on the same key
    // could change what it refers to, leaving the comparison to test nothing.
    const Neighbourhood first = key.collect(edge, t.arena);
    const int made = OctNode::countNodes(&t.root);
    const Neighbourhood& again = key.collect(edge, t.arena);
    EXPECT_EQ(OctNode::countNodes(&t.root), made);
    for (int s = 0; s < 27; ++s) {
        EXPECT_EQ(again.neighbours[s], first.neighbours[s]);
    }
    // Slot 0 stands for offsets (-1, -1, -1), outside the cube, where no node can be made.
    EXPECT_EQ(again.neighbours[0], nullptr);
}

TEST(NeighbourKey, KeyShallowerThanNodeIsRefused) {
    Tree t;
    t.root.initChildren(t.arena);
    ReadOnlyNeighbourKey key;
    key.setDepth(0);
    // A key set to depth 0 has no room for a node at depth 1, and collect throws instead of going
    // past its levels.
    EXPECT_THROW(key.collect(&t.root.children[0]), std::logic_error);
}

TEST(LevelIndex, OrdersByDepthThenSliceAndRenumbers) {
    Tree t;
    OctNode::refineToDepth(&t.root, 1, t.arena);
    // Child 4 is split before child 1, so the arena numbers its children first although they lie
    // higher in z. The rebuild has to undo that order.
    t.root.children[4].initChildren(t.arena);  // z high
    t.root.children[1].initChildren(t.arena);  // z low
    std::vector<int> former;
    LevelIndex index;
    index.rebuild(&t.root, &former);
    EXPECT_EQ(index.levels, 3);
    // One root, eight children and sixteen grandchildren: 1, 1 + 8 = 9, 9 + 16 = 25.
    EXPECT_EQ(index.levelStart, (std::vector<int>{0, 1, 9, 25}));
    ASSERT_EQ(former.size(), 25u);
    EXPECT_EQ(former[0], 0);
    for (int d = 0; d < index.levels; ++d) {
        int lastZ = -1;
        for (int i = index.levelStart[d]; i < index.levelStart[d + 1]; ++i) {
            const OctNode* n = index.nodes[static_cast<size_t>(i)];
            EXPECT_EQ(n->depth(), d);
            // A node's index equals its position in the list after a rebuild; the slice tables
            // subtract a start from it to get a local number.
            EXPECT_EQ(n->index, i);
            int x = 0;
            int y = 0;
            int z = 0;
            n->offsets(x, y, z);
            EXPECT_GE(z, lastZ);
            lastZ = z;
        }
    }
    // Depth 2: child 1's children span z 0..1, child 4's z 2..3; four nodes per z slice.
    EXPECT_EQ(index.sliceStart[2], (std::vector<int>{0, 4, 8, 12, 16}));
    // The nodes of depth 2 inside slab 1 of depth 1, that is z 2 and 3: the slice starts 8 and 16,
    // shifted by the level start 9.
    EXPECT_EQ(index.sliceSpan(1, 1, 2), std::make_pair(9 + 8, 9 + 16));
    EXPECT_EQ(index.sliceSpan(1, 0, 1), std::make_pair(1, 5));
    // Within a slice, pre-order: child 1's children 0, 1, 2, 3 lie in slice 0.
    EXPECT_EQ(index.nodes[9], &t.root.children[1].children[0]);
    EXPECT_EQ(index.nodes[12], &t.root.children[1].children[3]);
}

}  // namespace octree_node_test
}  // namespace orb
