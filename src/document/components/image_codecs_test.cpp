// The in-memory image codecs and texture pages, checked against encoded bytes they did not make
// (signatures, the front end's own decoder) and through a real model-style archive.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "document/components/image_codecs.h"
#include "document/components/texture.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/variant.h"
#include "image/formats/image_io.h"

namespace orb {
namespace image_codecs_test {

// A one-channel image with the same value everywhere. Channel 0 is given the intensity role, so
// the image says what its single channel means.
typed_image<unsigned char> grayU8(size_t w, size_t h, unsigned char value) {
    typed_image<unsigned char> image(w, h, 1);
    image.I = 0;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            image.at(x, y, 0) = value;
        }
    }
    return image;
}

// All four pixels are alike, so a test may check any of them; the channel order is red, green,
// blue, alpha.
typed_image<unsigned char> rgbaU8(unsigned char r, unsigned char g, unsigned char b,
                                  unsigned char a) {
    typed_image<unsigned char> image(2, 2, 4);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 2; ++x) {
            image.at(x, y, 0) = r;
            image.at(x, y, 1) = g;
            image.at(x, y, 2) = b;
            image.at(x, y, 3) = a;
        }
    }
    return image;
}

// One row with a pixel per value, in the order given: {0.25, 2.5} gives a 2 by 1 image.
typed_image<float> grayF32(std::initializer_list<float> values) {
    typed_image<float> image(values.size(), 1, 1);
    image.I = 0;
    size_t x = 0;
    for (float v : values) {
        image.at(x++, 0, 0) = v;
    }
    return image;
}

// Uses EXPECT because a fatal assertion cannot return from a function that yields a value. After a
// failed encode the test goes on with empty bytes.
std::string encoded(const Image& image, ImageFormat format) {
    std::string bytes;
    EXPECT_TRUE(encodeImage(bytes, image, format));
    return bytes;
}

TEST(ImageCodecs, DetectsTheFormatFromTheFirstTwoBytes) {
    // The cases that give None mark the limits: "P4" has the right first letter but an unlisted
    // second one, a lone FF is half of the JPEG mark, and the empty string has nothing to read.
    const struct {
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {"\xFF\xD8", ImageFormat::JPEG}, {"II*", ImageFormat::TIFF},
        {"MM", ImageFormat::TIFF},       {"\x89PNG", ImageFormat::PNG},
        {"BMx", ImageFormat::BMP},       {"v/1\x01", ImageFormat::EXR},
        {"P5", ImageFormat::PNM},        {"P6", ImageFormat::PNM},
        {"Pf", ImageFormat::PNM},        {std::string("\x01\xDA", 2), ImageFormat::SGI},
        {"BZh9", ImageFormat::BZip2},    {"P4", ImageFormat::None},
        {"\xFF", ImageFormat::None},     {"", ImageFormat::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detectImageFormatOfData(c.bytes), c.format) << c.bytes;
    }
}

TEST(ImageCodecs, EncodesByDataTypeWhenNoFormatIsGiven) {
    typed_image<unsigned short> u16(2, 2, 1);
    u16.clear();
    typed_image<unsigned int> u32(2, 2, 1);
    u32.clear();
    const struct {
        Image image;
        ImageFormat format;
    } cases[] = {
        {Image(grayU8(3, 2, 7)), ImageFormat::PNG},
        {Image(u16), ImageFormat::PNG},
        {Image(u32), ImageFormat::TIFF},
        {Image(grayF32({0.25f, 2.5f})), ImageFormat::EXR},
    };
    for (const auto& c : cases) {
        // Starts with other content to show it is replaced. Had the new bytes been appended,
        // detection would see "ol" and answer None.
        std::string bytes = "old";
        ASSERT_TRUE(encodeImage(bytes, c.image)) << imageDataTypeName(c.image.dataType);
        EXPECT_EQ(detectImageFormatOfData(bytes), c.format) << imageDataTypeName(c.image.dataType);
    }
}

