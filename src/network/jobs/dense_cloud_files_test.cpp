/*
 * Saves small partition files into a scratch directory, loads them back and compares the result
 * with what was saved. For the refusals, a good file's bytes are read into a string, a few are
 * overwritten at a known offset, and the loader must return false for the rewritten file. The
 * offsets are worked out by hand from the record layouts, so a layout change has to be carried
 * into them. Filter groups have no byte patches: their bad files come from writeGroups, which
 * shares the framing.
 */
#include "network/jobs/dense_cloud_files.h"

#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/group_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

// The partition files of the dense-cloud phase: sizes as their layouts give them, every field
// back as written, and files that no writer makes refused.

namespace orb {
namespace dense_cloud_files_test {

// The seed sets the variant: 0 and 2 give an ideal calibration with maxRange 0, 1 gives fisheye
// with maxRange 41.5 and hasDistortion off. Saving seeds 0 to 2 therefore covers both types and
// both kinds of range.
CameraVolume sampleVolume(int seed) {
    CameraVolume v;
    v.minX = 1.5f + seed;
    v.minY = 2.25f;
    v.maxX = 90.0f;
    v.maxY = 70.5f - seed;
    v.maxDepth = 12.125f;
    for (int i = 0; i < 16; ++i) {
        v.transform.m[i] = 0.1 * i - seed;
    }
    v.calibration.type = seed % 2 == 0 ? Calibration::ideal : Calibration::fisheye;
    v.calibration.width = 96;
    v.calibration.height = 72 + seed;
    v.calibration.f = 100.25;
    v.calibration.cx = -0.5;
    v.calibration.cy = 0.75;
    v.calibration.b1 = 0.01;
    v.calibration.b2 = -0.02;
    v.calibration.k1 = 1e-3;
    v.calibration.k2 = -2e-4;
    v.calibration.k3 = 3e-5;
    v.calibration.k4 = -4e-6;
    v.calibration.p1 = 5e-4;
    v.calibration.p2 = -6e-4;
    v.calibration.p3 = 7e-5;
    v.calibration.p4 = -8e-5;
    v.calibration.radiusLimit = 2.5;
    v.calibration.s1 = 0.3;  // not a term of the record
    // Varied on purpose: the record has no place for this flag, and the round trip expects it to
    // be true on every loaded volume, whatever was set here.
    v.calibration.hasDistortion = seed % 3 != 1;
    v.maxRange = seed % 2 == 0 ? 0.0f : 40.5f + float(seed);
    return v;
}

// Binary mode keeps newline translation from altering the bytes on platforms that do it. A file
// that cannot be opened gives an empty string.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a loader opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(DenseCloudFiles, VolumesComeBackFieldByField) {
    ScratchDirectory dir;
    const std::string path = dir / "volumes.dat";
    // Zero volumes must still give a valid file holding just the count, 4 bytes; three give 4 + 3
    // * 288 = 868.
    for (const std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
        std::map<EntityKey, CameraVolume> volumes;
        for (std::size_t i = 0; i < n; ++i) {
            volumes[EntityKey(5 * i + 2)] = sampleVolume(int(i));
        }
        ASSERT_TRUE(saveVolumes(volumes, path));
        EXPECT_EQ(std::filesystem::file_size(path), 4 + kVolumeRecordBytes * n);
        // Starts with key 99, which is not among the saved keys 2, 7 and 12, so a loader that adds
        // to the map instead of replacing it fails the size check.
        std::map<EntityKey, CameraVolume> back{{99, CameraVolume{}}};
        ASSERT_TRUE(loadVolumes(back, path));
        ASSERT_EQ(back.size(), n);
        for (const auto& [key, v] : volumes) {
            const CameraVolume& b = back.at(key);
            EXPECT_EQ(b.minX, v.minX);
            EXPECT_EQ(b.minY, v.minY);
            EXPECT_EQ(b.maxX, v.maxX);
            EXPECT_EQ(b.maxY, v.maxY);
            EXPECT_EQ(b.maxDepth, v.maxDepth);
            EXPECT_EQ(b.maxRange, v.maxRange);
            // Compares bits, not values, so even a changed sign of zero would show.
            EXPECT_EQ(std::memcmp(b.transform.m, v.transform.m, sizeof v.transform.m), 0);
            // What the volume keeps of the calibration, so the volume read back is the one saved.
            const Calibration expected = CameraVolume::viewingCalibration(v.calibration);
            // The frustum is compared with that of a copy holding the reduced calibration, because
            // the loaded volume has only those terms to work from.
            CameraVolume kept = v;
            kept.calibration = expected;
            EXPECT_EQ(b.frustum(), kept.frustum());
            EXPECT_EQ(b.calibration.type, expected.type);
            EXPECT_EQ(b.calibration.width, expected.width);
            EXPECT_EQ(b.calibration.height, expected.height);
            // s1 is compared although the record lacks it: this holds only while
            // viewingCalibration leaves s1 at the value a loaded calibration has. Should it begin
            // to keep the term, this line fails and the record must grow.
            for (const auto& [got, want] : {std::pair{b.calibration.f, expected.f},
                                            {b.calibration.cx, expected.cx},
                                            {b.calibration.cy, expected.cy},
                                            {b.calibration.b1, expected.b1},
                                            {b.calibration.b2, expected.b2},
                                            {b.calibration.k1, expected.k1},
                                            {b.calibration.k2, expected.k2},
                                            {b.calibration.k3, expected.k3},
                                            {b.calibration.k4, expected.k4},
                                            {b.calibration.p1, expected.p1},
                                            {b.calibration.p2, expected.p2},
                                            {b.calibration.p3, expected.p3},
                                            {b.calibration.p4, expected.p4},
                                            {b.calibration.s1, expected.s1},
                                            {b.calibration.radiusLimit, expected.radiusLimit}}) {
                EXPECT_EQ(got, want);
            }
            EXPECT_TRUE(b.calibration.hasDistortion);
            EXPECT_FALSE(b.calibration.hasResidualCorrection);
        }
    }
}

// Offsets in a record: key 0, type 152, width 160, height 168, transform 24.
TEST(DenseCloudFiles, VolumeFilesNoWriterMakesAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "volumes.dat";
    ASSERT_TRUE(saveVolumes({{1, sampleVolume(0)}, {4, sampleVolume(1)}}, path));
    const std::string good = bytesOf(path);
    // One patch: the low `width` bytes of `value` are copied to `offset`, counted from the start
    // of the file, which relies on a little-endian host. The 4 added to record offsets below skips
    // the leading count.
    struct Case {
        const char* what;
        std::size_t offset;
        std::int64_t value;
        std::size_t width;
    };
    // The good file has two records, 4 + 2 * 288 = 580 bytes. A count of 3 would need 868, and a
    // count of 1 leaves 288 bytes over; both must be refused, so the count has to match the length
    // exactly.
    const Case kCases[] = {
        {"a count past the records", 0, 3, 4},
        {"a count short of the records", 0, 1, 4},
        {"a negative key", 4, -1, 4},
        {"an unknown calibration type", 4 + 152, 99, 4},
        {"a negative width", 4 + 160, -5, 8},
        {"a width past the limit", 4 + 160, kMaxVolumeCalibrationSide + 1, 8},
        {"a negative farthest distance", 4 + 156, std::int64_t(0xbf800000), 4},  // -1.0f
        {"a farthest distance that is not finite", 4 + 156, std::int64_t(0x7fc00000), 4},
    };
    for (const Case& c : kCases) {
        // Each case starts from a fresh copy, so one damage alone must cause the refusal.
        std::string bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, c.width);
        writeBytes(path, bad);
        std::map<EntityKey, CameraVolume> back;
        EXPECT_FALSE(loadVolumes(back, path)) << c.what;
    }
    // Just inside the limit is a size a writer may give.
    std::string edge = good;
    // 1048576 is accepted here while 1048577 is refused above, which pins the limit as inclusive.
    const std::int64_t side = kMaxVolumeCalibrationSide;
    std::memcpy(edge.data() + 4 + 160, &side, 8);
    writeBytes(path, edge);
    std::map<EntityKey, CameraVolume> back;
    EXPECT_TRUE(loadVolumes(back, path));
    // A transform that is not finite; a file cut short.
    std::string nan = good;
    const double value = std::numeric_limits<double>::quiet_NaN();
    // Byte 52 is transform element 3 of the first record: 4 for the count, 24 to the transform, 3
    // * 8 into it.
    std::memcpy(nan.data() + 4 + 24 + 8 * 3, &value, 8);
    writeBytes(path, nan);
    EXPECT_FALSE(loadVolumes(back, path));
    writeBytes(path, good.substr(0, good.size() - 1));
    EXPECT_FALSE(loadVolumes(back, path));
    EXPECT_FALSE(loadVolumes(back, dir / "missing.dat"));
}

