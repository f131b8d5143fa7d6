/*
 * Writes small images through the TIFF writer and checks what lands in the file. The results are
 * examined from outside, through the text of tiffdump and tiffinfo or through libtiff itself, and
 * from inside, by reading the samples back with the program's own reader. The helpers build a
 * header and a predictable byte pattern and drive the writer in its required order: open, rows or
 * tiles, close. Tests that need the command line tools share a fixture that skips them when the
 * tools are absent; the others use memory streams or the image front end.
 */
#include "image/formats/tiff_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/tiff_test_support.h"
#include "image/formats/tiff_reader.h"

namespace orb {
namespace tiff_writer_test {

// The channel roles and the tag map keep ImageInfo's defaults; a test that depends on them sets
// them on the returned value.
ImageInfo header(uint64_t w, uint64_t h, int channels, ImageDataType type) {
    ImageInfo info;
    info.width = w;
    info.height = h;
    info.channels = channels;
    info.dataType = type;
    return info;
}

// Pixels that differ in every sample: byte i of the image is (i * 7 + 3) mod 251.
std::vector<uint8_t> pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // The bytes start 3, 10, 17, 24. As 7 and 251 share no factor, all 251 values appear
        // before the sequence repeats, and with a row size that is no multiple of 251 neighbouring
        // rows differ too, so swapped or shifted rows show up.
        v[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    }
    return v;
}

// Writes the whole image through the writer protocol into `path`; false when any step fails.
bool writeFile(const std::string& path, const ImageInfo& info, const std::vector<uint8_t>& pixels,
               ImageInfo* written = nullptr) {
    // The stream is declared before the writer that borrows it, so on every return the writer is
    // destroyed first. The file itself is closed when this function returns, which is why callers
    // may open it straight afterwards.
    std::ofstream out(path, std::ios::binary);
    ImageWriterTIFF writer;
    if (!writer.open(out, info)) {
        return false;
    }
    // Taken after open(), so it holds the layout the writer settled on rather than the one
    // requested. It is filled even when a later row, tile or close fails.
    if (written != nullptr) {
        *written = writer.info();
    }
    // Sizes come from the writer, because open() decides between strips and tiles. `pixels` is
    // tightly packed: a 40 pixel wide U8 RGB image has 3 bytes per pixel and 120 per row.
    const size_t pixel = static_cast<size_t>(writer.channels) * elementSize(writer.dataType);
    const size_t w = static_cast<size_t>(writer.width);
    if (writer.tiled()) {
        const size_t tw = static_cast<size_t>(writer.tileWidth);
        const size_t th = static_cast<size_t>(writer.tileHeight);
        std::vector<uint8_t> tile(tw * th * pixel);
        for (size_t ty = 0; ty < writer.height; ty += th) {
            for (size_t tx = 0; tx < w; tx += tw) {
                // One buffer serves all tiles. Clearing it keeps samples of the previous tile out
                // of the part of an edge tile that lies beyond the image.
                std::fill(tile.begin(), tile.end(), 0);
                // Copies only the part inside the image. With 300 x 270 pixels and tiles of 256,
                // the right column takes 300 - 256 = 44 pixels per row and the bottom tiles take
                // 270 - 256 = 14 rows, while each row in the buffer still starts tw pixels after
                // the one before.
                for (size_t r = 0; r < th && ty + r < writer.height; ++r) {
                    std::memcpy(tile.data() + r * tw * pixel,
                                pixels.data() + ((ty + r) * w + tx) * pixel,
                                std::min(tw, w - tx) * pixel);
                }
                if (!writer.writeTile(static_cast<int>(tx), static_cast<int>(ty), tile.data())) {
                    return false;
                }
            }
        }
    } else {
        for (size_t y = 0; y < writer.height; ++y) {
            if (!writer.writeRow(static_cast<int>(y), pixels.data() + y * w * pixel)) {
                return false;
            }
        }
    }
    // The result of close() counts as a step of its own, since data still held back and the final
    // directory are written there.
    return writer.close();
}

// Each test gets its own scratch directory for the files it hands to the tools.
class TiffWriterTools : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string missing;
        // haveTools() fills in the text shown as the reason for skipping. Skipping in SetUp keeps
        // the test body from running at all.
        if (!tiff_test::haveTools({"tiffdump", "tiffinfo"}, missing)) {
            GTEST_SKIP() << missing;
        }
    }
    ScratchDirectory dir_;
};

