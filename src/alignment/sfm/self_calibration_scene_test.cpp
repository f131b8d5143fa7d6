// Self-calibration on rendered scenes with known cameras, through the incremental alignment with
// adaptive fitting (the alignment task's default): a hand-held walk of 30 frames past near
// objects (forward and sideways, small baselines), whose growth holds the calibration until the
// block determines it, must find the focal length as well as the same growth without the hold
// and within 0.5 % of the truth, with the true orientations; and a ring of 30 views of an ideal
// pinhole must fit no term beyond the focal length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace self_calibration_scene_test {

using testing::RenderedScene;
using testing::RenderedSceneSpec;

// 30 frames of 320 x 240 walking 2 towards the hand-held path's objects and 1.2 sideways, the
// wall 20 behind them.
RenderedSceneSpec walkSpec() {
    RenderedSceneSpec spec;
    spec.path = testing::CameraPath::walk;
    spec.photos = 30;
    spec.objects = 0;
    spec.width = 320;
    spec.height = 240;
    spec.backWall = 20;
    spec.threads = 8;
    return spec;
}

// A ring of 30 views of 320 x 240 around the objects.
RenderedSceneSpec ringSpec() {
    RenderedSceneSpec spec;
    spec.photos = 30;
    spec.width = 320;
    spec.height = 240;
    spec.groundGrain = 2;
    spec.threads = 8;
    return spec;
}

// The scene's views as one chunk of a self-calibrating sensor, with the tie points of the pairs
// of views at most `reach` apart in view order (around the ring when `cyclic`).
struct Scene {
    const RenderedScene& scene;
    testing::RenderedSceneChunk chunk;
    std::shared_ptr<PointCloud> matches;

    Scene(const RenderedScene& s, int reach, bool cyclic) : scene(s) {
        std::vector<std::size_t> all(scene.views.size());
        for (std::size_t k = 0; k < all.size(); ++k) {
            all[k] = k;
        }
        chunk = testing::renderedSceneChunk(scene, all, false);
        std::vector<ImagePair> pairs;
        const int n = static_cast<int>(all.size());
        for (int a = 0; a < n; ++a) {
            for (int b = a + 1; b < n; ++b) {
                if (b - a <= reach || (cyclic && n - (b - a) <= reach)) {
                    pairs.push_back({a, b});
                }
            }
        }
        matches = std::make_shared<PointCloud>();
        testing::LogCapture quiet;
        matchPhotos(MatchingParams(), chunk.cameras, pairs, *matches, ProgressCallback());
    }

    // The block aligned incrementally with adaptive fitting from a focal length of `guess` times
    // the truth, the calibration held during growth until the block determines it within
    // `determinedCornerPixels` (infinity: never held).
    CameraBlock aligned(double guess, double determinedCornerPixels) const {
        const std::shared_ptr<Sensor> sensor = chunk.cameras.front()->base()->sensor();
        Calibration c = sensor->initialCalibration(0);
        c.type = Calibration::frame;
        c.f = guess * scene.focal;
        sensor->setCalibration(c, 0);
        chunk.frame->setPointCloud(matches->copyCloud());
        KeySet keys;
        for (const auto& camera : chunk.cameras) {
            keys.insert(camera->base()->key);
        }
        CameraBlock block;
        loadFromChunk(block, chunk.chunk, keys);
        loadPoints(block, chunk.chunk);
        AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
        params.adaptiveFitting = true;
        AlignmentSettings settings;
        toAlignmentSettings(params, settings);
        settings.growthCalibration.determinedCornerPixels = determinedCornerPixels;
        testing::LogCapture log;
        EXPECT_TRUE(alignIncremental(block, settings, nullptr)) << log.out();
        return block;
    }
};

// The angle in degrees of the rotation between the true and the aligned relative orientation of
// each aligned camera to the first one (world-to-camera rotations, so the block's frame cancels);
// empty when the first camera is not aligned.
std::vector<double> relativeRotationErrors(const RenderedScene& scene, const CameraBlock& block) {
    std::vector<double> out;
    if (block.cameras.empty() || !block.cameras[0].aligned) {
        return out;
    }
    const double* t0 = scene.views[0].rotation;
    const double* a0 = block.cameras[0].rotation;
    for (std::size_t k = 1; k < block.cameras.size(); ++k) {
        if (!block.cameras[k].aligned) {
            continue;
        }
        const double* tk = scene.views[k].rotation;
        const double* ak = block.cameras[k].rotation;
        // trace((Rt_k Rt_0^T)^T (Ra_k Ra_0^T)) = trace(Rt_0 Rt_k^T Ra_k Ra_0^T)
        double m[9] = {}, n[9] = {};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int l = 0; l < 3; ++l) {
                    m[3 * i + j] += tk[3 * l + i] * ak[3 * l + j];  // Rt_k^T Ra_k
                }
            }
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int l = 0; l < 3; ++l) {
                    n[3 * i + j] += t0[3 * i + l] * m[3 * l + j];  // Rt_0 (..)
                }
            }
        }
        double trace = 0;
        for (int i = 0; i < 3; ++i) {
            for (int l = 0; l < 3; ++l) {
                trace += n[3 * i + l] * a0[3 * i + l];  // (..) Ra_0^T, diagonal
            }
        }
        out.push_back(std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI);
    }
    return out;
}

