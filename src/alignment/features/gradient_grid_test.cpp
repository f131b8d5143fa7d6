/*
 * Checks GradientGrid on synthetic float planes whose answer is known: ramps with a set gradient
 * direction, flat planes and seeded blurred noise. The first tests call orientations() and
 * compute() on a single plane to pin down angles, border limits and normalisation. The rotation
 * test chains the two, passing an angle found by orientations() to compute(). The last test takes
 * the full path: a LoG detector finds points and builds its pyramid, and describe() then reads
 * both, so detect() has to run first.
 */
#include "alignment/features/gradient_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alignment/features/log_detector.h"
#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace gradient_grid_test {

constexpr double kPi = 3.14159265358979323846;

// Smallest angle between two directions, in [0, pi]. fmod leaves a value between -2 pi and 2 pi,
// so one correction by a full turn is enough: 3.1 against -3.1 gives 6.2, then 6.2 - 6.283, and
// the result is about 0.083.
double angleDifference(double a, double b) {
    double d = std::fmod(a - b, 2 * kPi);
    if (d > kPi) {
        d -= 2 * kPi;
    } else if (d < -kPi) {
        d += 2 * kPi;
    }
    return std::fabs(d);
}

// A ramp rising in direction theta (anticlockwise from the x axis, y pointing up).
typed_image<float> ramp(size_t size, double theta) {
    typed_image<float> image(size, size, 1);
    for (size_t y = 0; y < size; ++y) {
        for (size_t x = 0; x < size; ++x) {
            // Rows are stored top to bottom while theta is measured with y up, hence the minus
            // sign: at 90 degrees the value is -y, which grows towards the top row.
            image.data[y * image.stride + x] =
                static_cast<float>(std::cos(theta) * x - std::sin(theta) * y);
        }
    }
    return image;
}

// Smooth random texture: blurred noise from a seeded generator.
typed_image<float> texture(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    typed_image<float> noise(size, size, 1);
    for (size_t i = 0; i < size * size; ++i) {
        noise.data[i] = uniform(generator);
    }
    if (!gaussianBlurPlane(noise.data, noise.stride, size, size, 1.5, 0)) {
        // A non-fatal failure, because the fatal ASSERT macros only compile in functions returning
        // void.
        ADD_FAILURE() << "blur failed";
    }
    return noise;
}

// A ramp puts all of its gradients into one 10-degree bin, so the orientation is exact at bin
// centres and within half a bin elsewhere.
TEST(GradientGrid, OrientationFollowsTheGradient) {
    const GradientGrid grid(4, 8);
    struct Case {
        double degrees;
        double tolerance;
    };
    // Multiples of 10 degrees are bin centres and get the tight tolerance. 0.0873 rad is 5
    // degrees, half a bin: 135 lies midway between the centres 130 and 140, the worst case.
    const Case cases[] = {{0.0, 1e-4},    {30.0, 1e-4},    {90.0, 1e-4},  {-60.0, 1e-4},
                          {-170.0, 1e-4}, {135.0, 0.0873}, {12.0, 0.0873}};
    for (const Case& c : cases) {
        const double degrees = c.degrees;
        const double theta = degrees * kPi / 180.0;
        const typed_image<float> image = ramp(41, theta);
        float angles[10];
        const int n =
            grid.orientations(image.data, image.stride, 41, 41, 20.5f, 20.5f, 1.6f, angles, 10);
        // Fatal on purpose: angles is uninitialised, so angles[0] may only be read once a result
        // is known to exist.
        ASSERT_EQ(n, 1) << degrees;
        EXPECT_LT(angleDifference(angles[0], theta), c.tolerance) << degrees;
        EXPECT_GE(angles[0], -3.1415927f);
        EXPECT_LT(angles[0], 3.1415927f);
    }
}

