/*
 * Feeds small hand-made clouds and members through in-memory streams to the tie point PLY writer
 * and reader, PointCloud::readPts, PointCloud::readProjectionIds and readMaskPolygons. threeTracks
 * supplies the tie point tests with a valid, a missing and an invalid point, and ptsMember builds
 * a text header followed by binary floats. Several tests keep one target after a good read, so
 * that a later failed read can be seen to leave its content; the order of the reads therefore
 * matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "document/components/point_cloud_ply.h"
#include "document/components/testing/point_cloud_test_support.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace point_cloud_ply_legacy_test {

using namespace point_cloud_test;

const ProgressCallback kSilent;

// Point fields are x, y, z, w, flags and track id. Track 0 has a valid point, track 1 has none,
// and track 2 has one with flags 2, which lacks the valid bit.
std::shared_ptr<PointCloud> threeTracks() {
    auto c = std::make_shared<PointCloud>();
    c->setTracks(tracks(3));
    c->setPoints(points({{1, 2, 3, 1, 1, 0}, {7, 8, 9, 1, 2, 2}}));  // track 2 invalid
    return c;
}

TEST(TiePointsPly, MemberIsReadByNumpyWithOneRecordPerTrack) {
    const std::string python = numpyPython();
    if (python.empty()) {
        GTEST_SKIP() << "python3 with numpy is not installed (Debian: python3-numpy)";
    }
    const std::vector<std::uint32_t> frames = {4, 5, 6};
    struct Case {
        const std::vector<std::uint32_t>* frames;
        const char* expected;
    };
    // The script prints the field names, the count and a line per track. Track 1 has no point and
    // gets coordinates of 0 with flags 0; track 2 keeps 7 8 9, but its flags 2 are written as 0.
    const Case cases[] = {
        {nullptr,
         "x y z red green blue flags\n3\n1.0 2.0 3.0 0 0 0 1\n0.0 0.0 0.0 1 2 3 0\n"
         "7.0 8.0 9.0 2 4 6 0\n"},
        {&frames,
         "x y z red green blue frame flags\n3\n1.0 2.0 3.0 0 0 0 4 1\n0.0 0.0 0.0 1 2 3 5 0\n"
         "7.0 8.0 9.0 2 4 6 6 0\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        ASSERT_TRUE(writeTiePointsPly(threeTracks(), kSilent, out, c.frames));
        ScratchDirectory dir;
        const std::string ply = dir.write("tie.ply", out.str());
        const std::string script = dir.write("read.py", kNumpyPlyScript);
        std::string printed;
        EXPECT_TRUE(run(python + " " + script + " " + ply, printed)) << printed;
        EXPECT_EQ(printed, c.expected);
    }
    std::ostringstream out;
    EXPECT_FALSE(writeTiePointsPly(nullptr, kSilent, out, nullptr));
    auto noTracks = std::make_shared<PointCloud>();
    // This cloud exists but has no track holder, a separate case from the null cloud above.
    noTracks->setTracks(nullptr);
    EXPECT_FALSE(writeTiePointsPly(noTracks, kSilent, out, nullptr));
}

TEST(TiePointsPly, ReadBackGivesTracksPointsAndFrames) {
    const std::vector<std::uint32_t> frames = {4, 5, 6};
    std::stringstream s;
    ASSERT_TRUE(writeTiePointsPly(threeTracks(), kSilent, s, &frames));
    auto c = std::make_shared<PointCloud>();
    std::vector<std::uint32_t> back;
    ASSERT_TRUE(readTiePointsPly(c, kSilent, s, &back));
    EXPECT_EQ(back, frames);
    EXPECT_EQ(c->trackCount(), 3u);
    EXPECT_EQ(c->tracks()->elements[2].color[2], 6);
    // Each track comes back with a point, track 1 included, though the source cloud had only two.
    EXPECT_EQ(ids(*c->points()), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(c->countValid(), 1u);
    EXPECT_EQ(c->points()->elements[2].coord[0], 7.0f);

    // Without flags every point is valid, without colours white; without frame the list stays.
    std::istringstream ascii(
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n1 2 3\n4 5 6\n");
    std::vector<std::uint32_t> kept = {9};
    ASSERT_TRUE(readTiePointsPly(c, kSilent, ascii, &kept));
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(c->countValid(), 2u);
    EXPECT_EQ(c->tracks()->elements[1].color[0], 255);

    std::istringstream bad("ply\nformat binary_big_endian 1.0\nend_header\n");
    EXPECT_FALSE(readTiePointsPly(c, kSilent, bad, nullptr));
    // The two tracks are those of the ASCII member; the refused big-endian one has not replaced
    // them.
    EXPECT_EQ(c->trackCount(), 2u);
    std::istringstream good("ply\nformat ascii 1.0\nend_header\n");
    EXPECT_FALSE(readTiePointsPly(nullptr, kSilent, good, nullptr));
}

// Record i is the floats i, 0.5 and -1, 12 bytes in all. The count named in head is independent of
// records, so a case can declare more than it holds.
std::string ptsMember(const std::string& head, int records) {
    std::string m = head;
    for (int i = 0; i < records; ++i) {
        put<float>(m, float(i));
        put<float>(m, 0.5f);
        put<float>(m, -1);
    }
    return m;
}

TEST(PtsMember, ReadsCountedRecordsAndRejectsDamage) {
    auto c = std::make_shared<PointCloud>();
    std::istringstream in(ptsMember("version 1\nnofpoints 3\r\nscale 1\ndata\n", 3));
    ASSERT_TRUE(PointCloud::readPts(c, in));
    EXPECT_EQ(c->trackCount(), 3u);
    EXPECT_EQ(c->tracks()->elements[1].color[1], 255);
    EXPECT_EQ(ids(*c->points()), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(c->points()->elements[2].coord[0], 2.0f);
    EXPECT_EQ(c->countValid(), 3u);

    // In the second case a count of 4 asks for 48 bytes where three records give 36.
    const std::string cases[] = {
        ptsMember("data\nnofpoints 3\n", 3),                            // no count before data
        ptsMember("nofpoints 4\ndata\n", 3),                            // data too short
        ptsMember("nofpoints -2\ndata\n", 0),                           // negative count
        ptsMember(std::string(120, 'c') + "\nnofpoints 1\ndata\n", 1),  // line too long
        ptsMember("nofpoints 1000000000000\ndata\n", 2),                // hostile count
        "nofpoints 1\n",                                                // no data line
    };
    for (const std::string& m : cases) {
        std::istringstream bad(m);
        EXPECT_FALSE(PointCloud::readPts(c, bad));
        EXPECT_EQ(c->trackCount(), 3u);
    }
}

TEST(ProjectionIdsMember, ProjectsTheListedPointsOfOneCamera) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensorWithKey(0);
    sensor->setSize(1000, 800, 0);
    auto camera = chunk->addCameraWithKey(7);
    camera->setSensor(sensor);
    camera->setTransform(Matrix4x4::identity());
    auto c = std::make_shared<PointCloud>();
    c->setPoints(points({{0, 0, 10, 1, 1, 0}, {1, -1, 10, 1, 1, 1}, {2, 1, 5, 1, 1, 2}}));
    std::string m;
    // The ids are out of order and 3 names no point, so the result shows that the member's order
    // is kept and that such an id is dropped without failing the read.
    for (std::uint32_t id : {2u, 0u, 3u, 1u}) {
        put<std::uint32_t>(m, id);
    }
    std::istringstream in(m + "xy");  // a remainder of 2 bytes is ignored
    ASSERT_TRUE(PointCloud::readProjectionIds(c, camera, in, m.size() + 2));
    auto j = c->projections(7, 0);
    ASSERT_TRUE(j);
    EXPECT_EQ(ids(*j), (std::vector<std::uint32_t>{2, 0, 1}));  // 3 is out of range
    vector2<double> pixel;
    // Point 2 is listed first, so elements[0] must hold what the camera itself projects for it,
    // narrowed to float.
    ASSERT_TRUE(camera->project(vector4<double>(2, 1, 5, 1), pixel, 0));
    EXPECT_EQ(j->elements[0].coord[0], static_cast<float>(pixel.x));
    EXPECT_EQ(j->elements[0].coord[1], static_cast<float>(pixel.y));
    EXPECT_EQ(j->elements[0].size, 0.0f);

    std::istringstream shortMember(m.substr(0, 6));
    // Without this removal hasProjections would be true whatever the failed read did. Six bytes
    // where 8 are declared cut the second id.
    c->removeProjections(7, 0);
    EXPECT_FALSE(PointCloud::readProjectionIds(c, camera, shortMember, 8));
    EXPECT_FALSE(c->hasProjections(7, 0));
    // Two bytes hold no whole id: the read succeeds and stores nothing.
    std::istringstream tiny("ab");
    EXPECT_TRUE(PointCloud::readProjectionIds(c, camera, tiny, 2));
    EXPECT_FALSE(c->hasProjections(7, 0));
    auto empty = std::make_shared<PointCloud>();
    std::istringstream any(m);
    EXPECT_FALSE(PointCloud::readProjectionIds(empty, camera, any, m.size()));
}

TEST(MaskPolygons, ReadsPolygonsAndRejectsBadNumbers) {
    std::vector<std::vector<vector2<float>>> polygons;
    // A polygon count, then for each polygon its vertex count and x y pairs: 3 gives (0,0), (1,0),
    // (1,1), and 1 gives (2.5,-3).
    std::istringstream in("2\n3 0 0 1 0 1 1\n1 2.5 -3\n");
    ASSERT_TRUE(readMaskPolygons(polygons, in));
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0].size(), 3u);
    EXPECT_EQ(polygons[1][0].x, 2.5f);
    EXPECT_EQ(polygons[1][0].y, -3.0f);
    for (const char* bad : {"1\n2 0 0 x 1\n", "1000000000000 1 0 0\n", "-1\n", "", "1\n-3\n"}) {
        std::istringstream b(bad);
        EXPECT_FALSE(readMaskPolygons(polygons, b)) << bad;
        EXPECT_EQ(polygons.size(), 2u);
    }
}

}  // namespace point_cloud_ply_legacy_test
}  // namespace orb
