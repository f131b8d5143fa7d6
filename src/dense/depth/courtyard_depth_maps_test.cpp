// Depth maps of a rendered courtyard (rendered_scene.h, CameraPath::courtyard): textured ground,
// four textured walls around it and textured solids in the middle, the working box around the
// solids well inside the walls. Ten views stand on a low ring 3 above the ground and look across
// the box at the far walls, outside the region; four look down on it from a high ring. The
// cameras stand at their true poses with the true calibration and tie points of the true surface,
// so the run is pair selection, rectification, matching and merging at the builder's defaults.
// Scored per view against the ray-cast truth: completeness is, as in the other rendered depth map
// tests, the share of the pixels whose ray first meets the scene inside the working box that got
// a depth within 1 % of the truth; beside it the median relative error of the view's depths and
// the share of its depths more than 10 % in front of the truth (invented depth, mostly where a
// low view looks past the solids at the walls).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "document/components/depth_maps.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace courtyard_depth_maps_test {

using V3 = vector3<double>;
using testing::RenderedScene;

constexpr int kLowViews = 10;
constexpr int kHighViews = 4;
constexpr int kViews = kLowViews + kHighViews;

const RenderedScene& courtyardScene() {
    static const RenderedScene scene = [] {
        testing::RenderedSceneSpec spec;
        spec.photos = kLowViews;
        spec.obliques = kHighViews;
        spec.path = testing::CameraPath::courtyard;
        spec.objects = 6;
        spec.width = 240;
        spec.height = 180;
        spec.groundGrain = 2;
        return testing::renderScene(spec);
    }();
    return scene;
}

// The solids and the ground around them; the walls stand 4.5 and more outside it.
Region workingBox() {
    Region box;
    box.center = V3(0, 0, 2);
    box.size = V3(15, 15, 4.5);
    return box;
}

// One view's depth map against the truth.
struct ViewScore {
    std::size_t regionTruth = 0;     // pixels whose ray first meets the scene inside the box
    std::size_t regionAccurate = 0;  // of those, with a depth within 1 %
    std::size_t depths = 0;          // pixels with a depth where the ray meets the scene
    std::size_t inFront = 0;         // of those, more than 10 % in front of the truth
    double medianError = 0;          // relative, over `depths`
    double completeness() const {
        return regionTruth ? double(regionAccurate) / double(regionTruth) : 0.0;
    }
    double inFrontShare() const { return depths ? double(inFront) / double(depths) : 0.0; }
};

ViewScore scoreView(const RenderedScene& scene, const DepthMap& map, const testing::TruthPose& pose,
                    const Region& box) {
    ViewScore out;
    const typed_image<float>& depth = map.image();
    std::vector<double> errors;
    for (std::size_t y = 0; y < depth.height; ++y) {
        for (std::size_t x = 0; x < depth.width; ++x) {
            const V3 d = map.calibration.unproject({x + 0.5, y + 0.5});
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
            const float value = depth.at(x, y, 0);
            const bool has = value > 0 && std::isfinite(value);
            const double truth = hit.t * d.z;
            const double e = has ? std::abs(value - truth) / truth : 1.0;
            const V3 point(pose.centre[0] + hit.t * w[0], pose.centre[1] + hit.t * w[1],
                           pose.centre[2] + hit.t * w[2]);
            if (box.contains(point)) {
                ++out.regionTruth;
                out.regionAccurate += e <= 0.01 ? 1 : 0;
            }
            if (has) {
                ++out.depths;
                out.inFront += value < 0.9 * truth ? 1 : 0;
                errors.push_back(e);
            }
        }
    }
    if (!errors.empty()) {
        auto mid = errors.begin() + std::ptrdiff_t(errors.size() / 2);
        std::nth_element(errors.begin(), mid, errors.end());
        out.medianError = *mid;
    }
    return out;
}

// What every view and the views together must reach.
struct Targets {
    double meanCompleteness;   // at least, over the views
    double worstCompleteness;  // at least, every view
    double medianError;        // at most, every view
    double inFront;            // at most, every view's share of depths in front of the truth
};
// The first runs (2026-12-28): see the test below; the targets keep a margin past them.
constexpr Targets kTargets{0.52, 0.30, 0.003, 0.05};

// Whether `views` meet `t`.
bool meets(const std::vector<ViewScore>& views, const Targets& t) {
    if (views.empty()) {
        return false;
    }
    double sum = 0;
    for (const ViewScore& v : views) {
        if (v.depths == 0 || !(v.completeness() >= t.worstCompleteness) ||
            !(v.medianError <= t.medianError) || !(v.inFrontShare() <= t.inFront)) {
            return false;
        }
        sum += v.completeness();
    }
    return sum / double(views.size()) >= t.meanCompleteness;
}

