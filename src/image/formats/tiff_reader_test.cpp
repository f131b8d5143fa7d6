/*
 * Checks the TIFF reader end to end: a test makes a file, opens it, reads its pixels and compares
 * them with the samples written or with an independent decoder's result. One fixture builds its
 * files with raw2tiff and tiffcp, the other writes them through libtiff for layouts those tools do
 * not make. The oracles are tiff2rgba, ImageMagick and Little CMS, compared exactly or within a
 * small tolerance where their rounding differs. Refused files are checked by the exact text of
 * failure(), often through the front-end functions too. Byte comparisons take multi-byte samples
 * as little-endian, in files made by one helper and read back by another.
 */
#include "image/formats/tiff_reader.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/byte_stream.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/channel_layout_of.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/tiff_test_support.h"

namespace orb {
namespace tiff_reader_test {

using tiff_test::LibtiffLayout;
using tiff_test::OpenedFile;

// Neither side is a multiple of the tile and strip sizes used below, so edge handling is
// exercised: 37 columns in 16-wide tiles are two full tiles and 5 columns of a third, and 23 rows
// in strips of 5 are four strips and a short one of 3 rows.
constexpr uint32_t kW = 37;
constexpr uint32_t kH = 23;

// Little-endian raw samples of a kW x kH image with `bands` channels: every sample distinct.
template <class T>
std::vector<T> rawSamples(int bands) {
    // The cast comes first so that the whole product is computed in size_t. With three bands the
    // vector has 37 * 23 * 3 = 2553 elements.
    std::vector<T> v(static_cast<size_t>(kW) * kH * bands);
    for (size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            // The values start at -3, pass zero at i = 21 and mostly have fractions, so a reader
            // that dropped the sign or rounded to integers would be caught.
            v[i] = static_cast<T>(i) / 7.0f - 3.0f;
        } else {
            // Multiplicative hashing: the shift brings the top bits of the 32-bit product down to
            // the sample's width and the cast drops what lies above. For bytes, i = 1 gives
            // 0x9E3779B1 >> 24 = 158 and i = 2 gives 316, kept as 60; for 16 bits, i = 1 gives
            // 40503. Neighbouring samples thus differ strongly, which shows up swapped channels or
            // shifted rows.
            v[i] = static_cast<T>(i * 2654435761u >> (32 - 8 * sizeof(T) + (sizeof(T) == 4)));
        }
    }
    return v;
}

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
    // The bytes are in the host's memory order. The tests hand them to raw2tiff as little-endian
    // and compare them with what the reader returns in host order, so the expected values presume
    // a little-endian machine.
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

class TiffReaderTools : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so on a machine without these tools
    // the tests of this fixture are reported as skipped, with the missing ones in the message.
    // ImageMagick and exiftool are not in this list; the tests that use them look for them on
    // their own.
    void SetUp() override {
        std::string missing;
        if (!tiff_test::haveTools({"raw2tiff", "tiffcp", "tiffmedian", "tiff2rgba"}, missing)) {
            GTEST_SKIP() << missing;
        }
    }

    // raw2tiff of the samples (pixel interleaved, little-endian), then tiffcp with `options`.
    std::string makeFile(const std::string& name, const std::vector<uint8_t>& raw, int bands,
                         const char* type, const char* photometric,
                         const std::vector<std::string>& options) {
        // The raw bytes travel through a std::string, which holds zero bytes as well because it is
        // built from a pair of iterators and not from a C string.
        const std::string rawPath = dir_.write(name + ".raw", std::string(raw.begin(), raw.end()));
        const std::string plain = dir_ / (name + "-plain.tif");
        // The raw file has no header, so size, band count and sample type must all be given here,
        // and they must match the bytes passed in. The checks are EXPECT rather than ASSERT
        // because ASSERT returns without a value, which does not compile in a function that
        // returns a string.
        EXPECT_EQ(image_test::runTool({"raw2tiff", "-L", "-w", std::to_string(kW), "-l",
                                       std::to_string(kH), "-b", std::to_string(bands), "-d", type,
                                       "-p", photometric, "-c", "none", rawPath, plain}),
                  0);
        const std::string out = dir_ / (name + ".tif");
        // The options go before the two file names, the output last. An empty list still runs
        // tiffcp, as a plain copy, so a file under the final name exists in either case.
        std::vector<std::string> args = {"tiffcp"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(plain);
        args.push_back(out);
        EXPECT_EQ(image_test::runTool(args), 0);
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so names such as "rgb" or
    // "expanded.tif" that several tests use belong to different ScratchDirectory objects.
    ScratchDirectory dir_;
};

// The codecs here are lossless, so whatever the compression, byte order, strips, tiles or planes,
// the reader must give back exactly the interleaved samples that went in.
TEST_F(TiffReaderTools, ReadsFilesMadeByTiffcpInEveryStorageLayout) {
    struct Case {
        const char* name;
        int bands;
        const char* type;  // raw2tiff sample type
        ImageDataType expected;
        std::vector<std::string> options;
    };
    // The sizes are picked against the 37 x 23 image: 16 x 16 tiles make 3 columns by 2 rows, 32 x
    // 16 tiles make 2 by 2, and 16 x 32 tiles are taller than the image, so the lower rows of
    // every tile are padding that must not be delivered. The -B cases store big-endian samples,
    // which must come back in host order.
    const std::vector<Case> cases = {
        {"lzw", 3, "byte", ImageDataType::U8, {"-c", "lzw"}},
        {"deflate", 3, "byte", ImageDataType::U8, {"-c", "zip"}},
        {"packbits-strips", 3, "byte", ImageDataType::U8, {"-c", "packbits", "-r", "5"}},
        {"tiled", 3, "byte", ImageDataType::U8, {"-c", "lzw", "-t", "-w", "16", "-l", "16"}},
        {"separate", 3, "byte", ImageDataType::U8, {"-p", "separate", "-c", "lzw"}},
        {"separate-tiled",
         3,
         "byte",
         ImageDataType::U8,
         {"-p", "separate", "-t", "-w", "16", "-l", "32"}},
        {"gray16-lzw", 1, "short", ImageDataType::U16, {"-c", "lzw"}},
        {"gray16-bigendian", 1, "short", ImageDataType::U16, {"-B", "-c", "zip"}},
        {"rgb16-tiled", 3, "short", ImageDataType::U16, {"-t", "-w", "32", "-l", "16"}},
        {"float-bigendian", 1, "float", ImageDataType::F32, {"-B", "-c", "lzw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> raw;
        if (c.expected == ImageDataType::U8) {
            raw = bytesOf(rawSamples<uint8_t>(c.bands));
        } else if (c.expected == ImageDataType::U16) {
            raw = bytesOf(rawSamples<uint16_t>(c.bands));
        } else {
            raw = bytesOf(rawSamples<float>(c.bands));
        }
        // The photometric name follows from the band count: three bands are written as RGB, one as
        // black-is-zero gray. A case with another count would need its own choice here.
        const std::string path =
            makeFile(c.name, raw, c.bands, c.type, c.bands == 3 ? "rgb" : "minisblack", c.options);
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.reader.width, kW);
        EXPECT_EQ(file.reader.height, kH);
        EXPECT_EQ(file.reader.channels, c.bands);
        EXPECT_EQ(file.reader.dataType, c.expected);
        if (c.bands == 3) {
            EXPECT_EQ(file.reader.R, 0);
            EXPECT_EQ(file.reader.G, 1);
            EXPECT_EQ(file.reader.B, 2);
        } else {
            EXPECT_EQ(file.reader.R, -1);
            EXPECT_EQ(file.reader.I, 0);
        }
        EXPECT_EQ(file.reader.A, -1);
        // The comparison covers size and content in one go, with the channels interleaved even
        // where the file keeps separate planes.
        EXPECT_EQ(tiff_test::readAllPixels(file.reader), raw);
    }
}

// JPEG is lossy, so this test judges the mean error rather than equality. It fails if YCbCr codes
// are handed out as if they were RGB, or if the colour conversion set up at open is lost later on.
TEST_F(TiffReaderTools, DeliversJpegCompressedYCbCrAsRgbAlsoWithExif) {
    // A smooth image, so that JPEG stays close to it.
    std::vector<uint8_t> raw(static_cast<size_t>(kW) * kH * 3);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = raw.data() + (static_cast<size_t>(y) * kW + x) * 3;
            // Red runs from 60 to 60 + 4 * 36 = 204 and green below it from 200 down to 200 - 5 *
            // 22 = 90, so neither wraps around a byte. A wrap would make a hard edge, which JPEG
            // reproduces badly.
            p[0] = static_cast<uint8_t>(60 + 4 * x);
            p[1] = static_cast<uint8_t>(200 - 5 * y);
            p[2] = 128;
        }
    }
    const std::string path = makeFile("jpeg", raw, 3, "byte", "rgb", {"-c", "jpeg:90"});
    // tiffcp is given RGB and turns it into YCbCr for JPEG. Tag 262 with value 6 proves that it
    // did; without this check the test could pass on a file that needs no conversion.
    ASSERT_NE(tiff_test::tiffdump(path).find("Photometric (262) SHORT (3) 1<6>"), std::string::npos)
        << "tiffcp did not write YCbCr";
    std::vector<std::string> variants = {path};
    std::string missing;
    // exiftool is optional: without it the loop below runs on the plain file alone and the test is
    // not skipped.
    if (tiff_test::haveTools({"exiftool"}, missing)) {
        // Reading the EXIF directory re-reads the image directory; the colour mode must survive.
        const std::string withExif = dir_ / "jpeg-exif.tif";
        // The copy is needed because exiftool rewrites the file in place, and the untouched file
        // stays one of the variants.
        std::filesystem::copy_file(path, withExif);
        ASSERT_EQ(image_test::runTool(
                      {"exiftool", "-q", "-overwrite_original", "-ExposureTime=1/60", withExif}),
                  0);
        variants.push_back(withExif);
    }
    for (const std::string& p : variants) {
        SCOPED_TRACE(p);
        OpenedFile<ImageReaderTIFF> file(p);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.reader.channels, 3);
        EXPECT_EQ(file.reader.R, 0);
        EXPECT_EQ(file.reader.B, 2);
        // The tag map must report the compression stored in the file even though the pixels are
        // delivered decoded.
        EXPECT_EQ(file.reader.tags.at(ImageTagCompression).toInt(), COMPRESSION_JPEG);
        const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
        ASSERT_EQ(got.size(), raw.size());
        double error = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            error += std::abs(static_cast<int>(got[i]) - static_cast<int>(raw[i]));
        }
        // The bound is a mean of 3 codes per sample. Undecoded YCbCr would be far off: the first
        // pixel, RGB 60, 200, 128, has a luma of about 150, an error of 90 in red alone.
        EXPECT_LT(error / raw.size(), 3.0);
    }
}

