/*
 * Checks the removal, append and memory report functions on small blocks whose outcome can be
 * worked out by hand. threeCameras supplies a block in which one parameter sets the support of
 * camera 2, and the tests read the flags back from the block or compare captured log text. The
 * similarity test checks geometry rather than stored numbers: it compares where a camera sees a
 * point before and after the move.
 */
#include "alignment/sfm/block_maintenance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "alignment/bundle/testing/synthetic_block.h"
#include "alignment/sfm/testing/small_blocks.h"
#include "foundation/testing/log_capture.h"
#include "numeric/rotation.h"

namespace orb {
namespace block_maintenance_test {

using testing::SmallBlock;

// Three cameras on three stations; camera 2 sees `extra` valid points with camera 0 (plus the
// three-view points every camera sees).
SmallBlock threeCameras(int shared, int extra) {
    SmallBlock b;
    const double centres[3][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
    for (const auto& c : centres) {
        b.addCamera(c);
    }
    const double X[3] = {1, 1, 10};
    // Shared points come first and are seen by cameras 0 and 1 only, so they give camera 2 no
    // support. With shared = 5 the extra points start at index 5.
    for (int k = 0; k < shared; ++k) {
        b.addPoint(X, {0, 1}, 0, 1, kPointValid);
    }
    for (int k = 0; k < extra; ++k) {
        b.addPoint(X, {0, 2}, 0, 1, kPointValid);
    }
    return b;
}

TEST(BlockMaintenance, CamerasNeedMoreThanTwoSupportingObservations) {
    struct Case {
        int extra;        // points camera 2 shares with camera 0
        bool fixed;       // camera 2 fixed
        int markerViews;  // positioned marker projections in camera 2
        // Expected for camera 2, for the extra points and for station 2 alike, as the three stand
        // or fall together.
        bool keepsCamera2;
    };
    const Case cases[] = {
        {3, false, 0, true},   // three supporting observations
        {2, false, 0, false},  // two: removed
        {2, true, 0, true},    // unless fixed
        {2, false, 1, true},   // a marker projection counts as support
    };
    for (const Case& c : cases) {
        SmallBlock b = threeCameras(5, c.extra);
        b.block.cameras[2].fixed = c.fixed;
        if (c.markerViews > 0) {
            BlockMarker m;
            m.hasPosition = true;
            // Image 2 belongs to camera 2; this projection raises its support from 2 to 3 though
            // no further point is involved.
            m.projections.push_back({2, 1, 1});
            b.block.markers.push_back(m);
        }
        testing::LogCapture capture;
        removeInvalid(b.block, 0);
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(b.block.cameras[2].aligned, c.keepsCamera2) << c.extra << c.fixed;
        EXPECT_TRUE(b.block.cameras[0].aligned);
        // Without camera 2 an extra point keeps one aligned view, in camera 0, and is invalidated.
        for (std::size_t p = 5; p < b.block.points.size(); ++p) {
            EXPECT_EQ((b.block.points[p].flags & kPointValid) != 0, c.keepsCamera2);
        }
        EXPECT_EQ(b.block.stations[2].hasPosition, c.keepsCamera2 || c.fixed);
    }
}

TEST(BlockMaintenance, RemovalCascadesAndReportsEveryPass) {
    // Camera 2 has two points with camera 0 and two with camera 3 (support 4); camera 3 has only
    // those two (support 2).
    SmallBlock b = threeCameras(5, 2);
    const double c3[3] = {5, 5, 0};
    b.addCamera(c3);
    const double X[3] = {1, 1, 10};
    b.addPoint(X, {2, 3}, 0, 1, kPointValid);
    b.addPoint(X, {2, 3}, 0, 1, kPointValid);
    testing::LogCapture capture;
    // Three passes: the first takes camera 3 and its two points, the second camera 2 and its two
    // points with camera 0, the third finds cameras 0 and 1 at support 5 and stops.
    removeInvalid(b.block, 1);
    const std::string log = capture.out();
    EXPECT_FALSE(b.block.cameras[3].aligned);
    // Camera 3 goes first (support 2); its points go, leaving camera 2 with 2: it goes next.
    EXPECT_FALSE(b.block.cameras[2].aligned);
    EXPECT_TRUE(b.block.cameras[0].aligned);
    EXPECT_TRUE(b.block.cameras[1].aligned);
    // Cameras are listed by key in order of removal, hence 3 before 2, and the point total sums
    // both passes.
    EXPECT_EQ(log, "removed 2 cameras: 3, 2\nremoved 2 stations\nremoved 4 points\n");
}

TEST(BlockMaintenance, FinitePointsNeedTwoStationsDirectionsDoNot) {
    SmallBlock b;
    const double c0[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        b.addCamera(c0, k == 0 ? -1 : 0);  // a panorama station
    }
    const double X[3] = {1, 1, 10};
    // Three views from one station: the finite point goes, its twin marked infinite below stays.
    b.addPoint(X, {0, 1, 2}, 0, 1, kPointValid);
    b.addPoint(X, {0, 1, 2}, 0, 1, kPointValid);
    b.block.points[1].infinite = true;
    // The extra flag makes no difference; the single view decides.
    b.addPoint(X, {0}, 0, 1, kPointValid | kPointInFixedCamerasOnly);  // one view
    EXPECT_EQ(removeUnconstrainedPoints(b.block), 2u);
    EXPECT_EQ(b.block.points[0].flags & kPointValid, 0);
    EXPECT_NE(b.block.points[1].flags & kPointValid, 0);
    EXPECT_EQ(b.block.points[2].flags & kPointValid, 0);
}

// The appended cameras see the other block's points, carried by T, where they saw them before.
TEST(BlockMaintenance, AppendCarriesCamerasThroughASimilarity) {
    testing::SyntheticOptions options;
    options.cameras = 6;
    options.points = 20;
    options.markers = 0;
    const CameraBlock other = testing::makeSyntheticBlock(options).truth;
    SmallBlock host;
    const double c0[3] = {1, 2, 3};
    host.addCamera(c0);
    // Works on a copy so that host.block still gives the sizes from before the append.
    CameraBlock block = host.block;

    const double s = 2.5;
    const Matrix3x3 R = rotationZ(0.3) * rotationX(-0.2);
    Matrix4x4 T = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Scale and rotation share the upper left part of T. Its last row stays 0 0 0 1, so
            // the check further down can leave out the homogeneous division.
            T(r, c) = s * R(r, c);
        }
    }
    T(0, 3) = 4;
    T(1, 3) = -1;
    T(2, 3) = 7;
    ASSERT_TRUE(append(block, other, T));
    ASSERT_EQ(block.cameras.size(), 1 + other.cameras.size());
    ASSERT_EQ(block.images.size(), 1 + other.images.size());
    EXPECT_EQ(block.sensors.size(), host.block.sensors.size() + other.sensors.size());
    // The host had no points and append does not bring any over.
    EXPECT_TRUE(block.points.empty());
    for (std::size_t i = 0; i < other.images.size(); ++i) {
        const BlockImage& was = other.images[i];
        const BlockImage& now = block.images[1 + i];
        EXPECT_EQ(now.camera, was.camera + 1);
        EXPECT_EQ(now.sensor, was.sensor + host.block.sensors.size());
        const BlockCamera& cw = other.cameras[was.camera];
        const BlockCamera& cn = block.cameras[now.camera];
        EXPECT_EQ(cn.station, cw.station + 1);
        EXPECT_EQ(cn.antenna, cw.antenna + 1);
        EXPECT_EQ(cn.key, cw.key);
        for (const BlockPoint& p : other.points) {
            const double* X = p.position;
            const double* c = other.stations[cw.station].position;
            const double* cNew = block.stations[cn.station].position;
            double Y[3];
            for (int r = 0; r < 3; ++r) {
                Y[r] = T(r, 0) * X[0] + T(r, 1) * X[1] + T(r, 2) * X[2] + T(r, 3);
            }
            // Camera-frame coordinates must grow by the scale alone: (1, 0, 4) before becomes
            // (2.5, 0, 10) after. Dividing by depth gives the same direction, so the point is seen
            // where it was.
            for (int r = 0; r < 3; ++r) {
                double before = 0, after = 0;
                for (int k = 0; k < 3; ++k) {
                    before += cw.rotation[3 * r + k] * (X[k] - c[k]);
                    after += cn.rotation[3 * r + k] * (Y[k] - cNew[k]);
                }
                EXPECT_NEAR(after, s * before, 1e-9);
            }
        }
    }
}

TEST(BlockMaintenance, AppendRefusesSingularTransforms) {
    SmallBlock host;
    const double c0[3] = {1, 2, 3};
    host.addCamera(c0);
    const CameraBlock before = host.block;
    Matrix4x4 singular = Matrix4x4::identity();
    // A zero on the diagonal makes the determinant 0; the NaN below is caught by the finiteness
    // check, before any inversion.
    singular(2, 2) = 0;
    Matrix4x4 nan = Matrix4x4::identity();
    nan(0, 3) = std::nan("");
    EXPECT_FALSE(append(host.block, before, singular));
    EXPECT_FALSE(append(host.block, before, nan));
    EXPECT_EQ(host.block.cameras.size(), 1u);
    EXPECT_EQ(host.block.images.size(), 1u);
    // Appending a block to itself doubles it with the identity.
    ASSERT_TRUE(append(host.block, host.block, Matrix4x4::identity()));
    ASSERT_EQ(host.block.cameras.size(), 2u);
    // The copied camera's station 0 is shifted by the one station already there.
    EXPECT_EQ(host.block.cameras[1].station, 1u);
    EXPECT_EQ(host.block.stations[1].position[2], 3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(host.block.cameras[1].rotation[i], before.cameras[0].rotation[i]);
    }
}

TEST(BlockMaintenance, PrintsMemoryUsage) {
    CameraBlock empty;
    testing::LogCapture capture;
    printMemoryUsage(empty);
    EXPECT_EQ(capture.out(),
              "block: 0 sensors, 0 cameras, 0 points, 0 projections\n"
              "block_sensors: 0 MB (0 MB allocated)\n"
              "block_cameras: 0 MB (0 MB allocated)\n"
              "block_points: 0 MB (0 MB allocated)\n"
              "block_tracks: 0 MB (0 MB allocated)\n"
              "block_obs: 0 MB (0 MB allocated)\n"
              "block_ofs: 0 MB (0 MB allocated)\n"
              "block_fre: 0 MB (0 MB allocated)\n");
    // 131072 entries of 8 bytes are 1048576 bytes. The allocated figure comes out as 1 too because
    // the vector is built at its final size and has not grown.
    std::vector<std::uint64_t> ofs(131072);  // exactly 1 MB
    capture.clear();
    printArrayMemory("block_ofs", ofs);
    EXPECT_EQ(capture.out(), "block_ofs: 1 MB (1 MB allocated)\n");
}

}  // namespace block_maintenance_test

}  // namespace orb
