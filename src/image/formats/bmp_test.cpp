#include "image/formats/bmp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace bmp_test {

void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    }
    return v;
}

// A bitmap file with a 40-byte info header: `palette` (4 bytes per entry) and `rows` (already in
// file order and padded) follow the headers.
std::string makeBmp(int32_t width, int32_t height, uint16_t bpp, const std::string& palette,
                    const std::string& rows, uint32_t coloursUsed = 0, uint32_t compression = 0) {
    std::string file(54, '\0');
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<uint32_t>(54 + palette.size() + rows.size()));
    put32(file, 10, static_cast<uint32_t>(54 + palette.size()));
    put32(file, 14, 40);
    put32(file, 18, static_cast<uint32_t>(width));
    put32(file, 22, static_cast<uint32_t>(height));
    put16(file, 26, 1);
    put16(file, 28, bpp);
    put32(file, 30, compression);
    put32(file, 46, coloursUsed);
    return file + palette + rows;
}

struct Opened {
    explicit Opened(const std::string& bytes) : in(bytes) { ok = reader.open(in, TagMap()); }
    std::istringstream in;
    ImageReaderBMP reader;
    bool ok = false;
};

std::string row(int y, Opened& f) {
    std::string out(f.reader.width * f.reader.channels, '\0');
    if (!f.reader.readRow(y, out.data())) {
        return "<fail>";
    }
    return out;
}

TEST(ImageReaderBMP, ReadsBottomUpTwentyFourBitRowsWithPadding) {
    // 3 x 2: file row 0 is the bottom image row; 9 pixel bytes + 3 padding bytes per row.
    const std::string bottom = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9) + "PAD";
    const std::string top = std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19", 9) + "PAD";
    Opened f(makeBmp(3, 2, 24, "", bottom + top));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.channels, 3);
    EXPECT_EQ(f.reader.A, -1);
    EXPECT_STREQ(f.reader.formatName(), "bmp");
    EXPECT_EQ(row(0, f), std::string("\x13\x12\x11\x16\x15\x14\x19\x18\x17", 9));
    EXPECT_EQ(row(1, f), std::string("\x03\x02\x01\x06\x05\x04\x09\x08\x07", 9));
    EXPECT_EQ(row(1, f), row(1, f)) << "rows can be read again";
    EXPECT_EQ(row(2, f), "<fail>");
    EXPECT_EQ(row(-1, f), "<fail>");
}

TEST(ImageReaderBMP, ReadsTopDownRowsWhenHeightIsNegative) {
    const std::string first = std::string("\x01\x02\x03", 3) + std::string(1, '\0');
    const std::string second = std::string("\x04\x05\x06", 3) + std::string(1, '\0');
    Opened f(makeBmp(1, -2, 24, "", first + second));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.height, 2u);
    EXPECT_EQ(row(0, f), "\x03\x02\x01");
}

TEST(ImageReaderBMP, ReadsFourBitPaletteHighHalfFirst) {
    std::string palette;
    for (int i = 0; i < 16; ++i) {
        palette += std::string{static_cast<char>(i), static_cast<char>(i * 2),
                               static_cast<char>(i * 3), 0};
    }
    // 5 pixels: 3 bytes + 1 padding byte; the fifth pixel is the high half of the third byte.
    const std::string rows = std::string("\x12\x34\x5F\x00", 4);
    Opened f(makeBmp(5, 1, 4, palette, rows));
    ASSERT_TRUE(f.ok);
    const std::string got = row(0, f);
    ASSERT_EQ(got.size(), 15u);
    for (int x = 0; x < 5; ++x) {
        const int index = x + 1;
        EXPECT_EQ(static_cast<unsigned char>(got[x * 3 + 0]), index * 3) << x;  // red
        EXPECT_EQ(static_cast<unsigned char>(got[x * 3 + 2]), index) << x;      // blue
    }
}

