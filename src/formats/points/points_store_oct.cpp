/*
 * Converts between a dense octree and a compact stream of child-mask bytes plus one byte array per
 * point attribute. Writing walks the tree recursively, gathers the arrays in memory, then emits a
 * header and the blocks in the header's order. Reading loads the blocks, derives the point count
 * from them, checks sizes, fills the attributes, rebuilds the tree with an explicit stack and
 * finally assigns each deepest node its run of points. Both directions depend on one shared order:
 * the n-th point reached in the pre-order walk owns element n of each attribute array.
 */
#include "formats/points/points_store_oct.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "formats/points/block_stream.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"

namespace orb {

namespace {

// One trie level for each bit of an 8-bit voxel coordinate, highest bit first. The shifts by 7 -
// level below rely on this value, and so does the level count in the header.
constexpr int kTrieLevels = 8;
// The per-point arrays of a written store, after "nodes", in order.
const char* const kPointArrays[] = {"nx", "ny", "nz", "r", "g", "b", "classes"};

// The arrays the writer fills while it walks the source.
struct OctArrays {
    // Holds octree masks and trie masks in one sequence. A deepest-level node adds no byte of its
    // own: the first byte of its trie stands in its place.
    std::vector<std::uint8_t> nodes;
    // Indexed like kPointArrays. The seven vectors grow together, one element per kept point, so
    // their lengths stay equal.
    std::vector<std::uint8_t> values[7];  // nx, ny, nz, r, g, b, classes
    std::uint64_t removed = 0;            // points of the deepest level marked removed
    std::uint64_t merged = 0;             // valid points after the first of their voxel
};

// The trie of one deepest-level node: its valid points in Morton order, one a voxel.
void encodeLeaf(DenseReader& reader, const DenseTree::NodeCursor& cursor, OctArrays& out) {
    DenseTree::NodeData data;
    reader.readNode(cursor, data);
    // Pairs of Morton code and read index. Pair ordering puts the lowest index first among equal
    // codes, which is what makes the first point read the one that is kept.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> order;
    for (std::uint64_t i = 0; i < data.count; ++i) {
        const DenseTree::Point& p = data.points[i];
        if (!p.isRemoved()) {
            order.emplace_back(voxelMortonCode(p.position[0], p.position[1], p.position[2]), i);
        } else {
            ++out.removed;
        }
    }
    if (!std::is_sorted(order.begin(), order.end())) {
        std::sort(order.begin(), order.end());
    }
    // levelByte[L] is the offset in out.nodes of the mask at level L on the path of the last point
    // written. Offsets are kept rather than pointers because push_back may move the buffer.
    std::size_t levelByte[kTrieLevels] = {};
    bool first = true;
    std::uint32_t previous = 0;
    for (const auto& [code, index] : order) {
        if (!first && code == previous) {
            ++out.merged;
            continue;  // one point a voxel: the first read
        }
        // The slot at trie level L is the code's three bits for bit 7 - L of each axis.
        const auto slot = [code = code](int level) { return (code >> (3 * (7 - level))) & 7; };
        int from = 0;
        if (!first) {
            // Finds the first level where this path leaves the previous one. The masks above it
            // are shared, the mask at that level gains a bit, and deeper levels get new bytes.
            // After code 0, code 8 differs at level 6 (slot 1): that mask becomes 3 and a single
            // byte, for level 7, is appended. The codes differ here, so the search stops at level
            // 7 at the latest and levelByte is indexed within bounds.
            while (from < kTrieLevels && slot(from) == ((previous >> (3 * (7 - from))) & 7)) {
                ++from;
            }
            out.nodes[levelByte[from]] |= static_cast<std::uint8_t>(1u << slot(from));
            ++from;
        }
        for (int level = from; level < kTrieLevels; ++level) {
            levelByte[level] = out.nodes.size();
            out.nodes.push_back(static_cast<std::uint8_t>(1u << slot(level)));
        }
        const DenseTree::Point& p = data.points[index];
        for (int a = 0; a < 3; ++a) {
            out.values[a].push_back(static_cast<std::uint8_t>(p.normal[a]));
            out.values[3 + a].push_back(p.colour[a]);
        }
        // Bits outside the class mask are not stored.
        out.values[6].push_back(static_cast<std::uint8_t>(p.classByte & DenseTree::kClassMask));
        previous = code;
        first = false;
    }
}

// Pre-order encoding of the subtree at `cursor` (depth below the reader's levels).
void encodeNode(DenseReader& reader, const DenseTree::NodeCursor& cursor, int depth,
                OctArrays& out) {
    const DenseTree::Index& index = reader.index();
    // The deepest level switches from octree masks to a trie. With one level the root itself takes
    // this branch, and the sequence starts with trie bytes.
    if (depth + 1 >= index.levels) {
        encodeLeaf(reader, cursor, out);
        return;
    }
    // The mask is reserved before the children are written, since a parent precedes its children
    // in pre-order. It is addressed by index because the recursion grows the vector.
    const std::size_t self = out.nodes.size();
    out.nodes.push_back(0);
    for (int s = 0; s < 8; ++s) {
        if (index.nodes[static_cast<std::size_t>(cursor.node)].child[s] < 0) {
            continue;
        }
        // Growth of the sequence shows whether the child wrote anything. A child whose points are
        // all removed writes nothing and must get no bit, or the reader would take the next
        // sibling's byte for it.
        const std::size_t before = out.nodes.size();
        encodeNode(reader, DenseTree::childCursor(index, cursor, s), depth + 1, out);
        if (out.nodes.size() > before) {
            out.nodes[self] |= static_cast<std::uint8_t>(1u << s);
        }
    }
    // A zero mask means no child left bytes behind, so this node's byte is still the last one and
    // pop_back removes the right one.
    if (out.nodes[self] == 0) {
        out.nodes.pop_back();  // nothing below: the node disappears
    }
}

// The number of points a "nodes" sequence of a written store encodes.
std::uint64_t codedPointCount(const std::vector<std::uint8_t>& nodes) {
    if (nodes.empty()) {
        return 0;
    }
    std::uint64_t bits = 0;
    // Each byte except the first is announced by one bit in its parent's mask, and the remaining
    // bits are the points of the last trie level. A lone point in a one-level tree gives 8 bytes
    // with 8 bits: 8 + 1 - 8 = 1. Adding code 1 after code 0 sets a ninth bit in the same 8 bytes,
    // giving 2.
    for (std::uint8_t b : nodes) {
        bits += static_cast<std::uint64_t>(std::popcount(b));
    }
    // The comparison keeps the unsigned subtraction from wrapping when a sequence has too few bits
    // for its bytes.
    return bits + 1 >= nodes.size() ? bits + 1 - nodes.size() : 0;
}

// The arrays of the stream: "node_counts" as integers scaled to 32 bits, the others as bytes
// scaled to 8 bits, by name. False for a damaged block or a width too large.
bool octReadArrays(BlockStream& stream, std::istream& in, const ProgressCallback& progress,
                   std::map<std::string, std::vector<std::uint8_t>>& bytes,
                   std::vector<std::int32_t>& nodeCounts, bool& hasNodeCounts) {
    for (std::size_t k = 0; k < stream.arrays.size(); ++k) {
        const BlockStream::Array& a = stream.arrays[k];
        // Reading the blocks takes the first 90 percent of the progress, split evenly between the
        // arrays whatever their sizes.
        const ProgressAdaptor part(progress, 90.0 * k / stream.arrays.size(),
                                   90.0 * (k + 1) / stream.arrays.size());
        if (a.name == "node_counts") {
            if (!stream.readIntBlock(nodeCounts, in, part) || a.bits > 32) {
                return false;
            }
            // Values of fewer bits are scaled up to the element's width.
            for (std::int32_t& v : nodeCounts) {
                // A width of 0 is handled apart because shifting a 32-bit value by 32 is
                // undefined.
                v = a.bits == 0
                        ? 0
                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (32 - a.bits));
            }
            hasNodeCounts = true;
            continue;
        }
        std::vector<std::uint8_t>& target = bytes[a.name];
        if (!stream.readByteBlock(target, in, part) || a.bits > 8) {
            return false;
        }
        // Values move to the top of the byte: a 5-bit 31 becomes 31 << 3 = 248, while 8-bit values
        // stay as they are. The width was checked just above, so the shift count does not go
        // negative for wide arrays.
        for (std::uint8_t& v : target) {
            v = static_cast<std::uint8_t>(v << (8 - a.bits));
        }
    }
    return true;
}

// The points' values from the per-point arrays, and their positions in the oldest form (the
// coded form gives them with the tree).
void octFillPoints(DensePoints& built, std::map<std::string, std::vector<std::uint8_t>>& bytes,
                   bool coded, std::uint64_t n) {
    // Sizes the points for octReadTree too, which writes coded positions into this vector and so
    // has to run afterwards. The indexing below has no checks of its own: readStream must first
    // have verified that each array used here holds n elements.
    built.points.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < built.points.size(); ++i) {
        DenseTree::Point& p = built.points[i];
        for (int a = 0; a < 3; ++a) {
            p.normal[a] = static_cast<std::int8_t>(bytes[kPointArrays[a]][i]);
            p.colour[a] = bytes[kPointArrays[3 + a]][i];
        }
        p.classByte = bytes["classes"][i];
        if (!coded) {
            p.position[0] = bytes["x"][i];
            p.position[1] = bytes["y"][i];
            p.position[2] = bytes["z"][i];
        }
    }
}

