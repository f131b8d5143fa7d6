/*
 * Checks ImageWriterPNG and ImageReaderPNG against each other and against independent judges:
 * pngcheck, ImageMagick's convert and libpng called directly. Writer tests push generated pixels
 * through writePng() into a string, then look at fixed IHDR offsets, at the tools' view of the
 * file or at the reader's rows. Reader tests start from such strings, from files made by convert
 * or from damaged copies, and go through open(), then readRow() or readWhole(). Opening reads the
 * header; several tests rely on image data being decoded at the first row request, so corrupt data
 * shows up there and not in open(). Tests needing an external tool skip themselves when it is
 * absent.
 */
#include "image/formats/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/png_test_support.h"

namespace orb {

namespace png_test {

using codec_test::asString;
using codec_test::bigEndianBytes;
using codec_test::patternBytes;
using codec_test::patternWords;
using codec_test::wordsFromBigEndian;

// Byte offsets of IHDR fields in a PNG file: signature (8), chunk length (4), "IHDR" (4), width
// (4), height (4), then bit depth, colour type, compression, filter, interlace.
constexpr size_t kIhdrBitDepth = 24;
// A bit set: 2 means colour, 4 means alpha, so 6 is RGBA and 4 is gray with alpha. Palette files
// use 3.
constexpr size_t kIhdrColourType = 25;
// Follows compression at 26 and filter at 27. It is the highest offset used here, so a check that
// the file is longer than this covers the other two as well.
constexpr size_t kIhdrInterlace = 28;

// findTool() answers with an empty string when the tool cannot be found.
bool haveTool(const char* name) {
    return !image_test::findTool(name).empty();
}

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. `name` must be a string literal, since the
// message joins it to its neighbours at compile time.
#define REQUIRE_TOOL(name)                                                                   \
    if (!haveTool(name)) {                                                                   \
        GTEST_SKIP() << "'" name "' is not installed (Debian package: " << toolPackage(name) \
                     << "); this independent check did not run";                             \
    }

// Whatever is not pngcheck maps to imagemagick, which fits "convert". A tool from another package
// needs its own branch, or the skip message names the wrong one.
const char* toolPackage(const std::string& name) {
    return name == "pngcheck" ? "pngcheck" : "imagemagick";
}

// Writes rows (already in the writer's layout and type) through ImageWriterPNG; the writer's
// settled header goes to `settled`.
std::string writePng(const ImageInfo& request, const std::vector<unsigned char>& pixels,
                     ImageInfo* settled = nullptr) {
    // Declared outside the block so that it outlives the writer, whose destructor may still write
    // the end of a file. The string is taken after the writer is gone.
    std::ostringstream out;
    {
        ImageWriterPNG writer;
        EXPECT_TRUE(writer.open(out, request));
        // Asked for after open(), because open() settles the stored channels and sample type,
        // which can differ from the request.
        if (settled != nullptr) {
            *settled = writer.info();
        }
        // The row size comes from the settled layout, not from the request. `pixels` must hold
        // height times this many bytes; nothing here checks it, and a request whose channels the
        // writer drops needs pixels already reduced.
        const size_t rowSize = writer.rowBytes();
        for (uint64_t y = 0; y < writer.height; ++y) {
            // EXPECT and not ASSERT, as gtest's ASSERT macros work only in functions returning
            // void. A failure is recorded and the remaining rows are still offered.
            EXPECT_TRUE(writer.writeRow(static_cast<int>(y), pixels.data() + y * rowSize));
        }
        EXPECT_TRUE(writer.close());
    }
    return out.str();
}

// All rows of a PNG through ImageReaderPNG; empty on any failure.
std::vector<unsigned char> readPng(const std::string& bytes, ImageInfo* header = nullptr) {
    // Must outlive the reader, which goes on reading from it when rows are requested after open().
    std::istringstream in(bytes);
    ImageReaderPNG reader;
    if (!reader.open(in, TagMap()) || !reader.seekImage(0)) {
        return {};
    }
    // Copied before any row is decoded, so a caller can get a header even when the result is empty
    // because a row failed.
    if (header != nullptr) {
        *header = reader.info();
    }
    std::vector<unsigned char> pixels(reader.rowBytes() * reader.height);
    for (uint64_t y = 0; y < reader.height; ++y) {
        if (!reader.readRow(static_cast<int>(y), pixels.data() + y * reader.rowBytes())) {
            // Rows already decoded are dropped, so a caller never mistakes a half-read image for a
            // whole one. An empty vector therefore always differs from the expected pixels of a
            // non-empty image.
            return {};
        }
    }
    return pixels;
}

// An 8-bit gray PNG written with libpng itself (Adam7 interlaced or not), for the reader paths
// that differ by interlacing; our writer does not interlace.
void pngWriteToString(png_structp png, png_bytep data, png_size_t length) {
    // libpng hands back the pointer given to png_set_write_fn(), so that pointer must be a
    // std::string. libpng delivers a file in many small pieces, hence append.
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
}

// A string needs no flushing, but a null flush function would make libpng fall back to its
// default, which treats the I/O pointer as a FILE*.
void pngFlushNothing(png_structp) {}

// Expects `pixels` to hold w * h bytes without row padding. On failure it returns false and may
// leave part of a file in `out`.
bool writeGrayPngWithLibpng(std::string* out, uint32_t w, uint32_t h,
                            const std::vector<unsigned char>& pixels, bool interlaced) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // Stays null when the write struct could not be made, so the one test of `info` below covers
    // both allocations.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // The order matters: png_jmpbuf() dereferences `png`, so the null test comes first. An error
    // in any later libpng call jumps back here with a non-zero result and takes the clean-up path.
    // `png` and `info` are not changed between setjmp() and such a jump, so their values are still
    // valid.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, pngWriteToString, pngFlushNothing);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // Gives 7 for Adam7 and 1 for a plain file. Without this call libpng would expect the caller
    // to pick out the pixels of each pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass is offered all h rows at full width; libpng takes the pixels belonging to the
        // pass and ignores the rest.
        for (uint32_t y = 0; y < h; ++y) {
            // Widened before multiplying, so the offset is not computed in 32 bits.
            png_write_row(png, pixels.data() + static_cast<size_t>(y) * w);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Channel roles stay at ImageInfo's defaults. Tests that want colour or alpha stored set R, G, B
// or A themselves, because the writer goes by roles and not by the channel count alone.
ImageInfo request(uint64_t w, uint64_t h, int channels, ImageDataType type) {
    ImageInfo info;
    info.width = w;
    info.height = h;
    info.channels = channels;
    info.dataType = type;
    return info;
}

// Keeps the machine's byte order, which is what the writer takes for U16 rows: on a little-endian
// machine 0x1234 becomes 34 12. bigEndianBytes() is the counterpart for data handed to
// ImageMagick.
std::vector<unsigned char> hostWordsAsBytes(const std::vector<uint16_t>& words) {
    std::vector<unsigned char> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// The division drops an odd last byte: 5 bytes give 2 words. Copying avoids reading the byte
// buffer through a uint16_t pointer, which aliasing rules forbid.
std::vector<uint16_t> bytesAsHostWords(const std::vector<unsigned char>& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
}

// Channels `first`..`first+count-1` of every pixel of an interleaved image.
template <class T>
std::vector<T> channelsOf(const std::vector<T>& pixels, int channels, int first, int count) {
    // With 4 channels, first 3 and count 1 this collects samples 3, 7, 11 and so on, the alpha of
    // an RGBA image. An incomplete pixel at the end is left out by the loop condition.
    std::vector<T> out;
    for (size_t p = 0; p + channels <= pixels.size(); p += channels) {
        for (int c = first; c < first + count; ++c) {
            out.push_back(pixels[p + c]);
        }
    }
    return out;
}

// ImageMagick's decoding of a file as raw samples: "gray" or "rgb"/"rgba" at depth 8 or 16
// (16-bit big-endian), or with alphaOnly the alpha channel as gray.
std::string magickRaw(const std::string& path, const std::string& kind, int depth,
                      bool alphaOnly = false) {
    std::vector<std::string> args = {"convert", path};
    // Extracting alpha turns it into the gray value of the image, so alphaOnly goes with the kind
    // "gray". It must follow the input path, since convert applies operations to images already
    // read.
    if (alphaOnly) {
        args.insert(args.end(), {"-alpha", "extract"});
    }
    args.insert(args.end(), {"-depth", std::to_string(depth)});
    // Fixes the byte order of 16-bit samples whatever the machine, so wordsFromBigEndian() can
    // decode them. Samples of 8 bits are unaffected.
    args.push_back("-endian");
    args.push_back("MSB");
    // The kind is a format prefix and "-" is standard output, so the result is bare samples
    // without a header, captured in `output`.
    args.push_back(kind + ":-");
    std::string output;
    EXPECT_EQ(image_test::runTool(args, &output), 0) << "convert failed on " << path;
    return output;
}

// ---------------------------------------------------------------------------------------------
// Writer checked by independent tools

TEST(ImageWriterPNG, WritesEveryLayoutSoThatPngcheckAndImageMagickAgree) {
    // The reader takes no part in this test. A byte order or layout mistake shared by our writer
    // and reader would cancel out in a round trip, but not here.
    REQUIRE_TOOL("pngcheck");
    REQUIRE_TOOL("convert");
    struct Case {
        const char* name;
        bool colour;
        bool alpha;
        ImageDataType type;
        int channels;
        int depth;
        int colourType;
    };
    // The last column is 2 for colour plus 4 for alpha, so rgba gives 6 and grayalpha 4. Samples
    // are stored at the depth of their type, with nothing converted.
    const Case kCases[] = {
        {"gray8", false, false, ImageDataType::U8, 1, 8, 0},
        {"grayalpha8", false, true, ImageDataType::U8, 2, 8, 4},
        {"rgb8", true, false, ImageDataType::U8, 3, 8, 2},
        {"rgba8", true, true, ImageDataType::U8, 4, 8, 6},
        {"gray16", false, false, ImageDataType::U16, 1, 16, 0},
        {"grayalpha16", false, true, ImageDataType::U16, 2, 16, 4},
        {"rgb16", true, false, ImageDataType::U16, 3, 16, 2},
        {"rgba16", true, true, ImageDataType::U16, 4, 16, 6},
    };
    ScratchDirectory dir;
    const uint64_t w = 13;
    const uint64_t h = 7;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = request(w, h, c.channels, c.type);
        if (c.colour) {
            info.R = 0;
            info.G = 1;
            info.B = 2;
        }
        // Alpha is the last channel: index 1 of 2 for gray, index 3 of 4 for RGB.
        if (c.alpha) {
            info.A = c.channels - 1;
        }
        const size_t samples = w * h * static_cast<size_t>(c.channels);
        // The 16-bit cases send these words through the writer and keep them for comparison; the
        // 8-bit cases use a byte pattern of the same length instead.
        std::vector<uint16_t> words = patternWords(samples, 7);
        std::vector<unsigned char> pixels =
            c.depth == 16 ? hostWordsAsBytes(words) : patternBytes(samples, 7);

        ImageInfo settled;
        const std::string file = writePng(info, pixels, &settled);
        EXPECT_EQ(settled.channels, c.channels);
        // An assertion, since the next three lines index the string up to offset 28.
        ASSERT_GT(file.size(), kIhdrInterlace);
        EXPECT_EQ(file[kIhdrBitDepth], c.depth);
        EXPECT_EQ(file[kIhdrColourType], c.colourType);
        EXPECT_EQ(file[kIhdrInterlace], 0);

        const std::string path = dir.write(std::string(c.name) + ".png", file);
        std::string report;
        EXPECT_EQ(image_test::runTool({"pngcheck", path}, &report), 0) << report;

        const int colourChannels = c.colour ? 3 : 1;
        const std::string colour = magickRaw(path, c.colour ? "rgb" : "gray", c.depth);
        // Compared as numbers: `pixels` is in machine order while convert's output is big-endian,
        // so their bytes differ on a little-endian machine even when the samples agree.
        if (c.depth == 16) {
            EXPECT_EQ(wordsFromBigEndian(colour), channelsOf(words, c.channels, 0, colourChannels));
        } else {
            EXPECT_EQ(colour, asString(channelsOf(pixels, c.channels, 0, colourChannels)));
        }
        if (c.alpha) {
            const std::string alpha = magickRaw(path, "gray", c.depth, true);
            if (c.depth == 16) {
                EXPECT_EQ(wordsFromBigEndian(alpha),
                          channelsOf(words, c.channels, c.channels - 1, 1));
            } else {
                EXPECT_EQ(alpha, asString(channelsOf(pixels, c.channels, c.channels - 1, 1)));
            }
        }
    }
}

// Colour is stored when R, G and B all have a role; otherwise one gray channel is. Alpha is kept
// when it has a role. S8 goes down as 8 bits, and U32, F32 and F64 as 16.
TEST(ImageWriterPNG, ChoosesTheStoredLayoutFromRolesAndTheDepthFromTheDataType) {
    struct Case {
        const char* name;
        int channels;
        int R, G, B, A, I;
        ImageDataType type;
        int expectedChannels;
        ImageDataType expectedType;
        int expectedColourType;
        int expectedDepth;
    };
    // The five numbers after the channel count are the roles R, G, B, A, I, with -1 for none. In
    // the last case R is 0 and G is 1 but B is -1, so three input channels are stored as one gray
    // channel.
    const Case kCases[] = {
        {"RGB U8 with alpha role", 4, 0, 1, 2, 3, -1, ImageDataType::U8, 4, ImageDataType::U8, 6,
         8},
        {"two channels without roles", 2, -1, -1, -1, -1, -1, ImageDataType::U8, 1,
         ImageDataType::U8, 0, 8},
        {"gray with alpha", 2, -1, -1, -1, 1, 0, ImageDataType::U8, 2, ImageDataType::U8, 4, 8},
        {"F32 RGB", 3, 0, 1, 2, -1, -1, ImageDataType::F32, 3, ImageDataType::U16, 2, 16},
        {"F64 gray", 1, -1, -1, -1, -1, 0, ImageDataType::F64, 1, ImageDataType::U16, 0, 16},
        {"U32 gray", 1, -1, -1, -1, -1, 0, ImageDataType::U32, 1, ImageDataType::U16, 0, 16},
        {"S8 gray", 1, -1, -1, -1, -1, 0, ImageDataType::S8, 1, ImageDataType::U8, 0, 8},
        {"RGB missing B role", 3, 0, 1, -1, -1, -1, ImageDataType::U8, 1, ImageDataType::U8, 0, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = request(5, 3, c.channels, c.type);
        info.R = c.R;
        info.G = c.G;
        info.B = c.B;
        info.A = c.A;
        info.I = c.I;
        info.Z = 0;  // never stored
        std::ostringstream out;
        ImageWriterPNG writer;
        ASSERT_TRUE(writer.open(out, info));
        EXPECT_EQ(writer.channels, c.expectedChannels);
        EXPECT_EQ(writer.dataType, c.expectedType);
        EXPECT_EQ(writer.Z, -1);
        // Read before any row is written: open() itself must already have put the signature and
        // IHDR into the stream.
        const std::string header = out.str();
        ASSERT_GT(header.size(), kIhdrColourType);
        EXPECT_EQ(header[kIhdrColourType], c.expectedColourType);
        EXPECT_EQ(header[kIhdrBitDepth], c.expectedDepth);
        const ImageInfo back = writer.info();
        // Tests the colour bit of the colour type, so 2 and 6 come here while 0 and 4 go to the
        // gray branch. The settled header names either R, G, B or I, not both.
        if (c.expectedColourType & 2) {
            EXPECT_EQ(back.R, 0);
            EXPECT_EQ(back.G, 1);
            EXPECT_EQ(back.B, 2);
            EXPECT_EQ(back.I, -1);
        } else {
            EXPECT_EQ(back.I, 0);
            EXPECT_EQ(back.R, -1);
        }
        // Alpha sits last in the stored pixel: index 3 of 4 for colour type 6, index 1 of 2 for
        // type 4.
        EXPECT_EQ(back.A, (c.expectedColourType & 4) ? c.expectedChannels - 1 : -1);
    }
}

// The request has to be judged before the signature goes out; otherwise a refused image would
// leave a fragment in the caller's stream.
TEST(ImageWriterPNG, RefusesEmptyImagesAndUnknownSampleTypesWithoutWritingAnything) {
    const ImageInfo kRequests[] = {
        request(0, 4, 1, ImageDataType::U8),
        request(4, 0, 1, ImageDataType::U8),
        request(4, 4, 1, ImageDataType::None),
        request(4, 4, 1, ImageDataType::Wide8A),
    };
    for (const ImageInfo& info : kRequests) {
        std::ostringstream out;
        ImageWriterPNG writer;
        EXPECT_FALSE(writer.open(out, info));
        // A writer whose open() failed must refuse rows as well, so a caller that misses the first
        // result gets a second one.
        EXPECT_FALSE(writer.writeRow(0, "abcd"));
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(ImageWriterPNG, FinishesTheFileWhenDestroyedWithoutClose) {
    const std::vector<unsigned char> pixels = patternBytes(6 * 4 * 3, 3);
    ImageInfo info = request(6, 4, 3, ImageDataType::U8);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    std::ostringstream out;
    {
        // The inner block ends the writer's life before the string is read; the destructor is what
        // completes the file here.
        ImageWriterPNG writer;
        ASSERT_TRUE(writer.open(out, info));
        for (int y = 0; y < 4; ++y) {
            // 18 is one row: 6 pixels of 3 bytes.
            ASSERT_TRUE(writer.writeRow(y, pixels.data() + y * 18));
        }
    }
    const std::string file = out.str();
    // A PNG ends with the IEND chunk. It carries no data, so its CRC is the same four bytes in
    // every file and the tail can be compared literally.
    const std::string iend("IEND\xae\x42\x60\x82", 8);
    ASSERT_GE(file.size(), iend.size());
    EXPECT_EQ(file.substr(file.size() - iend.size()), iend);
    EXPECT_EQ(readPng(file), pixels);
}

TEST(ImageWriterPNG, RefusesRowsOutOfOrderOrPastTheEndAndReportsMissingRows) {
    const std::vector<unsigned char> row(4, 9);
    std::ostringstream out;
    ImageWriterPNG writer;
    ASSERT_TRUE(writer.open(out, request(4, 2, 1, ImageDataType::U8)));
    // A refused row must not disturb the writer: row 0 is still expected and accepted next.
    EXPECT_FALSE(writer.writeRow(1, row.data()));
    EXPECT_TRUE(writer.writeRow(0, row.data()));
    EXPECT_FALSE(writer.writeRow(0, row.data()));
    EXPECT_FALSE(writer.close());  // row 1 never came: not a complete file
    EXPECT_TRUE(writer.close());   // nothing left to finish

    std::ostringstream full;
    ImageWriterPNG second;
    ASSERT_TRUE(second.open(full, request(4, 1, 1, ImageDataType::U8)));
    EXPECT_TRUE(second.writeRow(0, row.data()));
    // The image has one row, so row 1 is past its end. The refusal does not count against the
    // file, which is complete and closes successfully.
    EXPECT_FALSE(second.writeRow(1, row.data()));
    EXPECT_TRUE(second.close());
}

TEST(ImageWriterPNG, ReportsAFullDiskAsAFailedWrite) {
    const uint64_t w = 40;
    const uint64_t h = 30;
    const std::vector<unsigned char> pixels = patternBytes(w * h * 3, 11);
    ImageInfo info = request(w, h, 3, ImageDataType::U8);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    // Measured by an unhindered write of the same image, so it is the exact number of bytes the
    // limited stream has to accept.
    const size_t fullSize = writePng(info, pixels).size();
    // Places the failure at different stages: 0 stops the signature, 10 falls inside the IHDR
    // chunk, 40 lies beyond its end at byte 33. fullSize - 12 leaves no room for IEND, which is 12
    // bytes (length, type, CRC), so an error may surface as late as close(). The last limit just
    // fits.
    const size_t kLimits[] = {0, 10, 40, fullSize / 2, fullSize - 12, fullSize - 1, fullSize};
    for (const size_t limit : kLimits) {
        SCOPED_TRACE(limit);
        codec_test::LimitedStreamBuf buffer(limit);
        std::ostream out(&buffer);
        bool ok = false;
        {
            ImageWriterPNG writer;
            ok = writer.open(out, info);
            for (uint64_t y = 0; ok && y < h; ++y) {
                ok = writer.writeRow(static_cast<int>(y), pixels.data() + y * w * 3);
            }
            // close() stands first so that it runs even after a failed row. The `&& ok` keeps that
            // earlier failure, because close() on a writer with nothing left to finish reports
            // success.
            ok = writer.close() && ok;
        }
        EXPECT_EQ(ok, limit >= fullSize);
    }
}

// ---------------------------------------------------------------------------------------------
// Reader on files made by ImageMagick

TEST(ImageReaderPNG, ReadsImageMagickFilesOfEveryColourTypeAndDepth) {
    REQUIRE_TOOL("convert");
    const uint64_t w = 11;
    const uint64_t h = 5;
    const size_t n = w * h;
    // Gray values that survive 1, 2 and 4-bit storage exactly (libpng spreads them by repetition).
    std::vector<unsigned char> gray1(n), gray2(n), gray4(n);
    const std::vector<unsigned char> noise = patternBytes(4 * n, 5);
    // A 2-bit value v spreads to v * 85 and a 4-bit one to v * 17: 2 is binary 10, repeated
    // 10101010, which is 170; 11 is 0xB, giving 0xBB, which is 187. Other gray values would be
    // rounded when convert stores them, and the comparison with the input would fail.
    for (size_t i = 0; i < n; ++i) {
        gray1[i] = (noise[i] & 1) ? 255 : 0;
        gray2[i] = static_cast<unsigned char>((noise[i] & 3) * 85);
        gray4[i] = static_cast<unsigned char>((noise[i] & 15) * 17);
    }
    // Long enough for RGBA, 4 * 55 = 220 words; the gray and RGB cases take the first 55 and 165.
    const std::vector<uint16_t> words = patternWords(4 * n, 6);

    struct Case {
        const char* name;
        const char* rawKind;  // ImageMagick raw input: gray, rgb, rgba
        int rawDepth;
        std::string raw;  // input samples (16-bit big-endian)
        std::vector<std::string> options;
        int colourType;  // stored colour type, checked in the file
        int bitDepth;    // stored bit depth, checked in the file
        int channels;
        ImageDataType type;
        int R, G, B, A, I;
    };
    // `raw` is both convert's input and the expected result of the reader. The 1, 2 and 4-bit
    // files are therefore expected back as full 8-bit samples, and just the 16-bit ones as U16.
    const Case kCases[] = {
        {"gray 1-bit",
         "gray",
         8,
         asString(gray1),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=1"},
         0,
         1,
         1,
         ImageDataType::U8,
         -1,
         -1,
         -1,
         -1,
         0},
        {"gray 2-bit",
         "gray",
         8,
         asString(gray2),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=2"},
         0,
         2,
         1,
         ImageDataType::U8,
         -1,
         -1,
         -1,
         -1,
         0},
        {"gray 4-bit",
         "gray",
         8,
         asString(gray4),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=4"},
         0,
         4,
         1,
         ImageDataType::U8,
         -1,
         -1,
         -1,
         -1,
         0},
        {"gray 8-bit",
         "gray",
         8,
         asString(patternBytes(n, 1)),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=8"},
         0,
         8,
         1,
         ImageDataType::U8,
         -1,
         -1,
         -1,
         -1,
         0},
        {"gray 16-bit",
         "gray",
         16,
         bigEndianBytes(std::vector<uint16_t>(words.begin(), words.begin() + n)),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=16"},
         0,
         16,
         1,
         ImageDataType::U16,
         -1,
         -1,
         -1,
         -1,
         0},
        {"rgb 8-bit",
         "rgb",
         8,
         asString(patternBytes(3 * n, 2)),
         {"-define", "png:color-type=2", "-define", "png:bit-depth=8"},
         2,
         8,
         3,
         ImageDataType::U8,
         0,
         1,
         2,
         -1,
         -1},
        {"rgba 8-bit",
         "rgba",
         8,
         asString(patternBytes(4 * n, 3)),
         {"-define", "png:color-type=6", "-define", "png:bit-depth=8"},
         6,
         8,
         4,
         ImageDataType::U8,
         0,
         1,
         2,
         3,
         -1},
        {"rgb 16-bit",
         "rgb",
         16,
         bigEndianBytes(std::vector<uint16_t>(words.begin(), words.begin() + 3 * n)),
         {"-define", "png:color-type=2", "-define", "png:bit-depth=16"},
         2,
         16,
         3,
         ImageDataType::U16,
         0,
         1,
         2,
         -1,
         -1},
        {"rgba 16-bit",
         "rgba",
         16,
         bigEndianBytes(words),
         {"-define", "png:color-type=6", "-define", "png:bit-depth=16"},
         6,
         16,
         4,
         ImageDataType::U16,
         0,
         1,
         2,
         3,
         -1},
        {"rgb 8-bit interlaced",
         "rgb",
         8,
         asString(patternBytes(3 * n, 4)),
         {"-define", "png:color-type=2", "-interlace", "PNG"},
         2,
         8,
         3,
         ImageDataType::U8,
         0,
         1,
         2,
         -1,
         -1},
    };
    ScratchDirectory dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir.write("in.raw", c.raw);
        const std::string png = dir / "out.png";
        // Raw input has no header, so size, depth and byte order must be given ahead of the file
        // they describe. The options added afterwards apply to the output.
        std::vector<std::string> args = {"convert",
                                         "-size",
                                         std::to_string(w) + "x" + std::to_string(h),
                                         "-depth",
                                         std::to_string(c.rawDepth),
                                         "-endian",
                                         "MSB",
                                         std::string(c.rawKind) + ":" + raw};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("PNG:" + png);
        // Stops the test on failure; otherwise the next lines could read the out.png left behind
        // by the previous case.
        ASSERT_EQ(image_test::runTool(args), 0);
        const std::string file = image_test::readBytes(png);
        ASSERT_GT(file.size(), kIhdrInterlace);
        // convert may choose another storage than requested. The case would then exercise a
        // different path of the reader than its name says, so this stops the test.
        ASSERT_EQ(file[kIhdrColourType], c.colourType) << "ImageMagick chose another colour type";
        ASSERT_EQ(file[kIhdrBitDepth], c.bitDepth) << "ImageMagick chose another bit depth";

        ImageInfo header;
        const std::vector<unsigned char> pixels = readPng(file, &header);
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(header.width, w);
        EXPECT_EQ(header.height, h);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.dataType, c.type);
        EXPECT_EQ(header.tileWidth, 0);
        EXPECT_EQ(header.R, c.R);
        EXPECT_EQ(header.G, c.G);
        EXPECT_EQ(header.B, c.B);
        EXPECT_EQ(header.A, c.A);
        EXPECT_EQ(header.I, c.I);
        EXPECT_EQ(header.Z, -1);
        EXPECT_TRUE(header.tags.empty());
        // The reader delivers U16 in machine order while `raw` is big-endian, so both are turned
        // into words first.
        if (c.type == ImageDataType::U16) {
            EXPECT_EQ(bytesAsHostWords(pixels), wordsFromBigEndian(c.raw));
        } else {
            EXPECT_EQ(asString(pixels), c.raw);
        }
    }
}

TEST(ImageReaderPNG, ExpandsPalettesToRgbAndTransparencyToAlpha) {
    REQUIRE_TOOL("convert");
    // Six colours; in the transparent case two of them are fully transparent (a tRNS chunk).
    const unsigned char kColours[6][4] = {{255, 0, 0, 255},  {0, 255, 0, 255},  {0, 0, 255, 255},
                                          {10, 20, 30, 255}, {200, 100, 50, 0}, {7, 7, 7, 0}};
    struct Case {
        const char* name;
        bool transparent;
        std::vector<std::string> output;  // ImageMagick's output options and prefix
        int channels;
    };
    const Case kCases[] = {
        {"8-bit palette with tRNS", true, {"PNG8:"}, 4},
        {"4-bit palette, opaque", false, {"-define", "png:color-type=3", "PNG:"}, 3},
    };
    const uint64_t w = 9;
    const uint64_t h = 4;
    const std::vector<unsigned char> choice = patternBytes(w * h, 8);
    ScratchDirectory dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string raw;
        for (size_t i = 0; i < w * h; ++i) {
            unsigned char colour[4];
            // Picks one of the six colours per pixel: a choice of 16 gives 16 % 6 = 4, the
            // transparent {200, 100, 50, 0}.
            std::memcpy(colour, kColours[choice[i] % 6], 4);
            if (!c.transparent) {
                colour[3] = 255;
            }
            raw.append(reinterpret_cast<const char*>(colour), 4);
        }
        const std::string in = dir.write("in.rgba", raw);
        const std::string png = dir / "palette.png";
        std::vector<std::string> args = {"convert", "-size", "9x4", "-depth", "8", "rgba:" + in};
        // The last entry of `output` is a format prefix that must be glued to the path, so it is
        // held back from the options. For {"PNG8:"} this range is empty; the opaque case inserts
        // "-define" and "png:color-type=3" and then adds "PNG:" plus the path.
        args.insert(args.end(), c.output.begin(), c.output.end() - 1);
        args.push_back(c.output.back() + png);
        ASSERT_EQ(image_test::runTool(args), 0);
        const std::string file = image_test::readBytes(png);
        ASSERT_GT(file.size(), kIhdrColourType);
        ASSERT_EQ(file[kIhdrColourType], 3) << "ImageMagick did not write a palette";
        ASSERT_EQ(file.find("tRNS") != std::string::npos, c.transparent)
            << "ImageMagick did not write the expected tRNS chunk";

        ImageInfo header;
        const std::vector<unsigned char> pixels = readPng(file, &header);
        // Also catches a failed read, which comes back empty, before the loop below indexes the
        // pixels.
        ASSERT_EQ(pixels.size(), w * h * static_cast<size_t>(c.channels));
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.dataType, ImageDataType::U8);
        EXPECT_EQ(header.R, 0);
        EXPECT_EQ(header.B, 2);
        EXPECT_EQ(header.A, c.transparent ? 3 : -1);
        for (size_t p = 0; p < w * h; ++p) {
            // The reference has 4 bytes a pixel in both cases, while the decoded pixels have 3 or
            // 4, so the two pointers advance at different rates.
            const auto* expected = reinterpret_cast<const unsigned char*>(raw.data() + 4 * p);
            const unsigned char* got = &pixels[p * static_cast<size_t>(c.channels)];
            if (c.transparent) {
                EXPECT_EQ(got[3], expected[3]) << "pixel " << p;
            }
            if (expected[3] == 255) {  // a palette need not keep the colour of transparent pixels
                EXPECT_EQ(std::memcmp(got, expected, 3), 0) << "pixel " << p;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reader protocol and damaged files

TEST(ImageReaderPNG, RefusesDataWithoutThePngSignature) {
    // Nothing at all, a signature cut after 4 bytes, a signature whose eighth byte is 0x0b and not
    // 0x0a, and a PGM file. The third fails if fewer than all 8 bytes are compared.
    const std::string kInputs[] = {"", "\x89PNG", std::string("\x89PNG\r\n\x1a\x0b", 8) + "rest",
                                   "P5\n2 2\n255\nabcd"};
    for (const std::string& input : kInputs) {
        std::istringstream in(input);
        ImageReaderPNG reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.currentImage(), -1);
        unsigned char row[16];
        EXPECT_FALSE(reader.readRow(0, row));
    }
}

TEST(ImageReaderPNG, ServesRowsInAnyOrderAndOnlyImageZero) {
    const std::vector<unsigned char> pixels = patternBytes(8 * 9, 21);
    const std::string file = writePng(request(8, 9, 1, ImageDataType::U8), pixels);
    std::istringstream in(file);
    ImageReaderPNG reader;
    EXPECT_EQ(reader.currentImage(), -1);
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_EQ(reader.currentImage(), 0);
    EXPECT_TRUE(reader.seekImage(0));
    EXPECT_FALSE(reader.seekImage(1));
    unsigned char row[8];
    // Goes backwards and asks for row 5 twice. PNG data can be decoded only from the top down, so
    // the reader has to keep a decoded copy of the image to answer this.
    for (const int y : {5, 0, 8, 5, 1}) {
        ASSERT_TRUE(reader.readRow(y, row));
        EXPECT_EQ(std::memcmp(row, pixels.data() + y * 8, 8), 0) << "row " << y;
    }
    // Valid rows are 0 to 8. PNG images have no tiles, so readTile() fails even for the first one.
    EXPECT_FALSE(reader.readRow(9, row));
    EXPECT_FALSE(reader.readRow(-1, row));
    EXPECT_FALSE(reader.readTile(0, 0, row));
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentImage(), -1);
}

TEST(ImageReaderPNG, ReadsTheSecondFileNotTheFirstWithOneReader) {
    const std::vector<unsigned char> first = patternBytes(4 * 3, 1);
    const std::vector<unsigned char> second = patternBytes(4 * 3, 2);
    const std::string fileA = writePng(request(4, 3, 1, ImageDataType::U8), first);
    const std::string fileB = writePng(request(4, 3, 1, ImageDataType::U8), second);
    std::istringstream inA(fileA);
    std::istringstream inB(fileB);
    ImageReaderPNG reader;
    unsigned char row[4];
    ASSERT_TRUE(reader.open(inA, TagMap()));
    // Forces the first file to be decoded, so the reader holds rows that the second open(), made
    // without a close() between, must discard.
    ASSERT_TRUE(reader.readRow(2, row));
    ASSERT_TRUE(reader.open(inB, TagMap()));
    for (int y = 0; y < 3; ++y) {
        ASSERT_TRUE(reader.readRow(y, row));
        EXPECT_EQ(std::memcmp(row, second.data() + y * 4, 4), 0);
    }
}

TEST(ImageReaderPNG, FailsTruncatedFilesInsteadOfDeliveringStalePixels) {
    const uint64_t w = 32;
    const uint64_t h = 32;
    const std::vector<unsigned char> pixels = patternBytes(w * h * 3, 31);
    ImageInfo info = request(w, h, 3, ImageDataType::U8);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    const std::string file = writePng(info, pixels);
    // 8 leaves the signature alone, 20 ends inside IHDR and 33 directly after it. The last length
    // loses one byte of IEND's CRC, after all the image data, and must still fail.
    const size_t kLengths[] = {8, 20, 33, 50, file.size() / 2, file.size() - 20, file.size() - 1};
    std::vector<unsigned char> row(w * 3);
    for (const size_t length : kLengths) {
        SCOPED_TRACE(length);
        // One reader first decodes the whole file, then gets the truncated one: nothing of the
        // first file, and nothing half-decoded, may come out.
        ImageReaderPNG reader;
        std::istringstream whole(file);
        ASSERT_TRUE(reader.open(whole, TagMap()));
        ASSERT_TRUE(reader.readRow(0, row.data()));

        std::istringstream cut(file.substr(0, length));
        // A short file may be refused here or later at its rows; the test accepts both, provided
        // no row is delivered.
        if (!reader.open(cut, TagMap())) {
            EXPECT_FALSE(reader.readRow(0, row.data()));
            continue;
        }
        bool all = true;
        for (uint64_t y = 0; y < h; ++y) {
            // readRow() stands before `&& all` so that every row is requested even after one has
            // failed.
            all = reader.readRow(static_cast<int>(y), row.data()) && all;
        }
        EXPECT_FALSE(all);
        // A decode that failed must stay failed: rows that lie before the cut are not handed out
        // afterwards either.
        EXPECT_FALSE(reader.readRow(0, row.data()));
        EXPECT_FALSE(reader.readRow(static_cast<int>(h - 1), row.data()));
    }
}

TEST(ImageReaderPNG, SkipsAncillaryChunksUnreadEvenWithAForgedLength) {
    // A 12 x 9 palette file whose tEXt chunk claims 2 GB (found by fuzzing): skipped, not
    // allocated, and the missing bytes fail the open.
    const std::string file =
        image_test::readBytes(image_test::imageTestDataDir() + "/fuzz/png/forged_text_length.png");
    ASSERT_FALSE(file.empty()) << "fixture missing";
    std::istringstream in(file);
    ImageReaderPNG reader;
    EXPECT_FALSE(reader.open(in, TagMap()));

    // The same chunks with honest lengths are skipped and the pixels read.
    ImageInfo info = request(3, 2, 1, ImageDataType::U8);
    std::string png = writePng(info, patternBytes(6, 2));
    // The IHDR chunk takes 25 bytes: length 4, type 4, data 13, CRC 4. IHDR must come first, so
    // this is the earliest place for another chunk.
    const size_t afterHeader = 8 + 25;                                   // signature, IHDR chunk
    // The count 17 is length 4, type 4, data 5 and CRC 4. It has to be given because the text
    // contains zero bytes, at which a plain literal would end.
    const std::string text("\0\0\0\x05tEXtab\0cd\x12\x34\x56\x78", 17);  // CRC deliberately wrong
    png.insert(afterHeader, text);
    EXPECT_EQ(readPng(png), patternBytes(6, 2));
}

TEST(ImageReaderPNG, FailsWhenTheImageDataIsCorrupt) {
    const std::vector<unsigned char> pixels = patternBytes(16 * 16, 41);
    std::string file = writePng(request(16, 16, 1, ImageDataType::U8), pixels);
    const size_t idat = file.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Offset 10 from the type field is the seventh byte of the chunk's data. XOR with a non-zero
    // value changes the byte whatever it was.
    file[idat + 10] = static_cast<char>(file[idat + 10] ^ 0x55);  // breaks the chunk's CRC
    std::istringstream in(file);
    ImageReaderPNG reader;
    // Succeeds because the damage lies behind the header; the first row request meets it. The
    // second request checks that the failure is remembered.
    ASSERT_TRUE(reader.open(in, TagMap()));
    unsigned char row[16];
    EXPECT_FALSE(reader.readRow(0, row));
    EXPECT_FALSE(reader.readRow(0, row));
}

TEST(ImageReaderPNG, PrintsNothingForDamagedFiles) {
    // libpng's default handlers write "libpng error" and "libpng warning" lines to standard
    // error; the reader reports by its result alone. A corrupt image chunk is an error, a bad
    // CRC in an ancillary chunk a warning.
    const std::vector<unsigned char> pixels = patternBytes(16 * 16, 43);
    const std::string good = writePng(request(16, 16, 1, ImageDataType::U8), pixels);
    std::string corrupt = good;
    corrupt[corrupt.find("IDAT") + 10] ^= 0x55;
    std::string warned = good;
    warned.insert(8 + 25, std::string("\0\0\0\x05tEXtab\0cd\x12\x34\x56\x78", 17));
    struct Case {
        const std::string* file;
        bool readable;
    };
    for (const Case& c : {Case{&corrupt, false}, Case{&warned, true}}) {
        SCOPED_TRACE(c.readable ? "ancillary chunk's CRC" : "image data");
        ::testing::internal::CaptureStderr();
        std::istringstream in(*c.file);
        ImageReaderPNG reader;
        unsigned char row[16];
        // Row 0 is requested because open() alone does not decode the image data, where the first
        // case has its damage.
        const bool read = reader.open(in, TagMap()) && reader.readRow(0, row);
        // Ends the capture before the next round starts another, as gtest allows one at a time.
        // For that reason nothing between the two calls may leave the loop body early.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(read, c.readable);
    }
}

TEST(ImageReaderPNG, DeliversSixteenBitSamplesInMachineOrderThroughTheFrontEnd) {
    typed_image<unsigned short> image(5, 4, 3);
    const std::vector<uint16_t> words = patternWords(5 * 4 * 3, 51);
    std::memcpy(image.data, words.data(), words.size() * 2);
    image.R = 0;
    image.G = 1;
    image.B = 2;
    std::stringstream file;
    ASSERT_TRUE(writeImageU16(file, ImageFormat::PNG, image, TagMap()));
    const std::string bytes = file.str();
    // Shows that 16 bits were really stored. The round trip below proves that writer and reader
    // agree on byte order; the tests against ImageMagick prove that the order in the file is the
    // right one.
    ASSERT_GT(bytes.size(), kIhdrBitDepth);
    EXPECT_EQ(bytes[kIhdrBitDepth], 16);

    std::istringstream in(bytes);
    // ImageFormat::None names no format, so the front end has to recognise PNG from the bytes.
    const typed_image<unsigned short> back =
        readImageU16(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.channels, 3);
    EXPECT_EQ(back.R, 0);
    EXPECT_EQ(std::memcmp(back.data, words.data(), words.size() * 2), 0);
}

TEST(ImageReaderPNG, DecodesStraightIntoTheCallersImageAndStopsWhereTheDataEnds) {
    const uint32_t w = 37;
    const uint32_t h = 29;
    const std::vector<unsigned char> pixels = patternBytes(size_t{w} * h, 77);
    const size_t stride = w + 5;  // padding after each row must stay untouched
    const unsigned char kSentinel = 0xA5;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        std::string file;
        ASSERT_TRUE(writeGrayPngWithLibpng(&file, w, h, pixels, interlaced));
        {
            std::istringstream in(file);
            ImageReaderPNG reader;
            ASSERT_TRUE(reader.open(in, TagMap()));
            // Whole: only libpng's rows (and the row table of an interlaced image); by rows: a
            // decoded copy besides.
            EXPECT_LT(reader.workingBytes(true),
                      3 * (w + 1) + (interlaced ? h * sizeof(void*) : 0) + 1);
            // For 37 x 29 pixels the decoded copy alone is 1073 bytes. Reading whole must stay
            // below 3 * 38 + 1 = 115 bytes, or 347 with the row table of an interlaced image on a
            // machine with 8-byte pointers.
            EXPECT_GE(reader.workingBytes(false), uint64_t{w} * h);
            // Each row takes 42 bytes, 37 of pixels and 5 of padding. The sentinel fills all of
            // it, so a write into the padding shows.
            std::vector<unsigned char> image(stride * h, kSentinel);
            ASSERT_TRUE(reader.readWhole(image.data(), stride));
            for (uint32_t y = 0; y < h; ++y) {
                EXPECT_EQ(std::memcmp(image.data() + y * stride, pixels.data() + y * w, w), 0)
                    << "row " << y;
                for (size_t x = w; x < stride; ++x) {
                    EXPECT_EQ(image[y * stride + x], kSentinel);
                }
            }
            // The data is consumed: nothing more to read.
            unsigned char row[w];
            // readWhole() keeps no copy in the reader, so unlike readRow() it cannot be followed
            // by another read without a new open().
            EXPECT_FALSE(reader.readRow(0, row));
            EXPECT_FALSE(reader.readWhole(image.data(), stride));
        }
        // The same rows come from readRow() and through the front end.
        EXPECT_EQ(readPng(file), pixels);

        // Cut inside the image data: false, and the last rows are never written.
        const size_t idat = file.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        // Keeps the chunk's type and 60 bytes of its data: enough for open() to succeed, too
        // little for the image.
        std::istringstream cut(file.substr(0, idat + 4 + 60));
        ImageReaderPNG reader;
        ASSERT_TRUE(reader.open(cut, TagMap()));
        std::vector<unsigned char> image(stride * h, kSentinel);
        EXPECT_FALSE(reader.readWhole(image.data(), stride));
        // In Adam7, column 1 of the last row, 28, belongs to pass 6 and column 0 to pass 3, so in
        // the interlaced file the two bytes stand for different passes.
        EXPECT_EQ(image[(h - 1) * stride + 1], kSentinel);
        EXPECT_EQ(image[(h - 1) * stride + 0], kSentinel);
    }
}

TEST(ImageReaderPNG, RefusesAHeaderDeclaringMoreRowsThanTheFileCanHold) {
    // 1031 grey samples and a filter byte a row, 20640 rows: 1032 * 20640 bytes of rows, which
    // deflate can give back from 20640 bytes at the most. Our writer's file is a little longer.
    const uint64_t w = 1031, h = 20640;
    const std::string file =
        writePng(request(w, h, 1, ImageDataType::U8), std::vector<unsigned char>(w * h, 0));
    // Makes sure that 20640 bytes is a real cut and not the whole file.
    ASSERT_GT(file.size(), 20640u);
    // Filled with ones, so the zeros expected below must come from the reader.
    std::vector<unsigned char> row(w, 1);
    // One byte decides between the last two: 1032 * 20640 = 21300480 bytes of rows are just
    // possible, while 20639 bytes can yield 21299448 at most, which is less than declared.
    for (const std::size_t size : {file.size(), std::size_t{20640}, std::size_t{20639}}) {
        std::istringstream in(file.substr(0, size));
        ImageReaderPNG reader;
        // Opening succeeds for all three sizes; the check against the file's length happens when
        // rows are first requested.
        ASSERT_TRUE(reader.open(in, TagMap())) << size;
        if (size == file.size()) {
            EXPECT_TRUE(reader.readRow(static_cast<int>(h - 1), row.data()));
            EXPECT_EQ(row, std::vector<unsigned char>(w, 0));
        } else if (size == 20640) {
            // Could hold the rows: decoded as far as the data goes, then failed as cut short.
            testing::LogCapture log;
            EXPECT_FALSE(reader.readRow(0, row.data()));
            // The empty log tells this failure from the one below: decoding was tried and ran out
            // of data, whereas an impossible header is refused with a message.
            EXPECT_EQ(log.err(), "");
        } else {
            testing::LogCapture log;
            EXPECT_FALSE(reader.readRow(0, row.data()));
            EXPECT_EQ(log.err(),
                      "PNG image of 1031 x 20640 pixels declares 21300480 bytes of rows, more "
                      "than its 20639 bytes can hold\n");
        }
    }
}

TEST(ImageReaderPNG, ChecksItsDecodedCopyAgainstTheBudget) {
    const std::vector<unsigned char> pixels = patternBytes(64 * 48, 5);
    const std::string file = writePng(request(64, 48, 1, ImageDataType::U8), pixels);
    std::istringstream in(file);
    ImageReaderPNG reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    unsigned char row[64];
    {
        // One byte less than needed. The tight budget lives in its own block, so it is gone before
        // the exact one is set up.
        const ScopedDecodeBudget budget(reader.workingBytes(false) - 1);
        EXPECT_THROW((void)reader.readRow(0, row), DecodeBudgetExceeded);
    }
    // A budget equal to the need is enough. The same reader is used again, so the exception must
    // have come before any image data was consumed.
    const ScopedDecodeBudget budget(reader.workingBytes(false));
    ASSERT_TRUE(reader.readRow(47, row));
    EXPECT_EQ(std::memcmp(row, pixels.data() + 47 * 64, 64), 0);
}

}  // namespace png_test

}  // namespace orb
