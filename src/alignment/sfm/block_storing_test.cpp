#include "alignment/sfm/block_storing.h"
#include "alignment/sfm/testing/test_alignment_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/testing/chunk_scene.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace block_storing_test {

using testing::ChunkScene;

std::map<std::uint32_t, PointCloud::Point> pointsByTrack(const PointCloud& cloud) {
    std::map<std::uint32_t, PointCloud::Point> out;
    if (auto points = cloud.points()) {
        for (const auto& p : points->elements) {
            out[p.track_id] = p;
        }
    }
    return out;
}

TEST(BlockStoring, StoresPosesCalibrationsAndTransformBack) {
    ChunkScene scene(4, 10);
    scene.sensor->setPlaneCount(2);
    Matrix3x3 planeRotation;
    planeRotation.m[2] = 1;
    planeRotation.m[4] = 1;
    planeRotation.m[6] = -1;
    scene.sensor->setPlaneRotation(planeRotation, 1);
    CameraBlock block;
    loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys());
    ASSERT_EQ(block.sensors.size(), 2u);
    ASSERT_TRUE(block.sensors[1].initialised);

    // Camera 0 moves and turns; camera 1 ends unaligned; the calibration changes with a
    // covariance; plane 1 keeps its rotation (transposed back); the block has a scale only.
    const double turned[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    std::copy(turned, turned + 9, block.cameras[0].rotation);
    double* c0 = block.stations[block.cameras[0].station].position;
    c0[0] = 7;
    c0[1] = 8;
    c0[2] = 9;
    block.cameras[1].aligned = false;
    block.sensors[0].calibration.f = 512;
    block.sensors[0].covarianceParams = {0, 1};
    block.sensors[0].covariance = {4, 1, 1, 9};
    block.antennas[0].location[0] = 0.25;
    block.hasScale = true;
    block.scale = 3;
    storeCameras(block, scene.chunk);

    const Matrix4x4 t0 = scene.cameras[0]->storedTransform();
    EXPECT_TRUE(scene.cameras[0]->hasTransform(0));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(t0(r, c), turned[3 * c + r], 1e-12);  // R^T
        }
    }
    EXPECT_EQ(t0(0, 3), 7);
    EXPECT_EQ(t0(1, 3), 8);
    EXPECT_EQ(t0(2, 3), 9);
    EXPECT_FALSE(scene.cameras[1]->hasTransform(0));
    EXPECT_TRUE(scene.cameras[2]->hasTransform(0));
    EXPECT_EQ(scene.sensor->calibration(0).f, 512);
    ASSERT_TRUE(scene.sensor->hasCovariance(0));
    EXPECT_EQ(scene.sensor->covariance(0).parameters, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(scene.sensor->covariance(0).matrix, (std::vector<double>{4, 1, 1, 9}));
    EXPECT_EQ(scene.sensor->planeRotation(1), planeRotation);
    EXPECT_NEAR(scene.sensor->antenna().location.x, 0.25, 1e-12);  // the estimated offset
    const ChunkTransform ct = scene.chunk->frameBase()->transform();
    EXPECT_FALSE(ct.hasTranslation);
    EXPECT_FALSE(ct.hasRotation);
    EXPECT_TRUE(ct.hasScale);
    EXPECT_EQ(ct.scale_, 3);

    // A fixed plane keeps its calibration; a plane not initialised loses its adjusted values;
    // a block without transform parts clears the chunk transform; a covariance of the wrong size
    // is not stored.
    scene.sensor->setFixed(true, 0);
    block.sensors[0].calibration.f = 600;
    block.sensors[1].initialised = false;
    block.hasScale = false;
    scene.sensor->resetCovariance(0);
    block.sensors[0].covariance = {1, 2, 3};
    storeCameras(block, scene.chunk);
    scene.sensor->setFixed(false, 0);
    EXPECT_EQ(scene.sensor->calibration(0).f, 512);
    EXPECT_FALSE(scene.sensor->hasPlaneRotation(1));
    EXPECT_FALSE(scene.chunk->frameBase()->transform().hasScale);
    block.sensors[0].calibrationFixed = false;
    storeCameras(block, scene.chunk);
    EXPECT_EQ(scene.sensor->calibration(0).f, 600);
    EXPECT_FALSE(scene.sensor->hasCovariance(0));

    // Records whose chunk objects are gone are skipped.
    scene.chunk->removeCamera(scene.cameras[3]->key);
    EXPECT_NO_THROW(storeCameras(block, scene.chunk));
}

