#include "image/formats/exr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_oracle.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/png_test_support.h"

namespace orb {
namespace exr_test {

using exr_oracle::Box;
using exr_oracle::Compression;
using exr_oracle::fixtureUInt;
using exr_oracle::fixtureValue;
using exr_oracle::LevelMode;
using exr_oracle::LibraryFile;
using exr_oracle::PixelType;
using exr_oracle::Point;
using exr_oracle::readScanlineFloats;
using exr_oracle::Rounding;
using exr_oracle::ValuesFile;
using exr_oracle::writeValues;
using exr_oracle::writeWithLibrary;
using LibraryChannel = exr_oracle::Channel;

// The read options of a photo's colours (ImageTagPhotoColors 1).
TagMap photoColours();
// A linear value's 16-bit code through the sRGB curve, and a value's scaled (both clipped).
int srgbCodeOf(double v);
int scaledCodeOf(double v);

// Everything a reader delivered for its selected image, packed rows (by rows or whole tiles).
struct Delivered {
    bool ok = true;
    ImageInfo info;
    std::vector<unsigned char> pixels;
};

// Light on both sides of the curve's threshold, white and beyond, and what is no light.
// Every coding the library writes.
const Compression kEveryCompression[] = {
    Compression::None,  Compression::Rle, Compression::Zips, Compression::Zip,  Compression::Piz,
    Compression::Pxr24, Compression::B44, Compression::B44a, Compression::Dwaa, Compression::Dwab};

// How a file lays out its blocks: by lines, or by tiles of each level mode.
struct BlockLayout {
    const char* name;
    bool tiled;
    LevelMode levels;
};
const BlockLayout kBlockLayouts[] = {
    {"lines", false, LevelMode::One},
    {"tiles", true, LevelMode::One},
    {"mipmap tiles", true, LevelMode::Mipmap},
    {"ripmap tiles", true, LevelMode::Ripmap},
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::vector<float> kLight = {0.0f,   0.0031307f, 0.0031309f, 0.003f, 0.0032f, 0.18f,
                                   0.376f, 0.5f,       0.99f,      1.0f,   1.001f,  4.0f,
                                   -0.25f, kNaN,       kInf,       -kInf};
const std::vector<float> kAlpha = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f, kNaN};

// The floats of every pixel a reader delivers (F32), or its 16-bit codes (U16), as one list.
template <class T>
std::vector<T> samplesOf(const Delivered& d) {
    std::vector<T> samples(d.pixels.size() / sizeof(T));
    std::memcpy(samples.data(), d.pixels.data(), d.pixels.size());
    return samples;
}

Delivered readSelected(ImageReaderEXR& reader) {
    Delivered d;
    d.info = reader.info();
    const size_t pixelBytes = size_t(reader.channels) * elementSize(reader.dataType);
    d.pixels.assign(reader.width * reader.height * pixelBytes, 0);
    if (!reader.tiled()) {
        for (uint64_t y = 0; y < reader.height; ++y) {
            d.ok = reader.readRow(int(y), d.pixels.data() + y * reader.width * pixelBytes) && d.ok;
        }
        return d;
    }
    std::vector<unsigned char> tile(reader.tileBytes(), 0xcd);
    for (uint64_t ty = 0; ty < reader.height; ty += reader.tileHeight) {
        for (uint64_t tx = 0; tx < reader.width; tx += reader.tileWidth) {
            std::fill(tile.begin(), tile.end(), 0xcd);
            if (!reader.readTile(int(tx), int(ty), tile.data())) {
                d.ok = false;
                continue;
            }
            for (int y = 0; y < reader.tileHeight; ++y) {
                for (int x = 0; x < reader.tileWidth; ++x) {
                    const unsigned char* src =
                        tile.data() + (size_t(y) * reader.tileWidth + x) * pixelBytes;
                    if (tx + x >= reader.width || ty + y >= reader.height) {
                        for (size_t b = 0; b < pixelBytes; ++b) {
                            EXPECT_EQ(src[b], 0) << "edge tile part outside the image";
                        }
                        continue;
                    }
                    std::memcpy(d.pixels.data() + ((ty + y) * reader.width + tx + x) * pixelBytes,
                                src, pixelBytes);
                }
            }
        }
    }
    return d;
}

// Every level `want` has, `got` has too and delivers alike.
void expectLevelsAlike(ImageReaderEXR& got, ImageReaderEXR& want) {
    for (int level = 0; want.seekImage(level); ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(got.seekImage(level));
        const Delivered delivered = readSelected(got);
        const Delivered wanted = readSelected(want);
        ASSERT_TRUE(delivered.ok && wanted.ok);
        EXPECT_TRUE(delivered.pixels == wanted.pixels);
    }
}

// Checks that output position `positions[j]` of every pixel holds file channel j's fixture
// sample (window origin `min`, level L).
void expectFixture(const Delivered& d, const LibraryFile& spec, const std::vector<int>& positions,
                   Point min, int level) {
    ASSERT_EQ(positions.size(), spec.channels.size());
    const size_t count = size_t(d.info.channels);
    for (uint64_t y = 0; y < d.info.height; ++y) {
        for (uint64_t x = 0; x < d.info.width; ++x) {
            for (size_t j = 0; j < spec.channels.size(); ++j) {
                const int ax = min.x + int(x);
                const int ay = min.y + int(y);
                const size_t at = ((y * d.info.width + x) * count + size_t(positions[j])) * 4;
                if (d.info.dataType == ImageDataType::U32) {
                    uint32_t got;
                    std::memcpy(&got, &d.pixels[at], 4);
                    ASSERT_EQ(got, fixtureUInt(int(j), ax, ay, level))
                        << spec.channels[j].name << " at " << x << "," << y;
                } else {
                    float got;
                    std::memcpy(&got, &d.pixels[at], 4);
                    const float expected = spec.channels[j].type == PixelType::UInt
                                               ? float(fixtureUInt(int(j), ax, ay, level))
                                               : fixtureValue(int(j), ax, ay, level);
                    ASSERT_EQ(got, expected) << spec.channels[j].name << " at " << x << "," << y;
                }
            }
        }
    }
}

ImageInfo request(uint64_t w, uint64_t h, int channels, ImageDataType type) {
    ImageInfo info;
    info.width = w;
    info.height = h;
    info.channels = channels;
    info.dataType = type;
    return info;
}

// Writes float (or uint) rows through ImageWriterEXR; the writer's settled header to `settled`.
std::string writeExr(const ImageInfo& info, const std::vector<uint32_t>& samples,
                     ImageInfo* settled = nullptr) {
    std::ostringstream out;
    ImageWriterEXR writer;
    EXPECT_TRUE(writer.open(out, info));
    if (settled != nullptr) {
        *settled = writer.info();
    }
    const size_t row = size_t(writer.width) * size_t(writer.channels);
    for (uint64_t y = 0; y < writer.height; ++y) {
        EXPECT_TRUE(writer.writeRow(int(y), samples.data() + y * row));
    }
    EXPECT_TRUE(writer.close());
    return out.str();
}

std::vector<uint32_t> floatSamples(size_t count, uint32_t seed) {
    const std::vector<uint16_t> words = codec_test::patternWords(count, seed);
    std::vector<uint32_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const float v = float(words[i]) / 65535.0f * 8.0f - 2.0f;
        std::memcpy(&samples[i], &v, 4);
    }
    return samples;
}

// ---------------------------------------------------------------------------------------------
// Reader on files the library wrote

TEST(ImageReaderEXR, OrdersChannelsByRoleAndFindsRolesByNameAndSuffix) {
    struct Case {
        const char* name;
        std::vector<LibraryChannel> channels;  // the library sorts them by name
        int R, G, B, A, Z;
        ImageDataType type;
        std::vector<int> positions;  // output position of each file channel, in sorted order
    };
    const PixelType H = PixelType::Half;
    const PixelType F = PixelType::Float;
    const PixelType U = PixelType::UInt;
    const Case kCases[] = {
        {"A B G R",
         {{"A", H}, {"B", H}, {"G", H}, {"R", H}},
         0,
         1,
         2,
         3,
         -1,
         ImageDataType::F32,
         {3, 2, 1, 0}},
        {"layer suffixes",
         {{"diffuse.B", F}, {"diffuse.G", F}, {"diffuse.R", F}, {"specular.R", F}},
         0,
         1,
         2,
         -1,
         -1,
         ImageDataType::F32,
         {2, 1, 0, 3}},
        {"lower-case long names",
         {{"blue", H}, {"green", H}, {"red", H}},
         0,
         1,
         2,
         -1,
         -1,
         ImageDataType::F32,
         {2, 1, 0}},
        {"depth after alpha",
         {{"A", F}, {"R", F}, {"depth", F}},
         0,
         -1,
         -1,
         1,
         2,
         ImageDataType::F32,
         {1, 0, 2}},
        {"B G R Z",
         {{"B", F}, {"G", F}, {"R", F}, {"Z", F}},
         0,
         1,
         2,
         -1,
         3,
         ImageDataType::F32,
         {2, 1, 0, 3}},
        {"unnamed channels follow in file order",
         {{"R", F}, {"U", F}, {"V", F}},
         0,
         -1,
         -1,
         -1,
         -1,
         ImageDataType::F32,
         {0, 1, 2}},
        {"all UINT", {{"id", U}, {"mask", U}}, -1, -1, -1, -1, -1, ImageDataType::U32, {0, 1}},
        {"one HALF among UINT",
         {{"A", H}, {"id", U}},
         -1,
         -1,
         -1,
         0,
         -1,
         ImageDataType::F32,
         {0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LibraryFile spec;
        spec.channels = c.channels;
        const std::string file = writeWithLibrary(spec);
        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.channels, int(c.channels.size()));
        EXPECT_EQ(reader.dataType, c.type);
        EXPECT_EQ(reader.R, c.R);
        EXPECT_EQ(reader.G, c.G);
        EXPECT_EQ(reader.B, c.B);
        EXPECT_EQ(reader.A, c.A);
        EXPECT_EQ(reader.Z, c.Z);
        EXPECT_EQ(reader.I, -1);
        EXPECT_TRUE(reader.tags.empty());
        EXPECT_EQ(reader.tileWidth, 0);
        ASSERT_TRUE(reader.seekImage(0));
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        expectFixture(d, spec, c.positions, spec.window.min, 0);
    }
}

TEST(ImageReaderEXR, ReadsEveryLosslessCompressionExactly) {
    const Compression kCompressions[] = {
        Compression::None, Compression::Rle, Compression::Zips, Compression::Zip, Compression::Piz,
    };
    for (const Compression compression : kCompressions) {
        SCOPED_TRACE(int(compression));
        LibraryFile spec;
        spec.channels = {{"B", PixelType::Half}, {"G", PixelType::Float}, {"R", PixelType::UInt}};
        spec.window = Box{{0, 0}, {40, 37}};
        spec.compression = compression;
        const std::string file = writeWithLibrary(spec);
        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        expectFixture(d, spec, {2, 1, 0}, spec.window.min, 0);
    }
}

// The lossy codings read as the library decodes them, a channel of each type (PXR24 keeps 24 bits
// of a FLOAT, a HALF and a UINT whole; B44 codes halves alone).
TEST(ImageReaderEXR, ReadsLossyCompressionsAsTheLibraryDecodesThem) {
    const Compression kCompressions[] = {Compression::Pxr24, Compression::B44, Compression::B44a,
                                         Compression::Dwaa};
    for (const Compression compression : kCompressions) {
        SCOPED_TRACE(int(compression));
        LibraryFile spec;
        spec.channels = {{"G", PixelType::Half}, {"R", PixelType::Float}, {"id", PixelType::UInt}};
        spec.window = Box{{0, 0}, {33, 20}};
        spec.compression = compression;
        const std::string file = writeWithLibrary(spec);

        // The library's own decoding, as the oracle.
        const std::vector<std::vector<float>> planes =
            exr_oracle::readScanlineFloats(file, {"G", "R", "id"});
        const std::vector<float>& g = planes[0];
        const std::vector<float>& r = planes[1];
        const std::vector<float>& id = planes[2];
        const size_t w = 34;
        const size_t h = 21;
        ASSERT_EQ(g.size(), w * h);

        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.info.channels, 3);
        for (size_t i = 0; i < w * h; ++i) {
            float got[3];
            std::memcpy(got, &d.pixels[i * 12], 12);
            ASSERT_EQ(got[0], r[i]) << "pixel " << i;
            ASSERT_EQ(got[1], g[i]) << "pixel " << i;
            ASSERT_EQ(got[2], id[i]) << "pixel " << i;
        }
    }
}

TEST(ImageReaderEXR, ReportsTheDataWindowAndStartsAtItsTopScanline) {
    LibraryFile spec;
    spec.channels = {{"Z", PixelType::Float}};
    spec.window = Box{{100, 50}, {299, 149}};
    const std::string file = writeWithLibrary(spec);
    std::istringstream in(file);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_EQ(reader.width, 200u);
    EXPECT_EQ(reader.height, 100u);
    EXPECT_EQ(reader.Z, 0);
    std::vector<float> row(200);
    ASSERT_TRUE(reader.readRow(0, row.data()));
    EXPECT_EQ(row[0], fixtureValue(0, 100, 50, 0));
    EXPECT_EQ(row[199], fixtureValue(0, 299, 50, 0));
    ASSERT_TRUE(reader.readRow(99, row.data()));
    EXPECT_EQ(row[3], fixtureValue(0, 103, 149, 0));
    EXPECT_FALSE(reader.readRow(100, row.data()));
    EXPECT_FALSE(reader.readRow(-1, row.data()));
    EXPECT_FALSE(reader.readTile(0, 0, row.data()));
}

TEST(ImageReaderEXR, ReadsTiledFilesByWholeTilesWithZeroBeyondTheEdges) {
    LibraryFile spec;
    spec.channels = {{"A", PixelType::Half},
                     {"B", PixelType::Half},
                     {"G", PixelType::Half},
                     {"R", PixelType::Half}};
    spec.window = Box{{-3, 7}, {33, 29}};  // 37 x 23
    spec.tiled = true;
    spec.tileWidth = 16;
    spec.tileHeight = 8;
    const std::string file = writeWithLibrary(spec);
    std::istringstream in(file);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    EXPECT_EQ(reader.width, 37u);
    EXPECT_EQ(reader.height, 23u);
    EXPECT_EQ(reader.tileWidth, 16);
    EXPECT_EQ(reader.tileHeight, 8);
    EXPECT_TRUE(reader.seekImage(0));
    EXPECT_FALSE(reader.seekImage(1));
    const Delivered d = readSelected(reader);
    ASSERT_TRUE(d.ok);
    expectFixture(d, spec, {3, 2, 1, 0}, spec.window.min, 0);

    std::vector<unsigned char> tile(reader.tileBytes());
    EXPECT_FALSE(reader.readRow(0, tile.data()));
    EXPECT_FALSE(reader.readTile(8, 0, tile.data()));   // not a tile corner
    EXPECT_FALSE(reader.readTile(48, 0, tile.data()));  // beyond the image
}

TEST(ImageReaderEXR, MakesEachMipmapLevelAnImageSizedByTheRoundingMode) {
    struct Case {
        Rounding rounding;
        std::vector<int> sizes;
    };
    const Case kCases[] = {
        {Rounding::Up, {5, 3, 2, 1}},
        {Rounding::Down, {5, 2, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.rounding));
        LibraryFile spec;
        spec.channels = {{"Y", PixelType::Float}};
        spec.window = Box{{0, 0}, {4, 4}};
        spec.tiled = true;
        spec.tileWidth = 2;
        spec.tileHeight = 2;
        spec.levelMode = LevelMode::Mipmap;
        spec.rounding = c.rounding;
        const std::string file = writeWithLibrary(spec);
        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        for (size_t level = 0; level < c.sizes.size(); ++level) {
            SCOPED_TRACE(level);
            ASSERT_TRUE(reader.seekImage(int(level)));
            EXPECT_EQ(reader.currentImage(), int(level));
            EXPECT_EQ(reader.width, uint64_t(c.sizes[level]));
            EXPECT_EQ(reader.height, uint64_t(c.sizes[level]));
            const Delivered d = readSelected(reader);
            ASSERT_TRUE(d.ok);
            expectFixture(d, spec, {0}, spec.window.min, 11 * int(level));
        }
        EXPECT_FALSE(reader.seekImage(int(c.sizes.size())));
        EXPECT_FALSE(reader.seekImage(-1));
        ASSERT_TRUE(reader.seekImage(0));
        EXPECT_EQ(reader.width, 5u);
    }
}

TEST(ImageReaderEXR, MakesTheDiagonalRipmapLevelsImagesAndRefusesTheRest) {
    LibraryFile spec;
    spec.channels = {{"R", PixelType::Float}};
    spec.window = Box{{0, 0}, {7, 3}};  // 8 x 4: 4 x levels, 3 y
    spec.tiled = true;
    spec.tileWidth = 2;
    spec.tileHeight = 2;
    spec.levelMode = LevelMode::Ripmap;
    const std::string file = writeWithLibrary(spec);
    std::istringstream in(file);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    const int kSizes[3][2] = {{8, 4}, {4, 2}, {2, 1}};
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(reader.seekImage(level));
        EXPECT_EQ(reader.width, uint64_t(kSizes[level][0]));
        EXPECT_EQ(reader.height, uint64_t(kSizes[level][1]));
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        expectFixture(d, spec, {0}, spec.window.min, 11 * level);
    }
    EXPECT_FALSE(reader.seekImage(3));  // level (3, 3) does not exist
    EXPECT_EQ(reader.currentImage(), 2);
}

