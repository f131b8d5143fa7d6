/*
 * Checks that camera block records and the other alignment files read back as written, and that
 * damaged bytes are refused. fullBlock supplies the block from which the round-trip, damage and
 * file tests start. They compare chosen fields, or write the block read back again and compare the
 * bytes. Several tests patch or read bytes at fixed positions, so a change to the record's layout
 * means working those numbers out anew. The last test covers the files of alignment_files.h and
 * uses no camera block.
 */
#include "network/jobs/camera_block_record.h"

#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/alignment_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace orb {
namespace camera_block_record_test {

// Binary mode keeps the bytes and the length exactly as on disk. A file that cannot be opened
// gives an empty string, which the size checks of the callers then show.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A block in which every field differs from its default.
CameraBlock fullBlock() {
    CameraBlock b;
    BlockAntenna a;
    a.sensorKey = 4;
    a.location[1] = 0.5;
    a.rotationWeight[2] = 3;
    a.fixed = true;
    b.antennas.push_back(a);
    BlockSensor s;
    s.key = 4;
    s.plane = 1;
    s.calibration.type = Calibration::fisheye;
    s.calibration.width = 4000;
    s.calibration.height = 3000;
    s.calibration.f = 2500;
    s.calibration.k1 = -0.1;
    s.calibration.p4 = 1e-5;
    s.calibration.s1 = 2e-4;
    s.calibration.s2 = -3e-4;
    // Switched off although k1 and p4 are set: the switch and the terms travel independently.
    s.calibration.hasDistortion = false;
    s.calibration.hasResidualCorrection = true;
    s.calibration.residualBase = 1200;
    s.calibration.a1 = 0.25;
    s.calibration.a12 = -0.75;
    s.calibration.radiusLimit = 9.5;
    s.planeRotation[1] = 0.1;
    s.covarianceParams = {1, 2};
    s.covariance = {1, 0.5, 0.5, 2};
    s.initialised = true;
    s.calibrationFixed = true;
    s.fitFlags = 0x2f;
    b.sensors.push_back(s);
    b.stations.push_back({7, {1, 2, 3}, true, true});
    // antenna and station keep their defaults. The block holds one of each, so the reader accepts
    // the camera only if both are 0.
    BlockCamera c;
    c.key = 11;
    c.aligned = true;
    c.hasLocationReference = true;
    c.referenceLocation[2] = 100;
    c.locationWeight[4] = 2;
    c.hasRotationReference = true;
    c.referenceRotation[0] = 45;
    c.localRotation[3] = 0.2;
    b.cameras.push_back(c);
    b.images.push_back({0, 0, 11, 1});
    BlockMarker m;
    m.position[0] = 5;
    // Both projections name image 0, the only one in the block.
    m.projections = {{0, 10.5, 20.5}, {0, 11.5, 21.5}};
    m.hasPosition = m.hasReference = m.exactReference = true;
    m.projectionWeight = 2;
    m.locationWeight[8] = 1;
    b.markers.push_back(m);
    // A marker with no projections covers the empty inner list, and makes 1 a valid marker index
    // for scale bars.
    b.markers.push_back(BlockMarker());
    // Point 0 is marker 0 and point 1 is station 0, because only the second of the two camera
    // numbers is 1. Both kinds of end are thus covered by one bar.
    b.scalebars.push_back({0, 0, 0, 1, 12.5, 4});
    b.tracks = {900, 901, 902};
    BlockPoint p;
    p.track = 2;
    p.position[2] = -4;
    p.footprint = 0.01;
    p.flags = kPointValid | kPointInFixedCamerasOnly;
    BlockPoint invalid = p;
    invalid.flags = 0;
    invalid.track = 1;
    BlockPoint q = p;
    q.track = 0;
    q.infinite = true;
    q.flags = kPointValid;
    // The invalid point stands between the valid ones, so leaving it out has to close a gap: q is
    // third here and second when read back.
    b.points = {p, invalid, q};
    b.translation[0] = 8;
    b.rotation[1] = 0.3;
    b.scale = 2;
    b.hasTranslation = b.hasRotation = b.hasScale = true;
    b.tiepointWeight = 0.5;
    return b;
}

TEST(CameraBlockRecord, ANewBlockIs188Bytes) {
    const std::string record = cameraBlockRecord(CameraBlock());
    // Eight counts of 8 bytes make 64, the similarity 116 and the tie-point weight 8.
    ASSERT_EQ(record.size(), 188u);
    EXPECT_EQ(cameraBlockRecordSize(CameraBlock()), 188u);
    EXPECT_EQ(record.substr(0, 64), std::string(64, '\0'));
    double scale = 0;
    double trailing = 0;
    // The scale follows the translation (24 bytes) and the rotation (72), hence 96 past the
    // counts. It ends at 168, and three flags of 4 bytes bring the weight to 180.
    std::memcpy(&scale, record.data() + 64 + 96, 8);
    std::memcpy(&trailing, record.data() + 180, 8);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(trailing, 1.0);
    CameraBlock back;
    ASSERT_TRUE(readCameraBlockRecord(record.data(), record.size(), back));
    EXPECT_TRUE(back.points.empty());
    EXPECT_TRUE(back.tracks.empty());
}

// Every calibration term survives the trip, s1, s2, the distortion and residual-correction
// switches and the residual terms included: a distributed alignment that stores its cameras
// from a block read back keeps the calibration the block had.
TEST(CameraBlockRecord, EveryFieldSurvivesTheTrip) {
    const CameraBlock block = fullBlock();
    const std::string record = cameraBlockRecord(block);
    CameraBlock back;
    std::size_t used = 0;
    ASSERT_TRUE(readCameraBlockRecord(record.data(), record.size(), back, &used));
    EXPECT_EQ(used, record.size());
    const Calibration& c = back.sensors.at(0).calibration;
    EXPECT_EQ(c.type, Calibration::fisheye);
    EXPECT_EQ(c.width, 4000u);
    // Exact comparison is right for these doubles: their bytes are copied, never rounded through
    // text.
    EXPECT_EQ(c.s1, 2e-4);
    EXPECT_EQ(c.s2, -3e-4);
    EXPECT_FALSE(c.hasDistortion);
    EXPECT_TRUE(c.hasResidualCorrection);
    EXPECT_EQ(c.residualBase, 1200);
    EXPECT_EQ(c.a1, 0.25);
    EXPECT_EQ(c.a12, -0.75);
    EXPECT_EQ(back.sensors[0].covariance, (std::vector<double>{1, 0.5, 0.5, 2}));
    EXPECT_EQ(back.sensors[0].fitFlags, 0x2f);
    // Only valid points are kept, numbered anew with their chunk track ids.
    ASSERT_EQ(back.points.size(), 2u);
    // The points had slots 2 and 0 in tracks {900, 901, 902}, so their ids are 902 and 900, in
    // point order and not sorted.
    EXPECT_EQ(back.tracks, (std::vector<std::uint32_t>{902, 900}));
    EXPECT_EQ(back.points[0].track, 0u);
    EXPECT_EQ(back.points[1].track, 1u);
    EXPECT_TRUE(back.points[1].infinite);
    EXPECT_EQ(back.points[0].flags, kPointValid | kPointInFixedCamerasOnly);
    ASSERT_EQ(back.markers.at(0).projections.size(), 2u);
    EXPECT_EQ(back.markers[0].projections[1].y, 21.5);
    EXPECT_TRUE(back.markers[0].exactReference);
    EXPECT_EQ(back.scalebars.at(0).point1IsCamera, 1u);
    EXPECT_EQ(back.tiepointWeight, 0.5);
    // Written again, the block read back gives the same bytes.
    EXPECT_EQ(cameraBlockRecord(back), record);
}

TEST(CameraBlockRecord, DamagedRecordsAreRefused) {
    const std::string record = cameraBlockRecord(fullBlock());
    CameraBlock back;
    // Cut anywhere, the record is refused.
    for (std::size_t cut : {std::size_t(0), std::size_t(7), record.size() / 2, record.size() - 1}) {
        // The cuts fall before the first count, inside it, midway, and one byte short of the
        // closing weight. The trace tells which one failed.
        SCOPED_TRACE(cut);
        EXPECT_FALSE(readCameraBlockRecord(record.data(), cut, back));
    }
    // Gives back a changed copy and leaves record as it was, so the patches do not add up. The
    // caller must keep at + n within the record, as memcpy does not check.
    auto patched = [&](std::size_t at, const void* bytes, std::size_t n) {
        std::string copy = record;
        std::memcpy(copy.data() + at, bytes, n);
        return copy;
    };
    // A huge antenna count, a flag that is neither 0 nor 1, an image naming a camera the block
    // does not hold.
    const std::uint64_t huge = std::uint64_t(1) << 60;
    const std::uint32_t two = 2;
    // Position 0 is the antenna count. The second patch skips that count (8), the antenna's 30
    // doubles (240) and its sensor key (4), and so lands on the fixed flag.
    const std::string bad[] = {patched(0, &huge, 8), patched(8 + 244, &two, 4)};
    for (const std::string& bytes : bad) {
        EXPECT_FALSE(readCameraBlockRecord(bytes.data(), bytes.size(), back));
    }
    CameraBlock block = fullBlock();
    // The writer does not check indexes, so it can produce the bad record itself. With one camera,
    // 1 is the first index out of range.
    block.images[0].camera = 1;
    std::string wrong = cameraBlockRecord(block);
    EXPECT_FALSE(readCameraBlockRecord(wrong.data(), wrong.size(), back));
    // Starts again from a good block, so that the projection's index is the only thing wrong.
    block = fullBlock();
    block.markers[0].projections[0].image = 1;
    wrong = cameraBlockRecord(block);
    EXPECT_FALSE(readCameraBlockRecord(wrong.data(), wrong.size(), back));
    block = fullBlock();
    block.scalebars[0].point0 = 2;  // two markers: 0 and 1 exist, 2 does not
    wrong = cameraBlockRecord(block);
    EXPECT_FALSE(readCameraBlockRecord(wrong.data(), wrong.size(), back));
    // The last marker must still be accepted, which shows that the bound is not one too strict.
    block.scalebars[0].point0 = 1;
    wrong = cameraBlockRecord(block);
    EXPECT_TRUE(readCameraBlockRecord(wrong.data(), wrong.size(), back));
}

TEST(CameraBlockRecord, BlockFilesHoldRecordsBehindAnOffsetTable) {
    ScratchDirectory dir;
    const std::string path = dir / "blocks0_0.dat";
    auto full = std::make_shared<CameraBlock>(fullBlock());
    auto empty = std::make_shared<CameraBlock>();
    // The same empty block is passed twice and is written as two separate records.
    ASSERT_TRUE(writeCameraBlocks({empty, full, empty}, path));
    const std::string bytes = readAll(path);
    // 32 is the count and three offsets of 8 bytes each.
    EXPECT_EQ(bytes.size(), 32 + 188 + cameraBlockRecordSize(*full) + 188);
    std::uint64_t first = 0;
    std::memcpy(&first, bytes.data() + 8, 8);
    EXPECT_EQ(first, 32u);
    CameraBlock one;
    ASSERT_TRUE(readCameraBlockAt(1, one, path));
    // Compared through their bytes, because the block read back has lost its invalid point and
    // numbers its tracks differently from the original.
    EXPECT_EQ(cameraBlockRecord(one), cameraBlockRecord(*full));
    EXPECT_FALSE(readCameraBlockAt(3, one, path));
    std::vector<std::shared_ptr<CameraBlock>> all;
    ASSERT_TRUE(readCameraBlocks(all, path));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[2]->cameras.empty());
    // Offsets out of order or past the end, and a truncated last record, are refused.
    std::string crafted = bytes;
    const std::uint64_t backwards = 16;
    // Bytes 16 to 23 hold the second offset. The new value points into the table itself, before
    // the first record at 32.
    std::memcpy(crafted.data() + 16, &backwards, 8);
    dir.write("bad.dat", crafted);
    EXPECT_FALSE(readCameraBlocks(all, dir / "bad.dat"));
    EXPECT_FALSE(readCameraBlockAt(1, one, dir / "bad.dat"));
    // The offsets still pass, since only the last record loses a byte: record 2 comes up short
    // while record 1 reads as before.
    dir.write("short.dat", bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(readCameraBlockAt(2, one, dir / "short.dat"));
    EXPECT_TRUE(readCameraBlockAt(1, one, dir / "short.dat"));
}

TEST(AlignmentFiles, CountsGroupsAndIndexesRoundTripWithinTheirLengths) {
    ScratchDirectory dir;
    EXPECT_EQ(alignmentGroupsPath("/d", 0), "/d/align0.grp");
    EXPECT_EQ(blockIndexPath("/d", 2), "/d/blocks2.dat");
    EXPECT_EQ(blocksPath("/d", 1, 3), "/d/blocks1_3.dat");
    EXPECT_EQ(matchCountsPath("/d"), "/d/matches.dat");

    const MatchCounts counts = {{{1, 2}, 30}, {{1, 5}, 4}, {{2, 5}, 0}};
    ASSERT_TRUE(saveMatchCounts(counts, matchCountsPath(dir.path())));
    EXPECT_EQ(readAll(matchCountsPath(dir.path())).size(), 8u + 36);
    // Starts with an entry that is not in the file, so the test fails if loading adds to the map
    // instead of replacing it.
    MatchCounts back = {{{9, 9}, 9}};
    ASSERT_TRUE(loadMatchCounts(back, matchCountsPath(dir.path())));
    EXPECT_EQ(back, counts);
    ASSERT_TRUE(saveMatchCounts({}, dir / "none.dat"));
    EXPECT_EQ(readAll(dir / "none.dat").size(), 8u);
    const std::uint64_t two = 2;
    // Two records claimed, one and a half present.
    dir.write("short.dat",
              std::string(reinterpret_cast<const char*>(&two), 8) + std::string(18, 'x'));
    EXPECT_FALSE(loadMatchCounts(back, dir / "short.dat"));

    // Unsorted members and an empty group in the middle must come back in place and in the same
    // order.
    const std::vector<AlignmentGroup> groups = {{3, 1, 2}, {}, {7}};
    ASSERT_TRUE(saveAlignmentGroups(groups, alignmentGroupsPath(dir.path(), 0)));
    std::vector<AlignmentGroup> groupsBack;
    ASSERT_TRUE(loadAlignmentGroups(groupsBack, alignmentGroupsPath(dir.path(), 0)));
    EXPECT_EQ(groupsBack, groups);
    // Loading a single group appends: the 5 already there stays in front of the 7 from the file.
    AlignmentGroup one = {5};
    ASSERT_TRUE(loadAlignmentGroup(2, one, alignmentGroupsPath(dir.path(), 0)));
    EXPECT_EQ(one, (AlignmentGroup{5, 7}));

    MergeRecord e;
    e.block = 3;
    e.transform[3] = 10;
    ASSERT_TRUE(saveMergingGroups({{e, MergeRecord()}}, alignmentGroupsPath(dir.path(), 1)));
    EXPECT_EQ(readAll(alignmentGroupsPath(dir.path(), 1)).size(), 16u + 4 + 2 * 132);
    MergingGroup merged;
    ASSERT_TRUE(loadMergingGroup(0, merged, alignmentGroupsPath(dir.path(), 1)));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].block, 3);
    EXPECT_EQ(merged[0].transform[3], 10);

    ASSERT_TRUE(saveBlockIndex({{0, 0}, {1, 2}}, blockIndexPath(dir.path(), 0)));
    std::vector<BlockLocation> refs;
    ASSERT_TRUE(loadBlockIndex(refs, blockIndexPath(dir.path(), 0)));
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[1].position, 2);
    // The writer takes a negative position and the reader refuses it, so the check sits on the
    // loading side.
    ASSERT_TRUE(saveBlockIndex({{0, -1}}, dir / "negative.dat"));
    EXPECT_FALSE(loadBlockIndex(refs, dir / "negative.dat"));
}

}  // namespace camera_block_record_test
}  // namespace orb
