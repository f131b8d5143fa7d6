/*
 * Checks the pyramid through its public interface: octave sizes and alignment, the sigma table,
 * the blur really present in the images, refused input, equality of byte and float input, and
 * plane reuse. Most tests build 5 images per octave with 3 levels and sigma0 1.6, on small
 * synthetic images whose correct result can be computed by hand. Where planes are read afterwards,
 * build is asserted first, because a failed build may leave octaves without planes.
 */
#include "alignment/features/gaussian_pyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace gaussian_pyramid_test {

TEST(GaussianPyramid, OctaveSizesFollowTheFirstOctaveMode) {
    struct Case {
        int firstOctave;
        std::vector<std::pair<size_t, size_t>> sizes;
    };
    // Sizes per octave for a 100 x 60 input. Mode 0 starts at 2 * 100 - 1 = 199, mode 3 at
    // ceil(100 / 3) = 34, and each later side is (side + 1) / 2, so 25 becomes 13.
    const Case cases[] = {
        {1, {{100, 60}, {50, 30}, {25, 15}, {13, 8}, {7, 4}, {4, 2}}},
        {0, {{199, 119}, {100, 60}, {50, 30}, {25, 15}, {13, 8}, {7, 4}}},
        {3, {{34, 20}, {17, 10}, {9, 5}, {5, 3}, {3, 2}, {2, 1}}},
    };
    const typed_image<float> image = testing::constantImage(100, 60, 1.0f);
    for (const Case& c : cases) {
        gaussian_pyramid pyramid(c.firstOctave, 6, 5, 3, 1.6);
        ASSERT_TRUE(pyramid.build(image.data, image.stride, image.width, image.height));
        // Starts from the fixed 16 bytes per image; the loop then adds 4 bytes per pixel by width,
        // not by stride.
        size_t expectedBytes = 16 * 5;
        for (size_t o = 0; o < c.sizes.size(); ++o) {
            const pyramid_octave& octave = pyramid.octaves[o];
            EXPECT_EQ(octave.width, c.sizes[o].first) << c.firstOctave << " octave " << o;
            EXPECT_EQ(octave.height, c.sizes[o].second) << c.firstOctave << " octave " << o;
            EXPECT_EQ(octave.stride % 4, 0u);
            EXPECT_GE(octave.stride, octave.width);
            ASSERT_EQ(octave.planes.size(), 5u);
            for (const float* plane : octave.planes) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane) % 16, 0u);
            }
            expectedBytes += 5 * octave.width * octave.height * 4;
        }
        EXPECT_EQ(pyramidMemorySize(100, 60, c.firstOctave, 6, 5), expectedBytes);
    }
}

// The table is filled by the constructor, so no build is needed. Image 3 must reach 3.2, twice
// sigma0.
TEST(GaussianPyramid, SigmasGrowByTheLevelStep) {
    gaussian_pyramid pyramid(1, 2, 5, 3, 1.6);
    ASSERT_EQ(pyramid.sigmas.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(pyramid.sigmas[i], 1.6 * std::pow(2.0, i / 3.0), 1e-12);
    }
    EXPECT_EQ(pyramid.inputSigma, 0.5);
}

// The blur of every image matches its nominal sigma: a single bright pixel spreads into a
// Gaussian whose variance is sigma^2 minus the blur assumed in the input.
TEST(GaussianPyramid, ImagesCarryTheirNominalBlur) {
    const size_t n = 81;
    typed_image<float> image = testing::constantImage(n, n, 0.0f);
    // Pixel (40, 40) is the exact centre of the 81 x 81 image. The widest blur has a sigma of
    // about 4, so 40 pixels to each border leave room for practically the whole Gaussian.
    image.data[40 * image.stride + 40] = 1.0f;
    gaussian_pyramid pyramid(1, 1, 5, 3, 1.6);
    ASSERT_TRUE(pyramid.build(image.data, image.stride, n, n));
    const pyramid_octave& octave = pyramid.octaves[0];
    for (size_t i = 0; i < 5; ++i) {
        double sum = 0.0;
        double second = 0.0;
        for (size_t y = 0; y < n; ++y) {
            for (size_t x = 0; x < n; ++x) {
                const double v = octave.planes[i][y * octave.stride + x];
                sum += v;
                // Collects the second moment along x only; divided by the sum it is the horizontal
                // variance.
                second += v * (static_cast<double>(x) - 40.0) * (static_cast<double>(x) - 40.0);
            }
        }
        // The 0.25 is inputSigma squared. The bright pixel has no blur of its own, so image 0
        // shows 2.56 - 0.25 = 2.31 instead of 2.56.
        const double expected = pyramid.sigmas[i] * pyramid.sigmas[i] - 0.25;
        EXPECT_NEAR(sum, 1.0, 1e-3) << "image " << i;
        EXPECT_NEAR(second / sum, expected, 0.02 * expected) << "image " << i;
    }
}