TEST(ImageReaderEXR, ReadsWhatExrmaketiledMadeOfAFileWrittenHere) {
    if (image_test::findTool("exrmaketiled").empty()) {
        GTEST_SKIP() << "'exrmaketiled' is not installed (Debian package: openexr)";
    }
    const uint64_t w = 20;
    const uint64_t h = 12;
    ImageInfo info = request(w, h, 3, ImageDataType::F32);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    const std::vector<uint32_t> samples = floatSamples(w * h * 3, 17);
    ScratchDirectory dir;
    const std::string in = dir.write("scan.exr", writeExr(info, samples));
    const std::string out = dir / "tiled.exr";
    ASSERT_EQ(image_test::runTool({"exrmaketiled", "-m", "-t", "8", "8", in, out}), 0);

    const std::string file = image_test::readBytes(out);
    std::istringstream stream(file);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(stream, TagMap()));
    EXPECT_EQ(reader.tileWidth, 8);
    EXPECT_EQ(reader.R, 0);
    EXPECT_EQ(reader.B, 2);
    ASSERT_TRUE(reader.seekImage(0));
    const Delivered level0 = readSelected(reader);
    ASSERT_TRUE(level0.ok);
    EXPECT_EQ(std::memcmp(level0.pixels.data(), samples.data(), samples.size() * 4), 0);

    // 20 x 12 rounded down: 20, 10, 5, 2, 1 wide.
    ASSERT_TRUE(reader.seekImage(4));
    EXPECT_EQ(reader.width, 1u);
    EXPECT_FALSE(reader.seekImage(5));
    ASSERT_TRUE(reader.seekImage(2));
    EXPECT_EQ(reader.width, 5u);
    EXPECT_EQ(reader.height, 3u);
    const Delivered level2 = readSelected(reader);
    ASSERT_TRUE(level2.ok);
    const std::vector<float> expected = exr_oracle::readTiledLevel(out, {"R", "G", "B"}, 2);
    ASSERT_EQ(expected.size(), size_t(5 * 3 * 3));
    EXPECT_EQ(std::memcmp(level2.pixels.data(), expected.data(), expected.size() * 4), 0);
}

TEST(ImageReaderEXR, RefusesOtherDataAndFailsTruncatedFiles) {
    const std::string kNotExr[] = {"", "v/1\x01", std::string(64, '\0'), "P5\n1 1\n255\nx"};
    for (const std::string& bytes : kNotExr) {
        std::istringstream in(bytes);
        ImageReaderEXR reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.currentImage(), -1);
    }

    // Uncompressed data shows a short read that nothing else would notice.
    for (const Compression compression : {Compression::None, Compression::Zip}) {
        LibraryFile spec;
        spec.channels = {{"B", PixelType::Half}, {"G", PixelType::Half}, {"R", PixelType::Half}};
        spec.window = Box{{0, 0}, {63, 47}};
        spec.compression = compression;
        const std::string file = writeWithLibrary(spec);
        for (const size_t length : {size_t(20), size_t(200), file.size() / 2, file.size() - 9}) {
            SCOPED_TRACE(length);
            std::istringstream in(file.substr(0, length));
            ImageReaderEXR reader;
            if (!reader.open(in, TagMap())) {
                continue;
            }
            EXPECT_FALSE(readSelected(reader).ok);
        }
    }
}

// What the reader says of a file whose blocks do not hold what its header declares.
const std::string kCause =
    "an OpenEXR image whose blocks do not hold the pixels its header declares (a data window "
    "its blocks do not fit, or damaged blocks)";

// How the reader refuses a file: what failure() says at open, or at the first row or tile of any
// level that does not read (each read in order, as a whole read asks for them); "" when every one
// reads.
std::string refusalOf(const std::string& file, const TagMap& options) {
    std::istringstream in(file);
    ImageReaderEXR reader;
    if (!reader.open(in, options)) {
        return reader.failure().empty() ? "(refused at open, saying nothing)" : reader.failure();
    }
    for (int level = 0; reader.seekImage(level); ++level) {
        if (!readSelected(reader).ok) {
            return reader.failure().empty() ? "(a read failed, saying nothing)" : reader.failure();
        }
    }
    return "";
}

// A file the reader refuses naming `cause` (as a photo `photoCause`, when given: a file that holds
// no photo is refused as such at open, before its blocks are read), with and without a photo's
// colours, directly and through the front end: no image is read of it, and the front end's reason
// for that is the same.
void expectRefused(const std::string& file, const std::string& cause,
                   const std::string& photoCause = "") {
    for (const bool photo : {false, true}) {
        SCOPED_TRACE(photo ? "as a photo" : "as stored");
        const TagMap options = photo ? photoColours() : TagMap();
        const std::string& said = photo && !photoCause.empty() ? photoCause : cause;
        EXPECT_EQ(refusalOf(file, options), said);
        std::istringstream in(file);
        EXPECT_TRUE(
            readImage(in, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0, options)
                .empty());
        std::istringstream again(file);
        EXPECT_EQ(imageReadFailure(again, ImageFormat::None, 0, options), said);
    }
}

// A header whose data window declares more pixels than the blocks hold (a 64-column file patched
// to say 164; taller too): the library would deliver what its line buffers held before. Refused,
// with and without a photo's colours, naming the cause (at open where the blocks' leaders tell,
// else at the read of the first block that does not hold its pixels, none of whose pixels is
// delivered), as are blocks holding more than a narrower window; every sound form still reads.
TEST(ImageReaderEXR, RefusesAWindowLargerThanItsBlocksHoldNamingTheCause) {
    const PixelType H = PixelType::Half;
    struct Case {
        const char* name;
        Compression compression;
        bool tiled;
        LevelMode levels;
        int columns;  // added to the window's right edge (fewer where negative)
        int rows;     // added to its bottom edge
        std::vector<LibraryChannel> channels = {{"B", H}, {"G", H}, {"R", H}};
    };
    // DWA codes an alpha by run lengths and channels of no colour losslessly, with sizes of their
    // own; the colours by DCT blocks.
    const std::vector<LibraryChannel> kAlphaAndId = {{"A", H}, {"id", PixelType::Float}};
    const std::vector<LibraryChannel> kCount = {{"n", PixelType::UInt}};
    const Case kCases[] = {
        {"lines, none, 100 columns more", Compression::None, false, LevelMode::One, 100, 0},
        {"lines, none, one column more", Compression::None, false, LevelMode::One, 1, 0},
        {"lines, ZIP, 100 columns more", Compression::Zip, false, LevelMode::One, 100, 0},
        {"lines, ZIP, one column more", Compression::Zip, false, LevelMode::One, 1, 0},
        {"lines, PIZ, 100 columns more", Compression::Piz, false, LevelMode::One, 100, 0},
        {"tiles, PIZ, 100 columns more", Compression::Piz, true, LevelMode::One, 100, 0},
        {"lines, RLE, 16 rows more", Compression::Rle, false, LevelMode::One, 0, 16},
        // Blocks holding more than a narrower window: the rows would be taken out of step.
        {"lines, ZIP, one column fewer", Compression::Zip, false, LevelMode::One, -1, 0},
        {"lines, ZIP, one row fewer", Compression::Zip, false, LevelMode::One, 0, -1},
        {"lines, ZIPS, one column fewer", Compression::Zips, false, LevelMode::One, -1, 0},
        {"tiles, ZIP, one column fewer", Compression::Zip, true, LevelMode::One, -1, 0},
        {"lines, RLE, one column fewer", Compression::Rle, false, LevelMode::One, -1, 0},
        {"tiles, none, 100 columns more", Compression::None, true, LevelMode::One, 100, 0},
        {"tiles, ZIP, one column more", Compression::Zip, true, LevelMode::One, 1, 0},
        {"mipmap tiles, ZIP, 100 columns more", Compression::Zip, true, LevelMode::Mipmap, 100, 0},
        // Codings whose blocks do not tell their sizes at open: refused at their first read.
        {"lines, PIZ, one column more", Compression::Piz, false, LevelMode::One, 1, 0},
        {"ripmap tiles, PIZ, 100 columns more", Compression::Piz, true, LevelMode::Ripmap, 100, 0},
        {"lines, PXR24, 100 columns more", Compression::Pxr24, false, LevelMode::One, 100, 0},
        {"lines, PXR24, one column more", Compression::Pxr24, false, LevelMode::One, 1, 0},
        {"lines, PXR24, 16 rows more", Compression::Pxr24, false, LevelMode::One, 0, 16},
        {"tiles, PXR24, one column more", Compression::Pxr24, true, LevelMode::One, 1, 0},
        {"lines, B44, 100 columns more", Compression::B44, false, LevelMode::One, 100, 0},
        {"lines, B44, one column more", Compression::B44, false, LevelMode::One, 1, 0},
        {"tiles, B44, one column more", Compression::B44, true, LevelMode::One, 1, 0},
        {"lines, B44A, 100 columns more", Compression::B44a, false, LevelMode::One, 100, 0},
        {"lines, B44A, one column more", Compression::B44a, false, LevelMode::One, 1, 0},
        {"mipmap tiles, B44A, one column more", Compression::B44a, true, LevelMode::Mipmap, 1, 0},
        {"lines, DWAA, 100 columns more", Compression::Dwaa, false, LevelMode::One, 100, 0},
        {"lines, DWAA, one column more", Compression::Dwaa, false, LevelMode::One, 1, 0},
        {"tiles, DWAA, one column more", Compression::Dwaa, true, LevelMode::One, 1, 0},
        {"lines, DWAB, 100 columns more", Compression::Dwab, false, LevelMode::One, 100, 0},
        {"lines, DWAB, one column more", Compression::Dwab, false, LevelMode::One, 1, 0},
        {"lines, DWAA, alpha and id, one column more", Compression::Dwaa, false, LevelMode::One, 1,
         0, kAlphaAndId},
        {"lines, DWAB, a count, one column more", Compression::Dwab, false, LevelMode::One, 1, 0,
         kCount},
        {"lines, DWAA, a count, one row more", Compression::Dwaa, false, LevelMode::One, 0, 1,
         kCount},
        {"lines, PXR24, a count, one column more", Compression::Pxr24, false, LevelMode::One, 1, 0,
         kCount},
        {"lines, B44, alpha and id, one column more", Compression::B44, false, LevelMode::One, 1, 0,
         kAlphaAndId},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LibraryFile spec;
        spec.channels = c.channels;
        spec.window = Box{{0, 0}, {63, 47}};
        spec.compression = c.compression;
        spec.tiled = c.tiled;
        spec.tileWidth = 16;
        spec.tileHeight = 16;
        spec.levelMode = c.levels;
        const std::string file = writeWithLibrary(spec);
        // The sound file reads.
        {
            std::istringstream in(file);
            ImageReaderEXR reader;
            ASSERT_TRUE(reader.open(in, TagMap()));
            ASSERT_TRUE(readSelected(reader).ok);
        }
        // Numbers alone are no photo, whatever their blocks hold.
        const bool numbers = c.channels.size() == 1 && c.channels[0].type == PixelType::UInt;
        expectRefused(exr_oracle::withWiderWindow(file, c.columns, c.rows), kCause,
                      numbers ? "an OpenEXR image whose channels are all UINT: numbers "
                                "(identifiers, counts), not light, so no photo"
                              : "");
    }
    // Every sound form still opens and reads: each compression by lines, tiles of every level
    // mode (in every coding the core library decodes at open too, of half, float and UINT
    // channels, in windows off the origin whose sides are no multiple of the blocks'), luminance
    // and chroma, and a file in a stream that does not start at its first byte.
    std::vector<std::pair<std::string, std::string>> sound;
    for (const Compression compression : kEveryCompression) {
        LibraryFile spec;
        spec.channels = {{"A", H}, {"B", H}, {"G", H}, {"R", PixelType::Float}};
        spec.compression = compression;
        sound.emplace_back("lines " + std::to_string(int(compression)), writeWithLibrary(spec));
        spec.channels = {{"B", H}, {"G", H}, {"R", H}, {"id", PixelType::UInt}};
        spec.window = Box{{-5, 3}, {69, 41}};
        sound.emplace_back("lines off the origin " + std::to_string(int(compression)),
                           writeWithLibrary(spec));
    }
    for (const Compression compression :
         {Compression::Zip, Compression::Piz, Compression::Pxr24, Compression::B44,
          Compression::B44a, Compression::Dwaa, Compression::Dwab}) {
        for (const LevelMode levels : {LevelMode::One, LevelMode::Mipmap, LevelMode::Ripmap}) {
            LibraryFile spec;
            spec.channels = {{"Y", H}, {"Z", PixelType::Float}, {"id", PixelType::UInt}};
            spec.window = Box{{-3, 5}, {17, 20}};
            spec.tiled = true;
            spec.levelMode = levels;
            spec.rounding =
                levels == LevelMode::Ripmap ? exr_oracle::Rounding::Up : exr_oracle::Rounding::Down;
            spec.compression = compression;
            sound.emplace_back(
                "tiles " + std::to_string(int(levels)) + " " + std::to_string(int(compression)),
                writeWithLibrary(spec));
        }
    }
    sound.emplace_back("luminance and chroma",
                       exr_oracle::writeLuminanceChroma(4, 2, std::vector<float>(32, 0.5f), true));
    for (const auto& [name, file] : sound) {
        SCOPED_TRACE(name);
        std::istringstream in("prefix" + file);
        in.seekg(6);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap())) << reader.failure();
        for (int level = 0; level < 3 && reader.seekImage(level); ++level) {
            EXPECT_TRUE(readSelected(reader).ok) << level;
        }
    }
}

