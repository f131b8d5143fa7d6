// A rendered hand-held sequence through the whole stereo: 30 photos on a short sideways path
// (baselines of 0.05) of a textured box and cylinder about 5 away, weakly textured furniture 11 to
// 15 away and a wall 26 away behind them (rendered_scene.h, CameraPath::handheld). The cameras
// stand at their true poses with the true calibration and tie points of the true surface, so the
// run is pair selection, rectification, matching and merging, then the dense cloud builder's
// fusion. Scored against the ray-cast truth: the depth maps' median relative error, their
// completeness (share of the pixels whose ray meets the scene given a depth within 1 %), the
// share of their depths more than 10 % in front of the truth; the cloud's share of points more
// than 10 % in front of the surface the middle view sees along their ray (floating points), its
// completeness and its distances to the surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/building/testing/fusion_score.h"
#include "dense/building/testing/rendered_fusion.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/depth_maps.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace handheld_depth_maps_test {

using V3 = vector3<double>;
using testing::RenderedScene;
using testing::RenderedView;

constexpr int kViews = 30;

const RenderedScene& handheldScene() {
    static const RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = kViews;
        spec.path = testing::CameraPath::handheld;
        spec.objects = 0;
        spec.width = 240;
        spec.height = 180;
        spec.backWall = 20;
        return testing::renderScene(spec);
    }();
    return scene;
}

// The working box: the near objects, the furniture and the wall's face.
Region workingBox() {
    Region box;
    box.center = V3(-7, 0, 5);
    box.size = V3(28, 41, 11);
    return box;
}

// What the depth maps of all cameras give against the truth.
struct MapScore {
    std::size_t truth = 0;     // pixels whose ray meets the scene
    std::size_t depths = 0;    // of those, with a depth
    std::size_t accurate = 0;  // within 1 %
    std::size_t within5 = 0;   // within 5 %
    std::size_t inFront = 0;   // more than 10 % in front of the truth
    double medianError = 0;    // relative, over the depths
    double worstCompleteness = 1;
};

MapScore scoreMaps(const RenderedScene& scene, const testing::RenderedDepthChunk& c,
                   const DepthMaps& maps) {
    MapScore out;
    std::vector<double> errors;
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        const auto map = maps.depthMap(c.cameras[k]->key);
        if (!map) {
            out.worstCompleteness = 0;
            continue;
        }
        const typed_image<float>& depth = map->image();
        const testing::TruthPose pose = testing::viewPose(*c.views[k]);
        std::size_t truth = 0, accurate = 0;
        for (std::size_t y = 0; y < depth.height; ++y) {
            for (std::size_t x = 0; x < depth.width; ++x) {
                const V3 d = map->calibration.unproject({x + 0.5, y + 0.5});
                double w[3] = {0, 0, 0};
                for (int j = 0; j < 3; ++j) {
                    for (int i = 0; i < 3; ++i) {
                        w[j] += pose.rotation[3 * i + j] * d[i];
                    }
                }
                const testing::SceneHit hit = testing::firstHit(scene, pose.centre, w);
                if (hit.solid < 0) {
                    continue;
                }
                ++truth;
                const float value = depth.at(x, y, 0);
                if (!(value > 0) || !std::isfinite(value)) {
                    continue;
                }
                const double t = hit.t * d.z;
                const double e = std::abs(value - t) / t;
                ++out.depths;
                accurate += e <= 0.01 ? 1 : 0;
                out.within5 += e <= 0.05 ? 1 : 0;
                out.inFront += value < 0.9 * t ? 1 : 0;
                errors.push_back(e);
            }
        }
        out.truth += truth;
        out.accurate += accurate;
        out.worstCompleteness =
            std::min(out.worstCompleteness, truth ? double(accurate) / double(truth) : 0.0);
    }
    if (!errors.empty()) {
        auto mid = errors.begin() + std::ptrdiff_t(errors.size() / 2);
        std::nth_element(errors.begin(), mid, errors.end());
        out.medianError = *mid;
    }
    return out;
}

