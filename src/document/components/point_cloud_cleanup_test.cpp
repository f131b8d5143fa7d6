/*
 * Checks PointCloud::cleanup(), which removes projections of missing cameras, repairs bad track
 * ids, disables points seen from too few aligned planes and drops tracks with fewer than two
 * projections. Scene supplies a chunk with cameras and a frame holding the cloud; a test fills the
 * cloud, calls clean() and compares the printed text, the remaining ids and the modified state.
 * Since each kind of repair prints its own line, the text also shows which steps ran. Two tests
 * cover a cloud without a frame and one without tracks.
 */
#include <gtest/gtest.h>

#include "document/components/point_cloud.h"
#include "document/components/testing/point_cloud_test_support.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace point_cloud_cleanup_test {

using namespace point_cloud_test;

// Records what the cleanup reports. The overridden methods are const, so the fields have to be
// mutable.
struct Progress : ProgressCallback {
    mutable std::vector<double> values;
    mutable std::string status;
    void setProgress(double percent) const override { values.push_back(percent); }
    void setStatus(const char* text) const override { status = text; }
};

// A chunk with aligned cameras 1 and 2 (one plane each) and camera 5 with two planes (plane 1
// rotated, so both aligned), one frame holding the cloud.
struct Scene {
    Scene() {
        chunk = Chunk::create();
        auto sensor = chunk->addSensorWithKey(0);
        auto rig = chunk->addSensorWithKey(1);
        rig->setPlaneCount(2);
        // Without a rotation for plane 1, projections there would not count as aligned.
        rig->setPlaneRotation(Matrix3x3::identity(), 1);
        for (EntityKey key : {1u, 2u, 5u}) {
            auto camera = chunk->addCameraWithKey(key);
            camera->setSensor(key == 5 ? rig : sensor);
            camera->setTransform(Matrix4x4::identity());
        }
        frame = chunk->addFrameWithKey(0);
        cloud = std::make_shared<PointCloud>();
        // The cleanup finds the cameras by way of the cloud's frame and that frame's chunk, so the
        // cloud has to be attached.
        frame->setPointCloud(cloud);
    }
    // Tracks 0..n-1, points of the ids, projections per camera plane; then clean.
    void fill(
        std::size_t n, const std::vector<std::uint32_t>& pointIds,
        const std::vector<std::pair<PointCloud::ProjectionKey, std::vector<std::uint32_t>>>& sets) {
        cloud->setTracks(tracks(n));
        cloud->setPoints(validPoints(pointIds));
        for (const auto& [key, list] : sets) {
            cloud->setProjections(key.first, projections(list), key.second);
        }
        // Clears the state left by filling, so a later isModified() speaks for the cleanup alone.
        cloud->setModified(false);
    }
    // Runs the cleanup; what it printed.
    std::string clean() {
        testing::LogCapture log;
        cloud->cleanup(progress);
        return log.out();
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PointCloud> cloud;
    Progress progress;
};

TEST(PointCloudCleanup, ConsistentCloudIsLeftAlone) {
    Scene s;
    s.fill(3, {0, 1, 2}, {{{1, 0}, {0, 1, 2}}, {{2, 0}, {0, 1, 2}}, {{5, 1}, {2}}});
    const auto pointsBefore = s.cloud->pointsHandle();
    EXPECT_EQ(s.clean(), "");
    EXPECT_FALSE(s.cloud->isModified());
    // The same holder is still installed, so no repaired copy replaced it.
    EXPECT_EQ(s.cloud->pointsHandle(), pointsBefore);
    EXPECT_EQ(s.cloud->validPointCount(), 3);
    EXPECT_EQ(s.progress.status, "Updating point cloud...");
    // Progress is reported before each of the three sets, as i * 50 / 3. No track is thin, so the
    // second pass, which starts at 50, does not run.
    EXPECT_EQ(s.progress.values, (std::vector<double>{0.0, 50.0 / 3, 100.0 / 3}));
}

TEST(PointCloudCleanup, ProjectionsOfGoneCamerasAndPlanesAreRemovedAndSaved) {
    struct Case {
        const char* what;
        PointCloud::ProjectionKey first;
        PointCloud::ProjectionKey second;
        const char* printed;
    };
    // Camera 9 and camera 7 do not exist. Camera 1 has plane 0 only and camera 5 has planes 0 and
    // 1, so planes 1 and 2 are one too far. The printed number counts camera and plane pairs: the
    // two planes of camera 9 give 2.
    const Case cases[] = {
        {"camera with two planes gone", {9, 0}, {9, 1}, "removed projections for 2 cameras\n"},
        {"plane past the plane count", {1, 1}, {5, 2}, "removed projections for 2 cameras\n"},
        {"negative plane", {2, -1}, {7, 0}, "removed projections for 2 cameras\n"},
    };
    for (const Case& c : cases) {
        Scene s;
        // Cameras 1 and 2 see both tracks, so once the bad sets are gone nothing else needs
        // cleaning and no further line is printed.
        s.fill(2, {0, 1}, {{{1, 0}, {0, 1}}, {{2, 0}, {0, 1}}, {c.first, {0}}, {c.second, {1}}});
        EXPECT_EQ(s.clean(), c.printed) << c.what;
        EXPECT_EQ(s.cloud->projectionKeys(), (PointCloud::ProjectionKeys{{1, 0}, {2, 0}}))
            << c.what;
        // Only projections went, yet the archive must lose them too.
        EXPECT_TRUE(s.cloud->isModified()) << c.what;
    }
}

TEST(PointCloudCleanup, RepeatedAndOutOfRangeIdsAreRemovedAndCounted) {
    Scene s;
    // Track 1 twice in camera 1; track 3 (= n) and the no-track value in camera 2.
    s.fill(3, {0, 1, 2}, {{{1, 0}, {0, 1, 1, 2}}, {{2, 0}, {0, 2, 3, kNoTrack}}, {{5, 0}, {1}}});
    // Both entries of the repeated track 1 go, which makes 2 multiple indices. Of the two bad ids
    // in camera 2 only track 3 is counted as invalid; the no-track value goes uncounted. Track 1
    // then has camera 5 alone, so its point is disabled and the track is deleted.
    EXPECT_EQ(s.clean(),
              "removed 1 invalid indices\nremoved 2 multiple indices\ndisabled 1 points\n"
              "removed 1 tracks\n");
    // Track 1 kept one projection only: deleted, the others renumbered.
    EXPECT_EQ(s.cloud->trackCount(), 2u);
    // Track 0 keeps its number and track 2 becomes 1, in the projections as in the points.
    EXPECT_EQ(ids(*s.cloud->projections(1, 0)), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(ids(*s.cloud->projections(2, 0)), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_FALSE(s.cloud->hasProjections(5, 0));  // emptied by the renumbering
    EXPECT_EQ(ids(*s.cloud->points()), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(s.cloud->validPointCount(), 2);
    EXPECT_TRUE(s.cloud->isModified());
    // The second pass ran; its last report is 50 + 2 * 50 / 3, about 83.3.
    EXPECT_GT(s.progress.values.back(), 50.0);
}

TEST(PointCloudCleanup, PointsSeenFromFewerThanTwoAlignedPlanesAreDisabledButKept) {
    Scene s;
    s.fill(3, {0, 1, 2}, {{{1, 0}, {0, 1, 2}}, {{2, 0}, {0, 1, 2}}, {{5, 1}, {1}}});
    s.cloud->points()->elements[0].flags |= PointCloud::Point::kSelected;
    // Camera 2 keeps its projections but no longer counts as aligned. Tracks 0 and 2 are left with
    // one aligned plane and track 1 with two, while each still has at least two projections, so no
    // track is deleted.
    s.chunk->cameraByKey(2)->resetTransform();
    EXPECT_EQ(s.clean(), "disabled 2 points\n");
    const auto& p = s.cloud->points()->elements;
    EXPECT_EQ(p[0].flags, PointCloud::Point::kSelected);  // only the valid bit cleared
    EXPECT_TRUE(p[1].valid());                            // camera 1 and camera 5 plane 1
    EXPECT_FALSE(p[2].valid());
    EXPECT_EQ(s.cloud->trackCount(), 3u);
    EXPECT_EQ(s.cloud->validPointCount(), 1);
    EXPECT_TRUE(s.cloud->isModified());
}

// Removing an empty set prints nothing but still marks the cloud modified, because the archive has
// to lose that set too.
TEST(PointCloudCleanup, EmptyProjectionSetIsRemovedSilently) {
    Scene s;
    s.fill(2, {0, 1}, {{{1, 0}, {0, 1}}, {{2, 0}, {0, 1}}, {{5, 0}, {}}});
    EXPECT_EQ(s.clean(), "");
    EXPECT_FALSE(s.cloud->hasProjections(5, 0));
    EXPECT_TRUE(s.cloud->isModified());
}

// Without a frame no plane counts as aligned, so both points fall below two. The tracks stay, as
// each still has two projections.
TEST(PointCloudCleanup, WithoutFrameEveryPointIsDisabled) {
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks(2));
    cloud->setPoints(validPoints({0, 1}));
    cloud->setProjections(1, projections({0, 1}), 0);
    cloud->setProjections(2, projections({0, 1}), 0);
    testing::LogCapture log;
    cloud->cleanup(ProgressCallback());
    EXPECT_EQ(log.out(), "disabled 2 points\n");
    EXPECT_EQ(cloud->validPointCount(), 0);
    EXPECT_EQ(cloud->projectionKeys().size(), 2u);  // no chunk: no camera is "gone"
}

// A null track holder takes the early way out: projections and points are dropped whole, without
// any check of single ids.
TEST(PointCloudCleanup, WithoutTracksEverythingElseGoes) {
    Scene s;
    s.fill(2, {0, 1}, {{{1, 0}, {0, 1}}, {{2, 0}, {0, 1}}});
    s.cloud->setTracks(nullptr);
    s.cloud->setModified(false);
    EXPECT_EQ(s.clean(), "no tracks in point cloud\n");
    EXPECT_TRUE(s.cloud->projectionKeys().empty());
    EXPECT_EQ(s.cloud->points(), nullptr);
    EXPECT_TRUE(s.cloud->isModified());
}

TEST(PointCloudCleanup, EmptyTracksRemoveEveryIdAsInvalid) {
    Scene s;
    s.fill(0, {0, 1}, {{{1, 0}, {0, 1}}, {{2, 0}, {3}}});
    // With no tracks every id is out of range: two in camera 1, one in camera 2 and two points.
    // Unlike the case of null tracks, the point holder remains and is merely empty.
    EXPECT_EQ(s.clean(), "removed 5 invalid indices\n");
    EXPECT_TRUE(s.cloud->projectionKeys().empty());
    ASSERT_NE(s.cloud->points(), nullptr);
    EXPECT_TRUE(s.cloud->points()->elements.empty());
    EXPECT_EQ(s.cloud->trackCount(), 0u);
}

TEST(PointCloudCleanup, OutOfOrderPointsAreRepairedOnACopy) {
    Scene s;
    s.fill(3, {2, 0, 1, 1}, {{{1, 0}, {0, 1, 2}}, {{2, 0}, {0, 1, 2}}});
    const auto before = s.cloud->pointsHandle();
    EXPECT_EQ(s.clean(), "removed 2 multiple indices\n");
    // The old holder keeps its ids and their order, so code that still has it sees no change.
    EXPECT_EQ(ids(*before), (std::vector<std::uint32_t>{2, 0, 1, 1}));
    // Both entries of track 1 are gone and the rest is in ascending order.
    EXPECT_EQ(ids(*s.cloud->points()), (std::vector<std::uint32_t>{0, 2}));
}

}  // namespace point_cloud_cleanup_test

}  // namespace orb
