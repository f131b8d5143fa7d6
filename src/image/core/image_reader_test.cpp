/*
 * Checks the header arithmetic and what the reader and writer factories return for given formats.
 * The objects the factories make are used without opening a file, so these cases need no sample
 * data.
 */
#include "image/core/image_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "image/core/image_writer.h"

namespace orb {
namespace image_reader_test {

TEST(ImageInfo, CountsTileBytesOnlyForValidSizes) {
    ImageInfo info;
    EXPECT_EQ(info.tileBytes(), 0u);
    EXPECT_FALSE(info.tiled());
    EXPECT_EQ(info.R, -1);
    EXPECT_EQ(info.Z, -1);
    info.tileWidth = 256;
    info.tileHeight = 256;
    info.channels = 3;
    info.dataType = ImageDataType::U16;
    EXPECT_TRUE(info.tiled());
    // 256 * 256 = 65536 pixels, times 3 channels of 2 bytes each, gives 393216.
    EXPECT_EQ(info.tileBytes(), 393216u);
    info.channels = -3;
    EXPECT_EQ(info.tileBytes(), 0u);
    info.channels = 3;
    info.tileHeight = -1;
    EXPECT_EQ(info.tileBytes(), 0u);
    info.tileHeight = 256;
    // A number that is no known type has element size 0, which makes the whole product 0.
    info.dataType = static_cast<ImageDataType>(42);
    EXPECT_EQ(info.tileBytes(), 0u);
}

TEST(ImageReaderFactory, CreatesReadersOnlyForImageFormats) {
    EXPECT_EQ(createImageReader(ImageFormat::None), nullptr);
    EXPECT_EQ(createImageReader(ImageFormat::BZip2), nullptr);
    // Casts of numbers outside the formats must give null too, not a default reader.
    EXPECT_EQ(createImageReader(static_cast<ImageFormat>(11)), nullptr);
    EXPECT_EQ(createImageReader(static_cast<ImageFormat>(-1)), nullptr);
    EXPECT_NE(createImageReader(ImageFormat::BMP), nullptr);
    EXPECT_NE(createImageReader(ImageFormat::PNM), nullptr);
}

TEST(ImageWriterFactory, CreatesWritersOnlyForWritableFormats) {
    // SGI, CR2 and SEQ are listed with the readable formats but have no writer, so this list is
    // longer than the reader's null cases.
    for (ImageFormat format : {ImageFormat::None, ImageFormat::SGI, ImageFormat::CR2,
                               ImageFormat::BZip2, ImageFormat::SEQ}) {
        EXPECT_EQ(createImageWriter(format), nullptr) << int(format);
    }
    EXPECT_NE(createImageWriter(ImageFormat::BMP), nullptr);
    EXPECT_NE(createImageWriter(ImageFormat::PNM), nullptr);
}

TEST(ImageReader, SingleImageFormatsSelectOnlyImageZero) {
    for (ImageFormat format : {ImageFormat::BMP, ImageFormat::PNM}) {
        std::unique_ptr<ImageReader> reader = createImageReader(format);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->currentImage(), 0);
        EXPECT_TRUE(reader->seekImage(0));
        // Selection is by equality with currentImage(), 0 here, so neighbours on both sides are
        // refused.
        EXPECT_FALSE(reader->seekImage(1));
        EXPECT_FALSE(reader->seekImage(-1));
    }
}

TEST(ImageWriter, RefusesTilesUnlessTheFormatTakesThem) {
    for (ImageFormat format : {ImageFormat::BMP, ImageFormat::PNM}) {
        std::unique_ptr<ImageWriter> writer = createImageWriter(format);
        const unsigned char tile[16] = {};
        EXPECT_FALSE(writer->writeTile(0, 0, tile)) << int(format);
    }
}

}  // namespace image_reader_test

}  // namespace orb