TEST(GaussianPyramid, RefusesMissingInput) {
    gaussian_pyramid pyramid(1, 3, 5, 3, 1.6);
    EXPECT_FALSE(pyramid.build(nullptr, 10, 10, 10));
    const typed_image<float> image = testing::constantImage(10, 10, 1.0f);
    EXPECT_FALSE(pyramid.build(image.data, image.stride, 0, 10));
    gaussian_pyramid none(1, 0, 5, 3, 1.6);
    EXPECT_FALSE(none.build(image.data, image.stride, 10, 10));
    // With 3 images the last index is 2, so image `levels` = 3 that should seed the next octave
    // does not exist.
    gaussian_pyramid tooFewImages(1, 2, 3, 3, 1.6);
    EXPECT_FALSE(tooFewImages.build(image.data, image.stride, 10, 10));
    // NaN passes the argument checks of build and is refused only when the first blur between two
    // images is computed.
    gaussian_pyramid notANumber(1, 2, 5, 3, NAN);
    EXPECT_FALSE(notANumber.build(image.data, image.stride, 10, 10));
    // Without any blur to add the images are copies of the input.
    gaussian_pyramid unblurred(1, 1, 5, 3, 0.0);
    ASSERT_TRUE(unblurred.build(image.data, image.stride, 10, 10));
    // Row 0, column 3 of the last image: the constant 1 has come through four copies unchanged.
    EXPECT_EQ(unblurred.octaves[0].planes[4][3], 1.0f);
}

TEST(GaussianPyramid, BytesBuildTheSamePyramidAsFloats) {
    typed_image<unsigned char> bytes(37, 23, 1);
    typed_image<float> floats(37, 23, 1);
    for (size_t y = 0; y < 23; ++y) {
        for (size_t x = 0; x < 37; ++x) {
            // The modulo keeps values in 0..255, which floats represent exactly, so the two
            // pyramids can be compared without tolerance.
            const auto v = static_cast<unsigned char>((x * 7 + y * 13) % 256);
            bytes.data[y * bytes.stride + x] = v;
            floats.data[y * floats.stride + x] = v;
        }
    }
    gaussian_pyramid a(0, 3, 5, 3, 1.6);
    gaussian_pyramid b(0, 3, 5, 3, 1.6);
    ASSERT_TRUE(a.buildFromBytes(bytes.data, bytes.stride, 37, 23));
    ASSERT_TRUE(b.build(floats.data, floats.stride, 37, 23));
    for (size_t o = 0; o < 3; ++o) {
        const pyramid_octave& oa = a.octaves[o];
        for (size_t i = 0; i < 5; ++i) {
            for (size_t y = 0; y < oa.height; ++y) {
                for (size_t x = 0; x < oa.width; ++x) {
                    // One stride serves both pyramids because it depends only on the octave width.
                    // Padding beyond the width is left out, as its contents are undefined.
                    ASSERT_EQ(oa.planes[i][y * oa.stride + x],
                              b.octaves[o].planes[i][y * oa.stride + x]);
                }
            }
        }
    }
}

TEST(PyramidOctave, AllocateKeepsPlanesOfUnchangedSize) {
    pyramid_octave octave;
    ASSERT_TRUE(octave.allocate(10, 7, 3));
    EXPECT_EQ(octave.stride, 12u);
    const float* first = octave.planes[0];
    ASSERT_TRUE(octave.allocate(10, 7, 3));
    EXPECT_EQ(octave.planes[0], first);
    // Same width and height, but the changed count must still free the three planes.
    ASSERT_TRUE(octave.allocate(10, 7, 0));
    EXPECT_TRUE(octave.planes.empty());
    EXPECT_FALSE(octave.allocate(0, 7, 2));
    EXPECT_TRUE(octave.planes.empty());
}

}  // namespace gaussian_pyramid_test

}  // namespace orb