TEST(ImageCodecs, AnImageWithoutPixelsOrAFailedEncodeLeavesTheOutputUnchanged) {
    // The text must survive both kinds of failure: an image refused before encoding, and a writer
    // that reports failure.
    std::string bytes = "previous";
    EXPECT_FALSE(encodeImage(bytes, Image()));
    EXPECT_EQ(bytes, "previous");
    // SGI has no writer.
    EXPECT_FALSE(encodeImage(bytes, Image(grayU8(2, 2, 1)), ImageFormat::SGI));
    EXPECT_EQ(bytes, "previous");
}

TEST(ImageCodecs, DecodesWhatTheFrontEndWroteWithItsStoredType) {
    // Unequal sides make swapped width and height visible, and the pixel checked, (4, 2), is the
    // last one of the 5 by 3 image.
    const std::string png = encoded(Image(grayU8(5, 3, 200)), ImageFormat::PNG);
    const Image image = decodeImage(png);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.dataType, ImageDataType::U8);
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(typed_image<unsigned char>(image).at(4, 2, 0), 200);

    const ImageInfo info = imageInfoOfData(png);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.dataType, ImageDataType::U8);
}

TEST(ImageCodecs, UndecodableOrEmptyBytesGiveEmptyResults) {
    // The second text begins like a PNG, so it gets past a check of the first two bytes and must
    // fail in the reader itself.
    for (const std::string& bytes : {std::string(), std::string("\x89PNG not really a png")}) {
        EXPECT_TRUE(decodeImage(bytes).empty());
        EXPECT_TRUE(decodeImageForDisplay(bytes).empty());
        EXPECT_TRUE(decodeImageTyped(bytes).empty());
        const ImageInfo info = imageInfoOfData(bytes);
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);
        EXPECT_EQ(info.dataType, ImageDataType::None);
        // A role of -1 means no channel has it; a 0 would point at the first channel of an image
        // that has none.
        for (int role : {info.R, info.G, info.B, info.A, info.I, info.Z}) {
            EXPECT_EQ(role, -1);
        }
    }
}

TEST(ImageCodecs, DisplayKeepsEightBitPixelsAndScalesColourButNotAlpha) {
    const std::string png = encoded(Image(rgbaU8(10, 20, 100, 77)), ImageFormat::PNG);
    const typed_image<unsigned char> same = decodeImageForDisplay(png);
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same.at(1, 1, 0), 10);
    EXPECT_EQ(same.at(1, 1, 3), 77);

    // Doubling turns 10, 20 and 100 into 20, 40 and 200. All stay below 255, so no clamping hides
    // a wrong factor, and alpha stays 77 where scaling would give 154.
    const typed_image<unsigned char> bright = decodeImageForDisplay(png, ChannelLayout(), 2.0);
    ASSERT_FALSE(bright.empty());
    EXPECT_EQ(bright.at(0, 0, 0), 20);
    EXPECT_EQ(bright.at(0, 0, 1), 40);
    EXPECT_EQ(bright.at(0, 0, 2), 200);
    EXPECT_EQ(bright.at(0, 0, 3), 77);
}

TEST(ImageCodecs, DisplayToneMapsFloatAndConvertsSixteenBit) {
    // A value equal to the key shows as 186 (toneMapToU8's table).
    const std::string exr = encoded(Image(grayF32({0.18f, 0.0f})), ImageFormat::EXR);
    const typed_image<unsigned char> mapped = decodeImageForDisplay(exr);
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.at(0, 0, 0), 186);
    EXPECT_EQ(mapped.at(1, 0, 0), 0);

    typed_image<unsigned short> u16(1, 1, 1);
    u16.I = 0;
    // The largest 16-bit value must become the largest 8-bit one, 255, which tells scaling over
    // the whole range from tone mapping.
    u16.at(0, 0, 0) = 65535;
    const typed_image<unsigned char> converted =
        decodeImageForDisplay(encoded(Image(u16), ImageFormat::PNG));
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(converted.at(0, 0, 0), 255);
}

