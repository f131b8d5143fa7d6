// Crafted tiled model files and index streams whose stated counts would cost a reader the
// machine's memory or time: each is made here, small, and read in a child process whose address
// space is capped a little above what it holds and whose time is limited, so that a regression
// shows as a failed child, not as a stalled or crashed test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/testing/tiled_index_fuzz_body.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model_index.h"

namespace orb {
namespace tiled_index_hostile_test {

using testing::patchLe;

// Room above what the child maps, and its time: far above what reading these files needs, far
// below what allocating by their stated counts would take.
constexpr std::uint64_t kChildRoom = std::uint64_t{64} << 20;
constexpr unsigned kChildSeconds = 20;

// A good one-node file; its index block starts right after the file header.
struct OneNodeFile {
    std::string bytes;
    std::size_t tree = 0;  // the TREE chunk header
};

OneNodeFile oneNodeFile() {
    testing::FileParts parts;
    parts.index.nodes.resize(1);
    parts.index.offsets.assign(1, 0);
    parts.index.sizes.assign(1, 0);
    parts.tileBytes = {"x"};
    OneNodeFile f;
    f.bytes = testing::makeTiledFile(parts);
    f.tree = static_cast<std::size_t>(parts.indexOffset) + 160;
    return f;
}

// Reads `file` in the child and exits 0 when the read fails with a reason.
int refused(const std::string& file) {
    std::istringstream in(file);
    TiledModelIndex index;
    std::string reason;
    if (!checkTiledModelFileHeader(in) || index.read(in, &reason)) {
        return 1;
    }
    return reason.empty() ? 2 : 0;
}

TEST(TiledIndexHostile, StatedCountsDoNotReserveMemory) {
    struct Case {
        const char* what;
        std::size_t field;  // offset from the TREE chunk header
        std::uint64_t value;
        int bytes;
        std::size_t lengthField;  // offset of the length field to keep consistent, or 0
        std::uint64_t length;
    };
    const std::uint64_t huge = kMaxTiledModelNodes;
    const Case cases[] = {
        {"a TREE chunk of 2^31 - 1 masks", 32, huge, 8, 8, 56 + huge},
        {"a TREE chunk past the node limit", 32, huge + 1, 8, 8, 56 + huge + 1},
        {"an OFFS chunk of 2^31 - 1 offsets", 32, huge, 8, 8, 56 + 8 * huge},
        {"a chunk count of 2^32 - 1", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneNodeFile f = oneNodeFile();
        if (std::string(c.what).find("OFFS") != std::string::npos) {
            patchLe(f.bytes, f.tree + 16, 0x5346464F, 4);  // "OFFS"
            patchLe(f.bytes, f.tree + 28, 64, 4);
        }
        if (c.bytes != 0) {
            patchLe(f.bytes, f.tree + c.field, c.value, c.bytes);
            patchLe(f.bytes, f.tree + c.lengthField, c.length, 8);
        } else {
            patchLe(f.bytes, f.tree - 160 + 20, 0xffffffffu, 4);
        }
        testing::inCappedChild(kChildRoom, kChildSeconds, [&] { return refused(f.bytes); });
    }
}

TEST(TiledIndexHostile, LongTextsAndNamesDoNotReserveMemory) {
    // A coordinate text of 2^32 - 1 bytes in a file of a few hundred.
    {
        testing::FileParts parts;
        parts.index.crs = CoordinateSystem();  // no text: the block is exactly 160 bytes
        std::string file = testing::makeTiledFile(parts);
        patchLe(file, file.size() - 32 - 160 + 16, 0xffffffffu, 4);
        testing::inCappedChild(kChildRoom, kChildSeconds, [&] { return refused(file); });
    }
    // Old containers: a huge entry count, a huge name, a huge block.
    TiledModelIndex index = testing::sampleIndex();
    index.crs = CoordinateSystem();
    std::ostringstream out;
    ASSERT_TRUE(writeOldIndexStream(index, out));
    const std::string good = out.str();
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int bytes;
    };
    const std::size_t entry = 288;  // first entry header (no coordinate text)
    // The blocks follow the three entry headers with their names.
    const std::size_t firstBlock = entry + 3 * 48 + std::string("nodes/branch").size() +
                                   std::string("nodes/offset").size() +
                                   std::string("nodes/size").size();
    const Case cases[] = {
        {"entry count 2^32 - 1", 16, 0xffffffffu, 4},
        {"entry name of 2^63 bytes", entry + 24, std::uint64_t{1} << 63, 8},
        {"branch block of 2^40 bytes", firstBlock + 8, std::uint64_t{1} << 40, 8},
    };
    ASSERT_EQ(good.substr(firstBlock, 2), "OC");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = good;
        patchLe(stream, c.at, c.value, c.bytes);
        testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
            std::istringstream in(stream);
            TiledModelIndex back;
            std::string reason;
            return !readOldIndexStream(back, in, &reason) && !reason.empty() ? 0 : 1;
        });
    }
}