TEST(ImageReaderBMP, TakesAlphaFromTheFourthByteOfThirtyTwoBitPixels) {
    Opened f(makeBmp(2, 1, 32, "", std::string("\x01\x02\x03\x00\x04\x05\x06\x80", 8)));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.reader.channels, 4);
    EXPECT_EQ(f.reader.A, 3);
    EXPECT_EQ(row(0, f), std::string("\x03\x02\x01\x00\x06\x05\x04\x80", 8));
}

TEST(ImageReaderBMP, OpensReversedTypeBytes) {
    std::string file = makeBmp(1, 1, 24, "", std::string(4, '\x07'));
    file[0] = 'M';
    file[1] = 'B';
    Opened f(file);
    EXPECT_TRUE(f.ok);
}

TEST(ImageReaderBMP, RefusesBadHeadersAtOpen) {
    struct Case {
        std::string bytes;
        const char* why;
    };
    std::string size200 = makeBmp(1, 1, 24, "", std::string(4, '\0'));
    put32(size200, 14, 200);
    const Case kCases[] = {
        {size200, "info header size 200"},
        {makeBmp(0, 1, 24, "", ""), "width 0"},
        {makeBmp(-4, 1, 24, "", ""), "negative width"},
        {makeBmp(4, 0, 24, "", ""), "height 0"},
        {makeBmp(4, INT32_MIN, 24, "", ""), "height that has no absolute value"},
        {makeBmp(70000, 70000, 32, "", ""), "decoded size beyond 2^31 bytes"},
        {std::string("BM\0\0", 4), "truncated file header"},
        {makeBmp(1, 1, 24, "", "").substr(0, 30), "truncated info header"},
        {std::string("XY") + makeBmp(1, 1, 24, "", "").substr(2), "wrong type bytes"},
    };
    for (const Case& c : kCases) {
        Opened f(c.bytes);
        EXPECT_FALSE(f.ok) << c.why;
    }
}

TEST(ImageReaderBMP, FailsRowsOfUndecodableData) {
    std::string gray;
    for (int i = 0; i < 4; ++i) {
        gray += std::string{static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), 0};
    }
    struct Case {
        std::string bytes;
        const char* why;
    };
    const Case kCases[] = {
        {makeBmp(4, 2, 24, "", std::string(16, '\0')), "pixel data shorter than the image"},
        {makeBmp(2, 1, 8, gray, std::string("\x01\x07\0\0", 4), 4), "palette index 7 of 4"},
        {makeBmp(2, 1, 8, gray, std::string("\x01\x04\0\0", 4), 4), "palette index 4 of 4"},
    };
    for (const Case& c : kCases) {
        Opened f(c.bytes);
        ASSERT_TRUE(f.ok) << c.why;
        EXPECT_EQ(row(0, f), "<fail>") << c.why;
    }
    // Index 3 of a palette of 4 is the last entry, and read.
    Opened last(makeBmp(2, 1, 8, gray, std::string("\x01\x03\0\0", 4), 4));
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(row(0, last), std::string("\x01\x01\x01\x03\x03\x03", 6));
}

