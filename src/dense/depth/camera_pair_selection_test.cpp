#include "dense/depth/camera_pair_selection.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include "dense/depth/depth_map_builder.h"
#include "document/components/point_cloud.h"
#include "document/components/projections_cache.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace camera_pair_selection_test {

// Cameras looking along +z (identity rotation) at the given x positions, 1000 x 1000 pixels,
// f = 1000 (a field of +-26.6 degrees, so +-5 units at z = 10), each with a photo; tie points
// about z = 10 whose projections the cameras that see them carry, in track order; markers with
// projections on the cameras that see them.
struct PairScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<vector3<double>> centres;
    std::vector<vector3<double>> points;
    Calibration calibration;

    PairScene(const std::vector<double>& xs, const std::vector<vector3<double>>& tiePoints)
        : points(tiePoints) {
        sensor->setSize(1000, 1000, 0);
        calibration.type = Calibration::frame;
        calibration.width = 1000;
        calibration.height = 1000;
        calibration.f = 1000;
        sensor->setCalibration(calibration, 0);
        for (double x : xs) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            Matrix4x4 t = Matrix4x4::identity();
            t(0, 3) = x;
            base->setTransform(t);
            auto camera = frame->cameraByKey(base->key);
            auto photo = std::make_shared<Photo>();
            photo->setPath("photo.png");
            camera->setPhoto(photo, 0);
            cameras.push_back(camera);
            centres.push_back({x, 0, 0});
        }
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points.size());
        cloud->setTracks(tracks);
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            auto projections = std::make_shared<PointCloud::Projections>();
            for (std::size_t t = 0; t < points.size(); ++t) {
                vector2<double> pixel;
                if (sees(k, points[t], pixel)) {
                    PointCloud::Projection p;
                    p.coord[0] = float(pixel.x);
                    p.coord[1] = float(pixel.y);
                    p.track_id = std::uint32_t(t);
                    projections->elements.push_back(p);
                }
            }
            cloud->setProjections(cameras[k]->key, projections, 0);
        }
        auto list = std::make_shared<PointCloud::Points>();
        for (std::size_t t = 0; t < points.size(); ++t) {
            PointCloud::Point p;
            for (int i = 0; i < 3; ++i) {
                p.coord[i] = float(points[t][i]);
            }
            p.flags = PointCloud::Point::kValid;
            p.track_id = std::uint32_t(t);
            list->elements.push_back(p);
        }
        cloud->setPoints(list);
        frame->setPointCloud(cloud);
    }

    bool sees(std::size_t k, const vector3<double>& X, vector2<double>& pixel) const {
        const vector3<double> v = X - centres[k];
        if (v.z <= 0) {
            return false;
        }
        pixel = calibration.project(v);
        return pixel.x > 0 && pixel.y > 0 && pixel.x < 1000 && pixel.y < 1000;
    }

    void addMarker(const vector3<double>& X) {
        auto marker = frame->addMarker();
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            vector2<double> pixel;
            if (sees(k, X, pixel)) {
                marker->setProjection(*cameras[k], {vector2<float>(pixel), false}, 0);
            }
        }
    }

    int key(std::size_t k) const { return cameras[k]->key; }
    std::set<int> allKeys() const {
        std::set<int> keys;
        for (const auto& c : cameras) {
            keys.insert(c->key);
        }
        return keys;
    }
};

// n points spread over x in [x0, x1], y in [-2, 2], z about 10.
std::vector<vector3<double>> pointsBetween(double x0, double x1, int n, unsigned seed = 5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<vector3<double>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({x0 + (x1 - x0) * u(rng), -2 + 4 * u(rng), 9.5 + u(rng)});
    }
    return out;
}