TEST(TiledIndexHostile, DeepChainReadsAndWalksWithoutRecursion) {
    // A chain of 2^18 nodes, each the slot-0 child of the one before (a quarter MiB of masks;
    // its records and the walk's ancestor stack take about 25 MiB of the child's room).
    constexpr std::size_t n = std::size_t{1} << 18;
    TiledModelIndex index;
    index.size = {1, 1, 1};
    std::vector<std::uint8_t> masks(n, 0x01);
    masks.back() = 0;
    ASSERT_TRUE(rebuildNodeLinks(index, masks));
    std::ostringstream out;
    ASSERT_TRUE(writeIndexStream(index, out));
    const std::string stream = out.str();
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        std::istringstream in(stream);
        TiledModelIndex back;
        if (!readIndexStream(back, in) || back.nodes.size() != n) {
            return 1;
        }
        std::size_t visited = 0;
        int deepest = 0;
        for (TiledModelIndex::NodeWalk walk(back); walk.node() >= 0; walk.advance()) {
            ++visited;
            deepest = std::max(deepest, walk.depth());
        }
        return visited == n && deepest == static_cast<int>(n - 1) ? 0 : 3;
    });
}

// Random damage of a good file: every read ends, in bounded memory, with a node count that the
// walk confirms (the fuzz target's body).
TEST(TiledIndexHostile, RandomDamageEndsCleanly) {
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    const std::string good = testing::makeTiledFile(parts);
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 3000; ++round) {
            std::string file = good;
            for (int k = 0; k < 1 + round % 4; ++k) {
                file[position(random)] = static_cast<char>(byte(random));
            }
            (void)runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(file.data()),
                                         file.size());
        }
        return runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(good.data()),
                                      good.size()) == 4
                   ? 0
                   : 4;
    });
}

// Random damage of a good tile record: every decode ends cleanly, in bounded memory.
TEST(TiledIndexHostile, RandomTileDamageEndsCleanly) {
    std::string record;
    ASSERT_TRUE(encodeTileRecord({testing::quadPage(1, testing::encodedTexture(16, 16)),
                                  testing::quadPage(2, "\xff\xd8\xff")},
                                 record));
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> position(0, record.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 2000; ++round) {
            std::string damaged = record;
            for (int k = 0; k < 1 + round % 3; ++k) {
                damaged[position(random)] = static_cast<char>(byte(random));
            }
            (void)runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(damaged.data()),
                                         damaged.size());
        }
        return runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(record.data()),
                                      record.size()) == 2
                   ? 0
                   : 4;
    });
}

// Found by the fuzzer: a tile record of 874 bytes whose JPEG texture declares 64016 x 32783
// pixels, 8.4 GB as RGBA. Within the default budget (half the machine's memory) the fuzz body
// decoded it into an allocation past the fuzzer's memory limit; under the fuzz budget the reader
// refuses it before allocating, and the body ends in bounded memory.
TEST(TiledIndexHostile, AHugeTextureIsRefusedByTheDecodingBudget) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::string bytes = slurp((std::filesystem::path(root ? root : ".") /
                                     "src/tiled/testdata/fuzz/tiled_index/huge_texture_record.bin")
                                        .string());
    ASSERT_EQ(bytes.size(), 874u);
    {
        const ScopedDecodeBudget budget(kTiledFuzzDecodeBudget);
        std::istringstream in(bytes);
        std::vector<std::shared_ptr<TilePage>> pages;
        try {
            (void)decodeTileRecord(in, bytes.size(), pages);
            ADD_FAILURE() << "the texture was decoded";
        } catch (const DecodeBudgetExceeded& refused) {
            EXPECT_EQ(refused.width(), 64016u);
            EXPECT_EQ(refused.height(), 32783u);
        }
    }
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        return runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size()) == 0
                   ? 0
                   : 5;
    });
}

// The seeds of the tiled_index_fuzz target (src/tiled/testdata/fuzz/tiled_index), written once
// from this file's fixtures: sample_file.tls and one_node_file.tls by makeTiledFile (the sample
// index of four nodes, and the one-node file above), index_stream.bin and old_index_stream.bin by
// writeIndexStream and writeOldIndexStream of the sample index, and tile_record.bin by
// encodeTileRecord of the two quad pages of RandomTileDamageEndsCleanly. Each reads whole: the
// node count the fuzz body gives is that of every form that accepts it. huge_texture_record.bin
// is the fuzzer's find of AHugeTextureIsRefusedByTheDecodingBudget, which no form accepts.
TEST(TiledIndexHostile, FuzzSeedsReadWhole) {
    const std::map<std::string, std::uint64_t> expected = {
        {"sample_file.tls", 4},      {"one_node_file.tls", 1}, {"index_stream.bin", 4},
        {"old_index_stream.bin", 4}, {"tile_record.bin", 2},   {"huge_texture_record.bin", 0}};
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : ".") / "src/tiled/testdata/fuzz/tiled_index";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << name << ": add the new seed to this table";
        const std::string bytes = slurp(entry.path().string());
        EXPECT_EQ(runTiledIndexFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()),
                  found->second)
            << name;
        ++files;
    }
    EXPECT_EQ(files, expected.size());
}

}  // namespace tiled_index_hostile_test
}  // namespace orb
