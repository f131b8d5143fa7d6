/*
 * Checks block loading against small chunks built by ChunkScene, whose cameras, points and
 * projections serve as the expected values. Most tests change the scene first, then run
 * loadFromChunk, and loadPoints where tie points matter, and compare the block's arrays with
 * numbers worked out by hand. expectInvariants holds the structural rules of the track arrays and
 * is shared by the tests that load points. The cases cover a plain load, track numbering across
 * frames, references and weights, sensors with several planes, and damaged point clouds.
 */
#include "alignment/sfm/block_loading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "alignment/sfm/testing/chunk_scene.h"
#include "document/model/camera_group.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"

namespace orb {
namespace block_loading_test {

using testing::ChunkScene;

// Checks how tracks, ofs, obs and points fit together, whatever the scene. It needs a block after
// loadPoints, as only that call adds the closing offset.
void expectInvariants(const CameraBlock& b) {
    // An ASSERT because the loops below index ofs by track. In a helper it ends only the helper,
    // and the calling test goes on.
    ASSERT_EQ(b.ofs.size(), b.tracks.size() + 1);
    EXPECT_EQ(b.ofs.front(), 0u);
    EXPECT_EQ(b.ofs.back(), b.obs.size());
    for (std::size_t t = 0; t < b.tracks.size(); ++t) {
        // Tracks with a single observation belong in fre, so each range here spans at least two.
        EXPECT_GE(b.ofs[t + 1] - b.ofs[t], 2u);
        if (t > 0) {
            // Strictly rising chunk track ids: this order is what lets loadPoints find a track by
            // binary search.
            EXPECT_LT(b.tracks[t - 1], b.tracks[t]);
        }
        for (std::uint64_t k = b.ofs[t]; k < b.ofs[t + 1]; ++k) {
            // Entries in obs carry the block's track index, not the chunk track id.
            EXPECT_EQ(b.obs[k].track, t);
            if (k > b.ofs[t]) {
                // Equal images are allowed, since one image can hold two projections of the same
                // track.
                EXPECT_LE(b.obs[k - 1].image, b.obs[k].image);
            }
            EXPECT_LT(b.obs[k].image, b.images.size());
        }
    }
    for (std::size_t i = 1; i < b.points.size(); ++i) {
        EXPECT_LT(b.tracks[b.points[i - 1].track], b.tracks[b.points[i].track]);
    }
}

TEST(BlockLoading, LoadsCamerasSensorAndTiePointsOfAChunk) {
    ChunkScene scene;
    // A camera without a sensor and an unaligned camera.
    auto noSensor = scene.chunk->addCamera();
    // Camera 4 stays in the block with its images and observations but has no pose, hence the `k <
    // 4` conditions below.
    scene.cameras[4]->resetTransform();
    CameraBlock block;
    loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys());
    loadPoints(block, scene.chunk);