// Every level a read of `file` delivers, each read in order as a whole read asks for them; the
// reader's failure where the open or a level's read stopped (then `failure` is set, and `levels`
// holds those before it).
struct LevelsRead {
    bool refused = false;
    std::string failure;
    std::vector<Delivered> levels;
};

LevelsRead readLevels(const std::string& file, const TagMap& options) {
    LevelsRead read;
    std::istringstream in(file);
    ImageReaderEXR reader;
    if (!reader.open(in, options)) {
        read.refused = true;
        read.failure = reader.failure();
        return read;
    }
    for (int level = 0; reader.seekImage(level); ++level) {
        Delivered d = readSelected(reader);
        if (!d.ok) {
            read.refused = true;
            read.failure = reader.failure();
            return read;
        }
        read.levels.push_back(std::move(d));
    }
    return read;
}

// Whether every pixel of `got` is the pixel of `file` at its place (of the same level, layout and
// type): none of `got` lies beyond what the file holds.
bool holdsTheFilesPixels(const Delivered& got, const Delivered& file) {
    if (got.info.width > file.info.width || got.info.height > file.info.height ||
        got.info.channels != file.info.channels || got.info.dataType != file.info.dataType) {
        return false;
    }
    const size_t pixelBytes = size_t(got.info.channels) * elementSize(got.info.dataType);
    for (size_t y = 0; y < got.info.height; ++y) {
        if (std::memcmp(got.pixels.data() + y * got.info.width * pixelBytes,
                        file.pixels.data() + y * file.info.width * pixelBytes,
                        got.info.width * pixelBytes) != 0) {
            return false;
        }
    }
    return true;
}

// A header whose data window is narrower, wider, shorter or taller than its blocks (a 64 x 48
// file patched), in every coding the library writes, by lines and by tiles of every level mode,
// of halves alone (an opaque alpha among them, whose cells B44A stores flat, in 3 bytes) and of a
// half beside FLOAT and UINT channels. Each read, as stored and as a
// photo, directly and through the front end, is refused naming the cause, or delivers at every
// place of every level the file's own pixel there. A window wider or taller by one always crosses
// into cells, DCT blocks and tiles the blocks do not hold. A B44 or B44A block holds the same bytes
// for any window inside its 4 x 4 cells, so one a column or row short of them reads as the file's
// pixels; five short, the core decoder took the cells beyond the window for the next channel's
// and left the rest of the block unread, and the read delivered noise as pixels.
TEST(ImageReaderEXR, ReadsAWindowThatLiesAboutItsBlocksAsTheFilesPixelsOrRefusesIt) {
    const PixelType H = PixelType::Half;
    struct Lie {
        const char* name;
        int columns;  // added to the window's right edge
        int rows;     // added to its bottom edge
    };
    const Lie kLies[] = {
        {"one column narrower", -1, 0}, {"five columns narrower", -5, 0},
        {"one column wider", 1, 0},     {"one row shorter", 0, -1},
        {"five rows shorter", 0, -5},   {"one row taller", 0, 1},
    };
    struct Channels {
        const char* name;
        std::vector<LibraryChannel> list;
    };
    const Channels kChannels[] = {
        {"halves, the alpha flat", {{"A", H, true}, {"B", H}, {"G", H}, {"R", H}}},
        {"a half, a float and a count",
         {{"G", H}, {"id", PixelType::Float}, {"n", PixelType::UInt}}},
    };
    for (const Compression compression : kEveryCompression) {
        for (const BlockLayout& form : kBlockLayouts) {
            for (const Channels& channels : kChannels) {
                SCOPED_TRACE(std::string(form.name) + ", compression " +
                             std::to_string(int(compression)) + ", " + channels.name);
                LibraryFile spec;
                spec.channels = channels.list;
                spec.window = Box{{0, 0}, {63, 47}};
                spec.compression = compression;
                spec.tiled = form.tiled;
                spec.tileWidth = 16;
                spec.tileHeight = 16;
                spec.levelMode = form.levels;
                const std::string file = writeWithLibrary(spec);
                for (const bool photo : {false, true}) {
                    SCOPED_TRACE(photo ? "as a photo" : "as stored");
                    const TagMap options = photo ? photoColours() : TagMap();
                    const LevelsRead sound = readLevels(file, options);
                    ASSERT_FALSE(sound.refused) << sound.failure;
                    for (const Lie& lie : kLies) {
                        SCOPED_TRACE(lie.name);
                        const std::string lied =
                            exr_oracle::withWiderWindow(file, lie.columns, lie.rows);
                        const LevelsRead read = readLevels(lied, options);
                        if (read.refused) {
                            EXPECT_EQ(read.failure, kCause);
                        }
                        EXPECT_LE(read.levels.size(), sound.levels.size());
                        for (size_t level = 0;
                             level < std::min(read.levels.size(), sound.levels.size()); ++level) {
                            EXPECT_TRUE(
                                holdsTheFilesPixels(read.levels[level], sound.levels[level]))
                                << "level " << level << ", " << read.levels[level].info.width
                                << " x " << read.levels[level].info.height;
                        }
                        // The front end reads the first level alike, or says why not.
                        std::istringstream in(lied);
                        const Image image = readImage(in, ImageFormat::None, ChannelLayout(),
                                                      ImageDataType::None, 0, options);
                        if (read.levels.empty()) {
                            EXPECT_TRUE(image.empty());
                            std::istringstream again(lied);
                            EXPECT_EQ(imageReadFailure(again, ImageFormat::None, 0, options),
                                      kCause);
                        } else {
                            ASSERT_FALSE(image.empty());
                            const Delivered& first = read.levels[0];
                            ASSERT_EQ(image.width, first.info.width);
                            ASSERT_EQ(image.height, first.info.height);
                            const size_t rowBytes = first.pixels.size() / image.height;
                            for (size_t y = 0; y < image.height; ++y) {
                                ASSERT_EQ(std::memcmp(static_cast<const char*>(image.data) +
                                                          y * image.stride,
                                                      first.pixels.data() + y * rowBytes, rowBytes),
                                          0)
                                    << "row " << y;
                            }
                        }
                    }
                }
            }
        }
    }
}

// A file in memory whose stream counts the bytes it delivers (seeks deliver none).
class CountingBuffer : public std::streambuf {
  public:
    explicit CountingBuffer(const std::string& data) : data_(data) {}
    uint64_t delivered() const { return delivered_; }

  protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::streamsize left = std::streamsize(data_.size()) - pos_;
        const std::streamsize k = std::max<std::streamsize>(0, std::min(n, left));
        std::memcpy(s, data_.data() + pos_, size_t(k));
        pos_ += k;
        delivered_ += uint64_t(k);
        return k;
    }
    int_type underflow() override {
        return pos_ < std::streamsize(data_.size()) ? traits_type::to_int_type(data_[size_t(pos_)])
                                                    : traits_type::eof();
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (c != traits_type::eof()) {
            ++pos_;
            ++delivered_;
        }
        return c;
    }
    std::streamsize showmanyc() override { return std::streamsize(data_.size()) - pos_; }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type from = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? off_type(pos_)
                                                          : off_type(data_.size());
        if (from + off < 0 || from + off > off_type(data_.size())) {
            return pos_type(off_type(-1));
        }
        pos_ = std::streamsize(from + off);
        return pos_type(off_type(pos_));
    }
    pos_type seekpos(pos_type at, std::ios_base::openmode mode) override {
        return seekoff(off_type(at), std::ios_base::beg, mode);
    }

  private:
    const std::string& data_;
    std::streamsize pos_ = 0;
    uint64_t delivered_ = 0;
};

// An open reads the header, the offset table and the blocks' leaders, never a block's data (what
// Add Photos reads of a photo); a read of every row or tile of every level reads each block's data
// once, in every coding and by lines and tiles, as stored and as a photo. The open read every
// block (inflating, or decoding it in OpenEXR's core library) and the library then read it again.
TEST(ImageReaderEXR, OpensOnTheLeadersAloneAndReadsEachBlockOnce) {
    constexpr int kWidth = 256;
    constexpr int kHeight = 96;
    for (const Compression compression : kEveryCompression) {
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(std::to_string(int(compression)) + (tiled ? ", mipmap tiles" : ", lines"));
            ValuesFile spec;
            spec.width = kWidth;
            spec.height = kHeight;
            spec.channels = {"R", "G", "B"};
            spec.compression = compression;
            spec.tiled = tiled;
            spec.tileWidth = 32;
            spec.tileHeight = 32;
            spec.mipmap = tiled;
            uint32_t state = 7;
            for (int i = 0; i < kWidth * kHeight * 3; ++i) {
                state = state * 1664525u + 1013904223u;  // noise: blocks that barely compress
                spec.values.push_back(float(state >> 8) / float(1 << 24));
            }
            const std::string file = writeValues(spec);
            for (const bool photo : {false, true}) {
                SCOPED_TRACE(photo ? "as a photo" : "as stored");
                CountingBuffer counted(file);
                std::istream in(&counted);
                ImageReaderEXR reader;
                ASSERT_TRUE(reader.open(in, photo ? photoColours() : TagMap()));
                const uint64_t opened = counted.delivered();
                // The header and table, read a few times over, and a leader of each block.
                EXPECT_LT(opened, file.size() / 8) << "of " << file.size() << " bytes";
                for (int level = 0; reader.seekImage(level); ++level) {
                    ASSERT_TRUE(readSelected(reader).ok) << level;
                }
                EXPECT_LT(counted.delivered() - opened, file.size() + file.size() / 8)
                    << "of " << file.size() << " bytes, " << opened << " at open";
            }
        }
    }
}

