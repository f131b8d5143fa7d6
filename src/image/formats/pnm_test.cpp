/*
 * Exercises the PNM reader and writer on headers and pixels built in memory, then against
 * ImageMagick as an independent implementation. Reader tests mostly go through a small holder that
 * opens a byte string, after which they check the header fields and pull rows in order. Writer
 * tests inspect the exact bytes produced, read them back, or send them into a buffer that runs out
 * of room. The tests that need ImageMagick skip themselves when its tools are absent, so a pass on
 * such a machine covers only the in-memory cases. Several tests go through the general image
 * functions instead of the PNM classes, and those reads name no format, so they also depend on the
 * data being recognised as PNM.
 */
#include "image/formats/pnm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {

namespace pnm_test {

// A stream buffer that accepts `capacity` bytes and then fails, like a full disk.
class FullDiskBuf : public std::streambuf {
  public:
    explicit FullDiskBuf(size_t capacity) : capacity_(capacity) {}
    // Holds the accepted bytes; its size is what counts against the capacity.
    std::string written;

  protected:
    // No put area is ever set up, so each single character put into the stream lands here instead
    // of in a buffer. That makes the failure appear at the exact byte where the room ends.
    int_type overflow(int_type c) override {
        // An end-of-file argument carries no character to store. Returning eof here would signal
        // failure, so another value is returned to report success.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (written.size() >= capacity_) {
            // The eof result is what makes the ostream set its badbit, which the writer sees
            // through good().
            return traits_type::eof();
        }
        written.push_back(static_cast<char>(c));
        return c;
    }
    // Takes as much as fits and returns that count; a count below n makes ostream::write set
    // badbit. With capacity 100 and 13 header bytes stored, a 64-byte write fits, and the next one
    // stores 23 bytes and fails.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // The inner min keeps the unsigned subtraction from wrapping round to a huge room if more
        // than the capacity were ever stored.
        const size_t room = capacity_ - std::min(capacity_, written.size());
        const size_t take = std::min(room, static_cast<size_t>(n));
        written.append(s, take);
        return static_cast<std::streamsize>(take);
    }

  private:
    size_t capacity_;
};

// Keeps a stream and the reader that borrows it together. The stream is declared first, so it is
// constructed before the reader and destroyed after it. The reader keeps a pointer to the stream,
// so an object of this type must stay where it was built.
struct Opened {
    explicit Opened(const std::string& bytes) : in(bytes) { ok = reader.open(in, TagMap()); }
    std::istringstream in;
    ImageReaderPNM reader;
    bool ok = false;
};

// Fills interleaved samples with values that change from sample to sample and from row to row, so
// shifted data or swapped rows show up in a comparison. The cast wraps modulo 256: row 2, sample
// 30 is 62 + 210 = 272, stored as 16.
typed_image<unsigned char> pattern8(int w, int h, int n) {
    typed_image<unsigned char> image(w, h, n);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * n; ++i) {
            image.row(y)[i] = static_cast<unsigned char>(y * 31 + i * 7);
        }
    }
    return image;
}

TEST(ImageReaderPNM, OpensHeaderWithCommentLine) {
    // The 921600 filler bytes are 640 * 480 * 3, a complete image, though open() stops after the
    // header and reads none of them.
    Opened f("P6\n# made by hand\n640 480\n255\n" + std::string(921600, '\x11'));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.width, 640u);
    EXPECT_EQ(f.reader.height, 480u);
    EXPECT_EQ(f.reader.channels, 3);
    EXPECT_EQ(f.reader.dataType, ImageDataType::U8);
    EXPECT_EQ(f.reader.R, 0);
    EXPECT_EQ(f.reader.B, 2);
    EXPECT_EQ(f.reader.I, -1);
    EXPECT_STREQ(f.reader.formatName(), "pnm");
}

TEST(ImageReaderPNM, StartsPixelsRightAfterTheBlankThatEndsTheThirdToken) {
    // A space ends the header as well as a newline does. Exactly one whitespace character is
    // consumed after the maximum value; a second one would already count as the first sample.
    Opened f("P6 2 1 255 \x01\x02\x03\x04\x05\x06");
    ASSERT_TRUE(f.ok);
    unsigned char row[6] = {};
    ASSERT_TRUE(f.reader.readRow(0, row));
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[5], 6);
}

