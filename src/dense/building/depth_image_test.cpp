#include "dense/building/depth_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace orb {
namespace depth_image_test {

// Reference weights by brute force: the distance to the nearest hole, capped at 1000 pixels,
// scaled by 50 / width and clamped to [1e-6, 1].
std::vector<float> bruteForceWeights(const DepthImage& image) {
    std::vector<float> out(image.pixelCount());
    const float scale = 50.0f / float(image.width);
    for (uint64_t y = 0; y < image.height; ++y) {
        for (uint64_t x = 0; x < image.width; ++x) {
            double best = 1000000.0;
            for (uint64_t qy = 0; qy < image.height; ++qy) {
                for (uint64_t qx = 0; qx < image.width; ++qx) {
                    if (image.at(qx, qy) == 0.0f) {
                        const double dx = double(x) - double(qx), dy = double(y) - double(qy);
                        best = std::min(best, dx * dx + dy * dy);
                    }
                }
            }
            const float w = std::sqrt(float(best)) * scale;
            out[y * image.width + x] = std::min(1.0f, std::max(0.000001f, w));
        }
    }
    return out;
}

void fill(DepthImage& image, float value) {
    std::fill(image.data, image.data + image.pixelCount(), value);
}

TEST(DepthImage, NewImageCarriesTheEmptyFrameCamera) {
    DepthImage image(3, 2);
    ASSERT_NE(image.data, nullptr);
    EXPECT_TRUE(image.ownsData());
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.calibration.type, Calibration::frame);
    EXPECT_EQ(image.calibration.width, 0u);
    EXPECT_EQ(image.calibration.f, 0.0);
    EXPECT_EQ(image.calibration.radiusLimit, 1e9);
    EXPECT_EQ(image.transform, Matrix4x4());
    for (double c : image.extraCoefficients) {
        EXPECT_EQ(c, 0.0);
    }
}

TEST(DepthImage, ZeroSizeHasNoBufferAndTouchesNoPixel) {
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        DepthImage image(w, h);
        EXPECT_EQ(image.data, nullptr);
        float sentinel[4] = {7, 7, 7, 7};
        image.validityWeights(sentinel, true);
        image.validityWeights(sentinel, false);
        EXPECT_EQ(sentinel[0], 7.0f);
        double sum = 1.5;
        int64_t count = 3;
        accumulateRegionCoverage(&image, Region(), 0.5f, sum, count);
        EXPECT_EQ(sum, 1.5);
        EXPECT_EQ(count, 3);
    }
}

TEST(DepthImage, ViewsCallerMemoryUntilResized) {
    std::vector<float> memory(6, 4.0f);
    {
        DepthImage image(3, 2, memory.data());
        EXPECT_EQ(image.data, memory.data());
        EXPECT_FALSE(image.ownsData());
        image.at(1, 1) = 9.0f;
        EXPECT_EQ(memory[4], 9.0f);
        image.resize(3, 2);
        EXPECT_NE(image.data, memory.data());
        EXPECT_TRUE(image.ownsData());
        fill(image, 1.0f);
    }
    // The caller's memory outlives the image untouched (and the allocator saw no foreign free).
    EXPECT_EQ(memory[0], 4.0f);
    EXPECT_EQ(memory[4], 9.0f);
}

TEST(DepthImage, ResizeAlwaysAllocatesAFreshBuffer) {
    DepthImage image(4, 4);
    const float* before = image.data;
    image.resize(4, 4);
    EXPECT_NE(image.data, before);
    image.resize(2, 8);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 8u);
    image.resize(0, 8);
    EXPECT_EQ(image.data, nullptr);
}

TEST(DepthImage, OverflowingSizeFailsWithBadAlloc) {
    const uint64_t huge = std::numeric_limits<uint64_t>::max() / 2;
    EXPECT_THROW(DepthImage(huge, 4), std::bad_alloc);
    DepthImage image(2, 2);
    image.at(0, 0) = 3.0f;
    EXPECT_THROW(image.resize(4, huge), std::bad_alloc);
    // A failed resize leaves the image as it was.
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.at(0, 0), 3.0f);
}

TEST(DepthImageWeights, FullWeightWithoutHoles) {
    struct Case {
        uint64_t width;
        float expected;  // min(1, 50000 / width)
    };
    for (const Case& c : {Case{100, 1.0f}, Case{50000, 1.0f}, Case{100000, 0.5f}}) {
        DepthImage image(c.width, 1);
        fill(image, 2.0f);
        std::vector<float> weights(image.pixelCount());
        image.validityWeights(weights.data(), true);
        for (float w : weights) {
            ASSERT_FLOAT_EQ(w, c.expected) << c.width;
        }
    }
}

