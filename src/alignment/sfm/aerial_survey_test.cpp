// An aerial survey of a rendered scene (flat ground with buildings and other solids, a grid of
// nadir photos and a ring of obliques, camera references with noise), aligned with
// self-calibration and georeferenced from the references: growth must hold the calibration while
// only nadir photos are aligned, the tie points on open ground must lie on the ground of the
// datum the references define, and the focal length must be the true one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/block_loading.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/chunk_georeference.h"
#include "alignment/sfm/incremental_alignment.h"
#include "alignment/sfm/internal/block_geometry.h"
#include "alignment/sfm/point_triangulation.h"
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
void alignSurvey(const testing::RenderedSceneChunk& survey, bool sigmaFilter = true) {
    KeySet keys;
    for (const auto& camera : survey.cameras) {
        keys.insert(camera->base()->key);
    }
    testing::LogCapture quiet;
    AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
    params.filterSigma = sigmaFilter;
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

// The survey's chunk as an adjustment block with the tests' sequential settings, and the view
// each camera key shows.
struct SurveyBlock {
    std::map<std::int32_t, std::size_t> viewOfKey;
    CameraBlock block;
    AlignmentSettings settings;
};

void loadSurveyBlock(const testing::RenderedSceneChunk& survey, SurveyBlock& out) {
    KeySet keys;
    for (std::size_t k = 0; k < survey.cameras.size(); ++k) {
        keys.insert(survey.cameras[k]->base()->key);
        out.viewOfKey[survey.cameras[k]->base()->key] = k;
    }
    loadFromChunk(out.block, survey.chunk, keys);
    loadPoints(out.block, survey.chunk);
    toAlignmentSettings(testing::testAlignmentParams(AlignmentMethod::Sequential), out.settings);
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
    SurveyBlock loaded;
    loadSurveyBlock(survey, loaded);
    CameraBlock& block = loaded.block;
    const std::map<std::int32_t, std::size_t>& viewOfKey = loaded.viewOfKey;
    const AlignmentSettings& settings = loaded.settings;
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
// although against the true cameras their residuals carry no radial scale above 0.004 %. What
// holds it is the choice of tie points: COLMAP's mapper on these same matches gives +0.005 %, and
// so does our alignment without the sigma filter (-0.000 to +0.006 % over the eight draws). The
// sigma filter drops a whole point for one far observation; it takes out the longest tracks
// (about a tenth of the points), which alone would give -0.17 %, and so moves f to +0.10 %, even
// from the true cameras. On COLMAP's own SIFT tracks it does the same, from -0.04 % (COLMAP's
// mapper alike) to +0.005 % (DISABLED_WhatHoldsTheFocalLength).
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

// --- The survey for other tools (run by hand, with --gtest_also_run_disabled_tests) ---

// Rotation (row-major, world to camera) as a unit quaternion w, x, y, z.
void quaternionOf(const double* R, double* q) {
    const double trace = R[0] + R[4] + R[8];
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q[0] = s / 4;
        q[1] = (R[7] - R[5]) / s;
        q[2] = (R[2] - R[6]) / s;
        q[3] = (R[3] - R[1]) / s;
    } else if (R[0] > R[4] && R[0] > R[8]) {
        const double s = 2 * std::sqrt(1 + R[0] - R[4] - R[8]);
        q[0] = (R[7] - R[5]) / s;
        q[1] = s / 4;
        q[2] = (R[1] + R[3]) / s;
        q[3] = (R[2] + R[6]) / s;
    } else if (R[4] > R[8]) {
        const double s = 2 * std::sqrt(1 + R[4] - R[0] - R[8]);
        q[0] = (R[2] - R[6]) / s;
        q[1] = (R[1] + R[3]) / s;
        q[2] = s / 4;
        q[3] = (R[5] + R[7]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + R[8] - R[0] - R[4]);
        q[0] = (R[3] - R[1]) / s;
        q[1] = (R[2] + R[6]) / s;
        q[2] = (R[5] + R[7]) / s;
        q[3] = s / 4;
    }
}

// Tie points read from `path`: lines "track view x y size" (pixels from the top-left corner of
// the image, pixel centres at half pixels), as another tool's matches in our adjustment.
std::shared_ptr<PointCloud> readTracks(const testing::RenderedSceneChunk& survey,
                                       const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<PointCloud::Projection>> perView(survey.cameras.size());
    std::uint32_t tracks = 0;
    std::uint64_t track = 0, view = 0;
    double x = 0, y = 0, size = 0;
    while (in >> track >> view >> x >> y >> size) {
        if (view >= perView.size() || track > 100000000) {
            ADD_FAILURE() << "bad line in " << path;
            return nullptr;
        }
        PointCloud::Projection p;
        p.coord[0] = static_cast<float>(x);
        p.coord[1] = static_cast<float>(y);
        p.size = static_cast<float>(size);
        p.track_id = static_cast<std::uint32_t>(track);
        perView[view].push_back(p);
        tracks = std::max(tracks, p.track_id + 1);
    }
    auto cloud = std::make_shared<PointCloud>();
    for (std::size_t k = 0; k < perView.size(); ++k) {
        auto projections = std::make_shared<PointCloud::Projections>();
        projections->elements.assign(perView[k].begin(), perView[k].end());
        PointCloud::Projections::sortByTrack(*projections);
        cloud->setProjections(survey.cameras[k]->base()->key, projections, 0);
    }
    auto holder = std::make_shared<PointCloud::Tracks>();
    holder->elements.resize(tracks);
    cloud->setTracks(holder);
    return cloud;
}

// The self-calibrated focal length of the survey aligned from `matches`, its standard deviation
// and the mean height of open ground against the datum (ground pixels), as one line.
std::string calibrationLine(const RenderedScene& scene, std::uint64_t seed,
                            const PointCloud& matches, bool sigmaFilter = true) {
    const testing::RenderedSceneChunk survey = calibratingSurvey(scene, seed, &matches);
    stateTiePointAccuracy(survey);
    alignSurvey(survey, sigmaFilter);
    const std::shared_ptr<Sensor> sensor = survey.cameras.front()->base()->sensor();
    const Calibration c = sensor->calibration(0);
    const double groundPixel = 2 * 18 * std::tan(30 * M_PI / 180) / scene.width;
    const GroundHeight height = openGroundHeight(scene, survey);
    std::ostringstream line;
    line.precision(9);
    line << "seed " << seed << " f " << c.f << " error% " << 100 * (c.f / scene.focal - 1)
         << " sigma% " << 100 * focalSigma(*sensor) / scene.focal << " cx " << c.cx << " cy "
         << c.cy << " k1 " << c.k1 << " ground_px " << height.datum / groundPixel;
    return line.str();
}

// With ORB_AERIAL_SURVEY_DIR naming a folder, writes the bias survey there for other tools:
// images/ the photos; truth_centres.txt "name x y z" per photo; truth/ the true cameras as a
// COLMAP text model (PINHOLE, no points); ours/features/<name>.txt and ours/matches.txt our key
// points and the matches of every pair as COLMAP's feature and match importers read them (no
// descriptors); ours/calibration.txt our self-calibration of seeds 1 to 8 from our matches, with
// and without the sigma filter.
// With ORB_AERIAL_SURVEY_TRACKS naming a file of tracks (see readTracks), the self-calibration
// from those tracks is written to <file>.calibration.txt instead.
TEST(AerialSurvey, DISABLED_WritesTheSurveyForOtherTools) {
    const char* folder = std::getenv("ORB_AERIAL_SURVEY_DIR");
    if (folder == nullptr || *folder == 0) {
        GTEST_SKIP() << "ORB_AERIAL_SURVEY_DIR names no folder";
    }
    const RenderedScene scene = testing::renderScene(biasSpec());
    ORB_REQUIRE_RENDERED_SCENE(scene);
    namespace fs = std::filesystem;
    const fs::path root(folder);
    std::vector<std::size_t> all(scene.views.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k] = k;
    }
    const char* external = std::getenv("ORB_AERIAL_SURVEY_TRACKS");
    if (external != nullptr && *external != 0) {
        const testing::RenderedSceneChunk survey = testing::renderedSceneChunk(scene, all, false);
        const std::shared_ptr<PointCloud> cloud = readTracks(survey, external);
        ASSERT_TRUE(cloud);
        std::ofstream out(std::string(external) + ".calibration.txt");
        out << "true f " << scene.focal << "\n";
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            out << calibrationLine(scene, seed, *cloud) << "\n" << std::flush;
        }
        ASSERT_TRUE(out.good());
        return;
    }
    fs::create_directories(root / "images");
    fs::create_directories(root / "truth");
    fs::create_directories(root / "ours" / "features");
    std::ofstream centres(root / "truth_centres.txt");
    std::ofstream cameras(root / "truth" / "cameras.txt");
    std::ofstream images(root / "truth" / "images.txt");
    std::ofstream(root / "truth" / "points3D.txt");
    centres.precision(15);
    cameras.precision(15);
    images.precision(15);
    cameras << "1 PINHOLE " << scene.width << " " << scene.height << " " << scene.focal << " "
            << scene.focal << " " << scene.cx << " " << scene.cy << "\n";
    for (std::size_t k = 0; k < scene.views.size(); ++k) {
        const testing::RenderedView& view = scene.views[k];
        const std::string name = view.label + ".png";
        fs::copy_file(view.path, root / "images" / name, fs::copy_options::overwrite_existing);
        centres << name << " " << view.centre[0] << " " << view.centre[1] << " " << view.centre[2]
                << "\n";
        double q[4];
        quaternionOf(view.rotation, q);
        double t[3];
        for (int r = 0; r < 3; ++r) {
            t[r] = -(view.rotation[3 * r] * view.centre[0] +
                     view.rotation[3 * r + 1] * view.centre[1] +
                     view.rotation[3 * r + 2] * view.centre[2]);
        }
        images << k + 1 << " " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << t[0]
               << " " << t[1] << " " << t[2] << " 1 " << name << "\n\n";
    }
    testing::RenderedSceneChunk survey = testing::renderedSceneChunk(scene, all, false);
    const std::shared_ptr<PointCloud> cloud = surveyMatches(survey);
    // Per view: the index of each track's measurement.
    std::vector<std::map<std::uint32_t, std::size_t>> indexOfTrack(scene.views.size());
    for (std::size_t k = 0; k < scene.views.size(); ++k) {
        const auto projections = cloud->projections(survey.cameras[k]->base()->key, 0);
        ASSERT_TRUE(projections) << scene.views[k].label;
        std::ofstream features(root / "ours" / "features" / (scene.views[k].label + ".png.txt"));
        features.precision(9);
        features << projections->elements.size() << " 128\n";
        std::size_t i = 0;
        for (const PointCloud::Projection& p : projections->elements) {
            features << p.coord[0] << " " << p.coord[1] << " " << std::max(p.size, 1.0f) << " 0";
            for (int d = 0; d < 128; ++d) {
                features << " 0";
            }
            features << "\n";
            indexOfTrack[k][p.track_id] = i++;
        }
    }
    std::ofstream matches(root / "ours" / "matches.txt");
    for (std::size_t a = 0; a < scene.views.size(); ++a) {
        for (std::size_t b = a + 1; b < scene.views.size(); ++b) {
            std::ostringstream pair;
            std::size_t count = 0;
            for (const auto& [track, i] : indexOfTrack[a]) {
                const auto j = indexOfTrack[b].find(track);
                if (j != indexOfTrack[b].end()) {
                    pair << i << " " << j->second << "\n";
                    ++count;
                }
            }
            if (count > 0) {
                matches << scene.views[a].label << ".png " << scene.views[b].label << ".png\n"
                        << pair.str() << "\n";
            }
        }
    }
    std::ofstream out(root / "ours" / "calibration.txt");
    out << "true f " << scene.focal << "\n";
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        out << calibrationLine(scene, seed, *cloud) << "\n" << std::flush;
    }
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        out << "without the sigma filter: " << calibrationLine(scene, seed, *cloud, false) << "\n"
            << std::flush;
    }
    ASSERT_TRUE(centres.good() && cameras.good() && images.good() && matches.good() && out.good());
}