TEST(ImageReaderPNM, SkipsCommentInsideAToken) {
    // Skipping a comment leaves its newline in the header text, and that newline ends the token
    // 64. If it were dropped with the comment, the digits would join up into 6448.
    Opened f("P5\n64#x\n48 255\n" + std::string(64 * 48, '\0'));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.width, 64u);
    EXPECT_EQ(f.reader.height, 48u);
    EXPECT_EQ(f.reader.channels, 1);
    EXPECT_EQ(f.reader.I, 0);
}

TEST(ImageReaderPNM, RefusesBadHeaders) {
    struct Case {
        std::string bytes;
        const char* why;
    };
    // Some entries carry pixel bytes so that the refusal can only come from the header. 3000000000
    // is refused whatever the width of long: either strtol reports a range error or the result
    // exceeds INT_MAX. 1000000 does fit in an int and fails on the 65535 limit instead.
    const Case kCases[] = {
        {"P4\n2 2\n" + std::string(8, '\0'), "bitmap variant"},
        {"P3\n1 1\n255\n0 0 0\n", "ASCII variant"},
        {"PF\n1 1\n-1\n" + std::string(12, '\0'), "colour float"},
        {"P5\nx 2 255\n", "no width"},
        {"P5\n2\n", "data ends before the third token"},
        {"P5\n2 2 255", "no whitespace after the third token"},
        {"P5\n-1 -1\n255\n", "negative sizes"},
        {"P5\n0 0\n255\n", "zero sizes"},
        {"P5\n3000000000 2\n255\n", "width beyond 32 bits"},
        {"P5\n2 2\n0\n" + std::string(4, '\0'), "maximum value 0"},
        {"P6\n2 2\n1000000\n" + std::string(12, '\0'), "maximum value beyond 16 bits"},
        {"P6 10 10 -1\n", "negative maximum value"},
        {"P5\n" + std::string(200, ' ') + "2 2 255\n", "header text beyond 103 characters"},
        {"P5 # comment without end", "comment reaching the end of the data"},
        {"", "empty"},
    };
    for (const Case& c : kCases) {
        Opened f(c.bytes);
        EXPECT_FALSE(f.ok) << c.why;
    }
}

TEST(ImageReaderPNM, AcceptsHeaderOfExactlyTheLongestLength) {
    // 103 characters of header text (comments excluded), then pixels.
    std::string text = "2 1 255\n";
    // The 8 characters of sizes and maximum get 95 leading spaces. Leading whitespace counts
    // towards the length but completes no token.
    text = std::string(103 - text.size(), ' ') + text;
    Opened f("P5" + text + "ab");
    ASSERT_TRUE(f.ok);
    // The extra space makes the final newline the 104th character. It is refused before it can
    // complete the third token.
    Opened longer("P5 " + text + "ab");
    EXPECT_FALSE(longer.ok);
}

TEST(ImageReaderPNM, ReadsRowsOnlyInOrderAndFailsOnShortData) {
    Opened f("P5\n3 2\n255\nabcde");
    ASSERT_TRUE(f.ok);
    unsigned char row[3] = {'-', '-', '-'};
    // An out-of-order request is turned down before the stream is touched, so row 0 can still be
    // read afterwards.
    EXPECT_FALSE(f.reader.readRow(1, row));
    EXPECT_EQ(row[0], '-');  // nothing was read
    EXPECT_TRUE(f.reader.readRow(0, row));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 3), "abc");
    EXPECT_FALSE(f.reader.readRow(1, row)) << "only two bytes of the second row exist";
    EXPECT_FALSE(f.reader.readTile(0, 0, row));
}

