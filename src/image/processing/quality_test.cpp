#include "image/processing/quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace orb {
namespace quality_test {

// A straight edge from 0.2 to 0.8 blurred by a Gaussian of σ pixels (the normal distribution
// function sampled at pixel centres), running at a slight slant so that it crosses pixel
// positions at every phase.
typed_image<float> blurredEdge(size_t w, size_t h, double sigma) {
    typed_image<float> image(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double d = (double(x) - 0.5 * double(w)) + 0.1 * (double(y) - 0.5 * double(h));
            image.at(x, y, 0) = float(0.2 + 0.6 * 0.5 * std::erfc(-d / (sigma * std::sqrt(2.0))));
        }
    }
    return image;
}

TEST(EstimateImageQuality, ScoresTheReciprocalOfTheEdgeBlur) {
    for (double sigma : {1.0, 1.5, 2.0, 3.0}) {
        const float score = estimateImageQuality(blurredEdge(96, 80, sigma));
        EXPECT_NEAR(score, 1.0 / sigma, 0.1 / sigma) << sigma;
    }
    // Twice the blur, half the score.
    const float one = estimateImageQuality(blurredEdge(96, 80, 1.2));
    const float two = estimateImageQuality(blurredEdge(96, 80, 2.4));
    EXPECT_NEAR(one / two, 2.0, 0.15);
}

TEST(EstimateImageQuality, GivesZeroWithoutUsableEdges) {
    EXPECT_EQ(estimateImageQuality(typed_image<float>()), 0.0f);
    typed_image<float> constant(40, 30, 1);
    for (size_t y = 0; y < 30; ++y) {
        for (size_t x = 0; x < 40; ++x) {
            constant.at(x, y, 0) = 0.5f;
        }
    }
    EXPECT_EQ(estimateImageQuality(constant), 0.0f);
    // Faint noise stays far below the edge thresholds.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.5f, 0.002f);
    typed_image<float> faint(64, 48, 1);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            faint.at(x, y, 0) = noise(rng);
        }
    }
    EXPECT_EQ(estimateImageQuality(faint), 0.0f);
}

TEST(EstimateImageQuality, ColourImageScoresLikeItsGrayConversion) {
    const typed_image<float> gray = blurredEdge(72, 64, 1.5);
    typed_image<float> rgb(72, 64, 3);
    rgb.R = 0;
    rgb.G = 1;
    rgb.B = 2;
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 72; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb.at(x, y, c) = gray.at(x, y, 0);
            }
        }
    }
    const float g = estimateImageQuality(gray);
    ASSERT_GT(g, 0.0f);
    EXPECT_NEAR(estimateImageQuality(rgb), g, 1e-4f * g);
}

TEST(GaussianGradientMagnitude, RampRisingByOneGivesOne) {
    typed_image<float> ramp(64, 40, 1);
    for (size_t y = 0; y < 40; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            ramp.at(x, y, 0) = float(x);
        }
    }
    for (float sigma : {1.0f, 2.0f, 2.8f}) {
        const typed_image<float> m = gaussianGradientMagnitude(ramp, sigma);
        ASSERT_EQ(m.width, 64u);
        ASSERT_EQ(m.height, 40u);
        // Away from the left and right borders (where replication flattens the ramp).
        for (size_t y = 0; y < 40; ++y) {
            for (size_t x = 16; x < 48; ++x) {
                ASSERT_NEAR(m.at(x, y, 0), 1.0f, 2e-3f) << sigma;
            }
        }
    }
    EXPECT_THROW(gaussianGradientMagnitude(typed_image<float>(4, 4, 2), 1.0f),
                 std::invalid_argument);
    EXPECT_TRUE(gaussianGradientMagnitude(typed_image<float>(), 1.0f).empty());
}

}  // namespace quality_test

}  // namespace orb
