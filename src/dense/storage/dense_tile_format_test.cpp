/*
 * Checks the dense node file codec by building small files in memory, changing chosen bytes and
 * reading them back. The fixture's four-node sample tile supplies most files, and peek and poke
 * read and write single fields at offsets found through the trailer and the index. Files reach the
 * readers by two routes: from a path through DenseOctree::open, or from a string through
 * openBytes, which needs no disk. The cases cover layout, round trips, refusal of damaged indexes
 * and records, and the messages for incomplete files. Expected node numbers are pre-order numbers,
 * which differ from the fixture's own numbering for nodes 1 and 2.
 */
#include "dense/storage/dense_tile_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "dense/storage/testing/dense_tile_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_tile_format_test {

using testing::arrayOffset;
using testing::coordinateOffset;
using testing::indexOffset;
using testing::nodeFileBytes;
using testing::peek;
using testing::poke;
using testing::sampleTile;

// Compares whole points byte for byte, so one changed bit in a position, normal, colour or class
// fails. The size is compared first, so memcmp stays within `a`. The test for n == 0 keeps memcmp
// from being called with the null pointers an empty node may have, as with the empty slot-1 child.
bool samePoints(const std::vector<DenseTree::Point>& a, const DenseTree::Point* b,
                std::uint64_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n * sizeof(DenseTree::Point)) == 0);
}

// Reads a whole file image from memory in the order the readers need: the header from position 0,
// then the index, which is found through the trailer at the end. A refused header skips the index
// read, so the octree is then left as it was.
bool openBytes(const std::string& bytes, DenseOctree& octree) {
    std::istringstream in(bytes, std::ios_base::binary);
    return readOc3Header(in) && readOc3Index(octree, in);
}

// Pins the byte offsets of the header: a 32-byte chunk and ten 48-byte descriptors, 32 + 10 * 48 =
// 512. The size field at byte 8 counts the 32-byte chunk alone, without the descriptors.
TEST(DenseTileFormat, HeaderFillsTheFirst512BytesWithTenFieldDescriptors) {
    std::ostringstream out;
    ASSERT_TRUE(writeOc3Header(out));
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(peek<std::uint32_t>(bytes, 0), kOc3HeaderTag);
    EXPECT_EQ(peek<std::uint64_t>(bytes, 8), 32u);
    EXPECT_EQ(peek<std::uint32_t>(bytes, 16), 10u);
    // Descriptor i starts at 32 + 48 i, with its tag 16 bytes in and its signedness 24 bytes in.
    // The signedness of NRMX (i = 3) is therefore at 32 + 144 + 24 = 200, and the tag of CLAS (i =
    // 9) at 480.
    EXPECT_EQ(bytes.substr(32 + 16, 4), "POSX");
    EXPECT_EQ(peek<std::uint32_t>(bytes, 32 + 3 * 48 + 24), 1u);  // NRMX is signed
    EXPECT_EQ(bytes.substr(32 + 9 * 48 + 16, 4), "CLAS");
}

