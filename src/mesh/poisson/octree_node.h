#pragma once

// Octree nodes of the Poisson solver: the node record, the per-reconstruction arena that numbers
// nodes and hands out children eight at a time, traversal and counting, integer keys of centres
// and corners, 27-node neighbourhoods with their per-depth caches, and the level index that
// orders the nodes by depth and z slice and renumbers them.
//
// Conventions: the tree covers the unit cube; a node of depth d has cells of width 2^-d, its
// offsets count such cells from the cube's low corner. Child c covers the half x = bit 0 of c,
// y = bit 1, z = bit 2 (0 = lower half). Per-node data of the solver lives in flat arrays indexed
// by OctNode::index.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orb {

class NodeArena;

// One octree node; siblings are stored as eight consecutive records.
// Borrows: parent and children, which belong to the NodeArena that made them.
struct OctNode {
    static constexpr int kMaxDepth = 19;

    // Bits 0-4 depth, 5-23 x offset, 24-42 y offset, 43-61 z offset.
    uint64_t location = 0;
    OctNode* parent = nullptr;
    OctNode* children = nullptr;  // first of eight, or null for a leaf
    int index = 0;

    static uint64_t makeLocation(int depth, int x, int y, int z);
    int depth() const { return static_cast<int>(location & 31u); }
    void offsets(int& x, int& y, int& z) const {
        constexpr uint64_t mask = (uint64_t{1} << 19) - 1;
        x = static_cast<int>((location >> 5) & mask);
        y = static_cast<int>((location >> 24) & mask);
        z = static_cast<int>((location >> 43) & mask);
    }
    // The child position (0..7) of this node within its parent; 0 for the root.
    int childBits() const {
        return static_cast<int>((location >> 5) & 1) | static_cast<int>((location >> 24) & 1) << 1 |
               static_cast<int>((location >> 43) & 1) << 2;
    }

    // Gives the node eight children drawn from `arena` (any previous children are dropped, their
    // memory stays with the arena). Returns true.
    // Fails: runtime_error "Index overflow" when the arena's counter is exhausted; bad_alloc.
    bool initChildren(NodeArena& arena);
    // Drops the links to children and parent; the memory stays with the arena.
    void release();

    // Pre-order successor of `node` inside the subtree of `root`; null `node` gives `root`; null at
    // the end.
    static const OctNode* nextInPreorder(const OctNode* root, const OctNode* node);
    static OctNode* nextInPreorder(OctNode* root, OctNode* node);

    // The node plus all descendants / leaves of the subtree / 0 for a leaf, else 1 + the deepest
    // child's value.
    static int countNodes(const OctNode* node);
    static int countLeaves(const OctNode* node);
    static int subtreeDepth(const OctNode* node);

    // Gives the node children if it has none and, when levels is not 1, recurses into each child
    // with levels - 1. levels >= 1. Fails: as initChildren.
    static void refineToDepth(OctNode* node, int levels, NodeArena& arena);

    // Cell centre and width (width formed in double, stored as float).
    void cellCenter(float center[3], float& width) const;

    // Key of the cell centre in units of 2^-(finestDepth + 1): per axis (2 offset + 1) <<
    // (finestDepth - depth). Fills key[3] and returns packKey of them.
    static uint64_t centerKey(const OctNode& node, int finestDepth, int key[3]);
    static uint64_t centerKey(int depth, int x, int y, int z, int finestDepth, int key[3]);
    // Key of cell corner `corner` (bit 0 x, bit 1 y, bit 2 z) in the same units: per axis
    // (offset + corner bit) << (finestDepth - depth + 1).
    static uint64_t cornerKey(const OctNode& node, int corner, int finestDepth, int key[3]);
    static uint64_t cornerKey(int depth, int x, int y, int z, int corner, int finestDepth,
                              int key[3]);
};

// x | y << 21 | z << 42.
uint64_t packKey(int x, int y, int z);

// The node numbering and node memory of one reconstruction. Every node made through an arena takes
// the arena's next index; children come from blocks of `blockSize` nodes and are released only
// with the whole arena. Each reconstruction owns its own arena, so two reconstructions in
// different threads never share a counter or a block.
// Owns: its blocks.
// Threads: one thread at a time.
class NodeArena {
  public:
    static constexpr int kDefaultBlockSize = 4096;

    explicit NodeArena(int blockSize = kDefaultBlockSize);
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    // Destroys every block (nodes released, then freed) and starts afresh with `blockSize`; the
    // counter is kept (nodes made outside the blocks, like an embedded root, keep their indices).
    void reset(int blockSize = kDefaultBlockSize);

    // The current counter, then increments it.
    // Fails: runtime_error "Index overflow" when the counter is 2147483647 (unchanged).
    int takeIndex();
    // Number of indices handed out so far: the size of per-node arrays during construction.
    int nodeCounter() const { return counter_; }
    // Sets the counter (a fresh reconstruction starts at 0).
    void setNodeCounter(int value) { counter_ = value; }

    // Eight consecutive nodes with fresh indices, null links and location 0.
    // Fails: bad_alloc when the block size is below 8 or memory runs out; "Index overflow".
    OctNode* takeEight();

    int blockSize() const { return blockSize_; }
    int blockCount() const { return static_cast<int>(blocks_.size()); }

