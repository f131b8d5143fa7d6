/*
 * Checks image reading and writing through streams and by path: format detection, bzip2 wrapping,
 * failure reasons, writer selection, sample conversion and the decoding budget. Most tests make a
 * file in memory with colourPattern and encode, may wrap or cut its bytes, read it back through a
 * string stream and compare with samePixels. A read moves its stream forward, so a second read of
 * the same bytes gets a new stream. Undecodable data shows as an empty image or a false result,
 * while a header that needs more memory than the budget throws DecodeBudgetExceeded. Small
 * recording or failing ImageWriter classes stand in for real formats and show what
 * writeTypedImageWith hands to a writer. The budget tests keep a ScopedDecodeBudget object alive
 * around the reads it is to govern.
 */
#include "image/formats/image_io.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/formats/testing/hostile_images.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace image_io_test {

// Compresses in one call, so the output buffer must be large enough beforehand. bzip2 may enlarge
// data it cannot compress, by up to one percent plus 600 bytes; the extra 1000 bytes cover that
// and also serve tiny or empty input.
std::string bzip2(const std::string& plain) {
    std::string out(plain.size() + plain.size() / 100 + 1000, '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // the resize below relies on to cut off the unused tail. Without that cut the stream would
    // carry trailing zero bytes.
    unsigned int size = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(plain.data()),
                                 static_cast<unsigned int>(plain.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2 compression failed");
    }
    out.resize(size);
    return out;
}

// Builds an RGB image whose samples depend on row and position, so swapped channels, shifted rows
// or a wrong stride change the result. Sample i of row y is y * 17 + i * 5 modulo 256: the green
// of the first pixel in row 1 is 17 + 5 = 22, and sample 59 of row 0 is 295 - 256 = 39.
typed_image<unsigned char> colourPattern(int w, int h) {
    typed_image<unsigned char> image(w, h, 3);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * 3; ++i) {
            image.row(y)[i] = static_cast<unsigned char>(y * 17 + i * 5);
        }
    }
    return image;
}

// Returns the finished file as bytes that tests can cut, compress or store. A failed write throws,
// so a broken fixture ends the test here rather than passing as an expected read failure further
// on.
std::string encode(ImageFormat format, const typed_image<unsigned char>& image) {
    std::ostringstream out;
    if (!writeImageU8(out, format, image, TagMap())) {
        throw std::runtime_error("fixture could not be written");
    }
    return out.str();
}

// Two empty images count as different: a failed read gives an empty image, and it must not pass as
// a match. The channel counts must agree, but the channel order is not looked at, so callers ask
// the reader for the layout of the original.
bool samePixels(const typed_image<unsigned char>& a, const typed_image<unsigned char>& b) {
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height ||
        a.channels != b.channels) {
        return false;
    }
    for (size_t y = 0; y < a.height; ++y) {
        // Compares row by row through row(), so the result does not depend on how either image
        // spaces its rows in memory. With one byte per sample, width * channels is the length of a
        // row in bytes.
        if (std::memcmp(a.row(y), b.row(y), a.width * a.channels) != 0) {
            return false;
        }
    }
    return true;
}

// A writer that asks for tiles and records them.
class TileRecorder : public ImageWriter {
  public:
    bool open(std::ostream&, const ImageInfo& requested) override {
        // Takes over the whole requested header first and then overrides parts of it. The header
        // left in the writer after open is the form in which it wants the pixels: here one 8-bit
        // gray channel at index 0, with -1 for the channels it lacks.
        static_cast<ImageInfo&>(*this) = requested;
        channels = 1;
        I = 0;
        R = G = B = A = Z = -1;
        dataType = ImageDataType::U8;
        tileWidth = 32;
        tileHeight = 32;
        return true;
    }
    bool close() override {
        ++closes;
        return true;
    }
    // Refuses rows, so a caller that ignored the tile size set in open would see its write fail.
    bool writeRow(int, const void*) override { return false; }
    // Copies 32 * 32 bytes whatever the position, so src must point to a full tile even where the
    // tile reaches past the image. The copy lets a test look at the tile after the write, when the
    // source buffer may be reused or gone.
    bool writeTile(int x, int y, const void* src) override {
        origins.emplace_back(x, y);
        tiles.emplace_back(static_cast<const unsigned char*>(src),
                           static_cast<const unsigned char*>(src) + 32 * 32);
        return true;
    }
    // Holds the x, y origin of each tile in the order of arrival; entry n belongs to entry n of
    // tiles.
    std::vector<std::pair<int, int>> origins;
    std::vector<std::vector<unsigned char>> tiles;
    // Counts calls instead of noting just that one happened, so a second close would show too.
    int closes = 0;
};

// A writer that takes rows but fails when asked to finish the file.
class FailingFinish : public ImageWriter {
  public:
    bool open(std::ostream&, const ImageInfo& requested) override {
        static_cast<ImageInfo&>(*this) = requested;
        return true;
    }
    // The sole failure of this writer comes after the last row was accepted, so a caller has to
    // pass on the result of close to notice it.
    bool close() override { return false; }
    bool writeRow(int, const void*) override { return true; }
};