TEST(ImageReaderPNM, ReadsSixteenBitSamplesBigEndian) {
    // A maximum of 65535 selects two-byte samples and needs no scaling, so the values must come
    // out exactly as stored, apart from the change to host byte order.
    Opened f(std::string("P5\n2 1\n65535\n\x12\x34\xAB\xCD", 18));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.dataType, ImageDataType::U16);
    unsigned short row[2] = {};
    ASSERT_TRUE(f.reader.readRow(0, row));
    EXPECT_EQ(row[0], 0x1234);
    EXPECT_EQ(row[1], 0xABCD);
}

TEST(ImageReaderPNM, ReadsFloatSamplesInTheByteOrderOfTheScaleSign) {
    const float value = 0.25f;
    unsigned char le[4];
    std::memcpy(le, &value, 4);
    // 0.25f contains zero bytes, so the string is built with an explicit length; a conversion from
    // a C string would stop at the first of them.
    const std::string little(reinterpret_cast<char*>(le), 4);
    const std::string big{static_cast<char>(le[3]), static_cast<char>(le[2]),
                          static_cast<char>(le[1]), static_cast<char>(le[0])};
    // Only the sign of the scale matters to the reader: negative means little-endian, positive
    // big-endian. Its size is not applied to the samples.
    for (const auto& [header, data] : {std::make_pair(std::string("Pf\n1 1\n-1\n"), little),
                                       std::make_pair(std::string("Pf\n1 1\n1.0\n"), big)}) {
        Opened f(header + data);
        ASSERT_TRUE(f.ok) << header;
        EXPECT_EQ(f.reader.dataType, ImageDataType::F32);
        float got = 0;
        ASSERT_TRUE(f.reader.readRow(0, &got));
        EXPECT_EQ(got, value) << header;
    }
}

TEST(ImageWriterPNM, WritesGrayFloatAsPfAndReadsItBack) {
    typed_image<float> image(2, 1, 1);
    image.I = 0;
    // Both values are exact in binary, which allows comparison with ==. The second lies outside
    // 0..1 and shows that float samples are neither clamped nor scaled.
    image.row(0)[0] = 0.5f;
    image.row(0)[1] = -3.25f;
    std::ostringstream out;
    ASSERT_TRUE(writeImageF32(out, ImageFormat::PNM, image, TagMap()));
    const std::string bytes = out.str();
    // The header takes 10 bytes and the two 4-byte floats bring the file to 18.
    ASSERT_EQ(bytes.size(), std::string("Pf\n2 1\n-1\n").size() + 8);
    EXPECT_EQ(bytes.substr(0, 10), "Pf\n2 1\n-1\n");

    std::istringstream in(bytes);
    const typed_image<float> back =
        readImageF32(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.row(0)[0], 0.5f);
    EXPECT_EQ(back.row(0)[1], -3.25f);
}

TEST(ImageWriterPNM, ChoosesTheVariantFromTheRequestedRoles) {
    struct Case {
        int R, G, B, channels;
        ImageDataType type;
        const char* magic;
        int32_t writtenChannels;
        ImageDataType writtenType;
    };
    // Colour takes precedence over the sample type, so a float request with R, G and B still
    // becomes 8-bit P6. A missing B role is enough to fall back to gray. U16 is narrowed to U8,
    // and F64 becomes F32.
    const Case kCases[] = {
        {0, 1, 2, 3, ImageDataType::U8, "P6", 3, ImageDataType::U8},
        {0, 1, 2, 4, ImageDataType::F32, "P6", 3, ImageDataType::U8},
        {0, 1, -1, 2, ImageDataType::U8, "P5", 1, ImageDataType::U8},
        {-1, -1, -1, 1, ImageDataType::U16, "P5", 1, ImageDataType::U8},
        {-1, -1, -1, 1, ImageDataType::F64, "Pf", 1, ImageDataType::F32},
    };
    for (const Case& c : kCases) {
        ImageInfo request;
        request.width = 3;
        request.height = 2;
        request.channels = c.channels;
        request.dataType = c.type;
        request.R = c.R;
        request.G = c.G;
        request.B = c.B;
        // Declared before the writer, because the writer's destructor flushes the stream and needs
        // it to be still alive.
        std::ostringstream out;
        ImageWriterPNM writer;
        ASSERT_TRUE(writer.open(out, request));
        EXPECT_EQ(writer.channels, c.writtenChannels) << c.magic;
        EXPECT_EQ(writer.dataType, c.writtenType) << c.magic;
        EXPECT_EQ(out.str().substr(0, 3), std::string(c.magic) + "\n");
    }
}