TEST(DepthImageWeights, HoleAndItsNeighbours) {
    DepthImage image(200, 9);
    fill(image, 3.0f);
    image.at(100, 4) = 0.0f;
    image.at(10, 1) = std::numeric_limits<float>::quiet_NaN();  // NaN is a depth, not a hole
    std::vector<float> weights(image.pixelCount());
    image.validityWeights(weights.data(), false);
    auto w = [&](uint64_t x, uint64_t y) { return weights[y * image.width + x]; };
    EXPECT_EQ(w(100, 4), 0.000001f);
    for (auto [x, y] : {std::pair<uint64_t, uint64_t>{99, 4}, {101, 4}, {100, 3}, {100, 5}}) {
        EXPECT_FLOAT_EQ(w(x, y), 0.25f);  // 50 / 200
    }
    EXPECT_FLOAT_EQ(w(101, 5), std::sqrt(2.0f) * 0.25f);
    EXPECT_FLOAT_EQ(w(104, 4), 1.0f);  // 4 pixels away: 50 * 4 / 200 reaches the cap
    EXPECT_FLOAT_EQ(w(10, 1), 1.0f);
}

TEST(DepthImageWeights, MatchBruteForceAndAgreeSerialWithParallel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (auto [width, height, holeShare] :
         {std::tuple<uint64_t, uint64_t, float>{37, 23, 0.02f}, {60, 41, 0.3f}, {11, 50, 0.0f}}) {
        DepthImage image(width, height);
        for (size_t i = 0; i < image.pixelCount(); ++i) {
            image.data[i] = u(rng) < holeShare ? 0.0f : 1.0f + u(rng);
        }
        std::vector<float> serial(image.pixelCount()), parallel(image.pixelCount());
        image.validityWeights(serial.data(), false);
        image.validityWeights(parallel.data(), true);
        const std::vector<float> expected = bruteForceWeights(image);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(serial[i], parallel[i]) << i;
            ASSERT_FLOAT_EQ(serial[i], expected[i]) << width << "x" << height << " at " << i;
        }
    }
}

TEST(DepthConsistent, FollowsTheHoleRulesAndTheRelativeTolerance) {
    struct Case {
        float value, neighbour, invalid, tolerance;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0.02f, true},        // both holes
        {5, 0, 0, 0.02f, false},       // neighbour a hole
        {0, 5, 0, 0.02f, false},       // value a hole
        {10, 1000, 0, 0, true},        // tolerance 0: any two depths agree
        {10, 10.5f, 0, 0.02f, false},  // 0.5 > 0.41
        {10, 10.3f, 0, 0.02f, true},   // 0.3 <= 0.406
        {-1, -1, -1, 0.5f, true},      // another hole marker
        {3, -1, -1, 0.5f, false},
        {3, 5, 0, 0.25f, true},  // 2 <= 0.25 x 8: on the limit agrees
        {5, 3, 0, 0.25f, true},
        {3, 5.001f, 0, 0.25f, false},  // 2.001 > 2.00025: just outside
        {-3, -5, 0, 0.25f, true},      // negative depths compare by magnitude
    };
    for (const Case& c : cases) {
        EXPECT_EQ(depthConsistent(&c.neighbour, c.value, c.invalid, c.tolerance), c.expected)
            << c.value << " vs " << c.neighbour;
    }
}

// A 4 x 4 camera whose pixels at depth 8 land on exact chunk coordinates: f = 4 puts pixel
// column x at camera x = 8 (x + 0.5 - 2) / 4 = 2 (x - 1.5), that is -3, -1, 1, 3, and rows
// likewise; z = 8. Each pixel's footprint is 8 x 1 x (1 / 4) = 2.
void makeExactCamera(DepthImage& image, Calibration::Type type) {
    image.calibration.type = type;
    image.calibration.width = 4;
    image.calibration.height = 4;
    image.calibration.f = 4;
    image.transform = Matrix4x4::identity();
    fill(image, 8.0f);
}

Region boxAround(double centreX, double halfX, double halfY) {
    Region r;
    r.center = {centreX, 0, 8};
    r.size = {2 * halfX, 2 * halfY, 1};
    return r;
}

TEST(RegionCoverage, CountsPointsOnTheFacesOfTheBox) {
    struct Case {
        double halfX, halfY;
        int64_t expected;
    };
    // Points at x, y in {-3, -1, 1, 3}: a half size of exactly 1 holds the four central points on
    // its faces; just less holds none; 3 holds all sixteen.
    for (const Case& c : {Case{1, 1, 4}, Case{0.999999, 1, 0}, Case{1, 0.999999, 0}, Case{1, 3, 8},
                          Case{3, 3, 16}}) {
        DepthImage image(4, 4);
        makeExactCamera(image, Calibration::ideal);
        double sum = 0;
        int64_t count = 0;
        accumulateRegionCoverage(&image, boxAround(0, c.halfX, c.halfY), 0, sum, count);
        EXPECT_EQ(count, c.expected) << c.halfX << ", " << c.halfY;
        EXPECT_DOUBLE_EQ(sum, double(c.expected) * 2.0);
    }
}