TEST_F(TiffWriterTools, WritesAnRgbImageWithDefaultTags) {
    // 35 rows give one full strip of 32 and a short one of 3, and are enough to pass the 16-row
    // checkpoint more than once.
    ImageInfo info = header(40, 35, 3, ImageDataType::U8);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    const std::string path = dir_ / "rgb.tif";
    ASSERT_TRUE(writeFile(path, info, pattern(40 * 35 * 3)));
    const std::string dump = tiff_test::tiffdump(path);
    EXPECT_NE(dump.find("<ClassicTIFF>"), std::string::npos) << dump;
    // tiffdump prints the number of values and then the values in angle brackets, so 1<5> is a
    // single value 5, the code for LZW. Likewise Photometric 2 is RGB and Orientation 1 has the
    // first row at the top and the first column at the left.
    EXPECT_NE(tiff_test::dumpLine(dump, "Compression").find("1<5>"), std::string::npos) << dump;
    EXPECT_NE(tiff_test::dumpLine(dump, "Orientation").find("1<1>"), std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "RowsPerStrip").find("1<32>"), std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "Photometric").find("1<2>"), std::string::npos);
    EXPECT_NE(tiff_test::dumpLine(dump, "SamplesPerPixel").find("1<3>"), std::string::npos);
    EXPECT_TRUE(tiff_test::dumpLine(dump, "ExtraSamples").empty());
    // One directory only, however many checkpoints were taken.
    EXPECT_EQ(dump.find("Directory 1"), std::string::npos);
}

