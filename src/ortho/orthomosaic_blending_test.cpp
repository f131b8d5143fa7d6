/*
 * Exercises the steps between a photo's rectified raster and its use in blending: finding each
 * key's rectangle in a label window, placing a raster in the mosaic's pixel grid, reading part of
 * a placed raster, and separating colour from mask. The inputs are a few pixels wide, so the
 * expected numbers can be worked out by hand. The read test alone touches the disk: it writes an
 * image block into a scratch folder and reads it back through a store. Rectangles found by
 * extractBoundaries include their last pixel, whereas the ends passed to readPlacedRegion are
 * exclusive.
 */
#include "ortho/orthomosaic_blending.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace orthomosaic_blending_test {

// Marks a pixel that belongs to no photo; extractBoundaries must make no map entry for it.
constexpr unsigned int kNone = 0xFFFFFFFFu;

// Labels are given row by row, as the window looks on paper. The list must hold at least w * h of
// them, because the iterator advances without a check.
typed_image<unsigned int> window(std::size_t w, std::size_t h,
                                 std::initializer_list<unsigned int> labels) {
    typed_image<unsigned int> out(w, h, 1);
    auto it = labels.begin();
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            out.at(c, r, 0) = *it++;
        }
    }
    return out;
}

TEST(ExtractBoundaries, SmallestRectanglePerKeyUnitedWithTheMap) {
    ImageBoundsMap bounds;
    // The rows are 7 7 - 9 and 9 9 7 -. Key 7 has columns 0 and 1 above and column 2 below, hence
    // 0..2 by 0..1; key 9 joins column 3 above to columns 0 and 1 below, hence 0..3.
    extractBoundaries(window(4, 2, {7, 7, kNone, 9, 9, 9, 7, kNone}), bounds);
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(bounds[7].minX, 0u);
    EXPECT_EQ(bounds[7].minY, 0u);
    EXPECT_EQ(bounds[7].maxX, 2u);
    EXPECT_EQ(bounds[7].maxY, 1u);
    EXPECT_EQ(bounds[9].minX, 0u);
    EXPECT_EQ(bounds[9].maxX, 3u);
    EXPECT_EQ(bounds[9].maxY, 1u);
    // Two separate areas of one key give one rectangle; a window of no photo changes nothing.
    ImageBoundsMap two;
    extractBoundaries(window(5, 1, {3, kNone, 4, kNone, 3}), two);
    EXPECT_EQ(two[3].minX, 0u);
    EXPECT_EQ(two[3].maxX, 4u);
    extractBoundaries(window(2, 2, {kNone, kNone, kNone, kNone}), two);
    EXPECT_EQ(two.size(), 2u);
    // Merging into what the map held.
    ImageBoundsMap held{{3, ImageBounds{10, 10, 12, 12}}};
    // The one labelled pixel is (1, 0): the minimum moves from 10 to 1, while the held maximum of
    // 12 stays.
    extractBoundaries(window(2, 1, {kNone, 3}), held);
    EXPECT_EQ(held[3].minX, 1u);
    EXPECT_EQ(held[3].maxX, 12u);
    EXPECT_EQ(held[3].minY, 0u);
}