// Runs the same checks for both record orders. The table must come out the same each time, because
// nodes are numbered by the pre-order index while the records are located through their offsets.
TEST(DenseTileFormat, NodesWrittenInAnyOrderReadBackBitForBit) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        const testing::TileSpec spec = sampleTile();
        std::string bytes = nodeFileBytes(spec, reverse);
        ScratchDirectory dir;
        DenseOctree octree;
        octree.setTransform(Matrix4x4::identity());
        ASSERT_TRUE(octree.open(dir.write("t.oc3", bytes)));
        const DenseTree::Index& index = octree.index();
        ASSERT_EQ(index.nodes.size(), 4u);
        EXPECT_EQ(index.levels, 3);
        EXPECT_EQ(index.bounds, spec.index.bounds);
        // Pre-order numbering: root, slot-1 child, slot-6 child, its slot-0 child.
        EXPECT_EQ(index.nodes[0].child[1], 1);
        EXPECT_EQ(index.nodes[0].child[6], 2);
        EXPECT_EQ(index.nodes[2].child[0], 3);
        EXPECT_EQ(index.nodes[3].parent, 2);
        // Maps each pre-order number to the fixture's number. The fixture created the slot-6 child
        // before the slot-1 child, so 1 and 2 change places while the root and the grandchild keep
        // theirs.
        const int original[4] = {0, 2, 1, 3};
        for (int n = 0; n < 4; ++n) {
            std::istringstream in(bytes, std::ios_base::binary);
            // readOc3NodePoints reads at the current position, so the stream must first be placed
            // on the record this node's offset names.
            in.seekg(static_cast<std::streamoff>(index.offsets[static_cast<std::size_t>(n)]));
            DenseTree::NodeData data;
            std::vector<std::uint8_t> planes;
            std::uint64_t count = 0;
            // The expected count comes from the index, not from the record itself: the root's 46
            // bytes give (46 - 16) / 10 = 3 points. The read then succeeds only if the record's
            // own head agrees.
            ASSERT_TRUE(oc3RecordPointCount(index.sizes[static_cast<std::size_t>(n)], count));
            ASSERT_TRUE(readOc3NodePoints(in, data, planes, count));
            EXPECT_TRUE(samePoints(spec.points[static_cast<std::size_t>(original[n])], data.points,
                                   data.count));
            DenseOctree::NodePoints arrays;
            // Reads the same node by the second route, through the octree's own file. One
            // component of each group is compared with the interleaved points, so a plane landing
            // in the wrong array or a wrong stride shows up.
            ASSERT_TRUE(octree.readNode(n, arrays));
            ASSERT_EQ(arrays.classes.size(), data.count);
            for (std::size_t i = 0; i < data.count; ++i) {
                EXPECT_EQ(arrays.positions[3 * i + 2], data.points[i].position[2]);
                EXPECT_EQ(arrays.normals[3 * i + 1], data.points[i].normal[1]);
                EXPECT_EQ(arrays.colours[3 * i], data.points[i].colour[0]);
                EXPECT_EQ(arrays.classes[i], data.points[i].classByte);
            }
        }
        // Node 3 lies in slot 0 of slot 6 (upper y and z): origin (10, 20 + 4, 30 + 4), side 2.
        const Box3 box = octree.nodeBox(3);
        EXPECT_EQ(box, (Box3{10, 24, 34, 12, 26, 36}));
        DenseOctree::NodePoints arrays;
        ASSERT_TRUE(octree.readNode(3, arrays));
        // A node's step is its cube's side over 256, the number of values an 8-bit position can
        // take. The root's side is 8 and halves with each level, so at depth 2 it is 2.
        EXPECT_DOUBLE_EQ(arrays.step[0], 2.0 / 256);
        EXPECT_EQ(arrays.origin[1], 24.0);
        // The joiner closes files between reads; the next read opens the file again.
        octree.close();
        EXPECT_TRUE(octree.readNode(0, arrays));
        EXPECT_EQ(arrays.classes.size(), 3u);
    }
}

// An octree without nodes still writes its transform and coordinate system, and its index opens
// again with no arrays at all.
TEST(DenseTileFormat, TransformAndCoordinateSystemRoundTrip) {
    DenseOctree octree;
    Matrix4x4 m;
    for (int i = 0; i < 16; ++i) {
        // Gives sixteen different values from -3 to 4.5, so swapped or transposed elements are
        // noticed. Multiples of 0.5 are exact in binary, which suits the byte comparison below.
        m.m[i] = i * 0.5 - 3;
    }
    octree.setTransform(m);
    CoordinateSystem crs;
    ASSERT_TRUE(crs.init("EPSG::4326"));
    octree.setCoordinateSystem(crs);
    std::ostringstream out;
    ASSERT_TRUE(writeOc3Header(out) && writeOc3Index(octree, out));
    DenseOctree back;
    ASSERT_TRUE(openBytes(out.str(), back));
    EXPECT_EQ(std::memcmp(back.transform().m, m.m, sizeof(m.m)), 0);
    EXPECT_EQ(back.coordinateSystem().wkt(), crs.wkt());
    EXPECT_TRUE(back.index().nodes.empty());
    EXPECT_EQ(peek<std::uint32_t>(out.str(), indexOffset(out.str()) + 20), 0u);  // no arrays
}

TEST(DenseTileFormat, EmptyCoordinateTextKeepsTheLocalSystem) {
    DenseOctree octree;
    octree.setCoordinateSystem(CoordinateSystem());  // invalid: written as an empty text
    std::ostringstream out;
    ASSERT_TRUE(writeOc3Header(out) && writeOc3Index(octree, out));
    // The word 16 bytes into the coordinate chunk is the length of the text. Zero must be accepted
    // on reading and give the local system.
    EXPECT_EQ(peek<std::uint32_t>(out.str(), coordinateOffset(out.str()) + 16), 0u);
    DenseOctree back;
    ASSERT_TRUE(openBytes(out.str(), back));
    EXPECT_TRUE(back.coordinateSystem().isLocal());
}

