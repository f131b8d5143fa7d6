// Adaptive fitting: which calibration terms an adjustment adds to those a sensor asks for. Only
// what the block determines, and only from an adjustment that converged: a term freed of its prior
// must be determined to within the error per observation at the image corner and differ from its
// start by more than three of its standard deviations and a quarter of that error at the corner.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace block_optimizer_adaptive_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ring of one frame camera whose observations are made through `lens` with Gaussian noise; the
// block's calibration is that lens with every term but f at 0, asking for `requested`.
CameraBlock lensBlock(const Calibration& lens, std::int32_t requested, double noise,
                      int cameras = 12, int points = 400) {
    testing::SyntheticOptions o;
    o.cameras = cameras;
    o.points = points;
    o.markers = 0;
    o.sensorTypes = {Calibration::frame};
    o.noise = 0;
    o.depthRange = 0.8;
    o.seed = 3;
    const testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    CameraBlock block = s.truth;
    std::mt19937_64 rng(17);
    std::normal_distribution<double> gauss(0, noise);
    for (BlockObservation& ob : block.obs) {
        const BlockPoint& point = block.points[ob.track];
        const BlockCamera& camera = block.cameras[block.images[ob.image].camera];
        const double* c = block.stations[camera.station].position;
        double v[3] = {};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                v[r] += camera.rotation[3 * r + k] * (point.position[k] - c[k]);
            }
        }
        const vector2<double> p = lens.project({v[0], v[1], v[2]});
        ob.x = static_cast<float>(p.x + gauss(rng));
        ob.y = static_cast<float>(p.y + gauss(rng));
    }
    Calibration start;
    start.type = Calibration::frame;
    start.width = lens.width;
    start.height = lens.height;
    start.f = lens.f;
    block.sensors[0].calibration = start;
    block.sensors[0].fitFlags = requested;
    return block;
}

// The lens of the synthetic frame camera (1600 x 1200, f 1400) with the given terms.
Calibration lens(double cx, double cy, double k1, double k2, double p1, double p2) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 1600;
    c.height = 1200;
    c.f = 1400;
    c.hasDistortion = true;
    c.cx = cx;
    c.cy = cy;
    c.k1 = k1;
    c.k2 = k2;
    c.p1 = p1;
    c.p2 = p2;
    return c;
}

BundleOptions adaptiveOptions(int iterations) {
    BundleOptions o;
    o.verbosity = 0;
    o.maxIterations = iterations;
    o.tolerance = 1e-10;
    o.adaptiveFitting = true;
    return o;
}

// Each test at its threshold and just across it: determined while the standard deviation moves
// the corner by at most sigma0; significant beyond three standard deviations and a quarter of
// sigma0 at the corner. scale 2 means a change of 2 moves the corner by one pixel.
TEST(AdaptiveFitting, TermTestsHoldTheirThresholds) {
    constexpr double scale = 2, sigma0 = 0.5;
    struct Determined {
        double sigma;
        bool expected;
    };
    const Determined determined[] = {
        {1.0, true}, {1.0 * (1 + 1e-12), false}, {0.0, true}, {kNaN, false}};
    for (const Determined& c : determined) {
        EXPECT_EQ(SFM::addedTermDetermined(c.sigma, scale, sigma0), c.expected) << c.sigma;
    }
    EXPECT_FALSE(SFM::addedTermDetermined(0.1, scale, kNaN));
    struct Significant {
        double shift, sigma;
        bool expected;
    };
    const Significant significant[] = {
        // Three standard deviations decide (the corner share needs 0.25 only).
        {3 * (1 + 1e-12), 1, true},
        {3, 1, false},
        {-3 * (1 + 1e-12), 1, true},
        // A quarter of sigma0 at the corner decides (the standard deviation is tiny).
        {0.25 * (1 + 1e-12), 1e-6, true},
        {0.25 * (1 - 1e-12), 1e-6, false},
        {kNaN, 1e-6, false},
        {1, kNaN, false},
    };
    for (const Significant& c : significant) {
        EXPECT_EQ(SFM::addedTermSignificant(c.shift, c.sigma, scale, sigma0), c.expected)
            << c.shift << " over " << c.sigma;
    }
}

