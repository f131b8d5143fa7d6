#include "alignment/bundle/block_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/bundle/internal/block_numbering.h"
#include "alignment/bundle/internal/residual_numbering.h"
#include "alignment/bundle/testing/dense_covariance.h"
#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/bundle/testing/thread_count.h"
#include "foundation/testing/log_capture.h"
#include "numeric/linear_algebra.h"
#include "numeric/rotation.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace block_optimizer_test {

using SFM::BlockOptimizer;

BundleOptions quietOptions(int iterations) {
    BundleOptions o;
    o.verbosity = 0;
    o.maxIterations = iterations;
    o.tolerance = 1e-10;
    return o;
}

// A small block that exercises every block and residual kind: free antennas with priors, a second
// sensor plane with a free plane rotation, camera location and rotation references, markers with
// references and projections, a direction marker, direction points and scale bars of every end
// combination.
testing::SyntheticBlock richBlock() {
    testing::SyntheticOptions opt;
    opt.cameras = 6;
    opt.points = 60;
    opt.markers = 4;
    opt.sensorTypes = {Calibration::frame, Calibration::fisheye};
    opt.seed = 7;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(opt);
    CameraBlock& b = s.block;
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0, 1);
    std::mt19937_64 rotations(5);
    b.hasTranslation = b.hasRotation = b.hasScale = true;
    b.scale = 1.3;
    b.translation[0] = 100;
    b.translation[1] = -50;
    b.translation[2] = 7;
    testing::perturbRotation(b.rotation, 0.3, rotations);
    for (BlockAntenna& a : b.antennas) {
        a.fixed = false;
        a.location[0] = 0.1;
        a.location[1] = -0.05;
        a.location[2] = 0.2;
        testing::perturbRotation(a.rotation, 0.05, rotations);
        for (int k = 0; k < 3; ++k) {
            a.locationWeight[k] = 10 + k;
            a.rotationWeight[k] = 2 + k;
            a.referenceLocation[k] = 0.01 * k;
        }
    }
    for (std::size_t c = 0; c < b.cameras.size(); ++c) {
        BlockCamera& cam = b.cameras[c];
        cam.hasLocationReference = true;
        cam.hasRotationReference = true;
        for (int k = 0; k < 3; ++k) {
            cam.referenceLocation[k] = 10 * n(rng);
            cam.referenceRotation[k] = 30 * k + 5 * n(rng);
            cam.rotationWeight[k] = 0.5 + k;
        }
        for (int k = 0; k < 9; ++k) {
            cam.locationWeight[k] = (k % 4 == 0 ? 2.0 : 0.0) + 0.1 * n(rng);
            cam.localRotation[k] = k % 4 == 0 ? 1.0 : 0.0;
        }
        testing::perturbRotation(cam.localRotation, 0.4, rotations);
    }
    for (BlockMarker& m : b.markers) {
        m.hasReference = true;
        for (int k = 0; k < 9; ++k) {
            m.locationWeight[k] = (k % 4 == 0 ? 3.0 : 0.0) + 0.2 * n(rng);
        }
        for (int k = 0; k < 3; ++k) {
            m.referenceLocation[k] = m.position[k] + n(rng);
        }
    }
    // A direction marker seen by the cameras that see marker 0.
    BlockMarker direction = b.markers[0];
    direction.infinite = true;
    direction.hasReference = false;
    const double len = std::hypot(direction.position[0], direction.position[1], 1.0);
    direction.position[0] /= len;
    direction.position[1] /= len;
    direction.position[2] = 1.0 / len;
    b.markers.push_back(direction);
    // A second plane of sensor 0 with a free plane rotation, seen by cameras 0 and 2.
    BlockSensor plane1 = b.sensors[0];
    plane1.plane = 1;
    plane1.rotationFixed = false;
    plane1.calibration.type = Calibration::ideal;
    plane1.fitFlags = 1;
    testing::perturbRotation(plane1.planeRotation, 0.02, rotations);
    b.sensors.push_back(plane1);
    for (const std::uint64_t c : {0u, 2u}) {
        BlockImage image;
        image.camera = c;
        image.sensor = b.sensors.size() - 1;
        image.plane = 1;
        b.images.push_back(image);
    }
    // Observations of points 0..9 in the new images (values do not matter for derivatives).
    CameraBlock rebuilt = b;
    rebuilt.obs.clear();
    rebuilt.ofs.assign(1, 0);
    for (std::size_t t = 0; t < b.tracks.size(); ++t) {
        for (std::uint64_t o = b.ofs[t]; o < b.ofs[t + 1]; ++o) {
            rebuilt.obs.push_back(b.obs[o]);
        }
        if (t < 10) {
            BlockObservation ob = b.obs[b.ofs[t]];
            ob.image = static_cast<std::uint32_t>(b.images.size() - 1);
            ob.size = t == 3 ? 0.0f : 1.5f;  // a key point of size 0 too
            rebuilt.obs.push_back(ob);
        }
        rebuilt.ofs.push_back(rebuilt.obs.size());
    }
    b = rebuilt;
    // Direction points.
    for (std::size_t p = 0; p < 5; ++p) {
        BlockPoint& point = b.points[b.points.size() - 1 - p];
        point.infinite = true;
        const double l = std::hypot(point.position[0], point.position[1], point.position[2]);
        for (double& v : point.position) {
            v /= l;
        }
    }
    // Scale bars: camera to camera as well.
    BlockScalebar cameras;
    cameras.point0 = 0;
    cameras.point1 = 3;
    cameras.point0IsCamera = cameras.point1IsCamera = 1;
    cameras.distance = 20;
    cameras.weight = 5;
    b.scalebars.push_back(cameras);
    return s;
}