// What the tree's walk gives: the deepest-level nodes in creation order and their first points.
struct OctLeaves {
    std::vector<std::int32_t> leaves;
    // Parallel to leaves: the value of counter when the leaf was made. A leaf's run ends where the
    // next leaf's begins, or at counter for the last one.
    std::vector<std::uint64_t> leafFirst;
    std::uint64_t counter = 0;  // points placed
};

// The tree of `built` from the "nodes" sequence (and the per-node counts of the oldest form).
// False for a sequence that does not form a tree of `n` points.
bool octReadTree(DensePoints& built, const std::vector<std::uint8_t>& nodes,
                 const std::vector<std::int32_t>& nodeCounts, bool coded, std::int32_t depth,
                 std::uint64_t n, OctLeaves& out) {
    std::vector<std::int32_t>& leaves = out.leaves;
    std::vector<std::uint64_t>& leafFirst = out.leafFirst;
    std::uint64_t& counter = out.counter;
    // The tree in pre-order, iteratively: a task is an octree node to make (under a parent
    // slot) or, inside a deepest-level node, a trie node at a voxel corner.
    struct Task {
        // Trie tasks use depth and the corner x, y, z; octree tasks use parent, slot and depth. A
        // parent of -1 marks the root.
        bool trie = false;
        std::int32_t parent = -1;
        int slot = 0;
        int depth = 0;  // octree depth, or trie level
        int x = 0, y = 0, z = 0;
    };
    std::size_t cursor = 0;
    const auto nextByte = [&](std::uint8_t& b) {
        if (cursor >= nodes.size()) {
            return false;
        }
        b = nodes[cursor++];
        return true;
    };
    std::vector<Task> tasks;
    // An empty coded sequence means an empty store. In the oldest form a one-level tree has no
    // mask bytes either, so there the per-node counts decide whether a root exists.
    if (coded ? !nodes.empty() : true) {
        tasks.push_back(Task{});
    }
    if (!coded && nodeCounts.empty()) {
        tasks.clear();  // no node at all
    }
    while (!tasks.empty()) {
        const Task t = tasks.back();
        tasks.pop_back();
        if (t.trie) {
            // Eight levels have fixed all bits of each axis, so the corner is now the voxel
            // itself. The check on counter comes before the write because built.points holds
            // exactly n elements.
            if (t.depth == kTrieLevels) {
                if (counter >= n) {
                    return false;
                }
                DenseTree::Point& p = built.points[static_cast<std::size_t>(counter++)];
                p.position[0] = static_cast<std::uint8_t>(t.x);
                p.position[1] = static_cast<std::uint8_t>(t.y);
                p.position[2] = static_cast<std::uint8_t>(t.z);
                continue;
            }
            std::uint8_t mask = 0;
            if (!nextByte(mask)) {
                return false;
            }
            // The half-size of the cell at this level: 128 at level 0, 1 at level 7. Slot 5 at
            // level 0 has bits 0 and 2 set, so it moves x and z by 128 and leaves y.
            const int f = 1 << (7 - t.depth);
            // Slots are pushed from 7 down to 0 so that the stack pops slot 0 first, matching the
            // ascending order of the writer.
            for (int s = 7; s >= 0; --s) {
                if ((mask >> s) & 1) {
                    tasks.push_back(Task{true, -1, s, t.depth + 1, t.x + ((s & 1) ? f : 0),
                                         t.y + ((s & 2) ? f : 0), t.z + ((s & 4) ? f : 0)});
                }
            }
            continue;
        }
        // Nodes are numbered in creation order, parents before children. The parent is linked
        // through its index because the push_back may have moved the nodes.
        const auto self = static_cast<std::int32_t>(built.nodes.size());
        DenseTree::Node node;
        node.parent = t.parent;
        built.nodes.push_back(node);
        if (t.parent >= 0) {
            built.nodes[static_cast<std::size_t>(t.parent)].child[t.slot] = self;
        }
        if (t.depth + 1 == depth) {
            leaves.push_back(self);
            leafFirst.push_back(counter);
            if (coded) {
                // Pushed last, the trie root is popped next, so this leaf's points are placed
                // before any other node is made and its run stays contiguous.
                tasks.push_back(Task{true, -1, 0, 0, 0, 0, 0});
            } else {
                if (static_cast<std::size_t>(self) >= nodeCounts.size()) {
                    return false;
                }
                // Counts are taken as unsigned, as in the sum that gave n, so the counter can only
                // grow.
                counter += static_cast<std::uint32_t>(nodeCounts[static_cast<std::size_t>(self)]);
                if (counter > n) {
                    return false;
                }
            }
            continue;
        }
        std::uint8_t mask = 0;
        if (!nextByte(mask)) {
            return false;
        }
        for (int s = 7; s >= 0; --s) {
            if ((mask >> s) & 1) {
                tasks.push_back(Task{false, self, s, t.depth + 1, 0, 0, 0});
            }
        }
    }
    // Leftover bytes or unplaced points reject the store. In the oldest form n sums the counts of
    // all entries but counter adds those of the leaves, so a nonzero count on an inner node fails
    // here too.
    return counter == n && cursor == nodes.size();
}