TEST(BlockStoring, StoresPointsAndKeepsTracksOutsideTheBlock) {
    ChunkScene scene(5, 40);
    // Every fourth track is not measured in cameras 0 and 1, so a block of cameras 0 to 2 sees it
    // at most once and does not hold it.
    for (int k = 0; k < 2; ++k) {
        auto kept = std::make_shared<PointCloud::Projections>();
        for (const auto& p : scene.cloud->projections(scene.cameras[k]->key, 0)->elements) {
            if (p.track_id % 4 != 0) {
                kept->elements.push_back(p);
            }
        }
        scene.cloud->setProjections(scene.cameras[k]->key, kept, 0);
    }
    // A block of the first three cameras only.
    CameraBlock block;
    const KeySet subset = {scene.cameras[0]->key, scene.cameras[1]->key, scene.cameras[2]->key};
    loadFromChunk(block, scene.chunk, subset);
    loadPoints(block, scene.chunk);
    ASSERT_GT(block.points.size(), 4u);
    const auto before = pointsByTrack(*scene.cloud);
    // Point 0 invalid, point 1 a direction, point 2 moved.
    block.points[0].flags = 0;
    block.points[1].infinite = true;
    block.points[1].position[0] = 0.6;
    block.points[1].position[1] = 0;
    block.points[1].position[2] = 0.8;
    block.points[2].position[0] += 1;
    testing::LogCapture log;
    storePoints(block, scene.chunk);
    EXPECT_EQ(log.out().rfind("coordinates applied in ", 0), 0u);

    const auto after = pointsByTrack(*scene.cloud);
    ASSERT_TRUE(PointCloud::Points::isSortedByTrack(*scene.cloud->points()));
    std::map<std::uint32_t, const BlockPoint*> blockPoints;
    for (const BlockPoint& p : block.points) {
        blockPoints[block.tracks[p.track]] = &p;
    }
    std::size_t notHeld = 0;
    for (std::uint32_t t = 0; t < scene.points.size(); ++t) {
        const auto it = blockPoints.find(t);
        if (it == blockPoints.end()) {
            ++notHeld;
            // Not held by the block: exactly as before (the fault kept no point here).
            ASSERT_TRUE(after.count(t)) << t;
            EXPECT_EQ(std::memcmp(&after.at(t), &before.at(t), sizeof(PointCloud::Point)), 0);
            continue;
        }
        const BlockPoint& bp = *it->second;
        if ((bp.flags & kPointValid) == 0) {
            EXPECT_EQ(after.count(t), 0u) << t;
            continue;
        }
        ASSERT_TRUE(after.count(t)) << t;
        const PointCloud::Point& p = after.at(t);
        EXPECT_EQ(p.flags, PointCloud::Point::kValid);
        EXPECT_EQ(p.coord[3], bp.infinite ? 0.0f : 1.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.coord[i], static_cast<float>(bp.position[i]));
        }
    }
    EXPECT_EQ(notHeld, 10u);
    EXPECT_EQ(after.count(block.tracks[block.points[0].track]), 0u);
    EXPECT_EQ(after.at(block.tracks[block.points[1].track]).coord[3], 0.0f);
    // Tracks and projections stay.
    EXPECT_EQ(scene.cloud->trackCount(), scene.points.size());
    EXPECT_EQ(scene.cloud->projectionKeys().size(), 5u);
}

TEST(BlockStoring, StoresIntoTheFrameOfEachTrack) {
    ChunkScene scene(3, 4);
    auto second = scene.chunk->addFrame();
    auto cloud0 = std::make_shared<PointCloud>();
    auto tracks0 = std::make_shared<PointCloud::Tracks>();
    tracks0->elements.resize(100);
    cloud0->setTracks(tracks0);
    scene.frame->setPointCloud(cloud0);
    auto cloud1 = std::make_shared<PointCloud>();
    auto tracks1 = std::make_shared<PointCloud::Tracks>();
    tracks1->elements.resize(50);
    cloud1->setTracks(tracks1);
    second->setPointCloud(cloud1);
    CameraBlock block;
    block.tracks = {107};
    block.ofs = {0, 0};
    BlockPoint p;
    p.position[0] = 4;
    p.flags = kPointValid;
    block.points.push_back(p);
    testing::LogCapture log;
    storePoints(block, scene.chunk);
    EXPECT_TRUE(pointsByTrack(*cloud0).empty());
    const auto stored = pointsByTrack(*cloud1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(7).coord[0], 4.0f);
}

// The whole re-triangulation: tie points of a chunk with exact projections are recomputed from
// scratch (the chunk's coordinates wiped first) and land on the truth.
TEST(BlockStoring, TriangulatePointsRecomputesTheChunksTiePoints) {
    ChunkScene scene(5, 40);
    auto wiped = std::make_shared<PointCloud::Points>();
    scene.cloud->setPoints(wiped);
    AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
    params.adaptiveFitting = true;  // the default, as this test always ran
    testing::LogCapture log;
    triangulatePoints(params, scene.chunk, nullptr);
    const auto stored = pointsByTrack(*scene.cloud);
    std::size_t expected = 0;
    for (std::uint32_t t = 0; t < scene.points.size(); ++t) {
        if (scene.views(t) < 2) {
            EXPECT_EQ(stored.count(t), 0u);
            continue;
        }
        ++expected;
        ASSERT_TRUE(stored.count(t)) << t;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(stored.at(t).coord[i], scene.points[t][i], 1e-3) << t;
        }
    }
    EXPECT_GT(expected, 10u);
    EXPECT_THROW(triangulatePoints(params, nullptr, nullptr), std::invalid_argument);
}

}  // namespace block_storing_test

}  // namespace orb