double largest(const std::vector<double>& v) {
    return v.empty() ? std::numeric_limits<double>::infinity()
                     : *std::max_element(v.begin(), v.end());
}

std::size_t alignedCount(const CameraBlock& block) {
    return static_cast<std::size_t>(std::count_if(block.cameras.begin(), block.cameras.end(),
                                                  [](const BlockCamera& c) { return c.aligned; }));
}

TEST(SelfCalibrationScene, HandHeldWalkFindsTheFocalLengthWithTheCalibrationHeld) {
    const RenderedScene scene = testing::renderScene(walkSpec());
    ORB_REQUIRE_RENDERED_SCENE(scene);
    // Every pair: with only the pairs at most 10 frames apart the block does not hold f, and the
    // final refinement, where every calibration is free, runs it away (+75 % held, +549 % free).
    const Scene walk(scene, 29, false);
    const double corner = GrowthCalibrationOptions().determinedCornerPixels;
    const CameraBlock held = walk.aligned(1.04, corner);
    const CameraBlock free = walk.aligned(1.04, std::numeric_limits<double>::infinity());
    const double fHeld = held.sensors[0].calibration.f, fFree = free.sensors[0].calibration.f;
    const std::vector<double> rHeld = relativeRotationErrors(scene, held);
    const std::vector<double> rFree = relativeRotationErrors(scene, free);
    std::printf(
        "f %.3f held (%+.3f %%), %.3f free (%+.3f %%), truth %.3f; largest rotation error "
        "%.4f and %.4f degrees; fit flags %x and %x\n",
        fHeld, 100 * (fHeld / scene.focal - 1), fFree, 100 * (fFree / scene.focal - 1), scene.focal,
        largest(rHeld), largest(rFree), held.sensors[0].fitFlags, free.sensors[0].fitFlags);
    // First run: f -0.25 % held and free (from 4 % long); rotations within 0.03 degree.
    ASSERT_EQ(alignedCount(held), scene.views.size());
    ASSERT_EQ(alignedCount(free), scene.views.size());
    EXPECT_NEAR(fHeld, scene.focal, 0.005 * scene.focal);
    EXPECT_LE(std::abs(fHeld - scene.focal), std::abs(fFree - scene.focal));
    EXPECT_LT(largest(rHeld), 0.1);
    EXPECT_LE(largest(rHeld), largest(rFree) + 0.01);
    // From 10 % long as well (without the hold f then runs to 5.9 times the truth).
    const CameraBlock far = walk.aligned(1.1, corner);
    EXPECT_EQ(alignedCount(far), scene.views.size());
    EXPECT_NEAR(far.sensors[0].calibration.f, scene.focal, 0.005 * scene.focal);
}

TEST(SelfCalibrationScene, RingOfAnIdealPinholeFitsNoTermBeyondTheFocalLength) {
    const RenderedScene scene = testing::renderScene(ringSpec());
    ORB_REQUIRE_RENDERED_SCENE(scene);
    const Scene ring(scene, 6, true);
    const CameraBlock block = ring.aligned(1.1, GrowthCalibrationOptions().determinedCornerPixels);
    const BlockSensor& sensor = block.sensors[0];
    const Calibration& c = sensor.calibration;
    std::printf(
        "f %.3f (%+.4f %%), fit flags %x, cx %g cy %g b1 %g b2 %g k1 %g k2 %g p1 %g p2 %g\n", c.f,
        100 * (c.f / scene.focal - 1), sensor.fitFlags, c.cx, c.cy, c.b1, c.b2, c.k1, c.k2, c.p1,
        c.p2);
    ASSERT_EQ(alignedCount(block), scene.views.size());
    EXPECT_EQ(sensor.fitFlags, 1 << kParamF) << "adaptive fitting added terms";
    for (const double term : {c.cx, c.cy, c.b1, c.b2, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2}) {
        EXPECT_EQ(term, 0.0);
    }
    EXPECT_NEAR(c.f, scene.focal, 0.005 * scene.focal);
}

}  // namespace self_calibration_scene_test
}  // namespace orb
