#include "alignment/sfm/growth_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/testing/test_alignment_params.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace growth_calibration_test {

constexpr std::int32_t kGrowthTerms = (1 << kParamF) | (1 << kParamK1) | (1 << kParamK2);

// The true poses and points of a synthetic block with its noisy observations, one frame
// sensor plane asking for f, k1 and k2 as growth does.
CameraBlock adjustedBlock(testing::SyntheticOptions options) {
    options.sensorTypes = {Calibration::frame};
    options.markers = 0;
    options.noise = 0.5;
    const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
    CameraBlock block = synthetic.truth;
    block.obs = synthetic.block.obs;
    block.sensors[0].fitFlags = kGrowthTerms;
    return block;
}

// Cameras on rings around the points, looking at them from many directions.
CameraBlock convergentBlock() {
    testing::SyntheticOptions options;
    options.cameras = 24;
    options.points = 600;
    options.depthRange = 1.0;
    return adjustedBlock(options);
}

// Parallel nadir views (turned by up to 3 degrees) of ground with little relief: points within 5
// of the ground, cameras 1000 up and 350 apart.
CameraBlock nadirBlock() {
    testing::SyntheticOptions options;
    options.aerial = true;
    options.cameras = 20;
    options.gridColumns = 5;
    options.height = 1000;
    options.spacing = 350;
    options.points = 600;
    return adjustedBlock(options);
}

TEST(GrowthCalibration, CornerSigmasTellADeterminedCalibrationFromAnUndeterminedOne) {
    CameraBlock convergent = convergentBlock();
    const Calibration before = convergent.sensors[0].calibration;
    const std::vector<double> ring = calibrationCornerSigmas(convergent, false);
    ASSERT_EQ(ring.size(), 1u);
    // Measured: 0.79 corner pixels for the rings, 22 for the nadir grid.
    EXPECT_LT(ring[0], GrowthCalibrationOptions().determinedCornerPixels);
    CameraBlock nadir = nadirBlock();
    const std::vector<double> grid = calibrationCornerSigmas(nadir, false);
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_GT(grid[0], 10 * GrowthCalibrationOptions().determinedCornerPixels) << grid[0];
    // Nothing of the block changes, its stored covariance included.
    EXPECT_EQ(convergent.sensors[0].calibration.f, before.f);
    EXPECT_TRUE(convergent.sensors[0].covariance.empty());
    EXPECT_EQ(convergent.sensors[0].fitFlags, kGrowthTerms);
    // Under adaptive fitting f counts even when not asked for; a fixed plane has nothing to
    // determine.
    convergent.sensors[0].fitFlags = 0;
    EXPECT_EQ(calibrationCornerSigmas(convergent, false)[0], 0.0);
    EXPECT_GT(calibrationCornerSigmas(convergent, true)[0], 0.0);
    convergent.sensors[0].fitFlags = kGrowthTerms;
    convergent.sensors[0].calibrationFixed = true;
    EXPECT_EQ(calibrationCornerSigmas(convergent, false)[0], 0.0);
    // A block without an aligned camera determines nothing.
    for (BlockCamera& camera : nadir.cameras) {
        camera.aligned = false;
    }
    EXPECT_EQ(calibrationCornerSigmas(nadir, false)[0], std::numeric_limits<double>::infinity());
}