TEST(DenseCloudFiles, RegionsComeBackAndBadNumbersAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "regions.dat";
    std::vector<Region> regions(2);
    regions[0].center = {1, 2, 3};
    regions[0].size = {4, 5, 6};
    // A rotation that is not symmetric, so that swapping rows and columns in the file would be
    // noticed.
    regions[1].rot = Matrix3x3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    regions[1].center = {-1.5, 0.25, 1e6};
    // A zero side is valid; only negative sizes are refused.
    regions[1].size = {0, 0.5, 7};
    ASSERT_TRUE(saveRegions(regions, path));
    EXPECT_EQ(std::filesystem::file_size(path), 4 + 2 * kRegionRecordBytes);
    std::vector<Region> back;
    ASSERT_TRUE(loadRegions(back, path));
    EXPECT_EQ(back, regions);
    const std::string good = bytesOf(path);
    // The tiny negative shows that the check on size has no tolerance below zero.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -1e-9}) {
        std::string damaged = good;
        std::memcpy(damaged.data() + 4 + 120 + 12 * 8, &bad, 8);  // second region's x size
        writeBytes(path, damaged);
        EXPECT_FALSE(loadRegions(back, path)) << bad;
    }
    ASSERT_TRUE(saveRegions({}, path));
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    // `back` may still hold regions from the earlier loads, so the empty file also shows that
    // loading clears the vector.
    ASSERT_TRUE(loadRegions(back, path));
    EXPECT_TRUE(back.empty());
}