// A file whose writer stopped before its offset table (the table's place all zeros: the library
// finds the blocks one after the other) reads as the same file with its table, by lines and by
// tiles of every level mode in every coding; with a window one column wider than its blocks hold
// it is refused, naming the cause, as the file with its table is.
TEST(ImageReaderEXR, ReadsAFileWithoutItsOffsetTableAsWithItAndRefusesOneThatLies) {
    const PixelType H = PixelType::Half;
    for (const Compression compression : kEveryCompression) {
        for (const BlockLayout& form : kBlockLayouts) {
            SCOPED_TRACE(std::string(form.name) + ", compression " +
                         std::to_string(int(compression)));
            LibraryFile spec;
            spec.channels = {{"A", H}, {"G", H}, {"R", H}, {"id", PixelType::Float}};
            spec.window = Box{{-2, 3}, {37, 29}};
            spec.compression = compression;
            spec.tiled = form.tiled;
            spec.tileWidth = 16;
            spec.tileHeight = 8;
            spec.levelMode = form.levels;
            const std::string withTable = writeWithLibrary(spec);
            spec.offsetTable = false;
            const std::string without = writeWithLibrary(spec);
            ASSERT_EQ(without.size(), withTable.size());
            ASSERT_NE(without, withTable);
            std::istringstream a(withTable);
            std::istringstream b(without);
            ImageReaderEXR tabled;
            ImageReaderEXR untabled;
            ASSERT_TRUE(tabled.open(a, TagMap()));
            ASSERT_TRUE(untabled.open(b, TagMap())) << untabled.failure();
            ASSERT_NO_FATAL_FAILURE(expectLevelsAlike(untabled, tabled));
            expectRefused(exr_oracle::withWiderWindow(without, 1), kCause);
        }
    }
}

// An offset table damaged so that it names a sound block in another's place (two entries swapped:
// neighbouring scanline blocks, neighbouring tiles, a tile of one level and one of the next) is
// refused at open naming the cause, in every kind of decoding (here, by the core library, by the
// library's file objects): each block's leader names the block the table says. The blocks' sizes
// are the same, so nothing else would tell, and the read delivered the other block's rows.
TEST(ImageReaderEXR, RefusesAnOffsetTableThatNamesASoundBlockInAnothersPlace) {
    const PixelType H = PixelType::Half;
    struct Case {
        const char* name;
        Compression compression;
        bool tiled;
        LevelMode levels;
        int first;  // the swapped entries, in the table's order
        int second;
    };
    const Case kCases[] = {
        {"lines, none, scanlines 0 and 1", Compression::None, false, LevelMode::One, 0, 1},
        {"lines, ZIP, blocks 1 and 2", Compression::Zip, false, LevelMode::One, 1, 2},
        {"lines, PIZ, blocks 0 and 1", Compression::Piz, false, LevelMode::One, 0, 1},
        {"lines, DWAA, blocks 0 and 1", Compression::Dwaa, false, LevelMode::One, 0, 1},
        {"tiles, RLE, tiles 0 and 1", Compression::Rle, true, LevelMode::One, 0, 1},
        {"tiles, B44, tiles 4 and 5", Compression::B44, true, LevelMode::One, 4, 5},
        // Level 0 has 4 x 3 tiles: 12 is the first of level 1, as large.
        {"mipmap tiles, ZIP, levels 0 and 1", Compression::Zip, true, LevelMode::Mipmap, 0, 12},
        {"ripmap tiles, none, levels (0, 0) and (1, 0)", Compression::None, true, LevelMode::Ripmap,
         0, 12},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LibraryFile spec;
        spec.channels = {{"B", H}, {"G", H}, {"R", H}};
        spec.window = Box{{0, 0}, {63, 47}};
        spec.compression = c.compression;
        spec.tiled = c.tiled;
        spec.tileWidth = 16;
        spec.tileHeight = 16;
        spec.levelMode = c.levels;
        const std::string file = writeWithLibrary(spec);
        expectRefused(exr_oracle::withSwappedBlocks(file, c.first, c.second), kCause);
    }
}

// Luminance and chroma (Y, RY, BY, as OpenEXR's RGBA interface writes them with the chroma
// subsampled) are read as the R, G, B (and A) that interface reconstructs, never as BY, first in
// the file's channel list, taken for a gray; in the codings whose blocks are checked here by the
// samples each channel has on each row (ZIP, PXR24) or by the cells the decoder takes (B44, B44A).
TEST(ImageReaderEXR, ReadsLuminanceChromaAsTheLibrarysRgbaInterfaceDoes) {
    // (Subsampled chroma needs even sizes.)
    constexpr int kWidth = 12;
    constexpr int kHeight = 8;
    std::vector<float> rgba;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Smooth colours, which the subsampled chroma keeps to a few hundredths.
            rgba.insert(rgba.end(), {0.2f + 0.05f * x, 0.6f - 0.03f * y, 0.1f + 0.02f * (x + y),
                                     0.25f * float(x % 4)});
        }
    }
    for (const auto& [compression, alpha] :
         {std::pair{Compression::Zip, false}, std::pair{Compression::Zip, true},
          std::pair{Compression::Pxr24, true}, std::pair{Compression::B44, true},
          std::pair{Compression::B44a, false}}) {
        SCOPED_TRACE(std::string(alpha ? "with alpha" : "without alpha") + ", compression " +
                     std::to_string(int(compression)));
        const std::string file =
            exr_oracle::writeLuminanceChroma(kWidth, kHeight, rgba, alpha, compression);
        ASSERT_TRUE(exr_oracle::hasChannel(file, "BY"));
        const std::vector<float> library = exr_oracle::readRgba(file);
        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        EXPECT_EQ(reader.layout().toString(), alpha ? "RGBA" : "RGB");
        EXPECT_EQ(reader.dataType, ImageDataType::F32);
        EXPECT_FALSE(reader.tiled());
        const Delivered got = readSelected(reader);
        ASSERT_TRUE(got.ok);
        const size_t n = alpha ? 4 : 3;
        ASSERT_EQ(got.pixels.size(), size_t(kWidth) * kHeight * n * sizeof(float));
        std::vector<float> values(got.pixels.size() / sizeof(float));
        std::memcpy(values.data(), got.pixels.data(), got.pixels.size());
        for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(values[p * n + k], library[4 * p + k]) << p << " " << k;
                EXPECT_NEAR(values[p * n + k], rgba[4 * p + k], 0.06) << p << " " << k;
            }
        }
        // Rows asked for out of order give the same.
        std::vector<float> row(kWidth * n);
        ASSERT_TRUE(reader.readRow(kHeight - 1, row.data()));
        EXPECT_EQ(row, std::vector<float>(values.end() - kWidth * n, values.end()));
        ASSERT_TRUE(reader.readRow(0, row.data()));
        EXPECT_EQ(row, std::vector<float>(values.begin(), values.begin() + kWidth * n));
    }
}

// Other subsampled channels have no reconstruction here: refused by name, not reported as a
// damaged file once their pixels fail.
TEST(ImageReaderEXR, RefusesOtherSubsampledChannelsNamingOne) {
    const std::string file = exr_oracle::writeSubsampledChannel("Q");
    std::istringstream in(file);
    ImageReaderEXR reader;
    EXPECT_FALSE(reader.open(in, TagMap()));
    EXPECT_EQ(reader.failure(),
              "an OpenEXR image whose channel \"Q\" is subsampled: only luminance and chroma are "
              "read so");
}

// A channel sampled differently across and down has its samples over a block counted by each
// direction's own sampling: a sound file of one is refused for its subsampling, naming the
// channel, never as damaged; one whose blocks hold the count of another sampling (written so, its
// header then saying otherwise; uncompressed, whose blocks' leaders tell their sizes) is refused as
// damaged.
TEST(ImageReaderEXR, CountsASubsampledChannelsSamplesByEachDirectionsOwnSampling) {
    struct Case {
        const char* name;
        int xs, ys;          // the header's sampling
        int heldXs, heldYs;  // the sampling the blocks hold
        Compression compression;
    };
    const Case kCases[] = {
        {"x 2, y 1, none", 2, 1, 2, 1, Compression::None},
        {"x 1, y 2, none", 1, 2, 1, 2, Compression::None},
        {"x 2, y 4, none", 2, 4, 2, 4, Compression::None},
        {"x 2, y 1, ZIP", 2, 1, 2, 1, Compression::Zip},
        {"x 1, y 2, ZIP", 1, 2, 1, 2, Compression::Zip},
        {"x 4, y 2, ZIP", 4, 2, 4, 2, Compression::Zip},
        // Blocks of the count the across sampling gives down too, and of others.
        {"x 2, y 1, holding x 2, y 2", 2, 1, 2, 2, Compression::None},
        {"x 1, y 2, holding x 1, y 1", 1, 2, 1, 1, Compression::None},
        {"x 2, y 4, holding x 2, y 2", 2, 4, 2, 2, Compression::None},
        {"x 4, y 2, holding x 4, y 4", 4, 2, 4, 4, Compression::None},
        {"x 2, y 1, holding x 1, y 1", 2, 1, 1, 1, Compression::None},
    };
    const std::string kSubsampled =
        "an OpenEXR image whose channel \"Q\" is subsampled: only luminance and chroma are read so";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        exr_oracle::SampledFile spec;
        spec.xSampling = c.heldXs;
        spec.ySampling = c.heldYs;
        spec.compression = c.compression;
        const std::string held = exr_oracle::writeSampledChannel(spec);
        const std::string file = exr_oracle::withChannelSampling(held, "Q", c.xs, c.ys);
        const bool sound = c.xs == c.heldXs && c.ys == c.heldYs;
        ASSERT_EQ(file == held, sound);
        for (const bool photo : {false, true}) {
            SCOPED_TRACE(photo ? "as a photo" : "as stored");
            std::istringstream in(file);
            ImageReaderEXR reader;
            EXPECT_FALSE(reader.open(in, photo ? photoColours() : TagMap()));
            EXPECT_EQ(reader.failure(), sound ? kSubsampled : kCause);
        }
    }
}

// A multi-part file is read as its first part, whose own header says whether it is tiled (the
// version field of a multi-part file never carries the tiled flag): a sound two-part file whose
// first part is tiled (ZIP 16 x 16, and in every coding the core library decodes at open too) or
// mipmapped reads, every level, as the same part written alone does, as stored and as a photo; a
// first part by scanlines too. Such a first part with a window wider than its blocks is refused
// naming that cause. It was refused as though its blocks lied: its tiles were looked for as
// scanlines.
TEST(ImageReaderEXR, ReadsATwoPartFileAsItsFirstPart) {
    struct Case {
        const char* name;
        bool tiled;
        bool mipmap;
        Compression compression;
    };
    const Case kCases[] = {
        {"tiles, ZIP", true, false, Compression::Zip},
        {"mipmap tiles, ZIP", true, true, Compression::Zip},
        {"mipmap tiles, PIZ", true, true, Compression::Piz},
        {"tiles, B44A", true, false, Compression::B44a},
        {"tiles, DWAA", true, false, Compression::Dwaa},
        {"mipmap tiles, none", true, true, Compression::None},
        {"lines, ZIP", false, false, Compression::Zip},
        {"lines, PXR24", false, false, Compression::Pxr24},
    };
    // Tiles of 16 end in a partial one of 4 columns, a whole B44 cell: one column more needs a
    // cell more.
    constexpr int kWidth = 36;
    constexpr int kHeight = 21;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ValuesFile spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.channels = {"R", "G", "B", "A"};
        spec.type = PixelType::Half;
        spec.tiled = c.tiled;
        spec.tileWidth = 16;
        spec.tileHeight = 16;
        spec.mipmap = c.mipmap;
        spec.compression = c.compression;
        for (int i = 0; i < kWidth * kHeight * 4; ++i) {
            spec.values.push_back(i % 4 == 3 ? kAlpha[size_t(i / 4) % 4]
                                             : kLight[size_t(i * 7 / 3) % 12]);
        }
        const std::string alone = writeValues(spec);
        spec.parts = 2;
        const std::string parts = writeValues(spec);
        ASSERT_NE(parts, alone);
        for (const bool photo : {false, true}) {
            SCOPED_TRACE(photo ? "as a photo" : "as stored");
            const TagMap options = photo ? photoColours() : TagMap();
            std::istringstream a(alone);
            std::istringstream b(parts);
            ImageReaderEXR single;
            ImageReaderEXR multi;
            ASSERT_TRUE(single.open(a, options));
            ASSERT_TRUE(multi.open(b, options)) << multi.failure();
            EXPECT_EQ(multi.tiled(), c.tiled);
            EXPECT_EQ(multi.layout().toString(), single.layout().toString());
            int levels = 0;
            for (; single.seekImage(levels); ++levels) {
                SCOPED_TRACE(levels);
                ASSERT_TRUE(multi.seekImage(levels));
                const Delivered want = readSelected(single);
                const Delivered got = readSelected(multi);
                ASSERT_TRUE(want.ok && got.ok);
                EXPECT_TRUE(got.pixels == want.pixels);
            }
            EXPECT_FALSE(multi.seekImage(levels));
            EXPECT_EQ(levels, c.mipmap ? 6 : 1);
        }
        expectRefused(exr_oracle::withWiderWindow(parts, 1), kCause);
    }
}