// The optimiser filled from `block` (a driver run with no iteration), with the similarity freed, a
// station on a sphere and a scale bar to a direction marker added by hand.
void fillRich(BlockOptimizer& opt) {
    BundleOptions o = quietOptions(0);
    o.adaptiveFitting = true;
    ASSERT_TRUE(opt.solve(o, nullptr));
    opt.similarity.rotationFixed = opt.similarity.translationFixed = opt.similarity.scaleFixed =
        false;
    SFM::placeOnSphere(opt.stationBlocks[1], opt.stationBlocks[0].centre);
    SFM::ScaleBar bar;
    bar.point0 = static_cast<std::int32_t>(opt.markerBlocks.size() - 1);  // the direction marker
    bar.point1 = 1;
    bar.point1IsCamera = 1;
    bar.distance = 3;
    bar.weight = 2;
    opt.scaleBars.push_back(bar);
    opt.orientationBlocks[1].fixed = true;  // a fixed camera: no columns, values still used
    opt.buildBlockOrder();
}

// Offsets of every block in the solver's step vector.
std::vector<std::size_t> stepOffsets(const BlockOptimizer& opt) {
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    const std::size_t n = opt.reducedBlockCount() + opt.eliminatedBlockCount();
    for (std::size_t b = 0; b < n; ++b) {
        offsets.push_back(total);
        total += opt.blockSize(b);
    }
    offsets.push_back(total);
    return offsets;
}

// Residual values of a term after moving global parameter k by h (on copies).
std::vector<double> valuesAfter(const BlockOptimizer& opt, std::size_t k, double h, bool pair,
                                std::size_t e, std::size_t r, std::size_t rows,
                                std::size_t parameters) {
    CameraBlock block = *opt.block;
    BlockOptimizer copy = opt;
    copy.block = &block;
    std::vector<double> step(parameters, 0.0);
    step[k] = h;
    copy.applyUpdate(step.data());
    std::vector<double> values(rows);
    if (pair) {
        copy.evaluateResidualPair(e, r, nullptr, values.data(), nullptr);
    } else {
        copy.evaluateResidual(r, nullptr, values.data(), nullptr);
    }
    return values;
}

// Checks the analytic jacobian of one term against central differences of its values.
void checkTerm(const BlockOptimizer& opt, bool pair, std::size_t e, std::size_t r,
               const std::vector<std::size_t>& offsets) {
    const std::size_t rows = pair ? opt.pairResidualSize(e, r) : opt.residualSize(r);
    std::vector<std::size_t> blocks;
    if (pair) {
        opt.blocksOfPairResidual(e, r, blocks);
    } else {
        opt.blocksOfResidual(r, blocks);
    }
    std::size_t columns = 0;
    for (const std::size_t b : blocks) {
        columns += opt.blockSize(b);
    }
    // A sentinel behind the jacobian catches writes past the block widths.
    std::vector<double> jacobian(columns * rows + 1, 0.0);
    jacobian.back() = 12345;
    std::vector<double> values(rows);
    double cost = -1;
    if (pair) {
        opt.evaluateResidualPair(e, r, &cost, values.data(), jacobian.data());
    } else {
        opt.evaluateResidual(r, &cost, values.data(), jacobian.data());
    }
    ASSERT_EQ(jacobian.back(), 12345) << "wrote past the jacobian of " << r;
    double sum = 0;
    for (const double v : values) {
        sum += v * v;
    }
    EXPECT_NEAR(cost, 0.5 * sum, 1e-9 * (1 + sum));
    std::size_t column = 0;
    for (const std::size_t b : blocks) {
        for (std::size_t p = 0; p < opt.blockSize(b); ++p, ++column) {
            const std::size_t k = offsets[b] + p;
            const double h = 1e-6;
            const auto plus = valuesAfter(opt, k, h, pair, e, r, rows, offsets.back());
            const auto minus = valuesAfter(opt, k, -h, pair, e, r, rows, offsets.back());
            for (std::size_t c = 0; c < rows; ++c) {
                // values hold -r, the jacobian dr/dp.
                const double numeric = -(plus[c] - minus[c]) / (2 * h);
                const double analytic = jacobian[column * rows + c];
                EXPECT_NEAR(analytic, numeric, 2e-5 * (1 + std::abs(numeric)))
                    << (pair ? "pair " : "residual ") << e << "/" << r << " block " << b
                    << " parameter " << p << " row " << c;
            }
        }
    }
}

TEST(BundleOptions, RobustKindsConvertFromTheirStoredNumbers) {
    struct Case {
        std::int32_t number;
        RobustKind kind;
    };
    const Case cases[] = {{0, RobustKind::None},
                          {1, RobustKind::Huber},
                          {2, RobustKind::Cauchy},
                          {3, RobustKind::None},
                          {-1, RobustKind::None}};
    for (const Case& c : cases) {
        EXPECT_EQ(robustKindFromNumber(c.number), c.kind) << c.number;
    }
}