    // Five, although the chunk has six cameras: the one without a sensor is left out. The five
    // share one sensor and so one antenna, but each has its own station.
    ASSERT_EQ(block.cameras.size(), 5u);
    ASSERT_EQ(block.images.size(), 5u);
    ASSERT_EQ(block.sensors.size(), 1u);
    ASSERT_EQ(block.antennas.size(), 1u);
    ASSERT_EQ(block.stations.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const BlockCamera& c = block.cameras[k];
        EXPECT_EQ(c.key, scene.cameras[k]->key);
        EXPECT_NE(c.key, noSensor->key);
        EXPECT_EQ(c.aligned, k < 4);
        EXPECT_EQ(block.stations[c.station].hasPosition, k < 4);
        // -1 is the group key of a station that belongs to no station group.
        EXPECT_EQ(block.stations[c.station].groupKey, -1);
        if (k < 4) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_DOUBLE_EQ(block.stations[c.station].position[i], scene.centres[k][i]);
            }
            for (int i = 0; i < 9; ++i) {
                // The expected rotation is the identity; i % 4 == 0 picks elements 0, 4 and 8, the
                // diagonal. A transposed matrix would look the same, so the plane rotation test
                // covers that.
                EXPECT_DOUBLE_EQ(c.rotation[i], i % 4 == 0 ? 1.0 : 0.0);
            }
        }
        EXPECT_EQ(block.images[k].camera, k);
        EXPECT_EQ(block.images[k].cameraKey, c.key);
        EXPECT_EQ(block.images[k].plane, 0);
    }
    const BlockSensor& s = block.sensors[0];
    EXPECT_EQ(s.key, scene.sensor->key);
    EXPECT_EQ(s.calibration.f, 500);
    EXPECT_EQ(s.calibration.k1, -0.01);
    EXPECT_TRUE(s.initialised);
    EXPECT_TRUE(s.rotationFixed);
    EXPECT_FALSE(s.calibrationFixed);
    EXPECT_EQ(s.fitFlags, 1);  // neither metric size nor user calibration
    EXPECT_EQ(block.tiepointWeight, 1.0);
    EXPECT_FALSE(block.hasTranslation || block.hasRotation || block.hasScale);

    expectInvariants(block);
    // Tracks seen by two or more cameras in the block are held, with their coordinates; a track
    // seen once is in fre.
    std::size_t held = 0, once = 0;
    for (std::size_t t = 0; t < scene.points.size(); ++t) {
        // The expected counts come from the scene's own projection, independent of the point cloud
        // code under test.
        const int views = scene.views(t);
        held += views >= 2 ? 1 : 0;
        once += views == 1 ? 1 : 0;
    }
    // Guards against a scene so sparse that the comparisons below would hold with almost nothing
    // loaded.
    ASSERT_GT(held, 10u);
    EXPECT_EQ(block.tracks.size(), held);
    EXPECT_EQ(block.points.size(), held);
    EXPECT_EQ(block.fre.size(), once);
    for (const BlockPoint& p : block.points) {
        // With one frame the base is 0, so a chunk track id is also the index of the scene point.
        const auto& truth = scene.points[block.tracks[p.track]];
        EXPECT_EQ(p.flags, kPointValid);
        EXPECT_FALSE(p.infinite);
        for (int i = 0; i < 3; ++i) {
            // The cloud stores floats, so the true coordinate is rounded to float before the exact
            // comparison.
            EXPECT_EQ(p.position[i], double(float(truth[i])));
        }
        for (std::uint64_t k = block.ofs[p.track]; k < block.ofs[p.track + 1]; ++k) {
            const BlockObservation& o = block.obs[k];
            float x, y;
            // The image index can stand for the camera here because each camera has a single
            // plane. ASSERT_TRUE also stops the test before x and y are read unset.
            ASSERT_TRUE(scene.project(o.image, truth, x, y));
            EXPECT_EQ(o.x, x);
            EXPECT_EQ(o.y, y);
            EXPECT_EQ(o.size, 1.5f);
        }
    }
    // A second load must be refused, because the block is already filled.
    EXPECT_THROW(loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys()),
                 std::invalid_argument);
}