// Checks the written arrays directly, without the reader, so a numbering mistake shared by writer
// and reader cannot cancel itself out. Elements start 56 bytes into each array chunk.
TEST(DenseTileFormat, IndexOfATableInCreationOrderIsWrittenInPreorder) {
    const testing::TileSpec spec = sampleTile();  // numbered 0, slot-6, slot-1, grandchild
    const std::string bytes = nodeFileBytes(spec);
    const std::uint64_t tree = arrayOffset(bytes, "TREE");
    EXPECT_EQ(peek<std::uint8_t>(bytes, tree + 56), 0x42);  // root: slots 1 and 6
    EXPECT_EQ(peek<std::uint8_t>(bytes, tree + 57), 0x00);  // slot-1 child
    EXPECT_EQ(peek<std::uint8_t>(bytes, tree + 58), 0x01);  // slot-6 child: slot 0
    const std::uint64_t sizes = arrayOffset(bytes, "SIZE");
    EXPECT_EQ(peek<std::uint32_t>(bytes, sizes + 56 + 4), 16u);            // slot-1: no points
    EXPECT_EQ(peek<std::uint32_t>(bytes, sizes + 56 + 8), 16u + 10 * 5u);  // slot-6: 5 points
    const std::uint64_t offsets = arrayOffset(bytes, "OFFS");
    EXPECT_EQ(peek<std::uint64_t>(bytes, offsets + 56), 512u);  // the root's record came first
}

// One list of pre-order child masks, where bit s set means a child in slot s, and whether a node
// table can be built from it. A list fits when each announced child has a mask of its own and none
// is left over.
struct NodeTableCase {
    const char* name;
    std::vector<std::uint8_t> masks;
    bool ok;
};