// ImageMagick's colours of a file, 8 bits (P6) or 16 bits (little-endian) a sample; empty when
// it fails.
std::vector<uint8_t> magickColours(const std::string& path, int bits) {
    // runTool puts the standard output of the command here, and "rgb:-" makes convert write bare
    // interleaved samples there with no header, so the string is the pixel data itself.
    std::string out;
    std::vector<std::string> args = {"convert", path, "-colorspace", "sRGB"};
    if (bits == 8) {
        args.insert(args.end(), {"-depth", "8", "rgb:-"});
    } else {
        args.insert(args.end(), {"-depth", "16", "-endian", "LSB", "rgb:-"});
    }
    // A failed run gives an empty vector. The callers compare its size with that of the reader's
    // pixels, so the failure shows up as a size mismatch and not as a comparison over nothing.
    if (image_test::runTool(args, &out) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

// CMYK holds ink amounts (0 none): it is read as the colours ImageMagick shows, in every storage
// layout, in 8 and 16 bits, and JPEG-compressed (libtiff converts only YCbCr; ink comes out as
// stored), never as its first ink taken for a gray or its first three for RGB.
TEST_F(TiffReaderTools, ReadsCmykAsTheColoursImageMagickShowsInEveryLayout) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    struct Case {
        const char* name;
        const char* type;  // raw2tiff sample type
        std::vector<std::string> options;
    };
    // The names serve as trace text and as file names, spaces included. The options are passed as
    // separate arguments, so they need no quoting.
    const std::vector<Case> cases = {
        {"plain", "byte", {}},
        {"lzw strips", "byte", {"-c", "lzw", "-r", "5"}},
        {"tiled", "byte", {"-t", "-w", "16", "-l", "16"}},
        {"separate planes", "byte", {"-p", "separate", "-c", "zip"}},
        {"separate tiled planes", "byte", {"-p", "separate", "-t", "-w", "16", "-l", "32"}},
        {"jpeg", "byte", {"-c", "jpeg:90"}},
        {"16-bit", "short", {"-c", "lzw"}},
        {"16-bit tiled", "short", {"-t", "-w", "32", "-l", "16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wide = std::string(c.type) == "short";
        // Four bands of hashed samples give ink mixtures over the whole range, with black mixed
        // into most pixels, which tests the product of ink and black and not just pure inks.
        const std::vector<uint8_t> raw =
            wide ? bytesOf(rawSamples<uint16_t>(4)) : bytesOf(rawSamples<uint8_t>(4));
        const std::string path = makeFile(c.name, raw, 4, c.type, "cmyk", c.options);
        // Value 5 of tag 262 marks separated data. If tiffcp had converted the ink to RGB, the
        // reader would have nothing to convert and the test would prove nothing.
        ASSERT_NE(tiff_test::tiffdump(path).find("Photometric (262) SHORT (3) 1<5>"),
                  std::string::npos)
            << "tiffcp did not keep the ink";
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok) << file.reader.failure();
        EXPECT_EQ(file.reader.channels, 3);
        EXPECT_EQ(file.reader.layout().toString(), "RGB");
        EXPECT_EQ(file.reader.dataType, wide ? ImageDataType::U16 : ImageDataType::U8);
        const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
        // ImageMagick decodes the very file the reader reads. That is why the JPEG case can use
        // the same tight bound as the others: the loss happened when the file was written and is
        // the same for both sides.
        const std::vector<uint8_t> expected = magickColours(path, wide ? 16 : 8);
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        // In 16 bits the loop steps two bytes and joins low and high byte, so 0x34, 0x12 becomes
        // 4660. Comparing byte by byte would be wrong, since 0x00FF and 0x0100 differ by one code
        // but in both bytes.
        for (size_t i = 0; i < got.size(); i += wide ? 2 : 1) {
            const int a = wide ? got[i] | got[i + 1] << 8 : got[i];
            const int b = wide ? expected[i] | expected[i + 1] << 8 : expected[i];
            worst = std::max(worst, std::abs(a - b));
        }
        // One code is allowed in the sample type of the file: 1 of 255 in 8 bits, but also just 1
        // of 65535 in 16 bits.
        EXPECT_LE(worst, 1) << "ImageMagick's arithmetic rounds once more";
        // The front end's read of the whole image agrees.
        std::ifstream in(path, std::ios::binary);
        // The same file is read through the general front end, which picks its own way of reading
        // the image. It must end with the same RGB layout and not fall back to the four stored
        // inks.
        const auto image = readImageU8(in, ImageFormat::TIFF, ChannelLayout(), 0, TagMap());
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(channelLayoutOf(image).toString(), "RGB");
        // readImageU8 delivers 8-bit samples, so its bytes can be compared with the reader's own
        // only if the file has 8 bits. For 16-bit files the layout check has to do.
        if (!wide) {
            EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + got.size()), got);
        }
    }
}

// YCbCr without JPEG compression (as ImageMagick writes it) is read as the RGB libtiff's own
// RGBA interface (tiff2rgba) gives, in every storage layout, never as its luma taken for a gray.
TEST_F(TiffReaderTools, ReadsUncompressedYCbCrAsTheColoursTiff2rgbaGives) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    const auto raw = bytesOf(rawSamples<uint8_t>(3));
    // A binary PPM: the header gives size and maximum value as text, and after the single newline
    // that follows 255 the samples start. That makes an RGB file for ImageMagick without using the
    // code under test.
    const std::string rgb =
        dir_.write("rgb.ppm", "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n" +
                                  std::string(raw.begin(), raw.end()));
    const std::string plain = dir_ / "ycbcr.tif";
    ASSERT_EQ(image_test::runTool({"convert", rgb, "-colorspace", "YCbCr", "-compress", "none",
                                   "-depth", "8", plain}),
              0);
    // Both checks matter: a convert that silently wrote RGB would let every comparison below pass
    // without a single YCbCr pixel being converted.
    ASSERT_NE(tiff_test::tiffdump(plain).find("Photometric (262) SHORT (3) 1<6>"),
              std::string::npos)
        << "ImageMagick did not write YCbCr";
    const std::string expanded = dir_ / "expanded.tif";
    ASSERT_EQ(image_test::runTool({"tiff2rgba", "-c", "none", plain, expanded}), 0);
    // The oracle file is opened with the same reader class, but tiff2rgba has already turned it
    // into plain RGBA, so the YCbCr conversion under test takes no part in producing the expected
    // values.
    OpenedFile<ImageReaderTIFF> oracle(expanded);
    ASSERT_TRUE(oracle.ok);
    ASSERT_EQ(oracle.reader.channels, 4);
    const std::vector<uint8_t> rgba = tiff_test::readAllPixels(oracle.reader);

    struct Case {
        const char* name;
        std::vector<std::string> options;  // tiffcp's; none: the file as written
    };
    const std::vector<Case> cases = {
        {"as written", {}},
        {"lzw strips", {"-c", "lzw", "-r", "5"}},
        {"tiled", {"-t", "-w", "16", "-l", "16"}},
        {"separate planes", {"-p", "separate", "-c", "zip"}},
    };
    // The expected colours are computed once from the file as ImageMagick wrote it. tiffcp just
    // rearranges the stored samples without loss, so they hold for all the layouts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without options the file is read as it is; otherwise tiffcp writes a rearranged copy
        // under the name of the case.
        std::string path = plain;
        if (!c.options.empty()) {
            path = dir_ / (std::string(c.name) + ".tif");
            std::vector<std::string> args = {"tiffcp"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {plain, path});
            ASSERT_EQ(image_test::runTool(args), 0);
        }
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok) << file.reader.failure();
        EXPECT_EQ(file.reader.layout().toString(), "RGB");
        const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
        // The reader gives 3 samples per pixel and the oracle 4, so the pixel counts are compared:
        // 2553 / 3 and 3404 / 4 are both 851.
        ASSERT_EQ(got.size() / 3, rgba.size() / 4);
        int worst = 0;
        for (size_t i = 0; i < got.size() / 3; ++i) {
            for (size_t k = 0; k < 3; ++k) {
                // The indices run at different strides, 3 and 4, and the oracle's alpha is left
                // out because the source file has none.
                worst = std::max(worst, std::abs(int(got[3 * i + k]) - int(rgba[4 * i + k])));
            }
        }
        EXPECT_LE(worst, 1) << "libtiff's tables round once more";
    }
}