// Two frames with hand-made clouds show the numbering: frame 0 has 100 tracks, so track 7 of frame
// 1 becomes 107 in the chunk.
TEST(BlockLoading, NumbersTracksAcrossFramesAndSplitsSingleViews) {
    ChunkScene scene(3, 4);
    auto second = scene.chunk->addFrame();
    // Frame 0: 100 tracks; track 99 is seen once. Frame 1: 50 tracks; track 7 is seen twice,
    // twice in the same image as well.
    auto first = std::make_shared<PointCloud>();
    auto tracks0 = std::make_shared<PointCloud::Tracks>();
    // The size of this list, not the number of projections, sets the base of the next frame. One
    // projection is enough to check it.
    tracks0->elements.resize(100);
    first->setTracks(tracks0);
    auto p0 = std::make_shared<PointCloud::Projections>();
    // The fields are pixel, key point size and track id; 99 is the highest id that 100 tracks
    // allow.
    p0->elements.push_back({{10, 10}, 1, 99});
    first->setProjections(scene.cameras[0]->key, p0, 0);
    scene.frame->setPointCloud(first);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks1 = std::make_shared<PointCloud::Tracks>();
    tracks1->elements.resize(50);
    cloud->setTracks(tracks1);
    auto a = std::make_shared<PointCloud::Projections>();
    // Track 7 is seen here and in the next camera. Track 9 is seen twice in this image alone,
    // which still makes a run of two.
    a->elements = {{{1, 1}, 1, 7}, {{5, 5}, 1, 9}, {{6, 6}, 1, 9}};
    auto b = std::make_shared<PointCloud::Projections>();
    b->elements = {{{2, 2}, 1, 7}};
    cloud->setProjections(scene.cameras[1]->key, a, 0);
    cloud->setProjections(scene.cameras[2]->key, b, 0);
    auto points = std::make_shared<PointCloud::Points>();
    PointCloud::Point direction;
    direction.coord[0] = 1;
    // A fourth coordinate of 0 turns the point into a direction, which must arrive with `infinite`
    // set.
    direction.coord[3] = 0;
    direction.flags = PointCloud::Point::kValid;
    // The only point in either cloud belongs to track 9, so track 7 is held without coordinates.
    direction.track_id = 9;
    points->elements.push_back(direction);
    cloud->setPoints(points);
    second->setPointCloud(cloud);

    CameraBlock block;
    loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys());
    loadPoints(block, scene.chunk);
    // 100 + 7 = 107 and 100 + 9 = 109; track 99 has one view and is missing here.
    ASSERT_EQ(block.tracks, (std::vector<std::uint32_t>{107, 109}));
    expectInvariants(block);
    ASSERT_EQ(block.fre.size(), 1u);
    EXPECT_EQ(block.fre[0].track, 99u);  // chunk track id kept
    ASSERT_EQ(block.points.size(), 2u);
    // Track 107 has no chunk point, so its record stays as initPoints made it.
    EXPECT_EQ(block.points[0].flags, 0);
    EXPECT_EQ(block.points[1].flags, kPointValid);
    EXPECT_TRUE(block.points[1].infinite);
}