TEST_F(TiffWriterTools, DescribesSamplesAndChannelsByRolesAndType) {
    // The expected strings are in tiffdump's count<values> form; BitsPerSample and SampleFormat
    // carry one value per channel.
    struct Case {
        const char* name;
        int channels;
        ImageDataType type;
        int R, G, B, A;
        const char* photometric;
        const char* extra;  // "" when ExtraSamples must be absent
        const char* bits;
        const char* format;
    };
    // The bgr case has all three colour roles, but not as 0, 1, 2, so it must be marked
    // black-is-zero (1) instead of RGB (2). In the last column 1 stands for unsigned, 2 for signed
    // and 3 for floating-point samples.
    const Case cases[] = {
        {"rgba", 4, ImageDataType::U8, 0, 1, 2, 3, "1<2>", "1<2>", "4<8 8 8 8>", "4<1 1 1 1>"},
        {"grayalpha", 2, ImageDataType::U16, -1, -1, -1, 1, "1<1>", "1<2>", "2<16 16>", "2<1 1>"},
        {"bgr", 3, ImageDataType::U8, 2, 1, 0, -1, "1<1>", "", "3<8 8 8>", "3<1 1 1>"},
        {"f64", 1, ImageDataType::F64, -1, -1, -1, -1, "1<1>", "", "1<64>", "1<3>"},
        {"s16", 1, ImageDataType::S16, -1, -1, -1, -1, "1<1>", "", "1<16>", "1<2>"},
        {"f32rgb", 3, ImageDataType::F32, 0, 1, 2, -1, "1<2>", "", "3<32 32 32>", "3<3 3 3>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = header(9, 5, c.channels, c.type);
        info.R = c.R;
        info.G = c.G;
        info.B = c.B;
        info.A = c.A;
        const std::string path = dir_ / (std::string(c.name) + ".tif");
        // The same raw bytes serve every sample type. They are compared as bytes further down, so
        // even a float whose bits happen to form a NaN has to come back identical.
        const auto pixels = pattern(9 * 5 * c.channels * elementSize(c.type));
        ASSERT_TRUE(writeFile(path, info, pixels));
        const std::string dump = tiff_test::tiffdump(path);
        EXPECT_NE(tiff_test::dumpLine(dump, "Photometric").find(c.photometric), std::string::npos)
            << dump;
        if (*c.extra == 0) {
            EXPECT_TRUE(tiff_test::dumpLine(dump, "ExtraSamples").empty()) << dump;
        } else {
            EXPECT_NE(tiff_test::dumpLine(dump, "ExtraSamples").find(c.extra), std::string::npos)
                << dump;
        }
        EXPECT_NE(tiff_test::dumpLine(dump, "BitsPerSample").find(c.bits), std::string::npos)
            << dump;
        EXPECT_NE(tiff_test::dumpLine(dump, "SampleFormat").find(c.format), std::string::npos)
            << dump;
        // The samples come back unchanged.
        tiff_test::OpenedFile<ImageReaderTIFF> file(path);
        ASSERT_TRUE(file.ok);
        EXPECT_EQ(file.reader.dataType, c.type);
        EXPECT_EQ(tiff_test::readAllPixels(file.reader), pixels);
    }
}

TEST_F(TiffWriterTools, WritesTilesOnlyWhenBothTileSizesAreGiven) {
    // Larger than one 256 tile in both directions, so four tiles are written and three of them
    // reach past the image edge.
    ImageInfo info = header(300, 270, 1, ImageDataType::U8);
    info.tags[ImageTagTileWidth] = Variant(256);
    info.tags[ImageTagTileHeight] = Variant(256);
    const auto pixels = pattern(300 * 270);
    ImageInfo written;
    const std::string tiled = dir_ / "tiled.tif";
    ASSERT_TRUE(writeFile(tiled, info, pixels, &written));
    EXPECT_EQ(written.tileWidth, 256);
    EXPECT_EQ(written.tileHeight, 256);
    std::string dump = tiff_test::tiffdump(tiled);
    EXPECT_NE(tiff_test::dumpLine(dump, "TileWidth").find("1<256>"), std::string::npos) << dump;
    EXPECT_NE(tiff_test::dumpLine(dump, "TileLength").find("1<256>"), std::string::npos);
    tiff_test::OpenedFile<ImageReaderTIFF> file(tiled);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(tiff_test::readAllPixels(file.reader), pixels);

    // With only the width left in the tag map the request for tiles is incomplete, and the writer
    // must fall back to its default strips.
    info.tags.erase(ImageTagTileHeight);
    const std::string striped = dir_ / "striped.tif";
    ASSERT_TRUE(writeFile(striped, info, pixels, &written));
    EXPECT_FALSE(written.tiled());
    dump = tiff_test::tiffdump(striped);
    EXPECT_TRUE(tiff_test::dumpLine(dump, "TileWidth").empty());
    EXPECT_NE(tiff_test::dumpLine(dump, "RowsPerStrip").find("1<32>"), std::string::npos);
}

TEST_F(TiffWriterTools, TakesTheCompressionAndTagsFromTheTagMap) {
    const auto pixels = pattern(20 * 10);
    // Codes for no compression, Deflate and PackBits. None of them is the default LZW (5), so a
    // writer that ignored the tag would fail each round.
    for (int compression : {1, 8, 32773}) {
        SCOPED_TRACE(compression);
        ImageInfo info = header(20, 10, 1, ImageDataType::U8);
        info.tags[ImageTagCompression] = Variant(compression);
        info.tags[ImageTagSoftware] = Variant("orbisculp test");
        // Given as a double, but expected in the dump as the single byte 0xc8, which is 200.
        info.tags[ImageTagSMaxSampleValue] = Variant(200.0);
        const std::string path = dir_ / ("c" + std::to_string(compression) + ".tif");
        ASSERT_TRUE(writeFile(path, info, pixels));
        const std::string dump = tiff_test::tiffdump(path);
        EXPECT_NE(
            tiff_test::dumpLine(dump, "Compression").find("1<" + std::to_string(compression) + ">"),
            std::string::npos)
            << dump;
        EXPECT_NE(tiff_test::dumpLine(dump, "Software").find("<orbisculp test"), std::string::npos);
        // Written in the sample type: one byte here.
        EXPECT_NE(tiff_test::dumpLine(dump, "SMaxSampleValue").find("1<0xc8>"), std::string::npos)
            << dump;
        // tiffinfo decodes every strip without complaint and sees the same samples.
        std::string info8;
        // The -d option makes tiffinfo print the decoded data in hexadecimal; the search below
        // looks for the first four pattern bytes, 3, 10, 17 and 24.
        ASSERT_EQ(image_test::runTool({"tiffinfo", "-d", path}, &info8), 0);
        EXPECT_NE(info8.find(" 03 0a 11 18"), std::string::npos) << info8;
    }
}

// An image whose alpha is not its last channel (an OpenEXR grey photo is read as "A", "Y") is
// written with the alpha last, marked as an extra sample, the other channels in their order, as
// libtiff reads the file: the grey first, not the alpha taken for it. Samples between the colours
// and the alpha are listed as unspecified extra ones: listed alone, the alpha was read on the
// first of them. Each channel's samples carry its index, so a band of another channel shows.
TEST(TiffWriter, WritesTheAlphaLastWhereverTheImageHoldsIt) {
    // Filled by position, so the order of the fields matters: name, type, channel count, the six
    // roles (-1 where the image has none), then what the file must show.
    struct Case {
        const char* name;
        ImageDataType type;
        int channels;
        int R, G, B, A, I, Z;
        std::vector<int> bands;  // the image's channel written as each band
        uint16_t photometric;
        std::vector<uint16_t> extra;  // ExtraSamples
    };
    // In "alpha between the grey and depth" the image holds grey, alpha, depth as channels 0, 1,
    // 2. The alpha moves to the end, so the file's bands are channels 0, 2, 1, and depth, now
    // between grey and alpha, is the unspecified extra sample listed first.
    const Case cases[] = {
        {"alpha before the grey",
         ImageDataType::U16,
         2,
         -1,
         -1,
         -1,
         0,
         -1,
         -1,
         {1, 0},
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNASSALPHA}},
        {"alpha before the colours",
         ImageDataType::U8,
         4,
         1,
         2,
         3,
         0,
         -1,
         -1,
         {1, 2, 3, 0},
         PHOTOMETRIC_RGB,
         {EXTRASAMPLE_UNASSALPHA}},
        {"alpha between the grey and depth",
         ImageDataType::U16,
         3,
         -1,
         -1,
         -1,
         1,
         0,
         2,
         {0, 2, 1},
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}},
        {"alpha after the colours and depth",
         ImageDataType::U16,
         5,
         0,
         1,
         2,
         4,
         -1,
         3,
         {0, 1, 2, 3, 4},
         PHOTOMETRIC_RGB,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}},
        {"alpha last",
         ImageDataType::U16,
         2,
         -1,
         -1,
         -1,
         1,
         0,
         -1,
         {0, 1},
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNASSALPHA}},
    };
    ScratchDirectory dir;
    const size_t w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sample (x, y, channel) = 1000 channel + 10 y + x (8 bits: 50 channel + 10 y + x).
        const auto value = [&](size_t x, size_t y, int channel) {
            // The position adds at most 10 * 2 + 4 = 24, less than the step between channels, so
            // no two channels share a value. The largest 8-bit value is 50 * 3 + 24 = 174, which
            // fits a byte.
            const size_t v =
                (c.type == ImageDataType::U8 ? 50 : 1000) * size_t(channel) + 10 * y + x;
            return static_cast<uint16_t>(v);
        };
        Image image;
        if (c.type == ImageDataType::U8) {
            typed_image<unsigned char> pixels(w, h, c.channels);
            for (size_t y = 0; y < h; ++y) {
                for (size_t x = 0; x < w; ++x) {
                    for (int k = 0; k < c.channels; ++k) {
                        pixels.at(x, y, k) = static_cast<unsigned char>(value(x, y, k));
                    }
                }
            }
            image = Image(pixels);
        } else {
            typed_image<unsigned short> pixels(w, h, c.channels);
            for (size_t y = 0; y < h; ++y) {
                for (size_t x = 0; x < w; ++x) {
                    for (int k = 0; k < c.channels; ++k) {
                        pixels.at(x, y, k) = value(x, y, k);
                    }
                }
            }
            image = Image(pixels);
        }
        // The roles are what tell the front end which channel is the alpha; the pixel arrays carry
        // only channel numbers.
        image.R = c.R, image.G = c.G, image.B = c.B, image.A = c.A, image.I = c.I, image.Z = c.Z;
        const std::string path = dir / (std::string(c.name) + ".tif");
        // Goes through the front end rather than the bare writer, because putting the channels
        // into file order happens there; the writer expects rows already arranged.
        ASSERT_TRUE(writeImageFile(path, ImageFormat::TIFF, image, TagMap()));
        const tiff_test::LibtiffSamples file = tiff_test::readLibtiffSamples(path);
        ASSERT_TRUE(file.ok);
        ASSERT_EQ(file.samples, c.channels);
        EXPECT_EQ(file.photometric, c.photometric);
        EXPECT_EQ(file.extra, c.extra);
        // As this program reads it back: the alpha on the last channel.
        const Image back = readImageFile(path, ImageFormat::None, ChannelLayout(),
                                         ImageDataType::None, 0, TagMap());
        // The role has to follow the samples: whatever channel held the alpha before, it is now
        // the last one.
        EXPECT_EQ(back.A, c.channels - 1);
        std::ostringstream differ;  // the first sample of another channel's
        // Walks the interleaved samples and stops once a mismatch has put text into `differ`. With
        // 3 channels and 5 pixels per row, i = 20 is band 2 of pixel 6, which is x = 1, y = 1. The
        // message counts bands from 1.
        for (size_t i = 0; i < w * h * size_t(c.channels) && differ.tellp() == 0; ++i) {
            const size_t x = i / size_t(c.channels) % w, y = i / size_t(c.channels) / w;
            const int band = int(i % size_t(c.channels));
            const uint16_t got = file.at(uint32_t(x), uint32_t(y), band);
            // `bands` maps the file's band back to the image channel whose values it must hold.
            if (got != value(x, y, c.bands[size_t(band)])) {
                differ << "pixel " << x << "," << y << " band " << band + 1 << ": " << got;
            }
        }
        EXPECT_EQ(differ.str(), "");
    }
}