// The rows of these forms would be misread or not read at all: the open refuses them, naming the
// form, so a photo of that form is left out at once with its reason.
TEST(ImageReaderBMP, RefusesFormsItDoesNotReadAtOpenNamingThem) {
    std::string gray;
    for (int i = 0; i < 4; ++i) {
        gray += std::string{static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), 0};
    }
    // Bit fields with the masks after a 40-byte header.
    const auto fields = [](uint16_t bpp, uint32_t red, uint32_t green, uint32_t blue) {
        std::string masks(12, '\0');
        put32(masks, 0, red);
        put32(masks, 4, green);
        put32(masks, 8, blue);
        std::string file = makeBmp(2, 1, bpp, masks, std::string(8, '\0'), 0, 3);
        return file;
    };
    std::string os2 = makeBmp(1, 1, 24, "", std::string(4, '\0'));
    put32(os2, 14, 64);
    std::string adobe = makeBmp(1, 1, 24, "", std::string(4, '\0'));
    put32(adobe, 14, 52);
    struct Case {
        std::string bytes;
        const char* form;
    };
    const Case kCases[] = {
        {makeBmp(2, 2, 1, "", std::string(8, '\0')), "a BMP of 1 bit a pixel"},
        {makeBmp(2, 2, 2, "", std::string(8, '\0')), "a BMP of 2 bits a pixel"},
        {makeBmp(2, 2, 16, "", std::string(8, '\0')),
         "a BMP of 16 bits a pixel with masks red 0x7C00, green 0x03E0, blue 0x001F"},
        {fields(16, 0xF800, 0x07E0, 0x001F),
         "a BMP of 16 bits a pixel with masks red 0xF800, green 0x07E0, blue 0x001F"},
        {fields(32, 0x000000FF, 0x0000FF00, 0x00FF0000),
         "a BMP of 32 bits a pixel with masks red 0x000000FF, green 0x0000FF00, blue 0x00FF0000"},
        {fields(24, 0x00FF0000, 0x0000FF00, 0x000000FF),
         "a BMP of 24 bits a pixel with masks red 0x00FF0000, green 0x0000FF00, blue 0x000000FF"},
        {makeBmp(2, 1, 8, gray, std::string("\x00\x02\x01\x00", 4), 4, 1),
         "a BMP of 8 bits a pixel, run-length compressed (RLE8)"},
        {makeBmp(2, 1, 4, gray, std::string("\x00\x02\x01\x00", 4), 4, 2),
         "a BMP of 4 bits a pixel, run-length compressed (RLE4)"},
        {makeBmp(2, 1, 24, "", std::string(8, '\0'), 0, 4), "a BMP whose pixels are a JPEG image"},
        {makeBmp(2, 1, 24, "", std::string(8, '\0'), 0, 5), "a BMP whose pixels are a PNG image"},
        {makeBmp(2, 1, 32, "", std::string(8, '\0'), 0, 11),
         "a BMP of CMYK colours, 32 bits a pixel"},
        {makeBmp(2, 1, 24, "", std::string(8, '\0'), 0, 9),
         "a BMP of 24 bits a pixel of compression 9"},
        {os2, "a BMP with an info header of 64 bytes"},
        {adobe, "a BMP with an info header of 52 bytes"},
    };
    for (const Case& c : kCases) {
        Opened f(c.bytes);
        EXPECT_FALSE(f.ok) << c.form;
        EXPECT_EQ(f.reader.failure(), std::string(c.form) + ": a form this program does not read");
    }
    // 256 palette colours are what 8 bits address; 257 is damage.
    Opened most(makeBmp(2, 1, 8, gray + std::string(252 * 4, '\0'), std::string(4, '\0'), 256));
    EXPECT_TRUE(most.ok) << most.reader.failure();
    Opened beyond(makeBmp(2, 1, 8, gray, std::string(4, '\0'), 257));
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.reader.failure(),
              "a BMP of 8 bits a pixel declaring 257 palette colours, beyond 256: the file is "
              "damaged");
}

// A 2 x 1 bitmap of 32-bit bit fields: pixels (blue, green, red, fourth byte) 1 2 3 16 and
// 4 5 6 128. The masks sit in an info header of `header` bytes (56, 108, 124), or after a 40-byte
// one; `masks` holds red, green, blue and, where the form gives one, alpha.
std::string bitFieldsBmp(uint32_t header, uint32_t compression,
                         const std::vector<uint32_t>& masks) {
    std::string file = makeBmp(2, 1, 32, "", "");
    file.resize(14);  // the file header alone; the info header follows
    std::string info(header, '\0');
    put32(info, 0, header);
    put32(info, 4, 2);
    put32(info, 8, 1);
    put16(info, 12, 1);
    put16(info, 14, 32);
    put32(info, 16, compression);
    std::string after;
    for (size_t i = 0; i < masks.size(); ++i) {
        if (header > 40) {
            put32(info, 40 + 4 * i, masks[i]);
        } else {
            after.resize(after.size() + 4);
            put32(after, after.size() - 4, masks[i]);
        }
    }
    const std::string pixels("\x01\x02\x03\x10\x04\x05\x06\x80", 8);
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + after.size());
    put32(file, 2, offset + 8);
    put32(file, 10, offset);
    return file + info + after + pixels;
}