TEST(DenseCloudFiles, FilterGroupsUseTheGroupFraming) {
    ScratchDirectory dir;
    const std::string path = dir / "filtered.grp";
    // The empty group in the middle must keep its place, or the third group would come back as the
    // second.
    const std::vector<KeySet> groups = {{0, 3, 7}, {}, {2}};
    ASSERT_TRUE(saveFilterGroups(groups, path));
    EXPECT_EQ(std::filesystem::file_size(path), groupFileSize({3, 0, 1}, 4));
    std::vector<KeySet> back;
    ASSERT_TRUE(loadFilterGroups(back, path));
    EXPECT_EQ(back, groups);
    // Keys out of order, repeated or negative are not a writer's.
    for (const std::vector<std::int32_t>& bad :
         {std::vector<std::int32_t>{3, 1}, std::vector<std::int32_t>{2, 2},
          std::vector<std::int32_t>{-4, 1}}) {
        // Written from plain vectors through writeGroups, so the keys reach the file in this
        // order. The pair -4, 1 is ascending, which leaves its sign as the sole reason to refuse
        // it.
        ASSERT_TRUE(writeGroups(std::vector<std::vector<std::int32_t>>{bad}, path));
        EXPECT_FALSE(loadFilterGroups(back, path));
    }
}

}  // namespace dense_cloud_files_test
}  // namespace orb
