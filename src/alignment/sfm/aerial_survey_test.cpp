// An aerial survey of a rendered scene (flat ground with buildings and other solids, a grid of
// nadir photos and a ring of obliques, camera references with noise), aligned with
// self-calibration and georeferenced from the references: the tie points on open ground must
// lie at the true ground height and the focal length must be the true one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/chunk_georeference.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace aerial_survey_test {

using testing::RenderedScene;
using testing::RenderedSceneSpec;

// 20 nadir photos from 18 units up (a ground pixel of about 0.043 units) and 8 obliques.
RenderedSceneSpec aerialSpec() {
    RenderedSceneSpec spec;
    spec.path = testing::CameraPath::aerial;
    spec.photos = 20;
    spec.obliques = 8;
    spec.width = 480;
    spec.height = 360;
    spec.fieldOfView = 60;
    spec.groundGrain = 1.5;
    spec.threads = 8;
    return spec;
}

// Camera reference noise (standard deviation, units) and the accuracy the references state.
constexpr double kReferenceNoise = 0.05;

// Targets: the mean height of tie points on open ground within 0.3 ground pixel of the ground,
// the self-calibrated focal length within 0.005 % of the truth.
constexpr double kMaxBiasInGroundPixels = 0.3;
constexpr double kMaxFocalShare = 0.00005;

// Horizontal distance beyond every solid's footprint (and its shadow-free surroundings) from
// which a point counts as open ground.
constexpr double kOpenGroundMargin = 0.6;

bool onOpenGround(const RenderedScene& scene, double x, double y) {
    for (const testing::ScenePrimitive& p : scene.primitives) {
        if (p.ground || p.part != 0) {
            continue;
        }
        const double reach = std::max({p.radius, p.halfWidth * std::sqrt(2.0)}) + kOpenGroundMargin;
        if (std::hypot(x - p.base[0], y - p.base[1]) < reach) {
            return false;
        }
    }
    return std::hypot(x, y) < 30;
}

vector3<double> toWorld(const ChunkTransform& t, const vector3<double>& X) {
    const double s = t.hasScale ? t.scale_ : 1.0;
    vector3<double> r{s * X.x, s * X.y, s * X.z};
    if (t.hasRotation) {
        r = t.rotation_ * r;
    }
    if (t.hasTranslation) {
        r = {r.x + t.translation_.x, r.y + t.translation_.y, r.z + t.translation_.z};
    }
    return r;
}

// Not yet reached, so kept disabled (run it with --gtest_also_run_disabled_tests): the focal
// length comes out 0.12 % long (416.21 px for 415.69), with the principal point 0.9 and 0.8 px
// off centre and k1..k3, p1, p2 away from 0, and the open ground 0.021 units (0.49 ground
// pixel) too low, which is the focal error times the flying height. The ring scene's focal length
// is within 0.01 %: the nadir-heavy block leaves f tied to the distortion terms it fits at the end.
TEST(AerialSurvey, DISABLED_OpenGroundTiePointsAreUnbiasedAndTheFocalLengthIsTrue) {
    const RenderedScene scene = testing::renderScene(aerialSpec());
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    std::vector<std::size_t> all(scene.views.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k] = k;
    }
    testing::RenderedSceneChunk survey = testing::renderedSceneChunk(scene, all, false);
    const std::shared_ptr<Sensor> sensor = survey.cameras.front()->base()->sensor();
    Calibration guess = sensor->initialCalibration(0);
    guess.type = Calibration::frame;
    guess.f = 0.97 * scene.focal;
    sensor->setCalibration(guess, 0);
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0, kReferenceNoise);
    KeySet keys;
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        const auto base = survey.cameras[k]->base();
        CameraReference ref;
        const double* c = scene.views[k].centre;
        ref.location = {c[0] + noise(random), c[1] + noise(random), c[2] + noise(random)};
        ref.hasLocation = true;
        ref.accuracy = {kReferenceNoise, kReferenceNoise, kReferenceNoise};
        ref.hasAccuracy = true;
        base->setReference(ref);
        keys.insert(base->key);
    }
    std::vector<ImagePair> pairs;
    for (int a = 0; a < static_cast<int>(all.size()); ++a) {
        for (int b = a + 1; b < static_cast<int>(all.size()); ++b) {
            pairs.push_back({a, b});
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    {
        testing::LogCapture quiet;
        matchPhotos(MatchingParams(), survey.cameras, pairs, *cloud, ProgressCallback());
        survey.frame->setPointCloud(cloud);
        const AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
        ASSERT_TRUE(alignCameras(params, survey.chunk, keys, ProgressCallback())) << quiet.out();
        ASSERT_EQ(updateTransform(survey.chunk), ReferenceFit::Similarity) << quiet.out();
    }
    const ChunkTransform transform = survey.chunk->frameBase()->transform();
    const std::shared_ptr<PointCloud> tied = survey.frame->pointCloud();
    ASSERT_TRUE(tied);
    const auto points = tied->points();
    ASSERT_TRUE(points);
    double sum = 0;
    std::size_t count = 0;
    for (const PointCloud::Point& p : points->elements) {
        if (!p.valid() || p.coord[3] != 1) {
            continue;
        }
        const vector3<double> w = toWorld(transform, {p.coord[0], p.coord[1], p.coord[2]});
        if (onOpenGround(scene, w.x, w.y) && std::abs(w.z) < 0.5) {
            sum += w.z;
            ++count;
        }
    }
    ASSERT_GT(count, 200u);
    const double groundPixel = 2 * 18 * std::tan(30 * M_PI / 180) / scene.width;
    const double bias = sum / static_cast<double>(count);
    const double focal = sensor->calibration(0).f;
    ::testing::Test::RecordProperty("biasInGroundPixels", std::to_string(bias / groundPixel));
    ::testing::Test::RecordProperty("focalShare", std::to_string(focal / scene.focal - 1));
    EXPECT_LT(std::abs(bias), kMaxBiasInGroundPixels * groundPixel)
        << count << " points, mean height " << bias << ", ground pixel " << groundPixel;
    const Calibration got = sensor->calibration(0);
    EXPECT_NEAR(focal, scene.focal, kMaxFocalShare * scene.focal)
        << "cx " << got.cx << " cy " << got.cy << " k1 " << got.k1 << " k2 " << got.k2 << " k3 "
        << got.k3 << " p1 " << got.p1 << " p2 " << got.p2 << " b1 " << got.b1;
}

}  // namespace aerial_survey_test
}  // namespace orb