// The prediction for terms freed of their priors is what the adjustment without those priors
// gives. A linear problem makes that exact: observations whose information is A (with
// correlations of either sign) and whose free solution is x; priors of information h at 0 on
// some parameters give the held solution (A + H)^-1 A x. Freeing some of them must predict the
// solution with only the others held, sign and size, and its standard deviations.
TEST(AdaptiveFitting, FreedTermsArePredictedAsTheAdjustmentWithoutTheirPriorsMovesThem) {
    constexpr std::size_t n = 3;
    using Matrix = std::vector<double>;  // n x n, row-major
    const auto solve = [](Matrix M, std::vector<double> b) {
        // Gaussian elimination with partial pivoting; M is small and well conditioned here.
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < n; ++r) {
                pivot = std::abs(M[r * n + c]) > std::abs(M[pivot * n + c]) ? r : pivot;
            }
            for (std::size_t k = 0; k < n; ++k) {
                std::swap(M[c * n + k], M[pivot * n + k]);
            }
            std::swap(b[c], b[pivot]);
            for (std::size_t r = 0; r < n; ++r) {
                if (r != c) {
                    const double f = M[r * n + c] / M[c * n + c];
                    for (std::size_t k = 0; k < n; ++k) {
                        M[r * n + k] -= f * M[c * n + k];
                    }
                    b[r] -= f * b[c];
                }
            }
        }
        for (std::size_t r = 0; r < n; ++r) {
            b[r] /= M[r * n + r];
        }
        return b;
    };
    const auto plus = [](Matrix A, const std::vector<double>& h, const std::vector<bool>& on) {
        for (std::size_t k = 0; k < n; ++k) {
            A[k * n + k] += on[k] ? h[k] : 0;
        }
        return A;
    };
    const auto times = [](const Matrix& A, const std::vector<double>& x) {
        std::vector<double> y(n, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t k = 0; k < n; ++k) {
                y[r] += A[r * n + k] * x[k];
            }
        }
        return y;
    };
    struct Case {
        const char* name;
        Matrix A;
        std::vector<double> x;     // the free solution
        std::vector<double> h;     // prior information
        std::vector<bool> priors;  // which parameters carry one
        std::vector<bool> freed;   // which of them are freed
    };
    const Matrix positive = {4, 1.5, 0.5, 1.5, 3, 0.8, 0.5, 0.8, 2};
    const Matrix negative = {4, -1.5, 0.5, -1.5, 3, -0.8, 0.5, -0.8, 2};
    const Case cases[] = {
        {"tight prior, one freed", positive, {0.3, -0.7, 1.1}, {1e4, 1e4, 0}, {1, 1, 0}, {1, 0, 0}},
        {"loose prior, one freed", positive, {0.3, -0.7, 1.1}, {2, 3, 0}, {1, 1, 0}, {0, 1, 0}},
        {"negative correlation", negative, {-0.4, 0.9, 0.2}, {5, 1, 0}, {1, 1, 0}, {1, 0, 0}},
        {"both freed", negative, {-0.4, 0.9, 0.2}, {5, 1, 0}, {1, 1, 0}, {1, 1, 0}},
        {"all held, all freed", positive, {1.2, 0.4, -0.6}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Matrix information = plus(c.A, c.h, c.priors);
        const std::vector<double> held = solve(information, times(c.A, c.x));
        std::vector<bool> stillHeld(n);
        std::vector<double> priorInformation(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            stillHeld[k] = c.priors[k] && !c.freed[k];
            priorInformation[k] = c.priors[k] ? c.h[k] : 0;
        }
        const Matrix without = plus(c.A, c.h, stillHeld);
        const std::vector<double> truth = solve(without, times(c.A, c.x));
        std::vector<double> shift, sigma;
        ASSERT_TRUE(
            SFM::predictFreedTerms(information, priorInformation, held, c.freed, shift, sigma))
            << c.name;
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(shift[k], truth[k], 1e-9 * (1 + std::abs(truth[k]))) << c.name << " " << k;
            std::vector<double> unit(n, 0.0);
            unit[k] = 1;
            const double variance = solve(without, unit)[k];
            EXPECT_NEAR(sigma[k], std::sqrt(variance), 1e-9) << c.name << " " << k;
        }
    }
    // A prior that held an undetermined parameter: freed, nothing determines it.
    const Matrix undetermined = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    std::vector<double> shift, sigma;
    EXPECT_FALSE(SFM::predictFreedTerms(plus(undetermined, {0, 0, 4}, {0, 0, 1}), {0, 0, 4},
                                        {0, 0, 0.1}, {0, 0, 1}, shift, sigma));
}