TEST(ImageWriterPNM, WritesRowsOnlyInOrder) {
    ImageInfo request;
    request.width = 2;
    request.height = 2;
    request.channels = 1;
    request.dataType = ImageDataType::U8;
    std::ostringstream out;
    ImageWriterPNM writer;
    ASSERT_TRUE(writer.open(out, request));
    const unsigned char row[2] = {1, 2};
    // A refused row does not mark the writer as failed, so writing can go on with row 0, and
    // nothing of the refused call reaches the output.
    EXPECT_FALSE(writer.writeRow(1, row));
    EXPECT_TRUE(writer.writeRow(0, row));
    EXPECT_TRUE(writer.writeRow(1, row));
    // 11 header bytes and two rows of 2 samples make the 15 characters.
    EXPECT_EQ(out.str(), std::string("P5\n2 2\n255\n\x01\x02\x01\x02", 15));
}

TEST(ImageWriterPNM, ReportsAFailingStream) {
    const typed_image<unsigned char> image = pattern8(64, 64, 1);
    // The file needs 13 header bytes plus 4096 samples, 4109 in all. Capacity 5 breaks inside the
    // header, 100 among the early rows, and 4096 only near the end, where the last 13 bytes no
    // longer fit.
    for (size_t capacity : {size_t(5), size_t(100), size_t(64 * 64)}) {
        FullDiskBuf disk(capacity);
        std::ostream out(&disk);
        EXPECT_FALSE(writeImageU8(out, ImageFormat::PNM, image, TagMap()))
            << "disk full after " << capacity << " bytes";
    }
}

TEST(ImageWriterPNM, WritesFilesThatImageMagickIdentifies) {
    if (image_test::findTool("identify").empty()) {
        GTEST_SKIP() << "ImageMagick identify not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    struct Case {
        int channels;
        const char* name;
        const char* expected;
    };
    const Case kCases[] = {
        {3, "colour.ppm", "ppm 5x3 8 srgb"},
        {1, "gray.pgm", "pgm 5x3 8 gray"},
    };
    for (const Case& c : kCases) {
        typed_image<unsigned char> image = pattern8(5, 3, c.channels);
        // The writer picks P6 from the R, G and B roles and not from the channel count, so the
        // layout is set explicitly.
        image.setChannelLayout(
            ChannelLayout(c.channels == 3 ? ChannelLayout::kRGB : ChannelLayout::kGray));
        const std::string path = dir / c.name;
        {
            // The inner block closes the file, and so flushes it, before the external tool opens
            // it.
            std::ofstream out(path, std::ios::binary);
            ASSERT_TRUE(writeImageU8(out, ImageFormat::PNM, image, TagMap()));
        }
        std::string text;
        ASSERT_EQ(
            image_test::runTool({"identify", "-format", "%m %wx%h %z %[colorspace]", path}, &text),
            0);
        // Lower-casing makes the comparison independent of how the tool capitalises format and
        // colour space names.
        std::string lowered = text;
        for (char& ch : lowered) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(lowered, c.expected) << text;
        // ImageMagick's own decoding gives back the samples that were written.
        std::string raw;
        ASSERT_EQ(image_test::runTool(
                      {"convert", path, "-depth", "8", c.channels == 3 ? "rgb:-" : "gray:-"}, &raw),
                  0);
        // The size is asserted first so that memcmp cannot run past the end of the tool's output.
        // The comparison treats the image as one block, with no padding between rows.
        ASSERT_EQ(raw.size(), 5u * 3u * c.channels);
        EXPECT_EQ(std::memcmp(raw.data(), image.data, raw.size()), 0);
    }
}