TEST(RasterPlacement, RoundsHalfAwayFromZeroAtEveryLevel) {
    Orthomosaic m;
    m.setSize(100, 100);
    // 100 map units over 100 pixels make a level-0 pixel one unit wide, so columns equal x there.
    m.setExtent({0, 100}, {100, 0});
    struct Case {
        double x;
        int level;
        std::int64_t column;
    };
    // The expected column is (x + (2^L - 1) / 2) / 2^L, rounded. For x = 10 that is 10.5 / 2 =
    // 5.25, so 5, at level 1 and 11.5 / 4 = 2.875, so 3, at level 2; x = -2 at level 1 gives
    // -0.75, so -1.
    for (const Case& c : {Case{10, 0, 10}, Case{10, 1, 5}, Case{10, 2, 3}, Case{-3, 0, -3},
                          Case{-2.5 + 0.5, 1, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.level);
        // Level L's corner: 2^L - 1 halves left of the level-0 corner, as the mosaic's own.
        EXPECT_EQ(rasterPlacement(m, {c.x, 100}, c.level).x, c.column);
    }
    EXPECT_EQ(rasterPlacement(m, {0, 90}, 0).y, 10);  // y grows downwards in the grid
    // A corner no integer holds is clamped, not converted.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting such a double to an integer is undefined in C++. NaN has no side to be clamped
    // to, so the test pins it to the lower limit.
    EXPECT_EQ(rasterPlacement(m, {1e300, nan}, 0).x, std::int64_t{1} << 62);
    EXPECT_EQ(rasterPlacement(m, {1e300, nan}, 0).y, -(std::int64_t{1} << 62));
}

TEST(ReadPlacedRegion, ARectangleOutsideTheRasterFailsCleanly) {
    ScratchDirectory dir;
    OrthoimageBlockWriter writer;
    ASSERT_TRUE(writer.open(dir / "images0.zip", OrthoimageBlockWriter::Settings()));
    typed_image<unsigned char> image(16, 8, 1);
    typed_image<unsigned char> mask(16, 8, 1);
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 16; ++c) {
            // Values run from 0 to 127 without a repeat, so a single value read back tells which
            // pixel it came from.
            image.at(c, r, 0) = static_cast<unsigned char>(c + 16 * r);
            mask.at(c, r, 0) = 255;
        }
    }
    OrthoimageBlock::ImageInfo info;
    info.id = 42;
    info.right = 16;
    info.bottom = -8;
    ASSERT_TRUE(writer.addImage(info, {{Image(image), mask}}));
    // The block is loaded from the finished file, so the writer has to close it first.
    ASSERT_TRUE(writer.close());
    auto block = std::make_shared<OrthoimageBlock>();
    ASSERT_TRUE(block->load(dir / "images0.zip"));
    auto store = std::make_shared<OrthoimageStore>();
    store->addBlock(block);
    const auto reader = store->createReader();
    ASSERT_TRUE(reader->openImage(0, 0));
    Image out;
    // Placed at column 10: columns 10..25 and rows 0..7 are inside, and read.
    readPlacedRegion(*reader, {10, 0}, 12, 1, 26, 8, ImageDataType::U8, 1, 42, out);
    EXPECT_EQ(out.width, 14u);
    // Column 12 of the mosaic is column 2 of the raster, and row 1 adds 16.
    EXPECT_EQ(typed_image<unsigned char>(out).at(0, 0, 0), 2 + 16);
    struct Case {
        std::int64_t x0, y0, x1, y1;
        const char* message;
    };
    // Each case crosses one edge only: left, right, top, then bottom. The message counts from the
    // raster's own corner, so x0 = 8 with the raster at 10 reads as -2.
    const Case cases[] = {
        {8, 0, 20, 8, "region overflow: reading [-2, 0] - [10, 8] from 16x8 image"},
        {10, 0, 27, 8, "region overflow: reading [0, 0] - [17, 8] from 16x8 image"},
        {10, -1, 26, 8, "region overflow: reading [0, -1] - [16, 8] from 16x8 image"},
        {10, 0, 26, 9, "region overflow: reading [0, 0] - [16, 9] from 16x8 image"},
    };
    for (const Case& c : cases) {
        try {
            readPlacedRegion(*reader, {10, 0}, c.x0, c.y0, c.x1, c.y1, ImageDataType::U8, 1, 42,
                             out);
            // Without this, a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The whole raster is just inside; another channel count is unreadable.
    readPlacedRegion(*reader, {10, 0}, 10, 0, 26, 8, ImageDataType::U8, 1, 42, out);
    EXPECT_THROW(readPlacedRegion(*reader, {10, 0}, 10, 0, 26, 8, ImageDataType::U8, 3, 42, out),
                 std::runtime_error);
}

TEST(SplitImageAndMask, ClampsColoursAndSetsTheMaskWhereAlphaIsNonZero) {
    typed_image<std::int16_t> n8(3, 1, 2);
    const std::int16_t values[] = {-7, 255, 300, 255, 40, 0};
    for (int i = 0; i < 6; ++i) {
        // Values alternate colour and alpha, giving the pixels (-7, 255), (300, 255) and (40, 0).
        n8.at(i / 2, 0, i % 2) = values[i];
    }
    typed_image<unsigned char> image(3, 1, 1), mask(3, 1, 1);
    splitImageAndMask<unsigned char>(n8, image, mask, 0, 255, 1);
    EXPECT_EQ(image.at(0, 0, 0), 0);
    EXPECT_EQ(image.at(1, 0, 0), 255);
    EXPECT_EQ(mask.at(1, 0, 0), 255);
    EXPECT_EQ(mask.at(2, 0, 0), 0);
    // Float levels hold an alpha of 1.0 where they have data: still a set mask.
    typed_image<float> nf(2, 1, 2);
    nf.at(0, 0, 0) = 0.25f;
    nf.at(0, 0, 1) = 1.0f;
    nf.at(1, 0, 0) = 0.5f;
    nf.at(1, 0, 1) = 0.0f;
    typed_image<float> fimage(2, 1, 1);
    // The mask is replaced within the argument because the earlier one is three pixels wide; the
    // assignment yields mask itself, so the call fills the variable checked below.
    splitImageAndMask<float>(nf, fimage, mask = typed_image<unsigned char>(2, 1, 1), -1e30f, 1e30f,
                             1);
    EXPECT_EQ(fimage.at(0, 0, 0), 0.25f);
    EXPECT_EQ(mask.at(0, 0, 0), 255);
    EXPECT_EQ(mask.at(1, 0, 0), 0);
    typed_image<float> wrong(3, 1, 1);
    // The target is three pixels wide and the source two; a size mismatch must be refused.
    EXPECT_THROW(splitImageAndMask<float>(nf, wrong, mask, 0, 1, 1), std::invalid_argument);
}

}  // namespace orthomosaic_blending_test
}  // namespace orb