// Deep data (any number of samples a pixel) is no image of one value a pixel: a deep file, and a
// multi-part file whose first part is deep, are refused saying so, as stored and as a photo.
TEST(ImageReaderEXR, RefusesDeepDataSayingItIsDeep) {
    const struct {
        bool multiPart;
        const char* said;
    } kCases[] = {
        {false,
         "an OpenEXR image of deep data (any number of samples a pixel), which this program does "
         "not read"},
        {true,
         "an OpenEXR image of deep data (any number of samples a pixel, in its first part), which "
         "this program does not read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.multiPart ? "first part" : "single part");
        const std::string file = exr_oracle::writeDeep(c.multiPart);
        for (const bool photo : {false, true}) {
            std::istringstream in(file);
            ImageReaderEXR reader;
            EXPECT_FALSE(reader.open(in, photo ? photoColours() : TagMap()));
            EXPECT_EQ(reader.failure(), c.said);
            std::istringstream again(file);
            ImageInfo info;
            std::string reason;
            EXPECT_FALSE(readImageInfo(again, ImageFormat::None, 0, info, reason,
                                       photo ? photoColours() : TagMap()));
            EXPECT_EQ(reason, c.said);
        }
    }
}

TEST(ImageReaderEXR, ReadsAFileThatDoesNotStartAtTheBeginningOfTheStream) {
    LibraryFile spec;
    spec.channels = {{"G", PixelType::Float}, {"R", PixelType::Float}};
    const std::string file = writeWithLibrary(spec);
    std::istringstream in("prefix bytes" + file);
    in.seekg(12);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    const Delivered d = readSelected(reader);
    ASSERT_TRUE(d.ok);
    expectFixture(d, spec, {1, 0}, spec.window.min, 0);
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(ImageWriterEXR, WritesTheHeaderThatExrheaderReports) {
    if (image_test::findTool("exrheader").empty()) {
        GTEST_SKIP() << "'exrheader' is not installed (Debian package: openexr)";
    }
    struct Case {
        const char* name;
        ImageDataType type;
        const char* compression;  // tag key 5, null for none
        std::vector<std::string> expected;
    };
    const Case kCases[] = {
        {"float RGB + unknown, pxr24",
         ImageDataType::F32,
         "pxr24",
         {"    B, 32-bit floating-point, sampling 1 1\n", "    G, 32-bit floating-point",
          "    R, 32-bit floating-point", "    unknown 3, 32-bit floating-point",
          "compression (type compression): pxr24\n", "dataWindow (type box2i): (0 0) - (6 4)\n",
          "displayWindow (type box2i): (0 0) - (6 4)\n",
          "lineOrder (type lineOrder): increasing y\n", "pixelAspectRatio (type float): 1\n",
          "screenWindowCenter (type v2f): (0 0)\n", "screenWindowWidth (type float): 1\n"}},
        {"uint, default compression",
         ImageDataType::U32,
         nullptr,
         {"    R, 32-bit unsigned integer", "    unknown 3, 32-bit unsigned integer",
          "compression (type compression): zip, "}},
        {"8-bit written as float, piz",
         ImageDataType::U8,
         "piz",
         {"    R, 32-bit floating-point", "compression (type compression): piz\n"}},
    };
    ScratchDirectory dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = request(7, 5, 4, c.type);
        info.R = 0;
        info.G = 1;
        info.B = 2;
        if (c.compression != nullptr) {
            info.tags[ImageTagCompression] = Variant(std::string(c.compression));
        }
        ImageInfo settled;
        const std::string file = writeExr(info, floatSamples(7 * 5 * 4, 3), &settled);
        EXPECT_EQ(settled.dataType,
                  c.type == ImageDataType::U32 ? ImageDataType::U32 : ImageDataType::F32);
        EXPECT_EQ(settled.channels, 4);
        const std::string path = dir.write("out.exr", file);
        std::string report;
        ASSERT_EQ(image_test::runTool({"exrheader", path}, &report), 0);
        for (const std::string& line : c.expected) {
            EXPECT_NE(report.find(line), std::string::npos) << "missing: " << line << report;
        }
    }
}

TEST(ImageWriterEXR, ChoosesTheCompressionByExactName) {
    struct Case {
        const char* text;  // null: no key 5
        Compression expected;
    };
    const Case kCases[] = {
        {"none", Compression::None}, {"rle", Compression::Rle}, {"zips", Compression::Zips},
        {"zip", Compression::Zip},   {"piz", Compression::Piz}, {"pxr24", Compression::Pxr24},
        {"PXR24", Compression::Zip}, {"b44", Compression::Zip}, {"5", Compression::Zip},
        {nullptr, Compression::Zip},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        ImageInfo info = request(3, 2, 1, ImageDataType::F32);
        info.Z = 0;
        if (c.text != nullptr) {
            info.tags[ImageTagCompression] = Variant(std::string(c.text));
        }
        const std::string file = writeExr(info, floatSamples(6, 1));
        EXPECT_EQ(exr_oracle::headerCompression(file), c.expected);
        EXPECT_TRUE(exr_oracle::hasChannel(file, "Z"));
    }
}

TEST(ImageWriterEXR, RoundTripsPixelsThroughTheReaderExactly) {
    struct Case {
        const char* name;
        ImageDataType type;
        int channels;
        int R, G, B, A, Z;
        std::vector<int> readPositions;  // where written channel i comes back
    };
    const Case kCases[] = {
        {"RGBA float", ImageDataType::F32, 4, 0, 1, 2, 3, -1, {0, 1, 2, 3}},
        {"alpha first", ImageDataType::F32, 4, 1, 2, 3, 0, -1, {3, 0, 1, 2}},
        {"depth and an unnamed channel", ImageDataType::F32, 2, -1, -1, -1, -1, 1, {1, 0}},
        {"uint", ImageDataType::U32, 2, 0, -1, -1, -1, -1, {0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint64_t w = 9;
        const uint64_t h = 19;  // more than one 16-line ZIP block
        ImageInfo info = request(w, h, c.channels, c.type);
        info.R = c.R;
        info.G = c.G;
        info.B = c.B;
        info.A = c.A;
        info.Z = c.Z;
        const size_t n = w * h * size_t(c.channels);
        std::vector<uint32_t> samples = floatSamples(n, 23);
        if (c.type == ImageDataType::U32) {
            for (size_t i = 0; i < n; ++i) {
                samples[i] = uint32_t(i * 2654435761u);
            }
        }
        const std::string file = writeExr(info, samples);
        std::istringstream in(file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, TagMap()));
        ASSERT_EQ(reader.channels, c.channels);
        EXPECT_EQ(reader.dataType, c.type);
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        for (size_t p = 0; p < w * h; ++p) {
            for (int i = 0; i < c.channels; ++i) {
                uint32_t got;
                std::memcpy(&got, &d.pixels[(p * c.channels + c.readPositions[i]) * 4], 4);
                ASSERT_EQ(got, samples[p * c.channels + i]) << "pixel " << p << " channel " << i;
            }
        }
    }
}

TEST(ImageWriterEXR, RefusesEmptyOrOversizedImagesWithoutWritingAnything) {
    const ImageInfo kRequests[] = {
        request(0, 4, 1, ImageDataType::F32),
        request(4, 0, 1, ImageDataType::F32),
        request(uint64_t(1) << 31, 1, 1, ImageDataType::F32),
        request(4, 4, -1, ImageDataType::F32),
    };
    for (const ImageInfo& info : kRequests) {
        std::ostringstream out;
        ImageWriterEXR writer;
        EXPECT_FALSE(writer.open(out, info));
        const float row[4] = {};
        EXPECT_FALSE(writer.writeRow(0, row));
        EXPECT_TRUE(writer.close());
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(ImageWriterEXR, TakesRowsOnlyInOrderAndReportsAMissingRowAtClose) {
    std::ostringstream out;
    ImageWriterEXR writer;
    ASSERT_TRUE(writer.open(out, request(2, 3, 1, ImageDataType::F32)));
    const float row[2] = {1.0f, 2.0f};
    EXPECT_FALSE(writer.writeRow(1, row));  // would be read from before the row's memory
    EXPECT_TRUE(writer.writeRow(0, row));
    EXPECT_TRUE(writer.writeRow(1, row));
    EXPECT_FALSE(writer.writeRow(1, row));
    EXPECT_FALSE(writer.close());  // row 2 never came
    EXPECT_TRUE(writer.close());
}

TEST(ImageWriterEXR, ReportsAFullDiskAsAFailedWrite) {
    const uint64_t w = 30;
    const uint64_t h = 40;
    ImageInfo info = request(w, h, 3, ImageDataType::F32);
    info.R = 0;
    info.G = 1;
    info.B = 2;
    info.tags[ImageTagCompression] = Variant(std::string("none"));
    const std::vector<uint32_t> samples = floatSamples(w * h * 3, 29);
    const size_t fullSize = writeExr(info, samples).size();
    for (const size_t limit : {size_t(0), size_t(100), fullSize / 2, fullSize - 1, fullSize}) {
        SCOPED_TRACE(limit);
        codec_test::LimitedStreamBuf buffer(limit);
        std::ostream out(&buffer);
        bool ok = false;
        {
            ImageWriterEXR writer;
            ok = writer.open(out, info);
            for (uint64_t y = 0; ok && y < h; ++y) {
                ok = writer.writeRow(int(y), samples.data() + y * w * 3);
            }
            ok = writer.close() && ok;
        }
        EXPECT_EQ(ok, limit >= fullSize);
        if (limit >= fullSize) {
            EXPECT_EQ(buffer.data().size(), fullSize);
        }
    }
}

TEST(ImageWriterEXR, StoresDepthMapsThroughTheFrontEndWithPxr24) {
    typed_image<float> depth(23, 17, 1);
    for (size_t y = 0; y < depth.height; ++y) {
        for (size_t x = 0; x < depth.width; ++x) {
            depth.at(x, y, 0) = 1.5f + 0.37f * float(x) + 2.1f * float(y);
        }
    }
    depth.Z = 0;
    TagMap tags;
    tags[ImageTagCompression] = Variant(std::string("pxr24"));
    std::stringstream file;
    ASSERT_TRUE(writeImageF32(file, ImageFormat::EXR, depth, tags));

    std::istringstream in(file.str());
    const typed_image<float> back =
        readImageF32(in, ImageFormat::None, ChannelLayout(), 0, TagMap());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.Z, 0);
    for (size_t y = 0; y < depth.height; ++y) {
        for (size_t x = 0; x < depth.width; ++x) {
            // PXR24 keeps 24 of the 32 bits: a relative error below 2^-15.
            EXPECT_NEAR(back.at(x, y, 0), depth.at(x, y, 0), depth.at(x, y, 0) * 3.1e-5f);
        }
    }
}

TEST(ImageReaderEXR, RunsTheLibraryWithoutWorkerThreads) {
    ImageReaderEXR reader;
    EXPECT_EQ(exr_oracle::globalThreadCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Colour transfer

TEST(ExrColourTransfer, MapsOnlyColourChannelsOfFloatPixelsBothWays) {
    ImageInfo header;
    header.channels = 4;
    header.R = 0;
    header.G = 1;
    header.B = 2;
    header.A = 3;
    // Linear values and their sRGB encodings (IEC 61966-2-1).
    const float linear[] = {0.0f, 0.0031308f, 0.5f, 0.0f, 1.0f, 0.18f, 0.001f, 0.7f};
    const float srgb[] = {0.0f, 0.04045f, 0.735357f, 0.0f, 1.0f, 0.461356f, 0.01292f, 0.7f};
    std::vector<float> pixels(std::begin(linear), std::end(linear));
    linearToSrgb(header, pixels.data(), kExrPixelFloat, 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const bool alpha = i % 4 == 3;
        EXPECT_NEAR(pixels[i], alpha ? linear[i] : srgb[i], 2e-5f) << i;
    }
    srgbToLinear(header, pixels.data(), kExrPixelFloat, 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_NEAR(pixels[i], linear[i], 2e-6f) << i;
    }
    std::vector<float> untouched(std::begin(linear), std::end(linear));
    linearToSrgb(header, untouched.data(), kExrPixelUInt, 2);
    EXPECT_EQ(untouched, std::vector<float>(std::begin(linear), std::end(linear)));
}

TEST(ImageReaderEXR, RefusesAnAttributeLongerThanTheFileWithoutAllocatingIt) {
    // OpenEXR allocates an attribute's declared size before reading it: a header attribute that
    // claims 1.8 GB in a file of a few hundred bytes is refused before the library sees it.
    typed_image<float> image(4, 3, 1);
    for (size_t i = 0; i < 12; ++i) {
        image.data[i] = static_cast<float>(i);
    }
    image.I = 0;
    std::stringstream file;
    ASSERT_TRUE(writeImageF32(file, ImageFormat::EXR, image, TagMap()));
    const std::string valid = file.str();
    ASSERT_GT(valid.size(), 8u);
    struct Case {
        const char* name;
        uint32_t size;
        bool opens;
    };
    const auto word = [](uint32_t v) {
        std::string w;
        for (int k = 0; k < 4; ++k) {
            w.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        }
        return w;
    };
    const Case kCases[] = {
        {"honest", 4, true},
        {"1.8 GB", 0x70000000u, false},
        {"negative", 0x80000000u, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string attribute =
            std::string("bogus\0opaqueType\0", 17) + word(c.size) + std::string(4, '\x01');
        std::istringstream in(valid.substr(0, 8) + attribute + valid.substr(8));
        ImageReaderEXR reader;
        EXPECT_EQ(reader.open(in, TagMap()), c.opens);
    }
    // A preview attribute is read by the pixels it declares, not by its size.
    const std::string preview =
        std::string("thumb\0preview\0", 14) + word(8) + word(65536) + word(65536);
    std::istringstream withPreview(valid.substr(0, 8) + preview + valid.substr(8));
    ImageReaderEXR previewReader;
    EXPECT_FALSE(previewReader.open(withPreview, TagMap()));
    // Fuzzer finds: an unknown type declaring 1.6 GB, and a channel list whose declared size
    // disagrees with its content, behind which a 1.8 GB attribute hides.
    for (const char* name : {"forged_attribute_size.exr", "forged_channel_list_size.exr"}) {
        SCOPED_TRACE(name);
        const std::string fuzzed =
            image_test::readBytes(image_test::imageTestDataDir() + "/fuzz/exr/" + name);
        ASSERT_FALSE(fuzzed.empty()) << "fixture missing";
        std::istringstream in(fuzzed);
        ImageReaderEXR reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
    }
}

// An open and a read take memory by what the file holds, not by what its header claims. Each
// forged file, opened (and read where it opens) in a child, maps at most 64 MiB more at its peak
// than before (the child's address space capped far above that, so that a claim the reader obeys
// shows in the peak instead of failing quietly) and is refused or read. Two PIZ files whose
// header OpenEXR's core library (which decodes their blocks) reads otherwise than OpenEXR read as
// OpenEXR reads them: a fuzzer's find, whose v2f attribute declares 1032 bytes (OpenEXR reads its
// 8; the core library skips the 1032 and takes the text after them for an attribute of 1.6 GB),
// and a photo of compressed blocks whose v2f declares 24, where a text attribute holds such a
// claim. An unknown attribute's 1.6 GB, and a channel list whose size disagrees with its content,
// behind which 1.8 GB hides, are refused.
TEST(ImageReaderEXR, OpensForgedHeadersWithinMemoryTheFileBounds) {
#if ORB_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the cap";
#endif
    constexpr uint64_t kBound = uint64_t{64} << 20;
    constexpr uint64_t kRoom = uint64_t{4} << 30;
    const auto fixture = [](const char* name) {
        return image_test::readBytes(image_test::imageTestDataDir() + "/fuzz/exr/" + name);
    };
    // Smooth light, which PIZ compresses.
    ValuesFile photo;
    photo.width = 64;
    photo.height = 48;
    photo.channels = {"R", "G", "B", "A"};
    photo.compression = Compression::Piz;
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            photo.values.insert(photo.values.end(),
                                {0.01f * float(x), 0.02f * float(y), 0.5f, 1.0f});
        }
    }
    struct Case {
        const char* name;
        std::string file;
        bool reads;
    };
    const Case kCases[] = {
        {"forged_attribute_size_piz.exr", fixture("forged_attribute_size_piz.exr"), true},
        {"a PIZ photo whose header misleads the core library",
         exr_oracle::withCoreMisledHeader(writeValues(photo)), true},
        {"forged_attribute_size.exr", fixture("forged_attribute_size.exr"), false},
        {"forged_channel_list_size.exr", fixture("forged_channel_list_size.exr"), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "fixture missing";
        std::vector<std::vector<float>> library;
        if (c.reads) {
            library = readScanlineFloats(c.file, {"R", "G", "B", "A"});
        }
        testing::inCappedChild(kRoom, 60, [&] {
            const uint64_t before = testing::peakMappedBytes();
            if (before == 0) {
                std::fprintf(stderr, "/proc/self/status tells no peak\n");
                return 4;
            }
            for (const bool photo : {false, true}) {
                std::istringstream in(c.file);
                ImageReaderEXR reader;
                if (reader.open(in, photo ? photoColours() : TagMap()) != c.reads) {
                    std::fprintf(stderr, "opened: %d, %s\n", int(!c.reads),
                                 reader.failure().c_str());
                    return 1;
                }
                if (!c.reads) {
                    continue;
                }
                const Delivered d = readSelected(reader);
                if (!d.ok || d.info.channels != 4) {
                    std::fprintf(stderr, "read: %s\n", reader.failure().c_str());
                    return 2;
                }
                for (size_t i = 0; i < library[0].size() * 4; ++i) {
                    const float v = library[i % 4][i / 4];
                    if (photo ? samplesOf<uint16_t>(d)[i] !=
                                    (i % 4 == 3 ? scaledCodeOf(v) : srgbCodeOf(v))
                              : samplesOf<float>(d)[i] != v) {
                        std::fprintf(stderr, "sample %zu differs\n", i);
                        return 3;
                    }
                }
            }
            const uint64_t grown = testing::peakMappedBytes() - before;
            if (grown > kBound) {
                std::fprintf(stderr, "the peak grew by %llu bytes\n",
                             static_cast<unsigned long long>(grown));
                return 5;
            }
            return 0;
        });
    }
}

TEST(ImageReaderEXR, RefusesAtOpenLinesWhoseBuffersExceedTheBudget) {
    // A fuzzer find: a data window millions of pixels wide, for which OpenEXR would set up 2 GB
    // of line buffers as the file is opened. Refused by the decoding budget before that, also
    // when only the header is asked for.
    const std::string file =
        image_test::readBytes(image_test::imageTestDataDir() + "/fuzz/exr/forged_line_width.exr");
    ASSERT_FALSE(file.empty()) << "fixture missing";
    const ScopedDecodeBudget budget(uint64_t{64} << 20);
    std::istringstream in(file);
    ImageInfo info;
    EXPECT_THROW((void)readImageInfo(in, ImageFormat::EXR, 0, info), DecodeBudgetExceeded);

    // An honest file opens under a budget that holds its line buffers.
    typed_image<float> image(300, 40, 1);
    for (size_t i = 0; i < 300 * 40; ++i) {
        image.data[i] = static_cast<float>(i % 97);
    }
    image.I = 0;
    std::stringstream honest;
    ASSERT_TRUE(writeImageF32(honest, ImageFormat::EXR, image, TagMap()));
    std::istringstream again(honest.str());
    EXPECT_TRUE(readImageInfo(again, ImageFormat::EXR, 0, info));
    EXPECT_EQ(info.width, 300u);
}

// ---------------------------------------------------------------------------------------------
// A photo's colours

// The sRGB encoding (IEC 61966-2-1) of a linear value, clipped to 0..1 (NaN 0), as a 16-bit code.
int srgbCodeOf(double v) {
    if (std::isnan(v) || v <= 0) {
        return 0;
    }
    if (v >= 1) {
        return 65535;
    }
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(e * 65535));
}

// An alpha (or other channel) as a 16-bit code: scaled, clipped, NaN 0.
int scaledCodeOf(double v) {
    if (std::isnan(v) || v <= 0) {
        return 0;
    }
    return v >= 1 ? 65535 : int(std::lround(v * 65535));
}

TagMap photoColours() {
    TagMap options;
    options[ImageTagPhotoColors] = Variant(1);
    return options;
}

// Every form of a photo's light (half and float; RGB, RGBA, luminance alone and with alpha,
// luminance and chroma; scanlines and tiles, a mipmap level) read with ImageTagPhotoColors gives
// U16: the colour channels the sRGB codes of the light the file holds (the same file read
// without the option, whose floats are the values written), the alpha scaled; the header read
// with the option says U16, without it F32, as before.
TEST(ImageReaderEXR, ReadsAPhotosLightAsSrgbCodesInEveryForm) {
    const PixelType H = PixelType::Half;
    const PixelType F = PixelType::Float;
    struct Form {
        const char* name;
        std::vector<std::string> channels;  // empty: luminance and chroma
        PixelType type;
        bool alpha;
        bool tiled;
        int level;  // a mipmap level read beside level 0
    };
    const Form kForms[] = {
        {"half RGB", {"R", "G", "B"}, H, false, false, 0},
        {"float RGB", {"R", "G", "B"}, F, false, false, 0},
        {"half RGBA", {"R", "G", "B", "A"}, H, true, false, 0},
        {"float RGBA tiles", {"R", "G", "B", "A"}, F, true, true, 0},
        {"half RGB mipmap", {"R", "G", "B"}, H, false, true, 1},
        {"half Y", {"Y"}, H, false, false, 0},
        {"float Y tiles", {"Y"}, F, false, true, 0},
        {"half Y and A mipmap", {"Y", "A"}, H, true, true, 2},
        {"luminance and chroma", {}, H, false, false, 0},
        {"luminance, chroma and alpha", {}, H, true, false, 0},
    };
    const int width = 16;  // one column per light value
    const int height = 6;  // tiles of 4 leave a part beyond the edge
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        std::string file;
        if (form.channels.empty()) {
            std::vector<float> rgba;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (int j = 0; j < 3; ++j) {
                        rgba.push_back(kLight[size_t(x + 5 * j + 3 * y) % kLight.size()]);
                    }
                    rgba.push_back(kAlpha[size_t(x + y) % kAlpha.size()]);
                }
            }
            file = exr_oracle::writeLuminanceChroma(width, height, rgba, form.alpha);
            ASSERT_TRUE(exr_oracle::hasChannel(file, "BY"));
        } else {
            ValuesFile spec;
            spec.width = width;
            spec.height = height;
            spec.channels = form.channels;
            spec.type = form.type;
            spec.tiled = form.tiled;
            spec.mipmap = form.level > 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (size_t j = 0; j < form.channels.size(); ++j) {
                        spec.values.push_back(form.channels[j] == "A"
                                                  ? kAlpha[size_t(x + y) % kAlpha.size()]
                                                  : kLight[(x + 5 * j + 3 * y) % kLight.size()]);
                    }
                }
            }
            file = writeValues(spec);
        }
        for (const int level : {0, form.level}) {
            SCOPED_TRACE(level);
            std::istringstream asStoredIn(file);
            ImageReaderEXR asStored;
            ASSERT_TRUE(asStored.open(asStoredIn, TagMap()));
            EXPECT_EQ(asStored.dataType, ImageDataType::F32);
            ASSERT_TRUE(asStored.seekImage(level));
            const Delivered light = readSelected(asStored);
            ASSERT_TRUE(light.ok);

            std::istringstream in(file);
            ImageReaderEXR reader;
            ASSERT_TRUE(reader.open(in, photoColours()));
            EXPECT_EQ(reader.dataType, ImageDataType::U16);
            EXPECT_EQ(reader.layout().toString(), asStored.layout().toString());
            EXPECT_EQ(reader.tiled(), form.tiled);
            ASSERT_TRUE(reader.seekImage(level));
            EXPECT_EQ(reader.width, asStored.width);
            const Delivered codes = readSelected(reader);
            ASSERT_TRUE(codes.ok);

            const std::vector<float> floats = samplesOf<float>(light);
            const std::vector<uint16_t> got = samplesOf<uint16_t>(codes);
            ASSERT_EQ(got.size(), floats.size());
            const size_t n = size_t(reader.channels);
            const bool colourRoles = reader.R >= 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int c = int(i % n);
                const bool colour =
                    colourRoles ? (c == reader.R || c == reader.G || c == reader.B) : c != reader.A;
                const int expected = colour ? srgbCodeOf(floats[i]) : scaledCodeOf(floats[i]);
                ASSERT_EQ(got[i], expected)
                    << "pixel " << i / n << " channel " << c << " of light " << floats[i];
            }
            if (form.channels.empty() || level > 0) {
                continue;
            }
            // The floats read as stored are the values written (as a HALF holds them).
            for (size_t i = 0; i < floats.size(); ++i) {
                const size_t p = i / n;
                const int x = int(p % width);
                const int y = int(p / width);
                const int c = int(i % n);
                const float written = c == reader.A ? kAlpha[size_t(x + y) % kAlpha.size()]
                                      : form.channels.size() == 1 || reader.R < 0
                                          ? kLight[size_t(x + 3 * y) % kLight.size()]
                                          : kLight[size_t(x + 5 * c + 3 * y) % kLight.size()];
                const float stored = form.type == H ? exr_oracle::halfRounded(written) : written;
                if (std::isnan(stored)) {
                    EXPECT_TRUE(std::isnan(floats[i])) << i;
                } else {
                    EXPECT_EQ(floats[i], stored) << i;
                }
            }
        }
        // The header a caller reads says what the pixels will be.
        ImageInfo info;
        std::string reason;
        std::istringstream header(file);
        ASSERT_TRUE(readImageInfo(header, ImageFormat::None, 0, info, reason, photoColours()));
        EXPECT_EQ(info.dataType, ImageDataType::U16);
        std::istringstream plain(file);
        ASSERT_TRUE(readImageInfo(plain, ImageFormat::None, 0, info, reason, TagMap()));
        EXPECT_EQ(info.dataType, ImageDataType::F32);
        std::istringstream whole(file);
        const Image image = readImage(whole, ImageFormat::None, ChannelLayout(),
                                      ImageDataType::None, 0, photoColours());
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image.dataType, ImageDataType::U16);
    }
}