TEST(GradientGrid, FlatPatchesAndBordersHaveNoOrientation) {
    const GradientGrid grid(4, 8);
    const typed_image<float> flat = testing::constantImage(41, 41, 0.5f);
    float angles[10];
    EXPECT_EQ(grid.orientations(flat.data, flat.stride, 41, 41, 20.5f, 20.5f, 1.6f, angles, 10), 0);
    // sigma 1.6: radius 7, so 7 < xi and xi + 8 < width.
    const typed_image<float> image = ramp(41, 0.3);
    struct Case {
        float x;
        int expected;
    };
    // Only x varies; y stays well inside. 7.5 falls in pixel 7 and 7 < 7 fails, while 8.5 passes.
    // On the right, 32 + 8 = 40 still fits a width of 41 and 33 + 8 = 41 does not. Negative and
    // NaN positions must also give zero orientations.
    const Case cases[] = {{7.5f, 0}, {8.5f, 1}, {32.5f, 1}, {33.5f, 0}, {-3.0f, 0}, {NAN, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(grid.orientations(image.data, image.stride, 41, 41, c.x, 20.5f, 1.6f, angles, 10),
                  c.expected)
            << c.x;
    }
}

TEST(GradientGrid, DescriptorWindowMustFitInsideThePlane) {
    const GradientGrid grid(4, 8);
    const typed_image<float> image = ramp(60, 0.3);
    std::vector<float> d(128);
    // sigma 1.6: t = 15, so 15 <= xi and xi + 15 < width.
    struct Case {
        float x;
        bool fits;
    };
    // Both limits are tested one pixel apart: 14 is below 15 and 15 is not; 44 + 15 = 59 fits a
    // width of 60 and 45 + 15 = 60 does not.
    const Case cases[] = {{14.5f, false}, {15.5f, true}, {44.5f, true}, {45.5f, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(grid.compute(image.data, image.stride, 60, 60, d.data(), c.x, 30.5f, 1.6f, 0.3f),
                  c.fits)
            << c.x;
    }
}

TEST(GradientGrid, DescriptorIsUnitLengthAndClipped) {
    const GradientGrid grid(4, 8);
    const typed_image<float> image = texture(80, 7);
    std::vector<float> d(128);
    ASSERT_TRUE(grid.compute(image.data, image.stride, 80, 80, d.data(), 40.5f, 40.5f, 2.5f, 1.0f));
    double sum = 0.0;
    float largest = 0.0f;
    for (float v : d) {
        sum += v * v;
        // Renormalising divides by a length that clipping can only have shortened, so the largest
        // value may end a little above the clip limit. The bound below leaves room for that.
        largest = std::max(largest, v);
        EXPECT_GE(v, 0.0f);
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // After clipping at 0.2 and renormalising, values stay near 0.2.
    EXPECT_LT(largest, 0.3f);

    const typed_image<float> flat = testing::constantImage(80, 80, 0.5f);
    // Success means that the window fits, not that the patch has gradients, so a flat plane still
    // returns true.
    ASSERT_TRUE(grid.compute(flat.data, flat.stride, 80, 80, d.data(), 40.5f, 40.5f, 2.5f, 0.0f));
    for (float v : d) {
        EXPECT_EQ(v, 0.0f);  // all zero stays all zero, never NaN
    }
}

// Turning the image by 90 degrees turns the orientation by 90 degrees and leaves the descriptor
// nearly unchanged (pixel cells map onto pixel cells, so only rounding differs).
TEST(GradientGrid, DescriptorFollowsARotationOfTheImage) {
    // An odd size gives the image a centre pixel, 40, whose centre is the 40.5 used below. The
    // turn maps it onto itself: 80 - 40 = 40. Old pixel (50, 40), right of the centre, lands at
    // (40, 30), above it.
    const size_t n = 81;
    const typed_image<float> image = texture(n, 11);
    typed_image<float> turned(n, n, 1);
    for (size_t y = 0; y < n; ++y) {
        for (size_t x = 0; x < n; ++x) {
            // Anticlockwise on screen (y up): new(x', y') = old(n - 1 - y', x').
            turned.data[y * turned.stride + x] = image.data[x * image.stride + (n - 1 - y)];
        }
    }
    const GradientGrid grid(4, 8);
    float a[10];
    float b[10];
    const int na = grid.orientations(image.data, image.stride, n, n, 40.5f, 40.5f, 2.0f, a, 10);
    const int nb = grid.orientations(turned.data, turned.stride, n, n, 40.5f, 40.5f, 2.0f, b, 10);
    ASSERT_GE(na, 1);
    ASSERT_EQ(na, nb);
    double best = 1e9;
    int match = 0;
    // Wrapping at pi can change the order in which the angles are listed, so the partner of a[0]
    // is searched for and not taken from the same index. The sum with pi / 2 may pass pi, which
    // angleDifference absorbs.
    for (int k = 0; k < nb; ++k) {
        const double d = angleDifference(b[k], a[0] + kPi / 2);
        if (d < best) {
            best = d;
            match = k;
        }
    }
    EXPECT_LT(best, 1e-3);
    std::vector<float> da(128);
    std::vector<float> db(128);
    // Each descriptor is taken at the orientation found in its own image, so the sampling window
    // turns with the content.
    ASSERT_TRUE(grid.compute(image.data, image.stride, n, n, da.data(), 40.5f, 40.5f, 2.0f, a[0]));
    ASSERT_TRUE(
        grid.compute(turned.data, turned.stride, n, n, db.data(), 40.5f, 40.5f, 2.0f, b[match]));
    double distance = 0.0;
    for (size_t i = 0; i < 128; ++i) {
        distance += (da[i] - db[i]) * (da[i] - db[i]);
    }
    // Two non-negative unit vectors are at most sqrt(2), about 1.41, apart, so 0.1 demands a close
    // match.
    EXPECT_LT(std::sqrt(distance), 0.1);
}

TEST(GradientGrid, DescribeKeepsPointOrderAndMayWorkInPlace) {
    typed_image<float> image = texture(120, 3);
    for (int k = 0; k < 6; ++k) {
        // Sizes grow from 2.0 to 4.5 and the signs alternate, so the detector meets blobs of
        // several scales and both signs.
        testing::addBlob(image, 20 + 16 * k, 60, 2.0 + k * 0.5, k % 2 ? 1.0 : -1.0);
    }
    LoG detector(1, 4, 3, 10, 1.6, 0.0f);
    KeypointSet points;
    ASSERT_TRUE(detector.detect(image.data, image.stride, 120, 120, points));
    // Also guarantees that points 0 and 1, altered further down, exist.
    ASSERT_GT(points.count(), 10u);
    GradientGrid grid(4, 8);
    KeypointSet described;
    ASSERT_TRUE(grid.describe(detector.pyramid(), points, described));
    ASSERT_GT(described.count(), 0u);
    EXPECT_EQ(described.descriptorLength(), 128u);
    EXPECT_EQ(described.width, 120u);
    for (size_t i = 0; i < described.count(); ++i) {
        const FeaturePoint& p = described.points()[i];
        EXPECT_GE(p.orientation, -3.1415927f);
        EXPECT_LT(p.orientation, 3.1415927f);
        double sum = 0.0;
        for (size_t j = 0; j < 128; ++j) {
            sum += described.descriptor(i)[j] * described.descriptor(i)[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
    // Works on a copy because the untouched points are needed again below. Input and output are
    // the same object here, so a result written over a point not yet read would show up as a
    // difference.
    KeypointSet inPlace(points);
    ASSERT_TRUE(grid.describe(detector.pyramid(), inPlace, inPlace));
    ASSERT_EQ(inPlace.count(), described.count());
    for (size_t i = 0; i < described.count(); ++i) {
        EXPECT_EQ(inPlace.points()[i].x, described.points()[i].x);
        EXPECT_EQ(inPlace.descriptor(i)[5], described.descriptor(i)[5]);
    }
    // Points of octaves or levels the pyramid lacks are dropped.
    KeypointSet bad(points);
    bad.points()[0].octave = 40;
    bad.points()[1].level = 9;
    KeypointSet fromBad;
    ASSERT_TRUE(grid.describe(detector.pyramid(), bad, fromBad));
    // Not a strict comparison, since the two altered points may have contributed nothing to the
    // first run either.
    EXPECT_LE(fromBad.count(), described.count());
}

}  // namespace gradient_grid_test

}  // namespace orb