// 32-bit bit fields are read only with the usual mask of each colour and alpha 0xFF000000 or
// none: each mask one bit short of it or one bit past it, on its own, is refused naming the
// masks, never read as colours the file does not hold. Without an alpha mask the fourth byte is
// no alpha.
TEST(ImageReaderBMP, ReadsBitFieldsOfTheUsualMasksOnlyAndRefusesEachOtherMask) {
    constexpr uint32_t R = 0x00FF0000u, G = 0x0000FF00u, B = 0x000000FFu, A = 0xFF000000u;
    constexpr uint32_t kPlain = 3, kAlpha = 6;
    const std::string rgb("\x03\x02\x01\x06\x05\x04", 6);
    const std::string rgba("\x03\x02\x01\x10\x06\x05\x04\x80", 8);
    struct Case {
        const char* name;
        uint32_t header;
        uint32_t compression;
        std::vector<uint32_t> masks;
        std::string pixels;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"usual, 40-byte header", 40, kPlain, {R, G, B}, rgb},
        {"usual with alpha, 40-byte header", 40, kAlpha, {R, G, B, A}, rgba},
        {"usual, no alpha, 40-byte header", 40, kAlpha, {R, G, B, 0}, rgb},
        {"usual with alpha, 56-byte header", 56, kPlain, {R, G, B, A}, rgba},
        {"usual with alpha, 108-byte header", 108, kPlain, {R, G, B, A}, rgba},
        {"usual, no alpha, 124-byte header", 124, kPlain, {R, G, B, 0}, rgb},
        {"red one bit short", 40, kPlain, {0x00FE0000u, G, B}, ""},
        {"red one bit past", 124, kPlain, {0x01FF0000u, G, B, A}, ""},
        {"green one bit short", 124, kPlain, {R, 0x0000FE00u, B, A}, ""},
        {"green one bit past", 40, kPlain, {R, 0x0001FF00u, B}, ""},
        {"blue one bit short", 40, kPlain, {R, G, 0x000000FEu}, ""},
        {"blue one bit past", 108, kPlain, {R, G, 0x000001FFu, A}, ""},
        {"blue one bit short, alpha bit fields", 40, kAlpha, {R, G, 0x000000FEu, A}, ""},
        {"alpha one bit short", 124, kPlain, {R, G, B, 0xFE000000u}, ""},
        {"alpha one bit past", 56, kPlain, {R, G, B, 0xFF800000u}, ""},
        {"alpha one bit short, alpha bit fields", 40, kAlpha, {R, G, B, 0xFE000000u}, ""},
        {"alpha of one bit", 108, kPlain, {R, G, B, 0x01000000u}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = bitFieldsBmp(c.header, c.compression, c.masks);
        Opened f(bytes);
        std::istringstream in(bytes);
        ImageInfo info;
        std::string reason;
        const bool listed = readImageInfo(in, ImageFormat::None, 0, info, reason);
        if (c.pixels.empty()) {
            char masks[96];
            std::snprintf(masks, sizeof(masks), "red 0x%08X, green 0x%08X, blue 0x%08X", c.masks[0],
                          c.masks[1], c.masks[2]);
            std::string form = std::string("a BMP of 32 bits a pixel with masks ") + masks;
            if (c.masks.size() == 4 && c.masks[3] != 0) {
                std::snprintf(masks, sizeof(masks), ", alpha 0x%08X", c.masks[3]);
                form += masks;
            }
            form += ": a form this program does not read";
            EXPECT_FALSE(f.ok);
            EXPECT_EQ(f.reader.failure(), form);
            EXPECT_FALSE(listed);
            EXPECT_EQ(reason, form);
            continue;
        }
        ASSERT_TRUE(f.ok) << f.reader.failure();
        ASSERT_TRUE(listed) << reason;
        const int channels = static_cast<int>(c.pixels.size() / 2);
        EXPECT_EQ(f.reader.channels, channels);
        EXPECT_EQ(f.reader.A, channels == 4 ? 3 : -1);
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(row(0, f), c.pixels);
    }
}

