// Self-calibration on rendered scenes with known cameras, through the incremental alignment with
// adaptive fitting (the alignment task's default): a hand-held walk of 30 frames past near
// objects (forward and sideways, small baselines), whose growth holds the calibration until the
// block determines it, must find the focal length as well as the same growth without the hold
// and within 0.5 % of the truth, with the true orientations, from starts long and short and
// whether every pair is matched or only frames near each other (as a sequence is); the short
// bases it starts from must give their true relative pose or none; and a ring of 30 views of an
// ideal pinhole must fit no term beyond the focal length.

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
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/initial_pair.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/vector.h"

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

// A ring of 30 views of 320 x 240 around the objects (turned about their axes by `roll` degrees,
// 0, +roll, -roll in turn).
RenderedSceneSpec ringSpec(double roll = 0) {
    RenderedSceneSpec spec;
    spec.photos = 30;
    spec.width = 320;
    spec.height = 240;
    spec.groundGrain = 2;
    spec.roll = roll;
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
    // `determinedCornerPixels` (infinity: never held). With a `lens`, the tie points are moved
    // to where that lens would have imaged them.
    CameraBlock aligned(double guess, double determinedCornerPixels,
                        const Calibration* lens = nullptr) const;
};

// Gives the scene's sensor a frame calibration of `guess` times the true focal length and the
// frame a fresh copy of the tie points.
void chunkWithGuess(const Scene& s, double guess) {
    const std::shared_ptr<Sensor> sensor = s.chunk.cameras.front()->base()->sensor();
    Calibration c = sensor->initialCalibration(0);
    c.type = Calibration::frame;
    c.f = guess * s.scene.focal;
    sensor->setCalibration(c, 0);
    s.chunk.frame->setPointCloud(s.matches->copyCloud());
}

CameraBlock Scene::aligned(double guess, double determinedCornerPixels,
                           const Calibration* lens) const {
    chunkWithGuess(*this, guess);
    KeySet keys;
    for (const auto& camera : chunk.cameras) {
        keys.insert(camera->base()->key);
    }
    CameraBlock block;
    loadFromChunk(block, chunk.chunk, keys);
    loadPoints(block, chunk.chunk);
    if (lens != nullptr) {
        Calibration pinhole = *lens;
        pinhole.hasDistortion = false;
        for (BlockObservation& ob : block.obs) {
            const vector2<double> p = lens->project(pinhole.unproject({ob.x, ob.y}));
            ob.x = static_cast<float>(p.x);
            ob.y = static_cast<float>(p.y);
        }
    }
    AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
    params.adaptiveFitting = true;
    AlignmentSettings settings;
    toAlignmentSettings(params, settings);
    settings.growthCalibration.determinedCornerPixels = determinedCornerPixels;
    testing::LogCapture log;
    EXPECT_TRUE(alignIncremental(block, settings, nullptr)) << log.out();
    return block;
}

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

// The walk, rendered (or found in the cache) once per process.
const RenderedScene& walkScene() {
    static const RenderedScene scene = testing::renderScene(walkSpec());
    return scene;
}

// The walk with the tie points of every pair (reach 29) or of the frames at most 10 apart,
// matched once per process.
const Scene& walk(int reach) {
    if (reach >= 29) {
        static const Scene everyPair(walkScene(), 29, false);
        return everyPair;
    }
    static const Scene near(walkScene(), 10, false);
    return near;
}

// The angle in degrees between the true base from view a to view b, seen from a, and `centre`
// (view b's centre in a's frame, as the relative pose gives it).
double baseDirectionError(const RenderedScene& scene, std::size_t a, std::size_t b,
                          const vector3<double>& centre) {
    const testing::RenderedView& va = scene.views[a];
    double base[3] = {}, dot = 0, lengths = 0;
    for (int i = 0; i < 3; ++i) {
        for (int l = 0; l < 3; ++l) {
            base[i] += va.rotation[3 * i + l] * (scene.views[b].centre[l] - va.centre[l]);
        }
        dot += base[i] * centre[i];
        lengths += base[i] * base[i];
    }
    const double c = dot / std::sqrt(lengths * centre.dot(centre));
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
}

// Over a base of a few centimetres at several metres the reprojections hardly tell a step along
// the view from one across it with a turn of a few degrees; the refinement of the relative pose
// used to settle in the wrong valley for most such pairs (4 of the 5 accepted at two frames
// apart, 75 to 80 degrees off), whose points, wrongly near, made them the strongest pairs to
// start the block from. Every pair accepted now has its true base; the others are refused.
TEST(SelfCalibrationScene, ShortBasesOfTheWalkGiveTheirTrueRelativePoseOrNone) {
    const RenderedScene& scene = walkScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    const Scene& near = walk(10);
    CameraBlock block;
    {
        chunkWithGuess(near, 1.04);
        KeySet keys;
        for (const auto& camera : near.chunk.cameras) {
            keys.insert(camera->base()->key);
        }
        loadFromChunk(block, near.chunk.chunk, keys);
        loadPoints(block, near.chunk.chunk);
    }
    AlignmentSettings settings;
    toAlignmentSettings(testing::testAlignmentParams(AlignmentMethod::Sequential), settings);
    std::size_t accepted = 0;
    for (std::size_t gap = 1; gap <= 3; ++gap) {
        for (std::size_t a = 0; a + gap < block.images.size(); ++a) {
            Matrix3x3 R;
            vector3<double> centre;
            if (pairRelativePose(block, a, a + gap, R, centre, settings) < 0) {
                continue;
            }
            ++accepted;
            EXPECT_LT(baseDirectionError(scene, a, a + gap, centre), 5.0)
                << "views " << a << " and " << a + gap;
        }
    }
    // 12 to 16 of the 84 pairs (from 4 % long, 3 % short or 10 % long).
    EXPECT_GE(accepted, 10u);
}