// The extension says JPEG while the bytes are a bitmap. Reading with ImageFormat::None leaves the
// choice to the data, and equal pixels prove that the name did not decide.
TEST(ImageIO, DetectsTheFormatFromTheDataNotTheName) {
    const typed_image<unsigned char> image = colourPattern(6, 4);
    ScratchDirectory dir;
    const std::string path = dir.write("really-a-bmp.jpg", encode(ImageFormat::BMP, image));
    EXPECT_EQ(imageFormatFromExtension(path), ImageFormat::JPEG);
    std::ifstream in(path, std::ios::binary);
    const typed_image<unsigned char> back =
        readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
    EXPECT_TRUE(samePixels(back, image));
}

TEST(ImageIO, FailsQuietlyOnUnrecognisedData) {
    // The explicit length is needed because the literal ends in a zero byte, which a plain C
    // string would drop.
    std::istringstream gzip(std::string("\x1F\x8B\x08\x00", 4) + std::string(40, '\0'));
    EXPECT_TRUE(
        readImage(gzip, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, TagMap())
            .empty());
    // Two bytes that start like a PNM file but end before any size: detection and header reading
    // must cope with input shorter than a header.
    std::istringstream tiny("P6");
    ImageInfo info;
    EXPECT_FALSE(readImageInfo(tiny, ImageFormat::None, 0, info));
}

// The output header must be written only on success. A width and a tag are planted first; asking
// for index 1 of a file with one image must leave both, and the later successful read must replace
// the width and also clear the old tag.
TEST(ImageIO, LeavesInfoUnchangedForAMissingImageIndex) {
    std::istringstream in(encode(ImageFormat::PNM, colourPattern(3, 2)));
    ImageInfo info;
    info.width = 77;
    info.tags[5] = Variant(1);
    EXPECT_FALSE(readImageInfo(in, ImageFormat::None, 1, info));
    EXPECT_EQ(info.width, 77u);
    EXPECT_EQ(info.tags.size(), 1u);

    std::istringstream again(encode(ImageFormat::PNM, colourPattern(3, 2)));
    ASSERT_TRUE(readImageInfo(again, ImageFormat::None, 0, info));
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.channels, 3);
    EXPECT_TRUE(info.tags.empty());
}

// A header that cannot be read says why, in the format library's words where it gave some (djpeg
// prints the same texts for the JPEG files), and prints nothing itself.
TEST(ImageIO, HeaderFailuresGiveTheirReason) {
    std::string nested = encode(ImageFormat::PNM, colourPattern(2, 2));
    // Twelve layers lie beyond the accepted depth, while two layers are still read in
    // ReadsBzip2CompressedFilesLikeThePlainOnes.
    for (int i = 0; i < 12; ++i) {
        nested = bzip2(nested);
    }
    struct Case {
        const char* name;
        std::string data;
        int index;
        const char* reason;
    };
    // The binary entries give their length explicitly, since they contain zero bytes at which a C
    // string would end. The index matters in one case only: a valid file with a single image is
    // asked for image 1, counted from 0.
    const Case cases[] = {
        {"not an image", "just some text, no image at all", 0,
         "not an image file of a known format"},
        {"JPEG without a size",
         std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x00\x00\x10\x03\x01\x22\x00"
                     "\x02\x11\x01\x03\x11\x01\xFF\xD9",
                     24),
         0, "Empty JPEG image (DNL not supported)"},
        {"JPEG cut after its first segment",
         std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20), 0,
         "Premature end of JPEG file: JPEG datastream contains no image"},
        {"TIFF whose directory lies outside the file",
         std::string("II*\0\xFF\xFF\0\0", 8) + std::string(8, '\0'), 0,
         "Seek error accessing TIFF directory"},
        {"image index beyond the file", encode(ImageFormat::PNM, colourPattern(3, 2)), 1,
         "no image 1 in the file"},
        {"compressed too deeply", nested, 0, "compressed data nested too deeply"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.data);
        ImageInfo info;
        // Starts with a text that no case expects, so a failure that did not set the reason would
        // be noticed.
        std::string reason = "stale";
        ::testing::internal::CaptureStderr();
        const bool ok = readImageInfo(in, ImageFormat::None, c.index, info, reason);
        // Must be collected before the next round, because GoogleTest allows one capture of stderr
        // at a time. Collecting it before the checks also keeps their own output out of the text.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(printed, "") << c.name;
    }
    std::istringstream good(encode(ImageFormat::JPEG, colourPattern(8, 8)));
    ImageInfo info;
    std::string reason;
    EXPECT_TRUE(readImageInfo(good, ImageFormat::None, 0, info, reason));
    EXPECT_EQ(reason, "");
}