TEST(ImageReaderPNM, ReadsFilesMadeByImageMagick) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick convert not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    // Raw samples go in, ImageMagick writes the PNM file, and this reader must give them back.
    const int w = 7;
    const int h = 3;
    struct Case {
        const char* output;
        const char* rawFormat;
        int channels;
        int depth;
        ImageDataType type;
    };
    const Case kCases[] = {
        {"gray8.pgm", "gray", 1, 8, ImageDataType::U8},
        {"rgb8.ppm", "rgb", 3, 8, ImageDataType::U8},
        {"gray16.pgm", "gray", 1, 16, ImageDataType::U16},
        {"rgb16.ppm", "rgb", 3, 16, ImageDataType::U16},
    };
    for (const Case& c : kCases) {
        const size_t samples = static_cast<size_t>(w * h * c.channels);
        std::string raw;
        // One 16-bit type holds the expected values of both depths, in host order.
        std::vector<unsigned short> expected(samples);
        for (size_t i = 0; i < samples; ++i) {
            // The 16-bit values mostly have two different bytes, so a missed swap shows: sample 1
            // is 4116, bytes 16 and 20. In 8 bits, sample 7 is 259 % 256 = 3.
            expected[i] = static_cast<unsigned short>(c.depth == 8 ? (i * 37) % 256
                                                                   : (i * 4099 + 17) % 65536);
            if (c.depth == 16) {
                raw.push_back(static_cast<char>(expected[i] >> 8));  // big-endian raw input
            }
            raw.push_back(static_cast<char>(expected[i] & 0xFF));
        }
        const std::string rawPath = dir.write(std::string(c.output) + ".raw", raw);
        const std::string path = dir / c.output;
        ASSERT_EQ(
            image_test::runTool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                                 "-depth", std::to_string(c.depth), "-endian", "MSB",
                                 std::string(c.rawFormat) + ":" + rawPath, path}),
            0)
            << c.output;
        std::ifstream in(path, std::ios::binary);
        // No sample type is requested, so the image has to arrive in the type that the file's
        // maximum value implies.
        const Image image =
            readImage(in, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, TagMap());
        ASSERT_FALSE(image.empty()) << c.output;
        EXPECT_EQ(image.dataType, c.type) << c.output;
        ASSERT_EQ(image.channels, c.channels);
        for (size_t i = 0; i < samples; ++i) {
            const unsigned got = c.depth == 8 ? static_cast<const unsigned char*>(image.data)[i]
                                              : static_cast<const unsigned short*>(image.data)[i];
            ASSERT_EQ(got, expected[i]) << c.output << " sample " << i;
        }
    }
}

// A sample is its fraction of the maximum value: files of other maximums than 255 and 65535
// (ImageMagick writes them for depths of 1 to 15 bits) are read at the brightness ImageMagick
// shows, scaled to the full range of their sample type, never as dark codes.
TEST(ImageReaderPNM, ScalesSamplesOfOtherMaximumsAsImageMagickReadsThem) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick convert not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    const int w = 9;
    const int h = 4;
    struct Case {
        const char* output;
        int depth;
        const char* maximum;  // as the header must show it
        ImageDataType type;
    };
    // The maximum is 2^depth - 1, and the sample type follows from whether it exceeds 255. In the
    // 10-bit case a sample of 512 becomes (512 * 65535 + 511) / 1023 = 32800; in the 4-bit case a
    // 7 becomes (7 * 255 + 7) / 15 = 119.
    const Case kCases[] = {
        {"gray10.pgm", 10, "1023", ImageDataType::U16},
        {"rgb12.ppm", 12, "4095", ImageDataType::U16},
        {"gray4.pgm", 4, "15", ImageDataType::U8},
        {"rgb1.ppm", 1, "1", ImageDataType::U8},
    };
    std::string ramp;
    // Three bytes for each of the 36 pixels. The gray cases start from the same RGB data and leave
    // the conversion to ImageMagick.
    for (int i = 0; i < w * h * 3; ++i) {
        ramp.push_back(static_cast<char>((i * 37) % 256));
    }
    const std::string rampPath = dir.write("ramp.rgb", ramp);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.output);
        const std::string path = dir / c.output;
        // The first depth describes the raw input and the second sets the depth of the file
        // written.
        ASSERT_EQ(image_test::runTool({"convert", "-size",
                                       std::to_string(w) + "x" + std::to_string(h), "-depth", "8",
                                       "rgb:" + rampPath, "-depth", std::to_string(c.depth), path}),
                  0);
        // Without this check a file written with maximum 255 or 65535 would pass without any
        // scaling taking place.
        ASSERT_NE(image_test::readBytes(path).find(std::string("\n") + c.maximum + "\n"),
                  std::string::npos)
            << "ImageMagick wrote another maximum";
        std::string shown;
        const bool wide = c.type == ImageDataType::U16;
        // ImageMagick decodes its own file to the same sample width as the reader. The result is
        // compared with the image's memory byte by byte, so the requested byte order has to match
        // that of the host.
        ASSERT_EQ(image_test::runTool({"convert", path, "-depth", wide ? "16" : "8", "-endian",
                                       "LSB", c.output[0] == 'g' ? "gray:-" : "rgb:-"},
                                      &shown),
                  0);
        std::ifstream in(path, std::ios::binary);
        const Image image =
            readImage(in, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, TagMap());
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image.dataType, c.type);
        const size_t bytes = image.width * image.height * image.channels * (wide ? 2 : 1);
        ASSERT_EQ(shown.size(), bytes);
        EXPECT_EQ(std::string(static_cast<const char*>(image.data), bytes), shown);
    }
}