TEST(ImageCodecs, TypedDecodingIsLinearForBytesAndExactForFloats) {
    typed_image<unsigned char> two(2, 1, 1);
    two.I = 0;
    // 255 and 0 are the ends of the curve: (255 / 255)^2.2 is 1 and 0 stays 0. This checks the
    // range, not the exponent.
    two.at(0, 0, 0) = 255;
    two.at(1, 0, 0) = 0;
    const typed_image<float> linear = decodeImageTyped(encoded(Image(two), ImageFormat::PNG));
    ASSERT_FALSE(linear.empty());
    EXPECT_FLOAT_EQ(linear.at(0, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(linear.at(1, 0, 0), 0.0f);

    // 3.5 lies above 1, so it would not survive a detour through 8 bits; getting it back shows
    // that float data is read directly.
    const typed_image<float> stored =
        decodeImageTyped(encoded(Image(grayF32({0.125f, 3.5f})), ImageFormat::EXR));
    ASSERT_FALSE(stored.empty());
    EXPECT_FLOAT_EQ(stored.at(0, 0, 0), 0.125f);
    EXPECT_FLOAT_EQ(stored.at(1, 0, 0), 3.5f);
}

TEST(Texture, FormatOfNoImageIsNoneAndOfPngBytesIsPng) {
    EXPECT_EQ(Texture().format(), ImageFormat::None);
    const auto texture = Texture::fromData(encoded(Image(grayU8(2, 2, 9)), ImageFormat::PNG));
    EXPECT_EQ(texture->format(), ImageFormat::PNG);
    // A texture made from bytes has them in memory already, so it counts as loaded, and as
    // modified.
    EXPECT_TRUE(texture->loaded);
    EXPECT_TRUE(texture->modified);
}

TEST(Texture, LoadsItsBytesByOffsetAndFailsWithoutAnEntryOrOnATruncatedArchive) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    const std::string page = encoded(Image(grayU8(4, 4, 42)), ImageFormat::PNG);
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    writer.beginEntry("other.bin", false);
    // The filler puts the page well behind the start of the archive. A load that ignored the
    // offset would read other bytes, and the comparison with the page would fail.
    ASSERT_TRUE(writeString(writer, std::string(1000, 'x')));
    writer.beginEntry("texture1.png", false);
    ASSERT_TRUE(writeString(writer, page));
    ASSERT_TRUE(writer.close());
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    ASSERT_TRUE(writer.locateEntry("texture1.png", size, offset));

    // Built from size and offset alone; the archive's path comes only with load, and until then
    // both flags are clear.
    auto texture = std::make_shared<Texture>(size, offset);
    EXPECT_FALSE(texture->loaded);
    EXPECT_FALSE(texture->modified);
    ASSERT_TRUE(texture->load(path));
    EXPECT_EQ(texture->imageData, page);
    EXPECT_TRUE(texture->loaded);
    // Reading from the archive is no change, unlike making a texture from bytes, which sets this
    // flag.
    EXPECT_FALSE(texture->modified);
    EXPECT_EQ(decodeImageForDisplay(texture->imageData).at(3, 3, 0), 42);

    // Size 0 stands for no entry. Load must refuse it even though the offset and the archive are
    // good.
    auto noEntry = std::make_shared<Texture>(0, offset);
    EXPECT_FALSE(noEntry->load(path));
    EXPECT_FALSE(noEntry->loaded);

    // An archive cut inside the page: the read fails instead of padding the page with zeros.
    const std::string whole = slurp(path);
    const std::string cut = dir.write("cut.zip", whole.substr(0, offset + 60));
    auto truncated = std::make_shared<Texture>(size, offset);
    EXPECT_FALSE(truncated->load(cut));
    EXPECT_FALSE(truncated->loaded);
    // A failed load leaves no partial bytes behind, so the texture looks just as it did before the
    // attempt.
    EXPECT_TRUE(truncated->imageData.empty());
}

}  // namespace image_codecs_test

}  // namespace orb