std::vector<vector3<double>> concat(std::vector<vector3<double>> a,
                                    const std::vector<vector3<double>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reference key -> neighbour keys in output order.
std::map<int, std::vector<int>> pairsOf(const std::vector<CameraPairs>& selection) {
    std::map<int, std::vector<int>> out;
    for (const CameraPairs& c : selection) {
        for (const RectifiedPair& p : c.pairs) {
            out[c.cameraKey].push_back(p.neighbourKey);
        }
    }
    return out;
}

TEST(CameraPairSelection, PairsCamerasThatShareEnoughTracks) {
    // Cameras at 0, 1, 2 share the 300 points over [-3, 4.5]; the camera at 10 sees x >= 5 only.
    PairScene scene({0, 1, 2, 10}, pointsBetween(-3, 4.5, 300));
    DepthMapBuilder builder;
    builder.settings.pointThreshold = 50;
    std::vector<CameraPairs> selection;
    testing::LogCapture log;
    builder.selectCameraPairs(scene.frame, scene.allKeys(), selection, ProgressCallback());
    const auto pairs = pairsOf(selection);
    const int k0 = scene.key(0), k1 = scene.key(1), k2 = scene.key(2);
    EXPECT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs.at(k0), (std::vector<int>{k1, k2}));
    EXPECT_EQ(pairs.at(k1), (std::vector<int>{k0, k2}));
    EXPECT_EQ(pairs.at(k2), (std::vector<int>{k0, k1}));
    EXPECT_NE(log.out().find("initializing...\n"), std::string::npos);
    EXPECT_NE(log.out().find("selected 3 cameras from 4 in "), std::string::npos);
    for (const CameraPairs& c : selection) {
        for (const RectifiedPair& p : c.pairs) {
            EXPECT_EQ(p.referenceKey, c.cameraKey);
            EXPECT_GT(p.angle, 0.05);
            EXPECT_GE(p.disparityCount, 32);
        }
    }
}

// Cameras at 0 and 9.8 that share some ten to twenty of 25 points over [4.85, 4.99] (the edge
// of both views); with the strong pair, also a camera at 1 that shares some 300 tracks with 0.
PairScene weakPairScene(bool withStrongPair) {
    std::vector<vector3<double>> points = pointsBetween(4.85, 4.99, 25, 9);
    std::vector<double> xs = {0, 9.8};
    if (withStrongPair) {
        points = concat(points, pointsBetween(-3, 4, 300));
        xs.push_back(1);
    }
    return PairScene(xs, points);
}

// Whether camera 0 of weakPairScene got camera 1 (at 9.8) for a neighbour.
bool keepsWeakPair(const PairScene& scene, const std::vector<CameraPairs>& selection) {
    const auto pairs = pairsOf(selection);
    const auto found = pairs.find(scene.key(0));
    return found != pairs.end() &&
           std::count(found->second.begin(), found->second.end(), scene.key(1)) == 1;
}

TEST(CameraPairSelection, ThresholdIsATenthOfTheBestOrThePointThreshold) {
    // Cameras at 0 and 9.8 share some ten to twenty of the 25 points over [4.85, 4.99] (the
    // edge of both views). With a point threshold of 10 alone they pair; when camera 0 also
    // shares some 300 tracks with a camera at 1, a tenth of that best count (about 30) is the
    // threshold and rules the weak pair out.
    struct Case {
        bool withStrongPair;
        bool weakPairKept;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        const PairScene scene = weakPairScene(c.withStrongPair);
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 10;
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairs(scene.frame, {scene.key(0)}, selection, ProgressCallback());
        EXPECT_EQ(keepsWeakPair(scene, selection), c.weakPairKept) << c.withStrongPair;
    }
}

TEST(CameraPairSelection, WithNoPairAtAllTheFewestSharedTracksTakeOver) {
    // The weak pair of the test above under the default point threshold of 100: no camera gets
    // a pair, and the dense cloud would fail, so the build's selection runs again at 10 and
    // keeps it (the threshold stays lowered for the build). Beside the strong pair (300 shared
    // tracks) nothing is run again and the threshold stays as it is.
    struct Case {
        bool withStrongPair;
        bool weakPairKept;
        bool retried;
    };
    for (const Case& c : {Case{false, true, true}, Case{true, false, false}}) {
        SCOPED_TRACE(c.withStrongPair ? "with the strong pair" : "the weak pair alone");
        const PairScene scene = weakPairScene(c.withStrongPair);
        DepthMapBuilder builder;
        ASSERT_EQ(builder.settings.pointThreshold, 100);
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairsOrFewest(scene.frame, scene.allKeys(), selection,
                                          ProgressCallback());
        EXPECT_EQ(keepsWeakPair(scene, selection), c.weakPairKept);
        EXPECT_EQ(
            log.out().find("no camera pair shares 100 tracks, trying 10\n") != std::string::npos,
            c.retried);
        EXPECT_EQ(builder.settings.pointThreshold, c.retried ? 10 : 100);
        EXPECT_FALSE(selection.empty());
    }
}