TEST(BlockOptimizer, ResidualNumbersRunThroughTheKindsInOrder) {
    CameraBlock block;
    BlockOptimizer opt(block);
    opt.antennaPriors.resize(1);
    opt.calibrationPriors.resize(2);
    opt.locationReferences.resize(1);
    opt.rotationReferences.resize(2);
    opt.markerReferences.resize(1);
    opt.markerProjections.resize(3);
    opt.scaleBars.resize(2);
    using internal::ResidualKind;
    struct Case {
        std::size_t number;
        ResidualKind kind;
        std::size_t index;
    };
    // The first and last number of every kind, and the first past the end.
    const Case cases[] = {
        {0, ResidualKind::AntennaPrior, 0},      {1, ResidualKind::CalibrationPrior, 0},
        {2, ResidualKind::CalibrationPrior, 1},  {3, ResidualKind::LocationReference, 0},
        {4, ResidualKind::RotationReference, 0}, {5, ResidualKind::RotationReference, 1},
        {6, ResidualKind::MarkerReference, 0},   {7, ResidualKind::MarkerProjection, 0},
        {9, ResidualKind::MarkerProjection, 2},  {10, ResidualKind::ScaleBar, 0},
        {11, ResidualKind::ScaleBar, 1},         {12, ResidualKind::None, 0},
    };
    for (const Case& c : cases) {
        const internal::ResidualSlot slot = internal::residualSlot(opt, c.number);
        EXPECT_EQ(slot.kind, c.kind) << c.number;
        EXPECT_EQ(slot.index, c.index) << c.number;
    }
    EXPECT_EQ(internal::residualCount(opt), 12u);
    EXPECT_EQ(opt.residualSize(12), 0u);
}

TEST(BlockOptimizer, BlockCodesRunThroughTheKindsInOrder) {
    CameraBlock block;
    BlockOptimizer opt(block);
    opt.antennaBlocks.resize(2);
    opt.planeBlocks.resize(1);
    opt.stationBlocks.resize(3);
    opt.orientationBlocks.resize(2);
    opt.markerBlocks.resize(1);
    using internal::BlockKind;
    struct Case {
        std::size_t code;
        BlockKind kind;
        std::size_t index;
    };
    // The first and last code of every kind, and the first past the end.
    const Case cases[] = {
        {0, BlockKind::Similarity, 0},  {1, BlockKind::Antenna, 0},     {2, BlockKind::Antenna, 1},
        {3, BlockKind::Plane, 0},       {4, BlockKind::Station, 0},     {6, BlockKind::Station, 2},
        {7, BlockKind::Orientation, 0}, {8, BlockKind::Orientation, 1}, {9, BlockKind::Marker, 0},
        {10, BlockKind::None, 0},
    };
    for (const Case& c : cases) {
        const internal::BlockSlot slot = internal::blockSlot(opt, c.code);
        EXPECT_EQ(slot.kind, c.kind) << c.code;
        EXPECT_EQ(slot.index, c.index) << c.code;
        if (c.kind != BlockKind::None) {
            EXPECT_EQ(internal::blockCode(opt, c.kind, c.index), c.code);
        }
    }
    EXPECT_EQ(internal::blockCodeCount(opt), 10u);
    EXPECT_EQ(opt.codeSize(10), 0u);
}

TEST(BlockOptimizer, JacobiansOfEveryTermMatchFiniteDifferences) {
    testing::SyntheticBlock s = richBlock();
    BlockOptimizer opt(s.block);
    fillRich(opt);
    ASSERT_FALSE(opt.antennaPriors.empty());
    ASSERT_FALSE(opt.calibrationPriors.empty());
    ASSERT_FALSE(opt.locationReferences.empty());
    ASSERT_FALSE(opt.rotationReferences.empty());
    ASSERT_FALSE(opt.markerReferences.empty());
    ASSERT_FALSE(opt.markerProjections.empty());
    ASSERT_EQ(opt.scaleBars.size(), 4u);  // marker-marker, marker-camera, camera-camera, direction
    ASSERT_FALSE(opt.directionPoints.empty());
    const auto offsets = stepOffsets(opt);
    std::vector<std::size_t> list;
    const std::size_t count = opt.residualList(list);
    ASSERT_EQ(count, list.size());
    for (const std::size_t r : list) {
        checkTerm(opt, false, 0, r, offsets);
    }
    std::vector<std::size_t> pairs;
    for (std::size_t e = 0; e < opt.eliminatedBlockCount(); e += 3) {
        opt.residualsOfBlock(e, pairs);
        for (const std::size_t r : pairs) {
            checkTerm(opt, true, e, r, offsets);
        }
    }
    for (std::size_t e = opt.finitePoints.size(); e < opt.eliminatedBlockCount(); ++e) {
        opt.residualsOfBlock(e, pairs);
        ASSERT_FALSE(pairs.empty());
        checkTerm(opt, true, e, pairs[0], offsets);
    }
}