TEST(DenseTileFormat, NodeTableRebuildRefusesMasksThatDisagreeWithTheNodeCount) {
    // For example, {0x81, 0} announces children in slots 0 and 7 but has a mask for one of them,
    // while {0x01, 0, 0} announces one child and leaves a mask unclaimed. The empty list is valid
    // and gives an empty table.
    const NodeTableCase cases[] = {
        {"empty", {}, true},
        {"root only", {0}, true},
        {"root with two children", {0x81, 0, 0}, true},
        {"chain", {0x01, 0x80, 0x00}, true},
        {"one child missing", {0x81, 0}, false},
        {"one node too many", {0x01, 0, 0}, false},
        {"root alone announces a child", {0x04}, false},
        {"childless root then a node", {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DenseTree::Index index;
        index.levels = 3;  // room for every tree here: only the masks decide
        EXPECT_EQ(buildOc3NodeTable(c.masks, index), c.ok);
        if (c.ok) {
            EXPECT_EQ(index.nodes.size(), c.masks.size());
        }
    }
    // Beyond accepting the masks, the rebuild must link the nodes: 0x81 gives slot 0 the next
    // number, 1, and slot 7 number 2, and both point back to the root.
    DenseTree::Index index;
    index.levels = 2;
    ASSERT_TRUE(buildOc3NodeTable({0x81, 0, 0}, index));
    EXPECT_EQ(index.nodes[0].child[0], 1);
    EXPECT_EQ(index.nodes[0].child[7], 2);
    EXPECT_EQ(index.nodes[2].parent, 0);
}

TEST(DenseTileFormat, NodeTableRebuildRefusesATreeDeeperThanItsLevelCount) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> masks;
        std::int32_t levels;
        bool ok;
    };
    // A node at depth d needs at least d + 1 levels. In {0x03, 0x00, 0x01, 0x00} the root's first
    // child is a leaf and its second has a child at depth 2, so the depth must be right again
    // after the leaf. Four nodes fit in three levels here, so counting nodes would not do. The
    // root alone passes even with zero levels.
    const Case cases[] = {
        {"chain of three in three levels", {0x01, 0x80, 0x00}, 3, true},
        {"chain of three in two levels", {0x01, 0x80, 0x00}, 2, false},
        {"deep branch after a shallow one", {0x03, 0x00, 0x01, 0x00}, 3, true},
        {"deep branch after a shallow one in two levels", {0x03, 0x00, 0x01, 0x00}, 2, false},
        {"root alone in no levels", {0x00}, 0, true},
        {"root and child in one level", {0x01, 0x00}, 1, false},
        {"root and child in no levels", {0x01, 0x00}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DenseTree::Index index;
        index.levels = c.levels;
        EXPECT_EQ(buildOc3NodeTable(c.masks, index), c.ok);
    }
}

// One edit of a valid file's bytes, made in place, and whether the result must still open.
struct CraftCase {
    const char* name;
    std::function<void(std::string&)> craft;
    bool opens;
};

// Each case changes one thing of a valid file; the pairs just inside and just outside a limit
// sit next to each other.
TEST(DenseTileFormat, CraftedFilesAreRefusedAndNearMissesStillOpen) {
    // Finds the index chunk through the trailer, so it must be called while the trailer is intact.
    // Within the chunk, the array count is at byte 20 and the level count at byte 24.
    const auto index = [](const std::string& b) { return indexOffset(b); };
    // Mask 0x43 adds slot 0 to the root, which claims nodes 1 to 3 before slot 6 gets one; 0x40
    // makes the slot-1 leaf the root's sole child and leaves two nodes over. The offset ~0ull - 8
    // tests overflow: adding the root's 46 bytes in 64 bits wraps round to 37, which looks like an
    // end well inside the file.
    const CraftCase cases[] = {
        {"unchanged", [](std::string&) {}, true},
        {"shorter than a trailer", [](std::string& b) { b.resize(31); }, false},
        {"cut before the trailer", [](std::string& b) { b.resize(b.size() - 1); }, false},
        {"trailer tag", [](std::string& b) { poke<std::uint32_t>(b, b.size() - 32, 0x0C0B4350); },
         false},
        {"header tag", [](std::string& b) { poke<std::uint32_t>(b, 0, 0x0201434E); }, false},
        {"header size", [](std::string& b) { poke<std::uint64_t>(b, 8, 33); }, false},
        {"more descriptors than the file holds",
         [](std::string& b) { poke<std::uint32_t>(b, 16, 0xFFFFFFFFu); }, false},
        {"index offset past the file",
         [](std::string& b) { poke<std::uint64_t>(b, b.size() - 16, b.size()); }, false},
        {"index tag", [&](std::string& b) { poke<std::uint32_t>(b, index(b), 0x0605434E); }, false},
        {"index reserved word", [&](std::string& b) { poke<std::uint32_t>(b, index(b) + 4, 1); },
         false},
        {"levels 48", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, 48); }, true},
        {"levels 49", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, 49); }, false},
        {"levels -1", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, -1); }, false},
        // The sample tree reaches depth 2: three levels hold it, two do not.
        {"levels 3", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, 3); }, true},
        {"levels 2", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, 2); }, false},
        {"levels 0", [&](std::string& b) { poke<std::int32_t>(b, index(b) + 24, 0); }, false},
        // Records lie root, slot-6 child, slot-1 child, grandchild in the file, each ending where
        // the next begins (the unchanged file): one byte earlier overlaps, a shared one too.
        {"record starting one byte into the one before it",
         [](std::string& b) {
             // The records start at 512, 558 (46 bytes later), 624 (66 later) and 640 (16 later).
             // Moving the slot-1 child from 624 to 623 makes it share byte 623 with the slot-6
             // child's record.
             const auto at = arrayOffset(b, "OFFS") + 56 + 1 * 8;  // the slot-1 child
             poke<std::uint64_t>(b, at, peek<std::uint64_t>(b, at) - 1);
         },
         false},
        {"two nodes naming one record",
         [](std::string& b) {
             // Copies both offset and length, so node 1 names a record that is well formed in
             // itself. What must be refused is the sharing.
             const auto offs = arrayOffset(b, "OFFS") + 56;
             const auto sizes = arrayOffset(b, "SIZE") + 56;
             poke<std::uint64_t>(b, offs + 1 * 8, peek<std::uint64_t>(b, offs + 2 * 8));
             poke<std::uint32_t>(b, sizes + 1 * 4, peek<std::uint32_t>(b, sizes + 2 * 4));
         },
         false},
        {"TREE announces one more child",
         [](std::string& b) { poke<std::uint8_t>(b, arrayOffset(b, "TREE") + 56, 0x43); }, false},
        {"TREE announces one child less",
         [](std::string& b) { poke<std::uint8_t>(b, arrayOffset(b, "TREE") + 56, 0x40); }, false},
        {"TREE size field",
         [](std::string& b) { poke<std::uint64_t>(b, arrayOffset(b, "TREE") + 8, 59); }, false},
        {"TREE count past the file",
         [](std::string& b) {
             // Count and size field are raised together and still agree with each other, so the
             // refusal has to come from the array's length against the file's.
             const auto at = arrayOffset(b, "TREE");
             poke<std::uint64_t>(b, at + 32, 0x7FFFFFFF);
             poke<std::uint64_t>(b, at + 8, 0x7FFFFFFFull + 56);
         },
         false},
        {"OFFS with 32 bits",
         [](std::string& b) { poke<std::uint32_t>(b, arrayOffset(b, "OFFS") + 28, 32); }, false},
        {"OFFS signed",
         [](std::string& b) { poke<std::uint32_t>(b, arrayOffset(b, "OFFS") + 24, 1); }, false},
        {"OFFS shorter than TREE",
         [](std::string& b) {
             // Removes the last offset and lowers count and size to match, 3 * 8 + 56 = 80,
             // leaving a consistent array of three elements for four nodes. The erased bytes lie
             // after the array's header, so `at` still holds for both pokes.
             const auto at = arrayOffset(b, "OFFS");
             b.erase(at + 56 + 3 * 8, 8);
             poke<std::uint64_t>(b, at + 32, 3);
             poke<std::uint64_t>(b, at + 8, 3 * 8 + 56);
         },
         false},
        {"SIZE not a whole number of points",
         [](std::string& b) { poke<std::uint32_t>(b, arrayOffset(b, "SIZE") + 56, 17); }, false},
        {"SIZE of a record ending at the index",
         [&](std::string& b) {
             // The grandchild's record is the last in the file, so its greatest permitted length
             // is the distance from its offset to the index chunk.
             const auto last = arrayOffset(b, "OFFS") + 56 + 3 * 8;  // the grandchild
             const auto size = arrayOffset(b, "SIZE") + 56 + 3 * 4;
             poke<std::uint32_t>(
                 b, size, static_cast<std::uint32_t>(index(b) - peek<std::uint64_t>(b, last)));
         },
         true},
        {"SIZE of a record ending past the index",
         [&](std::string& b) {
             // Ten bytes more keep the length of the form 16 + 10 n, so it passes as a record
             // length and the limit at the index chunk has to refuse it.
             const auto last = arrayOffset(b, "OFFS") + 56 + 3 * 8;
             const auto size = arrayOffset(b, "SIZE") + 56 + 3 * 4;
             poke<std::uint32_t>(
                 b, size, static_cast<std::uint32_t>(index(b) - peek<std::uint64_t>(b, last) + 10));
         },
         false},
        {"OFFS into the header",
         [](std::string& b) { poke<std::uint64_t>(b, arrayOffset(b, "OFFS") + 56, 31); }, false},
        {"OFFS far past the file",
         [](std::string& b) { poke<std::uint64_t>(b, arrayOffset(b, "OFFS") + 56, ~0ull - 8); },
         false},
        {"coordinate tag",
         [](std::string& b) { poke<std::uint32_t>(b, coordinateOffset(b), 0x0A09434E); }, false},
        {"coordinate text past the file",
         [](std::string& b) { poke<std::uint32_t>(b, coordinateOffset(b) + 16, 0x7FFFFFFF); },
         false},
        {"unknown array is passed over",
         [&](std::string& b) {
             // Builds a complete array chunk with an unknown name: a 56-byte header and three
             // 8-bit elements, with its size field covering both.
             std::string extra(56 + 3, '\0');
             poke<std::uint32_t>(extra, 0, kOc3ArrayTag);
             poke<std::uint64_t>(extra, 8, 56 + 3);
             std::memcpy(extra.data() + 16, "XTRA", 4);
             poke<std::uint32_t>(extra, 28, 8);
             poke<std::uint64_t>(extra, 32, 3);
             // Taken before the insertion, yet still right after it: the new chunk goes in behind
             // the three known arrays, and the array count lies ahead of them. The count must go
             // from 3 to 4, or the reader would meet the new array where it expects the coordinate
             // chunk.
             const auto at = index(b) + 20;
             b.insert(coordinateOffset(b), extra);
             poke<std::uint32_t>(b, at, 4);
         },
         true},
        {"SIZE renamed: records unchecked",
         [](std::string& b) { std::memcpy(b.data() + arrayOffset(b, "SIZE") + 16, "XTRA", 4); },
         false},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh bytes, so edits do not add up. Both routes must give the
        // same answer. The octree lives for one round of the loop, which closes its file before
        // the next case writes the same name.
        std::string bytes = nodeFileBytes(sampleTile());
        c.craft(bytes);
        DenseOctree octree;
        EXPECT_EQ(octree.open(dir.write("c.oc3", bytes)), c.opens);
        DenseOctree fromMemory;
        EXPECT_EQ(openBytes(bytes, fromMemory), c.opens);
    }
}

