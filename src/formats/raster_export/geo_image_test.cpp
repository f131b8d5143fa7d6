/*
 * Checks allocation, mask folding and encoding on blocks of a few pixels, small enough to work out
 * each expected value by hand. Pixels are set through typed views, which share memory with the
 * block's image, so a write to a view changes the block. Allocation does not clear pixels, so the
 * tests compare only elements that they or the fold have written. Encoding goes to string streams,
 * whose first bytes identify the format.
 */
#include "formats/raster_export/geo_image.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "image/formats/image_io.h"

namespace orb {
namespace geo_image_test {

ChannelLayout rgb() {
    return ChannelLayout(ChannelLayout::kRGB);
}

TEST(GeoImage, AllocateGivesRolesOnlyWhenTheLayoutFits) {
    GeoImage block;
    block.allocate(ImageDataType::F32, 3, 2, rgb(), true);
    // Rows are packed: 3 pixels x 3 channels x 4 bytes.
    EXPECT_EQ(block.image.stride, 36u);
    EXPECT_EQ(block.image.R, 0);
    EXPECT_EQ(block.image.B, 2);
    EXPECT_EQ(block.image.A, -1);
    EXPECT_EQ(block.mask.width, 3u);
    EXPECT_EQ(block.mask.stride, 3u);

    ChannelLayout odd = rgb();
    // Setting the role leaves the layout's count at 3, so the count still matches and only this
    // role is dropped while R survives.
    odd.A = 3;  // outside a three-channel image
    block.allocate(ImageDataType::U8, 3, 2, odd, false);
    EXPECT_EQ(block.image.A, -1);
    EXPECT_EQ(block.image.R, 0);

    // 11 is the first code above the accepted range of 1 to 10.
    EXPECT_THROW(block.allocate(static_cast<ImageDataType>(11), 1, 1, rgb(), false),
                 std::runtime_error);
    EXPECT_NO_THROW(block.allocate(ImageDataType::S16, 2, 2, rgb(), false));
    EXPECT_EQ(block.image.stride, 12u);
}

// Two pixels in one row, 10, 11, 12 and 20, 21, 22, so that a channel or pixel copied to the wrong
// place shows in its value.
GeoImage rgbBlock(const unsigned char maskValues[2]) {
    GeoImage block;
    block.allocate(ImageDataType::U8, 2, 1, rgb(), true);
    typed_image<unsigned char> view(block.image);
    for (int c = 0; c < 3; ++c) {
        view.at(0, 0, c) = static_cast<unsigned char>(10 + c);
        view.at(1, 0, c) = static_cast<unsigned char>(20 + c);
    }
    block.mask.at(0, 0, 0) = maskValues[0];
    block.mask.at(1, 0, 0) = maskValues[1];
    return block;
}

TEST(GeoImage, AppendMaskAlphaAddsAFullOrEmptyAlpha) {
    // 17 stands for any non-zero coverage: it must give 255, not be copied as the alpha.
    const unsigned char mask[2] = {0, 17};
    GeoImage block = rgbBlock(mask);
    appendMaskAlpha(block);
    ASSERT_EQ(block.image.channels, 4);
    EXPECT_EQ(block.image.A, 3);
    const typed_image<unsigned char> view(block.image);
    EXPECT_EQ(view.at(0, 0, 0), 10);  // colour kept under an empty mask
    EXPECT_EQ(view.at(0, 0, 3), 0);
    // This value moves from byte 5 of the three-channel row to byte 6 of the four-channel row.
    EXPECT_EQ(view.at(1, 0, 2), 22);
    EXPECT_EQ(view.at(1, 0, 3), 255);

    GeoImage floats;
    floats.allocate(ImageDataType::F32, 1, 1, ChannelLayout(ChannelLayout::kGray), true);
    typed_image<float>(floats.image).at(0, 0, 0) = 0.25f;
    floats.mask.at(0, 0, 0) = 1;
    appendMaskAlpha(floats);
    EXPECT_EQ(typed_image<float>(floats.image).at(0, 0, 1), 1.0f);

    GeoImage wide;
    wide.allocate(ImageDataType::U16, 1, 1, ChannelLayout(ChannelLayout::kGray), true);
    // The mask's 255 must become the 16-bit maximum, 65535. The grey value is left unset and is
    // therefore not compared.
    wide.mask.at(0, 0, 0) = 255;
    appendMaskAlpha(wide);
    EXPECT_EQ(wide.image.I, 0);
    EXPECT_EQ(typed_image<unsigned short>(wide.image).at(0, 0, 1), 65535);
}

// A block that already carries alpha: the alpha is taken from the mask in place; the image keeps
// its four channels, and nothing is written past a pixel (the sanitizer build checks the bytes).
TEST(GeoImage, AppendMaskAlphaOverwritesAnExistingAlphaInPlace) {
    const unsigned char mask[2] = {255, 0};
    GeoImage block;
    block.allocate(ImageDataType::U8, 2, 1, ChannelLayout(ChannelLayout::kRGBA), true);
    typed_image<unsigned char> view(block.image);
    // The pixels hold 1 to 4 and 5 to 8, so the old alphas 4 and 8 differ from the 255 and 0
    // expected after the fold.
    for (int c = 0; c < 4; ++c) {
        view.at(0, 0, c) = static_cast<unsigned char>(1 + c);
        view.at(1, 0, c) = static_cast<unsigned char>(5 + c);
    }
    block.mask.at(0, 0, 0) = mask[0];
    block.mask.at(1, 0, 0) = mask[1];
    appendMaskAlpha(block);
    ASSERT_EQ(block.image.channels, 4);
    // 2 pixels x 4 channels x 1 byte; a fifth channel would make it 10.
    ASSERT_EQ(block.image.stride, 8u);
    // A new view is needed because the fold replaced the block's image; the earlier view still
    // refers to the old pixels.
    const typed_image<unsigned char> out(block.image);
    EXPECT_EQ(out.at(0, 0, 2), 3);
    EXPECT_EQ(out.at(0, 0, 3), 255);
    EXPECT_EQ(out.at(1, 0, 0), 5);
    EXPECT_EQ(out.at(1, 0, 2), 7);
    EXPECT_EQ(out.at(1, 0, 3), 0);

    // Alpha in the middle: the other channels stay where they were.
    GeoImage middle;
    ChannelLayout ga(ChannelLayout::kGrayAlpha);
    middle.allocate(ImageDataType::U8, 1, 1, ga, true);
    typed_image<unsigned char>(middle.image).at(0, 0, 0) = 40;
    middle.mask.at(0, 0, 0) = 9;
    appendMaskAlpha(middle);
    EXPECT_EQ(middle.image.channels, 2);
    EXPECT_EQ(typed_image<unsigned char>(middle.image).at(0, 0, 0), 40);
    EXPECT_EQ(typed_image<unsigned char>(middle.image).at(0, 0, 1), 255);
}

TEST(GeoImage, AppendMaskAlphaRefusesAMaskOfAnotherSize) {
    GeoImage block;
    block.allocate(ImageDataType::U8, 2, 2, rgb(), false);
    // Only the height differs from the 2 x 2 image, so a matching width alone must not pass.
    block.mask = typed_image<unsigned char>(2, 1, 1);
    EXPECT_THROW(appendMaskAlpha(block), std::runtime_error);
    // The throw comes before any folding, so no alpha channel has been added.
    EXPECT_EQ(block.image.channels, 3);

    GeoImage empty;
    EXPECT_NO_THROW(appendMaskAlpha(empty));
    EXPECT_TRUE(empty.image.empty());
}

TEST(GeoImage, EncodeBlockWritesTiffAndPngAndRefusesNothingToWrite) {
    const unsigned char mask[2] = {255, 255};
    GeoImage block = rgbBlock(mask);
    CoordinateSystem crs;
    ASSERT_TRUE(crs.init("EPSG::32633"));
    block.setCrs(crs);
    // Over 2 x 1 pixels these corners give steps of 1 in x and -1 in y, a north-up block.
    block.setExtent({500000, 5000000}, {500002, 4999999});

    std::ostringstream tiff, png, none, empty;
    EXPECT_TRUE(encodeBlock(block, tiff, ImageFormat::TIFF, {}));
    // "II" is TIFF's mark for little-endian byte order.
    EXPECT_EQ(tiff.str().substr(0, 2), "II");
    EXPECT_TRUE(encodeBlock(block, png, ImageFormat::PNG, {}));
    // A PNG signature has one non-text byte before the letters, hence the offset of 1.
    EXPECT_EQ(png.str().substr(1, 3), "PNG");
    EXPECT_FALSE(encodeBlock(block, none, ImageFormat::None, {}));
    // A default block has no pixels, so even a format that has a writer is refused and the stream
    // stays empty.
    EXPECT_FALSE(encodeBlock(GeoImage(), empty, ImageFormat::PNG, {}));
    EXPECT_TRUE(empty.str().empty());
}

}  // namespace geo_image_test
}  // namespace orb
