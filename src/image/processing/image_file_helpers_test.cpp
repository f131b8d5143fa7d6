/*
 * Tests the file helpers by round trips: most cases save a synthetic gradient into a scratch
 * directory, then read it back through the loading, size or detection helpers. Failure cases check
 * the returned value and also that outputs, existing files and the file count of the directory
 * stay as they were. The last two tests run the decoders under a scoped memory budget against tiny
 * files that declare huge images, and expect DecodeBudgetExceeded.
 */
#include "image/processing/image_file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/hostile_images.h"

namespace orb {
namespace image_file_helpers_test {

// Gives neighbouring pixels and channels different values, so swapped axes or channels show up in
// a comparison. The sum wraps at 256: x = 20, y = 12, c = 2 gives 140 + 36 + 100 = 276, stored as
// 20. Colour roles are set for three channels only.
typed_image<unsigned char> gradient(size_t w, size_t h, int channels) {
    typed_image<unsigned char> image(w, h, channels);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = static_cast<unsigned char>((x * 7 + y * 3 + c * 50) % 256);
            }
        }
    }
    if (channels == 3) {
        image.R = 0;
        image.G = 1;
        image.B = 2;
    }
    return image;
}

// Counts the direct entries of the directory whatever their names, so a leftover temporary file
// raises the result.
size_t filesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

TEST(SaveImage, WritesTheFormatNamedByTheExtension) {
    ScratchDirectory dir;
    const Image image(gradient(32, 24, 3));
    struct Case {
        const char* name;
        ImageFormat format;
    };
    const Case kCases[] = {{"a.jpg", ImageFormat::JPEG}, {"b.jpeg", ImageFormat::JPEG},
                           {"c.png", ImageFormat::PNG},  {"d.tif", ImageFormat::TIFF},
                           {"e.bmp", ImageFormat::BMP},  {"f.ppm", ImageFormat::PNM}};
    for (const Case& c : kCases) {
        ASSERT_TRUE(saveImage(dir / c.name, image)) << c.name;
        // Detection looks at the file's first bytes, so this proves that the content, not just the
        // name, has the expected format.
        EXPECT_EQ(detectImageFileFormat(dir / c.name), c.format) << c.name;
    }
    // Only the finished files: no temporary file is left behind.
    EXPECT_EQ(filesIn(dir.path()), std::size(kCases));
}