// Little CMS's sRGB (relative colorimetric, no precalculated tables) of 8-bit CIE L*a*b* codes
// relative to D50 (L* over 0..255, a* and b* signed), through Pillow's ImageCms; empty when
// Python or Pillow is missing or the run fails.
std::vector<uint8_t> littleCmsColours(const std::string& labPath, int pixels) {
    // The pixels are loaded as an image one row high, since a colour transform works on each pixel
    // alone and the shape does not matter. The Lab bytes go in exactly as stored, with a* and b*
    // signed, and the result is written to standard output as bare RGB.
    static const char* kScript =
        "import sys\n"
        "from PIL import Image, ImageCms\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "lab = Image.frombytes('LAB', (int(sys.argv[2]), 1), data)\n"
        "t = ImageCms.buildTransform(ImageCms.createProfile('LAB'), "
        "ImageCms.createProfile('sRGB'), 'LAB', 'RGB', "
        "renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, "
        "flags=ImageCms.FLAGS['NOTPRECALC'])\n"
        "sys.stdout.buffer.write(ImageCms.applyTransform(lab, t).tobytes())\n";
    std::string out;
    // With "python3 -c" the first entry of sys.argv is "-c" itself, so the path arrives as
    // sys.argv[1] and the pixel count as sys.argv[2], which is what the script expects.
    if (image_test::runTool({"/usr/bin/python3", "-c", kScript, labPath, std::to_string(pixels)},
                            &out) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The largest difference between two runs of samples of `bytes` bytes each (1, or 2 little-end).
int worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytes) {
    int worst = 0;
    // The loop ends with the shorter run and ignores an incomplete last sample, so it says nothing
    // about a difference in length and gives 0 for empty input. Callers must compare the sizes
    // first, as the tests here do.
    for (size_t i = 0; i + bytes <= std::min(a.size(), b.size()); i += bytes) {
        // The shift binds tighter than the bitwise or, so for two bytes this is low + 256 * high;
        // the bytes are promoted to int, and the difference below cannot wrap.
        const int x = bytes == 2 ? a[i] | a[i + 1] << 8 : a[i];
        const int y = bytes == 2 ? b[i] | b[i + 1] << 8 : b[i];
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

// L*a*b* is read as the sRGB it holds, never as its lightness taken for a gray. Codes without a
// white point (D50, as libtiff and Adobe take them), in every storage layout, in 16 bits, and in
// ICC's encoding, give the colours Little CMS renders; ImageMagick's files (D65 white point) the
// colours ImageMagick decodes.
TEST_F(TiffReaderTools, ReadsLabAsTheColoursLittleCmsAndImageMagickGive) {
    // L* over 0..255, a* and b* -64..63 (signed codes).
    std::vector<uint8_t> cie = bytesOf(rawSamples<uint8_t>(3));
    // Every third byte is L* and is kept. The others are halved and moved: 200 becomes 36, and 0
    // becomes -64, stored as 192. Staying within -64..63 keeps the colours moderate while both
    // signs still occur.
    for (size_t i = 0; i < cie.size(); ++i) {
        cie[i] = i % 3 == 0 ? cie[i] : static_cast<uint8_t>(cie[i] / 2 - 64);
    }
    const std::string cieCodes = dir_.write("cie.raw", std::string(cie.begin(), cie.end()));
    // These 8-bit colours are computed once from the CIE codes and serve every case, as the ICC
    // and 16-bit samples made below stand for the same L*, a* and b*.
    const std::vector<uint8_t> expected = littleCmsColours(cieCodes, kW * kH);
    // An empty result fails the test at this point. A missing convert further down just skips the
    // rest.
    ASSERT_EQ(expected.size(), cie.size())
        << "/usr/bin/python3 with Pillow's ImageCms is missing (Debian package python3-pil)";
    std::vector<uint8_t> icc = cie;
    std::vector<uint16_t> wide(cie.size());
    for (size_t i = 0; i < cie.size(); ++i) {
        const bool lightness = i % 3 == 0;
        // ICC's encoding stores a* and b* with an offset of 128 in place of a sign: -64, which is
        // 192 as a byte, becomes 320 and wraps to 64. In 16 bits the same -64 becomes -16384,
        // stored as 49152, while an L* of 255 becomes 65535.
        icc[i] = lightness ? cie[i] : static_cast<uint8_t>(cie[i] + 128);
        // The same L* (x 257) and a*, b* (x 256, signed) in 16 bits.
        wide[i] = lightness ? static_cast<uint16_t>(cie[i] * 257)
                            : static_cast<uint16_t>(static_cast<int8_t>(cie[i]) * 256);
    }

    struct Case {
        const char* name;
        uint16_t photometric;
        int depth;
        std::vector<std::string> options;  // tiffcp's; none: the file as written
    };
    const std::vector<Case> cases = {
        {"CIE", PHOTOMETRIC_CIELAB, 8, {}},
        {"CIE lzw strips", PHOTOMETRIC_CIELAB, 8, {"-c", "lzw", "-r", "5"}},
        {"CIE tiled", PHOTOMETRIC_CIELAB, 8, {"-t", "-w", "16", "-l", "16"}},
        {"CIE separate planes", PHOTOMETRIC_CIELAB, 8, {"-p", "separate", "-c", "zip"}},
        {"CIE 16-bit", PHOTOMETRIC_CIELAB, 16, {}},
        {"CIE 16-bit tiled", PHOTOMETRIC_CIELAB, 16, {"-t", "-w", "32", "-l", "16"}},
        {"ICC", PHOTOMETRIC_ICCLAB, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isIcc = c.photometric == PHOTOMETRIC_ICCLAB;
        std::string path = dir_ / (std::string(c.name) + ".tif");
        // A case without options writes straight to the path that is read. Otherwise the first
        // file gets the suffix "-0" so that tiffcp does not have to read and write the same file.
        const std::string plain =
            c.options.empty() ? path : dir_ / (std::string(c.name) + "-0.tif");
        // The samples are marked as unsigned in all cases, although CIE a* and b* are signed. The
        // reader has to take the sign from the photometric interpretation; the sample format does
        // not tell it.
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            plain, {kW, kH, 3, static_cast<uint16_t>(c.depth), SAMPLEFORMAT_UINT, c.photometric},
            c.depth == 16 ? bytesOf(wide)
            : isIcc       ? icc
                          : cie));
        if (!c.options.empty()) {
            std::vector<std::string> args = {"tiffcp"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {plain, path});
            ASSERT_EQ(image_test::runTool(args), 0);
        }
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok) << file.reader.failure();
        EXPECT_EQ(file.reader.layout().toString(), "RGB");
        EXPECT_EQ(file.reader.dataType, c.depth == 8 ? ImageDataType::U8 : ImageDataType::U16);
        std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
        if (c.depth == 16) {
            // To 8 bits, as Little CMS rounded them.
            std::vector<uint8_t> narrow(got.size() / 2);
            for (size_t i = 0; i < narrow.size(); ++i) {
                // Dividing by 257 after adding 128 rounds to the nearest 8-bit code: 128 gives 0,
                // 129 gives 1 and 65535 gives 255. A plain shift by 8 would truncate and could use
                // up the tolerance of one code.
                narrow[i] = static_cast<uint8_t>(((got[2 * i] | got[2 * i + 1] << 8) + 128) / 257);
            }
            got = narrow;
        }
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_LE(worstDifference(got, expected, 1), 1);
    }

    // By now the comparison with Little CMS has run. Skipping here ends the test before the part
    // that needs ImageMagick's own Lab file.
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    // Colours inside sRGB's gamut, away from its edges: ImageMagick scales 16-bit a* and b* codes
    // by 1/257, not TIFF's 1/256, which the steep ends of the curve would magnify.
    auto raw = bytesOf(rawSamples<uint8_t>(3));
    for (uint8_t& v : raw) {
        // Maps 0..255 to 32..223, as 255 * 3 / 4 is 191 in integers. The product is an int, so it
        // does not overflow the byte before the division.
        v = static_cast<uint8_t>(32 + v * 3 / 4);
    }
    const std::string rgb =
        dir_.write("rgb.ppm", "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n" +
                                  std::string(raw.begin(), raw.end()));
    const std::string magick = dir_ / "magick.tif";
    ASSERT_EQ(image_test::runTool({"convert", rgb, "-colorspace", "Lab", "-compress", "none",
                                   "-depth", "16", magick}),
              0);
    ASSERT_NE(tiff_test::tiffdump(magick).find("Photometric (262) SHORT (3) 1<8>"),
              std::string::npos)
        << "ImageMagick did not write CIE L*a*b*";
    // The tag's presence is checked because the cases above have no white point and use D50. This
    // file is what makes the reader apply a WhitePoint it finds; treated as D50, its whites would
    // come out tinted.
    ASSERT_NE(tiff_test::tiffdump(magick).find("Whitepoint (318) RATIONAL (5) 2<0.3127 0.329>"),
              std::string::npos)
        << "ImageMagick did not write a D65 white point";
    OpenedFile<ImageReaderTIFF> file(magick);
    ASSERT_TRUE(file.ok) << file.reader.failure();
    const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
    const std::vector<uint8_t> shown = magickColours(magick, 16);
    ASSERT_EQ(got.size(), shown.size());
    // 300 of 65535 is a little more than one 8-bit code (300 / 257 = 1.17), which leaves room for
    // the differing scale of a* and b* described above but not for a wrong white point or a wrong
    // curve.
    EXPECT_LE(worstDifference(got, shown, 2), 300);
}

TEST_F(TiffReaderTools, ExpandsAPaletteImageLikeTiff2rgba) {
    const auto raw = bytesOf(rawSamples<uint8_t>(3));
    const std::string rgb = makeFile("rgb", raw, 3, "byte", "rgb", {});
    const std::string palette = dir_ / "palette.tif";
    // tiffmedian reduces the image to 64 colours, so the palette file no longer holds the original
    // samples and cannot be compared with them. tiff2rgba's expansion of the same file is the
    // reference instead.
    ASSERT_EQ(image_test::runTool({"tiffmedian", "-C", "64", rgb, palette}), 0);
    const std::string expanded = dir_ / "expanded.tif";
    ASSERT_EQ(image_test::runTool({"tiff2rgba", "-c", "none", palette, expanded}), 0);

    OpenedFile<ImageReaderTIFF> file(palette);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.reader.channels, 3);
    EXPECT_EQ(file.reader.R, 0);
    const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
    OpenedFile<ImageReaderTIFF> oracle(expanded);
    ASSERT_TRUE(oracle.ok);
    ASSERT_EQ(oracle.reader.channels, 4);
    const std::vector<uint8_t> rgba = tiff_test::readAllPixels(oracle.reader);
    ASSERT_EQ(got.size() / 3, rgba.size() / 4);
    for (size_t i = 0; i < got.size() / 3; ++i) {
        // A palette lookup has no arithmetic to round differently, so equality is required. ASSERT
        // stops at the first wrong pixel and names its index, rather than printing a failure for
        // hundreds of them.
        ASSERT_EQ(got[3 * i], rgba[4 * i]) << i;
        ASSERT_EQ(got[3 * i + 1], rgba[4 * i + 1]) << i;
        ASSERT_EQ(got[3 * i + 2], rgba[4 * i + 2]) << i;
    }
}

TEST_F(TiffReaderTools, SelectsPagesAndForgetsAFailedSelection) {
    const auto gray = bytesOf(rawSamples<uint8_t>(1));
    const auto rgb = bytesOf(rawSamples<uint8_t>(3));
    const std::string a = makeFile("a", gray, 1, "byte", "minisblack", {});
    const std::string b = makeFile("b", rgb, 3, "byte", "rgb", {"-c", "lzw"});
    const std::string both = dir_ / "both.tif";
    // Given two inputs, tiffcp writes them as successive directories of one file: index 0 is the
    // gray image and index 1 the RGB one. They differ in channels and compression, so state left
    // over from one directory would spoil the other.
    ASSERT_EQ(image_test::runTool({"tiffcp", a, b, both}), 0);
    OpenedFile<ImageReaderTIFF> file(both);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.reader.currentImage(), 0);
    // Selecting the image that is already selected must succeed and leave it usable.
    EXPECT_TRUE(file.reader.seekImage(0));
    ASSERT_TRUE(file.reader.seekImage(1));
    EXPECT_EQ(file.reader.currentImage(), 1);
    EXPECT_EQ(file.reader.channels, 3);
    EXPECT_EQ(tiff_test::readAllPixels(file.reader), rgb);
    // Going back to an earlier directory must set everything up again: one channel instead of
    // three, and gray data instead of RGB.
    ASSERT_TRUE(file.reader.seekImage(0));
    EXPECT_EQ(file.reader.channels, 1);
    EXPECT_EQ(tiff_test::readAllPixels(file.reader), gray);
    // The file has two directories, so index 2 fails. The failure also drops the earlier
    // selection: currentImage() becomes -1 and the reader does not stay on image 0.
    EXPECT_FALSE(file.reader.seekImage(2));
    EXPECT_EQ(file.reader.currentImage(), -1);
    // At this point the current index is itself -1, so a check that merely compared the argument
    // with the selected index would wrongly report success.
    EXPECT_FALSE(file.reader.seekImage(-1));
    std::vector<uint8_t> row(kW);
    // With no directory selected there is no row to give, and the read has to fail even though row
    // 0 existed in both images.
    EXPECT_FALSE(file.reader.readRow(0, row.data()));
}

