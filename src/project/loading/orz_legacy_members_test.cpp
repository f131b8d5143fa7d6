#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/masks.h"
#include "document/components/point_cloud.h"
#include "document/components/point_cloud_ply.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace orz_legacy_members_test {

using orz_test::loadOrz;

template <class T>
void append(std::string& s, T value) {
    s.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A single-member tie point PLY (binary little-endian) with one track per frame number given.
std::string tiePointsPly(const std::vector<std::uint32_t>& frames) {
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                    std::to_string(frames.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\n"
                    "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                    "property uint frame\nproperty uint flags\nend_header\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        append<float>(s, float(i));
        append<float>(s, 0.f);
        append<float>(s, 10.f);
        s += "\x01\x02\x03";
        append<std::uint32_t>(s, frames[i]);
        append<std::uint32_t>(s, 1);
    }
    return s;
}

std::string chunkWithFrames(int frames) {
    std::string xml =
        "<document version=\"1.0.0\"><chunk><cameras><camera id=\"0\">"
        "<resolution width=\"10\" height=\"10\"/><frames>";
    for (int i = 0; i < frames; ++i) {
        xml += "<frame/>";
    }
    return xml +
           "</frames></camera></cameras><point_cloud><points path=\"tie.ply\"/>"
           "<projections camera_id=\"0\" path=\"p0.ply\"/></point_cloud></chunk></document>";
}

// Projections of camera 0 for the tracks 0 .. n - 1 (the older-form chunks are cleaned up after
// the load, which drops tracks without projections).
std::pair<std::string, std::string> projectionsOfAll(int n) {
    std::string s = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                    "\nproperty float x\nproperty float y\nproperty int id\nend_header\n";
    for (int i = 0; i < n; ++i) {
        s += "1 2 " + std::to_string(i) + "\n";
    }
    return {"p0.ply", s};
}

TEST(OrzLegacyMembers, PlacesSingleMemberTiePointsByTheirFrameNumbers) {
    {
        SCOPED_TRACE("one group beyond the frames");
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(chunkWithFrames(1).c_str(), doc,
                          {{"tie.ply", tiePointsPly({2, 2})}, projectionsOfAll(2)}),
                  "");
        const auto chunk = doc.chunks.at(0);
        ASSERT_EQ(chunk->frameCount(), 3u);
        EXPECT_FALSE(chunk->frameAt(0)->hasPointCloud());
        EXPECT_FALSE(chunk->frameAt(1)->hasPointCloud());
        EXPECT_TRUE(chunk->frameAt(2)->hasPointCloud());
    }
    {
        SCOPED_TRACE("groups 0 and 5 in two frames");
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(chunkWithFrames(2).c_str(), doc,
                          {{"tie.ply", tiePointsPly({5, 0, 5})}, projectionsOfAll(3)}),
                  "");
        const auto chunk = doc.chunks.at(0);
        ASSERT_EQ(chunk->frameCount(), 2u);
        EXPECT_TRUE(chunk->frameAt(0)->hasPointCloud());
        EXPECT_FALSE(chunk->frameAt(1)->hasPointCloud());
    }
    {
        SCOPED_TRACE("one negative group");
        OrzTestDocument doc;
        EXPECT_EQ(loadOrz(chunkWithFrames(1).c_str(), doc,
                          {{"tie.ply", tiePointsPly({0xFFFFFFFFu, 0xFFFFFFFFu})}}),
                  "Invalid frame number");
    }
    {
        SCOPED_TRACE("one huge group");
        OrzTestDocument doc;
        EXPECT_EQ(
            loadOrz(chunkWithFrames(1).c_str(), doc, {{"tie.ply", tiePointsPly({2000000000})}}),
            "Invalid frame number");
        EXPECT_LE(doc.chunks.size(), 1u);
    }
}