TEST(TiffWriter, RefusesHeadersTiffCannotHold) {
    struct Case {
        const char* name;
        ImageInfo info;
    };
    // Tiles of 10 pass as a request, both sizes being non-zero, so the refusal has to come from
    // the rule on multiples of 16.
    ImageInfo badTiles = header(64, 64, 1, ImageDataType::U8);
    badTiles.tags[ImageTagTileWidth] = Variant(10);  // not a multiple of 16
    badTiles.tags[ImageTagTileHeight] = Variant(10);
    ImageInfo badCodec = header(4, 4, 1, ImageDataType::U8);
    badCodec.tags[ImageTagCompression] = Variant(12345);
    // Each header breaks one rule and is otherwise ordinary. A width of 2^33 exceeds the 32-bit
    // sizes of classic TIFF, while the single row and channel leave nothing else to refuse.
    const Case cases[] = {
        {"no type", header(4, 4, 1, ImageDataType::None)},
        {"8-byte integer", header(4, 4, 1, ImageDataType::Wide8A)},
        {"zero width", header(0, 4, 1, ImageDataType::U8)},
        {"zero height", header(4, 0, 1, ImageDataType::U8)},
        {"too wide for classic TIFF", header(uint64_t{1} << 33, 1, 1, ImageDataType::U8)},
        {"no channels", header(4, 4, 0, ImageDataType::U8)},
        {"tiles of 10", badTiles},
        {"unknown compression", badCodec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream and writer for each case, so that no refusal can be a leftover of the one
        // before.
        std::stringstream out;
        ImageWriterTIFF writer;
        EXPECT_FALSE(writer.open(out, c.info));
    }
}

// A stream buffer that accepts `limit` bytes and then fails every write, like a full disk.
class FullDisk : public std::stringbuf {
  public:
    explicit FullDisk(size_t limit) : limit_(limit) {}

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // The limit applies to the current put position, not to the total written, so seeking back
        // to patch earlier bytes still works. A block that would cross the limit is refused whole:
        // at position 1990 with a limit of 2000, 10 bytes are taken but 20 are not. The short
        // count makes the stream's write() set its bad state.
        if (static_cast<size_t>(pptr() - pbase()) + static_cast<size_t>(n) > limit_) {
            return 0;
        }
        return std::stringbuf::xsputn(s, n);
    }
    // Reached when the put area has no room for another character; at the limit it reports end of
    // file instead of growing the buffer.
    int_type overflow(int_type c) override {
        return static_cast<size_t>(pptr() - pbase()) >= limit_ ? traits_type::eof()
                                                               : std::stringbuf::overflow(c);
    }

  private:
    size_t limit_;
};