// The codes of the curve's own values, as IEC 61966-2-1 gives them: both sides of its threshold,
// white, light beyond it and what is no light.
TEST(ImageReaderEXR, EncodesTheCurvesValuesToTheirCodes) {
    const std::vector<float> light = {0.0f,  0.0031307f, 0.0031309f, 0.003f, 0.0032f, 0.18f, 0.5f,
                                      0.99f, 1.0f,       1.001f,     -0.25f, kNaN,    kInf,  -kInf};
    const std::vector<int> codes = {0,     2651,  2651,  2540, 2708, 30235, 48192,
                                    65246, 65535, 65535, 0,    0,    65535, 0};
    ValuesFile spec;
    spec.width = int(light.size());
    spec.height = 1;
    spec.channels = {"Y"};
    spec.type = PixelType::Float;
    spec.values = light;
    const std::string file = writeValues(spec);
    std::istringstream in(file);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, photoColours()));
    ASSERT_EQ(reader.dataType, ImageDataType::U16);
    std::vector<uint16_t> row(light.size());
    ASSERT_TRUE(reader.readRow(0, row.data()));
    for (size_t i = 0; i < light.size(); ++i) {
        EXPECT_EQ(row[i], codes[i]) << "light " << light[i];
    }
}

// A photo's pixels are its colours (R, G, B) or its grey, and its alpha: every other channel (a
// depth, an id, normals, a channel of no role's name beside a named colour or luminance) is left
// out, never encoded as colour or alpha. Read as a photo, each file gives what the same file of
// the photo's channels alone gives, layout and codes; read as stored it keeps every channel. A
// grey beside a depth was read as white: the depth, first in the delivered pixel, was taken for
// the grey. Without a colour or a channel "Y", the channels of no role's name are the light ("N"
// beside a depth); a layer's luminance ("diffuse.Y") is a "Y", so a channel of no role beside it
// stays out.
TEST(ImageReaderEXR, ReadsAPhotoAsItsColoursOrGreyAndAlphaLeavingOtherChannelsOut) {
    const PixelType H = PixelType::Half;
    const PixelType F = PixelType::Float;
    struct Case {
        const char* name;
        std::vector<std::string> channels;  // of the file, in its own order
        PixelType type;
        std::vector<std::string> photo;  // the twin's channels: the photo's alone
        bool tiled = false;
    };
    const Case kCases[] = {
        {"half Y and Z", {"Y", "Z"}, H, {"Y"}},
        {"float Y, A and Z", {"Y", "A", "Z"}, F, {"Y", "A"}},
        {"N and Z", {"N", "Z"}, H, {"N"}},
        {"half Y and Z, mipmap tiles", {"Y", "Z"}, H, {"Y"}, true},
        {"Y beside a channel of no role", {"N", "Y"}, H, {"Y"}},
        {"Y beside a layer's depth", {"Y", "beauty.Z"}, F, {"Y"}},
        {"a layer's Y and its depth", {"beauty.Y", "beauty.Z"}, H, {"beauty.Y"}},
        {"a layer's Y beside its depth and a channel of no role",
         {"diffuse.Y", "diffuse.Z", "N"},
         F,
         {"diffuse.Y"}},
        {"R, G, B beside Z and normals", {"R", "G", "B", "Z", "N.x", "N.y"}, H, {"R", "G", "B"}},
        {"R, G, B, A beside a depth", {"R", "G", "B", "A", "depth"}, F, {"R", "G", "B", "A"}},
        {"grey, alpha and depth of their long names",
         {"Luma", "alpha", "depth"},
         H,
         {"Luma", "alpha"}},
    };
    constexpr int kWidth = 9;
    constexpr int kHeight = 6;
    // The same sample for a channel's name wherever it stands: 0.25 to 1 for an alpha, 2 to 5
    // (white, were it light) for a depth and the other channels, light for the colours and greys.
    const std::vector<std::string> alphas = {"A", "alpha"};
    const std::vector<std::string> lights = {"R", "G",    "B",        "Y",
                                             "N", "Luma", "beauty.Y", "diffuse.Y"};
    const auto sampleOf = [&](const std::string& name, int x, int y) {
        const int h = int(std::hash<std::string>()(name) % 7);
        if (std::find(alphas.begin(), alphas.end(), name) != alphas.end()) {
            return 0.25f + 0.125f * float((x + y + h) % 7);
        }
        if (std::find(lights.begin(), lights.end(), name) != lights.end()) {
            return kLight[size_t(x + 3 * y + h) % 12];  // finite light, beyond white too
        }
        return 2.0f + 0.5f * float((x + 2 * y + h) % 7);
    };
    const auto fileOf = [&](const std::vector<std::string>& names, PixelType type, bool tiled) {
        ValuesFile spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.channels = names;
        spec.type = type;
        spec.tiled = tiled;
        spec.mipmap = tiled;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (const std::string& name : names) {
                    spec.values.push_back(sampleOf(name, x, y));
                }
            }
        }
        return writeValues(spec);
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string file = fileOf(c.channels, c.type, c.tiled);
        const std::string twin = fileOf(c.photo, c.type, c.tiled);
        std::istringstream in(file);
        std::istringstream twinIn(twin);
        ImageReaderEXR reader;
        ImageReaderEXR twinReader;
        ASSERT_TRUE(reader.open(in, photoColours())) << reader.failure();
        ASSERT_TRUE(twinReader.open(twinIn, photoColours())) << twinReader.failure();
        EXPECT_EQ(reader.channels, int(c.photo.size()));
        EXPECT_EQ(reader.layout().toString(), twinReader.layout().toString());
        EXPECT_EQ(reader.Z, -1);
        EXPECT_EQ(reader.dataType, ImageDataType::U16);
        ASSERT_NO_FATAL_FAILURE(expectLevelsAlike(reader, twinReader));
        // As stored, every channel as before.
        std::istringstream plain(file);
        ImageReaderEXR stored;
        ASSERT_TRUE(stored.open(plain, TagMap()));
        EXPECT_EQ(stored.channels, int(c.channels.size()));
        EXPECT_EQ(stored.dataType, ImageDataType::F32);
    }
}