TEST_F(TiffReaderTools, FailsOnTruncatedAndDamagedFiles) {
    const auto raw = bytesOf(rawSamples<uint16_t>(3));
    // Four rows per strip split the 23 rows into six strips, so a cut in the middle of the data
    // can leave some strips whole and others not.
    const std::string path = makeFile("t", raw, 3, "short", "rgb", {"-c", "zip", "-r", "4"});
    const std::string bytes = image_test::readBytes(path);
    ASSERT_FALSE(bytes.empty());
    // The directory sits at the end (tiffcp writes the data first): cutting the file in the
    // middle of the data keeps the header but loses the directory or the strips.
    for (size_t cut : {size_t{0}, size_t{7}, bytes.size() / 2, bytes.size() - 300}) {
        // The four cuts are: nothing at all, one byte less than the 8-byte classic TIFF header,
        // half of the file, and all but the last 300 bytes.
        SCOPED_TRACE(cut);
        std::istringstream in(bytes.substr(0, cut));
        ImageReaderTIFF reader;
        // Either outcome counts as a correct failure: open() refuses the file, or it succeeds and
        // reading the pixels fails, for which readAllPixels gives an empty vector.
        if (reader.open(in, TagMap())) {
            EXPECT_TRUE(tiff_test::readAllPixels(reader).empty());
        }
    }
    // Corrupt compressed data: every strip byte flipped after the header.
    std::string damaged = bytes;
    // The loop starts beyond the 8-byte header and stops in the middle of the file, so the
    // directory at the end stays intact and open() can still succeed. XOR with a nonzero value
    // changes each byte it touches, so the damage is certain.
    for (size_t i = 16; i < damaged.size() / 2; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    }
    std::istringstream in(damaged);
    ImageReaderTIFF reader;
    if (reader.open(in, TagMap())) {
        // Damaged deflate data may be reported as an error or may decode to something else. What
        // must not happen is that the original samples come back, as that would mean the damaged
        // bytes were not used.
        EXPECT_NE(tiff_test::readAllPixels(reader), raw);
    }
    // 200 letters have neither of the byte-order marks, II or MM, that a TIFF starts with, so
    // libtiff rejects the stream at once and no directory gets selected.
    std::istringstream garbage(std::string(200, 'x'));
    ImageReaderTIFF none;
    EXPECT_FALSE(none.open(garbage, TagMap()));
    EXPECT_EQ(none.currentImage(), -1);
}

// Files written with libtiff itself, for layouts the command-line tools do not make.
class TiffReaderLibtiff : public ::testing::Test {
  protected:
    // There is no tool check in this fixture. Tests here that also run a command-line program look
    // for it or run it themselves.
    ScratchDirectory dir_;
};

TEST_F(TiffReaderLibtiff, ScalesLowBitDepthsAndInvertsWhiteIsZero) {
    // 1-bit white-is-zero: bits 1 0 1 1 0 0 0 0 | 1 ...
    const LibtiffLayout bilevel{9, 1, 1, 1, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE};
    const std::string p1 = dir_ / "bilevel.tif";
    // Nine one-bit pixels take two bytes: 0xB0 is 1011 0000, and the ninth pixel is the top bit of
    // 0x80. The seven bits after it are padding and must not turn into pixels.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(p1, bilevel, {0xB0, 0x80}));
    OpenedFile<ImageReaderTIFF> f1(p1);
    ASSERT_TRUE(f1.ok);
    EXPECT_EQ(f1.reader.dataType, ImageDataType::U8);
    // Scaling and inversion both apply here: a stored 1 is black and becomes 0, a stored 0 is
    // white and becomes 255.
    EXPECT_EQ(tiff_test::readAllPixels(f1.reader),
              (std::vector<uint8_t>{0, 255, 0, 0, 255, 255, 255, 255, 0}));

    // 12-bit grey: 4095, 1, 2048 (packed as FF F0 01 80 0x).
    const LibtiffLayout gray12{3, 1, 1, 12};
    const std::string p12 = dir_ / "gray12.tif";
    // Three samples of 12 bits are 36 bits, so the row takes five bytes with the last half byte as
    // padding: FFF 001 800 0.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(p12, gray12, {0xFF, 0xF0, 0x01, 0x80, 0x00}));
    OpenedFile<ImageReaderTIFF> f12(p12);
    ASSERT_TRUE(f12.ok);
    EXPECT_EQ(f12.reader.dataType, ImageDataType::U16);
    std::vector<uint16_t> row(3);
    ASSERT_TRUE(f12.reader.readRow(0, row.data()));
    // The samples are shifted left by 4: 4095 becomes 65520, 1 becomes 16 and 2048 becomes 32768.
    // The largest code therefore ends at 65520 and not at 65535.
    EXPECT_EQ(row, (std::vector<uint16_t>{65520, 16, 32768}));

    // 2-bit grey: 0, 1, 2, 3 -> 0, 85, 170, 255.
    const LibtiffLayout gray2{4, 1, 1, 2};
    const std::string p2 = dir_ / "gray2.tif";
    // 0x1B is 00 01 10 11, the four possible 2-bit codes in order. Each is multiplied by 255 / 3 =
    // 85, so that the largest code reaches full white.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(p2, gray2, {0x1B}));
    OpenedFile<ImageReaderTIFF> f2(p2);
    ASSERT_TRUE(f2.ok);
    EXPECT_EQ(tiff_test::readAllPixels(f2.reader), (std::vector<uint8_t>{0, 85, 170, 255}));
}

TEST_F(TiffReaderLibtiff, ExpandsAFourBitPalette) {
    std::vector<uint16_t> red(16), green(16), blue(16);
    for (int i = 0; i < 16; ++i) {
        // 15 * 4369 is 65535, so the table spans the full 16-bit range of TIFF colour maps. Green
        // runs the opposite way and blue differs from both, so exchanged tables would give other
        // colours.
        red[i] = static_cast<uint16_t>(i * 4369);  // 0 .. 65535
        green[i] = static_cast<uint16_t>(65535 - i * 4369);
        blue[i] = static_cast<uint16_t>(i == 3 ? 65535 : 257 * i);
    }
    const LibtiffLayout layout{3, 1, 1, 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_PALETTE};
    const std::string path = dir_ / "pal4.tif";
    // The half bytes are 3, 15 and 0, then one of padding. Reading the low half first would give
    // the indices 15, 3, 0 and swap the first two pixels.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, {0x3F, 0x00}, [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }));
    OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.reader.channels, 3);
    EXPECT_EQ(file.reader.dataType, ImageDataType::U8);
    // Index 3 gives red 13107, green 52428 and blue 65535, which are 51, 204 and 255 in 8 bits.
    // Index 15 gives 255, 0 and 3855, which becomes 15; index 0 gives 0, 255, 0.
    EXPECT_EQ(tiff_test::readAllPixels(file.reader),
              (std::vector<uint8_t>{51, 204, 255, 255, 0, 15, 0, 255, 0}));
}

TEST_F(TiffReaderLibtiff, SetsRolesFromPhotometricAndExtraSamples) {
    struct Case {
        const char* name;
        uint16_t samples;
        uint16_t photometric;
        std::vector<uint16_t> extra;
        // The channel index expected for each role, -1 for none. These come before the defaulted
        // member so that each row can list them and leave the channel count out.
        int R, G, B, A, I;
        int channels = samples;  // as read: CMYK becomes RGB
    };
    // The numbers in extra are the TIFF codes 0 for unspecified, 1 for associated and 2 for
    // unassociated alpha; 0 must not become an alpha channel. In the last case the second sample
    // is not declared as extra, so the file has two colour samples and gets no role at all, gray
    // included. For CMYK the alpha moves from stored index 4 to 3 because four inks become three
    // colours.
    const Case cases[] = {
        {"gray", 1, PHOTOMETRIC_MINISBLACK, {}, -1, -1, -1, -1, 0},
        {"white-is-zero", 1, PHOTOMETRIC_MINISWHITE, {}, -1, -1, -1, -1, 0},
        {"rgba", 4, PHOTOMETRIC_RGB, {2}, 0, 1, 2, 3, -1},
        {"rgb-associated", 4, PHOTOMETRIC_RGB, {1}, 0, 1, 2, 3, -1},
        {"gray-alpha", 2, PHOTOMETRIC_MINISBLACK, {2}, -1, -1, -1, 1, 0},
        {"gray-unspecified-extra", 2, PHOTOMETRIC_MINISBLACK, {0}, -1, -1, -1, -1, 0},
        {"rgb-unspecified-extra", 4, PHOTOMETRIC_RGB, {0}, 0, 1, 2, -1, -1},
        {"cmyk", 4, PHOTOMETRIC_SEPARATED, {}, 0, 1, 2, -1, -1, 3},
        {"cmyk-alpha", 5, PHOTOMETRIC_SEPARATED, {2}, 0, 1, 2, 3, -1, 4},
        {"cmyk-unspecified-extra", 5, PHOTOMETRIC_SEPARATED, {0}, 0, 1, 2, -1, -1, 4},
        {"two-bands-no-extra", 2, PHOTOMETRIC_MINISBLACK, {}, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibtiffLayout layout{2, 2, c.samples, 8, SAMPLEFORMAT_UINT, c.photometric};
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // Four pixels of identical samples will do, since the test looks at roles and counts and
        // does not read the pixels.
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            path, layout, std::vector<uint8_t>(4 * c.samples, 7), [&](TIFF* tif) {
                if (!c.extra.empty()) {
                    // TIFFSetField takes variable arguments, so the compiler does not convert
                    // them. The count is cast to int because a size_t passed as it is may not have
                    // the width that libtiff reads.
                    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(c.extra.size()),
                                 c.extra.data());
                }
            }));
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.reader.channels, c.channels);
        EXPECT_EQ(file.reader.R, c.R);
        EXPECT_EQ(file.reader.G, c.G);
        EXPECT_EQ(file.reader.B, c.B);
        EXPECT_EQ(file.reader.A, c.A);
        EXPECT_EQ(file.reader.I, c.I);
    }
}

