/*
 * Runs Harris on small synthetic images and checks where corners are found, which fields are
 * fixed, how the working size is derived, and what flat, tiny and null input gives. The byte and
 * float overloads are also compared on equal data.
 */
#include "alignment/features/harris.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alignment/features/testing/feature_test_images.h"

namespace orb {
namespace harris_test {

// A bright square on a dark ground: its four corners are the only corners.
typed_image<float> squareImage(size_t size, size_t left, size_t top, size_t side) {
    typed_image<float> image = testing::constantImage(size, size, 0.1f);
    for (size_t y = top; y < top + side; ++y) {
        for (size_t x = left; x < left + side; ++x) {
            image.data[y * image.stride + x] = 0.9f;
        }
    }
    return image;
}

TEST(Harris, FindsTheCornersOfASquare) {
    const typed_image<float> image = squareImage(96, 30, 30, 36);
    for (int block : {1, 2}) {
        Harris harris(block, 1e-4f, 0.06f);
        KeypointSet out;
        ASSERT_TRUE(harris.detect(image.data, image.stride, 96, 96, out));
        EXPECT_EQ(out.width, 96u);
        // The square covers pixels 30 to 65, so its outer edges lie at 30 and 30 + 36 = 66 when
        // pixel centres are at integer + 0.5.
        const double corners[4][2] = {{30, 30}, {66, 30}, {30, 66}, {66, 66}};
        for (const auto& c : corners) {
            bool found = false;
            for (size_t i = 0; i < out.count(); ++i) {
                const FeaturePoint& p = out.points()[i];
                // The tolerance grows with the block, 2.5 and then 5 input pixels, as a working
                // pixel covers more of the input. Extra detections elsewhere do not fail the test.
                found = found || std::hypot(p.x - c[0], p.y - c[1]) < 2.5 * block;
            }
            EXPECT_TRUE(found) << "corner " << c[0] << "," << c[1] << " block " << block;
        }
        for (size_t i = 0; i < out.count(); ++i) {
            const FeaturePoint& p = out.points()[i];
            EXPECT_FLOAT_EQ(p.scale, 2.4f * block);
            EXPECT_EQ(p.polarity, 0);
            EXPECT_EQ(p.level, 1);
            EXPECT_GE(p.response, 1e-4f);
        }
        EXPECT_EQ(harris.workWidth, 96 / block);
    }
}

TEST(Harris, FlatImageHasNoCorners) {
    const typed_image<float> image = testing::constantImage(40, 30, 0.5f);
    // The zero response of a flat image is below even this tiny threshold. With a threshold of 0
    // it would pass, and the result would rest on the determinant check instead.
    Harris harris(1, 1e-10f, 0.06f);
    KeypointSet out;
    ASSERT_TRUE(harris.detect(image.data, image.stride, 40, 30, out));
    EXPECT_EQ(out.count(), 0u);
}

TEST(Harris, BytesGiveTheSameCornersAsScaledFloats) {
    typed_image<unsigned char> bytes(64, 48, 1);
    typed_image<float> floats(64, 48, 1);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            // Tiles of 9 x 7 pixels give strong corners and the product term adds fine variation.
            // The largest value is 200 + 39 = 239, so nothing wraps in a byte.
            const auto v = static_cast<unsigned char>(((x / 9 + y / 7) % 2) * 200 + (x * y) % 40);
            bytes.data[y * bytes.stride + x] = v;
            // The same factor and the same multiplication as in the byte overload, so the floats
            // are bit-identical and the results can be compared with EXPECT_EQ. Dividing by 255
            // could differ in the last bit.
            floats.data[y * floats.stride + x] = v * 0.003921569f;
        }
    }
    Harris a(1, 1e-6f, 0.06f);
    Harris b(1, 1e-6f, 0.06f);
    KeypointSet fromBytes;
    KeypointSet fromFloats;
    ASSERT_TRUE(a.detect(bytes.data, bytes.stride, 64, 48, fromBytes));
    ASSERT_TRUE(b.detect(floats.data, floats.stride, 64, 48, fromFloats));
    ASSERT_GT(fromBytes.count(), 0u);
    ASSERT_EQ(fromBytes.count(), fromFloats.count());
    for (size_t i = 0; i < fromBytes.count(); ++i) {
        EXPECT_EQ(fromBytes.points()[i].x, fromFloats.points()[i].x);
        EXPECT_EQ(fromBytes.points()[i].response, fromFloats.points()[i].response);
    }
}

TEST(Harris, SetSizeRecordsTheWorkingSize) {
    Harris harris(2, 0.0f, 0.06f);
    harris.setSize(101, 51);
    EXPECT_EQ(harris.workWidth, 50);
    EXPECT_EQ(harris.workHeight, 25);
    Harris clamped(0, 0.0f, 0.06f);
    EXPECT_EQ(clamped.blockSize, 1);
}

TEST(Harris, TinyImagesGiveNoCornersAndNoFault) {
    // 3 / 4 is 0, so the working image is empty and detection ends early with success.
    Harris harris(4, 0.0f, 0.06f);
    KeypointSet out;
    const typed_image<float> image = testing::constantImage(3, 3, 1.0f);
    ASSERT_TRUE(harris.detect(image.data, image.stride, 3, 3, out));
    EXPECT_EQ(out.count(), 0u);
    // The cast selects the float overload; a bare nullptr would be ambiguous between the two.
    EXPECT_FALSE(harris.detect(static_cast<const float*>(nullptr), 3, 3, 3, out));
}

}  // namespace harris_test

}  // namespace orb