// The lens behind the observations decides which terms join f: an ideal lens adds none, a lens
// off the centre with radial distortion its principal point and k1, one with decentering p1 and p2.
// Correlated terms may join a few at a time (the principal point while the decentering is still
// held stands in for it); once free together each lands within three standard deviations of the
// lens, and every term not added is exactly where it started.
TEST(AdaptiveFitting, AddsTheTermsOfTheLensAndNoneOfAnIdealOne) {
    constexpr std::int32_t kF = 1 << kParamF;
    constexpr std::int32_t kCentre = (1 << kParamCx) | (1 << kParamCy);
    constexpr std::int32_t kDecentering = (1 << kParamP1) | (1 << kParamP2);
    struct Case {
        const char* name;
        Calibration lens;
        std::int32_t terms;  // of the lens: all of them are added
        bool exact;          // nothing else is
    };
    const Case cases[] = {
        {"ideal", lens(0, 0, 0, 0, 0, 0), kF, true},
        {"off the centre, radial", lens(12, -7, -0.05, 0, 0, 0), kF | kCentre | (1 << kParamK1),
         true},
        {"decentering", lens(0, 0, 0, 0, 1e-3, -8e-4), kF | kDecentering, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = lensBlock(c.lens, kF, 0.5);
        for (int round = 0; round < 3; ++round) {
            SFM::BlockOptimizer optimizer(block);
            ASSERT_TRUE(optimizer.solve(adaptiveOptions(20), nullptr));
            EXPECT_TRUE(optimizer.converged);
        }
        const BlockSensor& sensor = block.sensors[0];
        EXPECT_EQ(sensor.fitFlags & c.terms, c.terms);
        if (c.exact) {
            EXPECT_EQ(sensor.fitFlags, c.terms);
        }
        for (std::uint32_t n = 1; n < SFM::kCalibrationPriorTerms; ++n) {
            if (((sensor.fitFlags >> n) & 1) == 0) {
                EXPECT_EQ(*sensor.calibration.parameter(n), 0.0) << "term " << n;
            }
        }
        BundleOptions covariance = adaptiveOptions(0);
        covariance.adaptiveFitting = false;
        covariance.calibrationCovariance = true;
        SFM::BlockOptimizer evaluation(block);
        ASSERT_TRUE(evaluation.solve(covariance, nullptr));
        const BlockSensor& evaluated = block.sensors[0];
        const std::size_t n = evaluated.covarianceParams.size();
        ASSERT_EQ(evaluated.covariance.size(), n * n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t term = static_cast<std::uint32_t>(evaluated.covarianceParams[i]);
            if (term == kParamF) {
                continue;
            }
            const double sigma = std::sqrt(evaluated.covariance[i * n + i]);
            EXPECT_NEAR(*evaluated.calibration.parameter(term), *c.lens.parameter(term), 3 * sigma)
                << "term " << term;
        }
    }
}

// Radial terms are switched on one at a time, in order: a lens with k2 and k3 seen by a sensor
// that asks for f and k1 adds k2 (which a block of 36 views of 3000 points determines), never k3
// or k4 in the same adjustment.
TEST(AdaptiveFitting, RadialTermsJoinOneAtATime) {
    constexpr std::int32_t kRequested = (1 << kParamF) | (1 << kParamK1);
    Calibration strong = lens(0, 0, -0.05, 0.03, 0, 0);
    strong.k3 = 0.02;
    CameraBlock block = lensBlock(strong, kRequested, 0.1, 36, 3000);
    SFM::BlockOptimizer optimizer(block);
    ASSERT_TRUE(optimizer.solve(adaptiveOptions(20), nullptr));
    const std::int32_t flags = block.sensors[0].fitFlags;
    EXPECT_EQ(flags & kRequested, kRequested);
    EXPECT_NE(flags & (1 << kParamK2), 0);
    EXPECT_EQ(flags & ((1 << kParamK3) | (1 << kParamK4)), 0);
    EXPECT_EQ(block.sensors[0].calibration.k3, 0.0);
    EXPECT_EQ(block.sensors[0].calibration.k4, 0.0);
}

// An adjustment stopped by its iteration limit on the way adds nothing, however plain the lens's
// terms are, and puts every added term back where it was; the converged one then adds them.
TEST(AdaptiveFitting, OnlyAConvergedAdjustmentAddsTerms) {
    CameraBlock block = lensBlock(lens(12, -7, -0.05, 0, 0, 0), 1 << kParamF, 0.5);
    SFM::BlockOptimizer stopped(block);
    ASSERT_TRUE(stopped.solve(adaptiveOptions(1), nullptr));
    EXPECT_FALSE(stopped.converged);
    EXPECT_EQ(block.sensors[0].fitFlags, 1 << kParamF);
    for (std::uint32_t n = 1; n < SFM::kCalibrationPriorTerms; ++n) {
        EXPECT_EQ(*block.sensors[0].calibration.parameter(n), 0.0) << "term " << n;
    }
    SFM::BlockOptimizer converged(block);
    ASSERT_TRUE(converged.solve(adaptiveOptions(20), nullptr));
    EXPECT_TRUE(converged.converged);
    EXPECT_NE(block.sensors[0].fitFlags, 1 << kParamF);
}

}  // namespace block_optimizer_adaptive_test
}  // namespace orb