// CMYK with alpha: the colours of the ink, the extra sample as stored behind them.
TEST_F(TiffReaderLibtiff, ReadsCmykWithAlphaAsRgbFollowedByTheAlpha) {
    const LibtiffLayout layout{2, 1, 5, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED};
    const std::string path = dir_ / "cmyka.tif";
    const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    // The first pixel checks the arithmetic: with black 91 a factor of 164 is left, so cyan 0
    // gives 164, magenta 15 gives 240 * 164 / 255 = 154 and yellow 17 gives 238 * 164 / 255 = 153.
    // The second is pure cyan, which leaves no red and full green and blue. The alphas 200 and 7
    // pass through unchanged.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(
        path, layout, {0, 15, 17, 91, 200, 255, 0, 0, 0, 7},
        [&](TIFF* tif) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha); }));
    OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.reader.layout().toString(), "RGBA");
    EXPECT_EQ(tiff_test::readAllPixels(file.reader),
              (std::vector<uint8_t>{164, 154, 153, 200, 0, 255, 255, 7}));
}

// Ink that is not CMYK, or CMYK in samples of no colour scale, has no colours to read: refused
// at open, naming what it is.
TEST_F(TiffReaderLibtiff, RefusesInkThatIsNotCmykNamingIt) {
    struct Case {
        const char* name;
        uint16_t samples;
        uint16_t bits;
        uint16_t sampleFormat;
        uint16_t inkSet;
        const char* failure;
    };
    // The first three cases fail for the count or the set of inks, the last two for the sample
    // type although the inks are right. The formats in the messages are TIFF's SampleFormat codes:
    // 2 for signed integers and 3 for floats.
    const Case cases[] = {
        {"three inks", 3, 8, SAMPLEFORMAT_UINT, INKSET_CMYK,
         "a separated (ink) TIFF of 3 CMYK inks: no colour model this program reads"},
        {"six inks", 6, 8, SAMPLEFORMAT_UINT, INKSET_MULTIINK,
         "a separated (ink) TIFF of 6 other than CMYK inks: no colour model this program reads"},
        {"four other inks", 4, 8, SAMPLEFORMAT_UINT, INKSET_MULTIINK,
         "a separated (ink) TIFF of 4 other than CMYK inks: no colour model this program reads"},
        {"float CMYK", 4, 32, SAMPLEFORMAT_IEEEFP, INKSET_CMYK,
         "a CMYK TIFF of 32-bit samples of format 3: only unsigned samples of up to 16 bits are "
         "read as colours"},
        {"signed CMYK", 4, 16, SAMPLEFORMAT_INT, INKSET_CMYK,
         "a CMYK TIFF of 16-bit samples of format 2: only unsigned samples of up to 16 bits are "
         "read as colours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibtiffLayout layout{2, 1, c.samples, c.bits, c.sampleFormat, PHOTOMETRIC_SEPARATED};
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // Two pixels need 2 * samples * bits / 8 bytes: 32 for the float case, 6 for three 8-bit
        // inks. The ink set is written explicitly in every case because the refusal depends on it.
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            path, layout, std::vector<uint8_t>(2u * c.samples * c.bits / 8, 9),
            [&](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, c.inkSet); }));
        OpenedFile<ImageReaderTIFF> file(path);
        EXPECT_FALSE(file.ok);
        // The whole message is compared, so a change of its wording in the reader has to be
        // repeated here. The same text must also come out of imageFileFailure(), which starts from
        // the path alone.
        EXPECT_EQ(file.reader.failure(), c.failure);
        EXPECT_EQ(imageFileFailure(path), c.failure);
    }
}

// Separated samples are CMYK only as four inks of the CMYK ink set, with any extra samples
// (alpha) after them: five or more inks marked CMYK, fewer than four, or inks of another set are
// refused by name when the file is opened and when the front end lists it (as Add Photos does),
// in every depth and storage; four inks, with or without alpha, are read as RGB and the alpha.
TEST_F(TiffReaderLibtiff, ReadsFourCmykInksAndRefusesAnyOtherCountNamingIt) {
    constexpr uint32_t kInkW = 3;
    constexpr uint32_t kInkH = 2;
    const std::vector<uint16_t> alpha = {EXTRASAMPLE_UNASSALPHA};
    struct Case {
        const char* name;
        uint16_t samples;
        std::vector<uint16_t> extra;  // ExtraSamples
        uint16_t bits;
        uint16_t inkSet;
        bool tiled;
        uint16_t planar;
        const char* failure;  // nullptr: read as RGB, then the extra samples
        const char* mode = "w";
    };
    // The cases below keep the pointer that c_str() gives, not a copy of the text, so this string
    // must be declared before them and stay unchanged while they are in use.
    const std::string fiveCmyk =
        "a separated (ink) TIFF of 5 CMYK inks: no colour model this program reads";
    // A null failure means that the file must be read. In the mode strings "b" asks libtiff for
    // big-endian byte order, not for binary mode as with fopen, and "8" for BigTIFF. An extra
    // sample is not an ink: five samples with one alpha are four inks and accepted, while five
    // samples without extras are five inks and refused.
    const std::vector<Case> cases = {
        {"four inks", 4, {}, 8, INKSET_CMYK, false, PLANARCONFIG_CONTIG, nullptr},
        {"four inks, 16-bit tiles", 4, {}, 16, INKSET_CMYK, true, PLANARCONFIG_CONTIG, nullptr},
        {"four inks and alpha", 5, alpha, 8, INKSET_CMYK, false, PLANARCONFIG_CONTIG, nullptr},
        {"four inks and alpha, 16-bit separate tiles", 5, alpha, 16, INKSET_CMYK, true,
         PLANARCONFIG_SEPARATE, nullptr},
        {"five inks", 5, {}, 8, INKSET_CMYK, false, PLANARCONFIG_CONTIG, fiveCmyk.c_str()},
        {"five inks, 16-bit", 5, {}, 16, INKSET_CMYK, false, PLANARCONFIG_CONTIG, fiveCmyk.c_str()},
        {"five inks, tiles", 5, {}, 8, INKSET_CMYK, true, PLANARCONFIG_CONTIG, fiveCmyk.c_str()},
        {"five inks, 16-bit tiles",
         5,
         {},
         16,
         INKSET_CMYK,
         true,
         PLANARCONFIG_CONTIG,
         fiveCmyk.c_str()},
        {"five inks, separate planes",
         5,
         {},
         8,
         INKSET_CMYK,
         false,
         PLANARCONFIG_SEPARATE,
         fiveCmyk.c_str()},
        {"five inks and alpha", 6, alpha, 8, INKSET_CMYK, false, PLANARCONFIG_CONTIG,
         fiveCmyk.c_str()},
        {"five inks and alpha, big-endian", 6, alpha, 16, INKSET_CMYK, false, PLANARCONFIG_CONTIG,
         fiveCmyk.c_str(), "wb"},
        {"five inks and alpha, BigTIFF tiles", 6, alpha, 8, INKSET_CMYK, true, PLANARCONFIG_CONTIG,
         fiveCmyk.c_str(), "w8"},
        {"four inks and alpha, big-endian BigTIFF", 5, alpha, 16, INKSET_CMYK, false,
         PLANARCONFIG_CONTIG, nullptr, "w8b"},
        {"six inks",
         6,
         {},
         16,
         INKSET_CMYK,
         true,
         PLANARCONFIG_CONTIG,
         "a separated (ink) TIFF of 6 CMYK inks: no colour model this program reads"},
        {"three inks and alpha", 4, alpha, 8, INKSET_CMYK, false, PLANARCONFIG_CONTIG,
         "a separated (ink) TIFF of 3 CMYK inks: no colour model this program reads"},
        {"three inks, 16-bit tiles",
         3,
         {},
         16,
         INKSET_CMYK,
         true,
         PLANARCONFIG_CONTIG,
         "a separated (ink) TIFF of 3 CMYK inks: no colour model this program reads"},
        {"four other inks, 16-bit",
         4,
         {},
         16,
         INKSET_MULTIINK,
         false,
         PLANARCONFIG_CONTIG,
         "a separated (ink) TIFF of 4 other than CMYK inks: no colour model this program reads"},
        {"five other inks, tiles",
         5,
         {},
         8,
         INKSET_MULTIINK,
         true,
         PLANARCONFIG_CONTIG,
         "a separated (ink) TIFF of 5 other than CMYK inks: no colour model this program reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel p: no ink, or (odd p) full black; each extra sample 77 of 255.
        const size_t e = c.bits / 8;
        const uint32_t full = c.bits == 8 ? 255 : 65535;
        // Samples from this index on are extra ones. For "three inks and alpha" it is 3, so the
        // fourth sample is filled as alpha and not as black.
        const int inks = c.samples - static_cast<int>(c.extra.size());
        const size_t pixels = size_t{kInkW} * kInkH;
        std::vector<uint8_t> rows(pixels * c.samples * e);
        for (size_t p = 0; p < pixels; ++p) {
            for (int k = 0; k < c.samples; ++k) {
                // The extra samples get the same fraction in both depths: 77 in 8 bits and 77 *
                // 65535 / 255 = 19789 in 16 bits. Of the inks just the fourth, black, is ever set,
                // and on odd pixels, so the expected RGB is exactly full or zero and needs no
                // tolerance.
                const uint32_t v = k >= inks ? 77 * full / 255 : k == 3 && p % 2 == 1 ? full : 0;
                // Separate planes are laid out one after the other, chunky samples pixel by pixel.
                // For pixel 4 and sample 3 of a five-sample image the index is 3 * 6 + 4 = 22 in
                // planes and 4 * 5 + 3 = 23 in chunky order.
                const size_t at =
                    c.planar == PLANARCONFIG_SEPARATE ? k * pixels + p : p * c.samples + k;
                for (size_t b = 0; b < e; ++b) {
                    // The bytes are written low one first whatever the byte order of the file. For
                    // the big-endian modes libtiff swaps them on writing and back on reading.
                    rows[at * e + b] = static_cast<uint8_t>(v >> (8 * b));
                }
            }
        }
        LibtiffLayout layout{
            kInkW, kInkH, c.samples, c.bits, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, c.planar};
        layout.mode = c.mode;
        // A 16 x 16 tile is larger than the 3 x 2 image, so the file has one tile, or one per
        // plane, that consists mostly of padding.
        if (c.tiled) {
            layout.tileWidth = 16;
            layout.tileHeight = 16;
        }
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, rows, [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_INKSET, c.inkSet);
            if (!c.extra.empty()) {
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(c.extra.size()),
                             c.extra.data());
            }
        }));
        OpenedFile<ImageReaderTIFF> file(path);
        std::ifstream listed(path, std::ios::binary);
        std::vector<ImageInfo> list;
        // No format is named, so the front end has to recognise the file from the stream before it
        // can list its images.
        const bool inList = readImageInfoList(listed, ImageFormat::None, list);
        if (c.failure != nullptr) {
            EXPECT_FALSE(file.ok);
            EXPECT_EQ(file.reader.failure(), c.failure);
            EXPECT_FALSE(inList);
            EXPECT_EQ(imageFileFailure(path), c.failure);
            // The refusal must hold on every route into the program: opening the reader, listing
            // the images, asking for the reason and reading the file, which gives an empty image
            // here.
            EXPECT_TRUE(
                readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, {})
                    .empty());
            continue;
        }
        ASSERT_TRUE(file.ok) << file.reader.failure();
        ASSERT_TRUE(inList);
        // The file has a single directory, so the list has one entry, and its layout must agree
        // with what the reader reports.
        ASSERT_EQ(list.size(), 1u);
        const char* expectedLayout = c.extra.empty() ? "RGB" : "RGBA";
        EXPECT_EQ(file.reader.layout().toString(), expectedLayout);
        EXPECT_EQ(list[0].layout().toString(), expectedLayout);
        const std::vector<uint8_t> got = tiff_test::readAllPixels(file.reader);
        const size_t channels = 3 + c.extra.size();
        ASSERT_EQ(got.size(), pixels * channels * e);
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t k = 0; k < channels; ++k) {
                uint32_t v = 0;
                for (size_t b = 0; b < e; ++b) {
                    // Builds the sample from its bytes, low one first. The byte is widened to 32
                    // bits before the shift so that the shift works on an unsigned value.
                    v |= uint32_t{got[(p * channels + k) * e + b]} << (8 * b);
                }
                // Odd pixels were full black ink and read as 0, even ones had no ink and read as
                // full white. The fourth channel, where there is one, keeps its 77 of 255 on both.
                const uint32_t expected = k >= 3 ? 77 * full / 255 : p % 2 == 1 ? 0 : full;
                EXPECT_EQ(v, expected) << "pixel " << p << " sample " << k;
            }
        }
    }
}