// The scale bar between a marker and a camera writes its residual and its jacobian, and counts
// in the trial cost.
TEST(BlockOptimizer, MixedScaleBarIsEvaluated) {
    testing::SyntheticBlock s = richBlock();
    BlockOptimizer opt(s.block);
    fillRich(opt);
    std::vector<std::size_t> list;
    (void)opt.residualList(list);
    const std::size_t first = list.size() - opt.scaleBars.size();
    ASSERT_EQ(opt.scaleBars[1].point0IsCamera + opt.scaleBars[1].point1IsCamera, 1u);
    opt.scaleBars[1].distance += 0.5;  // 0.5 too long
    double cost = -1, value = 0;
    std::vector<double> jacobian(64, 0.0);
    opt.evaluateResidual(first + 1, &cost, &value, jacobian.data());
    const SFM::ScaleBar& bar = opt.scaleBars[1];
    const double* p0 = opt.markerBlocks[bar.point0].position;
    const double* p1 = opt.stationBlocks[bar.point1].centre;
    const double D = std::hypot(p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]);
    const double r = bar.weight * (opt.similarity.scale * D - bar.distance);
    EXPECT_NEAR(value, -r, 1e-12 * std::abs(r));
    EXPECT_NEAR(cost, 0.5 * r * r, 1e-12 * r * r);
    // The scale column (after three rotation columns) is weight * D.
    EXPECT_NEAR(jacobian[3], bar.weight * D, 1e-12 * bar.weight * D);
    // trialCost(null) is the sum of every term.
    double total = 0;
    for (const std::size_t t : list) {
        double c = 0;
        opt.evaluateResidual(t, &c, nullptr, nullptr);
        total += c;
    }
    std::vector<std::size_t> pairs;
    for (std::size_t e = 0; e < opt.eliminatedBlockCount(); ++e) {
        opt.residualsOfBlock(e, pairs);
        for (const std::size_t o : pairs) {
            double c = 0;
            opt.evaluateResidualPair(e, o, &c, nullptr, nullptr);
            total += c;
        }
    }
    EXPECT_NEAR(opt.trialCost(nullptr), total, 1e-9 * total);
}

TEST(BlockOptimizer, TrialCostPredictsTheCostAfterAnUpdate) {
    testing::SyntheticBlock s = richBlock();
    BlockOptimizer opt(s.block);
    fillRich(opt);
    const auto offsets = stepOffsets(opt);
    std::mt19937 rng(2);
    std::normal_distribution<double> n(0, 1e-4);
    std::vector<double> step(offsets.back());
    for (double& v : step) {
        v = n(rng);
    }
    const double predicted = opt.trialCost(step.data());
    const CameraBlock before = s.block;
    EXPECT_EQ(opt.trialCost(nullptr), opt.trialCost(nullptr));
    EXPECT_EQ(s.block.points[0].position[0], before.points[0].position[0]);
    // A zero step changes nothing.
    const std::vector<double> zero(offsets.back(), 0.0);
    const double f0 = opt.trialCost(nullptr);
    opt.applyUpdate(zero.data());
    EXPECT_NEAR(opt.trialCost(nullptr), f0, 1e-12 * f0);
    EXPECT_EQ(s.block.points[0].position[0], before.points[0].position[0]);
    opt.applyUpdate(step.data());
    EXPECT_NEAR(opt.trialCost(nullptr), predicted, 1e-12 * predicted);
}

TEST(BlockOptimizer, RobustLossBelowTheThresholdIsPlainLeastSquares) {
    testing::SyntheticBlock s = richBlock();
    BlockOptimizer opt(s.block);
    fillRich(opt);
    std::vector<std::size_t> pairs;
    opt.residualsOfBlock(0, pairs);
    ASSERT_FALSE(pairs.empty());
    const std::size_t rows = 2, cols = 64;
    std::vector<double> jPlain(rows * cols), jHuber(rows * cols), vPlain(2), vHuber(2), vCauchy(2);
    double cPlain, cHuber, cCauchy;
    opt.evaluateResidualPair(0, pairs[0], &cPlain, vPlain.data(), jPlain.data());
    opt.options.robustKind = RobustKind::Huber;
    opt.options.robustScale = 1e6;
    opt.evaluateResidualPair(0, pairs[0], &cHuber, vHuber.data(), jHuber.data());
    EXPECT_EQ(cHuber, cPlain);
    EXPECT_EQ(vHuber, vPlain);
    EXPECT_EQ(jHuber, jPlain);
    // Beyond the threshold Huber grows linearly: rho = 2 c |r| - c^2.
    opt.options.robustScale = 1e-3;
    opt.evaluateResidualPair(0, pairs[0], &cHuber, vHuber.data(), nullptr);
    const double n = std::hypot(vPlain[0], vPlain[1]);
    EXPECT_NEAR(cHuber, 0.5 * (2e-3 * n - 1e-6), 1e-12);
    EXPECT_NEAR(std::hypot(vHuber[0], vHuber[1]), std::sqrt(2e-3 * n - 1e-6), 1e-12);
    opt.options.robustKind = RobustKind::Cauchy;
    opt.options.robustScale = 0.5;
    opt.evaluateResidualPair(0, pairs[0], &cCauchy, vCauchy.data(), nullptr);
    EXPECT_NEAR(cCauchy, 0.5 * 0.25 * std::log1p(n * n / 0.25), 1e-12);
}

// A point projection is weighted by tiepointWeight / key point size, and by tiepointWeight alone
// for a key point of size 0 (never 1/0).
TEST(BlockOptimizer, KeyPointSizeZeroIsWeightedByTheTiePointWeightAlone) {
    testing::SyntheticOptions o;
    o.cameras = 6;
    o.points = 40;
    o.markers = 0;
    o.sensorTypes = {Calibration::frame};
    o.seed = 9;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    CameraBlock& b = s.block;
    const BlockPoint& point = b.points[0];
    const std::uint64_t first = b.ofs[point.track];
    ASSERT_GE(b.ofs[point.track + 1] - first, 2u);
    b.obs[first].size = 0;
    b.obs[first + 1].size = 2;
    BlockOptimizer opt(b);
    BundleOptions options = quietOptions(0);
    options.tiepointWeight = 3;
    ASSERT_TRUE(opt.solve(options, nullptr));
    ASSERT_EQ(opt.finitePoints[0], 0u);
    for (const auto& [o, weight] : {std::pair<std::uint64_t, double>{first, 3.0},
                                    std::pair<std::uint64_t, double>{first + 1, 1.5}}) {
        const BlockObservation& ob = b.obs[o];
        const BlockCamera& cam = b.cameras[b.images[ob.image].camera];
        const double* c = b.stations[cam.station].position;
        const double d[3] = {point.position[0] - c[0], point.position[1] - c[1],
                             point.position[2] - c[2]};
        double v[3];
        for (int r = 0; r < 3; ++r) {
            v[r] = cam.rotation[3 * r] * d[0] + cam.rotation[3 * r + 1] * d[1] +
                   cam.rotation[3 * r + 2] * d[2];
        }
        const vector2<double> e = b.sensors[b.images[ob.image].sensor].calibration.projectBounded(
            {v[0], v[1], v[2]}, {ob.x, ob.y});
        double values[2] = {0, 0}, cost = -1;
        opt.evaluateResidualPair(0, o, &cost, values, nullptr);
        EXPECT_NEAR(values[0], -weight * e.x, 1e-9 * (1 + std::abs(weight * e.x))) << o;
        EXPECT_NEAR(values[1], -weight * e.y, 1e-9 * (1 + std::abs(weight * e.y))) << o;
        EXPECT_TRUE(std::isfinite(cost));
    }
}