TEST(ImageWriterBMP, WritesColourAsThirtyTwoBitWithOpaqueAlpha) {
    typed_image<unsigned char> image(2, 2, 3);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (int i = 0; i < 12; ++i) {
        image.data[i] = static_cast<unsigned char>(10 + i);
    }
    std::ostringstream out;
    ASSERT_TRUE(writeImageU8(out, ImageFormat::BMP, image, TagMap()));
    const std::string file = out.str();
    ASSERT_EQ(file.size(), 70u);
    EXPECT_EQ(get32(file, 2), 70u);
    EXPECT_EQ(get32(file, 10), 54u);
    EXPECT_EQ(static_cast<unsigned char>(file[28]), 32);
    // Bottom row first, blue-green-red-alpha.
    EXPECT_EQ(file.substr(54, 8), std::string("\x12\x11\x10\xFF\x15\x14\x13\xFF", 8));
    EXPECT_EQ(file.substr(62, 8), std::string("\x0C\x0B\x0A\xFF\x0F\x0E\x0D\xFF", 8));

    std::istringstream in(file);
    const typed_image<unsigned char> back =
        readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(std::memcmp(back.data, image.data, 12), 0);
}

TEST(ImageWriterBMP, WritesGrayWithAPaletteAndReadsItBack) {
    typed_image<unsigned char> image(3, 1, 1);
    image.I = 0;
    image.data[0] = 0;
    image.data[1] = 128;
    image.data[2] = 255;
    std::ostringstream out;
    ASSERT_TRUE(writeImageU8(out, ImageFormat::BMP, image, TagMap()));
    const std::string file = out.str();
    ASSERT_EQ(file.size(), 1082u);
    EXPECT_EQ(get32(file, 10), 1078u);
    EXPECT_EQ(get32(file, 46), 256u);
    EXPECT_EQ(file.substr(54 + 4 * 200, 4), std::string("\xC8\xC8\xC8\x00", 4));

    std::istringstream in(file);
    const typed_image<unsigned char> back =
        readImageU8(in, ImageFormat::BMP, ChannelLayout(ChannelLayout::kGray), 0, TagMap());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.data[1], 128);
    EXPECT_EQ(back.data[2], 255);
}

TEST(ImageWriterBMP, ReportsAFailingStream) {
    typed_image<unsigned char> image(64, 64, 3);
    image.clear();
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    // The pixels go out when the writer closes; a stream that fails then must be reported.
    std::ostringstream out;
    ImageWriterBMP writer;
    ImageInfo request;
    request.width = 64;
    request.height = 64;
    request.channels = 3;
    request.dataType = ImageDataType::U8;
    request.R = 0;
    request.G = 1;
    request.B = 2;
    ASSERT_TRUE(writer.open(out, request));
    std::vector<unsigned char> rowBytes(64 * 4, 0);
    for (int y = 0; y < 64; ++y) {
        ASSERT_TRUE(writer.writeRow(y, rowBytes.data()));
    }
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writer.close());

    std::ostringstream dead;
    dead.setstate(std::ios::badbit);
    EXPECT_FALSE(writeImageU8(dead, ImageFormat::BMP, image, TagMap()));
}

TEST(ImageWriterBMP, RefusesRowsOutsideTheImage) {
    ImageInfo request;
    request.width = 2;
    request.height = 2;
    request.channels = 1;
    request.dataType = ImageDataType::U8;
    std::ostringstream out;
    ImageWriterBMP writer;
    ASSERT_TRUE(writer.open(out, request));
    const unsigned char data[2] = {1, 2};
    EXPECT_FALSE(writer.writeRow(2, data));
    EXPECT_FALSE(writer.writeRow(-1, data));
    EXPECT_TRUE(writer.writeRow(1, data));
}