// An odd maximum, and samples above it (which no valid file holds) read as full scale.
TEST(ImageReaderPNM, ScalesAnOddMaximumAndTakesSamplesAboveItAsFullScale) {
    // The explicit lengths keep the zero bytes, which would otherwise end the strings early.
    const std::string file = std::string("P5\n4 1\n300\n") + std::string("\x00\x00\x00\x96", 4) +
                             std::string("\x01\x2c\x01\x90", 4);  // 0, 150, 300, 400
    std::istringstream in(file);
    ImageReaderPNM reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    ASSERT_EQ(reader.dataType, ImageDataType::U16);
    uint16_t row[4] = {};
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(row[0], 0);
    // (150 * 65535 + 150) / 300 is exactly 32768; without the added half of the maximum, the
    // division would give 32767.
    EXPECT_EQ(row[1], 32768);  // 150 * 65535 / 300, rounded
    EXPECT_EQ(row[2], 65535);
    EXPECT_EQ(row[3], 65535);
}

TEST(ImageReaderPNM, ReadsImageMagickFloatMapWithRowsInFileOrder) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick convert not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    // Float maps are taken top row first, as they are written here; the common PFM convention
    // (and ImageMagick) stores the bottom row first, so such a file reads upside down.
    const float values[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f};
    const std::string rawPath =
        dir.write("gray.f32", std::string(reinterpret_cast<const char*>(values), sizeof(values)));
    const std::string path = dir / "gray.pfm";
    ASSERT_EQ(image_test::runTool({"convert", "-size", "3x2", "-depth", "32", "-endian", "LSB",
                                   "-define", "quantum:format=floating-point", "gray:" + rawPath,
                                   "-colorspace", "gray", path}),
              0);
    const std::string bytes = image_test::readBytes(path);
    // The colour variant has the magic PF, which the reader refuses at open, so there would be
    // nothing to compare.
    if (bytes.substr(0, 2) != "Pf") {
        GTEST_SKIP() << "this ImageMagick wrote a colour float map (" << bytes.substr(0, 2)
                     << "), which is not a supported variant";
    }
    std::istringstream in(bytes);
    const typed_image<float> image =
        readImageF32(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    // ImageMagick's 16-bit quantum holds the values to 1 / 65535.
    const double tolerance = 2.0 / 65535.0;
    for (int x = 0; x < 3; ++x) {
        // The first row read is the second row of the input, because the file stores the bottom
        // row first and the reader keeps file order.
        EXPECT_NEAR(image.row(0)[x], values[3 + x], tolerance) << x;
        EXPECT_NEAR(image.row(1)[x], values[x], tolerance) << x;
    }
}

}  // namespace pnm_test

}  // namespace orb
