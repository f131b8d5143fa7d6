// Calibration terms per sensor type: whatever the fit flags ask, the adjuster estimates only the
// terms the sensor's projection uses, and keeps the others at their stored values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/ceres_oracle.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace block_optimizer_sensor_types_test {

constexpr std::int32_t kAllTerms = (1 << kCalibrationParameterCount) - 1;
constexpr std::int32_t kPinholeTerms = (1 << (kParamB2 + 1)) - 1;  // f, cx, cy, b1, b2
constexpr std::int32_t kBrownModel = (1 << (kParamS2 + 1)) - 1;    // f .. s2
// f, cx, cy, b1, b2, k1, k2, k3, p1, p2: what frame cameras are commonly calibrated with.
constexpr std::int32_t kLensTerms = ((1 << (kParamK3 + 1)) - 1) | (1 << kParamP1) | (1 << kParamP2);

struct SensorCase {
    Calibration::Type type;
    std::int32_t requested;  // the sensor's fit flags
    std::int32_t usable;     // the terms the projection reads (after the requested switches)
    std::int32_t estimated;  // the requested terms among them: these alone may move
    RobustKind robustKind;   // loss of the Ceres comparison (with 10 % outliers when robust)
};

// The ideal and panoramic types ask for every term, most of which their projections never read.
// Frame and fisheye projections use every term (the adjuster switches distortion and correction on
// for requested terms), so nothing is held by type there; they ask for the common lens terms,
// since all 27 together are collinear by construction of the model (f, b1 and a1 scale the same
// axes), whatever the sensor type.
const SensorCase kCases[] = {
    {Calibration::ideal, kAllTerms, kPinholeTerms, kPinholeTerms, RobustKind::Huber},
    {Calibration::frame, kLensTerms, kBrownModel, kLensTerms, RobustKind::None},
    {Calibration::fisheye, kLensTerms, kBrownModel, kLensTerms, RobustKind::Cauchy},
    {Calibration::equisolid_fisheye, kLensTerms, kBrownModel, kLensTerms, RobustKind::Huber},
    {Calibration::spherical, kAllTerms, 0, 0, RobustKind::None},
    {Calibration::transverse_spherical, kAllTerms, 0, 0, RobustKind::Huber},
    {Calibration::cylindrical, kAllTerms, 0, 0, RobustKind::Cauchy},
    {Calibration::transverse_cylindrical, kAllTerms, 0, 0, RobustKind::None},
};

// A ring block of one sensor of the case's type asking for the case's terms. Every calibration
// term has a non-zero value, so a term that moves shows, and the decentering scale terms p3 and
// p4 have decentering to scale; terms the projection does not read do not disturb the data.
testing::SyntheticBlock sensorBlock(const SensorCase& c, double outliers) {
    testing::SyntheticOptions o;
    o.cameras = 10;
    o.points = 200;
    o.markers = 0;
    o.sensorTypes = {c.type};
    o.noise = 0.5;
    o.outlierFraction = outliers;
    o.maxObservationsPerPoint = 8;
    o.depthRange = 0.8;
    o.seed = 40 + static_cast<std::uint64_t>(c.type);
    testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
    Calibration& cal = s.block.sensors[0].calibration;
    const bool pinhole = c.type <= Calibration::equisolid_fisheye;
    for (std::uint32_t n = kParamF; n < kCalibrationParameterCount; ++n) {
        double& v = *cal.parameter(n);
        if (v == 0) {
            v = 1e-5 * (1 + n);
        }
    }
    if (c.type == Calibration::ideal || !pinhole) {
        cal.residualBase = 800;
    } else {
        // A switch left off; the adjuster turns it on for the requested terms.
        cal.hasDistortion = false;
    }
    s.block.sensors[0].fitFlags = c.requested;
    return s;
}

BundleOptions solveOptions(RobustKind robustKind) {
    BundleOptions o;
    o.verbosity = 0;
    o.maxIterations = 200;
    o.tolerance = 1e-13;
    o.robustKind = robustKind;
    o.robustScale = 2.0;
    return o;
}

std::vector<std::int32_t> bits(std::int32_t flags) {
    std::vector<std::int32_t> out;
    for (std::int32_t n = 0; n < kCalibrationParameterCount; ++n) {
        if ((flags >> n) & 1) {
            out.push_back(n);
        }
    }
    return out;
}

// Under adaptive fitting (which widens the estimated terms) too, terms the projection cannot use
// stay where they are and the solve succeeds.
TEST(SensorTypes, AdaptiveFittingHoldsTermsTheProjectionDoesNotUse) {
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "sensor type " << static_cast<int>(c.type));
        testing::SyntheticBlock s = sensorBlock(c, 0.0);
        const Calibration before = s.block.sensors[0].calibration;
        SFM::BlockOptimizer opt(s.block);
        BundleOptions options = solveOptions(RobustKind::None);
        options.maxIterations = 20;
        options.adaptiveFitting = true;
        ASSERT_TRUE(opt.solve(options, nullptr));
        ASSERT_EQ(opt.planeBlocks.size(), 1u);
        EXPECT_EQ(opt.planeBlocks[0].fitFlags & ~c.usable, 0);
        const Calibration& after = s.block.sensors[0].calibration;
        for (std::uint32_t n = 0; n < kCalibrationParameterCount; ++n) {
            if (((c.usable >> n) & 1) == 0) {
                EXPECT_EQ(*after.parameter(n), *before.parameter(n)) << "term " << n;
            }
        }
    }
}

