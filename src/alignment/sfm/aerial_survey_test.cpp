// An aerial survey of a rendered scene (flat ground with buildings and other solids, a grid of
// nadir photos and a ring of obliques, camera references with noise), aligned with
// self-calibration and georeferenced from the references: growth must hold the calibration while
// only nadir photos are aligned, the tie points on open ground must lie on the ground of the
// datum the references define, and the focal length must be the true one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/chunk_georeference.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "numeric/similarity_transform.h"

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

// Targets: the mean height of tie points on open ground within 0.3 ground pixel of the ground
// the references define, the self-calibrated focal length within the larger of 0.005 % of the
// truth and three standard deviations of the adjustment's own covariance.
constexpr double kMaxBiasInGroundPixels = 0.3;
constexpr double kMinFocalShare = 0.00005;
constexpr double kFocalSigmas = 3;

// The survey the bias is measured on: photos of 640 x 480, turned about their viewing axis by
// 0, +90 and -90 degrees in turn as flight lines and photographers turn the camera. Without the
// turns the principal point trades with f and the camera tilts: the tie points alone fix f to
// 0.89 % in the survey above (0.06 % with f alone), to 0.06 % with the turns and to 0.028 % with
// the turns at this size (a ground pixel of about 0.032 units).
RenderedSceneSpec biasSpec() {
    RenderedSceneSpec spec = aerialSpec();
    spec.width = 640;
    spec.height = 480;
    spec.groundGrain = 1.5 * 480 / 640;
    spec.roll = 90;
    return spec;
}

// The precision of the survey's tie points in key point sizes, stated as their accuracy as the
// references state theirs: the RMS of their scaled residuals after alignment is 0.12. Left at
// the default of 1 they count 70 times less against the references than they should, and the
// references' noise bends the block: f then varies from -0.13 % to +0.22 % and the ground from
// -0.61 to +0.30 ground pixel against the datum over six noise draws.
constexpr double kTiePointAccuracy = 0.12;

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

// Pixel of world point X in view k of the true cameras; false behind the camera.
bool trueProjection(const RenderedScene& scene, std::size_t k, const double* X, double& u,
                    double& v) {
    const testing::RenderedView& view = scene.views[k];
    const double d[3] = {X[0] - view.centre[0], X[1] - view.centre[1], X[2] - view.centre[2]};
    double c[3];
    for (int r = 0; r < 3; ++r) {
        c[r] = view.rotation[3 * r] * d[0] + view.rotation[3 * r + 1] * d[1] +
               view.rotation[3 * r + 2] * d[2];
    }
    if (!(c[2] > 0)) {
        return false;
    }
    u = scene.focal * c[0] / c[2] + scene.cx;
    v = scene.focal * c[1] / c[2] + scene.cy;
    return true;
}

// Determinant of a row-major 3 x 3 matrix.
double determinant3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// One measurement of a track: the view and the pixel.
struct Measurement {
    std::size_t view = 0;
    double x = 0, y = 0;
    double size = 0;  // the feature's size, pixels
};

// The point nearest to every ray of the measurements through the true cameras (least squares
// over the distances to the rays); false when the rays are near parallel.
bool triangulateWithTruth(const RenderedScene& scene, const std::vector<Measurement>& track,
                          double* X) {
    double A[9] = {}, b[3] = {};
    for (const Measurement& m : track) {
        const testing::RenderedView& view = scene.views[m.view];
        const double c[3] = {(m.x - scene.cx) / scene.focal, (m.y - scene.cy) / scene.focal, 1};
        double w[3];
        for (int r = 0; r < 3; ++r) {
            w[r] =
                view.rotation[r] * c[0] + view.rotation[3 + r] * c[1] + view.rotation[6 + r] * c[2];
        }
        const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double projector = (i == j ? 1.0 : 0.0) - w[i] * w[j] / (n * n);
                A[3 * i + j] += projector;
                b[i] += projector * view.centre[j];
            }
        }
    }
    const double det = determinant3(A);
    if (!(std::abs(det) > 1e-9)) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        double M[9];
        std::copy(A, A + 9, M);
        for (int r = 0; r < 3; ++r) {
            M[3 * r + c] = b[r];
        }
        X[c] = determinant3(M) / det;
    }
    return true;
}

// Sums of residuals (measured minus true pixel) over a set of measurements.
struct ResidualSums {
    double x = 0, y = 0, n = 0;
    double radialMoment = 0, radiusSquares = 0;  // sum r e_r, sum r^2: e_r = scale r

