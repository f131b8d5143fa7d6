#include "alignment/sfm/point_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace point_triangulation_test {

using testing::SmallBlock;

AlignmentSettings quietSettings(double threshold, std::int64_t minImages = 2) {
    AlignmentSettings s;
    s.modelThreshold = threshold;
    s.minImages = minImages;
    s.verbose = 0;
    return s;
}

double distance(const double* a, const double* b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Synthetic ring of cameras with known truth: 0.5 pixel noise and 10% of the observations moved
// by 20 to 60 pixels. Every point that survives must lie within a tolerance derived from the
// noise, and most of the clean points must survive.
TEST(PointTriangulation, RecoversSyntheticPointsWithinTheNoiseAndDropsOutliers) {
    testing::SyntheticOptions options;
    options.cameras = 18;
    options.markers = 3;
    options.noise = 0.5;
    options.outlierFraction = 0.1;
    options.seed = 7;
    options.points = 1000;
    options.maxObservationsPerPoint = 5;
    const testing::SyntheticBlock synthetic = testing::makeSyntheticBlock(options);
    CameraBlock block = synthetic.truth;
    block.obs = synthetic.block.obs;  // true poses, noisy observations
    for (BlockMarker& m : block.markers) {
        m.projections = synthetic.block.markers[&m - block.markers.data()].projections;
        m.hasPosition = false;
    }
    for (BlockPoint& p : block.points) {
        p.position[0] = p.position[1] = p.position[2] = 0;
    }
    const double threshold = 6 * options.noise;  // 6 sigma: clean rays pass, outliers do not
    preparePoints(block, quietSettings(threshold));

    // Tolerances from the noise: one pixel of noise at the farthest depth over the smallest focal
    // length (the lateral error of one ray); the mean over several rays with wide baselines lies
    // below it, the worst point within a few times it.
    double minF = 1e9, maxDepth = 0;
    for (const BlockSensor& s : block.sensors) {
        minF = std::min(minF, s.calibration.f);
    }
    for (const BlockStation& s : block.stations) {
        maxDepth = std::max(maxDepth, std::hypot(s.position[0], s.position[1], s.position[2]) +
                                          options.sceneSize * 1.5);
    }
    const double sigma = options.noise * maxDepth / minF;
    const double tolerance = 4 * sigma;

    std::size_t clean = 0, cleanValid = 0, valid = 0;
    double sumSquared = 0;
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        const BlockPoint& p = block.points[i];
        bool hasOutlier = false;
        for (std::uint64_t k = block.ofs[p.track]; k < block.ofs[p.track + 1]; ++k) {
            const BlockObservation& noisy = block.obs[k];
            const BlockObservation& exact = synthetic.truth.obs[k];
            hasOutlier |= std::hypot(noisy.x - exact.x, noisy.y - exact.y) > 10;
        }
        if ((p.flags & kPointValid) != 0) {
            ++valid;
            EXPECT_FALSE(p.infinite);
            const double e = distance(p.position, synthetic.truth.points[i].position);
            EXPECT_LT(e, tolerance) << "point " << i;
            sumSquared += e * e;
            EXPECT_FALSE(hasOutlier) << "point " << i << " kept an outlying observation";
            EXPECT_GT(p.footprint, 0);
        }
        if (!hasOutlier) {
            ++clean;
            cleanValid += (p.flags & kPointValid) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(clean, 100u);
    EXPECT_GE(double(cleanValid), 0.9 * double(clean));
    EXPECT_LT(valid, block.points.size());  // outliers cost some points
    EXPECT_LT(std::sqrt(sumSquared / double(valid)), sigma);
    for (std::size_t m = 0; m < block.markers.size(); ++m) {
        ASSERT_TRUE(block.markers[m].hasPosition);
        EXPECT_LT(distance(block.markers[m].position, synthetic.truth.markers[m].position),
                  tolerance);
    }
}

TEST(PointTriangulation, OneStationGivesADirectionAndOneViewNothing) {
    SmallBlock b;
    const double c0[3] = {0, 0, 0};
    const std::uint32_t i0 = b.addCamera(c0);
    const std::uint32_t i1 = b.addCamera(c0, 0);  // same station
    const double X[3] = {1, 2, 10};
    b.addPoint(X, {i0, i1});
    b.addPoint(X, {i0});
    EXPECT_EQ(addPoints(b.block, 1.0), 1u);
    const BlockPoint& p = b.block.points[0];
    ASSERT_EQ(p.flags & kPointValid, kPointValid);
    EXPECT_TRUE(p.infinite);
    const double n = std::hypot(1.0, 2.0, 10.0);
    EXPECT_NEAR(p.position[0], 1 / n, 1e-6);
    EXPECT_NEAR(p.position[1], 2 / n, 1e-6);
    EXPECT_NEAR(p.position[2], 10 / n, 1e-6);
    EXPECT_EQ(b.block.points[1].flags & kPointValid, 0);
}

// Residuals against the threshold: the far filter keeps a residual equal to the threshold,
// compares unscaled when the size is 0, and divides by the size otherwise.
TEST(PointTriangulation, FarFilterComparesScaledResidualsStrictly) {
    struct Case {
        float offset;
        float size;
        bool kept;
    };
    const Case cases[] = {
        {2.0f, 1.0f, true},   // equal to the threshold: kept
        {2.5f, 1.0f, false},  // above: removed
        {3.0f, 2.0f, true},   // 1.5 after scaling
        {3.0f, 0.0f, false},  // size 0: compared unscaled
    };
    for (const Case& c : cases) {
        SmallBlock b;
        const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0};
        const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
        const double X[3] = {0, 0, 10};
        b.addPoint(X, {i0, i1}, c.offset, c.size, kPointValid);
        std::copy(X, X + 3, b.block.points[0].position);
        EXPECT_EQ(removeFarPoints(b.block, 2.0), c.kept ? 0u : 1u) << c.offset << " / " << c.size;
        EXPECT_EQ((b.block.points[0].flags & kPointValid) != 0, c.kept);
    }
}

TEST(PointTriangulation, InvisibleFilterSkipsPanoramicPlanes) {
    struct Case {
        Calibration::Type type;
        bool removed;
    };
    const Case cases[] = {{Calibration::frame, true},
                          {Calibration::fisheye, true},
                          {Calibration::spherical, false},
                          {Calibration::cylindrical, false}};
    for (const Case& c : cases) {
        SmallBlock b({c.type});
        const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0};
        const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
        const double front[3] = {0, 0, 10};
        b.addPoint(front, {i0, i1}, 0, 1, kPointValid);
        const double behind[3] = {1, 1, -10};
        std::copy(behind, behind + 3, b.block.points[0].position);
        EXPECT_EQ(removeInvisiblePoints(b.block), c.removed ? 1u : 0u) << c.type;
    }
}