TEST(BlockOptimizer, PointParameterisationRoundTripsAndCrossesInfinity) {
    const double points[][3] = {{0, 0, 0}, {1, 2, 3}, {-300, 40, 900}, {1e7, 0, 0}};
    for (const auto& X : points) {
        double y[3], back[3];
        SFM::pointToParameter(X, y);
        SFM::parameterToPoint(y, back);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(back[k], X[k], 1e-9 * (1 + std::abs(X[k])));
        }
    }
    // Past |y| = 500 pi the point reappears on the other side of the origin.
    const double y[3] = {1000 * M_PI / 2 + 1, 0, 0};
    double X[3];
    SFM::parameterToPoint(y, X);
    EXPECT_LT(X[0], -1e5);
}

TEST(BlockOptimizer, YawPitchRollFollowTheirConventions) {
    // R = Rz(-yaw) Rx(pitch) Ry(roll) in the convention of the angle extraction.
    struct Case {
        double yaw, pitch, roll;
    };
    for (const Case c : {Case{10, 20, 30}, Case{350, -40, 5}, Case{180, 0, -120}}) {
        const Matrix3x3 M = rotationZ(-c.yaw * M_PI / 180) * rotationX(c.pitch * M_PI / 180) *
                            rotationY(c.roll * M_PI / 180);
        double ypr[3];
        SFM::rotationAngles(M.m, ypr);
        EXPECT_NEAR(ypr[0], c.yaw, 1e-9);
        EXPECT_NEAR(ypr[1], c.pitch, 1e-9);
        EXPECT_NEAR(ypr[2], c.roll, 1e-9);
    }
}

TEST(CameraBlock, ZeroAccuracyMeansNoReferenceNeverInfiniteWeight) {
    EXPECT_EQ(weightFromAccuracy(0.0), 0.0);
    EXPECT_EQ(weightFromAccuracy(-1.0), 0.0);
    EXPECT_EQ(weightFromAccuracy(std::nan("")), 0.0);
    EXPECT_EQ(weightFromAccuracy(INFINITY), 0.0);
    EXPECT_EQ(weightFromAccuracy(0.5), 2.0);
}

// Adaptive fitting of a plane whose calibration is degenerate (f = 0) builds priors with weight 0,
// never 1/0, and the adjustment stays finite.
TEST(BlockOptimizer, DegenerateCalibrationPriorHasZeroWeights) {
    testing::SyntheticBlock s = richBlock();
    s.block.sensors[0].calibration.f = 0;
    s.block.sensors[0].calibration.width = 0;
    BlockOptimizer opt(s.block);
    BundleOptions o = quietOptions(0);
    o.adaptiveFitting = true;
    ASSERT_TRUE(opt.solve(o, nullptr));
    ASSERT_FALSE(opt.calibrationPriors.empty());
    for (const SFM::CalibrationPrior& prior : opt.calibrationPriors) {
        for (std::uint32_t n = 0; n < 13; ++n) {
            EXPECT_TRUE(std::isfinite(*prior.weight.parameter(n))) << n;
        }
    }
    std::vector<std::size_t> list;
    (void)opt.residualList(list);
    for (const std::size_t r : list) {
        double c = 0;
        opt.evaluateResidual(r, &c, nullptr, nullptr);
        EXPECT_TRUE(std::isfinite(c));
    }
}

TEST(BlockOptimizer, NoAlignedCameraChangesNothing) {
    testing::SyntheticBlock s = richBlock();
    for (BlockCamera& c : s.block.cameras) {
        c.aligned = false;
    }
    const CameraBlock before = s.block;
    BlockOptimizer opt(s.block);
    EXPECT_FALSE(opt.solve(quietOptions(10), nullptr));
    EXPECT_FALSE(opt.solveLimited(quietOptions(10), nullptr));
    EXPECT_EQ(s.block.points[0].position[0], before.points[0].position[0]);
}

// Errors of an adjusted block against its truth after a similarity fit of the camera centres.
struct Errors {
    double centre = 0;    // largest centre error
    double rotation = 0;  // largest rotation error, radians
    double point = 0;     // median point error
    double marker = 0;    // largest marker error
};