// Within 0.5 % of the truth from every start, whether every pair is matched or only the frames at
// most 10 apart, and with the true orientations. Matching near frames only, the walk used to
// start from a pair in the wrong valley (see above); growth then built a bent block (rotations
// off by up to 21 degrees), and the final refinement ran f up to +75 % (+549 % without the hold).
TEST(SelfCalibrationScene, HandHeldWalkFindsTheFocalLengthWithTheCalibrationHeld) {
    const RenderedScene& scene = walkScene();
    ORB_REQUIRE_RENDERED_SCENE(scene);
    struct Case {
        int reach;     // frames at most this far apart matched
        double guess;  // start of f over the truth
        bool compare;  // also against the same growth without the hold
    };
    // First runs: f -0.17 % (every pair) and -0.12 % (near frames), -0.15 % from 3 % short with
    // every pair; rotations within 0.03 degree.
    const Case cases[] = {{29, 1.04, true}, {29, 1.1, false}, {29, 0.97, false},
                          {10, 1.04, true}, {10, 1.1, false}, {10, 0.97, false}};
    const double corner = GrowthCalibrationOptions().determinedCornerPixels;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "reach " << c.reach << ", start " << c.guess);
        const Scene& w = walk(c.reach);
        const CameraBlock held = w.aligned(c.guess, corner);
        const double f = held.sensors[0].calibration.f;
        const std::vector<double> rotations = relativeRotationErrors(scene, held);
        std::printf(
            "reach %d, start %.2f: f %.3f (%+.3f %%), truth %.3f, largest rotation error "
            "%.4f degrees, fit flags %x\n",
            c.reach, c.guess, f, 100 * (f / scene.focal - 1), scene.focal, largest(rotations),
            held.sensors[0].fitFlags);
        ASSERT_EQ(alignedCount(held), scene.views.size());
        EXPECT_NEAR(f, scene.focal, 0.005 * scene.focal);
        EXPECT_LT(largest(rotations), 0.05);
        if (c.compare) {
            const CameraBlock free = w.aligned(c.guess, std::numeric_limits<double>::infinity());
            const double fFree = free.sensors[0].calibration.f;
            ASSERT_EQ(alignedCount(free), scene.views.size());
            // Where the hold never engages the two runs agree to the last digits only.
            EXPECT_LE(std::abs(f - scene.focal), std::abs(fFree - scene.focal) + 1e-9 * f);
            EXPECT_LE(largest(rotations), largest(relativeRotationErrors(scene, free)) + 0.01);
        }
    }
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

// The turned ring's tie points as an ideal pinhole sees them, and as a lens with decentering
// (moving the image corner by about 0.4 pixel) would have imaged them. Adaptive fitting adds p1
// and p2 only for the lens, and finds them there within three standard deviations; the ideal
// lens keeps f alone: the test that refuses terms the block does not determine keeps these.
TEST(SelfCalibrationScene, TurnedRingFitsTheDecenteringOfItsLensAndNoneOfAnIdealOne) {
    const RenderedScene scene = testing::renderScene(ringSpec(15));
    ORB_REQUIRE_RENDERED_SCENE(scene);
    const Scene ring(scene, 6, true);
    struct Case {
        double p1, p2;
    };
    // First run: p1 0.00192 +- 0.00022, p2 -0.00056 +- 0.00054, f +0.35 %; the ideal lens f
    // +0.18 %.
    for (const Case& c : {Case{0, 0}, Case{2e-3, -1.5e-3}}) {
        SCOPED_TRACE(::testing::Message() << "p1 " << c.p1 << ", p2 " << c.p2);
        Calibration lens;
        lens.type = Calibration::frame;
        lens.width = static_cast<std::uint64_t>(scene.width);
        lens.height = static_cast<std::uint64_t>(scene.height);
        lens.f = scene.focal;
        lens.hasDistortion = true;
        lens.p1 = c.p1;
        lens.p2 = c.p2;
        CameraBlock block =
            ring.aligned(1.1, GrowthCalibrationOptions().determinedCornerPixels, &lens);
        ASSERT_EQ(alignedCount(block), scene.views.size());
        const bool decentered = c.p1 != 0 || c.p2 != 0;
        const std::int32_t expected =
            (1 << kParamF) | (decentered ? (1 << kParamP1) | (1 << kParamP2) : 0);
        EXPECT_EQ(block.sensors[0].fitFlags, expected);
        adjust(block);  // the covariance of the fitted terms
        const BlockSensor& sensor = block.sensors[0];
        const Calibration& fitted = sensor.calibration;
        std::printf("f %.3f (%+.3f %%), fit flags %x, p1 %g, p2 %g\n", fitted.f,
                    100 * (fitted.f / scene.focal - 1), sensor.fitFlags, fitted.p1, fitted.p2);
        EXPECT_NEAR(fitted.f, scene.focal, 0.005 * scene.focal);
        const std::size_t n = sensor.covarianceParams.size();
        ASSERT_EQ(sensor.covariance.size(), n * n);
        for (std::size_t i = 0; i < n; ++i) {
            const int term = sensor.covarianceParams[i];
            if (term == kParamP1 || term == kParamP2) {
                const double truth = term == kParamP1 ? c.p1 : c.p2;
                EXPECT_NEAR(term == kParamP1 ? fitted.p1 : fitted.p2, truth,
                            3 * std::sqrt(sensor.covariance[i * n + i]))
                    << "term " << term;
            }
        }
        if (!decentered) {
            EXPECT_EQ(fitted.p1, 0.0);
            EXPECT_EQ(fitted.p2, 0.0);
        }
    }
}

}  // namespace self_calibration_scene_test
}  // namespace orb
