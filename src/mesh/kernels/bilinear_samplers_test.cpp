#include "mesh/kernels/bilinear_samplers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace bilinear_samplers_test {

TEST(BilinearSamplers, CentresMidpointsAndBordersOfAnEightBitImage) {
    // 4 x 2 pixels, 2 channels: pixel (c, r) channel k = 40 c + 100 r + k.
    typed_image<unsigned char> image(4, 2, 2);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 2; ++k) {
                image.at(c, r, k) = static_cast<unsigned char>(40 * c + 100 * r + k);
            }
        }
    }
    struct Case {
        double u, v;
        float value;  // channel 0 times 255
    };
    const Case cases[] = {
        {0.375, 0.75, 40 + 100},  // centre of (1, 1)
        {0.25, 0.25, 20},         // halfway between (0, 0) and (1, 0)
        {0.0625, 0.25, 0},        // x = -0.25: column 0 exactly
        {1.0, 0.0, 120},          // beyond the right and top centres: the edge pixel
        {-5.0, 9.0, 100},         // far outside: the corner pixel
        {NAN, 0.25, 0},           // no position: pixel 0 rather than undefined reads
    };
    for (const auto& c : cases) {
        float out[3] = {-1, -1, -1};
        sampleImageBilinear8u(image, out, 3, c.u, c.v);
        EXPECT_FLOAT_EQ(out[0] * 255, c.value) << c.u << "," << c.v;
        EXPECT_EQ(out[2], 0.f) << "channels beyond the image's are 0";
    }
}

TEST(BilinearSamplers, FullByteIsExactlyOneAndFloatsPassThrough) {
    typed_image<unsigned char> bytes(1, 1, 1);
    bytes.data[0] = 255;
    float out = 0;
    sampleImageBilinear8u(bytes, &out, 1, 0.3, 0.9);
    EXPECT_EQ(out, 1.f);
    typed_image<float> floats(2, 1, 1);
    floats.data[0] = 0.25f;
    floats.data[1] = 0.75f;
    sampleImageBilinear(floats, &out, 1, 0.5, 0.5);
    EXPECT_EQ(out, 0.5f);
    typed_image<float> empty;
    out = 7;
    sampleImageBilinear(empty, &out, 1, 0.5, 0.5);
    EXPECT_EQ(out, 0.f);
}

// Lookups through taps worked out once (bilinearLookup) give the plain lookups bit for bit: at
// centres, between pixels, on and beyond the borders and at no position, for the image the taps are
// for, for images of another size (looked up at the taps' position) and for an image without
// pixels.
TEST(BilinearSamplers, TapsWorkedOutOnceGiveThePlainLookups) {
    typed_image<unsigned char> bytes(5, 3, 3);
    typed_image<float> floats(5, 3, 2);
    typed_image<float> wider(7, 3, 1);
    for (std::size_t i = 0; i < 5 * 3 * 3; ++i) {
        bytes.data[i] = static_cast<unsigned char>((i * 37) % 251);
    }
    for (std::size_t i = 0; i < 5 * 3 * 2; ++i) {
        floats.data[i] = 0.1f * static_cast<float>(i) - 0.7f * static_cast<float>(i % 3);
    }
    for (std::size_t i = 0; i < 7 * 3; ++i) {
        wider.data[i] = std::sqrt(static_cast<float>(i) + 0.3f);
    }
    const typed_image<float> empty;
    const double kPositions[][2] = {
        {0.3, 0.5},  {0.1, 1.0 / 6}, {0.0, 0.0}, {1.0, 1.0}, {0.999, 0.01},
        {-0.2, 1.7}, {3.0, -4.0},    {NAN, 0.4}, {0.5, NAN}, {0.123456789, 0.987654321}};
    for (const auto& p : kPositions) {
        const BilinearLookup at = bilinearLookup(5, 3, p[0], p[1]);
        float plain[4] = {-1, -1, -1, -1}, tapped[4] = {-2, -2, -2, -2};
        sampleImageBilinear8u(bytes, plain, 4, p[0], p[1]);
        sampleImageBilinear8u(bytes, tapped, 4, at);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(tapped[k], plain[k]) << p[0] << "," << p[1] << " bytes " << k;
        }
        const typed_image<float>* images[] = {&floats, &wider, &empty};
        for (const typed_image<float>* image : images) {
            float a[3] = {-1, -1, -1}, b[3] = {-2, -2, -2};
            sampleImageBilinear(*image, a, 3, p[0], p[1]);
            sampleImageBilinear(*image, b, 3, at);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(b[k], a[k]) << p[0] << "," << p[1] << " width " << image->width;
            }
        }
    }
}

}  // namespace bilinear_samplers_test

}  // namespace orb