// Outlines enclose the area to keep unless the contour says "interior"; an outline without rings
// keeps the whole image.
TEST(OrzLegacyMembers, DrawsMaskOutlinesAtTheImageSize) {
    struct Case {
        const char* contour;
        const char* outline;
        unsigned char insideSquare;
        unsigned char outsideSquare;
    };
    const Case kCases[] = {
        {"<contour path=\"c.txt\"/>", "1 4 2 1 6 1 6 4 2 4", 255, 0},
        {"<contour path=\"c.txt\" strip=\"interior\"/>", "1 4 2 1 6 1 6 4 2 4", 0, 255},
        {"<contour path=\"c.txt\"/>", "0", 255, 255},
        {"<contour path=\"c.txt\"/>", "not numbers", 255, 255},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.contour) + c.outline);
        const std::string xml = std::string(
                                    "<document version=\"0.8.5\"><photo_set><photo id=\"0\">"
                                    "<path>a.jpg</path>") +
                                c.contour +
                                "<meta name=\"width\" value=\"8\"/><meta name=\"height\" "
                                "value=\"6\"/></photo></photo_set></document>";
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(xml.c_str(), doc, {{"c.txt", c.outline}}), "");
        const auto frame = doc.chunks.at(0)->frameAt(0);
        const auto camera = frame->cameraAt(0);
        ASSERT_TRUE(frame->masks());
        const auto mask = frame->masks()->mask(camera->key, 0);
        ASSERT_TRUE(mask);
        const auto image = mask->image();
        ASSERT_EQ(image.width, 8u);
        ASSERT_EQ(image.height, 6u);
        EXPECT_EQ(image.at(3, 2, 0), c.insideSquare);
        EXPECT_EQ(image.at(5, 3, 0), c.insideSquare);
        EXPECT_EQ(image.at(0, 0, 0), c.outsideSquare);
        EXPECT_EQ(image.at(7, 5, 0), c.outsideSquare);
    }
}

// An outline for a camera whose doc.xml size no image could have is refused before the raster is
// allocated.
TEST(OrzLegacyMembers, RefusesOutlinesForImpossibleImageSizes) {
    const char* xml = R"xml(<document version="0.8.5"><photo_set><photo id="0">
      <path>a.jpg</path><contour path="c.txt"/>
      <meta name="width" value="4000000000"/><meta name="height" value="4000000000"/>
    </photo></photo_set></document>)xml";
    OrzTestDocument doc;
    EXPECT_EQ(loadOrz(xml, doc, {{"c.txt", "1 3 0 0 1 0 1 1"}}), "Can't load masks");
}