TEST(PointTriangulation, InaccurateFilterNeedsTwoAlignedViewsAndSkipsDirections) {
    SmallBlock b;
    const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0};
    const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
    const std::uint32_t i2 = b.addCamera(c1, -1, 0, false);  // not aligned
    const double X[3] = {1, 1, 10};
    b.addPoint(X, {i0, i1}, 0, 1, kPointValid);  // well conditioned
    b.addPoint(X, {i0, i2}, 0, 1, kPointValid);  // one aligned view
    b.addPoint(X, {i0, i2}, 0, 1, kPointValid);  // the same, but a direction
    for (BlockPoint& p : b.block.points) {
        std::copy(X, X + 3, p.position);
    }
    b.block.points[2].infinite = true;
    EXPECT_EQ(removeInaccuratePoints(b.block, kInaccuracyBound), 1u);
    EXPECT_NE(b.block.points[0].flags & kPointValid, 0);
    EXPECT_EQ(b.block.points[1].flags & kPointValid, 0);
    EXPECT_NE(b.block.points[2].flags & kPointValid, 0);
}

TEST(PointTriangulation, WeakPointsAreTwoViewPointsOfUnlinkedCameras) {
    struct Case {
        bool shareStation;  // cameras 0 and 1 on one station
        bool tripleLink;    // a three-view point joins all three cameras
        int aligned;
        int expectedRemoved;
    };
    const Case cases[] = {
        {false, false, 3, 3},  // every two-view point is weak
        {true, false, 3, 2},   // the pair on one station keeps its point
        {false, true, 3, 0},   // the triple links every pair
        {false, false, 2, 0},  // two aligned cameras: nothing happens
    };
    for (const Case& c : cases) {
        SmallBlock b;
        const double centres[3][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
        std::uint32_t im[3];
        for (int k = 0; k < 3; ++k) {
            im[k] = b.addCamera(centres[k], c.shareStation && k == 1 ? 0 : -1, 0, k < c.aligned);
        }
        const double X[3] = {1, 1, 10};
        b.addPoint(X, {im[0], im[1]}, 0, 1, kPointValid);
        b.addPoint(X, {im[1], im[2]}, 0, 1, kPointValid);
        b.addPoint(X, {im[0], im[2]}, 0, 1, kPointValid);
        if (c.tripleLink) {
            b.addPoint(X, {im[0], im[1], im[2]}, 0, 1, kPointValid);
        }
        if (c.aligned == 2) {
            // Only two aligned cameras: make the third a camera of no point.
            b.block.cameras[2].aligned = false;
        }
        EXPECT_EQ(removeWeakPoints(b.block), std::uint64_t(c.expectedRemoved))
            << c.shareStation << c.tripleLink << c.aligned;
    }
}

TEST(PointTriangulation, FixedOnlyPointsAreNeitherTriangulatedNorFiltered) {
    SmallBlock b;
    const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0};
    const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
    const double X[3] = {1, 1, 10};
    b.addPoint(X, {i0, i1}, 0, 1, kPointInFixedCamerasOnly);
    b.addPoint(X, {i0, i1}, 50, 1, kPointInFixedCamerasOnly | kPointValid);  // far, but fixed
    EXPECT_EQ(addPoints(b.block, 2.0), 0u);
    EXPECT_EQ(removeFarPoints(b.block, 2.0), 0u);
    EXPECT_EQ(b.block.points[0].flags & kPointValid, 0);
    EXPECT_NE(b.block.points[1].flags & kPointValid, 0);
    // removeShortTracks treats it like any valid point.
    EXPECT_EQ(removeShortTracks(b.block, 3), 1u);
}