TEST(ImageWriterBMP, WritesFilesThatImageMagickReadsBack) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick convert not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    typed_image<unsigned char> image(5, 3, 4);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    for (int i = 0; i < 60; ++i) {
        image.data[i] = static_cast<unsigned char>(i * 11 + 3);
    }
    const std::string path = dir / "out.bmp";
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(writeImageU8(out, ImageFormat::BMP, image, TagMap()));
    }
    std::string text;
    ASSERT_EQ(image_test::runTool({"identify", "-format", "%m %wx%h", path}, &text), 0);
    EXPECT_EQ(text, "BMP3 5x3");  // ImageMagick names the 40-byte header form BMP3
    std::string raw;
    ASSERT_EQ(image_test::runTool({"convert", path, "-depth", "8", "rgba:-"}, &raw), 0);
    ASSERT_EQ(raw.size(), 60u);
    EXPECT_EQ(std::memcmp(raw.data(), image.data, 60), 0);
}

TEST(ImageReaderBMP, ReadsFilesMadeByImageMagick) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick convert not installed (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    // An 11 x 5 image of 12 colours (so palette files need 4 or 8 bits) with alpha for 32 bits.
    const int w = 11;
    const int h = 5;
    std::string rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int k = (x + 2 * y) % 12;
            rgba += std::string{static_cast<char>(k * 20), static_cast<char>(255 - k * 20),
                                static_cast<char>(k * 7), static_cast<char>(100 + k * 10)};
        }
    }
    const std::string rawPath = dir.write("in.rgba", rgba);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool alpha;
        bool supported;  // 1-bit and run-length files are refused, never misread
    };
    const std::vector<Case> kCases = {
        {"v3-24.bmp", {"-alpha", "off", "-type", "TrueColor", "BMP3:"}, false, true},
        {"v5-24.bmp", {"-alpha", "off", "-type", "TrueColor", "BMP:"}, false, true},
        {"v5-32.bmp", {"-type", "TrueColorAlpha", "BMP:"}, true, true},
        {"v3-32.bmp",
         {"-type", "TrueColorAlpha", "-define", "bmp3:alpha=true", "BMP3:"},
         true,
         true},
        {"v3-8.bmp", {"-alpha", "off", "-type", "Palette", "BMP3:"}, false, true},
        {"v3-4.bmp",
         {"-alpha", "off", "-colors", "12", "-type", "Palette", "-define", "bmp:format=bmp3",
          "-depth", "4", "BMP3:"},
         false,
         true},
        {"v2-8.bmp", {"-alpha", "off", "-type", "Palette", "BMP2:"}, false, true},
        {"rle8.bmp",
         {"-alpha", "off", "-type", "Palette", "-compress", "RLE", "BMP3:"},
         false,
         false},
        {"bw.bmp",
         {"-alpha", "off", "-threshold", "50%", "-type", "Bilevel", "BMP3:"},
         false,
         false},
    };
    std::vector<std::string> decodeAll = {"convert"};
    for (const Case& c : kCases) {
        std::vector<std::string> args = {
            "convert", "-size", std::to_string(w) + "x" + std::to_string(h),
            "-depth",  "8",     "rgba:" + rawPath};
        args.insert(args.end(), c.options.begin(), c.options.end() - 1);
        args.push_back(c.options.back() + (dir / c.name));
        ASSERT_EQ(image_test::runTool(args), 0) << c.name;
        decodeAll.push_back(dir / c.name);
    }
    // ImageMagick's own reading of its files, one RGBA frame after another, is the expectation.
    decodeAll.insert(decodeAll.end(), {"-depth", "8", "rgba:-"});
    std::string frames;
    ASSERT_EQ(image_test::runTool(decodeAll, &frames), 0);
    const size_t pixels = static_cast<size_t>(w * h);
    ASSERT_EQ(frames.size(), pixels * 4 * kCases.size());
    for (size_t k = 0; k < kCases.size(); ++k) {
        const Case& c = kCases[k];
        const std::string bytes = image_test::readBytes(dir / c.name);
        std::istringstream in(bytes);
        const typed_image<unsigned char> image = readImageU8(
            in, ImageFormat::None,
            ChannelLayout(c.alpha ? ChannelLayout::kRGBA : ChannelLayout::kRGB), 0, TagMap());
        if (!c.supported) {
            EXPECT_TRUE(image.empty()) << c.name << " must be refused, not misread";
            continue;
        }
        ASSERT_FALSE(image.empty()) << c.name;
        ASSERT_EQ(image.width * image.height, pixels) << c.name;
        const size_t n = static_cast<size_t>(image.channels);
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t ch = 0; ch < n; ++ch) {
                ASSERT_EQ(image.data[p * n + ch],
                          static_cast<unsigned char>(frames[(k * pixels + p) * 4 + ch]))
                    << c.name << " pixel " << p << " channel " << ch;
            }
        }
    }
}