Errors compare(const CameraBlock& est, const CameraBlock& truth) {
    std::vector<double> src, dst;
    for (std::size_t s = 0; s < est.stations.size(); ++s) {
        src.insert(src.end(), est.stations[s].position, est.stations[s].position + 3);
        dst.insert(dst.end(), truth.stations[s].position, truth.stations[s].position + 3);
    }
    double T[16];
    EXPECT_TRUE(
        estimateSimilarity(T, src.data(), dst.data(), est.stations.size(), nullptr, true, nullptr));
    const double scale =
        std::cbrt(T[0] * (T[5] * T[10] - T[6] * T[9]) - T[1] * (T[4] * T[10] - T[6] * T[8]) +
                  T[2] * (T[4] * T[9] - T[5] * T[8]));
    auto apply = [&](const double* X, double* out) {
        for (int r = 0; r < 3; ++r) {
            out[r] = T[4 * r] * X[0] + T[4 * r + 1] * X[1] + T[4 * r + 2] * X[2] + T[4 * r + 3];
        }
    };
    Errors e;
    for (std::size_t s = 0; s < est.stations.size(); ++s) {
        double X[3];
        apply(est.stations[s].position, X);
        const double* t = truth.stations[s].position;
        e.centre = std::max(e.centre, std::hypot(X[0] - t[0], X[1] - t[1], X[2] - t[2]));
    }
    for (std::size_t c = 0; c < est.cameras.size(); ++c) {
        // R_true ~ R_est G^T with G = T's rotation: compare R_est G^T with R_true.
        double G[9];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                G[3 * r + k] = T[4 * r + k] / scale;
            }
        }
        double trace = 0;
        const double* R = est.cameras[c].rotation;
        const double* Rt = truth.cameras[c].rotation;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                double v = 0;  // (R G^T)[r][k]
                for (int q = 0; q < 3; ++q) {
                    v += R[3 * r + q] * G[3 * k + q];
                }
                trace += v * Rt[3 * r + k];
            }
        }
        e.rotation = std::max(e.rotation, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)));
    }
    std::vector<double> pointErrors;
    for (std::size_t p = 0; p < est.points.size(); ++p) {
        double X[3];
        apply(est.points[p].position, X);
        const double* t = truth.points[p].position;
        pointErrors.push_back(std::hypot(X[0] - t[0], X[1] - t[1], X[2] - t[2]));
    }
    std::nth_element(pointErrors.begin(), pointErrors.begin() + pointErrors.size() / 2,
                     pointErrors.end());
    e.point = pointErrors[pointErrors.size() / 2];
    for (std::size_t m = 0; m < est.markers.size(); ++m) {
        double X[3];
        apply(est.markers[m].position, X);
        const double* t = truth.markers[m].position;
        e.marker = std::max(e.marker, std::hypot(X[0] - t[0], X[1] - t[1], X[2] - t[2]));
    }
    return e;
}

// Cameras of every adjustable sensor type, markers, scale bars, 0.5 px noise and 10 % gross
// outliers under a Huber loss: the truth comes back within bounds set by the noise.
TEST(BlockOptimizer, RecoversTheTruthOfANoisyBlockWithOutliers) {
    testing::SyntheticOptions o;
    o.cameras = 30;
    o.points = 1500;
    o.noise = 0.5;
    o.outlierFraction = 0.1;
    o.seed = 21;
    o.maxObservationsPerPoint = 12;
    o.depthRange = 0.8;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    BlockOptimizer opt(s.block);
    BundleOptions options = quietOptions(40);
    options.verbosity = std::getenv("ORB_BA_VERBOSE") ? 3 : 0;
    options.robustKind = RobustKind::Huber;
    options.robustScale = 4 * o.noise;  // pixels: key point size 1, tie-point weight 1
    ASSERT_TRUE(opt.solve(options, nullptr));
    const Errors e = compare(s.block, s.truth);
    // Bounds in units of the pixel noise carried into the scene at the longest viewing distance
    // (about 50) and the shortest focal length (900). The multiples allow for the weak depth
    // geometry of a ring of cameras looking inwards with free focal lengths and principal points;
    // a solution dragged by the outliers misses them by far (checked below).
    const double noiseInScene = o.noise * 50 / 900;
    EXPECT_LT(e.centre, 4 * noiseInScene) << e.centre;
    EXPECT_LT(e.rotation, 8 * o.noise / 900) << e.rotation;
    EXPECT_LT(e.point, noiseInScene) << e.point;
    for (std::size_t k = 0; k < s.block.sensors.size(); ++k) {
        EXPECT_NEAR(s.block.sensors[k].calibration.f, s.truth.sensors[k].calibration.f,
                    0.005 * s.truth.sensors[k].calibration.f)
            << k;
    }
    // Without the robust loss the outliers pull the solution visibly further away.
    testing::SyntheticBlock plain = testing::makeSyntheticBlock(o);
    BlockOptimizer plainOpt(plain.block);
    ASSERT_TRUE(plainOpt.solve(quietOptions(40), nullptr));
    const Errors ep = compare(plain.block, plain.truth);
    EXPECT_GT(ep.point, 3 * e.point);
    EXPECT_GT(ep.centre, 3 * e.centre);
}