// Why a failed read of a file gave no pixels: the system's reason before the format's, the
// format's words on a header it refuses, and a damaged body named as such.
TEST(ImageIO, SaysWhyAFileGaveNoPixels) {
    ScratchDirectory dir;
    // Has 613 bytes: a header of 13 and 20 * 10 * 3 = 600 of pixels. The half used below, 306
    // bytes, keeps the header whole and ends within the pixels, so the reason must speak of the
    // pixels and not of an unknown format.
    const std::string pnm = encode(ImageFormat::PNM, colourPattern(20, 10));
    const struct {
        const char* named;
        std::string path;
        std::string reason;
    } kCases[] = {
        {"missing", dir / "missing.png", "No such file or directory"},
        {"a folder", dir.path(), "Is a directory"},
        {"empty", dir.write("empty.png", ""), "not an image file of a known format"},
        {"text", dir.write("notes.png", "not a picture"), "not an image file of a known format"},
        {"cut in its pixels", dir.write("cut.ppm", pnm.substr(0, pnm.size() / 2)),
         "its pixels cannot be decoded: the file is damaged or truncated"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(imageFileFailure(c.path), c.reason) << c.named;
    }
    // The file is intact, but it holds only image 0; the reason must name the index that was asked
    // for rather than report damage.
    EXPECT_EQ(imageFileFailure(dir.write("whole.ppm", pnm), 1), "no image 1 in the file");
}

TEST(ImageIO, ReadsSizeAndListsTheSingleImageOfABitmap) {
    const std::string file = encode(ImageFormat::BMP, colourPattern(9, 5));
    std::istringstream in(file);
    // Starts at values that differ from the expected ones, so outputs left untouched cannot pass.
    size_t w = 1;
    size_t h = 1;
    ASSERT_TRUE(readImageSize(in, ImageFormat::None, w, h));
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 5u);

    std::istringstream listed(file);
    // Starts with three entries to show that a successful call replaces the list instead of adding
    // to it.
    std::vector<ImageInfo> list(3);
    ASSERT_TRUE(readImageInfoList(listed, ImageFormat::BMP, list));
    ASSERT_EQ(list.size(), 1u);
    // The bitmap was written from three channels, yet its header reports four. Tests that compare
    // bitmap pixels with the RGB original therefore request kRGB when reading.
    EXPECT_EQ(list[0].channels, 4);

    std::istringstream junk("not an image at all");
    std::vector<ImageInfo> kept(2);
    EXPECT_FALSE(readImageInfoList(junk, ImageFormat::None, kept));
    EXPECT_EQ(kept.size(), 2u) << "a failure before the open leaves the list alone";
}

// ImageDataType::None keeps the type stored in the file, here 8-bit. A type the reader does not
// deliver, such as S16, gives an empty image and not one of another type.
TEST(ImageIO, ReadsTheRequestedDataType) {
    std::istringstream own(encode(ImageFormat::PNM, colourPattern(2, 2)));
    const Image u8 =
        readImage(own, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, TagMap());
    EXPECT_EQ(u8.dataType, ImageDataType::U8);

    std::istringstream asFloat(encode(ImageFormat::PNM, colourPattern(2, 2)));
    const Image f32 =
        readImage(asFloat, ImageFormat::None, ChannelLayout(), ImageDataType::F32, 0, TagMap());
    ASSERT_EQ(f32.dataType, ImageDataType::F32);
    // Sample 1 is the green of the first pixel, 5 in the pattern, so the float must be 5 / 255,
    // about 0.0196: 8-bit samples are scaled to the range 0 to 1.
    EXPECT_FLOAT_EQ(static_cast<const float*>(f32.data)[1],
                    static_cast<float>(colourPattern(2, 2).data[1] / 255.0));

    std::istringstream signedType(encode(ImageFormat::PNM, colourPattern(2, 2)));
    EXPECT_TRUE(
        readImage(signedType, ImageFormat::None, ChannelLayout(), ImageDataType::S16, 0, TagMap())
            .empty());
}

TEST(ImageIO, ReadsBzip2CompressedFilesLikeThePlainOnes) {
    const typed_image<unsigned char> image = colourPattern(13, 7);
    for (ImageFormat inner : {ImageFormat::PNM, ImageFormat::BMP}) {
        const std::string plain = encode(inner, image);
        const std::string packed = bzip2(plain);
        // Naming the outer format and leaving it to detection must give the same pixels; the
        // format inside the compressed data is found by the reader in both cases.
        for (ImageFormat given : {ImageFormat::BZip2, ImageFormat::None}) {
            std::istringstream in(packed);
            const typed_image<unsigned char> back =
                readImageU8(in, given, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
            EXPECT_TRUE(samePixels(back, image))
                << "inner " << int(inner) << " given " << int(given);
        }
        // packed is compressed already, so this makes two layers, and both must be removed before
        // the image format can be recognised.
        std::istringstream twice(bzip2(packed));
        EXPECT_TRUE(samePixels(
            readImageU8(twice, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap()),
            image))
            << "compressed twice";
    }
}

TEST(ImageIO, ReadsCompressedFormatsThatSeekAnywhereInTheFile) {
    // PNG and TIFF readers move around in the file (TIFF directories sit after the pixels); the
    // decompressed data cannot seek, so the front end must keep what was read.
    const typed_image<unsigned char> image = colourPattern(21, 9);
    for (ImageFormat inner : {ImageFormat::PNG, ImageFormat::TIFF}) {
        const std::string plain = encode(inner, image);
        std::istringstream direct(plain);
        const typed_image<unsigned char> reference =
            readImageU8(direct, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
        // Stops the test if the plain file does not read back, so that a failure below points to
        // the decompression path and not to the format itself.
        ASSERT_TRUE(samePixels(reference, image)) << "plain format " << int(inner);
        for (ImageFormat given : {ImageFormat::BZip2, ImageFormat::None}) {
            std::istringstream in(bzip2(plain));
            EXPECT_TRUE(samePixels(
                readImageU8(in, given, ChannelLayout(ChannelLayout::kRGB), 0, TagMap()), image))
                << "format " << int(inner) << " given " << int(given);
        }
    }
}

TEST(ImageIO, ReadsFromStreamsThatCannotSeek) {
    // A pipe-like source: no position, no seeking.
    class PipeBuf : public std::stringbuf {
      public:
        explicit PipeBuf(const std::string& s) : std::stringbuf(s) {}

      protected:
        // Reporting -1 is how a stream buffer says that it cannot seek. tellg also goes through
        // this function, so the reader cannot even learn its position and has to work from the
        // bytes in the order they come.
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
            return pos_type(off_type(-1));
        }
        pos_type seekpos(pos_type, std::ios_base::openmode) override {
            return pos_type(off_type(-1));
        }
    };
    // With such a source, detection cannot look at the first bytes and then rewind; they must
    // still reach the decoder, or the pixels would not match.
    const typed_image<unsigned char> image = colourPattern(8, 3);
    for (ImageFormat format : {ImageFormat::PNM, ImageFormat::BMP}) {
        PipeBuf pipe(encode(format, image));
        std::istream in(&pipe);
        EXPECT_TRUE(samePixels(
            readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB), 0, TagMap()),
            image))
            << int(format);
    }
}

