// A real small tiled model file damaged at every offset: each read either gives exactly what was
// written or fails with a reason; never another index or tile, a crash or an allocation beyond
// what the file holds. The damage sweeps run in a child whose address space and time are capped.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model_builder.h"
#include "tiled/tiled_model_cache.h"
#include "tiled/tiled_model_export.h"
#include "tiled/tiled_model_index.h"

namespace orb {
namespace tiled_file_damage_test {

// Far above what reading this file needs, far below what a count it could state would take.
constexpr std::uint64_t kChildRoom = std::uint64_t{64} << 20;
constexpr unsigned kChildSeconds = 60;

// The sample index of four nodes (node 1 without a tile) over real tile records: one textured
// quad page per node, at its own height, in UTM 33N.
struct RealFile {
    std::string bytes;
    TiledModelIndex index;  // as read back from the undamaged file
};

RealFile realFile() {
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    parts.withChecksums = true;
    if (!parts.index.crs.init("EPSG::32633")) {
        throw std::runtime_error("crs");
    }
    parts.tileBytes.resize(4);
    for (int node : {0, 2, 3}) {
        if (!encodeTileRecord(
                {testing::quadPage(static_cast<float>(node), testing::encodedTexture(16, 8))},
                parts.tileBytes[static_cast<std::size_t>(node)])) {
            throw std::runtime_error("record");
        }
    }
    RealFile f;
    f.bytes = testing::makeTiledFile(parts);
    std::istringstream in(f.bytes);
    if (!checkTiledModelFileHeader(in) || !f.index.read(in)) {
        throw std::runtime_error("the undamaged file does not read");
    }
    return f;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameIndex(const TiledModelIndex& a, const TiledModelIndex& b) {
    bool same = a.levelCount == b.levelCount && a.tileSize == b.tileSize &&
                a.flatLevels == b.flatLevels && a.crs == b.crs && a.offsets == b.offsets &&
                a.sizes == b.sizes && a.nodes.size() == b.nodes.size();
    for (int i = 0; i < 3; ++i) {
        same = same && sameBits(a.origin[i], b.origin[i]) && sameBits(a.size[i], b.size[i]);
    }
    for (int i = 0; i < 6; ++i) {
        same = same && sameBits(a.bounds[i], b.bounds[i]);
    }
    for (int i = 0; i < 16; ++i) {
        same = same && sameBits(a.transform.m[i], b.transform.m[i]);
    }
    for (std::size_t n = 0; same && n < a.nodes.size(); ++n) {
        same = a.nodes[n].children == b.nodes[n].children && a.nodes[n].parent == b.nodes[n].parent;
    }
    return same;
}

using Pages = std::vector<std::shared_ptr<TilePage>>;

// The pages of node `n`'s record in `file`, placed as `index` says, read as the exports read it
// (readNodeRecord checks the record's checksum); false with `reason`.
bool decodeNode(const std::string& file, const TiledModelIndex& index, std::size_t n, Pages& pages,
                std::string& reason) {
    std::istringstream source(file);
    std::string record;
    if (!readNodeRecord(source, index, n, record)) {
        reason = "the record cannot be read or does not match its checksum";
        return false;
    }
    std::istringstream in(record);
    return decodeTileRecord(in, index.sizes[n], pages, &reason);
}

bool sameFloats(const float* a, const float* b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Whether two decodes are the same, bit for bit: pages, vertices, texture coordinates, faces and
// texture samples.
bool sameRecord(const Pages& got, const Pages& original) {
    if (got.size() != original.size()) {
        return false;
    }
    for (std::size_t p = 0; p < got.size(); ++p) {
        const TilePage& a = *got[p];
        const TilePage& b = *original[p];
        if (a.vertices.size() != b.vertices.size() || a.texCoords.size() != b.texCoords.size() ||
            a.faces != b.faces || a.texture.width != b.texture.width ||
            a.texture.height != b.texture.height || a.texture.channels != b.texture.channels ||
            !sameFloats(&a.vertices[0].x, &b.vertices[0].x, 3 * a.vertices.size()) ||
            !sameFloats(&a.texCoords[0].x, &b.texCoords[0].x, 2 * a.texCoords.size())) {
            return false;
        }
        for (std::size_t y = 0; y < a.texture.height; ++y) {
            if (std::memcmp(a.texture.row(y), b.texture.row(y),
                            a.texture.width * static_cast<std::size_t>(a.texture.channels)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Exit codes of the child.
enum Outcome : int {
    kAllSound = 0,
    kWrongIndex = 10,
    kSilentIndexFailure = 11,
    kWrongRecord = 20,
    kSilentRecordFailure = 21,
    kUndamagedFails = 30,
    kNothingRefused = 40,
};

TEST(TiledFileDamage, EveryReadIsExactOrFailsWithAReason) {
    const RealFile good = realFile();
    std::vector<Pages> originals(good.index.nodes.size());
    for (std::size_t n = 0; n < originals.size(); ++n) {
        std::string reason;
        if (good.index.sizes[n] != 0) {
            ASSERT_TRUE(decodeNode(good.bytes, good.index, n, originals[n], reason)) << reason;
            ASSERT_EQ(originals[n].size(), 1u);
            ASSERT_EQ(originals[n][0]->texture.width, 16u);
        }
    }
    ASSERT_GT(good.bytes.size(), 1000u);
    testing::inCappedChild(kChildRoom, kChildSeconds, [&]() -> int {
        int refusedIndexes = 0;
        // Says on the child's error stream (shown when the test fails) where the read went wrong.
        const auto at = [](int code, int kind, std::size_t offset, const std::string& why) {
            std::fprintf(stderr, "damage %d at byte %zu: %s\n", kind, offset, why.c_str());
            return code;
        };
        // Three kinds of damage at every offset: one bit flipped, one byte inverted, and 64
        // bytes inverted (cut at the end of the file).
        for (int kind = 0; kind < 3; ++kind) {
            for (std::size_t o = 0; o < good.bytes.size(); ++o) {
                std::string file = good.bytes;
                const std::size_t span = kind == 2 ? 64 : 1;
                for (std::size_t k = o; k < std::min(file.size(), o + span); ++k) {
                    file[k] = static_cast<char>(file[k] ^ (kind == 0 ? 0x01 : 0xFF));
                }
                std::istringstream in(file);
                TiledModelIndex index;
                std::string reason;
                if (!checkTiledModelFileHeader(in)) {
                    ++refusedIndexes;  // the reader says "not a tiled model file"
                    continue;
                }
                if (!index.read(in, &reason)) {
                    if (reason.empty()) {
                        return at(kSilentIndexFailure, kind, o, "no reason");
                    }
                    ++refusedIndexes;
                    continue;
                }
                if (!sameIndex(index, good.index)) {
                    return at(kWrongIndex, kind, o, "another index");
                }
                for (std::size_t n = 0; n < index.nodes.size(); ++n) {
                    if (index.sizes[n] == 0) {
                        continue;
                    }
                    Pages pages;
                    if (!decodeNode(file, index, n, pages, reason)) {
                        if (reason.empty()) {
                            return at(kSilentRecordFailure, kind, o, "no reason");
                        }
                    } else if (!sameRecord(pages, originals[n])) {
                        return at(kWrongRecord, kind, o,
                                  "another record of node " + std::to_string(n));
                    }
                }
            }
        }
        std::istringstream in(good.bytes);
        TiledModelIndex index;
        if (!checkTiledModelFileHeader(in) || !index.read(in) || !sameIndex(index, good.index)) {
            return kUndamagedFails;
        }
        return refusedIndexes > 0 ? kAllSound : kNothingRefused;
    });
}

// The checksum word: written non-zero, refused when it does not match, and 0 (a file of another
// writer) read as no checksum at all.
TEST(TiledFileDamage, TheIndexChecksumIsCheckedUnlessAbsent) {
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    const std::string good = testing::makeTiledFile(parts);
    const std::size_t word = static_cast<std::size_t>(parts.indexOffset) + 40;
    std::uint32_t stored = 0;
    std::memcpy(&stored, good.data() + word, 4);
    EXPECT_NE(stored, 0u);
    struct Case {
        const char* what;
        std::string file;
        const char* reason;  // nullptr: reads
    };
    std::string wrong = good;
    testing::patchLe(wrong, word, stored ^ 1u, 4);
    std::string none = good;
    testing::patchLe(none, word, 0, 4);
    // Without a checksum a changed level count reads: only the structure is checked then.
    std::string noneChanged = none;
    testing::patchLe(noneChanged, static_cast<std::size_t>(parts.indexOffset) + 24, 9, 4);
    std::string changed = good;
    testing::patchLe(changed, static_cast<std::size_t>(parts.indexOffset) + 24, 9, 4);
    const Case cases[] = {
        {"as written", good, nullptr},
        {"a wrong checksum", wrong, "the index block does not match its checksum"},
        {"a changed level count", changed, "the index block does not match its checksum"},
        {"no checksum", none, nullptr},
        {"no checksum, a changed level count", noneChanged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.file);
        TiledModelIndex index;
        std::string reason;
        ASSERT_TRUE(checkTiledModelFileHeader(in));
        EXPECT_EQ(index.read(in, &reason), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason == nullptr ? "" : c.reason);
    }
}

// Values the checksum cannot vouch for in files of other writers are still bounded: each is
// refused with its reason.
TEST(TiledFileDamage, UncheckedFilesAreStillBounded) {
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    const std::string good = testing::makeTiledFile(parts);
    const auto at = static_cast<std::size_t>(parts.indexOffset);
    const auto withoutChecksum = [&](std::string file) {
        testing::patchLe(file, at + 40, 0, 4);
        return file;
    };
    const std::uint64_t nanBits = 0x7ff8000000000000ull;
    const std::uint64_t minusOne = 0xbff0000000000000ull;  // -1.0
    // Node 3's record (offset field of the OFFS chunk, second entry in pre-order) moved onto
    // node 0's.
    const std::size_t offs = at + 160 + 56 + 4 + 56;
    std::string overlap = withoutChecksum(good);
    std::uint64_t first = 0;
    std::memcpy(&first, overlap.data() + offs, 8);
    testing::patchLe(overlap, offs + 8, first + 1, 8);
    std::string shortBlock = withoutChecksum(good);
    // One more byte of coordinate text than the block holds before the trailer: the text runs
    // into the trailer, so the block ends past it.
    const std::size_t coord = good.size() - 32 - 160 - parts.wktLength;
    testing::patchLe(shortBlock, coord + 16, parts.wktLength + 1, 4);
    testing::patchLe(shortBlock, coord + 8, 160 + parts.wktLength + 1, 8);
    struct Case {
        const char* what;
        std::string file;
        const char* reason;
    };
    std::string nanOrigin = withoutChecksum(good);
    testing::patchLe(nanOrigin, at + 64, nanBits, 8);
    std::string negativeSize = withoutChecksum(good);
    testing::patchLe(negativeSize, at + 88 + 16, minusOne, 8);
    std::string nanBounds = withoutChecksum(good);
    testing::patchLe(nanBounds, at + 136, nanBits, 8);
    std::string nanTransform = withoutChecksum(good);
    testing::patchLe(nanTransform, coord + 32 + 8 * 5, nanBits, 8);
    const Case cases[] = {
        {"a NaN origin", nanOrigin, "the root cube is not a finite box"},
        {"a negative size", negativeSize, "the root cube is not a finite box"},
        {"NaN bounds", nanBounds, "the model bounds are not a finite box"},
        {"a NaN in the transform", nanTransform, "the transform is not finite"},
        {"overlapping records", overlap, "two tile records overlap"},
        {"a block that runs into the trailer", shortBlock,
         "the index block does not end at the trailer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.file);
        TiledModelIndex index;
        std::string reason;
        ASSERT_TRUE(checkTiledModelFileHeader(in));
        EXPECT_FALSE(index.read(in, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// A page whose coordinates are no numbers is refused; its neighbours' finite values decode.
TEST(TiledFileDamage, PagesWithCoordinatesThatAreNoNumbersAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        bool texCoord;
        float value;
        const char* reason;  // nullptr: decodes
    };
    const Case cases[] = {
        {"the largest float", false, 3.4028235e38f, nullptr},
        {"a NaN vertex", false, nan, "a page holds a vertex that is not finite"},
        {"an infinite vertex", false, -inf, "a page holds a vertex that is not finite"},
        {"a NaN texture coordinate", true, nan,
         "a page holds a texture coordinate that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileMeshPage page = testing::quadPage(1, testing::encodedTexture(8, 8));
        (c.texCoord ? page.texCoords[2].y : page.vertices[2].x) = c.value;
        std::string record;
        ASSERT_TRUE(encodeTileRecord({page}, record));
        std::istringstream in(record);
        Pages pages;
        std::string reason;
        EXPECT_EQ(decodeTileRecord(in, record.size(), pages, &reason), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason == nullptr ? "" : c.reason);
    }
}

// The file writer records the checksums of the tiles it wrote; the view cache refuses a record
// damaged on disk and still reads its undamaged neighbour.
TEST(TiledFileDamage, TheWriterRecordsChecksumsAndTheCacheChecksThem) {
    ScratchDirectory dir;
    const std::string path = dir / "tiled_model.tls";
    std::string records[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(encodeTileRecord(
            {testing::quadPage(static_cast<float>(i), testing::encodedTexture(16, 8))},
            records[i]));
    }
    TiledModelIndex index;
    index.size = {1, 1, 1};
    index.nodes.resize(2);
    index.nodes[0].children[0] = 1;
    index.nodes[1].parent = 0;
    index.offsets.assign(2, 0);
    index.sizes.assign(2, 0);
    {
        TiledModelWriter writer;
        ASSERT_TRUE(writer.open(path));
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(writer.writeTile(records[i], index.offsets[i]));
            index.sizes[i] = static_cast<std::uint32_t>(records[i].size());
        }
        ASSERT_TRUE(writer.writeIndex(index));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(index.checksums, (std::vector<std::uint32_t>{tileRecordChecksum(records[0]),
                                                           tileRecordChecksum(records[1])}));
    // One byte of the second record's texture inverted on disk.
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const auto at = static_cast<std::streamoff>(index.offsets[1] + index.sizes[1] - 40);
        char byte = 0;
        file.seekg(at);
        file.read(&byte, 1);
        byte = static_cast<char>(~byte);
        file.seekp(at);
        file.write(&byte, 1);
    }
    auto data = std::make_shared<TiledModelData>(path);
    std::string reason;
    ASSERT_TRUE(data->loadIndex(&reason)) << reason;
    EXPECT_EQ(data->index.checksums, index.checksums);
    TiledModelCache cache(data);
    TiledModelCache::Tile tile;
    EXPECT_TRUE(cache.loadTile(0, tile, reason)) << reason;
    EXPECT_EQ(tile.pages.size(), 1u);
    EXPECT_FALSE(cache.loadTile(1, tile, reason));
    EXPECT_EQ(reason, "the tile record does not match its checksum");
    EXPECT_TRUE(tile.pages.empty());
    // A writer that did not write every tile gives the index no checksums.
    TiledModelWriter other;
    ASSERT_TRUE(other.open(dir / "other.tls"));
    std::uint64_t offset = 0;
    ASSERT_TRUE(other.writeTile(records[0], offset));
    ASSERT_TRUE(other.writeIndex(index));
    EXPECT_TRUE(index.checksums.empty());
}

}  // namespace tiled_file_damage_test
}  // namespace orb
