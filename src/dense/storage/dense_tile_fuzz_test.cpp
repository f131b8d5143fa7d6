#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_tile_fixture.h"
#include "dense/storage/testing/dense_tile_fuzz_body.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_tile_fuzz_test {

std::int64_t run(const std::string& bytes) {
    return runDenseTileFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The corpus of the dense_tile_fuzz target, made here: the hand-made tile and a built one. Each
// reads whole; then every truncation and every single-byte change of it runs through the fuzz
// body, which must neither crash, hang nor allocate past the file (under the sanitizers when on).
TEST(DenseTileFuzzCorpus, ReadsEveryFileAndSurvivesEveryTruncationAndByteChange) {
    const DensePoints built = testing::samplePoints(40, 2, 0.004, 6);
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t points;
    };
    const Case cases[] = {
        {"hand-made", testing::nodeFileBytes(testing::sampleTile()), 15},
        {"built", testing::tileBytes(testing::pointsTile(built)),
         static_cast<std::int64_t>(built.points.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.bytes), c.points);
        for (std::size_t size = 0; size < c.bytes.size(); ++size) {
            EXPECT_EQ(run(c.bytes.substr(0, size)), -1);  // the trailer is the last thing written
        }
        std::string bytes = c.bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
                (void)run(bytes);
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
            }
        }
    }
}

// The seeds of the dense_tile_fuzz target (src/dense/storage/testdata/fuzz/dense_tile): the two
// files of the corpus above, written once (hand_made.oc3, built.oc3). Each reads whole.
TEST(DenseTileFuzzCorpus, StoredSeedsReadWhole) {
    const std::map<std::string, std::int64_t> expected = {
        {"hand_made.oc3", 15},
        {"built.oc3",
         static_cast<std::int64_t>(testing::samplePoints(40, 2, 0.004, 6).points.size())}};
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : ".") / "src/dense/storage/testdata/fuzz/dense_tile";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << name << ": add the new seed to this table";
        EXPECT_EQ(run(slurp(entry.path().string())), found->second) << name;
        ++files;
    }
    EXPECT_EQ(files, expected.size());
}

}  // namespace dense_tile_fuzz_test
}  // namespace orb