// Loads one scene with many kinds of reference data, using accuracies whose reciprocals are exact
// in binary, so most weights can be compared with EXPECT_EQ.
TEST(BlockLoading, ReferencesAccuraciesStationsMarkersAndScaleBars) {
    ChunkScene scene(4, 10);
    Accuracies acc;
    acc.tiepoints = 0;
    acc.projections = 0;
    // The chunk-wide value for bars without their own accuracy; 0.5 gives the weight 2 expected
    // for the camera bar.
    acc.scalebars = 0.5;
    scene.chunk->setAccuracies(acc);
    // Cameras 2 and 3 share a station group.
    auto group = scene.chunk->addCameraGroup();
    group->setType(CameraGroup::Station);
    scene.cameras[2]->setGroup(group);
    scene.cameras[3]->setGroup(group);
    // Camera 0: location accuracy (1, 2, 0), rotation accuracy (0, 1, 4).
    CameraReference ref;
    ref.location = {10, 20, 30};
    ref.rotation = {5, 6, 7};
    ref.hasLocation = ref.hasRotation = true;
    ref.accuracy = {1, 2, 0};
    ref.accuracy_ypr = {0, 1, 4};
    ref.hasAccuracy = ref.hasAccuracyYpr = true;
    scene.cameras[0]->setReference(ref);
    // Camera 1: a rotation without a location gives no reference.
    CameraReference rotationOnly;
    rotationOnly.rotation = {1, 2, 3};
    rotationOnly.hasRotation = true;
    scene.cameras[1]->setReference(rotationOnly);
    // Marker 0 with an exact axis, marker 1 with full accuracy; a scale bar from marker 1 to
    // camera 1, one to a camera outside the block.
    auto m0 = scene.chunk->addMarker();
    auto m1 = scene.chunk->addMarker();
    MarkerReference exact;
    exact.location = {1, 2, 3};
    exact.accuracy = {0.5, 0, 0.5};
    exact.hasLocation = exact.hasAccuracy = true;
    m0->setReference(exact);
    MarkerReference normal = exact;
    normal.accuracy = {0.5, 0.25, 2};
    m1->setReference(normal);
    auto fm1 = scene.frame->markerByKey(m1->key);
    // Four projections are set on this marker, and two of them must survive.
    fm1->setProjectionByKey(scene.cameras[0]->key, {{100, 200}, false}, 0);
    fm1->setProjectionByKey(scene.cameras[1]->key, {{110, 200}, false}, 0);
    fm1->setProjectionByKey(scene.cameras[1]->key, {{1, 1}, false}, 3);  // no such image
    fm1->setProjectionByKey(scene.cameras[2]->key,
                            {{std::numeric_limits<float>::quiet_NaN(), 1}, false}, 0);  // refused
    auto bar = scene.chunk->addCameraScalebar(scene.cameras[1], scene.cameras[0]);
    ScalebarReference barRef;
    barRef.distance = 2;
    barRef.hasDistance = true;
    bar->setReference(barRef);
    auto mixed = scene.chunk->addMarkerScalebar(m1, m0);
    ScalebarReference exactBar = barRef;
    exactBar.accuracy = 0;
    exactBar.hasAccuracy = true;
    mixed->setReference(exactBar);
    // An antenna with a location accuracy of 0 on one axis and a rotation accuracy of 0 on one
    // angle: those components get weight 0, never 1/0.
    Antenna antenna = scene.sensor->antenna();
    antenna.location_acc = {0, 0.5, 0.25};
    antenna.rotation_acc = {4, 0, 1};
    scene.sensor->setAntenna(antenna);

    CameraBlock block;
    KeySet keys = {scene.cameras[0]->key, scene.cameras[1]->key, scene.cameras[2]->key,
                   scene.cameras[3]->key};
    // Loads only the cameras named in `keys`, here the four of the scene.
    loadFromChunk(block, scene.chunk, keys);
    EXPECT_EQ(block.tiepointWeight, 0.0);
    // Cameras 0 and 1 have a station each, and 2 and 3 share the third.
    ASSERT_EQ(block.stations.size(), 3u);
    EXPECT_EQ(block.cameras[2].station, block.cameras[3].station);
    EXPECT_EQ(block.stations[block.cameras[2].station].groupKey, group->key);
    EXPECT_TRUE(block.stations[block.cameras[2].station].hasPosition);
    for (int i = 0; i < 3; ++i) {  // the last member written stands
        EXPECT_EQ(block.stations[block.cameras[2].station].position[i], scene.centres[3][i]);
    }

    const BlockCamera& c0 = block.cameras[0];
    ASSERT_TRUE(c0.hasLocationReference);
    ASSERT_TRUE(c0.hasRotationReference);
    // The local system: geocentric = reference, local frame the identity.
    const double expectW[9] = {1, 0, 0, 0, 0.5, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        // With the identity as local frame the weights sit on the diagonal: accuracies 1, 2 and 0
        // give 1, 0.5 and 0.
        EXPECT_DOUBLE_EQ(c0.locationWeight[i], expectW[i]) << i;
        EXPECT_TRUE(std::isfinite(c0.locationWeight[i]));
    }
    EXPECT_EQ(c0.referenceLocation[0], 10);
    EXPECT_EQ(c0.referenceRotation[2], 7);
    EXPECT_EQ(c0.rotationWeight[0], 0.0);  // accuracy 0: no reference for yaw, never 1/0
    EXPECT_EQ(c0.rotationWeight[1], 1.0);
    // The accuracy of 4 gives 1/4.
    EXPECT_EQ(c0.rotationWeight[2], 0.25);
    EXPECT_FALSE(block.cameras[1].hasLocationReference);
    EXPECT_FALSE(block.cameras[1].hasRotationReference);

    ASSERT_EQ(block.markers.size(), 2u);
    const BlockMarker& bm0 = block.markers[0];
    EXPECT_TRUE(bm0.hasReference);
    EXPECT_TRUE(bm0.exactReference);
    for (double w : bm0.locationWeight) {
        // Its accuracies of 0.5 would give 2 on two axes, but an exact reference stores no weights
        // at all.
        EXPECT_EQ(w, 0.0);
    }
    const BlockMarker& bm1 = block.markers[1];
    EXPECT_FALSE(bm1.exactReference);
    // Accuracies 0.5, 0.25 and 2 give 2, 4 and 0.5 at elements 0, 4 and 8, the diagonal.
    EXPECT_DOUBLE_EQ(bm1.locationWeight[0], 2);
    EXPECT_DOUBLE_EQ(bm1.locationWeight[4], 4);
    EXPECT_DOUBLE_EQ(bm1.locationWeight[8], 0.5);
    // Comes from the chunk-wide projection accuracy of 0 set above, not from the marker.
    EXPECT_EQ(bm1.projectionWeight, 0.0);
    ASSERT_EQ(bm1.projections.size(), 2u);
    // The image index equals the camera index here, as each camera has one image.
    EXPECT_EQ(bm1.projections[1].image, 1u);
    EXPECT_EQ(bm1.projections[1].x, 110);
    EXPECT_TRUE(bm1.hasPosition);  // triangulated from two aligned cameras
    EXPECT_FALSE(bm1.infinite);

    ASSERT_EQ(block.scalebars.size(), 2u);
    const BlockScalebar& cams = block.scalebars[0];
    // A camera end is a station index. Comparing it with the camera's station keeps the check
    // right even where the two numberings differ.
    EXPECT_EQ(cams.point0, std::int32_t(block.cameras[1].station));
    EXPECT_EQ(cams.point0IsCamera, 1u);
    EXPECT_EQ(cams.point1IsCamera, 1u);
    EXPECT_EQ(cams.weight, 2.0);
    const BlockScalebar& marks = block.scalebars[1];
    // Marker ends are indices into block.markers: the bar was made from m1 to m0, so its ends are
    // 1 and 0.
    EXPECT_EQ(marks.point0, 1);
    EXPECT_EQ(marks.point1, 0);
    EXPECT_EQ(marks.point0IsCamera + marks.point1IsCamera, 0u);
    EXPECT_EQ(marks.distance, 2);
    EXPECT_EQ(marks.weight, 0.0);  // its own accuracy of 0

    ASSERT_EQ(block.antennas.size(), 1u);
    // Reciprocals of the antenna accuracies: location (0, 0.5, 0.25) gives (0, 2, 4), rotation (4,
    // 0, 1) gives (0.25, 0, 1).
    const double locationWeight[3] = {0, 2, 4}, rotationWeight[3] = {0.25, 0, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(block.antennas[0].locationWeight[k], locationWeight[k]);
        EXPECT_EQ(block.antennas[0].rotationWeight[k], rotationWeight[k]);
    }
    EXPECT_TRUE(block.antennas[0].fixed);

    // A scale bar with an end outside the block is left out.
    CameraBlock partial;
    // Only camera 1 is loaded, so the camera bar loses its other end. The marker bar stays,
    // because markers are loaded whichever cameras are chosen.
    loadFromChunk(partial, scene.chunk, {scene.cameras[1]->key});
    EXPECT_EQ(partial.scalebars.size(), 1u);
}