// YCbCr that this reader does not convert is refused by name, not read as its luma.
TEST_F(TiffReaderLibtiff, RefusesYCbCrItDoesNotConvertNamingIt) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t horizontal, vertical;
        std::vector<float> reference;  // empty: the default
        const char* failure;
    };
    // The six reference numbers are black and white for Y, Cb and Cr in turn. In the last case
    // both are 0 for Y, so scaling by white minus black would divide by zero, and the file has to
    // be refused. The other two cases fail for subsampling and for depth.
    const Case cases[] = {
        {"subsampled",
         8,
         2,
         2,
         {},
         "a YCbCr TIFF with subsampled chroma (2 x 2) and no JPEG compression: its colours are "
         "not read"},
        {"16-bit",
         16,
         1,
         1,
         {},
         "a YCbCr TIFF of 3 samples of 16 bits: only three unsigned 8-bit samples are read as "
         "colours"},
        {"no range",
         8,
         1,
         1,
         {0, 0, 128, 255, 128, 255},
         "a YCbCr TIFF whose reference black and white leave no range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibtiffLayout layout{4, 2, 3, c.bits, SAMPLEFORMAT_UINT, PHOTOMETRIC_YCBCR};
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            path, layout, std::vector<uint8_t>(24u * c.bits / 8, 100), [&](TIFF* tif) {
                // Subsampling is written even when it is 1 x 1, because TIFF's default is 2 x 2:
                // leaving the tag out would make the other two files fail for their subsampling
                // and hide the check they are meant for.
                TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, c.horizontal, c.vertical);
                if (!c.reference.empty()) {
                    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, c.reference.data());
                }
            }));
        OpenedFile<ImageReaderTIFF> file(path);
        EXPECT_FALSE(file.ok);
        EXPECT_EQ(file.reader.failure(), c.failure);
    }
}

// A colour model this reader has no conversion for is refused by name, never read as its first
// sample taken for a gray.
TEST_F(TiffReaderLibtiff, RefusesColourModelsItDoesNotReadNamingThem) {
    struct Case {
        const char* name;
        uint16_t photometric;
        uint16_t samples;
        uint16_t bits;
        uint16_t sampleFormat;
        const char* failure;
    };
    // A model is refused either because it is unknown to the reader or because its samples do not
    // fit the conversion: too few of them, another depth, another sample format, or LogLuv data
    // without its compression. Compression 1 in two of the messages is TIFF's code for
    // uncompressed data.
    const Case cases[] = {
        {"mask", PHOTOMETRIC_MASK, 1, 1, SAMPLEFORMAT_UINT,
         "a transparency mask TIFF: no colour model this program reads"},
        {"ITU Lab", PHOTOMETRIC_ITULAB, 3, 8, SAMPLEFORMAT_UINT,
         "an ITU L*a*b* TIFF: no colour model this program reads"},
        {"linear raw", 34892, 3, 16, SAMPLEFORMAT_UINT,
         "a linear raw (demosaiced) DNG: no colour model this program reads"},
        {"unknown", 12, 3, 8, SAMPLEFORMAT_UINT,
         "a TIFF of photometric interpretation 12: no colour model this program reads"},
        {"two-sample RGB", PHOTOMETRIC_RGB, 2, 8, SAMPLEFORMAT_UINT,
         "an RGB TIFF of 2 colour samples: no colour model this program reads"},
        {"one-sample RGB", PHOTOMETRIC_RGB, 1, 8, SAMPLEFORMAT_UINT,
         "an RGB TIFF of 1 colour sample: no colour model this program reads"},
        {"lightness only", PHOTOMETRIC_CIELAB, 1, 8, SAMPLEFORMAT_UINT,
         "a CIE L*a*b* TIFF of 1 colour sample: only L*, a* and b* together are read as colours"},
        {"float Lab", PHOTOMETRIC_CIELAB, 3, 32, SAMPLEFORMAT_IEEEFP,
         "a CIE L*a*b* TIFF of 32-bit samples: only 8- and 16-bit samples are read as colours"},
        {"16-bit ICC Lab", PHOTOMETRIC_ICCLAB, 3, 16, SAMPLEFORMAT_UINT,
         "an ICC L*a*b* TIFF of 16-bit samples: only 8-bit samples are read as colours"},
        {"uncompressed LogLuv", PHOTOMETRIC_LOGLUV, 3, 16, SAMPLEFORMAT_INT,
         "a LogLuv TIFF of compression 1: only SGI LogLuv compressed data is read as colours"},
        {"uncompressed LogL", PHOTOMETRIC_LOGL, 1, 16, SAMPLEFORMAT_INT,
         "a LogL TIFF of compression 1: only SGI LogLuv compressed data is read as colours"},
        {"float white-is-zero", PHOTOMETRIC_MINISWHITE, 1, 32, SAMPLEFORMAT_IEEEFP,
         "a white-is-zero TIFF of 32-bit samples of format 3: only unsigned samples are read as "
         "grays"},
        {"signed white-is-zero", PHOTOMETRIC_MINISWHITE, 1, 16, SAMPLEFORMAT_INT,
         "a white-is-zero TIFF of 16-bit samples of format 2: only unsigned samples are read as "
         "grays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibtiffLayout layout{8, 2, c.samples, c.bits, c.sampleFormat, c.photometric};
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // Eight columns make even the 1-bit mask fill whole bytes: 16 * 1 * 1 / 8 is 2 bytes for
        // two rows. The sample values do not matter, since the file is refused before a pixel is
        // read.
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            path, layout, std::vector<uint8_t>(16u * c.samples * c.bits / 8, 9)));
        OpenedFile<ImageReaderTIFF> file(path);
        EXPECT_FALSE(file.ok);
        EXPECT_EQ(file.reader.failure(), c.failure);
        EXPECT_EQ(imageFileFailure(path), c.failure);
    }
}

// 16-bit sRGB codes of `count` pixels of XYZ floats (D65 white at Y = 1, every value at most 1),
// as ImageMagick converts them; empty when it fails.
std::vector<uint16_t> imageMagickSrgbOfXyz(const ScratchDirectory& dir,
                                           const std::vector<float>& xyz) {
    const std::string in = dir.write(
        "xyz.raw",
        std::string(reinterpret_cast<const char*>(xyz.data()), xyz.size() * sizeof(float)));
    std::string out;
    // The order of the arguments counts, as convert works through them from left to right. The
    // options before the input describe the raw floats; "-set colorspace XYZ" relabels the three
    // channels without changing them; "-colorspace sRGB" then converts; the last options set the
    // output to 16-bit integers.
    if (image_test::runTool({"convert",
                             "-size",
                             std::to_string(xyz.size() / 3) + "x1",
                             "-depth",
                             "32",
                             "-define",
                             "quantum:format=floating-point",
                             "-endian",
                             "LSB",
                             "rgb:" + in,
                             "-set",
                             "colorspace",
                             "XYZ",
                             "-colorspace",
                             "sRGB",
                             "-define",
                             "quantum:format=unsigned",
                             "-depth",
                             "16",
                             "rgb:-"},
                            &out) != 0 ||
        out.size() != xyz.size() * 2) {
        // Output of the wrong length is treated like a failed run, so the memcpy below always
        // finds exactly two bytes for each code.
        return {};
    }
    std::vector<uint16_t> codes(xyz.size());
    std::memcpy(codes.data(), out.data(), out.size());
    return codes;
}

