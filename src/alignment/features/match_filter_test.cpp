#include "alignment/features/match_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace match_filter_test {

constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

Calibration frameCalibration() {
    Calibration c;
    c.type = Calibration::frame;
    c.width = kWidth;
    c.height = kHeight;
    c.f = 1800;
    c.cx = 10;
    c.cy = -5;
    c.k1 = -0.02;
    c.updateRadiusLimit();
    return c;
}

// Two frame cameras, the second 1 unit to the right turned 5 degrees towards the first, both
// looking at points 8 to 12 units ahead. Matches 0 .. n-1 are true correspondences; the
// `outliers` after them pair a keypoint with a random keypoint of the other image lying more
// than 100 pixels off its epipolar line (the baseline is horizontal, so off in y).
struct TwoViews {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<ColorKeypoints>> images;
    KeypointMatches matches;
    Calibration calibration = frameCalibration();

    TwoViews(int inliers, int outliers) {
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        sensor->setType(Calibration::frame, 0);
        sensor->setCalibration(calibration, 0);
        const double angle = -5 * M_PI / 180;
        const Matrix3x3 R = {std::cos(angle), 0, -std::sin(angle), 0, 1, 0,
                             std::sin(angle), 0, std::cos(angle)};
        const vector3<double> C(1, 0, 0);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1, 1);
        std::uniform_real_distribution<double> depth(8, 12);
        const int total = inliers + outliers;
        for (int view = 0; view < 2; ++view) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            auto set = std::make_shared<ColorKeypoints>();
            set->cameraKey = base->key;
            images.push_back(set);
        }
        for (int i = 0; i < total; ++i) {
            // Depth first, then y, then x: one order on every compiler (that of the arguments
            // under GCC, which the scene's figures were made with).
            const double z = depth(rng);
            const double y = 2 * u(rng);
            const double x = 3 * u(rng) + 0.5;
            const vector3<double> X(x, y, z);
            const vector2<double> a = calibration.project(X);
            const vector2<double> b = calibration.project(R * (X - C));
            images[0]->keypoints.push_back({float(a.x), float(a.y), 2, 1, 0});
            images[1]->keypoints.push_back({float(b.x), float(b.y), 2, 1, 0});
        }
        std::uniform_int_distribution<int> any(0, total - 1);
        for (int i = 0; i < total; ++i) {
            int j = i;
            if (i >= inliers) {
                const float y = images[0]->keypoints[static_cast<std::size_t>(i)].y;
                while (std::abs(images[1]->keypoints[static_cast<std::size_t>(j)].y - y) < 100) {
                    j = any(rng);
                }
            }
            matches.matches.push_back({i, j});
        }
        matches.pairs.push_back({0, 1, 0, static_cast<std::size_t>(total)});
    }
};

int countValid(const KeypointMatches& m, int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) {
        n += isValidMatch(m.matches[static_cast<std::size_t>(i)]) ? 1 : 0;
    }
    return n;
}

TEST(MatchFilter, ThresholdFollowsTheImageSizes) {
    EXPECT_NEAR(pairPixelThreshold(4000, 3000, 4000, 3000), 7.0f, 1e-5);
}

TEST(MatchFilter, RejectsOutliersAndKeepsConsistentMatches) {
    TwoViews scene(80, 20);
    testing::LogCapture log;
    filterMatches({}, scene.frame, scene.images, scene.matches, ProgressCallback());
    EXPECT_EQ(log.out().rfind("matches filtered in ", 0), 0u);
    EXPECT_GE(countValid(scene.matches, 0, 80), 76);
    EXPECT_EQ(countValid(scene.matches, 80, 100), 0);
    // A rejected match reads back as its keypoints after a second complement.
    for (std::size_t i = 80; i < 100; ++i) {
        const KeypointMatch m = scene.matches.matches[i];
        if (!isValidMatch(m)) {
            EXPECT_EQ(~m.first, static_cast<int>(i));
        }
    }
}

TEST(MatchFilter, SmallOrUnverifiablePairsLoseEverything) {
    struct Case {
        int inliers;
        int outliers;
        bool dropCamera;
        int expectedValid;
    };
    const Case cases[] = {
        {7, 0, false, 0},   // too few to test
        {3, 40, false, 0},  // no consistent geometry
        {30, 0, true, 0},   // one camera is not in the frame
    };
    for (const auto& c : cases) {
        TwoViews scene(c.inliers, c.outliers);
        if (c.dropCamera) {
            scene.images[1]->cameraKey = 999;
        }
        testing::LogCapture log;
        filterMatches({}, scene.frame, scene.images, scene.matches, ProgressCallback());
        EXPECT_EQ(countValid(scene.matches, 0, c.inliers + c.outliers), c.expectedValid)
            << c.inliers << "+" << c.outliers;
    }
}

class AbortingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
};

TEST(MatchFilter, CancellationLeavesUnfilteredPairsAlone) {
    TwoViews scene(20, 5);
    const auto before = scene.matches.matches;
    testing::LogCapture log;
    EXPECT_THROW(filterMatches({}, scene.frame, scene.images, scene.matches, AbortingProgress()),
                 aborted);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(scene.matches.matches[i].first, before[i].first);
    }
}

TEST(MatchFilter, CalibrationMatrixOnlyForPinholeTypes) {
    Calibration c = frameCalibration();
    const Matrix3x3 K = calibrationMatrix(c);
    EXPECT_EQ(K(0, 2), kWidth / 2 + 10);
    EXPECT_EQ(K(1, 2), kHeight / 2 - 5);
    EXPECT_EQ(K(0, 0), 1800);
    c.type = Calibration::spherical;
    EXPECT_EQ(calibrationMatrix(c), Matrix3x3::identity());
}

}  // namespace match_filter_test

}  // namespace orb