// The threshold of a determined calibration, just above and just below the block's sigma: the
// plane is held in the first refinement either way (nothing is determined yet), and in the
// next one only when its sigma was above the threshold. Held, with its sigma that near the
// threshold, it is tried released after each refinement: a refinement with it free, undone here
// (it lowers no error) and the plane held again, and then again after the next.
TEST(GrowthCalibration, APlaneIsFreedOnceItsSigmaIsWithinTheThreshold) {
    CameraBlock probe = convergentBlock();
    const double sigma = calibrationCornerSigmas(probe, false)[0];
    ASSERT_GT(sigma, 0.0);
    struct Case {
        double threshold;
        bool freed;
        std::vector<bool> held;  // the plane held in each refinement
    };
    const Case cases[] = {{1.01 * sigma, true, {true, false}},
                          {0.99 * sigma, false, {true, false, true, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        CameraBlock block = convergentBlock();
        const double f = block.sensors[0].calibration.f;
        AlignmentSettings settings = testing::testBlockSettings();
        settings.growthCalibration.determinedCornerPixels = c.threshold;
        std::vector<bool> heldDuringRefinement;
        const auto refine = [&] {
            heldDuringRefinement.push_back(block.sensors[0].calibrationFixed);
        };
        std::vector<std::uint8_t> determined;
        refineGrowing(block, settings, determined, refine);
        EXPECT_EQ(determined,
                  std::vector<std::uint8_t>{c.freed ? std::uint8_t(1) : std::uint8_t(0)});
        refineGrowing(block, settings, determined, refine);
        EXPECT_EQ(heldDuringRefinement, c.held);
        EXPECT_EQ(block.sensors[0].calibration.f, f);
        EXPECT_FALSE(block.sensors[0].calibrationFixed);  // the plane's own flag is back
    }
    // Infinity never holds; a plane fixed by its owner stays fixed.
    CameraBlock block = convergentBlock();
    AlignmentSettings settings = testing::testBlockSettings();
    settings.growthCalibration.determinedCornerPixels = std::numeric_limits<double>::infinity();
    std::vector<std::uint8_t> determined;
    bool held = true;
    refineGrowing(block, settings, determined, [&] { held = block.sensors[0].calibrationFixed; });
    EXPECT_FALSE(held);
    block.sensors[0].calibrationFixed = true;
    refineGrowing(block, settings, determined, [&] { held = block.sensors[0].calibrationFixed; });
    EXPECT_TRUE(held);
    EXPECT_TRUE(block.sensors[0].calibrationFixed);
}

TEST(GrowthCalibration, ImplausibleCalibrationsAreThoseNoLensHas) {
    const GrowthCalibrationOptions options;  // f within 0.1 .. 10 times 1600, |k|, |p| up to 1
    struct Case {
        const char* what;
        double f, cx, cy, k1, p2;
        bool implausible;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"ordinary", 1400, 12, -7, -0.05, 2e-4, false},
        {"f just above the lower bound", 160.5, 0, 0, 0, 0, false},
        {"f just below the lower bound", 159.5, 0, 0, 0, 0, true},
        {"f just below the upper bound", 15990, 0, 0, 0, 0, false},
        {"f just above the upper bound", 16010, 0, 0, 0, 0, true},
        {"cx just inside the image", 1400, 799, 0, 0, 0, false},
        {"cx just outside the image", 1400, -801, 0, 0, 0, true},
        {"cy just outside the image", 1400, 0, 601, 0, 0, true},
        {"k1 just within the bound", 1400, 0, 0, -0.99, 0, false},
        {"k1 just beyond the bound", 1400, 0, 0, 1.01, 0, true},
        {"p2 just beyond the bound", 1400, 0, 0, 0, -1.01, true},
        {"f not a number", nan, 0, 0, 0, 0, true},
        {"k1 not a number", 1400, 0, 0, nan, 0, true},
    };
    for (const Case& c : cases) {
        Calibration calibration = testing::syntheticCalibration(Calibration::frame);
        calibration.f = c.f;
        calibration.cx = c.cx;
        calibration.cy = c.cy;
        calibration.k1 = c.k1;
        calibration.k2 = 0;
        calibration.p2 = c.p2;
        EXPECT_EQ(implausibleCalibration(calibration, options), c.implausible) << c.what;
    }
}

TEST(GrowthCalibration, OptionsCheckNamesWhatIsWrong) {
    EXPECT_EQ(GrowthCalibrationOptions().check(), "");
    struct Case {
        const char* field;
        GrowthCalibrationOptions options;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases(6);
    cases[0] = {"determinedCornerPixels", {}};
    cases[0].options.determinedCornerPixels = -1;
    cases[1] = {"determinedCornerPixels", {}};
    cases[1].options.determinedCornerPixels = nan;
    cases[2] = {"focal ratios", {}};
    cases[2].options.minFocalRatio = 0;
    cases[3] = {"focal ratios", {}};
    cases[3].options.maxFocalRatio = 0.05;
    cases[4] = {"focal ratios", {}};
    cases[4].options.maxFocalRatio = inf;
    cases[5] = {"maxDistortion", {}};
    cases[5].options.maxDistortion = -0.1;
    for (const Case& c : cases) {
        EXPECT_NE(c.options.check().find(c.field), std::string::npos) << c.field;
    }
    GrowthCalibrationOptions never;
    never.determinedCornerPixels = inf;
    EXPECT_EQ(never.check(), "");
}

// A refinement that leaves the calibration implausible is undone (poses included) and run again
// with the plane held; a plausible one is kept.
TEST(GrowthCalibration, AnImplausibleRefinementIsUndoneAndRepeatedWithThePlaneHeld) {
    CameraBlock block = convergentBlock();
    const double f = block.sensors[0].calibration.f;
    const double x = block.stations[0].position[0], y = block.stations[0].position[1];
    int runs = 0;
    const auto refine = [&] {
        ++runs;
        if (block.sensors[0].calibrationFixed) {
            block.stations[0].position[1] += 1;
        } else {
            block.sensors[0].calibration.f = 20;  // what a runaway leaves
            block.stations[0].position[0] += 1;
        }
    };
    testing::LogCapture log;
    const std::vector<std::uint8_t> held =
        refineRefusingImplausible(block, {0}, GrowthCalibrationOptions(), refine);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(held, std::vector<std::uint8_t>{1});
    EXPECT_EQ(block.sensors[0].calibration.f, f);
    EXPECT_EQ(block.stations[0].position[0], x);
    EXPECT_EQ(block.stations[0].position[1], y + 1);
    EXPECT_FALSE(block.sensors[0].calibrationFixed);
    EXPECT_NE(log.out().find("sensor 0 plane 0: implausible calibration f 20"), std::string::npos)
        << log.out();

    runs = 0;
    log.clear();
    const auto plausible = [&] {
        ++runs;
        block.sensors[0].calibration.f = 1.01 * f;
    };
    EXPECT_EQ(refineRefusingImplausible(block, {0}, GrowthCalibrationOptions(), plausible),
              std::vector<std::uint8_t>{0});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(block.sensors[0].calibration.f, 1.01 * f);
    EXPECT_EQ(log.out(), "");
}

TEST(GrowthCalibration, AHoldIsReleasedWhenTheRefinementThrows) {
    CameraBlock block = convergentBlock();
    EXPECT_THROW(refineRefusingImplausible(block, {1}, GrowthCalibrationOptions(),
                                           [] { throw std::runtime_error("aborted"); }),
                 std::runtime_error);
    EXPECT_FALSE(block.sensors[0].calibrationFixed);
}

// After growth, a plane still held (here 2 % long of the truth the observations come from) is
// released in a refinement of its own: kept as that left it when the refinement lowers the
// reprojection errors and the block then determines the plane (the rings), put back exactly as
// it was when the block does not determine it (the nadir grid), when the errors do not fall (a
// plane held at the truth), or when the refinement left it implausible; nothing runs for a plane
// growth already freed, nor when the threshold holds every calibration to the end (0) or none
// (infinity).
TEST(GrowthCalibration, ACalibrationHeldToTheEndOfGrowthIsKeptFreeWhereTheBlockDeterminesIt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool nadir;                // the nadir grid, else the rings
        double start;              // f held, over the truth
        double focal;              // what the refinement makes of f, over the truth
        double threshold;          // determinedCornerPixels
        std::uint8_t freedBefore;  // growth had found the plane determined
        int runs;                  // refinements run
        bool kept;                 // the block stays as the refinement left it
    };
    const Case cases[] = {
        {"rings", false, 1.02, 1.0, 1.0, 0, 1, true},
        {"nadir grid", true, 1.02, 1.0, 1.0, 0, 1, false},
        {"no gain", false, 1.0, 1.0 + 1e-7, 1.0, 0, 1, false},
        {"implausible", false, 1.02, 1e-5, 1.0, 0, 2, false},
        {"freed during growth", false, 1.02, 1.0, 1.0, 1, 0, false},
        {"held to the end", false, 1.02, 1.0, 0.0, 0, 0, false},
        {"never held", false, 1.02, 1.0, inf, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = c.nadir ? nadirBlock() : convergentBlock();
        const double truth = block.sensors[0].calibration.f;
        block.sensors[0].calibration.f = c.start * truth;
        const double x = block.stations[1].position[0];
        AlignmentSettings settings = testing::testBlockSettings();
        settings.growthCalibration.determinedCornerPixels = c.threshold;
        std::vector<std::uint8_t> determined{c.freedBefore};
        int runs = 0;
        const auto refine = [&] {
            ++runs;
            if (!block.sensors[0].calibrationFixed) {
                block.sensors[0].calibration.f = c.focal * truth;
                block.stations[1].position[0] += 1e-9;
            }
        };
        testing::LogCapture log;
        EXPECT_EQ(releaseHeldCalibrations(block, settings, determined, refine), c.kept);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(block.sensors[0].calibration.f, (c.kept ? c.focal : c.start) * truth);
        EXPECT_EQ(block.stations[1].position[0], c.kept ? x + 1e-9 : x);
        EXPECT_EQ(determined,
                  std::vector<std::uint8_t>{c.kept || c.freedBefore != 0 ? std::uint8_t(1)
                                                                         : std::uint8_t(0)});
        EXPECT_FALSE(block.sensors[0].calibrationFixed);
    }
}

// During growth a held plane is tried released when its sigma is above the threshold but within
// kReleaseTrialShare of it: just within, a refinement that puts f back from 2 % long (lowering
// the error) frees the plane and keeps that f; just beyond, no trial runs.
TEST(GrowthCalibration, APlaneHeldNearTheThresholdIsTriedReleased) {
    CameraBlock probe = convergentBlock();
    const double truth = probe.sensors[0].calibration.f;
    probe.sensors[0].calibration.f = 1.02 * truth;
    const double sigma = calibrationCornerSigmas(probe, false)[0];
    ASSERT_TRUE(std::isfinite(sigma));
    struct Case {
        double threshold;  // determinedCornerPixels
        bool tried;
    };
    for (const Case c : {Case{sigma / kReleaseTrialShare * 1.01, true},
                         Case{sigma / kReleaseTrialShare * 0.99, false}}) {
        SCOPED_TRACE(c.threshold);
        CameraBlock block = convergentBlock();
        block.sensors[0].calibration.f = 1.02 * truth;
        AlignmentSettings settings = testing::testBlockSettings();
        settings.growthCalibration.determinedCornerPixels = c.threshold;
        std::vector<bool> heldDuringRefinement;
        std::vector<std::uint8_t> determined;
        refineGrowing(block, settings, determined, [&] {
            heldDuringRefinement.push_back(block.sensors[0].calibrationFixed);
            if (!block.sensors[0].calibrationFixed) {
                block.sensors[0].calibration.f = truth;
            }
        });
        const std::vector<bool> expected =
            c.tried ? std::vector<bool>{true, false} : std::vector<bool>{true};
        EXPECT_EQ(heldDuringRefinement, expected);
        EXPECT_EQ(determined,
                  std::vector<std::uint8_t>{c.tried ? std::uint8_t(1) : std::uint8_t(0)});
        EXPECT_EQ(block.sensors[0].calibration.f, c.tried ? truth : 1.02 * truth);
    }
}

// The release stands only where it lowers the RMS reprojection error to kReleasedErrorShare of
// what it was: a plane held just far enough off the truth for the refinement that puts it back to
// lower the error to 0.9 of what it was, and a little nearer or farther.
TEST(GrowthCalibration, AReleaseStandsWhereItLowersTheErrorsByATenth) {
    CameraBlock probe = convergentBlock();
    const double truth = probe.sensors[0].calibration.f;
    const double atTruth = pointVariance(probe);
    // The offset of f at which the error is atTruth / kReleasedErrorShare, by bisection.
    const auto errorAt = [&](double offset) {
        probe.sensors[0].calibration.f = (1 + offset) * truth;
        return pointVariance(probe);
    };
    double low = 0, high = 0.01;
    ASSERT_GT(errorAt(high), atTruth / kReleasedErrorShare);
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (low + high);
        (errorAt(mid) > atTruth / kReleasedErrorShare ? high : low) = mid;
    }
    for (const double share : {1.02, 0.98}) {
        SCOPED_TRACE(share);
        CameraBlock block = convergentBlock();
        block.sensors[0].calibration.f = (1 + share * high) * truth;
        AlignmentSettings settings = testing::testBlockSettings();
        std::vector<std::uint8_t> determined{0};
        const bool kept = releaseHeldCalibrations(block, settings, determined,
                                                  [&] { block.sensors[0].calibration.f = truth; });
        EXPECT_EQ(kept, share > 1);
        EXPECT_EQ(block.sensors[0].calibration.f, kept ? truth : (1 + share * high) * truth);
    }
}

}  // namespace growth_calibration_test
}  // namespace orb