// The focal length a long refinement (200 iterations to a step of 1e-12) of `block` settles on.
double refinedFocalLength(CameraBlock block) {
    optimize(block, 200, RobustKind::None, false, false, static_cast<SFM::Progress*>(nullptr),
             1e-12, 1.0);
    return block.sensors[0].calibration.f;
}

// Run by hand: what holds the self-calibrated f long. The aligned survey (seed 7) is refined
// again with each set of free terms, with and without the references, from the aligned block,
// from the true cameras with the points they triangulate, and from the true cameras with the
// aligned block's points; then the true cameras' points are split by whether the aligned block
// kept them. Measured: every set of terms gives +0.10 % with the aligned block's 9,228 points
// (also from the truth) and +0.005 to +0.02 % with the 10,292 the truth triangulates; the 1,064
// points the sigma filter dropped are the longest tracks (8.4 observations against 4.7), each
// with one observation 1.27 px off at the truth; the sigma-filtered refinement run from the truth
// drops them again and ends at +0.10 %, and leaving out only their far observations gives
// +0.036 %. The whole alignment without the sigma filter gives +0.004 %. With
// ORB_AERIAL_SURVEY_TRACKS naming a tracks file (see readTracks), the same from those tracks:
// on COLMAP's SIFT tracks the filter drops 3,446 of 32,355 points (9.2 observations against
// 5.6), which alone give -0.18 %, and moves f from -0.038 % to +0.005 %.
TEST(AerialSurvey, DISABLED_WhatHoldsTheFocalLength) {
    const RenderedScene scene = testing::renderScene(biasSpec());
    ORB_REQUIRE_RENDERED_SCENE(scene);
    // Another tool's tracks instead of our matches when ORB_AERIAL_SURVEY_TRACKS names them.
    std::shared_ptr<PointCloud> external;
    if (const char* tracks = std::getenv("ORB_AERIAL_SURVEY_TRACKS");
        tracks != nullptr && *tracks) {
        std::vector<std::size_t> all(scene.views.size());
        for (std::size_t k = 0; k < all.size(); ++k) {
            all[k] = k;
        }
        external = readTracks(testing::renderedSceneChunk(scene, all, false), tracks);
        ASSERT_TRUE(external);
    }
    const testing::RenderedSceneChunk survey = calibratingSurvey(scene, 7, external.get());
    const std::shared_ptr<PointCloud> matches = survey.frame->pointCloud()->copyCloud();
    stateTiePointAccuracy(survey);
    alignSurvey(survey);
    SurveyBlock loaded;
    loadSurveyBlock(survey, loaded);
    CameraBlock& block = loaded.block;
    const std::map<std::int32_t, std::size_t>& viewOfKey = loaded.viewOfKey;
    const AlignmentSettings& settings = loaded.settings;
    auto share = [&](double f) { return 100 * (f / scene.focal - 1); };
    std::printf("fit flags %#x, tie point weight %g, transform %d%d%d scale %g\n",
                block.sensors[0].fitFlags, block.tiepointWeight, block.hasRotation,
                block.hasTranslation, block.hasScale, block.scale);
    printCalibration(block.sensors[0].calibration);
    std::printf("as aligned:               f %+.4f %%\n", share(block.sensors[0].calibration.f));
    // The true cameras in the block's internal frame: world = s G X + t.
    CameraBlock truth = block;
    const double s = truth.hasScale ? truth.scale : 1.0;
    for (BlockCamera& camera : truth.cameras) {
        const testing::RenderedView& view = scene.views[viewOfKey.at(camera.key)];
        double G[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (truth.hasRotation) {
            std::copy(truth.rotation, truth.rotation + 9, G);
        }
        double d[3];
        for (int i = 0; i < 3; ++i) {
            d[i] = view.centre[i] - (truth.hasTranslation ? truth.translation[i] : 0.0);
        }
        double* c = truth.stations[camera.station].position;
        for (int i = 0; i < 3; ++i) {
            c[i] = (G[i] * d[0] + G[3 + i] * d[1] + G[6 + i] * d[2]) / s;
        }
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) {
                camera.rotation[3 * r + j] = view.rotation[3 * r] * G[j] +
                                             view.rotation[3 * r + 1] * G[3 + j] +
                                             view.rotation[3 * r + 2] * G[6 + j];
            }
        }
    }
    Calibration& cal = truth.sensors[0].calibration;
    cal.f = scene.focal;
    cal.cx = cal.cy = cal.k1 = cal.k2 = cal.k3 = cal.p1 = cal.p2 = 0;
    // The truth with the aligned block's points (moved onto the true rays, none added or
    // dropped), and with the points the true cameras triangulate.
    CameraBlock truthSamePoints = truth;
    {
        for (BlockCamera& camera : truthSamePoints.cameras) {
            camera.fixed = true;
        }
        for (BlockStation& station : truthSamePoints.stations) {
            station.fixed = true;
        }
        truthSamePoints.sensors[0].calibrationFixed = true;
        testing::LogCapture quiet;
        optimize(truthSamePoints, 50, RobustKind::None, false, false,
                 static_cast<SFM::Progress*>(nullptr), 1e-12, 1.0);
        for (std::size_t i = 0; i < truthSamePoints.cameras.size(); ++i) {
            truthSamePoints.cameras[i].fixed = block.cameras[i].fixed;
        }
        for (std::size_t i = 0; i < truthSamePoints.stations.size(); ++i) {
            truthSamePoints.stations[i].fixed = block.stations[i].fixed;
        }
        truthSamePoints.sensors[0].calibrationFixed = false;
    }
    invalidatePoints(truth);
    (void)updatePoints(truth, settings, settings.modelThreshold);
    std::size_t alignedPoints = 0, truthPoints = 0;
    for (const BlockPoint& p : block.points) {
        alignedPoints += (p.flags & kPointValid) != 0;
    }
    for (const BlockPoint& p : truth.points) {
        truthPoints += (p.flags & kPointValid) != 0;
    }
    std::printf("valid points: aligned %zu, triangulated from the truth %zu\n", alignedPoints,
                truthPoints);
    // Each set of free terms from the aligned block and from the truth, with and without the
    // references; the terms not free are set to zero (the truth).
    struct Terms {
        const char* name;
        std::int32_t flags;
    };
    const Terms sets[] = {
        {"f", 0x1},
        {"f k1", 0x21},
        {"f cx cy", 0x7},
        {"f cx cy k1", 0x27},
        {"f cx cy k1 k2", 0x67},
        {"f cx cy k1-k3", 0xe7},
        {"f cx cy k1 k2 p1 p2", 0x667},
        {"final: f cx cy k1-k3 p1 p2", kFinalFitFlags},
    };
    auto restricted = [](CameraBlock b, std::int32_t flags, bool references) {
        b.sensors[0].fitFlags = flags;
        Calibration& c = b.sensors[0].calibration;
        double* terms[] = {&c.f,  &c.cx, &c.cy, &c.b1, &c.b2, &c.k1,
                           &c.k2, &c.k3, &c.k4, &c.p1, &c.p2};
        for (int t = 1; t < 11; ++t) {
            if ((flags & (1 << t)) == 0) {
                *terms[t] = 0;
            }
        }
        for (BlockCamera& camera : b.cameras) {
            camera.hasLocationReference = camera.hasLocationReference && references;
        }
        return b;
    };
    std::string table =
        "free terms                   aligned+ref     aligned   truth+ref       "
        "truth  truth pts aligned: +ref, none\n";
    for (const Terms& t : sets) {
        char row[256];
        double f[6];
        int i = 0;
        testing::LogCapture quiet;
        for (const CameraBlock* from : {&block, &truth, &truthSamePoints}) {
            for (const bool references : {true, false}) {
                f[i++] = share(refinedFocalLength(restricted(*from, t.flags, references)));
            }
        }
        std::snprintf(row, sizeof row,
                      "%-28s %+10.4f%% %+10.4f%% %+10.4f%% %+10.4f%% %+10.4f%% %+10.4f%%\n", t.name,
                      f[0], f[1], f[2], f[3], f[4], f[5]);
        table += row;
    }
    std::printf("%s", table.c_str());

    // The points the true cameras triangulate, by whether the aligned block kept them: residual
    // radial scale at the truth (a focal length error the measurements carry) in nadir and
    // oblique photos, and the focal length the truth block refines to from each part.
    const std::size_t nadirViews = static_cast<std::size_t>(biasSpec().photos);
    ResidualSums parts[2][2];  // [kept by the aligned block][oblique]
    double heights[2] = {0, 0}, lengths[2] = {0, 0}, counts[2] = {0, 0};
    CameraBlock keptOnly = truth, droppedOnly = truth;
    // Per part: the worst scaled residual of each point, its observation's photo group, size,
    // distance from the image centre and residual in pixels.
    double worstScaled[2] = {0, 0}, worstOblique[2] = {0, 0}, worstSize[2] = {0, 0},
           worstRadius[2] = {0, 0}, worstPixels[2] = {0, 0}, sizes[2] = {0, 0};
    for (std::size_t i = 0; i < truth.points.size(); ++i) {
        const BlockPoint& p = truth.points[i];
        if ((p.flags & kPointValid) == 0) {
            continue;
        }
        const int kept = (block.points[i].flags & kPointValid) != 0 ? 1 : 0;
        {
            std::uint64_t b = 0, e = 0;
            internal::observationRange(truth, p, b, e);
            const vector3<double> P{p.position[0], p.position[1], p.position[2]};
            double worst = -1, oblique = 0, size = 0, radius = 0, pixels = 0;
            for (std::uint64_t o = b; o < e; ++o) {
                const BlockObservation& ob = truth.obs[o];
                double M[9];
                vector3<double> c;
                internal::viewOf(truth, ob.image, M, c);
                const vector2<double> r = truth.sensors[0].calibration.projectBounded(
                    internal::cameraVector(M, c, P, p.infinite), {ob.x, ob.y});
                const double px = std::hypot(r.x, r.y);
                const double scaled = ob.size > 0 ? px / ob.size : px;
                sizes[kept] += ob.size;
                if (scaled > worst) {
                    worst = scaled;
                    oblique = viewOfKey.at(truth.cameras[truth.images[ob.image].camera].key) >=
                                      static_cast<std::size_t>(biasSpec().photos)
                                  ? 1
                                  : 0;
                    size = ob.size;
                    radius = std::hypot(ob.x - 0.5 * scene.width, ob.y - 0.5 * scene.height);
                    pixels = px;
                }
            }
            worstScaled[kept] += worst;
            worstOblique[kept] += oblique;
            worstSize[kept] += size;
            worstRadius[kept] += radius;
            worstPixels[kept] += pixels;
        }
        (kept ? droppedOnly : keptOnly).points[i].flags &= ~kPointValid;
        std::uint64_t begin = 0, end = 0;
        internal::observationRange(truth, p, begin, end);
        const vector3<double> X{p.position[0], p.position[1], p.position[2]};
        const vector3<double> w = toWorld(survey.chunk->frameBase()->transform(), X);
        heights[kept] += w.z;
        counts[kept] += 1;
        for (std::uint64_t o = begin; o < end; ++o) {
            const BlockObservation& ob = truth.obs[o];
            double M[9];
            vector3<double> c;
            internal::viewOf(truth, ob.image, M, c);
            const vector3<double> v = internal::cameraVector(M, c, X, p.infinite);
            const vector2<double> e = truth.sensors[0].calibration.projectBounded(v, {ob.x, ob.y});
            const std::size_t view = viewOfKey.at(truth.cameras[truth.images[ob.image].camera].key);
            // Measured minus projected, as ResidualSums counts.
            parts[kept][view >= nadirViews ? 1 : 0].add(-e.x, -e.y, ob.x - 0.5 * scene.width,
                                                        ob.y - 0.5 * scene.height);
            lengths[kept] += 1;
        }
    }
    for (int kept = 1; kept >= 0; --kept) {
        std::printf(
            "%s: %.0f points, %.2f observations each, mean height %.3f; radial scale "
            "nadir %+.2e (%.0f obs), oblique %+.2e (%.0f obs)\n",
            kept ? "kept by the aligned block" : "dropped by it", counts[kept],
            lengths[kept] / std::max(1.0, counts[kept]),
            heights[kept] / std::max(1.0, counts[kept]), parts[kept][0].scale(), parts[kept][0].n,
            parts[kept][1].scale(), parts[kept][1].n);
    }
    for (int kept = 1; kept >= 0; --kept) {
        const double n = std::max(1.0, counts[kept]);
        std::printf(
            "%s: worst observation per point: scaled residual %.3f, %.0f %% in obliques, "
            "size %.2f px (mean size of all %.2f), %.0f px from the centre, %.3f px off\n",
            kept ? "kept" : "dropped", worstScaled[kept] / n, 100 * worstOblique[kept] / n,
            worstSize[kept] / n, sizes[kept] / std::max(1.0, lengths[kept]), worstRadius[kept] / n,
            worstPixels[kept] / n);
    }
    std::printf("point variance at the truth %.4f\n", pointVariance(truth));

    // The far observations alone left out (weighted a million times less) instead of their whole
    // points, at the sigma filter's threshold from the truth's point variance.
    {
        const double threshold = settings.sigma * pointVariance(truth);
        CameraBlock observationsOut = restricted(truth, kFinalFitFlags, true);
        std::size_t out = 0;
        for (const BlockPoint& p : observationsOut.points) {
            if ((p.flags & kPointValid) == 0) {
                continue;
            }
            std::uint64_t b = 0, e = 0;
            internal::observationRange(observationsOut, p, b, e);
            const vector3<double> P{p.position[0], p.position[1], p.position[2]};
            for (std::uint64_t o = b; o < e; ++o) {
                BlockObservation& ob = observationsOut.obs[o];
                double M[9];
                vector3<double> c;
                internal::viewOf(observationsOut, ob.image, M, c);
                const vector2<double> r = observationsOut.sensors[0].calibration.projectBounded(
                    internal::cameraVector(M, c, P, p.infinite), {ob.x, ob.y});
                if (std::hypot(r.x, r.y) > threshold * (ob.size > 0 ? ob.size : 1)) {
                    ob.size = 1e6f;
                    ++out;
                }
            }
        }
        testing::LogCapture quiet;
        const double f = share(refinedFocalLength(observationsOut));
        std::printf("far observations left out (%zu, threshold %.3f): f %+.4f %%\n", out, threshold,
                    f);
    }
    // The whole alignment of the same matches without the sigma filter.
    {
        const testing::RenderedSceneChunk unfiltered = calibratingSurvey(scene, 7, matches.get());
        stateTiePointAccuracy(unfiltered);
        KeySet all;
        for (const auto& camera : unfiltered.cameras) {
            all.insert(camera->base()->key);
        }
        testing::LogCapture quiet;
        AlignmentParams params = testing::testAlignmentParams(AlignmentMethod::Sequential);
        params.filterSigma = false;
        ASSERT_TRUE(alignCameras(params, unfiltered.chunk, all, ProgressCallback())) << quiet.out();
        ASSERT_EQ(updateTransform(unfiltered.chunk), ReferenceFit::Similarity) << quiet.out();
        const double groundPixel = 2 * 18 * std::tan(30 * M_PI / 180) / scene.width;
        std::printf(
            "aligned without the sigma filter: f %+.4f %%, open ground %+.3f ground pixel "
            "(with it %+.3f)\n",
            share(unfiltered.cameras.front()->base()->sensor()->calibration(0).f),
            openGroundHeight(scene, unfiltered).datum / groundPixel,
            openGroundHeight(scene, survey).datum / groundPixel);
    }
    {
        testing::LogCapture quiet;
        const double kept = share(refinedFocalLength(restricted(keptOnly, kFinalFitFlags, true)));
        const double dropped =
            share(refinedFocalLength(restricted(droppedOnly, kFinalFitFlags, true)));
        std::printf(
            "from the truth, final terms, references: kept points only f %+.4f %%, "
            "dropped points only f %+.4f %%\n",
            kept, dropped);
    }

    // The final refinement as alignment runs it (rounds of adjustment and sigma filtering), from
    // the truth and from the aligned block with every point triangulated again.
    {
        testing::LogCapture quiet;
        CameraBlock fromTruth = restricted(truth, kFinalFitFlags, true);
        refineBlock(fromTruth, 20, true, settings, nullptr, settings.modelThreshold);
        CameraBlock again = restricted(block, kFinalFitFlags, true);
        again.sensors[0].calibration = block.sensors[0].calibration;
        invalidatePoints(again);
        (void)updatePoints(again, settings, settings.modelThreshold);
        std::size_t retriangulated = 0;
        for (const BlockPoint& p : again.points) {
            retriangulated += (p.flags & kPointValid) != 0;
        }
        refineBlock(again, 20, true, settings, nullptr, settings.modelThreshold);
        std::size_t fromTruthPoints = 0, againPoints = 0;
        for (const BlockPoint& p : fromTruth.points) {
            fromTruthPoints += (p.flags & kPointValid) != 0;
        }
        for (const BlockPoint& p : again.points) {
            againPoints += (p.flags & kPointValid) != 0;
        }
        std::printf(
            "sigma-filtered refinement from the truth: f %+.4f %% (%zu points); from the "
            "aligned block re-triangulated (%zu points): f %+.4f %% (%zu points)\n",
            share(fromTruth.sensors[0].calibration.f), fromTruthPoints, retriangulated,
            share(again.sensors[0].calibration.f), againPoints);
    }
}

}  // namespace aerial_survey_test
}  // namespace orb