// The single-member reader: every scalar type converts; a negative frame (all bits set) comes
// back as its bits, which the loader reads as signed.
TEST(OrzLegacyMembers, ReadsSingleMemberTiePoints) {
    auto cloudPtr = std::make_shared<PointCloud>();
    PointCloud& cloud = *cloudPtr;
    std::vector<std::uint32_t> frames;
    std::istringstream in(tiePointsPly({7, 0xFFFFFFFFu}));
    ASSERT_TRUE(readTiePointsPly(cloudPtr, ProgressCallback(), in, &frames));
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{7, 0xFFFFFFFFu}));
    ASSERT_EQ(cloud.points()->elements.size(), 2u);
    EXPECT_EQ(cloud.points()->elements[1].coord[0], 1.0f);
    EXPECT_EQ(cloud.points()->elements[1].coord[2], 10.0f);
    EXPECT_TRUE(cloud.points()->elements[1].valid());
    EXPECT_EQ(cloud.points()->elements[1].track_id, 1u);
    EXPECT_EQ(cloud.tracks()->elements[0].color[2], 3);

    // ASCII, a float colour 300.7 keeps the low 8 bits of 300, no flags: valid, no frames.
    std::istringstream ascii(
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
        "property float red\nend_header\n2.5 300.7\n");
    std::vector<std::uint32_t> none = {9};
    ASSERT_TRUE(readTiePointsPly(cloudPtr, ProgressCallback(), ascii, &none));
    EXPECT_EQ(none, (std::vector<std::uint32_t>{9}));
    ASSERT_EQ(cloud.tracks()->elements.size(), 1u);
    EXPECT_EQ(cloud.tracks()->elements[0].color[0], 44);
    EXPECT_EQ(cloud.tracks()->elements[0].color[1], 255);
    EXPECT_EQ(cloud.points()->elements[0].coord[0], 2.5f);

    // Cut short, or declaring more records than it holds: refused.
    const std::string full = tiePointsPly({1, 2, 3});
    for (const std::string& bad :
         {full.substr(0, full.size() - 1),
          std::string("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                      "property float x\nend_header\n")}) {
        std::istringstream badIn(bad);
        EXPECT_FALSE(
            readTiePointsPly(std::make_shared<PointCloud>(), ProgressCallback(), badIn, nullptr));
    }
}

TEST(OrzLegacyMembers, ReadsPtsAndProjectionIds) {
    std::string pts = "header line\nnofpoints 2\ndata\n";
    for (float v : {0.f, 0.f, 10.f, 1.f, 1.f, 10.f}) {
        append<float>(pts, v);
    }
    auto cloudPtr = std::make_shared<PointCloud>();
    PointCloud& cloud = *cloudPtr;
    std::istringstream in(pts);
    ASSERT_TRUE(PointCloud::readPts(cloudPtr, in));
    ASSERT_EQ(cloud.points()->elements.size(), 2u);
    EXPECT_TRUE(cloud.points()->elements[1].valid());
    EXPECT_EQ(cloud.points()->elements[1].track_id, 1u);
    EXPECT_EQ(cloud.tracks()->elements[0].color[0], 255);

    for (const char* bad : {"data\n", "nofpoints 3\ndata\n\x01\x02", "nofpoints -1\ndata\n"}) {
        SCOPED_TRACE(bad);
        auto empty = std::make_shared<PointCloud>();
        std::istringstream badIn(bad);
        EXPECT_FALSE(PointCloud::readPts(empty, badIn));
        EXPECT_TRUE(empty->tracks()->elements.empty());
    }
    // Track ids 1, 0 and 7 (beyond the points) seen by a camera at the origin looking along z
    // with f = 100 on a 100 x 100 image: (1, 1, 10) lands on (60, 60), (0, 0, 10) on (50, 50).
    const auto chunk = Chunk::create();
    const auto sensor = chunk->addSensorWithKey(0);
    sensor->setSize(100, 100, 0);
    Calibration calibration;
    calibration.f = 100;
    sensor->setCalibration(calibration, 0);
    const auto camera = chunk->addCameraWithKey(3);
    camera->setSensor(sensor);
    camera->setTransform(Matrix4x4::identity());
    std::string ids;
    for (std::uint32_t id : {1u, 0u, 7u}) {
        append(ids, id);
    }
    ids += "\x01";  // a remainder of one byte is ignored
    std::istringstream idsIn(ids);
    ASSERT_TRUE(PointCloud::readProjectionIds(cloudPtr, camera, idsIn, ids.size()));
    const auto projections = cloud.projections(3, 0);
    ASSERT_TRUE(projections);
    ASSERT_EQ(projections->elements.size(), 2u);
    EXPECT_EQ(projections->elements[0].track_id, 1u);
    EXPECT_FLOAT_EQ(projections->elements[0].coord[0], 60);
    EXPECT_FLOAT_EQ(projections->elements[0].coord[1], 60);
    EXPECT_FLOAT_EQ(projections->elements[1].coord[0], 50);
    std::istringstream idsAgain(ids);
    EXPECT_FALSE(PointCloud::readProjectionIds(std::make_shared<PointCloud>(), camera, idsAgain,
                                               ids.size()));

    std::string longLine(150, 'x');
    std::istringstream longIn(longLine + "\nnofpoints 0\ndata\n");
    EXPECT_FALSE(PointCloud::readPts(std::make_shared<PointCloud>(), longIn));
}

TEST(OrzLegacyMembers, ReadsMaskPolygonsAndRefusesShortOnes) {
    std::vector<std::vector<vector2<float>>> rings;
    std::istringstream good("2 3 0 0 1 0 1 1 1 5.5 6.5");
    ASSERT_TRUE(readMaskPolygons(rings, good));
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].size(), 3u);
    EXPECT_EQ(rings[1][0], vector2<float>(5.5f, 6.5f));
    for (const char* bad : {"", "1 3 0 0", "-1", "1 -2", "999999999999 1 0 0"}) {
        SCOPED_TRACE(bad);
        std::istringstream in(bad);
        EXPECT_FALSE(readMaskPolygons(rings, in));
    }
}

}  // namespace orz_legacy_members_test

}  // namespace orb
