/*
 * Drives the tiled model index through in-memory streams: link rebuilding, the pre-order walk, the
 * whole-file form, the stand-alone and old streams, and zip entries. Most cases start from the
 * four-node `sampleIndex`, whose node ids are deliberately not in pre-order, so writing and
 * reading it back must renumber the nodes and carry their per-node arrays along. `makeTiledFile`
 * turns a `FileParts` into file bytes, and `patchLe` overwrites single fields of them for the
 * damage cases. Expected arrays after a read are therefore in the order 0, 3, 1, 2 of the sample's
 * ids.
 */
#include "tiled/tiled_model_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/log_capture.h"
#include "tiled/testing/tiled_file_fixture.h"

namespace orb {
namespace tiled_model_index_test {

using testing::FileParts;
using testing::makeTiledFile;
using testing::patchLe;
using testing::sampleIndex;

// Each mask byte lists the occupied child slots of one node, and every later node takes the lowest
// free bit of the nearest earlier node that still has one.
TEST(TiledModelIndex, RebuildsLinksFromMasksInPreOrder) {
    struct Case {
        std::vector<std::uint8_t> masks;
        bool ok;
        std::vector<std::int32_t> parents;  // per node when ok
    };
    // In the first row 0x03 gives node 0 the slots 0 and 1. Node 1 takes slot 0 and has no
    // children, node 2 takes slot 1, and its own mask 0x01 then claims node 3, hence the parents
    // -1, 0, 0, 2. No masks at all is a valid empty tree, while a single 0x00 is a lone root.
    const Case cases[] = {
        {{0x03, 0x00, 0x01, 0x00}, true, {-1, 0, 0, 2}},
        {{0x01, 0x00, 0x00}, false, {}},  // a node with no room left
        {{0x01}, false, {}},              // a bit left over
        {{0x03, 0x00}, false, {}},        // one of two bits left over
        {{}, true, {}},
        {{0x00}, true, {-1}},
        {{0x80, 0x80, 0x00}, true, {-1, 0, 1}},  // slot 7 twice down a chain
    };
    for (const auto& c : cases) {
        TiledModelIndex index;
        // A copy, because the call clears bits in the vector it is given and the table is const.
        auto masks = c.masks;
        // The message prints the table's masks, since the copy is already spent. The leading `::`
        // is needed because plain `testing` inside `orb` finds `orb::testing`.
        EXPECT_EQ(rebuildNodeLinks(index, masks), c.ok) << ::testing::PrintToString(c.masks);
        if (!c.ok) {
            // After a refusal the links made so far stay, so neither the nodes nor the masks have
            // a defined content to compare.
            continue;
        }
        // Must stop the test on a mismatch, as the loop below indexes `nodes` by the expected
        // length.
        ASSERT_EQ(index.nodes.size(), c.parents.size());
        for (std::size_t i = 0; i < c.parents.size(); ++i) {
            EXPECT_EQ(index.nodes[i].parent, c.parents[i]);
        }
        for (auto m : masks) {
            EXPECT_EQ(m, 0);  // used up
        }
    }
    // The first case in detail: slots follow the set bits.
    TiledModelIndex index;
    std::vector<std::uint8_t> masks{0x03, 0x00, 0x01, 0x00};
    ASSERT_TRUE(rebuildNodeLinks(index, masks));
    EXPECT_EQ(index.nodes[0].children[0], 1);
    EXPECT_EQ(index.nodes[0].children[1], 2);
    EXPECT_EQ(index.nodes[2].children[0], 3);
    EXPECT_EQ(index.nodes[1].children[0], -1);
}

// The child indices from the root to `node`, found by searching the parents' children.
std::string nodePathOf(const TiledModelIndex& index, std::int32_t node) {
    std::string path;
    for (std::int32_t n = node; n > 0;) {
        for (std::int32_t p = 0; p < static_cast<std::int32_t>(index.nodes.size()); ++p) {
            const auto& c = index.nodes[static_cast<std::size_t>(p)].children;
            for (int j = 0; j < 8; ++j) {
                if (c[static_cast<std::size_t>(j)] == n) {
                    // Climbing finds the deepest slot first, so each one goes in at the front. For
                    // node 3 below, slot 6 is found under node 1, then slot 1 under node 0, giving
                    // the bytes 1, 6.
                    path.insert(path.begin(), static_cast<char>(j));
                    n = p;
                }
            }
        }
    }
    return path;
}

TEST(TiledModelIndex, WalksInPreOrderWithHalvedCubes) {
    TiledModelIndex index;
    index.origin = {0, 0, 0};
    // Three different edge lengths, so that a mix-up of axes changes the expected cubes.
    index.size = {8, 4, 2};
    // Root 0 with children in slots 5 (node 2) and 1 (node 1); node 1 has a child in slot 6.
    index.nodes.resize(4);
    // Slot 5 is filled before slot 1 and has the higher node id, yet the walk must visit slot 1
    // and its subtree first: the order comes from the slots.
    index.nodes[0].children[5] = 2;
    index.nodes[0].children[1] = 1;
    index.nodes[1].children[6] = 3;
    struct Step {
        std::int32_t node;
        int childIndex;
        int depth;
        Box3 cube;
    };
    // Slot 1 sets only bit 0, so node 1 gets the upper x half, 4 to 8, and the lower halves of y
    // and z. Slot 6 sets bits 1 and 2, so node 3 takes the lower x half of that cube, 4 to 6, with
    // y from 1 to 2 and z from 0.5 to 1.
    const Step steps[] = {
        {0, 0, 0, {0, 0, 0, 8, 4, 2}},
        {1, 1, 1, {4, 0, 0, 8, 2, 1}},
        {3, 6, 2, {4, 1, 0.5, 6, 2, 1}},
        {2, 5, 1, {4, 0, 1, 8, 2, 2}},
    };
    TiledModelIndex::NodeWalk walk(index);
    for (const auto& s : steps) {
        ASSERT_EQ(walk.node(), s.node);
        EXPECT_EQ(walk.childIndex(), s.childIndex);
        EXPECT_EQ(walk.depth(), s.depth);
        EXPECT_EQ(walk.cube(), s.cube) << "node " << s.node;
        EXPECT_EQ(walk.path(), nodePathOf(index, s.node)) << "node " << s.node;
        walk.advance();
    }
    EXPECT_EQ(walk.node(), -1);
    EXPECT_EQ(walk.childIndex(), -1);
    // Advancing a finished walk must be harmless and leave it ended.
    walk.advance();
    EXPECT_EQ(walk.node(), -1);

    TiledModelIndex empty;
    EXPECT_EQ(TiledModelIndex::NodeWalk(empty).node(), -1);
    EXPECT_EQ(TiledModelIndex::NodeWalk(empty).childIndex(), -1);
}

TEST(TiledModelIndex, FileRoundTripRenumbersInPreOrder) {
    FileParts parts;
    parts.index = sampleIndex();
    const std::string file = makeTiledFile(parts);
    std::istringstream in(file);
    ASSERT_TRUE(checkTiledModelFileHeader(in));
    TiledModelIndex back;
    std::string reason;
    ASSERT_TRUE(back.read(in, &reason)) << reason;

    const TiledModelIndex& a = parts.index;
    EXPECT_EQ(back.levelCount, a.levelCount);
    EXPECT_EQ(back.tileSize, a.tileSize);
    EXPECT_EQ(back.bounds, a.bounds);
    // Compared byte by byte: the doubles must survive exactly, not just to within a tolerance.
    EXPECT_EQ(0, std::memcmp(back.transform.m, a.transform.m, sizeof a.transform.m));
    EXPECT_EQ(back.origin.x, a.origin.x);
    EXPECT_EQ(back.size.z, a.size.z);
    // The sample numbers its nodes 0, 3, 1, 2 in pre-order: read back they become 0, 1, 2, 3,
    // each with its own offset and size.
    ASSERT_EQ(back.nodes.size(), 4u);
    // Entry i is the sample's id of the node that is read back as node i, so it translates new ids
    // into indices of the sample's arrays.
    const std::vector<std::int32_t> preOrder{0, 3, 1, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto old = static_cast<std::size_t>(preOrder[i]);
        EXPECT_EQ(back.offsets[i], a.offsets[old]) << i;
        EXPECT_EQ(back.sizes[i], a.sizes[old]) << i;
    }
    EXPECT_EQ(back.nodes[0].children[2], 1);
    EXPECT_EQ(back.nodes[1].children[7], 2);
    EXPECT_EQ(back.nodes[0].children[4], 3);
    // The tile bytes lie where the index says.
    for (std::size_t i = 0; i < 4; ++i) {
        // A size of 0 marks a node without a tile, whose offset points at nothing to compare.
        if (back.sizes[i] != 0) {
            EXPECT_EQ(file.substr(back.offsets[i], back.sizes[i]),
                      parts.tileBytes[static_cast<std::size_t>(preOrder[i])]);
        }
    }
}

TEST(TiledModelIndex, EmptyIndexWritesNoChunksAndReadsBackEmpty) {
    FileParts parts;
    const std::string file = makeTiledFile(parts);
    // File header, index header with a chunk count of 0, coordinate block, trailer.
    EXPECT_EQ(file[16 + 20], 0);
    std::istringstream in(file);
    TiledModelIndex back;
    // Stale nodes put in beforehand show that reading an empty index clears them instead of
    // leaving them in place.
    back.nodes.resize(3);
    ASSERT_TRUE(back.read(in));
    EXPECT_TRUE(back.nodes.empty());
    EXPECT_TRUE(back.offsets.empty());
    EXPECT_TRUE(back.crs.isLocal());
}

TEST(TiledModelIndex, WriterRefusesRecordsThatAreNotOneTree) {
    struct Case {
        const char* what;
        void (*spoil)(TiledModelIndex&);
    };
    // The sample's node 3 already holds node 1 in slot 7, so adding it in slot 0 makes two ways to
    // the same node. Id 9 lies past the four records, and the last row leaves three offsets for
    // four nodes.
    const Case cases[] = {
        {"a node reached twice", [](TiledModelIndex& i) { i.nodes[3].children[0] = 1; }},
        {"a child beyond the records", [](TiledModelIndex& i) { i.nodes[3].children[0] = 9; }},
        {"offsets shorter than the nodes", [](TiledModelIndex& i) { i.offsets.pop_back(); }},
    };
    for (const auto& c : cases) {
        // A fresh sample for each row, so that one kind of damage cannot cause the refusal
        // expected of another.
        TiledModelIndex index = sampleIndex();
        c.spoil(index);
        std::ostringstream out;
        EXPECT_FALSE(index.write(out)) << c.what;
    }
}

// Damaged files: each a small change of a good one, one just inside and one just outside a rule.
TEST(TiledModelIndex, DamagedFilesFailWithAReason) {
    FileParts parts;
    parts.index = sampleIndex();
    // Has to run before the positions below are taken, since it also records in `parts` where the
    // index block starts.
    const std::string good = makeTiledFile(parts);
    const std::size_t indexStart = parts.indexOffset;
    const std::size_t tree = indexStart + 160;   // the TREE chunk header
    // A chunk is a 56-byte header and its payload. TREE holds one mask byte for each of the four
    // nodes, and OFFS eight bytes for each.
    const std::size_t offs = tree + 56 + 4;      // the OFFS chunk header
    const std::size_t size = offs + 56 + 4 * 8;  // the SIZE chunk header
    // `at` is an absolute position in the file, and `value` is written there over `bytes` bytes.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int bytes;
        bool ok;
    };
    // A chunk's length word counts its header too, so 56 + 4 = 60 is right for TREE, and both 61
    // and 59 must fail. OFFS element 1 sits at `offs + 56 + 8`. Moving that record to end exactly
    // at `indexStart` is allowed, and one byte further would overlap the index block. Offset 15 is
    // the last byte of the 16-byte file header.
    const Case cases[] = {
        {"trailer magic", good.size() - 32, 0, 1, false},
        {"trailer length is informational", good.size() - 8, 12345, 8, true},
        {"index offset past the end", good.size() - 16, good.size(), 8, false},
        {"index offset one byte late", good.size() - 16, indexStart + 1, 8, false},
        {"index header zero field", indexStart + 4, 1, 4, false},
        {"SIZE with 64 bits", size + 28, 64, 4, false},
        {"chunk length one more", tree + 8, 56 + 4 + 1, 8, false},
        {"chunk length one less", tree + 8, 56 + 4 - 1, 8, false},
        {"TREE count larger than its payload", tree + 32, 5, 8, false},
        {"chunk count one more", indexStart + 20, 4, 4, false},
        {"OFFS count huge", offs + 32, 0x7fffffffu, 8, false},
        // Node 3, second in pre-order, holds the last record.
        {"tile ends at the index block", offs + 56 + 8, indexStart - parts.tileBytes[3].size(), 8,
         true},
        {"tile ends one byte past it", offs + 56 + 8, indexStart - parts.tileBytes[3].size() + 1, 8,
         false},
        {"tile starts in the file header", offs + 56, 15, 8, false},
        {"coordinate block magic", good.size() - 32 - 160 - parts.wktLength, 0, 1, false},
    };
    for (const auto& c : cases) {
        std::string file = good;
        // The rules of the layout, which hold without the index checksum as well: a file of
        // another writer has none (a patched block would not match it).
        patchLe(file, indexStart + 40, 0, 4);
        patchLe(file, c.at, c.value, c.bytes);
        std::istringstream in(file);
        TiledModelIndex back;
        std::string reason;
        EXPECT_EQ(back.read(in, &reason), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(reason.empty()) << c.what;
        }
    }
    // No bytes at all, one byte fewer than a trailer, and a file without its last byte, where the
    // final 32 bytes no longer begin at the trailer's magic.
    for (std::size_t cut : {std::size_t{0}, std::size_t{31}, good.size() - 1}) {
        std::istringstream in(good.substr(0, cut));
        TiledModelIndex back;
        EXPECT_FALSE(back.read(in)) << "cut at " << cut;
    }
}

TEST(TiledModelIndex, ChecksTheFileHeaderExactly) {
    FileParts parts;
    const std::string good = makeTiledFile(parts);
    for (std::size_t at : {0, 3, 4, 8, 15}) {
        std::string file = good;
        // Flipping the lowest bit changes the byte whatever its value, and the positions include
        // both ends of the header.
        file[at] = static_cast<char>(file[at] ^ 1);
        std::istringstream in(file);
        EXPECT_FALSE(checkTiledModelFileHeader(in)) << at;
    }
    std::istringstream in(good);
    EXPECT_TRUE(checkTiledModelFileHeader(in));
}

TEST(TiledModelIndex, StandAloneStreamCarriesMeshFormatAndCounts) {
    struct Case {
        int written;
        int readerHad;
        int expected;
    };
    // Formats 11, 1 and 5 survive the stream and replace what the reader had. For 9 and 0 the
    // reader's own number stays, so the last two rows expect `readerHad`.
    const Case cases[] = {{11, 1, 11}, {1, 11, 1}, {5, 11, 5}, {9, 4, 4}, {0, 3, 3}};
    for (const auto& c : cases) {
        TiledModelIndex index = sampleIndex();
        index.meshFormat = c.written;
        index.meshCounts = {1, 0, 2, 3};
        std::ostringstream out;
        ASSERT_TRUE(writeIndexStream(index, out));
        TiledModelIndex back;
        back.meshFormat = c.readerHad;
        // One entry does not fit four nodes, so it can only still be there if the reader did not
        // touch `offsets`.
        back.offsets = {7};
        std::istringstream in(out.str());
        ASSERT_TRUE(readIndexStream(back, in)) << c.written;
        EXPECT_EQ(back.meshFormat, c.expected) << c.written;
        EXPECT_EQ(back.meshCounts, (std::vector<std::uint32_t>{1, 3, 0, 2}));  // pre-order
        EXPECT_EQ(back.offsets, std::vector<std::uint64_t>{7});                // left alone
        EXPECT_EQ(back.nodes.size(), 4u);
    }
}

TEST(TiledModelIndex, OldContainerRoundTripAndLocalText) {
    TiledModelIndex index = sampleIndex();
    index.meshCounts = {4, 5, 6, 7};
    std::ostringstream out;
    ASSERT_TRUE(writeOldIndexStream(index, out));
    EXPECT_EQ(out.str().substr(0, 2), "OC");
    TiledModelIndex back;
    std::istringstream in(out.str());
    std::string reason;
    ASSERT_TRUE(readOldIndexStream(back, in, &reason)) << reason;
    EXPECT_EQ(back.nodes.size(), 4u);
    EXPECT_EQ(back.meshCounts, (std::vector<std::uint32_t>{4, 7, 5, 6}));
    // The old form fills `sizes` with one entry per node, unlike `readIndexStream`, which leaves
    // that array alone.
    EXPECT_EQ(back.sizes.size(), 4u);
    EXPECT_EQ(back.bounds, index.bounds);

    // A zero text leaves the reader's system as it was (here not the local one).
    TiledModelIndex plain = sampleIndex();
    plain.crs = CoordinateSystem();
    std::ostringstream out2;
    ASSERT_TRUE(writeOldIndexStream(plain, out2));
    TiledModelIndex reader;
    reader.crs = CoordinateSystem();
    std::istringstream in2(out2.str());
    ASSERT_TRUE(readOldIndexStream(reader, in2));
    EXPECT_FALSE(reader.crs.isValid());

    // A failed stream is refused at once; a current stream is not an old one.
    std::istringstream failed(out.str());
    // The bytes are those of a good old stream, so only the stream's state can cause the refusal.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(readOldIndexStream(back, failed));
    std::ostringstream current;
    ASSERT_TRUE(writeIndexStream(index, current));
    std::istringstream notOld(current.str());
    EXPECT_FALSE(readOldIndexStream(back, notOld));
}

TEST(TiledModelIndex, ZipEntryReadsBothFormsAndSaysWhichIsOld) {
    TiledModelIndex index = testing::sampleIndex();
    index.meshCounts = {1, 2, 3, 4};
    std::ostringstream oldForm;
    ASSERT_TRUE(writeOldIndexStream(index, oldForm));
    std::ostringstream archive;
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.openStream(archive));
        ASSERT_TRUE(writeIndexEntry(index, zip, "index.dat"));
        // The old form is put in as raw bytes, because `writeIndexEntry` writes only the current
        // one.
        zip.beginEntry("old.dat", false);
        zip << oldForm.str();
        zip.beginEntry("other.dat", false);
        zip << "neither form";
        // A zip archive's directory comes at its end, so the writer must be closed before the
        // bytes are read back.
        ASSERT_TRUE(zip.close());
    }
    std::istringstream in(archive.str());
    ZipReader zip;
    ASSERT_TRUE(zip.openStream(in));
    struct Case {
        const char* entry;
        bool ok;
        bool warned;
    };
    const Case cases[] = {{"index.dat", true, false},
                          {"old.dat", true, true},
                          {"other.dat", false, false},
                          {"absent.dat", false, false}};
    for (const auto& c : cases) {
        ::orb::testing::LogCapture log;
        TiledModelIndex back;
        EXPECT_EQ(readIndexEntry(back, zip, c.entry), c.ok) << c.entry;
        // The log must equal the warning exactly, and the comparison runs for each row. A current
        // entry, an entry of neither form and an absent one must therefore not print it.
        EXPECT_EQ(log.out() == "warning: old index format\n", c.warned) << c.entry << log.out();
        if (c.ok) {
            EXPECT_EQ(back.nodes.size(), 4u);
            // The counts 1, 2, 3, 4 in the order 0, 3, 1, 2 become 1, 4, 2, 3, the same through
            // either form.
            EXPECT_EQ(back.meshCounts, (std::vector<std::uint32_t>{1, 4, 2, 3}));
        }
    }
}

}  // namespace tiled_model_index_test
}  // namespace orb
