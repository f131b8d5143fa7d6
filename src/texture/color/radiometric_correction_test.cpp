/*
 * Checks sampling and point renumbering on small images and records made by hand, with expected
 * values worked out from the Gaussian formula or from a constant picture. Sampling tests build a
 * record from coordinates, filter an image into it and read the values, which are stored sample by
 * sample with the channels side by side. Several tests also look at the source pixels afterwards,
 * because float images are smoothed in place and byte images are not.
 */
#include "texture/color/radiometric_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/exceptions.h"

namespace orb {
namespace radiometric_correction_test {

using Record = RadiometricCorrection::Projections;

// Gives every sample point index 0; filterImage reads only the coordinates, so the indices merely
// keep the two lists equally long.
Record withCoords(std::vector<std::pair<float, float>> coords) {
    Record r;
    r.coords = std::move(coords);
    r.points.assign(r.coords.size(), 0);
    return r;
}

TEST(RadiometricCorrection, CameraWithoutCorrectionGetsIdentityPerLayoutChannel) {
    const RadiometricCorrection rc{ChannelLayout(ChannelLayout::kRGB)};
    EXPECT_FALSE(rc.hasCamera(7));
    const ImageColorCorrection c = rc.correction(7);
    ASSERT_EQ(c.size(), 3u);
    typed_image<float> image(4, 3, 3);
    for (std::size_t i = 0; i < 36; ++i) {
        image.data[i] = 0.1f * static_cast<float>(i);
    }
    applyColorCorrectionF32(c, image);
    for (std::size_t i = 0; i < 36; ++i) {
        // Compared exactly, not within a tolerance: the identity has to leave each of the 4 x 3 x
        // 3 values bit for bit as it was.
        EXPECT_EQ(image.data[i], 0.1f * static_cast<float>(i));
    }
}

TEST(RadiometricCorrection, ConstantImageSamplesItsValueEverywhereIncludingMargins) {
    typed_image<float> image(9, 7, 2);
    for (std::size_t i = 0; i < 9 * 7 * 2; ++i) {
        // The two channels hold different constants, so a mix-up between neighbouring channels
        // would show in the samples.
        image.data[i] = (i % 2) ? 0.25f : 0.75f;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The image's two opposite corners, its middle and a point near the lower left edge. At (9, 7)
    // the position becomes (8.5, 6.5), whose right and lower neighbours lie outside and are
    // clamped back to the last pixel.
    Record r = withCoords({{0.0f, 0.0f}, {4.5f, 3.5f}, {9.0f, 7.0f}, {0.2f, 6.9f}, {nan, nan}});
    r.filterImage(Image(image));
    EXPECT_EQ(r.width, 9u);
    EXPECT_EQ(r.height, 7u);
    EXPECT_EQ(r.channels, 2u);
    ASSERT_EQ(r.values.size(), 10u);
    for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_NEAR(r.values[2 * s], 0.75f, 1e-6) << s;
        EXPECT_NEAR(r.values[2 * s + 1], 0.25f, 1e-6) << s;
    }
    // A position that is not a number reads inside the image and gives no number.
    EXPECT_TRUE(std::isnan(r.values[8]));
}

// The Gaussian has sigma 4 pixels and sums to 1: an impulse spreads into exp(-d^2 / 32) / S^2.
TEST(RadiometricCorrection, SmoothingIsGaussianOfSigmaFour) {
    typed_image<float> image(41, 41, 1);
    image.clear();
    // The impulse is 20 pixels from every edge and the kernel reaches 9, so no repeated margin
    // adds to the result.
    image.data[20 * 41 + 20] = 1;
    // All positions are pixel centres, so no blending takes part: the offsets from the impulse are
    // 0, 4 across, 9 down and 10 down.
    Record r = withCoords({{20.5f, 20.5f}, {24.5f, 20.5f}, {20.5f, 29.5f}, {20.5f, 30.5f}});
    r.filterImage(Image(image));
    // The sum of the 19 unnormalised weights. It is divided out once for the horizontal and once
    // for the vertical pass, hence the square below.
    double s = 0;
    for (int i = -9; i <= 9; ++i) {
        s += std::exp(-i * i / 32.0);
    }
    EXPECT_NEAR(r.values[0], 1 / (s * s), 1e-6);
    EXPECT_NEAR(r.values[1], std::exp(-16 / 32.0) / (s * s), 1e-6);
    EXPECT_NEAR(r.values[2], std::exp(-81 / 32.0) / (s * s), 1e-6);
    EXPECT_EQ(r.values[3], 0.0f);  // 10 pixels away: beyond the 19 taps
    // The float image itself was smoothed.
    EXPECT_NEAR(image.data[20 * 41 + 20], 1 / (s * s), 1e-6);
}

TEST(RadiometricCorrection, LeftMarginRepeatsFirstColumnAndByteImagesStayUnchanged) {
    typed_image<unsigned char> bytes(30, 4, 1);
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 30; ++x) {
            // The largest value is 8 x 29 = 232, which still fits a byte, so the ramp rises
            // without wrapping.
            bytes.data[y * 30 + x] = static_cast<unsigned char>(8 * x);
        }
    }
    const std::vector<unsigned char> before(bytes.data, bytes.data + 120);
    // The first two positions must agree, since 0.2 lies left of the first pixel's centre at 0.5
    // and clamps to that column. The third reads the second column, which is brighter.
    Record r = withCoords({{0.2f, 2.0f}, {0.5f, 2.0f}, {1.5f, 2.0f}});
    r.filterImage(Image(bytes));
    EXPECT_FLOAT_EQ(r.values[0], r.values[1]);
    EXPECT_GT(r.values[2], r.values[1] + 1e-3);
    EXPECT_EQ(before, std::vector<unsigned char>(bytes.data, bytes.data + 120));
    // The byte picture samples as its float form (value / 255).
    typed_image<float> floats(30, 4, 1);
    for (std::size_t i = 0; i < 120; ++i) {
        floats.data[i] = before[i] / 255.0f;
    }
    Record f = withCoords(r.coords);
    f.filterImage(Image(floats));
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_NEAR(f.values[s], r.values[s], 1e-6);
    }
}