// Each leaf's run of points, and the bounds of the points.
void octPlaceLeaves(DensePoints& built, const OctLeaves& walk) {
    const std::vector<std::int32_t>& leaves = walk.leaves;
    const std::vector<std::uint64_t>& leafFirst = walk.leafFirst;
    const std::uint64_t counter = walk.counter;
    built.firstPoint.assign(built.nodes.size(), 0);
    built.pointCount.assign(built.nodes.size(), 0);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        // With first points 0 and 5 and a counter of 9, the two leaves get 5 and 4 points.
        const std::uint64_t end = k + 1 < leaves.size() ? leafFirst[k + 1] : counter;
        built.firstPoint[static_cast<std::size_t>(leaves[k])] = leafFirst[k];
        built.pointCount[static_cast<std::size_t>(leaves[k])] = end - leafFirst[k];
    }
    Box3 box = emptyBox();
    // Needs the origin, size and levels that readStream has already set on built. The bounds come
    // from the decoded points, not from the box in the header.
    const DenseTree::Index shape = octreeIndex(built);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        const DenseTree::NodeCursor cube = DenseTree::nodeCube(shape, leaves[k]);
        for (std::uint64_t i = 0; i < built.pointCount[static_cast<std::size_t>(leaves[k])]; ++i) {
            addToBox(box, DenseTree::pointPosition(
                              cube, built.points[static_cast<std::size_t>(leafFirst[k] + i)]));
        }
    }
    built.bounds = box;
}

}  // namespace