TEST(TiffWriter, ReportsAFailingStreamAsFailure) {
    // Uncompressed 128 x 128: full strips are flushed while rows arrive, so a row fails.
    {
        // A full strip holds 32 * 128 = 4096 bytes, so not even the first one fits into 2000.
        // Compression is switched off below because packed data might fit.
        FullDisk buffer(2000);
        std::iostream out(&buffer);
        ImageInfo info = header(128, 128, 1, ImageDataType::U8);
        info.tags[ImageTagCompression] = Variant(1);
        ImageWriterTIFF writer;
        ASSERT_TRUE(writer.open(out, info));
        const auto pixels = pattern(128 * 128);
        bool ok = true;
        // Which row fails depends on when libtiff flushes, so the loop accepts any and stops at
        // the first refusal.
        for (int y = 0; ok && y < 128; ++y) {
            ok = writer.writeRow(y, pixels.data() + y * 128);
        }
        EXPECT_FALSE(ok);
    }
    // 64 x 20 fits one strip that is only written when the file is finished: close must fail.
    {
        std::stringstream probe;
        ImageInfo info = header(64, 20, 1, ImageDataType::U8);
        info.tags[ImageTagCompression] = Variant(1);
        const auto pixels = pattern(64 * 20);
        ImageWriterTIFF writer;
        ASSERT_TRUE(writer.open(probe, info));
        // Measures how many bytes open() alone writes, so that the limited buffer lets open()
        // succeed without fixing that number here.
        const size_t headerBytes = probe.str().size();
        // The 100 spare bytes cannot hold the 64 * 20 = 1280 bytes of samples.
        FullDisk buffer(headerBytes + 100);
        std::iostream out(&buffer);
        ASSERT_TRUE(writer.open(out, info));
        for (int y = 0; y < 20; ++y) {
            ASSERT_TRUE(writer.writeRow(y, pixels.data() + y * 64)) << y;
        }
        // A failed close must still let go of the file, which the second call confirms by finding
        // nothing to do.
        EXPECT_FALSE(writer.close());
        EXPECT_TRUE(writer.close());  // nothing left open
    }
}

