/*
 * Checks how the shared PointsWriter code turns a tie point cloud into point records: which points
 * it keeps, their colours, class and normals, the cropping and the spacing. Scene builds a cloud
 * and two cameras with numbers that can be worked out by hand. Recorder stands in for a file
 * format and keeps the records in memory, so the tests can look at what writePointCloud passes on.
 * One test sends the same scene through the Potree writer and reads the archive back with Python.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/points/points_writer.h"
#include "formats/points/points_writer_potree.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_tie_points_test {

// Accepts every point and never touches the path it is given, which is why the tests can pass "x".
// Records add up over several exports, since open does not clear them.
class Recorder : public PointsWriter {
  public:
    bool open(const std::string&) override { return true; }
    bool writePoint(const PointRecord& point) override {
        records.push_back(point);
        return true;
    }
    bool close() override { return true; }
    // Lets a test choose whether the writer asks for bounds, as a format with quantised
    // coordinates would.
    bool needsBounds() const override { return quantises; }
    std::vector<PointRecord> records;
    bool quantises = false;
};

// The track number links the point to its colour in the tracks and to the projections that see it.
// In the scene, flags of 1 mark a valid point and 0 an invalid one.
PointCloud::Point tiePoint(float x, float y, float z, float w, std::uint32_t flags,
                           std::uint32_t track) {
    PointCloud::Point p;
    p.coord[0] = x;
    p.coord[1] = y;
    p.coord[2] = z;
    p.coord[3] = w;
    p.flags = flags;
    p.track_id = track;
    return p;
}

// Only the track number is set on each projection; these tests need to know who sees a track, not
// where in the image.
std::shared_ptr<PointCloud::Projections> seen(const std::vector<std::uint32_t>& tracks) {
    auto h = std::make_shared<PointCloud::Projections>();
    for (std::uint32_t t : tracks) {
        PointCloud::Projection p;
        p.track_id = t;
        h->elements.push_back(p);
    }
    return h;
}

// Two aligned cameras looking down the z axis from z = 10 and z = 20 (focal 1000 pixels), a
// tie point cloud of four tracks: 0 and 1 valid points, 2 a direction (w = 0), 3 invalid.
struct Scene {
    // The scene owns the chunk, cloud and frame, and the tests pass the cloud as a raw pointer, so
    // the scene must outlive each call.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::shared_ptr<Frame> frame;

    Scene() {
        auto sensor = chunk->addSensorWithKey(0);
        Calibration calibration;
        calibration.type = Calibration::frame;
        calibration.width = 1000;
        calibration.height = 1000;
        // A focal length of 1000 pixels makes the ground size of a pixel the distance over 1000:
        // 0.01 from 10 units and 0.02 from 20.
        calibration.f = 1000;
        sensor->setCalibration(calibration, 0);
        for (EntityKey key : {1u, 2u}) {
            auto camera = chunk->addCameraWithKey(key);
            camera->setSensor(sensor);
            // Turned half a turn about x: the camera's z axis (its view) points down.
            Matrix4x4 t = Matrix4x4::identity();
            // Two signs are flipped together, which keeps the determinant at 1: a rotation and not
            // a mirror image.
            t(1, 1) = -1;
            t(2, 2) = -1;
            t(2, 3) = key == 1 ? 10 : 20;
            camera->setTransform(t);
        }
        frame = chunk->addFrameWithKey(0);
        frame->setPointCloud(cloud);
        auto points = std::make_shared<PointCloud::Points>();
        points->elements = {tiePoint(1, 2, 0, 1, 1, 0), tiePoint(3, 4, 0, 1, 1, 1),
                            tiePoint(0, 0, 1, 0, 1, 2), tiePoint(5, 5, 5, 1, 0, 3)};
        cloud->setPoints(points);
        auto tracks = std::make_shared<PointCloud::Tracks>();
        // One element for each track number used above, 0 to 3.
        tracks->elements.resize(4);
        for (int i = 0; i < 4; ++i) {
            // Gives the reds 1, 51, 101 and 151, all within a byte and all different, so a
            // record's red tells which track it came from.
            tracks->elements[i].color[0] = static_cast<std::uint8_t>(50 * i + 1);
        }
        cloud->setTracks(tracks);
        // Track 0 is seen by one camera and track 1 by both, which gives the spacing test two
        // different means.
        cloud->setProjections(1, seen({0, 1}), 0);
        cloud->setProjections(2, seen({1}), 0);
    }
};

TEST(PointsWriterTiePoints, WritesValidPointsWithTrackColoursAndClassZero) {
    Scene scene;
    Recorder w;
    w.normals = false;
    ASSERT_TRUE(w.writePointCloud(scene.cloud.get(), "x", ProgressCallback()));
    // The direction and the invalid point are left out.
    ASSERT_EQ(w.records.size(), 2u);
    EXPECT_EQ(w.records[0].x, 1);
    EXPECT_EQ(w.records[0].y, 2);
    EXPECT_EQ(w.records[0].red, 1);
    EXPECT_EQ(w.records[1].red, 51);
    for (const PointRecord& r : w.records) {
        EXPECT_EQ(r.pointClass, 0);
        EXPECT_EQ(r.nx, 0);
        EXPECT_EQ(r.nz, 0);
    }
}

TEST(PointsWriterTiePoints, NormalsPointTowardsTheCamerasAndCroppingApplies) {
    Scene scene;
    Recorder w;
    // The box is centred on the second point; the first, at (1, 2, 0), lies 2 units away in x and
    // in y and falls outside.
    w.region.center = {3, 4, 0};
    w.region.size = {1, 1, 1};
    ASSERT_TRUE(w.writePointCloud(scene.cloud.get(), "x", ProgressCallback()));
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_EQ(w.records[0].x, 3);
    // The normalised sum of the unit directions from (3, 4, 0) to both cameras.
    const vector3<double> a = vector3<double>{-3, -4, 10} / std::sqrt(125.0);
    // The lengths come from 9 + 16 + 100 = 125 and 9 + 16 + 400 = 425. Each direction is made a
    // unit vector before the sum, so the nearer and the farther camera weigh the same.
    const vector3<double> b = vector3<double>{-3, -4, 20} / std::sqrt(425.0);
    const vector3<double> n = (a + b) / (a + b).norm();
    EXPECT_NEAR(w.records[0].nx, n.x, 1e-6);
    EXPECT_NEAR(w.records[0].ny, n.y, 1e-6);
    EXPECT_NEAR(w.records[0].nz, n.z, 1e-6);
}

TEST(PointsWriterTiePoints, SpacingIsTheMedianGroundSizeOfAPixel) {
    Scene scene;
    Recorder w;
    // Track 0 seen from 10 (0.01 a pixel), track 1 from 10 and 20 (mean 0.015): median of the
    // two means is the upper one, 0.015.
    EXPECT_NEAR(w.sparseCloudResolution(scene.cloud.get()), 0.015, 1e-12);
    // Makes needsBounds true, so that the export works out a scale: 0.015 / 4 = 0.00375, and the
    // power of ten below that is 0.001.
    w.quantises = true;
    ASSERT_TRUE(w.writePointCloud(scene.cloud.get(), "x", ProgressCallback()));
    // A quarter of 0.015, as a power of ten below it.
    EXPECT_DOUBLE_EQ(w.scale[0], 0.001);
    // A cloud no aligned camera sees has spacing 1.
    scene.cloud->removeProjections(1, 0);
    // Both cameras have to go, as the second alone would still see track 1.
    scene.cloud->removeProjections(2, 0);
    EXPECT_EQ(w.sparseCloudResolution(scene.cloud.get()), 1);
}

TEST(PointsWriterTiePoints, PotreeHoldsTheValidPointsWithTheirColoursAndNoClasses) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the Potree oracle cannot run";
    }
    ScratchDirectory dir;
    Scene scene;
    PointsWriterPotree w;
    ASSERT_TRUE(w.writePointCloud(scene.cloud.get(), dir / "tie.zip", ProgressCallback()));
    const testing::PotreeOracleArchive a = testing::readPotreeWithPython(dir / "tie.zip");
    EXPECT_FALSE(a.hasClassification);
    ASSERT_EQ(a.points.size(), 2u);
    // Sorted on a copy because the archive need not keep the order of the cloud; x comes first in
    // each row, so the point at x = 1 leads.
    std::vector<std::array<double, 7>> points = a.points;
    std::sort(points.begin(), points.end());
    // Stored positions are quantised, so they are compared to within one step of the archive's
    // scale.
    EXPECT_NEAR(points[0][0], 1, a.scale);
    EXPECT_NEAR(points[0][1], 2, a.scale);
    EXPECT_EQ(points[0][3], 1);   // track 0's red
    EXPECT_EQ(points[1][3], 51);  // track 1's
    EXPECT_EQ(points[1][6], -1);  // no class byte
}

TEST(PointsWriterTiePoints, ACloudWithoutFrameOrPointsIsRefused) {
    Recorder w;
    // A null cloud must be refused, not dereferenced.
    EXPECT_FALSE(w.writePointCloud(nullptr, "x", ProgressCallback()));
    auto alone = std::make_shared<PointCloud>();
    EXPECT_FALSE(w.writePointCloud(alone.get(), "x", ProgressCallback()));
    // The same fallback of 1 as for a cloud that no camera sees.
    EXPECT_EQ(w.sparseCloudResolution(alone.get()), 1);
}

}  // namespace points_writer_tie_points_test
}  // namespace orb
