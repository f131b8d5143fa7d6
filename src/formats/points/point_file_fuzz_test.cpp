#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "formats/points/points_store_oct.h"
#include "formats/points/points_writer_ply.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_file_fuzz_body.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace point_file_fuzz_test {

std::uint64_t run(const std::string& bytes) {
    return runPointFileFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The corpus of the point_file_fuzz target, made here: a binary PLY export and an octree store
// of one small cloud. Each reads whole; then every single-byte change of it runs through the fuzz
// body, which must neither crash, hang nor allocate past the data (under the sanitizers when on).
TEST(PointFileFuzzCorpus, ReadsEveryFileAndSurvivesEveryByteChange) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 3), 0.01);
    PointsWriterPLY ply;
    ply.normals = false;
    ASSERT_TRUE(ply.writeDenseCloud(cloud.get(), dir / "c.ply", ProgressCallback()));
    std::ifstream in(dir / "c.ply", std::ios::binary);
    std::stringstream plyBytes;
    plyBytes << in.rdbuf();
    DenseReader reader;
    reader.openFromCloud(*cloud);
    std::ostringstream store;
    ASSERT_TRUE(PointsWriterOCT().writeStream(reader, store, ProgressCallback()));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"ply", plyBytes.str()}, {"octree store", store.str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The PLY file gives its 8 points (and coarse ones after the octree is finalized).
        EXPECT_GE(run(c.bytes), 8u);
        std::string bytes = c.bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                bytes[i] = static_cast<char>(bytes[i] ^ flip);
                (void)run(bytes);
                bytes[i] = c.bytes[i];
            }
        }
    }
}

// The seeds of the point_file_fuzz target (src/formats/points/testdata/fuzz/point_file), written
// once as the corpus above makes them: grid.ply (the PLY export without normals), grid_normals.ply
// (with them) and grid_store.oct (the octree store). Each gives at least the cloud's 8 points.
TEST(PointFileFuzzCorpus, StoredSeedsReadWhole) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : ".") / "src/formats/points/testdata/fuzz/point_file";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    const std::map<std::string, bool> expected = {
        {"grid.ply", true}, {"grid_normals.ply", true}, {"grid_store.oct", true}};
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(expected.count(name)) << name << ": add the new seed to this table";
        EXPECT_GE(run(slurp(entry.path().string())), 8u) << name;
        ++files;
    }
    EXPECT_EQ(files, expected.size());
}

}  // namespace point_file_fuzz_test
}  // namespace orb