TEST(RegionCoverage, AddsToTheTotalsWithScaleAndPixelAngle) {
    DepthImage image(4, 4);
    makeExactCamera(image, Calibration::ideal);
    for (int i = 0; i < 3; ++i) {
        image.transform(i, i) = 3;  // chunk points at 6 (x - 1.5), z = 24
    }
    Region box;
    box.center = {0, 0, 24};
    box.size = {6.5, 6.5, 0.1};  // holds the central 2 x 2 points at +-3
    double sum = 10;
    int64_t count = 5;
    accumulateRegionCoverage(&image, box, 0, sum, count);
    EXPECT_EQ(count, 5 + 4);
    EXPECT_DOUBLE_EQ(sum, 10 + 4 * 8.0 * 3.0 * 0.25);
}

TEST(RegionCoverage, ProjectiveTransformIsDividedByItsLastRow) {
    DepthImage image(4, 4);
    makeExactCamera(image, Calibration::ideal);
    image.transform(3, 3) = 2;  // every point halved: x in {-1.5, -0.5, 0.5, 1.5}, z = 4
    Region box;
    box.center = {0, 0, 4};
    box.size = {1, 1, 0.1};
    double sum = 0;
    int64_t count = 0;
    accumulateRegionCoverage(&image, box, 0, sum, count);
    EXPECT_EQ(count, 4);
}

TEST(RegionCoverage, RotatedBoxTestsItsOwnAxes) {
    struct Case {
        bool rotated;
        int64_t expected;
    };
    // A box 2 x 6 centred at x = 2. Unrotated it holds |x - 2| <= 1 and |y| <= 3: x in {1, 3}
    // with all four rows, 8 points. Turned a quarter (its x axis along chunk y, its y axis along
    // chunk -x) it holds |y| <= 1 and |x - 2| <= 3: x in {-1, 1, 3} with two rows, 6 points.
    for (const Case& c : {Case{false, 8}, Case{true, 6}}) {
        DepthImage image(4, 4);
        makeExactCamera(image, Calibration::ideal);
        Region box = boxAround(2, 1, 3);
        if (c.rotated) {
            box.rot = Matrix3x3();
            box.rot(1, 0) = 1;
            box.rot(0, 1) = -1;
            box.rot(2, 2) = 1;
        }
        double sum = 0;
        int64_t count = 0;
        accumulateRegionCoverage(&image, box, 0, sum, count);
        EXPECT_EQ(count, c.expected) << c.rotated;
    }
}

TEST(RegionCoverage, FrameCalibrationIgnoresDistortionOtherTypesUnproject) {
    struct Case {
        Calibration::Type type;
        int64_t expected;
    };
    // Barrel distortion (k1 < 0): removing it moves every point outwards, off the faces of the
    // exact box, so a lift through the unprojection finds none of the four central points; the
    // frame type lifts with the distortion-free matrix and keeps them on the faces. The ideal type
    // never applies distortion; the fisheye type must go through its unprojection.
    for (const Case& c : {Case{Calibration::frame, 4}, Case{Calibration::ideal, 4},
                          Case{Calibration::fisheye, 0}}) {
        DepthImage image(4, 4);
        makeExactCamera(image, c.type);
        image.calibration.k1 = -0.2;
        double sum = 0;
        int64_t count = 0;
        accumulateRegionCoverage(&image, boxAround(0, 1, 1), 0, sum, count);
        EXPECT_EQ(count, c.expected) << c.type;
    }
}

TEST(RegionCoverage, WeightThresholdIsInclusive) {
    // Width 200: a hole's four neighbours weigh 50 / 200 = 0.25, everything else 1 or the hole's
    // 1e-6; all 200 x 3 points lie in a box of half size 1000.
    DepthImage image(200, 3);
    image.calibration.type = Calibration::ideal;
    image.calibration.width = 200;
    image.calibration.height = 3;
    image.calibration.f = 100;
    image.transform = Matrix4x4::identity();
    fill(image, 1.0f);
    image.at(100, 1) = 0.0f;
    Region box;
    box.size = {2000, 2000, 2000};
    struct Case {
        float threshold;
        int64_t expected;
    };
    const int64_t all = 200 * 3 - 1;
    // Up to 0.25 every depth counts; just above, the four neighbours drop out; above 0.354 the
    // four diagonal ones too.
    for (const Case& c :
         {Case{0, all}, Case{0.25f, all}, Case{0.2500001f, all - 4}, Case{0.36f, all - 8}}) {
        double sum = 0;
        int64_t count = 0;
        accumulateRegionCoverage(&image, box, c.threshold, sum, count);
        EXPECT_EQ(count, c.expected) << c.threshold;
    }
}

TEST(RegionCoverage, NullImageThrowsAndAddsNothing) {
    double sum = 1;
    int64_t count = 2;
    try {
        accumulateRegionCoverage(nullptr, Region(), 0, sum, count);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null depth image");
    }
    EXPECT_EQ(sum, 1);
    EXPECT_EQ(count, 2);
}

}  // namespace depth_image_test
}  // namespace orb