// A limit on nesting must end the read with an empty image. The innermost file is valid, so
// nothing but the depth can cause the refusal.
TEST(ImageIO, RefusesDeeplyNestedCompression) {
    std::string data = encode(ImageFormat::PNM, colourPattern(2, 2));
    for (int i = 0; i < 12; ++i) {
        data = bzip2(data);
    }
    std::istringstream in(data);
    EXPECT_TRUE(readImageU8(in, ImageFormat::None, ChannelLayout(), 0, TagMap()).empty());
}

TEST(ImageIO, FailsTruncatedFilesInsteadOfReturningPartImages) {
    const std::string full = encode(ImageFormat::PNM, colourPattern(20, 10));
    const std::string bmp = encode(ImageFormat::BMP, colourPattern(20, 10));
    for (const std::string* file : {&full, &bmp}) {
        // Covers a loss of one byte, of half the file and of nearly everything. For the PNM file
        // of 613 bytes the cuts are 612, 306 and 60; the last still holds the header and 47 bytes
        // of pixels.
        for (size_t cut : {file->size() - 1, file->size() / 2, size_t(60)}) {
            std::istringstream in(file->substr(0, cut));
            EXPECT_TRUE(readImageU8(in, ImageFormat::None, ChannelLayout(), 0, TagMap()).empty())
                << "cut at " << cut;
            // Here the compressed stream is complete and only its content is short, so
            // decompression succeeds and the image reader itself must notice the missing data.
            std::istringstream packed(bzip2(file->substr(0, cut)));
            EXPECT_TRUE(
                readImageU8(packed, ImageFormat::None, ChannelLayout(), 0, TagMap()).empty())
                << "compressed, cut at " << cut;
        }
    }
}

// A refusal must come before any output, which the empty stream shows. An image without pixels is
// refused as well, even for a format that has a writer.
TEST(ImageIO, WritesOnlyFormatsThatHaveAWriter) {
    const Image image(colourPattern(2, 2));
    for (ImageFormat format : {ImageFormat::BZip2, ImageFormat::SGI, ImageFormat::CR2,
                               ImageFormat::SEQ, ImageFormat::None}) {
        std::ostringstream out;
        EXPECT_FALSE(writeImage(out, format, image, TagMap())) << int(format);
        EXPECT_TRUE(out.str().empty());
    }
    std::ostringstream out;
    EXPECT_FALSE(writeImage(out, ImageFormat::PNM, Image(), TagMap()));
}

TEST(ImageIO, WritesColourFloatAsEightBitPnm) {
    typed_image<float> image(2, 1, 3);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    const float values[6] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f};
    // One copy is enough because the image has a single row, so no spacing between rows can
    // matter.
    std::memcpy(image.data, values, sizeof(values));
    std::ostringstream out;
    ASSERT_TRUE(writeImage(out, ImageFormat::PNM, Image(image), TagMap()));
    const std::string header = "P6\n2 1\n255\n";
    ASSERT_EQ(out.str().size(), header.size() + 6);
    // Samples are clamped to 0..1, scaled by 255 and cut to whole numbers: 0.5 gives 127.5 and is
    // stored as 127, 0.25 gives 63.75 and is stored as 63, 2.0 becomes 255 and -1.0 becomes 0.
    // Rounding to nearest would give 128 and 64 instead.
    EXPECT_EQ(out.str().substr(header.size()), std::string("\x00\x7F\xFF\xFF\x00\x3F", 6));
}