TEST(RadiometricCorrection, ImageWithoutPixelsThrowsAndLeavesRecord) {
    Record r = withCoords({{1, 1}});
    // Values from an earlier sampling, present so that a record changed before the exception would
    // be noticed.
    r.values = {0.5f};
    r.channels = 1;
    EXPECT_THROW(r.filterImage(Image()), null_image);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.values, std::vector<float>{0.5f});
}

TEST(RadiometricCorrection, CompactPointIndicesNumbersUsedPointsInOrder) {
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kGray)};
    auto a = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
    (*a)[0].points = {5, 9};
    auto b = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
    (*b)[0].points = {5, 12};
    // The larger key is stored first, and the map is walked from key 1. Neither order matters, as
    // the new numbers follow the sorted indices 5, 9, 12; point 5 becomes 0 in both records and so
    // stays shared.
    rc.setProjections(3, a);
    rc.setProjections(1, b);
    rc.compactPointIndices();
    EXPECT_EQ((*b)[0].points, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ((*a)[0].points, (std::vector<std::int32_t>{0, 1}));
}

// A stray index costs no memory and a negative one takes no part.
TEST(RadiometricCorrection, CompactPointIndicesHandlesNegativeAndHugeIndices) {
    RadiometricCorrection rc{ChannelLayout(ChannelLayout::kGray)};
    auto a = std::make_shared<RadiometricCorrection::ProjectionsList>(1);
    (*a)[0].points = {-3, std::numeric_limits<std::int32_t>::max(), 7};
    rc.setProjections(0, a);
    rc.compactPointIndices();
    // Samples keep their places and only the numbers change: 7 is the smallest index in use and
    // becomes 0, the largest becomes 1.
    EXPECT_EQ((*a)[0].points, (std::vector<std::int32_t>{-1, 1, 0}));
}

}  // namespace radiometric_correction_test
}  // namespace orb