TEST(CameraPairSelection, AngleFilterDropsNarrowPairs) {
    // The camera at 0.12 sees the points under about 0.0126 rad: parallax enough (12.6 pixels)
    // but under one degree. Beside the camera at 2 (about 0.2 rad, so a cut of one degree) it is
    // dropped; alone it is the best pair and stays.
    for (bool wide : {true, false}) {
        std::vector<double> xs = {0, 0.12};
        if (wide) {
            xs.push_back(2);
        }
        PairScene scene(xs, pointsBetween(-2, 4, 300));
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 50;
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairs(scene.frame, {scene.key(0)}, selection, ProgressCallback());
        const auto pairs = pairsOf(selection);
        ASSERT_EQ(pairs.count(scene.key(0)), 1u);
        const std::vector<int>& neighbours = pairs.at(scene.key(0));
        EXPECT_EQ(std::count(neighbours.begin(), neighbours.end(), scene.key(1)), wide ? 0 : 1);
        EXPECT_EQ(neighbours.size(), 1u);
    }
}

TEST(CommonMarkerPoints, CountWithoutARegionAndInsideOne) {
    PairScene scene({0, 1}, pointsBetween(-3, 4, 50));
    scene.addMarker({0.5, 0.5, 10});
    std::vector<vector3<float>> out;
    DepthMapSettings settings;  // no region
    ASSERT_TRUE(
        commonMarkerPoints(*scene.frame, scene.cameras[0], scene.cameras[1], settings, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].x, 0.5, 1e-4);
    EXPECT_NEAR(out[0].z, 10, 1e-3);
    struct Case {
        double halfSize;
        size_t expected;
    };
    for (const Case& c : {Case{0.5001, 1}, Case{0.4999, 0}}) {
        settings.region.center = {0, 0.5, 10};
        settings.region.size = {2 * c.halfSize, 1, 1};
        ASSERT_TRUE(
            commonMarkerPoints(*scene.frame, scene.cameras[0], scene.cameras[1], settings, out));
        EXPECT_EQ(out.size(), c.expected) << c.halfSize;
    }
    EXPECT_FALSE(commonMarkerPoints(*scene.frame, nullptr, scene.cameras[1], settings, out));
}

// A pair whose cameras share a tie point outside the region is marked: its range leaves out a
// surface they both see. The point a hair inside the region's face and a hair outside it.
TEST(CameraPairSelection, MarksPairsThatShareTiePointsOutsideTheRegion) {
    struct Case {
        double x;
        std::size_t outside;
    };
    for (const Case& c : {Case{4.599, 0}, Case{4.601, 1}}) {
        PairScene scene({0, 1}, concat(pointsBetween(-3, 4.5, 300), {{c.x, 0, 10}}));
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 50;
        builder.settings.region.center = {0.8, 0, 10};
        builder.settings.region.size = {7.6, 5, 2};  // x from -3 to 4.6
        std::vector<vector3<float>> points;
        std::size_t outside = 99;
        ProjectionsCache cache(scene.frame->pointCloud(), 2);
        const std::vector<TrackPoint> tracks = trackPoints(*scene.frame);
        commonTiePoints(scene.cameras[0], scene.cameras[1], cache, builder.settings, tracks, points,
                        &outside);
        EXPECT_EQ(outside, c.outside) << c.x;
        EXPECT_EQ(points.size(), 301 - c.outside) << c.x;
        std::vector<CameraPairs> selection;
        {
            testing::LogCapture log;
            builder.selectCameraPairs(scene.frame, scene.allKeys(), selection, ProgressCallback());
        }
        ASSERT_FALSE(selection.empty());
        for (const CameraPairs& cp : selection) {
            ASSERT_EQ(cp.pairs.size(), 1u);
            EXPECT_EQ(cp.pairs[0].beyondRegion, c.outside > 0) << c.x;
        }
    }
}