TEST(TiffWriter, ReopeningStartsAFreshFile) {
    std::stringstream first;
    std::stringstream second;
    ImageWriterTIFF writer;
    const auto pixels = pattern(8 * 2);
    ASSERT_TRUE(writer.open(first, header(8, 2, 1, ImageDataType::U8)));
    ASSERT_TRUE(writer.writeRow(0, pixels.data()));
    ASSERT_TRUE(writer.writeRow(1, pixels.data() + 8));
    // There is deliberately no close() before this: opening the second stream must itself finish
    // the first file, which is read back below.
    ASSERT_TRUE(writer.open(second, header(8, 2, 1, ImageDataType::U8)));
    // The rows are given in swapped order, so the two files differ and data that reached the wrong
    // stream would be noticed.
    ASSERT_TRUE(writer.writeRow(0, pixels.data() + 8));
    ASSERT_TRUE(writer.writeRow(1, pixels.data()));
    ASSERT_TRUE(writer.close());
    ImageReaderTIFF reader;
    first.seekg(0);
    ASSERT_TRUE(reader.open(first, TagMap()));
    std::vector<uint8_t> row(8);
    ASSERT_TRUE(reader.readRow(0, row.data()));
    ASSERT_TRUE(reader.readRow(1, row.data()));
    // Both reads use the same buffer, so this compares row 1 alone: bytes 8 to 15 of the pattern
    // here, and bytes 0 to 7 in the second file.
    EXPECT_EQ(row, std::vector<uint8_t>(pixels.begin() + 8, pixels.end()));
    ImageReaderTIFF reader2;
    second.seekg(0);
    ASSERT_TRUE(reader2.open(second, TagMap()));
    ASSERT_TRUE(reader2.readRow(0, row.data()));
    ASSERT_TRUE(reader2.readRow(1, row.data()));
    EXPECT_EQ(row, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8));
}

}  // namespace tiff_writer_test

}  // namespace orb