// The acceptance rule, just inside and just outside each of its limits.
TEST(CourtyardDepthMaps, AcceptanceRuleLimits) {
    const Targets& t = kTargets;
    const auto view = [](double completeness, double median, double inFront) {
        ViewScore s;
        s.regionTruth = 100000;
        s.regionAccurate = std::size_t(std::lround(completeness * 100000));
        s.depths = 100000;
        s.inFront = std::size_t(std::lround(inFront * 100000));
        s.medianError = median;
        return s;
    };
    // Two views whose mean is `mean`, the weaker at `worst`.
    const auto two = [&](double mean, double worst, double median, double inFront) {
        return std::vector<ViewScore>{view(worst, median, inFront),
                                      view(2 * mean - worst, median, inFront)};
    };
    const double m = t.meanCompleteness, w = t.worstCompleteness;
    EXPECT_TRUE(meets(two(m, w, t.medianError, t.inFront), t)) << "every limit met exactly";
    EXPECT_TRUE(meets(two(m + 0.001, w + 0.001, t.medianError * 0.99, t.inFront * 0.99), t));
    EXPECT_FALSE(meets(two(m - 0.001, w, t.medianError, t.inFront), t)) << "mean";
    EXPECT_FALSE(meets(two(m, w - 0.001, t.medianError, t.inFront), t)) << "worst view";
    EXPECT_FALSE(meets(two(m, w, t.medianError * 1.01, t.inFront), t)) << "median error";
    EXPECT_FALSE(meets(two(m, w, t.medianError, t.inFront * 1.01), t)) << "in front";
    std::vector<ViewScore> empty = two(m, w, t.medianError, t.inFront);
    empty[1].depths = 0;
    EXPECT_FALSE(meets(empty, t)) << "a view without depths";
    EXPECT_FALSE(meets({}, t)) << "no views";
}

TEST(CourtyardDepthMaps, EveryViewAgainstTheRayCastTruth) {
    const RenderedScene& scene = courtyardScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    ASSERT_EQ(scene.views.size(), std::size_t(kViews));
    auto c = testing::renderedDepthChunk(scene, testing::trueCalibration(scene));
    // Tie points linked over up to 60 degrees: the ground's squarest view is a high one, and
    // with the 45 of the other tests the low views share almost no tie points in the box, so
    // their pairs' windows shrink to the solids (12 low views at 320 x 240: 0.08 to 0.16).
    testing::placeAtTruth(*c, scene, 0.1, 20, 60);

    DepthMapBuilder builder;
    builder.settings.region = workingBox();
    {
        testing::LogCapture capture;
        builder.initDevices();
        builder.buildDepthMaps(c->frame, c->keys(), ProgressCallback());
    }
    ASSERT_TRUE(builder.depthMaps);
    std::vector<ViewScore> views;
    std::printf("view, completeness, median error, in front, depths / region pixels\n");
    for (std::size_t k = 0; k < c->cameras.size(); ++k) {
        const auto map = builder.depthMaps->depthMap(c->cameras[k]->key);
        ASSERT_TRUE(map) << c->views[k]->label;
        views.push_back(
            scoreView(scene, *map, testing::viewPose(*c->views[k]), builder.settings.region));
        const ViewScore& v = views.back();
        std::printf("  %s (%s) %.3f %.4f %.4f %zu/%zu\n", c->views[k]->label.c_str(),
                    k < kLowViews ? "low" : "high", v.completeness(), v.medianError,
                    v.inFrontShare(), v.depths, v.regionTruth);
        EXPECT_GT(v.regionTruth, 10000u) << c->views[k]->label << " sees too little of the box";
    }
    double mean = 0, worst = 1;
    for (const ViewScore& v : views) {
        mean += v.completeness() / double(views.size());
        worst = std::min(worst, v.completeness());
    }
    std::printf("completeness mean %.3f, worst %.3f\n", mean, worst);
    // First runs (2026-12-28): the low views 0.332 to 0.526 (median errors 0.17 to 0.23 %,
    // 1.4 to 4.2 % of their depths in front of the truth), the high ones 0.825 to 0.844 (0.11 to
    // 0.12 %, 0.07 to 0.15 %); mean 0.550. The filters cost the low views little of that: without
    // the clearing in front of far matches 0 to 0.004 more, without the clearing of the spread
    // past outlines 0.004 to 0.009 more, without the left-right check 0.02 to 0.05 more but
    // 11 to 25 % of their depths in front; with none of them and no search beyond the range
    // 0.40 to 0.61 (8 to 20 % in front), the high views 0.84 to 0.86. Nor does the merge lose
    // much: of the box's pixels of low views 0, 5 and 9, 0.420, 0.360 and 0.341 have a depth
    // within 1 % in at least one pair and 0.410, 0.349 and 0.338 in the merged map (high view 11:
    // 0.829 and 0.826). Even unfiltered the pairs with the low neighbours (42 to 53 degrees) give
    // 0.03 to 0.07 of the box accurate each, those with the high views 0.14 to 0.29, and a
    // quarter of the box gets no depth in any pair: what the low views miss is the matching of
    // the ground seen at grazing angles and of the solids near them, not the filtering.
    EXPECT_TRUE(meets(views, kTargets)) << "mean " << mean << ", worst " << worst;
}

}  // namespace courtyard_depth_maps_test
}  // namespace orb