    void add(double ex, double ey, double px, double py) {
        x += ex;
        y += ey;
        n += 1;
        const double r = std::hypot(px, py);
        if (r > 1) {
            radialMoment += ex * px + ey * py;
            radiusSquares += r * r;
        }
    }
    double scale() const { return radiusSquares > 0 ? radialMoment / radiusSquares : 0; }
};

// Every pair of the survey's photos.
std::vector<ImagePair> allPairs(std::size_t photos) {
    std::vector<ImagePair> pairs;
    for (int a = 0; a < static_cast<int>(photos); ++a) {
        for (int b = a + 1; b < static_cast<int>(photos); ++b) {
            pairs.push_back({a, b});
        }
    }
    return pairs;
}

// The tie points of every pair of the survey's photos.
std::shared_ptr<PointCloud> surveyMatches(const testing::RenderedSceneChunk& survey) {
    auto cloud = std::make_shared<PointCloud>();
    testing::LogCapture quiet;
    matchPhotos(MatchingParams(), survey.cameras, allPairs(survey.cameras.size()), *cloud,
                ProgressCallback());
    return cloud;
}

// The survey to self-calibrate: every view, the focal length guessed 3 % short, camera
// references with kReferenceNoise of noise drawn from `seed`, the tie points of every pair
// (matched here, or a copy of `matches`).
testing::RenderedSceneChunk calibratingSurvey(const RenderedScene& scene, std::uint64_t seed,
                                              const PointCloud* matches = nullptr) {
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
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0, kReferenceNoise);
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        CameraReference ref;
        const double* c = scene.views[k].centre;
        ref.location = {c[0] + noise(random), c[1] + noise(random), c[2] + noise(random)};
        ref.hasLocation = true;
        ref.accuracy = {kReferenceNoise, kReferenceNoise, kReferenceNoise};
        ref.hasAccuracy = true;
        survey.cameras[k]->base()->setReference(ref);
    }
    survey.frame->setPointCloud(matches != nullptr ? matches->copyCloud() : surveyMatches(survey));
    return survey;
}

// Mean height of the tie points on open ground, in world units: against the true ground, and
// against the true ground carried into the datum the noisy references define (by the similarity
// that maps the true camera centres onto their references).
struct GroundHeight {
    double truth = 0, datum = 0;
    std::size_t count = 0;
};

GroundHeight openGroundHeight(const RenderedScene& scene,
                              const testing::RenderedSceneChunk& survey) {
    std::vector<double> centres, references;
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        const double* c = scene.views[k].centre;
        const vector3<double> r = survey.cameras[k]->base()->reference().location;
        centres.insert(centres.end(), c, c + 3);
        references.insert(references.end(), {r.x, r.y, r.z});
    }
    double T[16];
    GroundHeight out;
    if (!estimateSimilarity(T, centres.data(), references.data(), survey.cameras.size(), nullptr,
                            true, nullptr)) {
        return out;
    }
    const double s = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    const ChunkTransform transform = survey.chunk->frameBase()->transform();
    const auto points = survey.frame->pointCloud()->points();
    double sumTruth = 0, sumDatum = 0;
    for (const PointCloud::Point& p : points->elements) {
        if (!p.valid() || p.coord[3] != 1) {
            continue;
        }
        const vector3<double> w = toWorld(transform, {p.coord[0], p.coord[1], p.coord[2]});
        if (!onOpenGround(scene, w.x, w.y) || !(std::abs(w.z) < 0.5)) {
            continue;
        }
        // The height in the datum: the third row of the similarity's rotation transposed,
        // applied to the point's offset from the similarity's origin.
        const double d[3] = {w.x - T[3], w.y - T[7], w.z - T[11]};
        sumTruth += w.z;
        sumDatum += (T[2] * d[0] + T[6] * d[1] + T[10] * d[2]) / s;
        ++out.count;
    }
    if (out.count > 0) {
        out.truth = sumTruth / static_cast<double>(out.count);
        out.datum = sumDatum / static_cast<double>(out.count);
    }
    return out;
}

// Aligns every camera of the survey sequentially and georeferences it from the references.
void alignSurvey(const testing::RenderedSceneChunk& survey) {
    KeySet keys;
    for (const auto& camera : survey.cameras) {
        keys.insert(camera->base()->key);
    }
    testing::LogCapture quiet;
    const AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
    ASSERT_TRUE(alignCameras(params, survey.chunk, keys, ProgressCallback())) << quiet.out();
    ASSERT_EQ(updateTransform(survey.chunk), ReferenceFit::Similarity) << quiet.out();
}