// Every sensor type, the panoramic ones included (their calibrations are held, so they start at
// the truth), with markers, scale bars, 0.5 px noise and 10 % outliers under a Huber loss: poses,
// points, markers and the estimated focal lengths come back within bounds set by the noise.
TEST(BlockOptimizer, RecoversTheTruthWithEverySensorType) {
    testing::SyntheticOptions o;
    o.cameras = 32;
    o.points = 1500;
    o.noise = 0.5;
    o.outlierFraction = 0.1;
    o.seed = 23;
    o.maxObservationsPerPoint = 12;
    o.depthRange = 0.8;
    o.sensorTypes = {Calibration::ideal,       Calibration::frame,
                     Calibration::fisheye,     Calibration::equisolid_fisheye,
                     Calibration::spherical,   Calibration::transverse_spherical,
                     Calibration::cylindrical, Calibration::transverse_cylindrical};
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    ASSERT_EQ(s.block.sensors.size(), 8u);
    for (std::size_t k = 0; k < s.block.sensors.size(); ++k) {
        if (s.block.sensors[k].calibration.type > Calibration::equisolid_fisheye) {
            s.block.sensors[k].calibration = s.truth.sensors[k].calibration;
        }
    }
    const CameraBlock start = s.block;
    BlockOptimizer opt(s.block);
    BundleOptions options = quietOptions(40);
    options.robustKind = RobustKind::Huber;
    options.robustScale = 4 * o.noise;
    ASSERT_TRUE(opt.solve(options, nullptr));
    const Errors e = compare(s.block, s.truth);
    // The bounds of RecoversTheTruthOfANoisyBlockWithOutliers; markers, seen by many cameras,
    // within twice the scene noise.
    const double noiseInScene = o.noise * 50 / 900;
    EXPECT_LT(e.centre, 4 * noiseInScene) << e.centre;
    EXPECT_LT(e.rotation, 8 * o.noise / 900) << e.rotation;
    EXPECT_LT(e.point, noiseInScene) << e.point;
    EXPECT_LT(e.marker, 2 * noiseInScene) << e.marker;
    const Errors e0 = compare(start, s.truth);
    EXPECT_GT(e0.point, 3 * e.point);  // the start was measurably off
    for (std::size_t k = 0; k < s.block.sensors.size(); ++k) {
        const Calibration& got = s.block.sensors[k].calibration;
        const Calibration& want = s.truth.sensors[k].calibration;
        EXPECT_NEAR(got.f, want.f, 0.005 * want.f) << k;
        if (got.type > Calibration::equisolid_fisheye) {
            EXPECT_EQ(got.f, start.sensors[k].calibration.f) << k;  // held
        } else {
            EXPECT_NE(got.f, start.sensors[k].calibration.f) << k;
        }
    }
}

// Bit patterns of what an adjustment writes back (calibrations, covariances, stations, cameras,
// points) and of its final cost and sigma0.
std::vector<std::uint64_t> adjustmentBits(const CameraBlock& block, const BlockOptimizer& opt) {
    std::vector<std::uint64_t> out;
    const auto add = [&out](const double* v, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            out.push_back(std::bit_cast<std::uint64_t>(v[k]));
        }
    };
    for (const BlockSensor& s : block.sensors) {
        for (std::uint32_t k = 0; s.calibration.parameter(k) != nullptr; ++k) {
            add(s.calibration.parameter(k), 1);
        }
        add(s.covariance.data(), s.covariance.size());
    }
    for (const BlockStation& s : block.stations) {
        add(s.position, 3);
    }
    for (const BlockCamera& c : block.cameras) {
        add(c.rotation, 9);
    }
    for (const BlockPoint& p : block.points) {
        add(p.position, 3);
    }
    const double cost[2] = {opt.trialCost(nullptr), opt.sigma0};
    add(cost, 2);
    return out;
}

// The same adjustment on one to four threads gives the same parameters, covariances and cost, bit
// for bit: users with different core counts get the same poses. Enough points for every parallel
// loop of the solver (the reduced system, the back substitution, the trial cost), a robust loss,
// and the covariance's second reduced system; no tolerance, so that it runs until no step lowers
// the cost and every rounding difference has its chance to show.
TEST(BlockOptimizer, AdjustsToTheSameBitsOnAnyThreadCount) {
    testing::SyntheticOptions o;
    o.cameras = 12;
    o.points = 700;
    o.markers = 0;
    o.outlierFraction = 0.02;
    o.sensorTypes = {Calibration::frame, Calibration::fisheye};
    o.seed = 41;
    const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(o);
    BundleOptions options = quietOptions(30);
    options.tolerance = 0;
    options.robustKind = RobustKind::Cauchy;
    options.robustScale = 2.0;
    options.calibrationCovariance = true;
    std::vector<std::uint64_t> single;
    for (const int threads : {1, 2, 3, 4}) {
        CameraBlock block = synthetic.block;
        BlockOptimizer opt(block);
        bool ok = false;
        testing::withThreads(threads, [&] { ok = opt.solve(options, nullptr); });
        ASSERT_TRUE(ok) << threads << " threads";
        const std::vector<std::uint64_t> bits = adjustmentBits(block, opt);
        if (threads == 1) {
            single = bits;
            ASSERT_FALSE(block.sensors[0].covariance.empty());
        } else {
            // One failure per thread count, not one per differing value.
            EXPECT_TRUE(bits == single) << threads << " threads";
        }
    }
}

// With no references and no fixed camera the first station and its camera are held, and the last
// station keeps its distance from the first.
TEST(BlockOptimizer, FixesTheGaugeWithoutReferences) {
    testing::SyntheticOptions o;
    o.cameras = 9;
    o.points = 300;
    o.seed = 4;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    const CameraBlock before = s.block;
    BlockOptimizer opt(s.block);
    ASSERT_TRUE(opt.solve(quietOptions(20), nullptr));
    auto dist = [](const double* a, const double* b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.block.stations[0].position[k], before.stations[0].position[k]);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(s.block.cameras[0].rotation[k], before.cameras[0].rotation[k]);
    }
    EXPECT_NEAR(dist(s.block.stations.back().position, s.block.stations[0].position),
                dist(before.stations.back().position, before.stations[0].position), 1e-9);
    EXPECT_NE(s.block.stations[3].position[0], before.stations[3].position[0]);
}