TEST(ImageIO, WritesTilesWithZeroedEdges) {
    typed_image<unsigned char> image(100, 70, 1);
    image.I = 0;
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Pixel values start at 1, so a zero in a tile can only be padding.
            image.row(y)[x] = static_cast<unsigned char>(1 + (x + y) % 250);
        }
    }
    TileRecorder writer;
    std::ostringstream out;
    ASSERT_TRUE(writeTypedImageWith(writer, out, image, TagMap()));
    // 100 columns need four tiles of 32 and 70 rows need three, hence 12. They arrive row by row:
    // tile 3 starts at column 96 and tile 4 begins the next tile row.
    ASSERT_EQ(writer.origins.size(), 12u);
    EXPECT_EQ(writer.origins[3], std::make_pair(96, 0));
    EXPECT_EQ(writer.origins[4], std::make_pair(0, 32));
    EXPECT_EQ(writer.closes, 1);
    const std::vector<unsigned char>& edge = writer.tiles[3];  // columns 96..99 of rows 0..31
    EXPECT_EQ(edge[0], image.row(0)[96]);
    EXPECT_EQ(edge[3], image.row(0)[99]);
    // The image ends at column 99, which is column 3 of this tile; column 4 is the first past the
    // edge and must be zero.
    EXPECT_EQ(edge[4], 0);
    EXPECT_EQ(edge[31 * 32 + 3], image.row(31)[99]);
    const std::vector<unsigned char>& corner = writer.tiles[11];  // rows 64..69
    // Tile 11 starts at column 96, row 64, so its row 5 is image row 69, the last one, and its row
    // 6 lies below the image.
    EXPECT_EQ(corner[5 * 32 + 3], image.row(69)[99]);
    EXPECT_EQ(corner[6 * 32], 0);
}

TEST(ImageIO, HandsImageRowsToTheWriterWhenNothingNeedsConverting) {
    // A writer whose header is BGRA 8-bit, like the bitmap writer's colour form.
    class RowRecorder : public ImageWriter {
      public:
        bool open(std::ostream&, const ImageInfo& requested) override {
            static_cast<ImageInfo&>(*this) = requested;
            channels = 4;
            B = 0;
            G = 1;
            R = 2;
            A = 3;
            I = Z = -1;
            dataType = ImageDataType::U8;
            return true;
        }
        bool close() override { return true; }
        // Keeps the address to show whether the image's own memory was passed. The first byte is
        // read during the call, because a conversion buffer need not outlive it; the stored
        // addresses are later only compared, never followed.
        bool writeRow(int, const void* src) override {
            sources.push_back(src);
            first.push_back(*static_cast<const unsigned char*>(src));
            return true;
        }
        std::vector<const void*> sources;
        std::vector<unsigned char> first;
    };
    typed_image<unsigned char> bgra(3, 2, 4);
    bgra.B = 0;
    bgra.G = 1;
    bgra.R = 2;
    bgra.A = 3;
    // 3 * 2 pixels of four channels make 24 samples, and each holds its own index, so a value
    // tells which channel it was taken from.
    for (int i = 0; i < 24; ++i) {
        bgra.data[i] = static_cast<unsigned char>(i);
    }
    RowRecorder same;
    std::ostringstream out;
    ASSERT_TRUE(writeTypedImageWith(same, out, bgra, TagMap()));
    ASSERT_EQ(same.sources.size(), 2u);
    // Equal addresses prove that the rows went to the writer without a copy, since image and
    // writer agree on type and channel order.
    EXPECT_EQ(same.sources[0], bgra.row(0));
    EXPECT_EQ(same.sources[1], bgra.row(1));

    typed_image<unsigned char> rgba = bgra;
    // Swaps just the meaning of channels 0 and 2. The writer still wants blue first, so the rows
    // must now be rebuilt in another buffer, and its first byte is the 2 stored in channel 2 of
    // the first pixel.
    rgba.R = 0;
    rgba.B = 2;
    RowRecorder swapped;
    ASSERT_TRUE(writeTypedImageWith(swapped, out, rgba, TagMap()));
    ASSERT_EQ(swapped.sources.size(), 2u);
    EXPECT_NE(swapped.sources[0], rgba.row(0));
    EXPECT_EQ(swapped.first[0], 2) << "blue of the first pixel comes from channel 2";
}

TEST(ImageIO, ReportsAWriterThatCannotFinishTheFile) {
    FailingFinish writer;
    std::ostringstream out;
    // All rows are accepted and only close fails; the write must still count as failed, because
    // the file may be incomplete.
    EXPECT_FALSE(writeTypedImageWith(writer, out, colourPattern(4, 4), TagMap()));
}

TEST(ImageIO, ReplacesFilesAtomicallyWhenWritingByPath) {
    ScratchDirectory dir;
    const std::string path = dir / "picture.bmp";
    const typed_image<unsigned char> image = colourPattern(5, 5);
    // With ImageFormat::None there is no data to examine when writing, so the format follows from
    // the .bmp extension.
    ASSERT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap()));
    const Image back = readImageFile(path, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB),
                                     ImageDataType::U8, 0, TagMap());
    EXPECT_TRUE(samePixels(typed_image<unsigned char>(back), image));

    // A write that fails half-way leaves the old file and no temporary file behind.
    const std::string before = image_test::readBytes(path);
    Image unsupported(image);
    // Asks for a sample type that cannot be written, which makes the write fail while a good file
    // already exists under that path.
    unsupported.dataType = ImageDataType::S16;
    EXPECT_FALSE(writeImageFile(path, ImageFormat::None, unsupported, TagMap()));
    EXPECT_EQ(image_test::readBytes(path), before);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // Only picture.bmp may be left; a second entry would be a leftover of the failed write.
    EXPECT_EQ(entries, 1u);
    // The extension is known, but SGI has no writer, so the call must fail without creating even
    // an empty file.
    EXPECT_FALSE(writeImageFile(dir / "x.sgi", ImageFormat::None, Image(image), TagMap()));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.sgi"));
}