TEST(ImageReaderBMP, DecodesStraightIntoTheCallersImageInPictureOrder) {
    // 2 x 3 pixels, 6 bytes + 2 padding per stored row; rows A, B, C in file order.
    const std::string a = std::string("\x01\x02\x03\x04\x05\x06", 6) + "PP";
    const std::string b = std::string("\x11\x12\x13\x14\x15\x16", 6) + "PP";
    const std::string c = std::string("\x21\x22\x23\x24\x25\x26", 6) + "PP";
    const std::string pixelsA("\x03\x02\x01\x06\x05\x04", 6);
    const std::string pixelsB("\x13\x12\x11\x16\x15\x14", 6);
    const std::string pixelsC("\x23\x22\x21\x26\x25\x24", 6);
    struct Case {
        const char* name;
        int32_t height;
        std::string rows;
        size_t cut;               // bytes of pixel data kept
        std::string expected[3];  // picture rows, top first; "" = not written
    };
    const Case kCases[] = {
        {"bottom-up", 3, a + b + c, 24, {pixelsC, pixelsB, pixelsA}},
        {"top-down", -3, a + b + c, 24, {pixelsA, pixelsB, pixelsC}},
        {"bottom-up cut", 3, a + b + c, 12, {"", "", pixelsA}},
        {"top-down cut", -3, a + b + c, 12, {pixelsA, "", ""}},
    };
    const size_t stride = 9;
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.name);
        Opened f(makeBmp(2, t.height, 24, "", t.rows.substr(0, t.cut)));
        ASSERT_TRUE(f.ok);
        EXPECT_LT(f.reader.workingBytes(true), f.reader.workingBytes(false));
        std::string image(stride * 3, '#');
        EXPECT_EQ(f.reader.readWhole(image.data(), stride), t.cut == t.rows.size());
        for (size_t y = 0; y < 3; ++y) {
            const std::string expected =
                t.expected[y].empty() ? std::string(6, '#') : t.expected[y];
            EXPECT_EQ(image.substr(y * stride, 6), expected) << "row " << y;
            EXPECT_EQ(image.substr(y * stride + 6, 3), "###") << "padding of row " << y;
        }
        // The data is consumed: row reads have nothing left.
        EXPECT_EQ(row(0, f), "<fail>");
    }
}

TEST(ImageReaderBMP, ChecksItsDecodedCopyAgainstTheBudget) {
    Opened f(makeBmp(3, 2, 24, "", std::string(24, '\x40')));
    ASSERT_TRUE(f.ok);
    {
        const ScopedDecodeBudget budget(f.reader.workingBytes(false) - 1);
        std::string out(9, '\0');
        EXPECT_THROW((void)f.reader.readRow(0, out.data()), DecodeBudgetExceeded);
    }
    const ScopedDecodeBudget budget(f.reader.workingBytes(false));
    EXPECT_EQ(row(1, f), std::string(9, '\x40'));
}

}  // namespace bmp_test

}  // namespace orb