// Uses three planes where plane 0 is fixed, plane 1 has no rotation and plane 2 has one, so each
// branch for plane rotations is taken.
TEST(BlockLoading, MultiPlaneSensorsAndChunkTransform) {
    ChunkScene scene(2, 4);
    scene.sensor->setPlaneCount(3);
    Matrix3x3 r;
    // Elements 1 and 3 have opposite signs, so a missing transpose would show as swapped signs in
    // the checks below.
    r.m[1] = 1;
    r.m[3] = -1;
    r.m[8] = 1;
    scene.sensor->setPlaneRotation(r, 2);
    ChunkTransform t;
    t.translation_ = {1, 2, 3};
    t.scale_ = 2.5;
    // hasRotation stays false, to show that the parts of the transform are taken over one by one.
    t.hasTranslation = t.hasScale = true;
    scene.chunk->setTransform(t);
    CameraBlock block;
    loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys());
    // Two cameras share one sensor of three planes: 3 sensor records and 2 * 3 = 6 images.
    ASSERT_EQ(block.sensors.size(), 3u);
    ASSERT_EQ(block.images.size(), 6u);
    EXPECT_TRUE(block.sensors[0].initialised);
    EXPECT_FALSE(block.sensors[1].rotationFixed);
    EXPECT_FALSE(block.sensors[1].initialised);  // no plane rotation: no transform of plane 1
    for (double v : block.sensors[1].planeRotation) {
        // All zeros stand for a rotation that is not known.
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_TRUE(block.sensors[2].initialised);
    EXPECT_EQ(block.sensors[2].planeRotation[1], -1);  // transposed
    EXPECT_EQ(block.sensors[2].planeRotation[3], 1);
    EXPECT_TRUE(block.hasTranslation);
    EXPECT_FALSE(block.hasRotation);
    EXPECT_TRUE(block.hasScale);
    EXPECT_EQ(block.translation[2], 3);
    EXPECT_EQ(block.scale, 2.5);
}