// SGI LogLuv holds the XYZ of a scene: it is read as the photos of other files are, 16-bit sRGB
// codes (display-referred, Y = 1 white, brighter light clipped), in both of its compressions, by
// strips and by tiles; LogL as a gray of its luminance. The oracle is ImageMagick's XYZ to sRGB
// of the floats libtiff decodes; the colours stated are those the XYZ was made from, within
// LogLuv's own precision. A photo of sRGB 164, 154, 153 reads so through the front end.
TEST_F(TiffReaderLibtiff, ReadsLogLuvAndLogLAsSrgbCodesAsImageMagickConvertsTheirXyz) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    // One row of XYZ: sRGB's primaries, the photo's colour 164, 154, 153, a D65 gray at Y 0.9, a
    // dark gray on the curve's linear part, black, and D65 white at 1 and at 4 (clipped; beyond
    // what the oracle takes).
    const std::vector<float> xyz = {
        0.4124f, 0.2126f, 0.0193f, 0.3576f,  0.7152f, 0.1192f,  0.1805f,  0.0722f, 0.9505f,
        0.3261f, 0.3329f, 0.3489f, 0.85542f, 0.9f,    0.97995f, 0.0019f,  0.002f,  0.00218f,
        0.0f,    0.0f,    0.0f,    0.95047f, 1.0f,    1.08883f, 3.80188f, 4.0f,    4.35532f};
    // There are nine pixels, and later lines refer to some of them by number: 3 is the photo's
    // colour, 6 is black and 8, the last one, is the light beyond white.
    const size_t pixels = xyz.size() / 3;
    // The sRGB (8-bit) each pixel was made from; -1 where none is stated (a primary's other
    // colours: the curve's steep start turns LogLuv's chromaticity steps into 17 codes there).
    const std::vector<int> stated = {255, -1,  -1,  -1,  255, -1,  -1,  -1,  255,
                                     164, 154, 153, 243, 243, 243, -1,  -1,  -1,
                                     0,   0,   0,   255, 255, 255, 255, 255, 255};
    struct Case {
        const char* name;
        uint16_t photometric;
        uint16_t compression;
        bool tiled;
    };
    const Case cases[] = {
        {"LogLuv", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, false},
        {"LogLuv 24-bit", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, false},
        {"LogLuv tiles", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, true},
        {"LogL", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, false},
        {"LogL tiles", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool luv = c.photometric == PHOTOMETRIC_LOGLUV;
        const size_t n = luv ? 3 : 1;
        std::vector<float> stored;
        for (size_t p = 0; p < pixels; ++p) {
            // LogLuv files take the whole X, Y, Z triple of a pixel; LogL files take just the
            // middle value, Y, so the range is one float starting at offset 1.
            stored.insert(stored.end(), xyz.begin() + 3 * p + (luv ? 0 : 1),
                          xyz.begin() + 3 * p + (luv ? 3 : 2));
        }
        LibtiffLayout layout{static_cast<uint32_t>(pixels), 1,
                             static_cast<uint16_t>(n),      32,
                             SAMPLEFORMAT_IEEEFP,           c.photometric};
        if (c.tiled) {
            layout.tileWidth = 16;
            layout.tileHeight = 16;
        }
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // The compression has to be set first: SGILOGDATAFMT is a setting of that codec and is
        // known to libtiff only once the codec is chosen. It tells the codec that the caller
        // passes floats, which it then encodes to the log format.
        ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, bytesOf(stored), [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
            TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        }));
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok) << file.reader.failure();
        EXPECT_EQ(file.reader.layout().toString(), luv ? "RGB" : "I");
        EXPECT_EQ(file.reader.dataType, ImageDataType::U16);
        const std::vector<uint8_t> bytes = tiff_test::readAllPixels(file.reader);
        ASSERT_EQ(bytes.size(), pixels * n * 2);
        std::vector<uint16_t> got(pixels * n);
        std::memcpy(got.data(), bytes.data(), bytes.size());

        // The oracle, on the XYZ libtiff decodes (a LogL gray as D65 white of its luminance).
        const std::vector<float> decoded = tiff_test::decodeLogLuvFloats(path);
        // The oracle works on the values libtiff decodes from the file and not on the xyz written
        // above, so the loss of the LogLuv encoding cancels out of this comparison and a tighter
        // bound is possible.
        ASSERT_EQ(decoded.size(), pixels * n);
        std::vector<float> decodedXyz;
        for (size_t p = 0; p < pixels; ++p) {
            if (luv) {
                decodedXyz.insert(decodedXyz.end(), decoded.begin() + 3 * p,
                                  decoded.begin() + 3 * p + 3);
            } else {
                // The factors 0.95047 and 1.08883 are the X and Z of D65 white at Y = 1, so the
                // triple is a neutral gray and ImageMagick gives about the same code in all three
                // channels.
                decodedXyz.insert(decodedXyz.end(),
                                  {0.95047f * decoded[p], decoded[p], 1.08883f * decoded[p]});
            }
        }
        const std::vector<uint16_t> oracle = imageMagickSrgbOfXyz(dir_, decodedXyz);
        ASSERT_EQ(oracle.size(), pixels * 3);
        for (size_t p = 0; p < pixels; ++p) {
            // White at Y = 1 has a Z of 1.08883, so both it and the brighter pixel are left out of
            // this comparison. For them the test relies on the stated colours and on the clipping
            // check below.
            const bool inRange =
                std::max({decodedXyz[3 * p], decodedXyz[3 * p + 1], decodedXyz[3 * p + 2]}) <= 1.0f;
            for (size_t k = 0; k < n; ++k) {
                const int code = got[p * n + k];
                // ImageMagick holds its linear values in 16 bits: steep in the darks.
                if (inRange) {
                    // The oracle has three codes per pixel even for LogL, whose single sample is
                    // compared with the red one. 40 of 65535 is less than a sixth of an 8-bit
                    // code.
                    EXPECT_NEAR(code, oracle[3 * p + k], 40) << "pixel " << p << " sample " << k;
                }
                // This second check goes back to the colours the XYZ was made from and so catches
                // an error that decoding and oracle would share. Dividing by 257 takes 16-bit
                // codes to the 8-bit scale of the table.
                if (luv && stated[3 * p + k] >= 0) {
                    // 32-bit LogLuv keeps u' v' to 1/410, 24-bit coarser: a few 8-bit codes.
                    EXPECT_NEAR(code / 257.0, stated[3 * p + k],
                                c.compression == COMPRESSION_SGILOG ? 3.0 : 6.0)
                        << "pixel " << p << " sample " << k;
                }
            }
        }
        // Light beyond white is clipped to it, black stays black.
        EXPECT_EQ(got[(pixels - 1) * n], UINT16_MAX);
        // The index is pixel 6 times the samples per pixel, which finds the black one in RGB and
        // in gray files alike.
        EXPECT_EQ(got[6 * n], 0);

        // The front end a photo is read through gives the same codes, and the photo's colour
        // in 8 bits.
        const Image image =
            readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, {});
        ASSERT_FALSE(image.empty());
        // With no type asked for, the front end must keep the 16 bits that the reader delivers.
        EXPECT_EQ(image.dataType, ImageDataType::U16);
        std::ifstream in(path, std::ios::binary);
        const typed_image<unsigned char> rgb =
            readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
        ASSERT_FALSE(rgb.empty());
        // Three pixels of three channels into the row, which is pixel 3, the photo's colour. The
        // factor is 3 for LogL as well because RGB was asked for.
        const unsigned char* photo = rgb.data + 3 * 3;
        if (luv) {
            EXPECT_NEAR(photo[0], 164, 3);
            EXPECT_NEAR(photo[1], 154, 3);
            EXPECT_NEAR(photo[2], 153, 3);
        } else {
            // A gray read as RGB must have equal channels. Its level is not compared with the
            // photo's colour, since LogL keeps the luminance alone.
            EXPECT_EQ(photo[0], photo[2]);
        }
    }
}

// LogLuv data in more samples than its codec delivers has no room for them: refused by name.
TEST_F(TiffReaderLibtiff, RefusesLogLuvOfOtherSampleCountsNamingIt) {
    struct Case {
        const char* name;
        uint16_t photometric;
        uint16_t samples;
        const char* failure;
    };
    const Case cases[] = {
        {"LogLuv and alpha", PHOTOMETRIC_LOGLUV, 4,
         "a LogLuv TIFF of 4 samples: only X, Y and Z alone are read as colours"},
        {"LogL and alpha", PHOTOMETRIC_LOGL, 2,
         "a LogL TIFF of 2 samples: only Y alone is read as a gray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        const LibtiffLayout layout{4, 1, c.samples, 16, SAMPLEFORMAT_INT, c.photometric};
        // The samples are first written uncompressed, 4 pixels of 2 bytes each per sample.
        // Changing tag 259, Compression, afterwards leaves data that is no valid LogLuv stream,
        // which does not matter here because the sample count has to be refused at open, before
        // decoding.
        ASSERT_TRUE(
            tiff_test::writeLibtiffFile(path, layout, std::vector<uint8_t>(8u * c.samples, 0)));
        // Marked as SGI LogLuv compressed afterwards: libtiff would not encode these samples.
        ASSERT_EQ(image_test::runTool({"tiffset", "-s", "259", "34676", path}), 0);
        OpenedFile<ImageReaderTIFF> file(path);
        EXPECT_FALSE(file.ok);
        EXPECT_EQ(file.reader.failure(), c.failure);
        EXPECT_EQ(imageFileFailure(path), c.failure);
    }
}

// White-is-zero is a gray scale upside down in every unsigned depth; its extra samples (alpha)
// are not.
TEST_F(TiffReaderLibtiff, InvertsWhiteIsZeroOfEveryUnsignedDepthButNotItsAlpha) {
    struct Case {
        const char* name;
        uint16_t samples;
        uint16_t bits;
        std::vector<uint8_t> stored;
        std::vector<uint8_t> expected;
        const char* layout;
    };
    // Each sample v becomes the largest code minus v, for example 255 - 10 = 245 or 4294967295 - 5
    // = 4294967290. In the two-sample cases every second value is alpha and stays as it is;
    // inverting it would turn opaque pixels transparent.
    const std::vector<Case> cases = {
        {"8-bit", 1, 8, {0, 255, 10, 200}, {255, 0, 245, 55}, "I"},
        {"8-bit with alpha",
         2,
         8,
         {0, 255, 10, 20, 200, 0, 255, 128},
         {255, 255, 245, 20, 55, 0, 0, 128},
         "IA"},
        {"16-bit", 1, 16, bytesOf(std::vector<uint16_t>{0, 65535, 1000, 40000}),
         bytesOf(std::vector<uint16_t>{65535, 0, 64535, 25535}), "I"},
        {"16-bit with alpha", 2, 16, bytesOf(std::vector<uint16_t>{0, 7, 65535, 65535, 1, 0, 9, 3}),
         bytesOf(std::vector<uint16_t>{65535, 7, 0, 65535, 65534, 0, 65526, 3}), "IA"},
        {"32-bit", 1, 32, bytesOf(std::vector<uint32_t>{0, 4294967295u, 5, 70000}),
         bytesOf(std::vector<uint32_t>{4294967295u, 0, 4294967290u, 4294897295u}), "I"},
    };
    const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // The width follows from the data: 16 bytes of two 16-bit samples per pixel are 16 * 8 /
        // 16 / 2 = 4 pixels, so a case cannot disagree with its own size.
        const uint32_t width = static_cast<uint32_t>(c.stored.size() * 8 / c.bits / c.samples);
        const LibtiffLayout layout{
            width, 1, c.samples, c.bits, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE};
        ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, c.stored, [&](TIFF* tif) {
            // The second sample is declared as alpha. Without the tag the file would have two
            // colour samples and not a gray with an extra one.
            if (c.samples == 2) {
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
            }
        }));
        OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok) << file.reader.failure();
        EXPECT_EQ(file.reader.layout().toString(), c.layout);
        EXPECT_EQ(tiff_test::readAllPixels(file.reader), c.expected);
    }
}