// Files that hold no photo: all-UINT channels hold identifiers or counts, not light, as do
// colours or a luminance held as UINT beside float channels, and a file of no colour or luminance
// channel (a depth alone, an alpha alone) has no colours. Read as a photo each is refused, saying
// why (naming the channel of numbers); read as stored each gives what it holds, as before. One
// channel of light beside them (a float among unnamed UINTs, a luminance beside a depth) makes a
// photo.
TEST(ImageReaderEXR, RefusesFilesThatHoldNoPhotoAsAPhotoAndReadsThemAsStored) {
    const PixelType U = PixelType::UInt;
    const PixelType F = PixelType::Float;
    const PixelType H = PixelType::Half;
    const std::string kNumbers =
        "an OpenEXR image whose channels are all UINT: numbers (identifiers, counts), not light, "
        "so no photo";
    struct Case {
        const char* name;
        std::vector<LibraryChannel> channels;
        ImageDataType stored;
        std::vector<int> positions;
        std::string refusal;  // empty: read as a photo
    };
    const Case kCases[] = {
        {"all UINT", {{"id", U}, {"mask", U}}, ImageDataType::U32, {0, 1}, kNumbers},
        {"UINT R, G, B", {{"B", U}, {"G", U}, {"R", U}}, ImageDataType::U32, {2, 1, 0}, kNumbers},
        {"UINT and one float", {{"id", U}, {"mask", F}}, ImageDataType::F32, {0, 1}, ""},
        {"depth alone",
         {{"Z", F}},
         ImageDataType::F32,
         {0},
         "an OpenEXR image of no colour or luminance channel (only \"Z\"), so no photo"},
        {"alpha alone",
         {{"A", H}},
         ImageDataType::F32,
         {0},
         "an OpenEXR image of no colour or luminance channel (only \"A\"), so no photo"},
        {"alpha and depth",
         {{"A", H}, {"depth", F}},
         ImageDataType::F32,
         {0, 1},
         "an OpenEXR image of no colour or luminance channel (only \"A\", \"depth\"), so no "
         "photo"},
        {"luminance beside a depth", {{"Y", H}, {"Z", F}}, ImageDataType::F32, {1, 0}, ""},
        // Colour or luminance held as UINT is numbers too, whatever else the file holds.
        {"UINT R, G, B beside a float depth",
         {{"B", U}, {"G", U}, {"R", U}, {"Z", F}},
         ImageDataType::F32,
         {2, 1, 0, 3},
         "an OpenEXR image whose channel \"R\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
        {"UINT Y beside a float alpha",
         {{"A", F}, {"Y", U}},
         ImageDataType::F32,
         {0, 1},
         "an OpenEXR image whose channel \"Y\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
        {"UINT G among float R and B",
         {{"B", F}, {"G", U}, {"R", F}},
         ImageDataType::F32,
         {2, 1, 0},
         "an OpenEXR image whose channel \"G\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
        {"a UINT unnamed channel beside a float depth",
         {{"Z", F}, {"id", U}},
         ImageDataType::F32,
         {0, 1},
         "an OpenEXR image whose channel \"id\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LibraryFile spec;
        spec.channels = c.channels;
        const std::string file = writeWithLibrary(spec);
        std::istringstream in(file);
        ImageReaderEXR reader;
        if (c.refusal.empty()) {
            ASSERT_TRUE(reader.open(in, photoColours()));
            EXPECT_EQ(reader.dataType, ImageDataType::U16);
            EXPECT_TRUE(readSelected(reader).ok);
        } else {
            EXPECT_FALSE(reader.open(in, photoColours()));
            EXPECT_EQ(reader.failure(), c.refusal);
            std::istringstream header(file);
            ImageInfo info;
            std::string reason;
            EXPECT_FALSE(readImageInfo(header, ImageFormat::None, 0, info, reason, photoColours()));
            EXPECT_EQ(reason, c.refusal);
        }
        std::istringstream plain(file);
        ImageReaderEXR stored;
        ASSERT_TRUE(stored.open(plain, TagMap()));
        EXPECT_EQ(stored.failure(), "");
        EXPECT_EQ(stored.dataType, c.stored);
        const Delivered d = readSelected(stored);
        ASSERT_TRUE(d.ok);
        expectFixture(d, spec, c.positions, spec.window.min, 0);
    }
}

// A half holds one of 65,536 values: a photo's codes of an all-half file come from a table of
// them. Every half (zeros, denormals, normals, inf and NaN of both signs) in every colour channel
// and the alpha gives the code its float gives: that of the same values in a FLOAT file, read
// sample by sample, and that of the sRGB curve (or the scale) computed here.
TEST(ImageReaderEXR, MapsEveryHalfToTheCodeItsFloatGives) {
    constexpr int kSide = 256;  // one pixel per half
    const std::vector<std::string> names = {"R", "G", "B", "A"};
    std::vector<uint16_t> bits;
    std::vector<float> values;
    for (uint32_t i = 0; i < uint32_t(kSide * kSide); ++i) {
        // Each channel holds every half once, in an order of its own.
        for (const uint32_t b : {i, (i * 40503u + 7u) & 0xFFFFu, i ^ 0x8000u, (i * 9u) & 0xFFFFu}) {
            bits.push_back(uint16_t(b));
            values.push_back(exr_oracle::halfValue(uint16_t(b)));
        }
    }
    const std::string halves = exr_oracle::writeHalfBits(kSide, kSide, names, bits);
    ValuesFile spec;
    spec.width = kSide;
    spec.height = kSide;
    spec.channels = names;
    spec.type = PixelType::Float;
    spec.values = values;
    const std::string floats = writeValues(spec);
    std::vector<std::vector<uint16_t>> codes;
    for (const std::string* file : {&halves, &floats}) {
        std::istringstream in(*file);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, photoColours()));
        ASSERT_EQ(reader.dataType, ImageDataType::U16);
        ASSERT_EQ(reader.layout().toString(), "RGBA");
        const Delivered d = readSelected(reader);
        ASSERT_TRUE(d.ok);
        codes.push_back(samplesOf<uint16_t>(d));
    }
    ASSERT_EQ(codes[0].size(), values.size());
    size_t differ = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool alpha = i % 4 == 3;
        const int expected = alpha ? scaledCodeOf(values[i]) : srgbCodeOf(values[i]);
        differ += codes[0][i] != codes[1][i];
        wrong += codes[0][i] != expected;
        if (codes[0][i] != expected && wrong < 5) {
            ADD_FAILURE() << "half 0x" << std::hex << bits[i] << std::dec << " (" << values[i]
                          << ") gives " << codes[0][i] << ", not " << expected;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(wrong, 0u);
}

// The file's chromaticities are reported with the light as stored (not with a photo's colours,
// which are sRGB's) and written back for pixels written as given, so that a copy of the light
// keeps its meaning; a photo's codes written as their light are sRGB's and say none.
TEST(ImageReaderEXR, ReportsTheChromaticitiesThatTheWriterWritesBack) {
    const std::vector<float> ap0 = {0.7347f, 0.2653f, 0.0f,     1.0f,
                                    0.0001f, -0.077f, 0.32168f, 0.33767f};
    ValuesFile spec;
    spec.width = 3;
    spec.height = 2;
    spec.channels = {"R", "G", "B"};
    spec.type = PixelType::Half;
    spec.values = std::vector<float>(18, 0.25f);
    spec.chromaticities = ap0;
    const std::string file = writeValues(spec);
    std::istringstream in(file);
    TagMap readTags;
    const Image light = readImage(in, ImageFormat::EXR, ChannelLayout(), ImageDataType::None, 0,
                                  TagMap(), &readTags);
    ASSERT_FALSE(light.empty());
    std::istringstream header(file);
    ImageInfo info;
    std::string reason;
    ASSERT_TRUE(readImageInfo(header, ImageFormat::EXR, 0, info, reason, TagMap()));
    // The header's own read and the pixels' read report the same.
    for (const TagMap* tags : {&info.tags, &readTags}) {
        ASSERT_EQ(tags->count(ImageTagChromaticities), 1u);
        const std::vector<double> stated = tags->at(ImageTagChromaticities).toDoubleVector();
        ASSERT_EQ(stated.size(), 8u);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(float(stated[k]), ap0[k]) << k;
        }
    }
    std::istringstream asPhoto(file);
    ASSERT_TRUE(readImageInfo(asPhoto, ImageFormat::EXR, 0, info, reason, photoColours()));
    EXPECT_EQ(info.tags.count(ImageTagChromaticities), 0u);

    // Written back with the tag: as given (with or without the photo option, floats are light),
    // the attribute; a photo's 16-bit codes, none.
    std::istringstream again(file);
    const Image codes =
        readImage(again, ImageFormat::EXR, ChannelLayout(), ImageDataType::None, 0, photoColours());
    ASSERT_EQ(codes.dataType, ImageDataType::U16);
    struct Case {
        const char* name;
        const Image* image;
        bool photo;
        bool stated;
    };
    const Case kCases[] = {
        {"light", &light, false, true},
        {"light, photo option", &light, true, true},
        {"codes as values", &codes, false, true},
        {"a photo's codes", &codes, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TagMap tags = c.photo ? photoColours() : TagMap();
        tags[ImageTagChromaticities] = readTags.at(ImageTagChromaticities);
        std::ostringstream out;
        ASSERT_TRUE(writeImage(out, ImageFormat::EXR, *c.image, tags));
        EXPECT_EQ(exr_oracle::fileChromaticities(out.str()), c.stated ? ap0 : std::vector<float>());
    }
}

// Colours of other primaries (ACES AP0 with its own white) are the sRGB codes of the same
// colour: OpenEXR's RGBtoXYZ of the file's chromaticities, the white adapted by Bradford,
// XYZtoRGB of sRGB's; the file's white is sRGB's white and its grays stay gray. Chromaticities
// stated as Rec. 709's, or none, change nothing. Float and half samples alike, by lines and by
// tiles: a half photo's codes are those of its float twin (the same values in floats).
TEST(ImageReaderEXR, TakesColoursOfOtherPrimariesToSrgbs) {
    const std::vector<float> ap0 = {0.7347f, 0.2653f, 0.0f,     1.0f,
                                    0.0001f, -0.077f, 0.32168f, 0.33767f};
    const std::vector<float> rec709 = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    // White, a gray, a dark gray, the photo's colour, strong colours, light beyond white.
    const std::vector<float> rgb = {1.0f,   1.0f,  1.0f,  0.18f, 0.18f, 0.18f, 0.002f, 0.002f,
                                    0.002f, 0.32f, 0.30f, 0.30f, 0.6f,  0.1f,  0.05f,  0.05f,
                                    0.4f,   0.1f,  0.1f,  0.1f,  0.7f,  2.0f,  1.5f,   0.3f};
    const size_t pixels = rgb.size() / 3;
    // Rec. 709's primaries with another white: D50 (ICC's), D60 (ACES'), and D65 moved by just
    // more than the tolerance (1e-4) the white is compared within, and by just less.
    const auto rec709White = [&](float x, float y) {
        std::vector<float> c = rec709;
        c[6] = x;
        c[7] = y;
        return c;
    };
    struct Case {
        const char* name;
        std::vector<float> chromaticities;
        bool converted;
        bool strongerRed;  // wider primaries than sRGB's
    };
    const Case kCases[] = {
        {"ACES AP0", ap0, true, true},
        {"Rec. 709 stated", rec709, false, false},
        {"none stated", {}, false, false},
        {"Rec. 709, D50 white", rec709White(0.3457f, 0.3585f), true, false},
        {"Rec. 709, D60 white", rec709White(0.32168f, 0.33767f), true, false},
        {"Rec. 709, D65 moved by 2e-4", rec709White(0.3129f, 0.3290f), true, false},
        {"Rec. 709, D65 moved by 5e-5", rec709White(0.31275f, 0.3290f), false, false},
    };
    struct Sample {
        const char* name;
        PixelType type;
        bool tiled;
    };
    const Sample kSamples[] = {
        {"float lines", PixelType::Float, false},
        {"half lines", PixelType::Half, false},
        {"half tiles", PixelType::Half, true},
    };
    // The photo's codes of `values` in samples of `type`, by lines or by 4 x 4 tiles.
    const auto codesOf = [&](const Case& c, const std::vector<float>& values, PixelType type,
                             bool tiled) {
        ValuesFile spec;
        spec.width = int(pixels);
        spec.height = 1;
        spec.channels = {"R", "G", "B"};
        spec.type = type;
        spec.values = values;
        spec.chromaticities = c.chromaticities;
        spec.tiled = tiled;
        const std::string file = writeValues(spec);
        std::istringstream in(file);
        ImageReaderEXR reader;
        EXPECT_TRUE(reader.open(in, photoColours()));
        EXPECT_EQ(reader.dataType, ImageDataType::U16);
        EXPECT_EQ(reader.tiled(), tiled);
        const Delivered d = readSelected(reader);
        EXPECT_TRUE(d.ok);
        return samplesOf<uint16_t>(d);
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const Sample& sample : kSamples) {
            SCOPED_TRACE(sample.name);
            std::vector<float> values = rgb;
            if (sample.type == PixelType::Half) {
                for (float& v : values) {
                    v = exr_oracle::halfRounded(v);
                }
            }
            const std::vector<uint16_t> row = codesOf(c, values, sample.type, sample.tiled);
            ASSERT_EQ(row.size(), rgb.size());
            for (size_t p = 0; p < pixels; ++p) {
                const double in3[3] = {values[3 * p], values[3 * p + 1], values[3 * p + 2]};
                double srgb[3] = {in3[0], in3[1], in3[2]};
                if (c.converted) {
                    exr_oracle::linearSrgbOf(c.chromaticities, in3, srgb);
                }
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(row[3 * p + k], srgbCodeOf(srgb[k]), c.converted ? 2 : 0)
                        << "pixel " << p << " channel " << k;
                }
            }
            // The file's white is white, its grays are gray: the white was adapted.
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(row[k], 65535, 1);
                EXPECT_NEAR(row[3 + k], srgbCodeOf(values[3]), 2);
                EXPECT_NEAR(row[6 + k], srgbCodeOf(values[6]), 2);
            }
            if (c.strongerRed) {
                // Its strong red is stronger still in sRGB's primaries (no longer equal to the
                // file's).
                EXPECT_GT(row[12], srgbCodeOf(values[12]) + 2000);
            }
            if (c.converted && !c.strongerRed) {
                // Another white moves the colours (a file taken as sRGB would keep them).
                int moved = 0;
                for (size_t k = 12; k < rgb.size(); ++k) {
                    moved = std::max(moved, std::abs(int(row[k]) - srgbCodeOf(values[k])));
                }
                EXPECT_GT(moved, std::abs(c.chromaticities[6] - 0.3127f) < 1e-3f ? 20 : 100);
            }
            if (sample.type == PixelType::Half) {
                EXPECT_EQ(row, codesOf(c, values, PixelType::Float, false));
            }
        }
    }
}