  private:
    int counter_ = 0;
    int blockSize_ = kDefaultBlockSize;
    int blockIndex_ = -1;
    int remaining_ = 0;
    std::vector<std::unique_ptr<OctNode[]>> blocks_;
};

// The 27 nodes at a node's depth whose offsets differ from it by (a-1, b-1, c-1), at 9a + 3b + c
// (x slowest); entry 13 is the node; missing nodes are null.
struct Neighbourhood {
    OctNode* neighbours[27] = {};
    void clear();
};

// Where the neighbours of a node lie among its parent's neighbours' children, for neighbourhoods
// of radius R (27 nodes for 1, 125 for 2; slots numbered x slowest as in Neighbourhood): for a node
// at child position `bits`, parentSlot[bits][s] is the slot of neighbour s's parent in the
// parent's 27-node neighbourhood and child[bits][s] its child position there. Along one axis the
// neighbour at r (-R..R) lies at b + r half-cells of the parent's row: in parent neighbour
// floor((b + r) / 2), at child bit (b + r) & 1. Tables, so that a neighbourhood is filled by one
// lookup per slot rather than by comparing the offsets of every child of every parent neighbour.
template <int R>
struct ChildNeighbourSlots {
    static_assert(R == 1 || R == 2, "the parent's 27 neighbours reach two cells at most");
    static constexpr int kWidth = 2 * R + 1;
    static constexpr int kSlots = kWidth * kWidth * kWidth;
    uint8_t parentSlot[8][kSlots] = {};
    uint8_t child[8][kSlots] = {};
    constexpr ChildNeighbourSlots() {
        for (int bits = 0; bits < 8; ++bits) {
            for (int s = 0; s < kSlots; ++s) {
                const int r[3] = {s / (kWidth * kWidth) - R, (s / kWidth) % kWidth - R,
                                  s % kWidth - R};
                int slot = 0;
                int c = 0;
                for (int a = 0; a < 3; ++a) {
                    const int q = ((bits >> a) & 1) + r[a];
                    slot = 3 * slot + (q < 0 ? -1 : q >> 1) + 1;
                    c |= (q & 1) << a;
                }
                parentSlot[bits][s] = static_cast<uint8_t>(slot);
                child[bits][s] = static_cast<uint8_t>(c);
            }
        }
    }
};

template <int R>
inline constexpr ChildNeighbourSlots<R> kChildNeighbourSlots{};

// out[s], for every slot s of the radius-R neighbourhood of a node at child position `bits` whose
// parent neighbour (in `parents`, the parent's neighbourhood) exists and has children, becomes
// that neighbour; the other slots are left as they are.
template <int R>
void fillChildNeighbours(const Neighbourhood& parents, int bits, OctNode** out) {
    const uint8_t* parentSlot = kChildNeighbourSlots<R>.parentSlot[bits];
    const uint8_t* child = kChildNeighbourSlots<R>.child[bits];
    for (int s = 0; s < ChildNeighbourSlots<R>::kSlots; ++s) {
        const OctNode* m = parents.neighbours[parentSlot[s]];
        if (m != nullptr && m->children != nullptr) {
            out[s] = &m->children[child[s]];
        }
    }
}

// Gathers neighbourhoods, creating nodes where the depth-(d-1) node containing a neighbour cell
// exists; caches the last neighbourhood of every depth, which stays valid while no node loses its
// children (a key must not outlive a pruning of the nodes it has seen).
// Threads: one key per thread.
class NeighbourKey {
  public:
    int depth() const { return depth_; }
    // Drops the cache and makes depth + 1 cleared records (none for depth < 0).
    void setDepth(int depth);
    // The neighbourhood of `node`, filled, children being created in `arena` as needed.
    // Fails: logic_error when the node is deeper than the key; as OctNode::initChildren.
    Neighbourhood& collect(OctNode* node, NodeArena& arena);

  private:
    int depth_ = -1;
    std::vector<Neighbourhood> records_;
};

// As NeighbourKey from existing nodes only (never creates nodes).
// Threads: one key per thread; any number of keys may read one tree at once.
class ReadOnlyNeighbourKey {
  public:
    int depth() const { return depth_; }
    void setDepth(int depth);
    // Fails: logic_error when the node is deeper than the key.
    Neighbourhood& collect(const OctNode* node);

  private:
    int depth_ = -1;
    std::vector<Neighbourhood> records_;
};

// All nodes of a tree by depth, within a depth by z offset, among equal z offsets in pre-order.
// After rebuild every node's index equals its position.
// Borrows: the nodes. Threads: rebuilt by one thread; read by any number.
class LevelIndex {
  public:
    std::vector<OctNode*> nodes;
    std::vector<int> levelStart;               // levels + 1 entries
    int levels = 0;                            // deepest depth + 1
    std::vector<std::vector<int>> sliceStart;  // per depth 2^d + 1 entries, relative to levelStart

    // Rebuilds from `root`; when `formerIndex` is given, entry i receives the index the node at
    // position i had before. Then every node's index becomes its position.
    void rebuild(OctNode* root, std::vector<int>* formerIndex);
    // Positions [first, end) of the targetDepth nodes inside z slice `slice` of depth `depth`.
    std::pair<int, int> sliceSpan(int depth, int slice, int targetDepth) const;
    void clear();
    int nodeCount() const { return levelStart.empty() ? 0 : levelStart.back(); }

  private:
    void buildSlices(OctNode* root);
};

}  // namespace orb