TEST(CameraPairSelection, SharedMarkerPairsCamerasWithoutEnoughTracks) {
    // Cameras at 0 and 9 share only the 20 points over [4.5, 5] (below the threshold of 50) and a
    // marker at (4.7, 0, 10); without a region the marker makes them a pair.
    PairScene scene({0, 9}, concat(pointsBetween(4.55, 4.95, 20, 4), pointsBetween(-3, 3, 100)));
    scene.addMarker({4.7, 0, 10});
    for (bool useMarkers : {true, false}) {
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 50;
        builder.settings.useMarkers = useMarkers;
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairs(scene.frame, {scene.key(0)}, selection, ProgressCallback());
        const auto pairs = pairsOf(selection);
        EXPECT_EQ(pairs.count(scene.key(0)), useMarkers ? 1u : 0u) << useMarkers;
    }
}

TEST(CameraPairSelection, TwoCamerasOfAllGiveOneDepthMap) {
    PairScene scene({0, 1}, pointsBetween(-3, 4, 200));
    for (int all : {1, 0}) {
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 50;
        builder.settings.allCameras = all;
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairs(scene.frame, scene.allKeys(), selection, ProgressCallback());
        ASSERT_EQ(selection.size(), all ? 1u : 2u);
        EXPECT_EQ(selection[0].cameraKey, std::min(scene.key(0), scene.key(1)));
    }
}

TEST(CameraPairSelection, SameResultAtEveryThreadCount) {
    PairScene scene({0, 0.7, 1.4, 2.1, 2.8, 3.5}, pointsBetween(-1, 4, 400));
    std::vector<std::map<int, std::vector<int>>> results;
    std::vector<std::vector<std::int32_t>> starts;
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        DepthMapBuilder builder;
        builder.settings.pointThreshold = 50;
        std::vector<CameraPairs> selection;
        testing::LogCapture log;
        builder.selectCameraPairs(scene.frame, scene.allKeys(), selection, ProgressCallback());
        results.push_back(pairsOf(selection));
        starts.emplace_back();
        for (const CameraPairs& c : selection) {
            for (const RectifiedPair& p : c.pairs) {
                starts.back().push_back(p.disparityStart);
            }
        }
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(results[0].size(), 6u);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(starts[1], starts[0]);
    EXPECT_EQ(starts[2], starts[0]);
}

TEST(CameraPairSelection, RepairsBuffersOutOfTrackOrder) {
    PairScene scene({0, 1, 2}, pointsBetween(-3, 4, 100));
    auto cloud = scene.frame->pointCloud();
    auto reverse = [](auto& holder) {
        std::reverse(holder.elements.begin(), holder.elements.end());
    };
    reverse(*cloud->points());
    reverse(*cloud->projections(scene.key(0), 0, true));
    reverse(*cloud->projections(scene.key(2), 0, true));
    DepthMapBuilder builder;
    builder.settings.pointThreshold = 50;
    std::vector<CameraPairs> selection;
    testing::LogCapture log;
    builder.selectCameraPairs(scene.frame, scene.allKeys(), selection, ProgressCallback());
    EXPECT_NE(log.out().find("warning: fixed not sorted points buffer\n"), std::string::npos);
    EXPECT_NE(log.out().find("warning: fixed 2 not sorted projections buffers\n"),
              std::string::npos);
    EXPECT_TRUE(PointCloud::Points::isSortedByTrack(*cloud->points()));
    EXPECT_TRUE(PointCloud::Projections::isSortedByTrack(*cloud->projections(scene.key(0), 0)));
    EXPECT_EQ(selection.size(), 3u) << "pairs found after the repair";
}

TEST(CameraPairSelection, NoPointCloudOrNoCandidates) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    DepthMapBuilder builder;
    std::vector<CameraPairs> selection;
    testing::LogCapture log;
    EXPECT_THROW(builder.selectCameraPairs(frame, {1}, selection, ProgressCallback()),
                 null_point_cloud);
    EXPECT_EQ(log.out(), "") << "nothing printed before the failure";
    frame->setPointCloud(std::make_shared<PointCloud>());
    builder.selectCameraPairs(frame, {1}, selection, ProgressCallback());
    EXPECT_TRUE(selection.empty());
    EXPECT_NE(log.out().find("selected 0 cameras from 0 in "), std::string::npos);
}

}  // namespace camera_pair_selection_test
}  // namespace orb
