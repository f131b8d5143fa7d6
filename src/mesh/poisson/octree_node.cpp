/*
 * Stores, numbers, walks and indexes the octree nodes. NodeArena hands out children in contiguous
 * groups of eight, which initChildren links to their parent and which the pre-order walk relies on
 * to step between siblings. The neighbour keys gather the 27 nodes around a node by recursing to
 * the root and keeping one record per depth, so neighbouring queries reuse their ancestors' work.
 * Once the tree has its shape, LevelIndex sorts the nodes by depth and z slice and replaces the
 * arena's numbers with positions. Indices taken before a rebuild must therefore be translated
 * through formerIndex.
 */
#include "mesh/poisson/octree_node.h"

#include <climits>
#include <new>
#include <stdexcept>

namespace orb {

namespace {

// Nineteen bits per axis hold the offsets of depth 19, the largest being 2^19 - 1; with five depth
// bits a location uses 62 bits.
constexpr uint64_t kOffsetMask = (uint64_t{1} << 19) - 1;

}  // namespace

// Offsets beyond 19 bits are cut without notice, so callers must stay within kMaxDepth. Depth 2
// with offsets (1, 3, 0) packs to 2 + 32 + 3 * 2^24 = 50331682.
uint64_t OctNode::makeLocation(int depth, int x, int y, int z) {
    return (static_cast<uint64_t>(depth) & 31u) | (static_cast<uint64_t>(x) & kOffsetMask) << 5 |
           (static_cast<uint64_t>(y) & kOffsetMask) << 24 |
           (static_cast<uint64_t>(z) & kOffsetMask) << 43;
}

// The arena is asked first, so if it throws the node keeps its former children. The index of each
// child was set when its block was made and is not touched here.
bool OctNode::initChildren(NodeArena& arena) {
    OctNode* made = arena.takeEight();
    if (made == nullptr) {
        throw std::runtime_error("Failed to initialize children in OctNode::initChildren");
    }
    children = made;
    int x = 0;
    int y = 0;
    int z = 0;
    offsets(x, y, z);
    const int d = depth() + 1;
    for (int c = 0; c < 8; ++c) {
        children[c].children = nullptr;
        children[c].parent = this;
        // Each axis doubles the parent's offset and adds the child's bit: under offsets (1, 0, 2),
        // child 5 lies at (3, 0, 5).
        children[c].location =
            makeLocation(d, 2 * x + (c & 1), 2 * y + ((c >> 1) & 1), 2 * z + ((c >> 2) & 1));
    }
    return true;
}

void OctNode::release() {
    children = nullptr;
    parent = nullptr;
}

const OctNode* OctNode::nextInPreorder(const OctNode* root, const OctNode* node) {
    if (node == nullptr) {
        return root;
    }
    if (node->children != nullptr) {
        return node->children;
    }
    // Climbs while the node is the last of its siblings, then steps to the next record. This works
    // only because siblings are contiguous. The test against root keeps a subtree walk from
    // leaving through root's own siblings.
    while (node != root && node->parent != nullptr) {
        const OctNode* first = node->parent->children;
        if (node - first != 7) {
            return node + 1;
        }
        node = node->parent;
    }
    return nullptr;
}

OctNode* OctNode::nextInPreorder(OctNode* root, OctNode* node) {
    return const_cast<OctNode*>(
        nextInPreorder(static_cast<const OctNode*>(root), static_cast<const OctNode*>(node)));
}

// A null node counts as 0, because the walk then starts and ends at null. A root with eight leaf
// children counts 9.
int OctNode::countNodes(const OctNode* node) {
    int count = 0;
    for (const OctNode* n = nextInPreorder(node, nullptr); n != nullptr;
         n = nextInPreorder(node, n)) {
        ++count;
    }
    return count;
}

int OctNode::countLeaves(const OctNode* node) {
    int count = 0;
    for (const OctNode* n = nextInPreorder(node, nullptr); n != nullptr;
         n = nextInPreorder(node, n)) {
        count += n->children == nullptr ? 1 : 0;
    }
    return count;
}

int OctNode::subtreeDepth(const OctNode* node) {
    // Depths are stored from the root of the tree, so the start node's depth is subtracted at the
    // end. Unlike the counting functions, this one needs a non-null node.
    const int base = node->depth();
    int deepest = base;
    for (const OctNode* n = nextInPreorder(node, nullptr); n != nullptr;
         n = nextInPreorder(node, n)) {
        deepest = std::max(deepest, n->depth());
    }
    return deepest - base;
}

void OctNode::refineToDepth(OctNode* node, int levels, NodeArena& arena) {
    if (node->children == nullptr) {
        node->initChildren(arena);
    }
    // Recursion ends only at exactly 1, which is why levels must start at 1 or more. Starting from
    // a leaf, levels = 2 creates 8 + 64 = 72 nodes.
    if (levels != 1) {
        for (int c = 0; c < 8; ++c) {
            refineToDepth(&node->children[c], levels - 1, arena);
        }
    }
}

void OctNode::cellCenter(float center[3], float& width) const {
    int o[3];
    offsets(o[0], o[1], o[2]);
    // At depth 2 the width is 0.25, and offset 3 has its centre at 3.5 * 0.25 = 0.875.
    width = static_cast<float>(1.0 / static_cast<double>(uint64_t{1} << depth()));
    for (int a = 0; a < 3; ++a) {
        center[a] = (static_cast<float>(o[a]) + 0.5f) * width;
    }
}

// Each value must lie in 0..2^21 - 1, or it spills into its neighbour's bits; a negative value
// would set all the bits above it.
uint64_t packKey(int x, int y, int z) {
    return static_cast<uint64_t>(x) | static_cast<uint64_t>(y) << 21 |
           static_cast<uint64_t>(z) << 42;
}

uint64_t OctNode::centerKey(int depth, int x, int y, int z, int finestDepth, int key[3]) {
    // The unit is half a finest cell, which makes every centre an integer. With finestDepth 3,
    // offset 1 of depth 1 gives 3 << 2 = 12 sixteenths, or 0.75. The depth must not exceed
    // finestDepth.
    const int shift = finestDepth - depth;
    key[0] = (2 * x + 1) << shift;
    key[1] = (2 * y + 1) << shift;
    key[2] = (2 * z + 1) << shift;
    return packKey(key[0], key[1], key[2]);
}

uint64_t OctNode::centerKey(const OctNode& node, int finestDepth, int key[3]) {
    int x = 0;
    int y = 0;
    int z = 0;
    node.offsets(x, y, z);
    return centerKey(node.depth(), x, y, z, finestDepth, key);
}

uint64_t OctNode::cornerKey(int depth, int x, int y, int z, int corner, int finestDepth,
                            int key[3]) {
    // One position gives the same key from whichever cell or depth it is reached. With finestDepth
    // 3, the middle of an axis is 1 << 3 = 8 from depth 1 and 2 << 2 = 8 from depth 2.
    const int shift = finestDepth - depth + 1;
    key[0] = (x + (corner & 1)) << shift;
    key[1] = (y + ((corner >> 1) & 1)) << shift;
    key[2] = (z + ((corner >> 2) & 1)) << shift;
    return packKey(key[0], key[1], key[2]);
}

uint64_t OctNode::cornerKey(const OctNode& node, int corner, int finestDepth, int key[3]) {
    int x = 0;
    int y = 0;
    int z = 0;
    node.offsets(x, y, z);
    return cornerKey(node.depth(), x, y, z, corner, finestDepth, key);
}

// ---- NodeArena

NodeArena::NodeArena(int blockSize) : blockSize_(blockSize) {}

NodeArena::~NodeArena() {
    reset(blockSize_);
}

// The old blockSize_ is needed to walk the existing blocks, so it is replaced only after they are
// freed. A root kept outside the blocks is not visited, and its child links must be dropped before
// it is walked again.
void NodeArena::reset(int blockSize) {
    for (auto& block : blocks_) {
        for (int i = 0; i < blockSize_; ++i) {
            block[static_cast<size_t>(i)].release();
        }
    }
    blocks_.clear();
    remaining_ = 0;
    blockSize_ = blockSize;
    blockIndex_ = -1;
}

int NodeArena::takeIndex() {
    // Tested before the increment, so the signed counter never overflows.
    if (counter_ == INT_MAX) {
        throw std::runtime_error("Index overflow");
    }
    return counter_++;
}

OctNode* NodeArena::takeEight() {
    if (blockSize_ < 8) {
        throw std::bad_alloc();
    }
    // Fewer than eight left means the rest of the block is abandoned. A block of 20 serves two
    // groups, and its last four nodes stay unused although they hold indices.
    if (remaining_ < 8) {
        if (static_cast<int>(blocks_.size()) == blockIndex_ + 1) {
            std::unique_ptr<OctNode[]> block(new OctNode[static_cast<size_t>(blockSize_)]);
            for (int i = 0; i < blockSize_; ++i) {
                // The whole block is numbered at once, so the counter can run ahead of the nodes
                // in the tree. Doing this before the block is stored means that a throw frees it
                // and leaves the block list as it was.
                block[static_cast<size_t>(i)].index = takeIndex();
            }
            blocks_.push_back(std::move(block));
        }
        ++blockIndex_;
        remaining_ = blockSize_;
    }
    OctNode* first =
        &blocks_[static_cast<size_t>(blockIndex_)][static_cast<size_t>(blockSize_ - remaining_)];
    remaining_ -= 8;
    return first;
}

// ---- Neighbourhoods

void Neighbourhood::clear() {
    for (OctNode*& n : neighbours) {
        n = nullptr;
    }
}

namespace {

std::vector<Neighbourhood> clearedRecords(int depth) {
    return depth >= 0 ? std::vector<Neighbourhood>(static_cast<size_t>(depth) + 1)
                      : std::vector<Neighbourhood>();
}

// Fills `out` for `node` from its parent's neighbourhood `parentHood`, giving childless parent
// neighbours children when `arena` is set. Entries whose parent neighbour is missing or childless
// are left as they are.
void fillFromParent(const OctNode* node, const Neighbourhood& parentHood, NodeArena* arena,
                    Neighbourhood& out) {
    const int bits = node->childBits();
    if (arena != nullptr) {
        // Children are made in a fixed order over the parent neighbours on the node's side: per
        // axis relative position 1 (same) or 2 * bit.
        const int b[3] = {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1};
        // These eight parent neighbours, the parent included, cover all 27 neighbours of the node.
        // An axis with bit 1 needs positions 1 and 2, one with bit 0 needs 1 and 0. The loop order
        // decides which node draws its indices first, so changing it changes the numbering.
        for (int ia = 0; ia < 2; ++ia) {
            for (int ib = 0; ib < 2; ++ib) {
                for (int ic = 0; ic < 2; ++ic) {
                    OctNode* m =
                        parentHood
                            .neighbours[9 * (ia == 0 ? 1 : 2 * b[0]) +
                                        3 * (ib == 0 ? 1 : 2 * b[1]) + (ic == 0 ? 1 : 2 * b[2])];
                    if (m != nullptr && m->children == nullptr) {
                        m->initChildren(*arena);
                    }
                }
            }
        }
    }
    // Must follow the creation above, since childless parent neighbours are skipped. Slot 13
    // receives the node itself, which is what the keys test to recognise a cached record.
    fillChildNeighbours<1>(parentHood, bits, out.neighbours);
}

// Called before records_ is indexed by the node's depth, which would otherwise run past its end.
void checkKeyDepth(int keyDepth, int nodeDepth) {
    if (nodeDepth > keyDepth) {
        throw std::logic_error("Neighbour key shallower than the node");
    }
}

}  // namespace

void NeighbourKey::setDepth(int depth) {
    depth_ = depth;
    records_ = clearedRecords(depth);
}

Neighbourhood& NeighbourKey::collect(OctNode* node, NodeArena& arena) {
    const int d = node->depth();
    checkKeyDepth(depth_, d);
    Neighbourhood& n = records_[static_cast<size_t>(d)];
    // A neighbourhood once filled holds every neighbour inside the cube (the parent neighbours on
    // the node's side were given children), so a node at the cube's edge, whose neighbourhood
    // stays incomplete, is not filled again on every call.
    if (n.neighbours[13] == node) {
        return n;
    }
    // Clearing comes before the recursion, so if making children throws, the half-done record is
    // not taken for a valid one later. The recursion writes only shallower records, so the
    // reference n stays valid. Callers lose the contents once another node of this depth is
    // collected.
    n.clear();
    if (node->parent == nullptr) {
        n.neighbours[13] = node;
        return n;
    }
    const Neighbourhood& parentHood = collect(node->parent, arena);
    fillFromParent(node, parentHood, &arena, n);
    return n;
}

void ReadOnlyNeighbourKey::setDepth(int depth) {
    depth_ = depth;
    records_ = clearedRecords(depth);
}

Neighbourhood& ReadOnlyNeighbourKey::collect(const OctNode* node) {
    const int d = node->depth();
    checkKeyDepth(depth_, d);
    Neighbourhood& n = records_[static_cast<size_t>(d)];
    // A cached record is returned as it was gathered: neighbours created since then stay null
    // until another node of this depth replaces the record or setDepth drops it.
    if (n.neighbours[13] == node) {
        return n;
    }
    n.clear();
    if (node->parent == nullptr) {
        n.neighbours[13] = const_cast<OctNode*>(node);
        return n;
    }
    const Neighbourhood& parentHood = collect(node->parent);
    fillFromParent(node, parentHood, nullptr, n);
    return n;
}

// ---- LevelIndex

void LevelIndex::clear() {
    nodes.clear();
    levelStart.clear();
    sliceStart.clear();
    levels = 0;
}

void LevelIndex::rebuild(OctNode* root, std::vector<int>* formerIndex) {
    clear();
    levels = OctNode::subtreeDepth(root) + 1;
    levelStart.assign(static_cast<size_t>(levels) + 1, 0);
    nodes.assign(static_cast<size_t>(OctNode::countNodes(root)), nullptr);
    nodes[0] = root;
    levelStart[0] = 0;
    levelStart[1] = 1;
    // The nodes array doubles as a breadth-first queue: depth i is read while depth i + 1 is
    // appended behind it. A root with eight children, one of them refined, gives levelStart 0, 1,
    // 9, 17.
    for (int i = 0; i + 2 <= levels; ++i) {
        int& end = levelStart[static_cast<size_t>(i) + 2];
        end = levelStart[static_cast<size_t>(i) + 1];
        for (int j = levelStart[static_cast<size_t>(i)]; j < levelStart[static_cast<size_t>(i) + 1];
             ++j) {
            OctNode* n = nodes[static_cast<size_t>(j)];
            if (n->children != nullptr) {
                for (int c = 0; c < 8; ++c) {
                    nodes[static_cast<size_t>(end + c)] = &n->children[c];
                }
                end += 8;
            }
        }
    }
    buildSlices(root);
    const int count = levelStart[static_cast<size_t>(levels)];
    // Old indices must be saved before the loop below overwrites them, and after buildSlices has
    // fixed the final order.
    if (formerIndex != nullptr) {
        formerIndex->resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            (*formerIndex)[static_cast<size_t>(i)] = nodes[static_cast<size_t>(i)]->index;
        }
    }
    for (int i = 0; i < count; ++i) {
        nodes[static_cast<size_t>(i)]->index = i;
    }
}