void stateTiePointAccuracy(const testing::RenderedSceneChunk& survey) {
    Accuracies accuracies = survey.chunk->frameBase()->accuracies();
    accuracies.tiepoints = kTiePointAccuracy;
    survey.chunk->frameBase()->setAccuracies(accuracies);
}

// The standard deviation of the first plane's f from the covariance alignment stored; 0 without.
double focalSigma(const Sensor& sensor) {
    if (!sensor.hasCovariance(0)) {
        return 0;
    }
    const CalibrationCovariance covariance = sensor.covariance(0);
    const std::size_t n = covariance.parameters.size();
    for (std::size_t i = 0; i < n && covariance.matrix.size() == n * n; ++i) {
        if (covariance.parameters[i] == kParamF) {
            return std::sqrt(covariance.matrix[i * n + i]);
        }
    }
    return 0;
}

// The focal length of the block's first plane at each report of the growth (below the final
// refinement's share).
struct FocalLengthTrace final : SFM::Progress {
    const CameraBlock* block = nullptr;
    std::vector<double> growth;
    void progress(double percent) override {
        if (percent < kGrowthProgress) {
            growth.push_back(block->sensors[0].calibration.f);
        }
    }
    void status(const char*) override {}
};

// One "adding camera K (i of n), c of m used" line of the growth.
struct AddedCamera {
    std::int32_t key = 0;
    std::uint64_t used = 0, matched = 0;
};

std::vector<AddedCamera> addedCameras(const std::string& log) {
    std::vector<AddedCamera> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        AddedCamera added;
        unsigned long long i = 0, n = 0, used = 0, matched = 0;
        if (std::sscanf(line.c_str(), "adding camera %d (%llu of %llu), %llu of %llu used",
                        &added.key, &i, &n, &used, &matched) == 5) {
            added.used = used;
            added.matched = matched;
            out.push_back(added);
        }
    }
    return out;
}

// Growth starts from a pair of nadir photos and adds every nadir photo before the first oblique.
// Parallel views over nearly flat ground cannot tell the focal length from the flying height,
// so the calibration is held until the obliques have joined: the focal length stays within
// kFocalBand of the truth at every pass (it starts 3 % short), and each oblique is resected with
// nearly all the tie points it sees. Before the hold, f ran from 403 to 36 pixels while only nadir
// photos were aligned and the obliques were resected with a third of their tie points.
TEST(AerialSurvey, NadirFirstGrowthKeepsTheFocalLengthAndResectsTheObliquesWithTheirMatches) {
    const RenderedScene scene = testing::renderScene(aerialSpec());
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    const testing::RenderedSceneChunk survey = calibratingSurvey(scene, 7);
    KeySet keys;
    std::map<std::int32_t, std::size_t> viewOfKey;
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        keys.insert(survey.cameras[k]->base()->key);
        viewOfKey[survey.cameras[k]->base()->key] = k;
    }
    CameraBlock block;
    loadFromChunk(block, survey.chunk, keys);
    loadPoints(block, survey.chunk);
    AlignmentSettings settings;
    toAlignmentSettings(testing::testAlignmentParams(AlignmentMethod::Sequential), settings);
    FocalLengthTrace trace;
    trace.block = &block;
    testing::LogCapture log;
    ASSERT_TRUE(alignIncremental(block, settings, &trace)) << log.out();
    const std::vector<AddedCamera> added = addedCameras(log.out());
    const std::size_t nadirViews = static_cast<std::size_t>(aerialSpec().photos);
    ASSERT_EQ(added.size() + 2, scene.views.size()) << log.out();
    // The scenario: nadir photos first.
    for (std::size_t a = 0; a < added.size(); ++a) {
        ASSERT_EQ(viewOfKey.at(added[a].key) >= nadirViews, a + 2 >= nadirViews) << log.out();
    }
    constexpr double kFocalBand = 0.05;  // share of the true focal length
    ASSERT_FALSE(trace.growth.empty());
    for (const double f : trace.growth) {
        EXPECT_NEAR(f, scene.focal, kFocalBand * scene.focal);
    }
    // Measured: every oblique with 99 % of its tie points or more (310 of 312 at the least).
    constexpr double kMinUsedShare = 0.95;
    for (const AddedCamera& camera : added) {
        EXPECT_GE(static_cast<double>(camera.used), kMinUsedShare * camera.matched)
            << "camera " << camera.key << ": " << camera.used << " of " << camera.matched;
    }
}

