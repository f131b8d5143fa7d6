// Ceres Solver as an independent minimiser of the same bundle adjustment problem.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/testing/ceres_oracle.h"
#include "alignment/bundle/testing/synthetic_block.h"

namespace orb {
namespace block_optimizer_ceres_test {

#ifdef ORB_HAVE_CERES

// The templated projection of the Ceres problem is the system's Calibration::project.
TEST(CeresOracle, ProjectionAgreesWithTheCalibration) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    for (const auto type :
         {Calibration::ideal, Calibration::frame, Calibration::fisheye,
          Calibration::equisolid_fisheye, Calibration::spherical, Calibration::transverse_spherical,
          Calibration::cylindrical, Calibration::transverse_cylindrical}) {
        Calibration c = testing::syntheticCalibration(type);
        c.b1 = 0.7;
        c.b2 = -0.4;
        c.k3 = 0.001;
        c.p3 = 0.01;
        c.s1 = 1e-4;
        double k[testing::kCeresIntrinsics];
        for (int n = 0; n < testing::kCeresIntrinsics; ++n) {
            k[n] = *c.parameter(static_cast<std::uint32_t>(n));
        }
        for (int i = 0; i < 20; ++i) {
            const double p[3] = {u(rng), u(rng), 1.0};
            double pixel[2];
            testing::ceresProjection(static_cast<int>(type), 1600.0, 1200.0, k, p, pixel);
            const vector2<double> expected = c.project({p[0], p[1], p[2]});
            EXPECT_NEAR(pixel[0], expected.x, 1e-9) << type;
            EXPECT_NEAR(pixel[1], expected.y, 1e-9) << type;
        }
    }
}

struct CeresCase {
    const char* name;
    RobustKind robustKind;
    double outliers;
    int markers;  // with projections, a marker-marker and a marker-camera scale bar
};

// Both minimisers reach the same final cost from the same start, within 1e-6 relative: tie points
// under each loss, and markers with their projections and scale bars.
TEST(CeresOracle, FinalCostEqualsCeres) {
    for (const CeresCase c :
         {CeresCase{"plain", RobustKind::None, 0.0, 0},
          CeresCase{"huber", RobustKind::Huber, 0.1, 0},
          CeresCase{"cauchy", RobustKind::Cauchy, 0.1, 0},
          CeresCase{"huber, markers and scale bars", RobustKind::Huber, 0.1, 4}}) {
        testing::SyntheticOptions o;
        o.cameras = 15;
        o.points = 500;
        o.markers = c.markers;
        o.noise = 0.5;
        o.outlierFraction = c.outliers;
        o.maxObservationsPerPoint = 10;
        o.depthRange = 0.8;
        o.seed = 31;
        testing::SyntheticBlock s = testing::makeSyntheticBlock(o);

        const testing::CeresSolution summary = testing::solveWithCeres(s.block, c.robustKind, 2.0);
        ASSERT_TRUE(summary.usable) << summary.report;

        SFM::BlockOptimizer ours(s.block);
        BundleOptions bundle;
        bundle.verbosity = 0;
        bundle.maxIterations = 200;
        bundle.tolerance = 1e-13;
        bundle.robustKind = c.robustKind;
        bundle.robustScale = 2.0;
        ASSERT_TRUE(ours.solve(bundle, nullptr));
        // The same terms on both sides: every plain term and every point projection.
        std::vector<std::size_t> terms, pairs;
        std::size_t count = ours.residualList(terms);
        EXPECT_EQ(count, c.markers == 0 ? 0u : ours.markerProjections.size() + 2);
        for (std::size_t e = 0; e < ours.eliminatedBlockCount(); ++e) {
            ours.residualsOfBlock(e, pairs);
            count += pairs.size();
        }
        EXPECT_EQ(summary.residualBlocks, count);
        const double cost = ours.trialCost(nullptr);
        EXPECT_NEAR(cost, summary.finalCost, 1e-6 * summary.finalCost)
            << c.name << ": ours " << cost << ", Ceres " << summary.finalCost << " after "
            << summary.iterations << " iterations";
    }
}

#else

TEST(CeresOracle, FinalCostEqualsCeres) {
    GTEST_SKIP() << "Ceres Solver (libceres-dev) is not installed: the oracle comparison of the "
                    "bundle adjustment cannot run";
}

#endif

}  // namespace block_optimizer_ceres_test

}  // namespace orb