// With every flag the sensor type allows set, the adjustment converges, estimates exactly the
// usable terms and leaves the others at their stored values; the covariance covers the estimated
// terms only.
TEST(SensorTypes, TermsTheProjectionDoesNotUseAreHeld) {
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "sensor type " << static_cast<int>(c.type));
        testing::SyntheticBlock s = sensorBlock(c, 0.0);
        const Calibration before = s.block.sensors[0].calibration;
        SFM::BlockOptimizer opt(s.block);
        ASSERT_TRUE(opt.solve(solveOptions(RobustKind::None), nullptr));
        ASSERT_EQ(opt.planeBlocks.size(), 1u);
        EXPECT_EQ(opt.planeBlocks[0].fitFlags, c.estimated);
        EXPECT_EQ(opt.codeSize(1 + opt.antennaBlocks.size()),
                  static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(c.estimated))));
        const Calibration& after = s.block.sensors[0].calibration;
        for (std::uint32_t n = 0; n < kCalibrationParameterCount; ++n) {
            if (((c.estimated >> n) & 1) == 0) {
                EXPECT_EQ(*after.parameter(n), *before.parameter(n)) << "term " << n;
            }
        }
        if (c.estimated != 0) {
            EXPECT_NE(after.f, before.f);  // the start's focal length is 0.5 % off
        }
        // The panoramic data were made with the true focal length, which stays off by 0.5 %.
        EXPECT_TRUE(std::isfinite(opt.sigma0));
        if (c.estimated != 0) {
            EXPECT_LT(opt.sigma0, 1.5 * 0.5);
        }
        EXPECT_EQ(s.block.sensors[0].fitFlags, c.requested);

        // Evaluation with covariances at the solution.
        SFM::BlockOptimizer adjust(s.block);
        BundleOptions evaluate = solveOptions(RobustKind::None);
        evaluate.maxIterations = 0;
        evaluate.calibrationCovariance = true;
        ASSERT_TRUE(adjust.solve(evaluate, nullptr));
        const BlockSensor& sensor = s.block.sensors[0];
        EXPECT_EQ(sensor.covarianceParams, bits(c.estimated));
        const std::size_t n = sensor.covarianceParams.size();
        ASSERT_EQ(sensor.covariance.size(), n * n);
        for (std::size_t k = 0; k < n; ++k) {
            const double variance = sensor.covariance[k * n + k];
            EXPECT_TRUE(std::isfinite(variance) && variance > 0) << k << ": " << variance;
        }
    }
}

// p3 and p4 scale the decentering terms p1 and p2: while both are 0 they have no effect and are
// held (the solve would otherwise fail on a singular system); with decentering they are estimated.
TEST(SensorTypes, DecenteringScaleTermsNeedDecentering) {
    const std::int32_t flags = (1 << kParamF) | (1 << kParamP3) | (1 << kParamP4);
    for (const double p1 : {0.0, 2e-4}) {
        SCOPED_TRACE(::testing::Message() << "p1 " << p1);
        testing::SyntheticOptions o;
        o.cameras = 10;
        o.points = 200;
        o.markers = 0;
        o.sensorTypes = {Calibration::fisheye};
        o.maxObservationsPerPoint = 8;
        o.depthRange = 0.8;
        testing::SyntheticBlock s = testing::makeSyntheticBlock(o);
        Calibration& cal = s.block.sensors[0].calibration;
        ASSERT_EQ(cal.p2, 0.0);
        cal.p1 = p1;
        cal.p3 = 0.01;
        s.block.sensors[0].fitFlags = flags;
        const Calibration before = cal;
        SFM::BlockOptimizer opt(s.block);
        BundleOptions options = solveOptions(RobustKind::None);
        options.maxIterations = 10;
        ASSERT_TRUE(opt.solve(options, nullptr));
        EXPECT_NE(cal.f, before.f);
        if (p1 == 0) {
            EXPECT_EQ(opt.planeBlocks[0].fitFlags, 1 << kParamF);
            EXPECT_EQ(cal.p3, before.p3);
            EXPECT_EQ(cal.p4, before.p4);
        } else {
            EXPECT_EQ(opt.planeBlocks[0].fitFlags, flags);
            EXPECT_NE(cal.p3, before.p3);
        }
    }
}

#ifdef ORB_HAVE_CERES

// Ceres, estimating the same terms with the same parameterisation, reaches the same final cost.
TEST(SensorTypes, FinalCostEqualsCeres) {
    for (const SensorCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "sensor type " << static_cast<int>(c.type));
        testing::SyntheticBlock s = sensorBlock(c, c.robustKind == RobustKind::None ? 0.0 : 0.1);

        const std::vector<std::int32_t> estimated = {c.estimated};
        const testing::CeresSolution summary =
            testing::solveWithCeres(s.block, c.robustKind, 2.0, &estimated);
        ASSERT_TRUE(summary.usable) << summary.report;

        SFM::BlockOptimizer ours(s.block);
        ASSERT_TRUE(ours.solve(solveOptions(c.robustKind), nullptr));
        const double cost = ours.trialCost(nullptr);
        EXPECT_NEAR(cost, summary.finalCost, 1e-6 * summary.finalCost)
            << "ours " << cost << ", Ceres " << summary.finalCost << " after " << summary.iterations
            << " iterations";
    }
}

#else

TEST(SensorTypes, FinalCostEqualsCeres) {
    GTEST_SKIP() << "Ceres Solver (libceres-dev) is not installed: the oracle comparison of the "
                    "bundle adjustment per sensor type cannot run";
}

#endif

}  // namespace block_optimizer_sensor_types_test

}  // namespace orb