TEST(PointTriangulation, UpdatePointsReportsAddedMinusRemoved) {
    SmallBlock b;
    // A baseline along y, so an offset in x is not absorbed by the depth.
    const double c0[3] = {0, 0, 0}, c1[3] = {0, 5, 0};
    const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
    const double X[3] = {1, 1, 10};
    b.addPoint(X, {i0, i1});                      // added
    b.addPoint(X, {i0, i1}, 40, 1, kPointValid);  // far
    b.addPoint(X, {i0, i1}, 40, 1, kPointValid);  // far
    b.block.points[1].position[2] = b.block.points[2].position[2] = 10;
    testing::LogCapture log;
    const std::int64_t change = updatePoints(b.block, quietSettings(2.0), 2.0);
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(change, -1);
    AlignmentSettings loud = quietSettings(2.0);
    loud.verbose = 1;
    log.clear();
    invalidatePoints(b.block);
    (void)updatePoints(b.block, loud, 2.0);
    EXPECT_EQ(log.out(),
              "adding 1 points, 0 far (2 threshold), 0 inaccurate, 0 invisible, 0 weak\n");
}

// Damaged blocks: observations naming images outside the block, an offset table that does not
// fit, and NaN pixels are ignored without reading out of bounds.
TEST(PointTriangulation, DamagedBlocksAreSkippedNotRead) {
    SmallBlock b;
    const double c0[3] = {0, 0, 0}, c1[3] = {5, 0, 0};
    const std::uint32_t i0 = b.addCamera(c0), i1 = b.addCamera(c1);
    const double X[3] = {1, 1, 10};
    b.addPoint(X, {i0, i1});
    b.addPoint(X, {i0, i1});
    b.addPoint(X, {i0, i1});
    b.block.obs[0].image = 1000;                                 // point 0: one usable view
    b.block.obs[2].x = std::numeric_limits<float>::quiet_NaN();  // point 1: NaN pixel
    b.block.points[2].track = 77;                                // point 2: no such track
    BlockMarker marker;
    marker.projections = {{999, 1, 1}, {0, std::nan(""), 1}, {1, 500, 500}};
    b.block.markers.push_back(marker);
    const AlignmentSettings s = quietSettings(2.0);
    preparePoints(b.block, s);
    for (const BlockPoint& p : b.block.points) {
        EXPECT_EQ(p.flags & kPointValid, 0);
    }
    EXPECT_FALSE(b.block.markers[0].hasPosition);
    b.block.ofs.back() = 1u << 30;  // offsets past the observations
    for (BlockPoint& p : b.block.points) {
        p.flags = kPointValid;
        p.track = 2;
    }
    EXPECT_EQ(removeFarPoints(b.block, 2.0), 0u);
    EXPECT_EQ(removeShortTracks(b.block, 2), 3u);
}

}  // namespace point_triangulation_test

}  // namespace orb