// A marker whose reference is exact is held where it is and gets no reference term.
TEST(BlockOptimizer, ExactMarkerReferenceHoldsTheMarker) {
    testing::SyntheticBlock s = richBlock();
    s.block.markers[2].exactReference = true;
    const CameraBlock before = s.block;
    BlockOptimizer opt(s.block);
    ASSERT_TRUE(opt.solve(quietOptions(5), nullptr));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.block.markers[2].position[k], before.markers[2].position[k]);
    }
    for (const SFM::MarkerReference& r : opt.markerReferences) {
        EXPECT_NE(r.marker, opt.markerIndex[2]);
    }
}

// Calibration covariance of an evaluation-only adjustment against sigma0^2 (J^T J)^-1 built from a
// finite-difference jacobian of the whole problem.
TEST(BlockOptimizer, CalibrationCovarianceMatchesADenseInverse) {
    testing::SyntheticOptions o;
    o.cameras = 6;
    o.points = 40;
    o.markers = 0;
    o.sensorTypes = {Calibration::frame};
    o.seed = 12;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    s.block.sensors[0].fitFlags =
        (1 << kParamF) | (1 << kParamCx) | (1 << kParamCy) | (1 << kParamK1);
    {
        BlockOptimizer settle(s.block);
        ASSERT_TRUE(settle.solve(quietOptions(20), nullptr));
    }
    BlockOptimizer opt(s.block);
    BundleOptions options = quietOptions(0);
    options.calibrationCovariance = true;
    ASSERT_TRUE(opt.solve(options, nullptr));
    const BlockSensor& sensor = s.block.sensors[0];
    ASSERT_EQ(sensor.covarianceParams, (std::vector<std::int32_t>{0, 1, 2, 5}));
    ASSERT_EQ(sensor.covariance.size(), 16u);

    testing::DenseCovariance dense;
    ASSERT_TRUE(testing::denseCovariance(opt, 1e-6, dense));
    const std::size_t planeStart = dense.offsets[opt.blockPosition[1 + opt.antennaBlocks.size()]];
    const std::vector<double> expected = dense.block(planeStart, 4);
    ASSERT_EQ(expected.size(), 16u);
    // Within 1e-4 of the entry's scale sqrt(C_rr C_cc): the finite differences limit the oracle.
    EXPECT_LT(testing::largestScaledDifference(sensor.covariance, expected, 4), 1e-4);
}

// The similarity fit: camera location references in a world frame that differs from the block's
// by a known similarity; solveLimited moves the block transform onto it and holds the cameras.
TEST(BlockOptimizer, SolveLimitedFitsTheBlockTransformToReferences) {
    testing::SyntheticOptions o;
    o.cameras = 12;
    o.points = 100;
    o.markers = 0;
    o.seed = 8;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    CameraBlock& b = s.block;
    const double scale = 2.5, translation[3] = {1000, -200, 50};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::mt19937_64 rng(3);
    testing::perturbRotation(rotation, 0.4, rng);
    for (BlockCamera& cam : b.cameras) {
        const double* c = b.stations[cam.station].position;
        cam.hasLocationReference = true;
        for (int r = 0; r < 3; ++r) {
            cam.referenceLocation[r] =
                translation[r] + scale * (rotation[3 * r] * c[0] + rotation[3 * r + 1] * c[1] +
                                          rotation[3 * r + 2] * c[2]);
        }
        for (int k = 0; k < 9; ++k) {
            cam.locationWeight[k] = k % 4 == 0 ? 1.0 : 0.0;
        }
    }
    // A start near the truth.
    b.hasTranslation = b.hasRotation = b.hasScale = true;
    std::copy(rotation, rotation + 9, b.rotation);
    testing::perturbRotation(b.rotation, 0.01, rng);
    b.scale = 2.45;
    b.translation[0] = 1003;
    b.translation[1] = -198;
    b.translation[2] = 51;
    const CameraBlock before = b;
    BlockOptimizer opt(b);
    ASSERT_TRUE(opt.solveLimited(quietOptions(50), nullptr));
    EXPECT_NEAR(b.scale, scale, 1e-9);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(b.translation[k], translation[k], 1e-6);
    }
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(b.rotation[k], rotation[k], 1e-9);
    }
    // Cameras, stations and points are held.
    EXPECT_EQ(b.cameras[3].rotation[0], before.cameras[3].rotation[0]);
    EXPECT_EQ(b.stations[3].position[0], before.stations[3].position[0]);
    EXPECT_EQ(b.points[3].position[0], before.points[3].position[0]);
}

// Verbosity 1 writes one line: "adjusting: ", a character per iteration, then " E0 -> E".
TEST(BlockOptimizer, CompactLogIsOneLine) {
    testing::SyntheticOptions o;
    o.cameras = 6;
    o.points = 80;
    o.markers = 0;
    o.seed = 2;
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    BlockOptimizer opt(s.block);
    BundleOptions options = quietOptions(3);
    options.verbosity = 1;
    options.tolerance = 0;
    testing::LogCapture log;
    const bool ok = opt.solve(options, nullptr);
    ASSERT_TRUE(ok);
    const std::string text = log.out();
    EXPECT_EQ(text.rfind("adjusting: xxx ", 0), 0u) << text;
    EXPECT_NE(text.find(" -> "), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace block_optimizer_test

}  // namespace orb