TEST(SaveImage, RefusesImagesAndNamesItCannotWriteAndKeepsExistingFiles) {
    ScratchDirectory dir;
    const Image image(gradient(8, 8, 1));
    // Some endings name no image format and others name one without a writer; both kinds must fail
    // without leaving a file, which the count of zero below confirms.
    for (const char* name : {"x.bz2", "x.sgi", "x.cr2", "x.seq", "x.txt", "noextension"}) {
        EXPECT_FALSE(saveImage(dir / name, image)) << name;
    }
    EXPECT_EQ(filesIn(dir.path()), 0u);
    EXPECT_FALSE(saveImage(dir / "empty.png", Image()));
    Image signed16 = image;
    // Only the type label changes and the pixels remain bytes, so the refusal has to come from the
    // label.
    signed16.dataType = ImageDataType::S16;
    EXPECT_FALSE(saveImage(dir / "s16.png", signed16));
    // A save that fails while writing (a JPEG wider than the format allows is refused after the
    // file was opened) leaves an existing file as it was and no temporary file behind.
    const std::string keep = dir.write("keep.jpg", "not replaced");
    // JPEG stores each side in 16 bits, at most 65535, so a width of 70000 cannot be written.
    typed_image<unsigned char> wide(70000, 1, 1);
    wide.clear();
    EXPECT_FALSE(saveImage(keep, Image(wide)));
    EXPECT_FALSE(saveImage(keep, Image()));
    std::ifstream in(keep);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not replaced");
    // The one file is keep.jpg itself; none of the refused saves above added another.
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(SaveImage, WritesEveryDataTypeItHasAWriterFor) {
    ScratchDirectory dir;
    const auto bytes = gradient(9, 7, 1);
    typed_image<unsigned short> u16(9, 7, 1);
    typed_image<float> f32(9, 7, 1);
    typed_image<double> f64(9, 7, 1);
    typed_image<unsigned int> u32(9, 7, 1);
    for (size_t y = 0; y < 7; ++y) {
        for (size_t x = 0; x < 9; ++x) {
            // Multiplying by 257 repeats the byte in both halves of the sample: 10 becomes 2570,
            // which is 0x0A0A, and 255 becomes 65535. Taking the high byte therefore restores the
            // original exactly, which the comparison at the end relies on.
            u16.at(x, y, 0) = static_cast<unsigned short>(bytes.at(x, y, 0) * 257);
            u32.at(x, y, 0) = bytes.at(x, y, 0);
            f32.at(x, y, 0) = bytes.at(x, y, 0) / 255.0f;
            f64.at(x, y, 0) = bytes.at(x, y, 0) / 255.0;
        }
    }
    ASSERT_TRUE(saveImage(dir / "u16.tif", Image(u16)));
    ASSERT_TRUE(saveImage(dir / "u32.tif", Image(u32)));
    ASSERT_TRUE(saveImage(dir / "f32.exr", Image(f32)));
    ASSERT_TRUE(saveImage(dir / "f64.tif", Image(f64)));
    EXPECT_EQ(detectImageFileFormat(dir / "f32.exr"), ImageFormat::EXR);
    // The sizes come back through the header reader; the EXR file is checked by its detected
    // format only.
    for (const char* name : {"u16.tif", "u32.tif", "f64.tif"}) {
        size_t w = 0, h = 0;
        ASSERT_TRUE(readImageFileSize(dir / name, w, h)) << name;
        EXPECT_EQ(w, 9u) << name;
        EXPECT_EQ(h, 7u) << name;
    }
    // 16-bit samples come back as their high bytes.
    const auto back = loadImageFile(dir / "u16.tif", ChannelLayout(), 0);
    ASSERT_FALSE(back.empty());
    for (size_t y = 0; y < 7; ++y) {
        for (size_t x = 0; x < 9; ++x) {
            ASSERT_EQ(back.at(x, y, 0), bytes.at(x, y, 0));
        }
    }
}

TEST(LoadImageFile, ReadsBackWhatWasSavedInTheRequestedLayout) {
    ScratchDirectory dir;
    const auto original = gradient(21, 13, 3);
    ASSERT_TRUE(saveImage(dir / "rgb.png", Image(original)));
    const auto rgb = loadImageFile(dir / "rgb.png", ChannelLayout(ChannelLayout::kRGB), 0);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(rgb.channels, 3);
    ASSERT_EQ(rgb.width, 21u);
    ASSERT_EQ(rgb.height, 13u);
    for (size_t y = 0; y < 13; ++y) {
        for (size_t x = 0; x < 21; ++x) {
            for (int c = 0; c < 3; ++c) {
                // PNG is lossless, so exact equality holds here; a JPEG round trip could not be
                // compared this way.
                ASSERT_EQ(rgb.at(x, y, c), original.at(x, y, c));
            }
        }
    }
    // An empty layout asks for no conversion, so the three stored channels remain.
    const auto kept = loadImageFile(dir / "rgb.png", ChannelLayout(), 0);
    EXPECT_EQ(kept.channels, 3);
    EXPECT_TRUE(loadImageFile(dir / "missing.png", ChannelLayout(), 0).empty());
    // The file holds a single image, so index 5 is past the end and gives the empty image, like a
    // missing file.
    EXPECT_TRUE(loadImageFile(dir / "rgb.png", ChannelLayout(), 5).empty());
}

TEST(LoadJpegFileEighthSize, GivesOneEighthRoundedUp) {
    ScratchDirectory dir;
    ASSERT_TRUE(saveImage(dir / "big.jpg", Image(gradient(401, 299, 3))));
    const auto small = loadJpegFileEighthSize(dir / "big.jpg", ChannelLayout(), 0);
    ASSERT_FALSE(small.empty());
    // 401 / 8 = 50.125 and 299 / 8 = 37.375, both rounded up; sides that are not multiples of 8
    // are needed to see the rounding.
    EXPECT_EQ(small.width, 51u);
    EXPECT_EQ(small.height, 38u);
    ASSERT_TRUE(saveImage(dir / "not-jpeg.png", Image(gradient(16, 16, 1))));
    // A valid PNG is still refused, since this helper reads nothing but JPEG.
    EXPECT_TRUE(loadJpegFileEighthSize(dir / "not-jpeg.png", ChannelLayout(), 0).empty());
    EXPECT_TRUE(loadJpegFileEighthSize(dir / "missing.jpg", ChannelLayout(), 0).empty());
}

TEST(ReadImageFileSize, ReadsTheHeaderOrLeavesTheOutputs) {
    ScratchDirectory dir;
    ASSERT_TRUE(saveImage(dir / "s.tif", Image(gradient(17, 9, 1))));
    size_t w = 1, h = 2;
    ASSERT_TRUE(readImageFileSize(dir / "s.tif", w, h));
    EXPECT_EQ(w, 17u);
    EXPECT_EQ(h, 9u);
    // The outputs are reset to values that differ from the 17 x 9 just read, so a write on the
    // failure path would be noticed.
    w = 1;
    h = 2;
    EXPECT_FALSE(readImageFileSize(dir / "missing.tif", w, h));
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(detectImageFileFormat(dir / "missing.tif"), ImageFormat::None);
    // The name ends in .png but the bytes are text: detection must ignore the name.
    EXPECT_EQ(detectImageFileFormat(dir.write("text.png", "plain text, not an image")),
              ImageFormat::None);
}

TEST(ReadTiffFloatImage, ReadsTheFirstImageFromTheStreamPositionAsGrayFloats) {
    typed_image<float> depth(6, 4, 1);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 6; ++x) {
            // Values run from -1.5 to 2999.75, so a path through 8-bit samples would lose them.
            // All are multiples of 0.25 that a float holds exactly, which allows the comparison
            // with EXPECT_EQ below.
            depth.at(x, y, 0) = -1.5f + 0.25f * float(x) + 1000.0f * float(y);
        }
    }
    std::ostringstream tiff;
    ASSERT_TRUE(writeImageF32(tiff, ImageFormat::TIFF, depth, TagMap()));
    // The TIFF follows other data in the stream, as inside a container file.
    std::istringstream in("leading bytes" + tiff.str());
    // 13 is the length of the leading text, so the stream stands on the first byte of the TIFF. A
    // helper that rewound to 0 before its second read would fail here.
    in.seekg(13);
    const typed_image<float> back = readTiffFloatImage(in);
    ASSERT_EQ(back.width, 6u);
    ASSERT_EQ(back.height, 4u);
    ASSERT_EQ(back.channels, 1);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 6; ++x) {
            EXPECT_EQ(back.at(x, y, 0), depth.at(x, y, 0)) << x << "," << y;
        }
    }
}