// Hostile point clouds: NaN pixels, track ids past the track count, projections on cameras
// outside the block and points of unknown tracks are skipped.
TEST(BlockLoading, SkipsUnusableProjectionsAndPoints) {
    ChunkScene scene(3, 6);
    auto bad = std::make_shared<PointCloud::Projections>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Of the four entries, the NaN pixel and track 5000 are dropped. Those with size NaN and -3
    // are kept with size 0, as their pixels are usable.
    bad->elements = {{{nan, 1}, 1, 0}, {{1, 1}, nan, 1}, {{1, 1}, 1, 5000}, {{1, 1}, -3, 2}};
    scene.cloud->setProjections(scene.cameras[0]->key, bad, 0);
    // Never read, because loadPoints goes through the images of the block and not through the keys
    // in the cloud.
    scene.cloud->setProjections(12345, bad, 0);  // no such camera
    auto points = std::make_shared<PointCloud::Points>();
    // Track 4000 does not exist; the next point names a real track but has a NaN coordinate.
    // Neither may mark a point as valid.
    points->elements.push_back({{1, 2, 3, 1}, PointCloud::Point::kValid, 4000});
    points->elements.push_back({{nan, 2, 3, 1}, PointCloud::Point::kValid, 1});
    scene.cloud->setPoints(points);
    CameraBlock block;
    loadFromChunk(block, scene.chunk, scene.chunk->cameraKeys());
    loadPoints(block, scene.chunk);
    expectInvariants(block);
    for (const BlockObservation& o : block.obs) {
        EXPECT_TRUE(std::isfinite(o.x) && std::isfinite(o.y));
        // Fails if the size of -3 is passed on unchanged; the next check does the same for NaN.
        EXPECT_GE(o.size, 0.0f);
        EXPECT_TRUE(std::isfinite(o.size));
        // obs holds block indices, so the chunk track id is looked up first. In fre the id is
        // stored directly and compared as it is.
        EXPECT_LT(block.tracks[o.track], 6u);
    }
    for (const BlockObservation& o : block.fre) {
        EXPECT_LT(o.track, 6u);
    }
    for (const BlockPoint& p : block.points) {
        // Both points of the cloud were refused, so no record carries the valid flag.
        EXPECT_EQ(p.flags, 0);
    }
}

}  // namespace block_loading_test

}  // namespace orb