// Share of `points` more than 10 % in front of the surface the middle view sees along their ray
// (or where it sees nothing).
double floatingShare(const RenderedScene& scene, const std::vector<V3>& points) {
    const RenderedView& mid = scene.views[kViews / 2];
    const V3 c(mid.centre[0], mid.centre[1], mid.centre[2]);
    std::size_t floating = 0;
    for (const V3& p : points) {
        const double distance = (p - c).norm();
        const V3 u = (p - c) / distance;
        const double dir[3] = {u.x, u.y, u.z};
        const testing::SceneHit hit = testing::firstHit(scene, mid.centre, dir);
        floating += hit.solid < 0 || distance < 0.9 * hit.t ? 1 : 0;
    }
    return points.empty() ? 0.0 : double(floating) / double(points.size());
}

TEST(HandheldDepthMaps, FarSurfacesGetNoFloatingPointsThroughTheWholeStereo) {
    const RenderedScene& scene = handheldScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    ASSERT_EQ(scene.views.size(), std::size_t(kViews));
    auto c = testing::renderedDepthChunk(scene, testing::trueCalibration(scene));
    testing::placeAtTruth(*c, scene, 0.25, 30);

    DepthMapBuilder builder;
    builder.settings.region = workingBox();
    auto cloud = std::make_shared<DenseCloud>();
    DenseCloudBuilder fusion;
    fusion.region = workingBox();
    {
        testing::LogCapture capture;
        builder.initDevices();
        builder.buildDepthMaps(c->frame, c->keys(), ProgressCallback());
        ASSERT_TRUE(builder.depthMaps);
        fusion.build(c->frame, builder.depthMaps.get(), cloud.get(), ProgressCallback());
    }
    const MapScore maps = scoreMaps(scene, *c, *builder.depthMaps);
    const std::vector<V3> points = testing::leafPositions(*cloud->firstTile()->points);
    const double floating = floatingShare(scene, points);

    testing::FusionViews truth;
    truth.scene = scene;
    truth.box = workingBox();
    const std::vector<V3> samples = testing::seenSamples(truth, 0.1);
    const double r = fusion.resolution();
    const testing::FusionScore cloudScore =
        testing::scoreAgainstScene(truth, samples, points, 3 * r, 1.5 * r);
    std::printf(
        "depth maps: completeness %.3f (worst %.3f), median error %.4f, within 5 %% %.3f, "
        "in front %.4f\ncloud: %zu points (resolution %.4f), floating %.4f, completeness %.3f, "
        "mean %.4f, p90 %.4f\n",
        double(maps.accurate) / double(maps.truth), maps.worstCompleteness, maps.medianError,
        double(maps.within5) / double(maps.depths), double(maps.inFront) / double(maps.depths),
        points.size(), r, floating, cloudScore.completeness, cloudScore.meanDistance,
        cloudScore.p90Distance);
    ASSERT_GT(maps.truth, 100000u);
    ASSERT_GT(points.size(), 10000u);
    // First runs (2026-12-28): 2.26 % of the points floated (the free-space test of fusion
    // already on; a quarter of them lie where the middle view looks past the wall's side, most of
    // the rest in the gap between the box and the cylinder and along the objects' outlines, at
    // the near objects' depth: the census windows' spread past a near outline, the same in every
    // view); with the spread cleared where the photo shows the far surface, 1.67 %. Depth maps
    // before and after: completeness 0.633 and 0.633 (worst 0.605 and 0.605), median error
    // 0.49 % and 0.49 %, within 5 % 0.931 and 0.937, in front 3.9 % and 3.5 %; the cloud's
    // completeness 0.284 and 0.281, mean distance 0.140 and 0.136, p90 0.296 and 0.285.
    EXPECT_LT(floating, 0.02) << "points of a near surface float in front of far surfaces";
    EXPECT_GT(double(maps.accurate) / double(maps.truth), 0.62);
    EXPECT_GT(maps.worstCompleteness, 0.59);
    EXPECT_LT(maps.medianError, 0.006);
    EXPECT_GT(double(maps.within5) / double(maps.depths), 0.92);
    EXPECT_GT(cloudScore.completeness, 0.27);
}

}  // namespace handheld_depth_maps_test
}  // namespace orb