TEST(ReadTiffFloatImage, GivesTheEmptyImageForAnythingButATiff) {
    std::ostringstream png;
    ASSERT_TRUE(writeImageU8(png, ImageFormat::PNG, gradient(5, 5, 1), TagMap()));
    std::ostringstream tiff;
    ASSERT_TRUE(writeImageU8(tiff, ImageFormat::TIFF, gradient(5, 5, 1), TagMap()));
    // Four ways to fail: no bytes at all, plain text, a valid image of another format, and a TIFF
    // whose start is intact but which is cut off after 40 bytes.
    const std::string cases[] = {"", "not an image", png.str(), tiff.str().substr(0, 40)};
    for (const std::string& bytes : cases) {
        std::istringstream in(bytes);
        EXPECT_TRUE(readTiffFloatImage(in).empty()) << bytes.size();
    }
}

TEST(ImageFileHelpersBudget, RefusesHeadersClaimingMoreThanTheBudget) {
    // Files of a few bytes declaring gigabytes: refused by the decoding budget, before anything
    // is allocated, on every helper that decodes; the size helper reads the declared size.
    ScratchDirectory dir;
    struct Case {
        const char* file;
        std::string bytes;
        uint64_t width, height;
    };
    // The smallest claim, 50000 x 50000, needs 2.5 GB at one byte per pixel, far above the 64 MiB
    // budget, so each entry must be refused whatever its channel count.
    const Case kCases[] = {
        {"progressive.jpg", hostile_image::jpegWithoutScanData(64250, 64250, true), 64250, 64250},
        {"one-row.png", hostile_image::pngWithFewRows(50000, 50000, 8, false, 1), 50000, 50000},
        {"interlaced.png", hostile_image::pngWithFewRows(60000, 60000, 2, true, 4), 60000, 60000},
        {"huge.ppm", hostile_image::ppmWithFewBytes(99999, 99999, 8192), 99999, 99999},
        {"huge.tif", hostile_image::tiffWithFewBytes(100000, 100000, 4096), 100000, 100000},
    };
    // The budget holds until the end of the test, so it also covers the TIFF float read after the
    // loop.
    const ScopedDecodeBudget budget(uint64_t{64} << 20);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.write(c.file, c.bytes);
        EXPECT_THROW((void)loadImageFile(path, ChannelLayout(), 0), DecodeBudgetExceeded);
        size_t width = 0;
        size_t height = 0;
        // Reading the size under the same budget must succeed, because it needs the header and no
        // pixel memory.
        ASSERT_TRUE(readImageFileSize(path, width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    // The TIFF float helper.
    std::istringstream tiff(hostile_image::tiffWithFewBytes(100000, 100000, 4096));
    EXPECT_THROW((void)readTiffFloatImage(tiff), DecodeBudgetExceeded);
}

TEST(ImageFileHelpersBudget, CountsFullSizeCoefficientsInTheEighthSizePreview) {
    // 65500 x 65500 progressive: the one-eighth output is 8188 x 8188 x 3 (201 MB) and fits a
    // 1 GB budget, but libjpeg would first take 25.7 GB of coefficients.
    ScratchDirectory dir;
    const std::string path =
        dir.write("big.jpg", hostile_image::jpegWithoutScanData(65500, 65500, true));
    // 1 GiB lies between the two costs: 8188 x 8188 x 3 bytes would pass, while 65500 x 65500 x 3
    // coefficients of 2 bytes each do not. A check that counted only the reduced output would let
    // this file through.
    const ScopedDecodeBudget budget(uint64_t{1} << 30);
    // A try block replaces EXPECT_THROW so that the exception's fields and text can be examined.
    try {
        (void)loadJpegFileEighthSize(path, ChannelLayout(), 0);
        FAIL() << "not refused";
    } catch (const DecodeBudgetExceeded& e) {
        // The reported size is the one the file declares, not the reduced 8188 x 8188.
        EXPECT_EQ(e.width(), 65500u);
        EXPECT_EQ(e.height(), 65500u);
        EXPECT_NE(std::string(e.what()).find("65500 x 65500"), std::string::npos) << e.what();
    }
    // A small valid JPEG still gives its preview under a small budget.
    const std::string small = dir / "small.jpg";
    ASSERT_TRUE(saveImage(small, Image(gradient(64, 40, 3))));
    // 1 MiB is ample here: 64 x 40 x 3 coefficients of 2 bytes take 15360 bytes. The preview is 64
    // / 8 by 40 / 8.
    const ScopedDecodeBudget tight(uint64_t{1} << 20);
    const typed_image<unsigned char> preview = loadJpegFileEighthSize(small, ChannelLayout(), 0);
    EXPECT_EQ(preview.width, 8u);
    EXPECT_EQ(preview.height, 5u);
}

}  // namespace image_file_helpers_test

}  // namespace orb