// Opening checks the index but not the record heads, so a damaged head goes unnoticed until its
// node is read, and the other nodes stay readable.
TEST(DenseTileFormat, NodeReadRefusesARecordWhoseHeadDisagreesAndReadsTheNextOne) {
    const std::string good = nodeFileBytes(sampleTile());
    ScratchDirectory dir;
    DenseOctree probe;
    ASSERT_TRUE(probe.open(dir.write("p.oc3", good)));
    // The edits below replace words without changing any length, so the root's offset found here
    // holds for each altered copy.
    const std::uint64_t rootRecord = probe.index().offsets[0];
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    // The root has 3 points, so counts of 4 and 2 lie just either side of what its recorded length
    // allows. Each altered word is one of the four in the 16-byte record head.
    const Case cases[] = {{"magic", 0, 0x45444F4Fu},
                          {"first reserved word", 4, 1},
                          {"count one more than SIZE", 8, 4},
                          {"count one less than SIZE", 8, 2},
                          {"second reserved word", 12, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        poke<std::uint32_t>(bytes, rootRecord + c.at, c.value);
        DenseOctree octree;
        ASSERT_TRUE(octree.open(dir.write("n.oc3", bytes)));
        DenseOctree::NodePoints arrays;
        EXPECT_FALSE(octree.readNode(0, arrays));
        EXPECT_TRUE(octree.readNode(2, arrays));  // the stream is still usable
        // Five points show that the read moved on to the slot-6 child's record and did not
        // continue from where the refused one stopped.
        EXPECT_EQ(arrays.classes.size(), 5u);
    }
    DenseOctree octree;
    ASSERT_TRUE(octree.open(dir.write("ok.oc3", good)));
    DenseOctree::NodePoints arrays;
    // The four nodes are numbered 0 to 3, so 4 is the first number past the table. A negative
    // number is refused here, although nodeBox takes it to mean the root cube.
    EXPECT_FALSE(octree.readNode(4, arrays));
    EXPECT_FALSE(octree.readNode(-1, arrays));
    ASSERT_TRUE(octree.readNode(1, arrays));  // the empty slot-1 child: a 16-byte record
    EXPECT_TRUE(arrays.positions.empty());
}

TEST(DenseTileFormat, OpenFailsOnAMissingFile) {
    ScratchDirectory dir;
    DenseOctree octree;
    EXPECT_FALSE(octree.open(dir / "missing.oc3"));
}

// What a save's check says of a node file another program changed: whole, missing, cut short,
// written over, or a folder in its place, which opens with no errno ("(Success)" it said).
TEST(DenseTileFormat, AnIncompleteNodeFileSaysWhatIsWrong) {
    const std::string good = nodeFileBytes(sampleTile());
    ScratchDirectory dir;
    struct Case {
        const char* name;
        // Runs when its case is checked: it puts the file or folder in place, or leaves the name
        // unused, and returns the path.
        std::function<std::string(const std::string&)> make;  // the path to check
        std::string says;
    };
    // With one byte missing, the last 32 bytes no longer line up with the trailer, although the
    // header is whole. The overwritten file has neither header nor trailer, and the message must
    // name the beginning, so that check has to come first.
    const Case cases[] = {
        {"whole", [&](const std::string& at) { return dir.write(at, good); }, ""},
        {"missing", [&](const std::string& at) { return dir / at; },
         "it is missing (another program removed it)"},
        {"a folder in its place",
         [&](const std::string& at) {
             std::filesystem::create_directory(dir / at);
             return dir / at;
         },
         "it is a folder, not a regular file"},
        {"one byte short",
         [&](const std::string& at) { return dir.write(at, good.substr(0, good.size() - 1)); },
         "it no longer ends in its index (" + std::to_string(good.size() - 1) +
             " bytes): another program cut it short"},
        {"written over", [&](const std::string& at) { return dir.write(at, "not a node file"); },
         "it no longer begins as a node file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a name of its own, so the missing file is really absent and
        // the folder does not stand in the way of a later file.
        EXPECT_EQ(incompleteOc3File(c.make("points" + std::to_string(n++) + ".oc3")), c.says);
    }
}

}  // namespace dense_tile_format_test
}  // namespace orb