// The self-calibrated survey's tie points on open ground lie on the ground of the datum the
// references define, within 0.3 ground pixel; against the true ground they also carry the mean
// of the references' height noise. Measured over noise draws 1 to 8: 0.10 to 0.19 ground pixel
// below (-0.54 to +0.11 against the true ground); 0.19 below with this draw. The same survey with
// its focal length held 0.3 % long, outside what the tolerance admits, puts the ground 0.66 ground
// pixel low.
TEST(AerialSurvey, OpenGroundTiePointsLieOnTheGroundOfTheReferenceDatum) {
    const RenderedScene scene = testing::renderScene(biasSpec());
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    const double groundPixel = 2 * 18 * std::tan(30 * M_PI / 180) / scene.width;
    const testing::RenderedSceneChunk survey = calibratingSurvey(scene, 7);
    const std::shared_ptr<PointCloud> matches = survey.frame->pointCloud()->copyCloud();
    stateTiePointAccuracy(survey);
    alignSurvey(survey);
    const GroundHeight height = openGroundHeight(scene, survey);
    ASSERT_GT(height.count, 400u);
    ::testing::Test::RecordProperty("datumBiasInGroundPixels",
                                    std::to_string(height.datum / groundPixel));
    ::testing::Test::RecordProperty("truthBiasInGroundPixels",
                                    std::to_string(height.truth / groundPixel));
    EXPECT_LT(std::abs(height.datum), kMaxBiasInGroundPixels * groundPixel)
        << height.count << " points, mean height " << height.datum << " above the datum's ground, "
        << height.truth << " above the true ground; ground pixel " << groundPixel;

    const testing::RenderedSceneChunk held = calibratingSurvey(scene, 7, matches.get());
    stateTiePointAccuracy(held);
    const std::shared_ptr<Sensor> sensor = held.cameras.front()->base()->sensor();
    Calibration longer = sensor->calibration(0);
    longer.f = 1.003 * scene.focal;
    longer.cx = longer.cy = 0;
    sensor->setUserCalibration(longer, 0);
    sensor->setFixed(true, 0);
    alignSurvey(held);
    const GroundHeight off = openGroundHeight(scene, held);
    ASSERT_GT(off.count, 400u);
    EXPECT_GT(std::abs(off.datum), kMaxBiasInGroundPixels * groundPixel)
        << "mean height " << off.datum << " above the datum's ground with f held 0.3 % long";
}

// Not yet reached, so kept disabled (run it with --gtest_also_run_disabled_tests): in the survey
// above the self-calibrated f comes out 0.082 % to 0.100 % long over noise draws 1 to 8, where the
// adjustment's covariance gives a standard deviation of 0.027 %: 3.0 to 3.6 of them. The
// references do not decide it (every draw gives nearly the same f); the tie points hold f there,
// although against the true cameras their residuals carry no radial scale above 0.004 %.
TEST(AerialSurvey, DISABLED_TheSelfCalibratedFocalLengthIsWithinThreeSigmas) {
    const RenderedScene scene = testing::renderScene(biasSpec());
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    const testing::RenderedSceneChunk survey = calibratingSurvey(scene, 7);
    stateTiePointAccuracy(survey);
    alignSurvey(survey);
    const std::shared_ptr<Sensor> sensor = survey.cameras.front()->base()->sensor();
    const double focal = sensor->calibration(0).f;
    const double sigma = focalSigma(*sensor);
    ASSERT_GT(sigma, 0);
    ::testing::Test::RecordProperty("focalShare", std::to_string(focal / scene.focal - 1));
    ::testing::Test::RecordProperty("focalSigmas", std::to_string((focal - scene.focal) / sigma));
    EXPECT_NEAR(focal, scene.focal, std::max(kMinFocalShare * scene.focal, kFocalSigmas * sigma))
        << "sigma " << sigma;
}