TEST_F(TiffReaderLibtiff, ReportsSignedTypesAndRefusesHalfFloats) {
    const LibtiffLayout s16{2, 1, 1, 16, SAMPLEFORMAT_INT};
    const std::string ps = dir_ / "s16.tif";
    const std::vector<int16_t> values = {-300, 1200};
    ASSERT_TRUE(tiff_test::writeLibtiffFile(ps, s16, bytesOf(values)));
    OpenedFile<ImageReaderTIFF> fs(ps);
    ASSERT_TRUE(fs.ok);
    EXPECT_EQ(fs.reader.dataType, ImageDataType::S16);
    // Negative values must come through bit for bit, neither clipped nor shifted into the unsigned
    // range.
    EXPECT_EQ(tiff_test::readAllPixels(fs.reader), bytesOf(values));

    const LibtiffLayout half{2, 1, 1, 16, SAMPLEFORMAT_IEEEFP};
    const std::string ph = dir_ / "half.tif";
    // The bytes 0, 60 are 0x3C00, which is 1.0 as a half float. The values are valid, so the
    // refusal is due to the sample format alone.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(ph, half, {0, 60, 0, 60}));
    OpenedFile<ImageReaderTIFF> fh(ph);
    EXPECT_FALSE(fh.ok);
}

TEST_F(TiffReaderLibtiff, RefusesAPaletteDeeperThanEightBits) {
    std::vector<uint16_t> map(65536, 1000);
    const LibtiffLayout layout{2, 1, 1, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_PALETTE};
    const std::string path = dir_ / "pal16.tif";
    // The map has 2^16 entries, as 16-bit indices require, and serves for all three colours. The
    // file is well formed, and what is refused is the depth of its indices.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, {0, 0, 1, 0}, [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }));
    OpenedFile<ImageReaderTIFF> file(path);
    EXPECT_FALSE(file.ok);
}

TEST_F(TiffReaderLibtiff, InterleavesSeparateTwelveBitPlanes) {
    // Two planes of two 12-bit samples each: plane 0 = 1, 2; plane 1 = 4095, 256.
    const LibtiffLayout layout{
        2, 1, 2, 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE};
    const std::string path = dir_ / "planes12.tif";
    // Each plane has its own row of three bytes: 00 10 02 is 001 002, and FF F1 00 is FFF 100,
    // that is 4095 and 256.
    ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, {0x00, 0x10, 0x02, 0xFF, 0xF1, 0x00}));
    OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    std::vector<uint16_t> row(4);
    ASSERT_TRUE(file.reader.readRow(0, row.data()));
    // The planes are unpacked, shifted left by 4 and interleaved: the first sample of both planes,
    // 1 and 4095, gives 16 and 65520, then 2 and 256 give 32 and 4096.
    EXPECT_EQ(row, (std::vector<uint16_t>{16, 65520, 32, 4096}));
}

TEST_F(TiffReaderLibtiff, RefusesRowsOutsideTheImageAndTilesOfAStripedFile) {
    const LibtiffLayout layout{4, 2};
    const std::string path = dir_ / "small.tif";
    ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, std::vector<uint8_t>(8, 1)));
    OpenedFile<ImageReaderTIFF> file(path);
    ASSERT_TRUE(file.ok);
    std::vector<uint8_t> buffer(1024);
    // The image has two rows, so 2 is the first index past the end. Row and tile requests that
    // cannot be met return false and must not write outside the buffer.
    EXPECT_FALSE(file.reader.readRow(2, buffer.data()));
    EXPECT_FALSE(file.reader.readRow(-1, buffer.data()));
    EXPECT_FALSE(file.reader.readTile(0, 0, buffer.data()));
    // A refused request leaves the reader usable: a valid row can still be read afterwards.
    EXPECT_TRUE(file.reader.readRow(1, buffer.data()));
    EXPECT_TRUE(file.reader.close());
    // After close() the same kind of request must fail, since the directory it referred to is
    // gone.
    EXPECT_FALSE(file.reader.readRow(0, buffer.data()));
}

TEST_F(TiffReaderLibtiff, ReadsStripsFromBytesInMemoryOnSeveralThreadsAsOneThreadDoes) {
    // 16-bit RGB in LZW strips of 7 rows (the last one short), chunky and in separate planes,
    // large enough (1.8 MB decoded) that the rows of a ByteInputStream are decoded on several
    // threads: they must be the rows one thread reads from a plain stream, and a truncated file
    // must fail both ways.
    const uint32_t w = 600, h = 501;
    struct Case {
        const char* name;
        uint16_t planar;
    };
    for (const Case& c :
         {Case{"chunky", PLANARCONFIG_CONTIG}, Case{"planes", PLANARCONFIG_SEPARATE}}) {
        SCOPED_TRACE(c.name);
        const LibtiffLayout layout{w, h, 3, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, c.planar};
        std::vector<uint8_t> rows(size_t{w} * h * 3 * 2);
        for (size_t i = 0; i < rows.size(); ++i) {
            // The shift binds tighter than the xor, so this is the hashed byte combined with a
            // slowly changing i / 4099. Repeating a pattern would let strips put in the wrong
            // place go unnoticed; these rows differ from one another.
            rows[i] = static_cast<uint8_t>((i * 2654435761u) >> 24 ^ (i / 4099));
        }
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        ASSERT_TRUE(tiff_test::writeLibtiffFile(path, layout, rows, [](TIFF* tif) {
            // 501 rows in strips of 7 are 71 full strips and one of 4 rows. The value is written
            // as unsigned because TIFFSetField takes variable arguments and reads a 32-bit
            // unsigned number for this tag.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        }));
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        // Opens and reads the data in one of two ways and returns the whole image, or an empty
        // vector on failure, so that results can be compared directly.
        const auto readWhole = [&](const std::string& data, bool inMemory, int threads) {
            // The thread count is a setting of the process and would carry over into other tests,
            // so it is saved here and put back after the read, whether that succeeded or not.
            const int before = omp_get_max_threads();
            omp_set_num_threads(threads);
            std::istringstream copy(data);
            internal::ByteInputStream view(data);
            // Both streams hold the same bytes; only the type differs, and the type is what lets
            // the reader decode strips at once. The cast gives both branches of the conditional a
            // common type.
            std::istream& in = inMemory ? static_cast<std::istream&>(view) : copy;
            ImageReaderTIFF reader;
            std::vector<uint8_t> image(size_t{w} * h * 6, 0);
            // The stride is the exact row length, 600 * 3 * 2 = 3600 bytes, so the rows lie
            // without gaps and the result can be compared with the samples as one block.
            const bool ok = reader.open(in, TagMap()) && reader.readWhole(image.data(), w * 6);
            omp_set_num_threads(before);
            return ok ? image : std::vector<uint8_t>();
        };
        const std::vector<uint8_t> one = readWhole(bytes, false, 1);
        ASSERT_FALSE(one.empty());
        // One thread on the in-memory stream is included, and 7 does not divide the 72 strips
        // evenly, so the runs of strips given to the threads cannot all be equal.
        for (const int threads : {1, 2, 4, 7}) {
            EXPECT_EQ(readWhole(bytes, true, threads), one) << threads << " threads";
        }
        // The interleaved rows are the samples written (planes: row by row, sample by sample).
        if (c.planar == PLANARCONFIG_CONTIG) {
            EXPECT_EQ(one, rows);
        } else {
            const size_t plane = size_t{w} * h * 2;
            bool same = true;
            // Pixel p, sample s sits at p * 6 + s * 2 in the interleaved result and at s * plane +
            // p * 2 in the planes: for p = 1 and s = 2 that is byte 10 against byte 1202402. The
            // outer loop stops after the first mismatch and a single check reports it.
            for (size_t p = 0; p < size_t{w} * h && same; ++p) {
                for (size_t s = 0; s < 3; ++s) {
                    same = same && one[p * 6 + s * 2] == rows[s * plane + p * 2] &&
                           one[p * 6 + s * 2 + 1] == rows[s * plane + p * 2 + 1];
                }
            }
            EXPECT_TRUE(same);
        }
        // Cut inside the strips' data: every way of reading fails, none hands out rows.
        const std::string cut = bytes.substr(0, bytes.size() * 2 / 3);
        // An incomplete image must not be returned as a success, and a strip that fails in one
        // thread must make the whole read fail just as it does with a single one.
        EXPECT_TRUE(readWhole(cut, false, 1).empty());
        EXPECT_TRUE(readWhole(cut, true, 4).empty());
    }
}

TEST_F(TiffReaderLibtiff, ReadsTilesOfAHugeRasterUnderASmallBudgetAndRefusesAGiantTile) {
    // 65536 x 65536 gray in 256 x 256 tiles, only the first tile written: one tile is read
    // under a 1 MB budget, while the whole 4 GB image is refused.
    struct Case {
        const char* name;
        uint32_t side;
        uint32_t tile;
        bool tileFits;
    };
    // A 256 x 256 tile takes 64 KB and fits a budget of 1 MB. The second file has a single tile
    // that covers the image, so reading by tiles does not help and the tile itself must be
    // refused.
    const Case kCases[] = {
        {"small tiles", 65536, 256, true},
        {"one giant tile", 4096, 4096, false},  // 16 MB in one tile
    };
    // The budget stays in force until the end of the test, so it covers opening, tile reading and
    // the whole-image read alike.
    const ScopedDecodeBudget budget(uint64_t{1} << 20);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        {
            TIFF* tif = TIFFOpen(path.c_str(), "w");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.side);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.side);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tile);
            std::vector<uint8_t> tile(size_t{c.tile} * c.tile, 0x3C);
            // Writing just the tile at 0, 0 keeps the file small although the raster is 4 GB; the
            // directory has no data for the other tiles.
            EXPECT_GT(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
            EXPECT_EQ(TIFFWriteDirectory(tif), 1);
            // The file has to be closed before it is opened again for reading, so that everything
            // libtiff holds back is on disk.
            TIFFClose(tif);
        }
        tiff_test::OpenedFile<ImageReaderTIFF> file(path);
        // Opening succeeds for the giant tile as well: the budget is checked when pixels are asked
        // for, not when the directory is read.
        ASSERT_TRUE(file.ok);
        std::vector<uint8_t> tile(size_t{c.tile} * c.tile);
        if (c.tileFits) {
            ASSERT_TRUE(file.reader.readTile(0, 0, tile.data()));
            EXPECT_EQ(tile, std::vector<uint8_t>(tile.size(), 0x3C));
        } else {
            // The budget failure is the one that leaves the reader as an exception and not as a
            // false result, so a caller can tell an image that is too large from a damaged one.
            // The cast to void is there because the function is marked nodiscard.
            EXPECT_THROW((void)file.reader.readTile(0, 0, tile.data()), DecodeBudgetExceeded);
        }
        std::ifstream in(path, std::ios::binary);
        // The whole image exceeds the budget in both cases, 4 GB in the first and 16 MB in the
        // second, so the front end must refuse even the file whose single tiles can be read.
        EXPECT_THROW((void)readImageU8(in, ImageFormat::TIFF, ChannelLayout(), 0, TagMap()),
                     DecodeBudgetExceeded);
    }
}

}  // namespace tiff_reader_test

}  // namespace orb
