/*
 * Each test builds a small image and mask, marks a few pixels as valid, runs the fill in place and
 * compares the result with values worked out by hand or with a copy taken before. The seed colours
 * are chosen so that a wrong block border, pixel step or rounding changes a compared value.
 */
#include "formats/raster/masked_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace orb {
namespace masked_blocks_test {

// Writes row by row through the row pointers, so it doesn't rely on rows being adjacent in memory.
typed_image<unsigned char> filled(size_t width, size_t height, int channels, unsigned char v) {
    typed_image<unsigned char> image(width, height, channels);
    for (size_t y = 0; y < height; ++y) {
        std::fill(image.row(y), image.row(y) + width * static_cast<size_t>(channels), v);
    }
    return image;
}

// The values go to channels 0, 1, 2 and so on, so the list must not be longer than the image has
// channels; with a shorter one the remaining channels keep their values.
void setPixel(typed_image<unsigned char>& image, size_t x, size_t y,
              std::initializer_list<int> values) {
    int c = 0;
    for (int v : values) {
        image.at(x, y, c++) = static_cast<unsigned char>(v);
    }
}

TEST(FillMaskedBlocks, InvalidPixelsTakeTheTruncatedMeanOfTheirBlock) {
    typed_image<unsigned char> image = filled(16, 16, 3, 200);
    typed_image<unsigned char> mask = filled(16, 16, 1, 0);
    // The two seeds differ by one in each channel, so each mean ends in a half: (10 + 11) / 2
    // gives 10 where rounding up would give 11. The background of 200 would raise the means if
    // invalid pixels were counted.
    setPixel(image, 3, 4, {10, 20, 30});
    setPixel(image, 9, 12, {11, 21, 31});
    mask.at(3, 4, 0) = 255;
    mask.at(9, 12, 0) = 1;  // any non-zero value marks a valid pixel
    fillMaskedBlocks(image, mask);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            // Only (9, 12) needs its own case, because the other valid pixel, (3, 4), already
            // holds the truncated mean.
            const std::array<int, 3> expected =
                x == 9 && y == 12 ? std::array<int, 3>{11, 21, 31} : std::array<int, 3>{10, 20, 30};
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(image.at(x, y, c), expected[static_cast<size_t>(c)]) << x << "," << y;
            }
        }
    }
}

TEST(FillMaskedBlocks, BlocksWithoutOrWithOnlyValidPixelsStay) {
    typed_image<unsigned char> image = filled(32, 16, 3, 0);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 32; ++x) {
            // Colours that vary with the position make any averaging within a block visible.
            setPixel(image, x, y, {static_cast<int>(x), static_cast<int>(y), 7});
        }
    }
    // The fill overwrites its input, so the comparison needs a copy taken beforehand.
    typed_image<unsigned char> before(32, 16, 3);
    for (size_t y = 0; y < 16; ++y) {
        std::memcpy(before.row(y), image.row(y), 32 * 3);
    }
    typed_image<unsigned char> mask = filled(32, 16, 1, 0);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 16; x < 32; ++x) {
            mask.at(x, y, 0) = 255;  // right block all valid, left block none
        }
    }
    fillMaskedBlocks(image, mask);
    for (size_t y = 0; y < 16; ++y) {
        ASSERT_EQ(std::memcmp(image.row(y), before.row(y), 32 * 3), 0) << y;
    }
}

// A 20 x 20 tile has blocks of 16 x 16, 4 x 16, 16 x 4 and 4 x 4, each filled from its own pixels.
TEST(FillMaskedBlocks, EdgeBlocksAreSmallerAndSeparate) {
    typed_image<unsigned char> image = filled(20, 20, 3, 0);
    typed_image<unsigned char> mask = filled(20, 20, 1, 0);
    // The four pixels that meet at the block corner (16, 16), one in each block. As the only valid
    // pixel there, each one's colour is its block's mean, and a border off by one would mix
    // neighbouring seeds.
    const struct {
        size_t x, y;
        int value;
    } seeds[] = {{15, 15, 40}, {16, 15, 80}, {15, 16, 120}, {16, 16, 160}};
    for (const auto& s : seeds) {
        setPixel(image, s.x, s.y, {s.value, s.value + 1, s.value + 2});
        mask.at(s.x, s.y, 0) = 255;
    }
    fillMaskedBlocks(image, mask);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            // Rebuilds the seed of the block from the position: (17, 3) gives 80 + 0 = 80, (17,
            // 18) gives 80 + 80 = 160.
            const int expected = (x < 16 ? 40 : 80) + (y < 16 ? 0 : 80);
            ASSERT_EQ(image.at(x, y, 0), expected) << x << "," << y;
            ASSERT_EQ(image.at(x, y, 2), expected + 2) << x << "," << y;
        }
    }
}

TEST(FillMaskedBlocks, AMaskSmallerThanTheImageLimitsTheWork) {
    typed_image<unsigned char> image = filled(20, 20, 3, 9);
    // The mask ends inside the first block, so the limit has to cut within a block and not just
    // between blocks.
    typed_image<unsigned char> mask = filled(10, 12, 1, 0);
    setPixel(image, 0, 0, {50, 60, 70});
    mask.at(0, 0, 0) = 255;
    fillMaskedBlocks(image, mask);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            const int expected = x < 10 && y < 12 ? 50 : 9;
            ASSERT_EQ(image.at(x, y, 0), expected) << x << "," << y;
        }
    }
}

// Four-channel tiles step four bytes a pixel: the colour of each pixel is its own, and the
// alpha channel keeps its values.
TEST(FillMaskedBlocks, FourChannelTilesStepByTheirOwnPixelSize) {
    typed_image<unsigned char> image = filled(16, 16, 4, 0);
    typed_image<unsigned char> mask = filled(16, 16, 1, 0);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            // The alpha value differs between neighbouring pixels, so a write at the wrong offset
            // shows up in it.
            setPixel(image, x, y, {1, 2, 3, static_cast<int>(x + y)});
        }
    }
    // The means are 101, 151 and 201, which match neither seed and so prove that both were
    // counted.
    setPixel(image, 5, 5, {100, 150, 200, 255});
    setPixel(image, 6, 5, {102, 152, 202, 255});
    mask.at(5, 5, 0) = 255;
    mask.at(6, 5, 0) = 255;
    fillMaskedBlocks(image, mask);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            const bool valid = y == 5 && (x == 5 || x == 6);
            // The two seeds keep their own colours and an alpha of 255, so the expectations below
            // don't apply to them.
            if (valid) {
                continue;
            }
            EXPECT_EQ(image.at(x, y, 0), 101);
            EXPECT_EQ(image.at(x, y, 1), 151);
            EXPECT_EQ(image.at(x, y, 2), 201);
            ASSERT_EQ(image.at(x, y, 3), x + y) << x << "," << y;
        }
    }
}

}  // namespace masked_blocks_test
}  // namespace orb
