/*
 * Runs the LoG detector on synthetic images of Gaussian blobs whose centre, size and sign are
 * known, then checks the keypoints that come back. The tests paint blobs on a constant image,
 * detect into a KeypointSet and look up the point closest to a painted centre, so they don't
 * depend on how many other points turn up. Further tests cover the response threshold, exact
 * repeatability on one detector object, and refusal of null pixels.
 */
#include "alignment/features/log_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace log_detector_test {

// Linear scan that returns null for an empty set, so callers check before dereferencing. The
// strict comparison keeps the earlier point on a tie. The pointer refers into the set's own
// storage and is good only while that set lives unchanged.
const FeaturePoint* nearest(const KeypointSet& set, double x, double y) {
    const FeaturePoint* best = nullptr;
    double bestDistance = 1e30;
    for (size_t i = 0; i < set.count(); ++i) {
        const FeaturePoint& p = set.points()[i];
        const double d = std::hypot(p.x - x, p.y - y);
        if (d < bestDistance) {
            bestDistance = d;
            best = &p;
        }
    }
    return best;
}

// A Gaussian blob of sigma s has its normalised-Laplacian extremum at scale s, at its centre; its
// sign gives the polarity. The same holds in every first-octave mode.
TEST(LoG, FindsBlobsAtTheirCentreScaleAndPolarity) {
    struct Case {
        int firstOctave;
        double cx, cy, sigma, amplitude;
        int polarity;
    };
    const Case cases[] = {
        {1, 64.3, 60.7, 4.0, 0.5, 1}, {1, 70.5, 50.2, 6.0, -0.5, 0},  {0, 60.2, 66.6, 3.0, 0.6, 1},
        {2, 64.0, 64.0, 8.0, 0.6, 1}, {1, 50.0, 70.0, 12.0, -0.7, 0},
    };
    for (const Case& c : cases) {
        typed_image<float> image = testing::constantImage(128, 128, 0.3f);
        testing::addBlob(image, c.cx, c.cy, c.sigma, c.amplitude);
        LoG detector(c.firstOctave, 6, 3, 10, 1.6, 0.01f);
        KeypointSet out;
        ASSERT_TRUE(detector.detect(image.data, image.stride, 128, 128, out));
        EXPECT_EQ(out.width, 128u);
        const FeaturePoint* p = nearest(out, c.cx, c.cy);
        ASSERT_NE(p, nullptr) << "sigma " << c.sigma;
        // Tolerances grow with the blob: sigma 4 allows 0.7 pixels of offset and a scale of 3.4 to
        // 4.6, sigma 12 allows 1.5 pixels.
        EXPECT_NEAR(p->x, c.cx, 0.1 * c.sigma + 0.3) << "sigma " << c.sigma;
        EXPECT_NEAR(p->y, c.cy, 0.1 * c.sigma + 0.3) << "sigma " << c.sigma;
        EXPECT_NEAR(p->scale, c.sigma, 0.15 * c.sigma) << "sigma " << c.sigma;
        EXPECT_EQ(p->polarity, c.polarity) << "sigma " << c.sigma;
        EXPECT_GT(p->response, 0.0f);
        EXPECT_EQ(p->orientation, -1.0f);
        // With 3 levels the octave holds 5 images, and an extremum over scale needs a neighbour on
        // both sides, which leaves levels 1 to 3.
        EXPECT_GE(p->level, 1);
        EXPECT_LE(p->level, 3);
    }
}

TEST(LoG, ThresholdRemovesWeakBlobs) {
    typed_image<float> image = testing::constantImage(96, 96, 0.0f);
    testing::addBlob(image, 30, 30, 4.0, 1.0);
    // The response is linear in amplitude, so this blob answers 100 times more weakly than the
    // first. The threshold is divided by the levels: 0.05 / 3 is about 0.017, while 0 rejects
    // nothing as weak.
    testing::addBlob(image, 66, 66, 4.0, 0.01);
    LoG weakKept(1, 4, 3, 10, 1.6, 0.0f);
    LoG strongOnly(1, 4, 3, 10, 1.6, 0.05f);
    KeypointSet all;
    KeypointSet strong;
    ASSERT_TRUE(weakKept.detect(image.data, image.stride, 96, 96, all));
    ASSERT_TRUE(strongOnly.detect(image.data, image.stride, 96, 96, strong));
    const auto near = [](const KeypointSet& s, double x, double y) {
        const FeaturePoint* p = nearest(s, x, y);
        return p != nullptr && std::hypot(p->x - x, p->y - y) < 1.5;
    };
    EXPECT_TRUE(near(all, 30, 30));
    EXPECT_TRUE(near(all, 66, 66));
    EXPECT_TRUE(near(strong, 30, 30));
    EXPECT_FALSE(near(strong, 66, 66));
}

TEST(LoG, ResultsDoNotDependOnTheRunOrSmallOctaves) {
    typed_image<float> image = testing::constantImage(90, 70, 0.2f);
    for (int k = 0; k < 12; ++k) {
        // Blobs run diagonally from (10, 15) with sigma 1.5 to (81.5, 55.7) with sigma 5.9, dark
        // for even k and bright for odd k.
        testing::addBlob(image, 10 + 6.5 * k, 15 + 3.7 * k, 1.5 + 0.4 * k, (k % 2) ? 0.4 : -0.4);
    }
    LoG detector(1, 6, 3, 10, 1.6, 0.0f);
    KeypointSet a;
    KeypointSet b;
    ASSERT_TRUE(detector.detect(image.data, image.stride, 90, 70, a));
    ASSERT_TRUE(detector.detect(image.data, image.stride, 90, 70, b));
    // Without a point to compare, the loop below would pass vacuously.
    ASSERT_GT(a.count(), 0u);
    ASSERT_EQ(a.count(), b.count());
    for (size_t i = 0; i < a.count(); ++i) {
        EXPECT_EQ(a.points()[i].x, b.points()[i].x);
        EXPECT_EQ(a.points()[i].scale, b.points()[i].scale);
        EXPECT_LT(a.points()[i].octave, 5) << "octaves of 4 pixels or less yield nothing";
    }
    // The small octaves are still built even though they give no keypoints.
    EXPECT_EQ(detector.pyramid().octaves.size(), 6u);
}

TEST(LoG, RefusesMissingImages) {
    LoG detector(1, 6, 3, 10, 1.6, 0.0f);
    KeypointSet out;
    // The casts pick the overload, and the sizes are valid so that only the null pointer can cause
    // the refusal.
    EXPECT_FALSE(detector.detect(static_cast<const float*>(nullptr), 10, 10, 10, out));
    EXPECT_FALSE(detector.detect(static_cast<const unsigned char*>(nullptr), 10, 10, 10, out));
    // 3 detection levels need 5 images per octave, hence the 5.
    EXPECT_EQ(LoG::memorySize(100, 60, 1, 6, 3), pyramidMemorySize(100, 60, 1, 6, 5));
}

}  // namespace log_detector_test

}  // namespace orb