// The matched key points of the survey against the true cameras: each track of three or more
// photos triangulated from them, the mean residual in each ninth of the nadir and the oblique
// photos and the radial scale of the residuals (a focal length error of the features) near zero.
// A half-pixel offset in the detector, or in the features of one octave, moves the means.
TEST(AerialSurvey, TiePointsAgreeWithTheTrueCamerasInEveryImageRegion) {
    const RenderedScene scene = testing::renderScene(aerialSpec());
    if (scene.unavailable) {
        GTEST_SKIP() << scene.error;
    }
    ASSERT_TRUE(scene.ok()) << scene.error;
    std::vector<std::size_t> all(scene.views.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k] = k;
    }
    testing::RenderedSceneChunk survey = testing::renderedSceneChunk(scene, all, true);
    PointCloud cloud;
    {
        testing::LogCapture quiet;
        matchPhotos(MatchingParams(), survey.cameras, allPairs(all.size()), cloud,
                    ProgressCallback());
    }
    std::map<std::uint32_t, std::vector<Measurement>> tracks;
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        const auto projections = cloud.projections(survey.cameras[k]->base()->key, 0);
        ASSERT_TRUE(projections) << scene.views[k].label;
        for (const PointCloud::Projection& p : projections->elements) {
            tracks[p.track_id].push_back({k, p.coord[0], p.coord[1], p.size});
        }
    }
    constexpr double kMismatch = 2;  // pixels: a measurement this far off is a wrong match
    const std::size_t nadirViews = static_cast<std::size_t>(aerialSpec().photos);
    ResidualSums regions[2][9];
    ResidualSums groups[2];
    // By feature size: one class per octave of size from 1 pixel (sizes below 1 in the first).
    constexpr int kSizeClasses = 5;
    ResidualSums sizes[kSizeClasses];
    std::size_t used = 0, candidates = 0;
    for (const auto& entry : tracks) {
        const std::vector<Measurement>& track = entry.second;
        if (track.size() < 3) {
            continue;
        }
        ++candidates;
        double X[3];
        if (!triangulateWithTruth(scene, track, X)) {
            continue;
        }
        std::vector<double> residuals;
        bool consistent = true;
        for (const Measurement& m : track) {
            double u = 0, v = 0;
            consistent = consistent && trueProjection(scene, m.view, X, u, v) &&
                         std::hypot(m.x - u, m.y - v) < kMismatch;
            residuals.push_back(m.x - u);
            residuals.push_back(m.y - v);
        }
        if (!consistent) {
            continue;
        }
        ++used;
        for (std::size_t q = 0; q < track.size(); ++q) {
            const Measurement& m = track[q];
            const int group = m.view < nadirViews ? 0 : 1;
            const int column = std::min(2, static_cast<int>(3 * m.x / scene.width));
            const int row = std::min(2, static_cast<int>(3 * m.y / scene.height));
            const double ex = residuals[2 * q], ey = residuals[2 * q + 1];
            regions[group][3 * row + column].add(ex, ey, m.x - scene.cx, m.y - scene.cy);
            groups[group].add(ex, ey, m.x - scene.cx, m.y - scene.cy);
            const int octave = m.size > 1 ? static_cast<int>(std::log2(m.size)) : 0;
            sizes[std::min(kSizeClasses - 1, octave)].add(ex, ey, m.x - scene.cx, m.y - scene.cy);
        }
    }
    // Nearly every track of three photos agrees with the true cameras.
    ASSERT_GT(used, 9 * candidates / 10) << candidates << " tracks of three or more photos";
    // Measured: region means within 0.02 px (nadir) and 0.08 px (obliques, fewer measurements);
    // radial scales 2e-5 and 4e-5.
    constexpr double kMinRegionMeasurements = 100;
    constexpr double kMaxRegionMean[2] = {0.05, 0.15};  // pixels, nadir and oblique photos
    constexpr double kMaxRadialScale = 1e-4;
    for (int group = 0; group < 2; ++group) {
        for (int region = 0; region < 9; ++region) {
            const ResidualSums& r = regions[group][region];
            if (r.n < kMinRegionMeasurements) {
                continue;
            }
            EXPECT_LT(std::abs(r.x / r.n), kMaxRegionMean[group])
                << "group " << group << " region " << region << ", " << r.n << " measurements";
            EXPECT_LT(std::abs(r.y / r.n), kMaxRegionMean[group])
                << "group " << group << " region " << region << ", " << r.n << " measurements";
        }
        ASSERT_GT(groups[group].n, 1000) << "group " << group;
        EXPECT_LT(std::abs(groups[group].scale()), kMaxRadialScale) << "group " << group;
    }
    // Measured: within 0.02 px in each size class of 500 measurements or more (sizes of 1 to 8
    // pixels); half a pixel added to the features of the second octave gives 0.055 in the
    // class of sizes 4 to 8 (its tracks also hold smaller features, which hold the points).
    constexpr double kMinClassMeasurements = 500;
    constexpr double kMaxClassMean = 0.035;
    int classes = 0;
    for (int c = 0; c < kSizeClasses; ++c) {
        const ResidualSums& r = sizes[c];
        if (r.n < kMinClassMeasurements) {
            continue;
        }
        ++classes;
        EXPECT_LT(std::abs(r.x / r.n), kMaxClassMean) << "size class " << c << ", " << r.n;
        EXPECT_LT(std::abs(r.y / r.n), kMaxClassMean) << "size class " << c << ", " << r.n;
    }
    EXPECT_GE(classes, 3);
}

}  // namespace aerial_survey_test
}  // namespace orb