// A photo's codes written with ImageTagPhotoColors are their light, decoded by the sRGB curve
// (IEC 61966-2-1, computed here), alpha scaled; read back as a photo they are the same codes in
// 16 bits. Every 16-bit code comes back exactly. Without the option, and for float pixels, the
// values are scaled as they always were. A grey image's one colour channel (of no role or the I
// role, alone or beside an alpha) is written as "Y", so that OpenEXR's RGBA interface finds a
// luminance file; two channels of no role stay unnamed.
TEST(ImageWriterEXR, WritesAPhotosCodesAsTheirLightThatReadBackAsTheCodes) {
    const auto decoded = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    struct Case {
        const char* name;
        ImageDataType type;
        int channels;
        int R, G, B, A;
        std::vector<std::string> names;  // of the written channels, in their order
        std::string colour;              // per written channel: 'c' colour, 'a' alpha
        std::string rgba;                // the channels OpenEXR's RGBA interface finds
        int I = -1;
    };
    const ImageDataType U8 = ImageDataType::U8;
    const ImageDataType U16 = ImageDataType::U16;
    const Case kCases[] = {
        {"8-bit RGB", U8, 3, 0, 1, 2, -1, {"R", "G", "B"}, "ccc", "RGB"},
        {"8-bit RGBA", U8, 4, 0, 1, 2, 3, {"R", "G", "B", "A"}, "ccca", "RGBA"},
        {"8-bit grey", U8, 1, -1, -1, -1, -1, {"Y"}, "c", "Y"},
        {"8-bit grey and alpha", U8, 2, -1, -1, -1, 1, {"Y", "A"}, "ca", "AY"},
        {"8-bit alpha and grey", U8, 2, -1, -1, -1, 0, {"A", "Y"}, "ac", "AY"},
        {"8-bit grey of the I role", U8, 1, -1, -1, -1, -1, {"Y"}, "c", "Y", 0},
        {"8-bit grey of the I role and alpha", U8, 2, -1, -1, -1, 1, {"Y", "A"}, "ca", "AY", 0},
        {"8-bit two channels of no role",
         U8,
         2,
         -1,
         -1,
         -1,
         -1,
         {"unknown 0", "unknown 1"},
         "cc",
         ""},
        {"16-bit grey, every code", U16, 1, -1, -1, -1, -1, {"Y"}, "c", "Y"},
        {"16-bit RGB", U16, 3, 0, 1, 2, -1, {"R", "G", "B"}, "ccc", "RGB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool wide = c.type == ImageDataType::U16;
        const double most = wide ? 65535.0 : 255.0;
        const size_t w = 256;
        const size_t h = wide && c.channels == 1 ? 256 : 3;
        typed_image<unsigned short> words(w, h, c.channels);
        typed_image<unsigned char> bytes(w, h, c.channels);
        std::vector<uint32_t> codes(w * h * size_t(c.channels));
        for (size_t i = 0; i < codes.size(); ++i) {
            codes[i] = uint32_t(wide ? (c.channels == 1 ? i : i * 40503u % 65536u) : i * 7 % 256);
            const size_t p = i / size_t(c.channels);
            const int j = int(i % size_t(c.channels));
            words.at(p % w, p / w, j) = static_cast<unsigned short>(codes[i]);
            bytes.at(p % w, p / w, j) = static_cast<unsigned char>(codes[i]);
        }
        Image image = wide ? Image(words) : Image(bytes);
        image.R = c.R;
        image.G = c.G;
        image.B = c.B;
        image.A = c.A;
        image.I = c.I;
        for (const bool photo : {true, false}) {
            SCOPED_TRACE(photo ? "as a photo's" : "as values");
            std::ostringstream out;
            ASSERT_TRUE(
                writeImage(out, ImageFormat::EXR, image, photo ? photoColours() : TagMap()));
            EXPECT_EQ(exr_oracle::rgbaChannels(out.str()), c.rgba);
            const std::vector<std::vector<float>> planes = readScanlineFloats(out.str(), c.names);
            ASSERT_EQ(planes.size(), size_t(c.channels));
            size_t wrong = 0;
            for (size_t p = 0; p < w * h; ++p) {
                for (int j = 0; j < c.channels; ++j) {
                    const double value = codes[p * size_t(c.channels) + size_t(j)] / most;
                    const double want =
                        photo && c.colour[size_t(j)] == 'c' ? decoded(value) : value;
                    wrong += std::abs(planes[size_t(j)][p] - want) > 1e-6 * std::max(want, 1e-3);
                }
            }
            EXPECT_EQ(wrong, 0u);
            if (c.rgba.find('Y') != std::string::npos) {
                // OpenEXR's RGBA interface reads the luminance as a grey R = G = B, in halves.
                const std::vector<float> rgba = exr_oracle::readRgba(out.str());
                ASSERT_EQ(rgba.size(), w * h * 4);
                size_t off = 0;
                for (size_t p = 0; p < w * h; ++p) {
                    for (int j = 0; j < c.channels; ++j) {
                        const double value = codes[p * size_t(c.channels) + size_t(j)] / most;
                        const bool colour = c.colour[size_t(j)] == 'c';
                        const float want = exr_oracle::halfRounded(
                            float(photo && colour ? decoded(value) : value));
                        for (int k : colour ? std::vector<int>{0, 1, 2} : std::vector<int>{3}) {
                            off += std::abs(rgba[p * 4 + size_t(k)] - want) > 1e-3f * want;
                        }
                    }
                }
                EXPECT_EQ(off, 0u);
            }
            if (!photo) {
                continue;
            }
            std::istringstream in(out.str());
            const Image back = readImage(in, ImageFormat::EXR, ChannelLayout(), ImageDataType::None,
                                         0, photoColours());
            ASSERT_EQ(back.dataType, ImageDataType::U16);
            ASSERT_EQ(back.channels, c.channels);
            // The reader puts alpha before channels without a role.
            std::vector<int> position;
            for (int j = 0, other = 0; j < c.channels; ++j) {
                other += other == back.A ? 1 : 0;
                position.push_back(j == c.A ? back.A : other++);
            }
            const typed_image<unsigned short> got(back);
            size_t changed = 0;
            for (size_t i = 0; i < codes.size(); ++i) {
                const size_t p = i / size_t(c.channels);
                changed += got.at(p % w, p / w, position[i % size_t(c.channels)]) !=
                           (wide ? codes[i] : codes[i] * 257);
            }
            EXPECT_EQ(changed, 0u);
        }
    }
    // Float pixels are light already.
    typed_image<float> light(2, 1, 3);
    const float values[] = {0.18f, 0.5f, 2.0f, 0.001f, 1.0f, 0.25f};
    for (size_t i = 0; i < 6; ++i) {
        light.at(i / 3, 0, int(i % 3)) = values[i];
    }
    light.R = 0;
    light.G = 1;
    light.B = 2;
    std::ostringstream out;
    ASSERT_TRUE(writeImage(out, ImageFormat::EXR, Image(light), photoColours()));
    const std::vector<std::vector<float>> planes = readScanlineFloats(out.str(), {"R", "G", "B"});
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(planes[i % 3][i / 3], values[i]) << i;
    }
}

}  // namespace exr_test

}  // namespace orb