// Interleaves the axes from the lowest bit up. For (3, 0, 1), bit 0 of x and z gives 1 + 4 and bit
// 1 of x gives 8, so the code is 13. The top three bits form the slot of trie level 0.
std::uint32_t voxelMortonCode(std::uint8_t x, std::uint8_t y, std::uint8_t z) {
    std::uint32_t code = 0;
    for (int k = 0; k < 8; ++k) {
        code |= static_cast<std::uint32_t>((x >> k) & 1) << (3 * k);
        code |= static_cast<std::uint32_t>((y >> k) & 1) << (3 * k + 1);
        code |= static_cast<std::uint32_t>((z >> k) & 1) << (3 * k + 2);
    }
    return code;
}

bool PointsWriterOCT::writeStream(DenseReader& reader, std::ostream& out,
                                  const ProgressCallback& progress) {
    const DenseTree::Index& index = reader.index();
    OctArrays arrays;
    if (!index.nodes.empty() && index.levels >= 1) {
        encodeNode(reader, reader.nodeCube(0), 0, arrays);
    }
    // Set before any output, so the two counts describe the walk even when writing then fails.
    removedPoints_ = arrays.removed;
    mergedPoints_ = arrays.merged;
    progress.setProgress(10);
    BlockStream stream;
    // Voxels along one edge of the root cube. Each level after the first doubles them, so 3 levels
    // give 4 times kCellsPerAxis. The reader multiplies by the same factor to recover the root
    // size.
    const double cells = DenseTree::kCellsPerAxis * std::ldexp(1.0, std::max(0, index.levels - 1));
    for (int a = 0; a < 3; ++a) {
        stream.origin[a] = index.rootOrigin[a];
        stream.cellSize[a] = index.rootSize[a] / cells;
    }
    const Box3 extent = reader.computeExtent(Matrix4x4::identity(), Region());
    std::copy(extent.begin(), extent.end(), stream.extent);
    stream.levels = index.levels + kTrieLevels;
    BlockStream::Array nodes;
    nodes.name = "nodes";
    nodes.count = arrays.nodes.size();
    stream.arrays.push_back(nodes);
    for (int k = 0; k < 7; ++k) {
        BlockStream::Array a;
        a.name = kPointArrays[k];
        a.isSigned = k < 3 ? 1 : 0;
        a.count = arrays.values[k].size();
        stream.arrays.push_back(a);
    }
    // The header carries the name and length of each array, so the arrays must be complete before
    // it is written, and the blocks follow in the order they were added.
    if (!stream.writeHeader(out) || !stream.writeByteBlock(arrays.nodes, out)) {
        return false;
    }
    // The floor of 1 avoids dividing by zero for an empty store.
    const double total = std::max<double>(
        1.0, static_cast<double>(arrays.nodes.size() + 7 * arrays.values[0].size()));
    double done = static_cast<double>(arrays.nodes.size());
    for (int k = 0; k < 7; ++k) {
        if (!stream.writeByteBlock(arrays.values[k], out)) {
            return false;
        }
        done += static_cast<double>(arrays.values[k].size());
        progress.setProgress(10 + done * 90 / total);
    }
    return out.good();
}

