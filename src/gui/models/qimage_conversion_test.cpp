// Pixels between the 8-bit image and QImage: bytes in order, alpha passed unchanged, strides
// honoured, unsupported counts and formats refused.

#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "gui/models/qimage_conversion.h"

namespace orb {
namespace qimage_conversion_test {

// Collects the pixel bytes row by row through row(), leaving out padding, so that an expected list
// holds nothing but channel values.
std::vector<int> bytesOf(const typed_image<unsigned char>& image) {
    std::vector<int> out;
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t i = 0; i < image.width * std::size_t(image.channels); ++i) {
            out.push_back(image.row(y)[i]);
        }
    }
    return out;
}

// A 3 x 2 image whose rows are padded by 5 bytes.
typed_image<unsigned char> padded(int channels) {
    // Made as a one-channel image, so that its width in bytes includes the padding: for four
    // channels 3 * 4 + 5 = 17 bytes, of which 12 hold pixels.
    typed_image<unsigned char> wide(3 * std::size_t(channels) + 5, 2, 1);
    for (std::size_t i = 0; i < wide.stride * 2; ++i) {
        wide.data[i] = static_cast<unsigned char>(i);
    }
    typed_image<unsigned char> view = wide;
    // Width and channels alone are changed. The stride remains that of the wide image, which is
    // what turns the last bytes of each row into padding.
    view.width = 3;
    view.channels = channels;
    return view;
}

TEST(ImageFromQImage, ChannelsFollowTheRequestOrTheAlpha) {
    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(255, 0, 0, 128));
    argb.setPixel(1, 0, qRgba(0, 255, 0, 255));
    const typed_image<unsigned char> automatic = imageFromQImage(argb, -1);
    EXPECT_EQ(automatic.channels, 4);
    EXPECT_EQ(automatic.A, 3);
    EXPECT_EQ(bytesOf(automatic), (std::vector<int>{255, 0, 0, 128, 0, 255, 0, 255}));
    const typed_image<unsigned char> three = imageFromQImage(argb, 3);
    // Without an alpha channel the role index is -1, where the four-channel image above has 3.
    EXPECT_EQ(three.A, -1);
    EXPECT_EQ(bytesOf(three), (std::vector<int>{255, 0, 0, 0, 255, 0}));

    QImage rgb(2, 1, QImage::Format_RGB32);
    rgb.fill(qRgb(1, 2, 3));
    EXPECT_EQ(bytesOf(imageFromQImage(rgb, 4)), (std::vector<int>{1, 2, 3, 255, 1, 2, 3, 255}));
    EXPECT_EQ(imageFromQImage(rgb, -1).channels, 3);
    // A count of -1 is missing here because it asks for the automatic choice.
    for (int refused : {0, 1, 2, 5}) {
        EXPECT_TRUE(imageFromQImage(rgb, refused).empty()) << refused;
    }
    EXPECT_TRUE(imageFromQImage(QImage(), -1).empty());
}

TEST(QImageFromImage, ColourValuesAndRefusals) {
    typed_image<unsigned char> pixel(1, 1, 3);
    pixel.data[0] = 10;
    pixel.data[1] = 20;
    pixel.data[2] = 30;
    const QImage made = qimageFromImage(pixel, QImage::Format_ARGB32);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made.pixel(0, 0), qRgba(10, 20, 30, 255));
    EXPECT_TRUE(qimageFromImage(pixel, QImage::Format_Indexed8).isNull());
    EXPECT_TRUE(
        qimageFromImage(typed_image<unsigned char>(1, 1, 1), QImage::Format_RGB32).isNull());

    // Padded rows are read with their stride.
    const typed_image<unsigned char> four = padded(4);
    const QImage fromPadded = qimageFromImage(four, QImage::Format_ARGB32);
    // The last pixel of the second row shows a wrong stride best. At a stride of 17 it starts at
    // byte 17 + 8 = 25, while tightly packed rows would put it at byte 20.
    const unsigned char* second = four.row(1) + 2 * 4;
    EXPECT_EQ(fromPadded.pixel(2, 1), qRgba(second[0], second[1], second[2], second[3]));
}

TEST(QImageFromImageWithAlpha, JoinsColourAndMaskOfOneSize) {
    const typed_image<unsigned char> colour = padded(3);
    typed_image<unsigned char> alpha(3, 2, 1);
    for (std::size_t i = 0; i < 6; ++i) {
        alpha.data[i] = static_cast<unsigned char>(200 + i);
    }
    const QImage joined = qimageFromImageWithAlpha(colour, alpha);
    ASSERT_EQ(joined.format(), QImage::Format_ARGB32);
    const unsigned char* p = colour.row(1) + 1 * 3;
    // Row 1, column 1 of a mask three pixels wide is entry 1 * 3 + 1 = 4, hence 200 + 4 = 204.
    EXPECT_EQ(joined.pixel(1, 1), qRgba(p[0], p[1], p[2], 204));
    // Two colour channels are refused for their count, and the 2 x 2 mask below for its width.
    EXPECT_TRUE(qimageFromImageWithAlpha(padded(2), alpha).isNull());
    EXPECT_TRUE(qimageFromImageWithAlpha(colour, typed_image<unsigned char>(2, 2, 1)).isNull());
}

}  // namespace qimage_conversion_test
}  // namespace orb