TEST(ImageIO, RefusesMalformedSampleFilesWithoutCrashing) {
    const std::string dir = image_test::malformedSamplesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "malformed samples missing: run scripts/fetch-testdata (gdk-pixbuf-tests)";
    }
    // These files have broken headers or too little data; every one must be refused.
    const char* kMustFail[] = {"invalid.1.ppm", "invalid.3.ppm", "invalid.5.ppm",
                               "invalid.6.ppm", "invalid.7.ppm", "invalid.8.ppm",
                               "bug776694.bmp", "bug777315.bmp", "invalid.1.bmp"};
    for (const char* name : kMustFail) {
        const std::string bytes = image_test::readBytes(dir + "/" + name);
        // An unreadable sample would give no bytes, and those would be refused too; this check
        // keeps such a case from passing for the wrong reason.
        ASSERT_FALSE(bytes.empty()) << name;
        std::istringstream in(bytes);
        EXPECT_TRUE(readImageU8(in, ImageFormat::None, ChannelLayout(), 0, TagMap()).empty())
            << name;
    }
    // Every sample of the folder, whatever its format, goes through detection without harm;
    // what is decoded matches its header. Headers claiming more memory than the decoding budget
    // are refused before anything is allocated (in every build, the sanitizer's included).
    const ScopedDecodeBudget budget(uint64_t{256} << 20);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = image_test::readBytes(entry.path().string());
        std::istringstream in(bytes);
        ImageInfo info;
        const bool listed = readImageInfo(in, ImageFormat::None, 0, info);
        std::istringstream again(bytes);
        Image image;
        try {
            image = readImage(again, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0,
                              TagMap());
        } catch (const DecodeBudgetExceeded& refused) {
            // The budget is checked against a size from the header, so a refusal is expected only
            // where the header could be read.
            EXPECT_TRUE(listed) << entry.path();
            EXPECT_GT(refused.needed(), refused.budget()) << entry.path();
            continue;
        }
        // An empty image is an accepted outcome for a damaged sample; only a decoded one has a
        // size to compare with its header.
        if (!image.empty()) {
            EXPECT_TRUE(listed) << entry.path();
            EXPECT_EQ(image.width, info.width) << entry.path();
            EXPECT_EQ(image.height, info.height) << entry.path();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The decoding budget against files that declare far more than they hold

struct HostileFile {
    const char* name;
    std::string bytes;
    uint64_t width, height;  // as declared
};

// The file classes of the hostile-sender run: a few header bytes each, declaring gigabytes; each
// also wider than tall and taller than wide, so that a refusal naming height x width shows.
std::vector<HostileFile> hostileFiles() {
    using namespace hostile_image;
    // The builders get the same sides that are listed after them, and expectRefused compares the
    // refusal with those. The last numbers are lengths of the little data that follows, such as
    // 8192 bytes for a PPM.
    return {
        {"progressive JPEG 64250 x 64250 without scans", jpegWithoutScanData(64250, 64250, true),
         64250, 64250},
        {"progressive JPEG 65500 x 65500 without scans", jpegWithoutScanData(65500, 65500, true),
         65500, 65500},
        {"PNG 50000 x 50000 gray with one row", pngWithFewRows(50000, 50000, 8, false, 1), 50000,
         50000},
        {"interlaced 2-bit PNG 60000 x 60000", pngWithFewRows(60000, 60000, 2, true, 4), 60000,
         60000},
        {"PPM 99999 x 99999 with 8 KB", ppmWithFewBytes(99999, 99999, 8192), 99999, 99999},
        {"BMP 26000 x 26000", bmpWithFewBytes(26000, 26000, 4096), 26000, 26000},
        {"SGI 65535 x 65535 x 4", sgiWithFewBytes(65535, 65535, 4, 4096), 65535, 65535},
        {"TIFF 100000 x 100000 gray", tiffWithFewBytes(100000, 100000, 4096), 100000, 100000},
        {"progressive JPEG 64250 x 40000 without scans", jpegWithoutScanData(64250, 40000, true),
         64250, 40000},
        {"baseline JPEG 30000 x 60000 without scans", jpegWithoutScanData(30000, 60000, false),
         30000, 60000},
        {"PNG 50000 x 30000 gray with one row", pngWithFewRows(50000, 30000, 8, false, 1), 50000,
         30000},
        {"interlaced 2-bit PNG 36000 x 60000", pngWithFewRows(36000, 60000, 2, true, 4), 36000,
         60000},
        {"PPM 99999 x 60000 with 8 KB", ppmWithFewBytes(99999, 60000, 8192), 99999, 60000},
        {"BMP 16000 x 26000", bmpWithFewBytes(16000, 26000, 4096), 16000, 26000},
        {"SGI 65535 x 40000 x 4", sgiWithFewBytes(65535, 40000, 4, 4096), 65535, 40000},
        {"TIFF 60000 x 100000 gray", tiffWithFewBytes(60000, 100000, 4096), 60000, 100000},
    };
}

// Runs `read` and expects the budget's refusal naming the declared size.
template <class Read>
void expectRefused(const HostileFile& file, const char* path, const Read& read) {
    SCOPED_TRACE(path);
    try {
        read();
        ADD_FAILURE() << "not refused";
    } catch (const DecodeBudgetExceeded& e) {
        // Only the budget's own exception is handled; another type leaves the function and fails
        // the test. The sides are compared one by one and again in the message, where a file of
        // 64250 by 40000 must appear as "64250 x 40000", width first.
        EXPECT_EQ(e.width(), file.width);
        EXPECT_EQ(e.height(), file.height);
        EXPECT_GT(e.needed(), e.budget());
        const std::string size = std::to_string(file.width) + " x " + std::to_string(file.height);
        EXPECT_NE(std::string(e.what()).find(size), std::string::npos) << e.what();
    }
}

TEST(ImageIOBudget, RefusesHeadersClaimingMoreThanTheBudgetOnEveryReadPath) {
    // 64 << 20 is 67,108,864 bytes. The smallest declared image, 16000 x 26000, has 416 million
    // pixels, and even the 36000 x 60000 one at two bits a pixel takes 540 million bytes, so no
    // entry fits in any of the layouts read below.
    const ScopedDecodeBudget budget(uint64_t{64} << 20);
    for (const HostileFile& file : hostileFiles()) {
        SCOPED_TRACE(file.name);
        // Makes a new stream for each read, so every path starts at the first byte of the file.
        const auto input = [&] { return std::istringstream(file.bytes); };
        expectRefused(file, "readImage own layout", [&] {
            auto in = input();
            (void)readImage(in, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0,
                            TagMap());
        });
        expectRefused(file, "readImage RGBA float", [&] {
            auto in = input();
            (void)readImage(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGBA),
                            ImageDataType::F32, 0, TagMap());
        });
        expectRefused(file, "readImageU8 RGBA", [&] {
            auto in = input();
            (void)readImageU8(in, ImageFormat::None, ChannelLayout(ChannelLayout::kRGBA), 0,
                              TagMap());
        });
        expectRefused(file, "readImageU16", [&] {
            auto in = input();
            (void)readImageU16(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
        });
        expectRefused(file, "readImageF32 gray", [&] {
            auto in = input();
            (void)readImageF32(in, ImageFormat::None, ChannelLayout(ChannelLayout::kGray), 0,
                               TagMap());
        });
        expectRefused(file, "readTypedImage double", [&] {
            auto in = input();
            (void)readTypedImage<double>(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
        });
        // The size helper reads the header only: it reports what the file declares.
        std::istringstream in(file.bytes);
        size_t width = 0;
        size_t height = 0;
        ASSERT_TRUE(readImageSize(in, ImageFormat::None, width, height));
        EXPECT_EQ(width, file.width);
        EXPECT_EQ(height, file.height);
    }
}

TEST(ImageIOBudget, CountsTheCoefficientBuffersOfProgressiveJpeg) {
    // The 8-bit RGB output of 64250 x 64250 is 12.4 GB; libjpeg keeps two bytes per coefficient
    // of each component besides, 24.8 GB more, before it delivers the first row.
    const uint64_t side = 64250;
    // A budget of one byte refuses any image, which is a cheap way to learn through needed() what
    // the reader would have reserved.
    const ScopedDecodeBudget budget(1);
    std::istringstream in(hostile_image::jpegWithoutScanData(64250, 64250, true));
    try {
        (void)readImageU8(in, ImageFormat::JPEG, ChannelLayout(), 0, TagMap());
        FAIL() << "not refused";
    } catch (const DecodeBudgetExceeded& e) {
        // JPEG stores blocks of 8 x 8 samples, so the sides are rounded up: (64250 + 7) / 8 = 8032
        // blocks. With 64 coefficients of two bytes in three components this gives 24,773,001,216
        // bytes on top of 12,384,187,500 for the pixels.
        const uint64_t blocks = (side + 7) / 8;
        EXPECT_GE(e.needed(), side * side * 3 + blocks * blocks * 64 * 2 * 3);
    }
    // A baseline image of the same size keeps no coefficients.
    std::istringstream baseline(hostile_image::jpegWithoutScanData(64250, 64250, false));
    try {
        (void)readImageU8(baseline, ImageFormat::JPEG, ChannelLayout(), 0, TagMap());
        FAIL() << "not refused";
    } catch (const DecodeBudgetExceeded& e) {
        // Allows side * 1024 = 65,792,000 bytes beyond the pixels for working memory, far less
        // than the coefficient buffers would take, so counting them for a baseline file would fail
        // here.
        EXPECT_LT(e.needed(), side * side * 3 + side * 1024);
    }
}

TEST(ImageIOBudget, StopsAtTheFirstMissingRowWhenTheImageFitsTheBudget) {
    // Declared images that fit a generous budget: the read must end where the data ends, with
    // the empty image, not by filling the destination first.
    using namespace hostile_image;
    // 2 << 30 is 2,147,483,648 bytes, enough for every file below in both reads, so the budget
    // must not throw. The exception is not caught here and would fail the test.
    const ScopedDecodeBudget budget(uint64_t{2} << 30);
    const HostileFile kFiles[] = {
        {"PNG gray with one row", pngWithFewRows(20000, 20000, 8, false, 1), 20000, 20000},
        {"interlaced 2-bit PNG", pngWithFewRows(20000, 20000, 2, true, 4), 20000, 20000},
        {"PPM", ppmWithFewBytes(10000, 10000, 8192), 10000, 10000},
        {"BMP", bmpWithFewBytes(10000, 10000, 4096), 10000, 10000},
        {"SGI", sgiWithFewBytes(20000, 20000, 1, 4096), 20000, 20000},
        {"baseline JPEG without scan data", jpegWithoutScanData(10000, 10000, false), 10000, 10000},
        {"progressive JPEG without scans", jpegWithoutScanData(2000, 2000, true), 2000, 2000},
        {"TIFF", tiffWithFewBytes(20000, 20000, 4096), 20000, 20000},
    };
    for (const HostileFile& file : kFiles) {
        SCOPED_TRACE(file.name);
        std::istringstream in(file.bytes);
        EXPECT_TRUE(
            readImage(in, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, TagMap())
                .empty());
        // The second read asks for gray 8-bit pixels, so that files which need a conversion also
        // have to give up at the missing data.
        std::istringstream again(file.bytes);
        EXPECT_TRUE(
            readImageU8(again, ImageFormat::None, ChannelLayout(ChannelLayout::kGray), 0, TagMap())
                .empty());
    }
}

// Measures the need of each format and layout with a budget of one byte, then reads with exactly
// that amount and with one byte less. The figure reported by a refusal must therefore be the true
// limit: enough when granted, too little when short by one.
TEST(ImageIOBudget, DecodesAValidImageThatFitsTheBudgetExactly) {
    typed_image<unsigned char> image(97, 61, 3);
    for (size_t i = 0; i < image.width * image.height * 3; ++i) {
        image.data[i] = static_cast<unsigned char>((i * 37) ^ (i >> 5));
    }
    image.R = 0;
    image.G = 1;
    image.B = 2;
    const ImageFormat kFormats[] = {ImageFormat::PNG, ImageFormat::JPEG, ImageFormat::BMP,
                                    ImageFormat::PNM, ImageFormat::TIFF, ImageFormat::EXR};
    for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        std::stringstream file;
        ASSERT_TRUE(writeImageU8(file, format, image, TagMap()));
        const std::string bytes = file.str();
        for (const ChannelLayout& layout : {ChannelLayout(), ChannelLayout(ChannelLayout::kRGBA)}) {
            // Carries the figure from the refused read to the two reads after it. The inner blocks
            // end each budget object before the next one is created.
            uint64_t needed = 0;
            {
                const ScopedDecodeBudget tiny(1);
                std::istringstream in(bytes);
                try {
                    (void)readImageU8(in, format, layout, 0, TagMap());
                    FAIL() << "a one-byte budget held an image";
                } catch (const DecodeBudgetExceeded& e) {
                    needed = e.needed();
                }
            }
            // The result alone sets a lower bound: 97 * 61 = 5917 pixels take 17,751 bytes with
            // three channels and 23,668 as RGBA. A layout with a count below three is still taken
            // as three, the channels of the source.
            EXPECT_GE(needed, image.width * image.height *
                                  static_cast<uint64_t>(std::max(layout.count, 3)));
            {
                const ScopedDecodeBudget exact(needed);
                std::istringstream in(bytes);
                const typed_image<unsigned char> read =
                    readImageU8(in, format, layout, 0, TagMap());
                ASSERT_FALSE(read.empty());
                // Compares sizes only, since JPEG is lossy and does not return the exact samples.
                EXPECT_EQ(read.width, image.width);
                EXPECT_EQ(read.height, image.height);
            }
            // Cannot wrap below zero, because needed was just checked to be at least the size of
            // the pixels.
            const ScopedDecodeBudget under(needed - 1);
            std::istringstream in(bytes);
            EXPECT_THROW((void)readImageU8(in, format, layout, 0, TagMap()), DecodeBudgetExceeded);
        }
    }
}

TEST(ImageIOBudget, ReadsGrayAndGrayAlphaFilesAsOpaqueOrWithTheirAlpha) {
    // A gray file read as RGBA is opaque; a gray + alpha file keeps its alpha.
    typed_image<unsigned char> gray(5, 3, 1);
    typed_image<unsigned char> grayAlpha(5, 3, 2);
    // Gray runs from 10 to 24 and alpha from 100 to 114. The ranges do not overlap and stay clear
    // of 255, so a swapped channel or a lost alpha cannot look right.
    for (size_t i = 0; i < 15; ++i) {
        gray.data[i] = static_cast<unsigned char>(10 + i);
        grayAlpha.data[2 * i] = static_cast<unsigned char>(10 + i);
        grayAlpha.data[2 * i + 1] = static_cast<unsigned char>(100 + i);
    }
    gray.I = 0;
    grayAlpha.I = 0;
    grayAlpha.A = 1;
    for (const ImageFormat format : {ImageFormat::TIFF, ImageFormat::PNG}) {
        SCOPED_TRACE(static_cast<int>(format));
        for (const auto* source : {&gray, &grayAlpha}) {
            std::stringstream file;
            ASSERT_TRUE(writeImageU8(file, format, *source, TagMap()));
            std::istringstream in(file.str());
            const typed_image<unsigned char> rgba =
                readImageU8(in, format, ChannelLayout(ChannelLayout::kRGBA), 0, TagMap());
            ASSERT_EQ(rgba.channels, 4);
            for (size_t i = 0; i < 15; ++i) {
                EXPECT_EQ(rgba.data[4 * i], 10 + i);
                // For pixel 2 the red sample is 12 in both files, while alpha is 102 from the
                // two-channel source and 255 from the gray one, where no alpha was stored.
                EXPECT_EQ(rgba.data[4 * i + 3], source->channels == 2 ? 100 + i : 255) << i;
            }
        }
    }
}

}  // namespace image_io_test

}  // namespace orb