bool PointsWriterOCT::writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                      const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    DenseReader reader;
    reader.openFromCloud(*cloud);
    if (!file_.open(path)) {
        return false;
    }
    // Runs on each way out after a successful open, including an exception from the reader and the
    // return after a commit.
    struct Discard {
        StagedFile& file;
        ~Discard() { file.discard(); }
    } discardOnExit{file_};
    // The commit is reached after the whole stream was written without error.
    return writeStream(reader, file_.stream(), progress) && file_.commit();
}

bool PointsWriterOCT::writeToArchive(DenseCloud* cloud, ZipWriter& archive,
                                     const std::string& entry, const ProgressCallback& progress) {
    if (cloud == nullptr) {
        return false;
    }
    DenseReader reader;
    reader.openFromCloud(*cloud);
    std::ostream& out = archive.beginEntry(entry, true);
    return out.good() && writeStream(reader, out, progress) && out.good();
}

bool PointsReaderOCT::readStream(DensePoints& target, std::istream& in,
                                 const ProgressCallback& progress) {
    BlockStream stream;
    if (!stream.readHeader(in)) {
        return false;
    }
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::vector<std::int32_t> nodeCounts;
    bool hasNodeCounts = false;
    if (!octReadArrays(stream, in, progress, bytes, nodeCounts, hasNodeCounts)) {
        return false;
    }
    // Tested with count before any operator[] lookup of these names, since such a lookup would
    // insert them and change the answer.
    const bool coded = !bytes.count("x") && !bytes.count("y") && !bytes.count("z");
    // An absent array becomes an empty sequence. The reference stays valid while later lookups
    // insert names, because std::map does not move its elements.
    const std::vector<std::uint8_t>& nodes = bytes["nodes"];
    const std::int32_t depth = coded ? stream.levels - kTrieLevels : stream.levels;
    if (depth < 1 || depth > DenseTree::kMaxDenseLevels || (!coded && !hasNodeCounts)) {
        return false;
    }
    std::uint64_t n = 0;
    if (coded) {
        n = codedPointCount(nodes);
    } else {
        for (std::int32_t c : nodeCounts) {
            n += static_cast<std::uint32_t>(c);
        }
        for (const char* axis : {"x", "y", "z"}) {
            if (bytes[axis].size() != n) {
                return false;
            }
        }
    }
    // An absent array is inserted empty here, so it fails the comparison unless the store has no
    // points.
    for (const char* name : kPointArrays) {
        if (bytes[name].size() != n) {
            return false;
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(stream.origin[a]) || !std::isfinite(stream.cellSize[a]) ||
            !(stream.cellSize[a] > 0)) {
            return false;
        }
    }

    // Everything is built in a local object and moved to the target at the end, which leaves the
    // target as it was on any failure return.
    DensePoints built;
    const double cells = DenseTree::kCellsPerAxis * std::ldexp(1.0, depth - 1);
    for (int a = 0; a < 3; ++a) {
        built.origin[a] = stream.origin[a];
        built.size[a] = stream.cellSize[a] * cells;
    }
    built.levels = depth;
    octFillPoints(built, bytes, coded, n);
    OctLeaves walk;
    if (!octReadTree(built, nodes, nodeCounts, coded, depth, n, walk)) {
        return false;
    }
    octPlaceLeaves(built, walk);
    built.hasColours = true;
    progress.setProgress(100);
    if (!built.nodes.empty()) {
        built.finalize();
    }
    target = std::move(built);
    return true;
}

bool PointsReaderOCT::readFromArchive(DensePoints& points, ZipReader& archive,
                                      const std::string& entry, const ProgressCallback& progress) {
    // The archive itself then serves as the input stream for the opened entry.
    archive.openEntry(entry);
    if (archive.fail()) {
        return false;
    }
    return readStream(points, archive, progress);
}

}  // namespace orb