void LevelIndex::buildSlices(OctNode* root) {
    sliceStart.assign(static_cast<size_t>(levels), {});
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& s = sliceStart[static_cast<size_t>(d)];
        s.assign((size_t{1} << d) + 1, 0);
        for (int i = levelStart[static_cast<size_t>(d)]; i < levelStart[static_cast<size_t>(d) + 1];
             ++i) {
            int x = 0;
            int y = 0;
            int z = 0;
            nodes[static_cast<size_t>(i)]->offsets(x, y, z);
            // Counting at z + 1 makes the running sum below give, at entry z, the number of nodes
            // in lower slices. Eight children at depth 1 give 0, 4, 4 and then 0, 4, 8.
            ++s[static_cast<size_t>(z) + 1];
        }
        for (size_t z = 1; z < s.size(); ++z) {
            s[z] += s[z - 1];
        }
    }
    // Place each node after the nodes of lower z slices of its depth, in pre-order; the slice
    // entries then hold inclusive sums, shifted back afterwards.
    for (OctNode* n = OctNode::nextInPreorder(root, nullptr); n != nullptr;
         n = OctNode::nextInPreorder(root, n)) {
        int x = 0;
        int y = 0;
        int z = 0;
        n->offsets(x, y, z);
        const int d = n->depth() - root->depth();
        int& slot = sliceStart[static_cast<size_t>(d)][static_cast<size_t>(z)];
        // Overwriting nodes in place is possible because the walk follows the tree's links and not
        // this array.
        nodes[static_cast<size_t>(levelStart[static_cast<size_t>(d)] + slot)] = n;
        ++slot;
    }
    for (auto& s : sliceStart) {
        // Placement moved each entry on to the start of the next slice, so 0, 4, 8 became 4, 8, 8.
        // Shifting from the top down restores the starts without overwriting a value still to be
        // read.
        for (size_t z = s.size() - 1; z > 0; --z) {
            s[z] = s[z - 1];
        }
        s[0] = 0;
    }
}

std::pair<int, int> LevelIndex::sliceSpan(int depth, int slice, int targetDepth) const {
    // One slice splits into 2^(targetDepth - depth) finer ones, so targetDepth must not be less
    // than depth. Slice 1 of depth 1 covers slices 4..7 of depth 3 and reads entries 4 and 8; the
    // extra last entry of the table serves the topmost slice.
    const int s = 1 << (targetDepth - depth);
    const int base = levelStart[static_cast<size_t>(targetDepth)];
    const std::vector<int>& t = sliceStart[static_cast<size_t>(targetDepth)];
    return {base + t[static_cast<size_t>(slice * s)],
            base + t[static_cast<size_t>((slice + 1) * s)]};
}

}  // namespace orb
