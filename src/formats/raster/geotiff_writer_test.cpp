/*
 * Writes TIFF images to a scratch folder or a memory stream and checks them from up to three
 * sides: the project's own reader, libtiff called directly, and the GDAL tools where they are
 * installed. The tests follow one path: open a writer, begin an image, give its settings, write
 * regions on the tile grid, then begin the next image or close. Pixels come from small
 * formula-based helpers, so an expected value can be computed from its coordinates. Later tests
 * turn to refused input, abandoned writes and a stream that runs out of room, where the return
 * values of writeRegion and close carry the result.
 */
#include "formats/raster/geotiff_writer.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <streambuf>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace geotiff_writer_test {

using raster_test::gdalInfo;
using raster_test::gdalToolsMissing;
using raster_test::gdalValuesAt;

// A code that fails to resolve is recorded as a test failure but does not stop the caller, which
// then goes on with whatever state init left behind.
CoordinateSystem epsg(const std::string& code) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(code)) << code;
    return crs;
}

// A float image whose pixel (x, y) is 100 + x + 1000 * y, with the no-data value in column 7.
typed_image<float> heights(size_t width, size_t height, float noData) {
    // The sums are formed as integers and stay exact as floats below 2^24; the largest used here
    // is 199399, at pixel (299, 199) of a 300 x 200 image. This is why the tests can compare
    // pixels with plain equality. An image of fewer than eight columns would hold no no-data cell.
    typed_image<float> image(width, height, 1);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            image.at(x, y, 0) = x == 7 ? noData : static_cast<float>(100 + x + 1000 * y);
        }
    }
    return image;
}

// Gives neighbouring pixels, rows and channels different values, so that swapped axes or channels
// show up. Pixel (10, 5) in channel 1 is 70 + 15 + 50 = 135; sums above 255 wrap around, so (40,
// 0) in channel 0 is 280 % 256 = 24.
typed_image<unsigned char> bytes(size_t width, size_t height, int channels) {
    typed_image<unsigned char> image(width, height, channels);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = static_cast<unsigned char>((x * 7 + y * 3 + c * 50) % 256);
            }
        }
    }
    return image;
}

// Reads one field of directory `dir` with libtiff directly.
template <class T>
T tiffField(const std::string& path, int dir, uint32_t tag, T fallback) {
    // T has to be the very type libtiff stores for the tag, such as uint16_t for
    // TIFFTAG_COMPRESSION, because TIFFGetField writes through an untyped pointer. The fallback
    // comes back when the file does not open, the directory does not exist or the tag is not set,
    // so callers pass a value that the expected one cannot equal.
    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    T value = fallback;
    if (tif != nullptr) {
        if (TIFFSetDirectory(tif, static_cast<tdir_t>(dir)) == 1 &&
            TIFFGetField(tif, tag, &value) != 1) {
            value = fallback;
        }
        TIFFClose(tif);
    }
    return value;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // A directory iterator lists names in no specified order; sorting lets a test compare the
    // whole list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture object for each test, so every TEST_F has a scratch directory
// member of its own and file names need to differ only within one test.
class TiffWriterTest : public ::testing::Test {
  protected:
    ScratchDirectory dir;
};

// Writes a two-level pyramid as two directories of one file and checks the samples, tags and
// georeference, first with the project's reader and then with GDAL.
TEST_F(TiffWriterTest, WritesADemWithPyramidThatGdalReads) {
    const float noData = -32767;
    const typed_image<float> level0 = heights(300, 200, noData);
    typed_image<float> level1(150, 100, 1);
    for (size_t y = 0; y < 100; ++y) {
        for (size_t x = 0; x < 150; ++x) {
            // Takes odd columns so that the no-data column survives the halving: level 1 column 3
            // reads level 0 column 2 * 3 + 1 = 7. With 2 * x the reduced level would hold no
            // no-data cell at all.
            level1.at(x, y, 0) = level0.at(2 * x + 1, 2 * y, 0);
        }
    }
    const CoordinateSystem utm = epsg("EPSG::32633");
    const std::string path = dir / "dem.tif";
    TiffWriter writer;
    // The second argument selects BigTIFF; false gives a classic file.
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(300, 200, 1, ImageDataType::F32));
    // The corners are the upper left and the lower right of the whole image, so the pixel size
    // follows from them: 150 / 300 = 0.5 across and 100 / 200 = 0.5 down, with y falling as rows
    // go down.
    writer.setGeoreference(utm, {500000, 4000000}, {500150, 3999900});
    writer.setCompression(COMPRESSION_LZW);
    writer.setNoDataValue(noData);
    writer.setValueRange(100, 100 + 299 + 199000);
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(level0)));
    // Beginning another image ends the first one, which becomes directory 0. Settings belong to
    // one image, so the georeference, compression and no-data value are given again. The corners
    // stay the same while the pixel count halves, which makes this level's pixels 1 unit wide.
    ASSERT_TRUE(writer.beginImageChannels(150, 100, 1, ImageDataType::F32));
    writer.setGeoreference(utm, {500000, 4000000}, {500150, 3999900});
    writer.setCompression(COMPRESSION_LZW);
    writer.setSubfileType(FILETYPE_REDUCEDIMAGE);
    writer.setNoDataValue(noData);
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(level1)));
    ASSERT_TRUE(writer.close()) << writer.error();

    // Our own reader: every sample, the range tags and the georeference.
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_TRUE(reader.coordinateSystem == utm);
    // No tile size was set, so this is the writer's default.
    EXPECT_EQ(reader.tileWidth, 256u);
    EXPECT_DOUBLE_EQ(reader.topLeft[0], 500000);
    EXPECT_DOUBLE_EQ(reader.bottomRight[1], 3999900);
    EXPECT_DOUBLE_EQ(reader.maxSampleValue, 199399);
    EXPECT_EQ(reader.noData, "-32767");
    Image back;
    ASSERT_TRUE(reader.readRegion(0, 0, 300, 200, back));
    const typed_image<float> values(back);
    for (size_t y = 0; y < 200; ++y) {
        for (size_t x = 0; x < 300; ++x) {
            ASSERT_EQ(values.at(x, y, 0), level0.at(x, y, 0)) << x << "," << y;
        }
    }
    // The reader's public fields describe the current directory, so moving to directory 1 replaces
    // the values checked above with those of the reduced level.
    ASSERT_TRUE(reader.setDirectory(1));
    EXPECT_EQ(reader.subfileType, static_cast<uint32_t>(FILETYPE_REDUCEDIMAGE));

    // The skip comes after the checks that need no tools, so those still run on a machine without
    // GDAL.
    const std::string missing = gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info = gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.height, 200);
    EXPECT_EQ(info.type, "Float32");
    EXPECT_EQ(info.epsg, 32633);
    // Must be an assertion that ends the test: the lines below index the vector.
    ASSERT_EQ(info.geoTransform.size(), 6u);
    EXPECT_DOUBLE_EQ(info.geoTransform[0], 500000);
    EXPECT_DOUBLE_EQ(info.geoTransform[1], 0.5);
    EXPECT_DOUBLE_EQ(info.geoTransform[3], 4000000);
    // The row step is negative because y falls from 4000000 to 3999900 over 200 rows: -100 / 200 =
    // -0.5.
    EXPECT_DOUBLE_EQ(info.geoTransform[5], -0.5);
    EXPECT_TRUE(info.hasNoData);
    EXPECT_EQ(info.noData, -32767);
    // The no-data column is left out of GDAL's range: its minimum is pixel (0, 0).
    EXPECT_EQ(info.minimum, 100);
    EXPECT_EQ(info.maximum, 199399);
    // GDAL counts the second directory as an overview of the first because it is marked as a
    // reduced image.
    EXPECT_EQ(info.overviews, 1);
    EXPECT_EQ(info.compression, "LZW");
    // The points are the two opposite corners, a cell in the no-data column and (256, 3), the
    // first column of the second tile, which would be wrong if tiles were stored in the wrong
    // place.
    const std::vector<double> at = gdalValuesAt(path, {{0, 0}, {299, 199}, {7, 5}, {256, 3}});
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at[0], 100);
    EXPECT_EQ(at[1], 100 + 299 + 199000);
    EXPECT_EQ(at[2], -32767);
    EXPECT_EQ(at[3], 100 + 256 + 3000);
}

TEST_F(TiffWriterTest, EdgeTilesArePaddedWithZeros) {
    const std::string path = dir / "edge.tif";
    const typed_image<unsigned char> image = bytes(300, 200, 1);
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(300, 200, 1, ImageDataType::U8));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(image)));
    ASSERT_TRUE(writer.close());

    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // 300 x 200 pixels in 256 x 256 tiles make two tiles across and one down. The second holds 300
    // - 256 = 44 image columns and 200 image rows; the rest of it is padding that a normal region
    // read never shows, hence the direct use of libtiff.
    EXPECT_EQ(TIFFNumberOfTiles(tif), 2u);
    std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tif)));
    ASSERT_EQ(tile.size(), 256u * 256u);
    // The coordinates name a pixel inside the wanted tile, so x = 256 selects the second tile.
    ASSERT_NE(TIFFReadTile(tif, tile.data(), 256, 0, 0, 0), -1);
    TIFFClose(tif);
    for (size_t y = 0; y < 256; ++y) {
        for (size_t x = 0; x < 256; ++x) {
            // The bounds are tested before the image is read, so image.at is never called past
            // column 299 or row 199.
            const unsigned char expected = x < 44 && y < 200 ? image.at(256 + x, y, 0) : 0;
            ASSERT_EQ(tile[y * 256 + x], expected) << x << "," << y;
        }
    }
}

TEST_F(TiffWriterTest, ChoosesCompressionPhotometricAndExtraSamplesByImage) {
    struct Case {
        const char* name;
        ChannelLayout layout;
        ImageDataType type;
        int compression;  // -1: unset
        uint16_t expectedCompression;
        uint16_t expectedPhotometric;
        uint16_t expectedExtra;  // 0: no ExtraSamples
    };
    const Case cases[] = {
        {"float unset", ChannelLayout(ChannelLayout::kGray), ImageDataType::F32, -1,
         COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 0},
        {"double unset", ChannelLayout(ChannelLayout::kGray), ImageDataType::F64, -1,
         COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 0},
        {"u8 unset", ChannelLayout(ChannelLayout::kGray), ImageDataType::U8, -1, COMPRESSION_LZW,
         PHOTOMETRIC_MINISBLACK, 0},
        {"u16 unset", ChannelLayout(ChannelLayout::kGray), ImageDataType::U16, -1, COMPRESSION_LZW,
         PHOTOMETRIC_MINISBLACK, 0},
        {"float deflate", ChannelLayout(ChannelLayout::kGray), ImageDataType::F32,
         COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 0},
        {"rgb", ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8, -1, COMPRESSION_LZW,
         PHOTOMETRIC_RGB, 0},
        {"rgba", ChannelLayout(ChannelLayout::kRGBA), ImageDataType::U8, -1, COMPRESSION_LZW,
         PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, false));
        ASSERT_TRUE(writer.beginImage(20, 10, c.layout, c.type));
        // Leaving the setter uncalled is what "unset" means here: the writer then picks by sample
        // type, no compression for F32 and F64 and LZW for U8 and U16. An explicit choice wins, as
        // the float deflate case shows.
        if (c.compression >= 0) {
            writer.setCompression(c.compression);
        }
        Image image;
        switch (c.type) {
            case ImageDataType::U8:
                image = Image(bytes(20, 10, c.layout.count));
                break;
            case ImageDataType::U16:
                image = Image(typed_image<unsigned short>(20, 10, c.layout.count));
                break;
            case ImageDataType::F64:
                image = Image(typed_image<double>(20, 10, c.layout.count));
                break;
            default:
                image = Image(heights(20, 10, 0));
        }
        // Just the tags are compared in this test, so what the pixels hold does not matter. The
        // image still has to match the begun one in type, size and channel count.
        image.clear();
        ASSERT_TRUE(writer.writeRegion(0, 0, image));
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_COMPRESSION, 0), c.expectedCompression);
        // The fallback 99 equals no expected photometric, so a missing tag fails the check. Zero
        // would be a poorer choice, as it is itself a valid photometric value.
        EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_PHOTOMETRIC, 99), c.expectedPhotometric);
        initTiffHandlers();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t count = 0;
        uint16_t* extra = nullptr;
        const bool hasExtra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1;
        // The array behind extra belongs to libtiff and goes away with the handle, so its first
        // entry is copied out before TIFFClose.
        const uint16_t first = hasExtra && count > 0 ? extra[0] : 0;
        TIFFClose(tif);
        EXPECT_EQ(first, c.expectedExtra);
    }
}

// A layout from its count and roles (-1: no such role).
ChannelLayout layoutOf(int count, int r, int g, int b, int a) {
    // Roles are zero-based channel indexes: layoutOf(5, 0, 1, 2, 4) has red, green and blue first,
    // a channel without a role at index 3 and alpha last.
    ChannelLayout layout;
    layout.count = count;
    layout.R = r;
    layout.G = g;
    layout.B = b;
    layout.A = a;
    return layout;
}

// Every channel past the photometric's colour ones is declared, so that libtiff reads the file
// without guessing and GDAL sees every channel as a band.
TEST_F(TiffWriterTest, ExtraSamplesDeclareEveryChannelBeyondTheColourOnes) {
    const bool haveTiffinfo = geotiff_fixture::haveTool("tiffinfo");
    const std::string gdalMissing = gdalToolsMissing();
    constexpr uint16_t U = EXTRASAMPLE_UNSPECIFIED;
    constexpr uint16_t A = EXTRASAMPLE_UNASSALPHA;
    struct Case {
        const char* name;
        ChannelLayout layout;
        uint16_t photometric;
        std::vector<uint16_t> extras;
    };
    // The list has one entry per channel after the first for MinIsBlack and after the third for
    // RGB: five channels with RGB give 5 - 3 = 2 entries, in channel order. An alpha inside the
    // base channels gets no entry, so "three, alpha first" lists two unspecified channels and
    // "alpha only" lists none.
    const Case cases[] = {
        {"one", layoutOf(1, -1, -1, -1, -1), PHOTOMETRIC_MINISBLACK, {}},
        {"two", layoutOf(2, -1, -1, -1, -1), PHOTOMETRIC_MINISBLACK, {U}},
        {"gray alpha", ChannelLayout(ChannelLayout::kGrayAlpha), PHOTOMETRIC_MINISBLACK, {A}},
        {"three", layoutOf(3, -1, -1, -1, -1), PHOTOMETRIC_MINISBLACK, {U, U}},
        {"three, alpha first", layoutOf(3, -1, -1, -1, 0), PHOTOMETRIC_MINISBLACK, {U, U}},
        {"rgb", ChannelLayout(ChannelLayout::kRGB), PHOTOMETRIC_RGB, {}},
        {"four", layoutOf(4, -1, -1, -1, -1), PHOTOMETRIC_MINISBLACK, {U, U, U}},
        {"rgba", ChannelLayout(ChannelLayout::kRGBA), PHOTOMETRIC_RGB, {A}},
        {"rgba and one", layoutOf(5, 0, 1, 2, 3), PHOTOMETRIC_RGB, {A, U}},
        {"rgb, one, alpha", layoutOf(5, 0, 1, 2, 4), PHOTOMETRIC_RGB, {U, A}},
        {"six", layoutOf(6, -1, -1, -1, -1), PHOTOMETRIC_MINISBLACK, {U, U, U, U, U}},
        {"alpha only", ChannelLayout(ChannelLayout::kAlpha), PHOTOMETRIC_MINISBLACK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, false));
        ASSERT_TRUE(writer.beginImage(32, 16, c.layout, ImageDataType::U8));
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(bytes(32, 16, c.layout.count))));
        ASSERT_TRUE(writer.close()) << writer.error();

        // libtiff mends a short ExtraSamples list while reading, with a warning: that warning
        // is what shows the written list, the fields read back show what readers end with.
        if (haveTiffinfo) {
            // The order of the redirections matters: stderr is first pointed at the captured
            // output and stdout is discarded afterwards, which leaves just the warnings. The
            // closing "true" keeps the exit status at zero whatever tiffinfo returns. The path is
            // quoted because case names contain spaces and commas.
            EXPECT_EQ(geotiff_fixture::run("(tiffinfo " + geotiff_fixture::quote(path) +
                                           " 2>&1 >/dev/null; true)"),
                      "");
        }
        EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_SAMPLESPERPIXEL, 0), c.layout.count);
        EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_PHOTOMETRIC, 99), c.photometric);
        initTiffHandlers();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t count = 0;
        uint16_t* extra = nullptr;
        std::vector<uint16_t> extras;
        // A missing tag leaves the vector empty, which is what the cases with no extra channels
        // expect. The entries are copied before TIFFClose, since the array is libtiff's own
        // memory.
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1) {
            extras.assign(extra, extra + count);
        }
        TIFFClose(tif);
        EXPECT_EQ(extras, c.extras);

        // Here missing tools leave out a few checks instead of skipping the test, because the
        // libtiff checks have to run for the remaining cases too.
        if (gdalMissing.empty()) {
            const raster_test::GdalInfo info = gdalInfo(path);
            ASSERT_TRUE(info.ok);
            EXPECT_EQ(info.bands, c.layout.count);
            EXPECT_EQ(info.type, "Byte");
            EXPECT_EQ(raster_test::gdalWarnings(path), "");
        }
    }
}

TEST_F(TiffWriterTest, BilevelMaskReadsBackAsZeroAnd255) {
    typed_image<unsigned char> mask(37, 21, 1);
    for (size_t y = 0; y < 21; ++y) {
        for (size_t x = 0; x < 37; ++x) {
            // An irregular pattern: in row 0, x = 1 gives 1 % 5 = 1 and so 255, while x = 2 gives
            // 4 and so 0. The width of 37 is not a multiple of 8, so the image's last column falls
            // inside a packed byte.
            mask.at(x, y, 0) = (x * x + 3 * y) % 5 < 2 ? 255 : 0;
        }
    }
    const std::string path = dir / "mask.tif";
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(37, 21, 1, ImageDataType::U8));
    // The image is still begun as U8 and fed with bytes of 0 and 255; this setting makes the file
    // hold one bit per sample, and the reader expands the bits to 0 and 255 again.
    writer.setBilevel(true);
    writer.setSubfileType(FILETYPE_MASK);
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(mask)));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_BITSPERSAMPLE, 0), 1);
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    Image back;
    ASSERT_TRUE(reader.readRegion(0, 0, 37, 21, back));
    const typed_image<unsigned char> values(back);
    for (size_t y = 0; y < 21; ++y) {
        for (size_t x = 0; x < 37; ++x) {
            ASSERT_EQ(values.at(x, y, 0), mask.at(x, y, 0)) << x << "," << y;
        }
    }
    // Bilevel is for one U8 channel only.
    TiffWriter rgb;
    ASSERT_TRUE(rgb.open(dir / "rgb.tif", false));
    ASSERT_TRUE(rgb.beginImage(16, 16, ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
    // The setter returns nothing, so the conflict with three channels is reported by the first
    // writeRegion.
    rgb.setBilevel(true);
    EXPECT_FALSE(rgb.writeRegion(0, 0, Image(bytes(16, 16, 3))));
}

TEST_F(TiffWriterTest, EachDirectoryKeepsItsOwnGeoreference) {
    const std::string path = dir / "two.tif";
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::F32));
    // Each image gets another system and other corners, so a value carried over from the directory
    // before would be noticed. Here one pixel is 16 / 16 = 1 unit; in the next image it is 0.5 /
    // 16 = 0.03125 degrees.
    writer.setGeoreference(epsg("EPSG::32633"), {0, 16}, {16, 0});
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 16, 0))));
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::F32));
    writer.setGeoreference(epsg("EPSG::4326"), {10, 50}, {10.5, 49.5});
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 16, 0))));
    // A third image with a local system: scale and tie point, no GeoKeys.
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::F32));
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    // The pixels are not square, 2 / 16 = 0.125 wide and 1 / 16 = 0.0625 high, so exchanging the
    // two scales would move the lower right corner read back below.
    writer.setGeoreference(local, {1, 2}, {3, 1});
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 16, 0))));
    ASSERT_TRUE(writer.close());

    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_TRUE(reader.coordinateSystem == epsg("EPSG::32633"));
    ASSERT_TRUE(reader.setDirectory(1));
    EXPECT_TRUE(reader.coordinateSystem == epsg("EPSG::4326"));
    EXPECT_DOUBLE_EQ(reader.topLeft[0], 10);
    EXPECT_DOUBLE_EQ(reader.bottomRight[1], 49.5);
    ASSERT_TRUE(reader.setDirectory(2));
    // The reader has just come from a directory with GeoKeys, so this also shows that it drops
    // them on the move. The corners still come back, from scale and tie point alone.
    EXPECT_TRUE(reader.geoKeys.empty());
    EXPECT_TRUE(reader.coordinateSystem.isLocal());
    EXPECT_DOUBLE_EQ(reader.topLeft[0], 1);
    EXPECT_DOUBLE_EQ(reader.topLeft[1], 2);
    EXPECT_DOUBLE_EQ(reader.bottomRight[0], 3);
    EXPECT_DOUBLE_EQ(reader.bottomRight[1], 1);
}

TEST_F(TiffWriterTest, AnImageBegunAgainForgetsTheSettingsOfTheOneWithoutTiles) {
    const std::string path = dir / "again.tif";
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::U8));
    writer.setGeoreference(epsg("EPSG::32633"), {0, 16}, {16, 0});
    writer.setNoDataValue(7);
    // The value differs on purpose from the U8 default, LZW. The final check of the compression
    // tag can therefore tell a forgotten setting from a kept one.
    writer.setCompression(COMPRESSION_NONE);
    // Begun again before any tile: no directory for the first, none of its settings kept.
    ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::U8));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(bytes(16, 16, 1))));
    ASSERT_TRUE(writer.close());
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    // Shows that the first begin left no directory behind. The move fails, so the next line
    // selects directory 0 explicitly before its fields are read.
    EXPECT_FALSE(reader.setDirectory(1));
    ASSERT_TRUE(reader.setDirectory(0));
    EXPECT_TRUE(reader.geoKeys.empty());
    EXPECT_EQ(reader.noData, "");
    EXPECT_EQ(tiffField<uint16_t>(path, 0, TIFFTAG_COMPRESSION, 0), COMPRESSION_LZW);
}

// A writer that learns the range while it writes gives it after the tiles; each directory
// keeps its own, and a directory given none has none.
TEST_F(TiffWriterTest, AValueRangeGivenAfterTheTilesReachesItsDirectory) {
    const std::string path = dir / "range.tif";
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(32, 16, 1, ImageDataType::F32));
    writer.setTileSize(16, 16);
    // Two regions of one 16 x 16 tile each fill the 32 x 16 image, so the range below arrives
    // after all of its tiles are written.
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 16, -32767))));
    ASSERT_TRUE(writer.writeRegion(16, 0, Image(heights(16, 16, -32767))));
    // The highest height in a region is 100 + 15 + 15000 = 15115. The call has to come before the
    // next beginImageChannels, because a setting applies to the image that is current.
    writer.setValueRange(100, 15115);
    ASSERT_TRUE(writer.beginImageChannels(16, 8, 1, ImageDataType::F32));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 8, -32767))));
    // These bounds do not match the pixels, which shows that the writer stores what it is given
    // and does not compute a range. Both numbers are exact in binary, so plain equality works
    // after reading.
    writer.setValueRange(-2.5, 7.25);
    ASSERT_TRUE(writer.beginImageChannels(8, 4, 1, ImageDataType::F32));
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(8, 4, -32767))));
    ASSERT_TRUE(writer.close());
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.minSampleValue, 100);
    EXPECT_EQ(reader.maxSampleValue, 15115);
    ASSERT_TRUE(reader.setDirectory(1));
    EXPECT_EQ(reader.minSampleValue, -2.5);
    EXPECT_EQ(reader.maxSampleValue, 7.25);
    ASSERT_TRUE(reader.setDirectory(2));
    // Zero is what the reader reports for a directory without range tags. Coming from directory 1,
    // it also shows that -2.5 and 7.25 are not left standing.
    EXPECT_EQ(reader.minSampleValue, 0);
    EXPECT_EQ(reader.maxSampleValue, 0);
}

TEST(TiffWriterText, NoDataTextIsTheShortestThatReadsBackAsTheFloat) {
    const std::pair<float, const char*> cases[] = {
        {-32767.0f, "-32767"},
        {0.5f, "0.5"},
        {1e10f, "1e+10"},
        {0.1f, "0.1"},
        {1e-5f, "1e-05"},
        {1e-7f, "1e-07"},
        {123456.0f, "123456"},
        // Six digits made these -1.23457e+06 and -3.40282e+38: other floats.
        {-1234567.0f, "-1234567"},
        {std::numeric_limits<float>::lowest(), "-3.4028235e+38"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {16777216.0f, "16777216"},
        {123456789.0f, "123456792"},  // the float nearest 123456789, written out in full
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    // Each pair is checked both ways: the float gives the text, and the text parses back to the
    // float.
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TiffWriter::noDataText(value), text);
        float back = 0;
        ASSERT_TRUE(TiffRegionReader::parseNoData(text, back));
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            // Comparing the bytes is stricter than ==, which would take -0 and 0 for the same
            // value. NaN is handled apart, as its sign and payload do not survive the text "nan".
            EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << back;
        }
    }
    // Every float comes back bit for bit: a sweep over the bit patterns, every sign and exponent.
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 0x10001u) {
        // The loop counter has 64 bits because a 32-bit one could never exceed 0xffffffff and the
        // loop would not end. Step k gives k * 0x10001, the 16-bit number k in both halves, so the
        // upper half runs through every sign, exponent and leading seven mantissa bits in 65536
        // steps.
        const uint32_t pattern = static_cast<uint32_t>(bits);
        float value = 0;
        std::memcpy(&value, &pattern, sizeof value);
        // Many bit patterns are NaN but they share one text, so they cannot come back bit for bit.
        if (std::isnan(value)) {
            continue;
        }
        float back = 0;
        ASSERT_TRUE(TiffRegionReader::parseNoData(TiffWriter::noDataText(value), back)) << value;
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << TiffWriter::noDataText(value);
    }
}

TEST(TiffWriterText, NoDataTextsOfOtherWritersReadAsGdalReadsThem) {
    struct Case {
        const char* text;
        bool number;
        // Tells whether the text is accepted; value counts only when it is.
        float value;
    };
    const float lowest = std::numeric_limits<float>::lowest();
    const Case cases[] = {
        {"-32767", true, -32767.0f},
        {" -9999 ", true, -9999.0f},                // blanks around, as strtod skips them
        {"+5", true, 5.0f},                         // strtod takes a '+'
        {"-3.4028234663852886e+38", true, lowest},  // GDAL's own %.18g form
        {"-3.40282e+38", true, -3.40282e+38f},      // our older six-digit files
        {"-1.23457e+06", true, -1234570.0f},        // ditto: the value they hold
        {"1e-07", true, 1e-7f},
        {"inf", true, std::numeric_limits<float>::infinity()},
        {"-inf", true, -std::numeric_limits<float>::infinity()},
        {"", false, 0},
        {"abc", false, 0},
        {"1.5x", false, 0},
        {"1e39", false, 0},  // beyond the float range
        {"+-1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no case expects, so the last check can prove that a refused text
        // leaves the output untouched.
        float value = 42;
        EXPECT_EQ(TiffRegionReader::parseNoData(c.text, value), c.number);
        EXPECT_EQ(value, c.number ? c.value : 42.0f);
    }
    // NaN stands outside the table because it is unequal to itself and would fail the comparison
    // made there.
    float nan = 0;
    ASSERT_TRUE(TiffRegionReader::parseNoData("nan", nan));
    EXPECT_TRUE(std::isnan(nan));
}

TEST_F(TiffWriterTest, AwkwardNoDataValuesReadBackExactlyInGdalAndOurReader) {
    // Each no-data value fills column 7 of a DEM whose heights run from 100 to 3115: GDAL leaves
    // those cells out of its range only when it reads the very value they hold.
    const float values[] = {-1234567.0f,
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::max(),
                            1e-7f,
                            0.1f,
                            16777216.0f,
                            123456789.0f,
                            -32767.0f};
    // Asked once, before the loop. Without GDAL the loop still runs the reader checks for all
    // values, and the test is marked as skipped at the end.
    const std::string missing = gdalToolsMissing();
    for (const float value : values) {
        const std::string text = TiffWriter::noDataText(value);
        SCOPED_TRACE(text);
        // The text in the file name gives each value its own file, as the texts differ.
        const std::string path = dir / ("nodata" + text + ".tif");
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, false));
        ASSERT_TRUE(writer.beginImageChannels(16, 4, 1, ImageDataType::F32));
        writer.setGeoreference(epsg("EPSG::32633"), {500000, 4000000}, {500016, 3999996});
        writer.setNoDataValue(value);
        // A 16 x 4 image fills just the top quarter of its one 16 x 16 tile. The zeros that pad
        // the rest must not enter GDAL's range, whose minimum is expected to be 100.
        writer.setTileSize(16, 16);
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(16, 4, value))));
        ASSERT_TRUE(writer.close()) << writer.error();

        TiffReader reader;
        ASSERT_TRUE(reader.open(path));
        float back = 0;
        ASSERT_TRUE(TiffRegionReader::parseNoData(reader.noData, back)) << reader.noData;
        EXPECT_EQ(back, value);
        if (!missing.empty()) {
            continue;
        }
        const raster_test::GdalInfo info = gdalInfo(path);
        ASSERT_TRUE(info.ok);
        ASSERT_TRUE(info.hasNoData);
        // GDAL reports a double parsed from the text, and the double 0.1 is not the float 0.1
        // widened. Rounding it to float gives the value the cells hold.
        EXPECT_EQ(static_cast<float>(info.noData), value) << info.noData;
        EXPECT_EQ(info.minimum, 100);
        // The highest cell is 100 + 15 + 3000 = 3115. A misread no-data value would let column 7
        // into the range, and either the minimum or the maximum would show it.
        EXPECT_EQ(info.maximum, 3115);
    }
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// Checks the size estimate on both sides of its threshold. The estimate is width * height *
// channels * sample size, compared with 2^31: 32768 * 16384 * 4 is exactly 2^31 and stays classic.
// The last case has 2^66 bytes, a product that becomes 0 in plain 64-bit arithmetic and would then
// look like a tiny file.
TEST(TiffWriterText, BigTiffFromHalfTheClassicLimit) {
    // 2^31 bytes of F32 is still classic; one row more is not.
    EXPECT_FALSE(TiffWriter::needsBigTiff(32768, 16384, 1, ImageDataType::F32, false));
    // The added row brings 32768 * 4 = 131072 bytes over the threshold.
    EXPECT_TRUE(TiffWriter::needsBigTiff(32768, 16385, 1, ImageDataType::F32, false));
    // A pyramid adds a third: 3/4 of the limit in level 0 is exactly the limit.
    EXPECT_FALSE(TiffWriter::needsBigTiff(32768, 12288, 1, ImageDataType::F32, true));
    // Without the pyramid 32768 * 12289 * 4 would be well below 2^31; the added third is what
    // takes it over.
    EXPECT_TRUE(TiffWriter::needsBigTiff(32768, 12289, 1, ImageDataType::F32, true));
    // Sizes above 2^32 pixels a side do not wrap around.
    EXPECT_TRUE(TiffWriter::needsBigTiff(uint64_t{1} << 33, uint64_t{1} << 33, 1, ImageDataType::U8,
                                         false));
}

TEST_F(TiffWriterTest, BigTiffIsWrittenWhenAskedAndGdalReadsIt) {
    const std::string path = dir / "big.tif";
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, true));
    ASSERT_TRUE(writer.beginImageChannels(40, 30, 1, ImageDataType::F32));
    writer.setGeoreference(epsg("EPSG::32633"), {0, 30}, {40, 0});
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(40, 30, 0))));
    ASSERT_TRUE(writer.close());
    std::ifstream in(path, std::ios::binary);
    // The first two bytes give the byte order and the next two the version. The check on byte 2
    // finds 43 when the low byte comes first, as in a little-endian file.
    unsigned char header[4] = {};
    in.read(reinterpret_cast<char*>(header), 4);
    EXPECT_EQ(header[2], 43);  // BigTIFF's version number (classic TIFF has 42)
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.width, 40u);
    const std::string missing = gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const raster_test::GdalInfo info = gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.epsg, 32633);
}

TEST_F(TiffWriterTest, WritesIntoAStringStream) {
    // The stream is open for reading as well as writing, and binary so that no byte is translated.
    std::stringstream io(std::ios::in | std::ios::out | std::ios::binary);
    const typed_image<unsigned char> image = bytes(50, 40, 3);
    TiffWriter writer;
    ASSERT_TRUE(writer.openStream(io, false));
    ASSERT_TRUE(writer.beginImage(50, 40, ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
    // Width and height differ so that exchanging them would show in the reader's fields below.
    writer.setTileSize(16, 32);
    ASSERT_TRUE(writer.writeRegion(0, 0, Image(image)));
    ASSERT_TRUE(writer.close());
    // The bytes are taken after close, since the directory is not complete until then.
    std::istringstream in(io.str());
    TiffReader reader;
    ASSERT_TRUE(reader.openStream(in));
    EXPECT_EQ(reader.tileWidth, 16u);
    EXPECT_EQ(reader.tileHeight, 32u);
    Image back;
    ASSERT_TRUE(reader.readRegion(0, 0, 50, 40, back));
    const typed_image<unsigned char> values(back);
    for (size_t y = 0; y < 40; ++y) {
        // A row is 50 pixels * 3 channels = 150 bytes. Going row by row compares just the pixels
        // and makes no assumption about how rows follow each other in memory.
        ASSERT_EQ(std::memcmp(values.row(y), image.row(y), 150), 0) << y;
    }
}

TEST_F(TiffWriterTest, WritesBlockByBlockOnTheTileGrid) {
    const std::string path = dir / "blocks.tif";
    const typed_image<float> whole = heights(64, 48, 0);
    TiffWriter writer;
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(64, 48, 1, ImageDataType::F32));
    // The tiles are not square, and the blocks below have exactly their size, so each call starts
    // on the grid and fills one tile: two across and three down.
    writer.setTileSize(32, 16);
    for (uint32_t y = 0; y < 48; y += 16) {
        for (uint32_t x = 0; x < 64; x += 32) {
            typed_image<float> block(32, 16, 1);
            for (size_t r = 0; r < 16; ++r) {
                for (size_t c = 0; c < 32; ++c) {
                    // The block is addressed from its own corner and the whole image from the
                    // block's place in it: in the block at (32, 16), cell (1, 2) takes whole pixel
                    // (33, 18).
                    block.at(c, r, 0) = whole.at(x + c, y + r, 0);
                }
            }
            ASSERT_TRUE(writer.writeRegion(x, y, Image(block))) << x << "," << y;
        }
    }
    ASSERT_TRUE(writer.close());
    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    Image back;
    ASSERT_TRUE(reader.readRegion(0, 0, 64, 48, back));
    const typed_image<float> values(back);
    for (size_t y = 0; y < 48; ++y) {
        ASSERT_EQ(std::memcmp(values.row(y), whole.row(y), 64 * sizeof(float)), 0) << y;
    }
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Unformatted iterators keep whitespace and zero bytes, which a formatted read would skip or
    // split at.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a writer reports as written grows with each region by that region's tiles, uncompressed
// here, and at close the directory follows: the file is that and its directory.
TEST_F(TiffWriterTest, CountsTheBytesWrittenRegionByRegion) {
    const std::string path = dir / "counted.tif";
    TiffWriter writer;
    // The counter can be asked before anything is open and is zero then.
    EXPECT_EQ(writer.bytesWritten(), 0u);
    ASSERT_TRUE(writer.open(path, false));
    ASSERT_TRUE(writer.beginImageChannels(64, 48, 1, ImageDataType::F32));
    writer.setTileSize(32, 16);
    // The value 1 is COMPRESSION_NONE. Without compression the size of a tile is known in advance,
    // which the exact count below relies on.
    writer.setCompression(1);
    std::uint64_t before = 0;
    for (uint32_t y = 0; y < 48; y += 16) {
        // The row number passed as third argument just fills column 7; no no-data value is set on
        // the writer.
        ASSERT_TRUE(writer.writeRegion(0, y, Image(heights(64, 16, y))));
        // Two tiles of 32 x 16 floats a row, after the 8 bytes of the header.
        EXPECT_EQ(writer.bytesWritten(), 8 + (y / 16 + 1) * 2 * 32 * 16 * 4u) << y;
        // Kept for the checks after the loop, because close sets the counter back to zero. The
        // counts are 4104, 8200 and 12296 for the three rows of tiles.
        before = writer.bytesWritten();
    }
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(writer.bytesWritten(), 0u);
    EXPECT_GT(std::filesystem::file_size(path), before);
    // Whatever follows the tiles, the directory and its arrays, has to fit in less than 1024 bytes
    // for this image.
    EXPECT_LT(std::filesystem::file_size(path), before + 1024);
}

// Tiles compressed on the worker pool: the file's bytes do not depend on the thread count, and
// libtiff (our reader) and GDAL read back every pixel, for each codec compressed that way and
// for JPEG, which stays with libtiff.
TEST_F(TiffWriterTest, TilesCompressedOnManyThreadsReadBackTheSameOnAnyCount) {
    struct Case {
        const char* name;
        int compression;
        bool bilevel;
    };
    const Case cases[] = {{"lzw", COMPRESSION_LZW, false},
                          {"deflate", COMPRESSION_ADOBE_DEFLATE, false},
                          {"none", COMPRESSION_NONE, false},
                          {"bilevel lzw", COMPRESSION_LZW, true}};
    // Three tile columns and rows, the last ones partial; a region written in two calls.
    const size_t width = 700, height = 600;
    // The OpenMP thread count outlives the test, so it is remembered here and put back after the
    // two writes.
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bilevel takes one channel, so that case differs from the others in channel count as well
        // as in pixels.
        const int channels = c.bilevel ? 1 : 4;
        typed_image<unsigned char> image = bytes(width, height, channels);
        if (c.bilevel) {
            for (size_t y = 0; y < height; ++y) {
                for (size_t x = 0; x < width; ++x) {
                    // Replaces the byte pattern with values of 0 and 255, the two that survive
                    // one-bit storage. The cells are 3 pixels wide and 5 high, so their edges do
                    // not line up with bytes or tiles.
                    image.at(x, y, 0) = (x / 3 + y / 5) % 2 == 0 ? 255 : 0;
                }
            }
        }
        std::string written[2];
        for (const int threads : {1, 8}) {
            omp_set_num_threads(threads);
            const std::string path = dir / (std::string(c.name) + std::to_string(threads) + ".tif");
            TiffWriter writer;
            ASSERT_TRUE(writer.open(path, false));
            ASSERT_TRUE(writer.beginImageChannels(width, height, channels, ImageDataType::U8));
            writer.setCompression(c.compression);
            writer.setBilevel(c.bilevel);
            Image top = Image(image);
            // Cuts the image to its first 256 rows by changing the height alone; the row stride
            // stays the same.
            top.height = 256;
            Image bottom = Image(image);
            // Moves the start down by 256 whole rows, counted in bytes through the stride, and the
            // height shrinks by as much. Row 256 is a multiple of the tile height, as writeRegion
            // requires, and the 344 rows left make one full tile row and one of 88 rows.
            bottom.data = static_cast<unsigned char*>(bottom.data) + 256 * bottom.stride;
            bottom.height = height - 256;
            ASSERT_TRUE(writer.writeRegion(0, 0, top));
            ASSERT_TRUE(writer.writeRegion(0, 256, bottom));
            ASSERT_TRUE(writer.close());
            written[threads == 1 ? 0 : 1] = path;
        }
        omp_set_num_threads(saved);
        // Equal bytes mean that tiles land in the file in the same order and with the same
        // content, whichever thread compressed them first.
        EXPECT_EQ(fileBytes(written[0]), fileBytes(written[1]));
        TiffReader reader;
        ASSERT_TRUE(reader.open(written[1]));
        Image back;
        ASSERT_TRUE(reader.readRegion(0, 0, width, height, back));
        const typed_image<unsigned char> values(back);
        ASSERT_EQ(values.channels, channels);
        for (size_t y = 0; y < height; ++y) {
            ASSERT_EQ(std::memcmp(values.row(y), image.row(y), width * channels), 0) << y;
        }
        if (!gdalToolsMissing().empty()) {
            continue;
        }
        // The points lie where a misplaced tile shows: (255, 255) and (256, 256) are the last
        // pixel of one tile and the first of its diagonal neighbour, and (699, 599) is in the
        // partial corner tile.
        const std::vector<std::pair<long, long>> pixels = {
            {0, 0}, {255, 255}, {256, 256}, {699, 0}, {511, 300}, {699, 599}, {3, 598}};
        const std::vector<double> gdal = gdalValuesAt(written[1], pixels);
        ASSERT_EQ(gdal.size(), pixels.size());
        for (size_t k = 0; k < pixels.size(); ++k) {
            // GDAL reads one-bit samples as 0 and 1.
            const unsigned char value = image.at(pixels[k].first, pixels[k].second, 0);
            EXPECT_EQ(gdal[k], c.bilevel ? (value != 0 ? 1 : 0) : value) << k;
        }
    }
}

TEST_F(TiffWriterTest, RefusesRegionsThatDoNotFitTheImage) {
    struct Case {
        const char* name;
        uint32_t x;
        uint32_t y;
        Image image;
        bool accepted;
    };
    // The image is 64 x 48 with 32 x 16 tiles. A 32 x 32 region at (32, 16) ends exactly at 64 and
    // 48; one more column or row passes the edge. The region at (16, 16) has a valid row, but 16
    // is not a multiple of the tile width 32.
    const Case cases[] = {
        {"exactly to the edge", 32, 16, Image(heights(32, 32, 0)), true},
        {"one column past the edge", 32, 16, Image(heights(33, 32, 0)), false},
        {"one row past the edge", 32, 16, Image(heights(32, 33, 0)), false},
        {"off the tile grid", 16, 16, Image(heights(16, 16, 0)), false},
        {"outside the image", 64, 0, Image(heights(16, 16, 0)), false},
        {"another data type", 0, 0, Image(bytes(16, 16, 1)), false},
        {"another channel count", 0, 0, Image(typed_image<float>(16, 16, 2)), false},
        {"no pixels", 0, 0, Image(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own writer, dropped without close, so a refusal cannot influence the
        // next case and the shared file name does no harm.
        TiffWriter writer;
        ASSERT_TRUE(writer.open(dir / "fit.tif", false));
        ASSERT_TRUE(writer.beginImageChannels(64, 48, 1, ImageDataType::F32));
        writer.setTileSize(32, 16);
        EXPECT_EQ(writer.writeRegion(c.x, c.y, c.image), c.accepted);
    }
}

TEST_F(TiffWriterTest, RefusesImagesItCannotDescribe) {
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        ImageDataType type;
        uint32_t tile;
    };
    // Each case breaks one rule and keeps to the others. The last tile size is a multiple of 16,
    // but a tile would take 16384 * 16384 * 8 = 2^31 bytes.
    const Case cases[] = {
        {"signed 16-bit", 16, 16, ImageDataType::S16, 16},
        {"zero width", 0, 16, ImageDataType::F32, 16},
        {"tile not a multiple of 16", 16, 16, ImageDataType::F32, 24},
        {"tile of zero", 16, 16, ImageDataType::F32, 0},
        {"tile too large to buffer", 16, 16, ImageDataType::F64, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is filled in by hand because its type is known only at run time. It does not
        // own its pixels here: data points into the vector below, which has to stay alive until
        // writeRegion returns.
        Image image;
        image.dataType = c.type;
        image.width = 16;
        image.height = 16;
        image.channels = 1;
        image.stride = 16 * elementSize(c.type);
        std::vector<unsigned char> pixels(16 * image.stride);
        image.data = pixels.data();
        TiffWriter writer;
        ASSERT_TRUE(writer.open(dir / "bad.tif", false));
        // Beginning the image succeeds even for the bad cases, and the tile size is not known yet.
        // The refusal comes with the first region, and close then fails as well because no image
        // was written.
        ASSERT_TRUE(writer.beginImageChannels(c.width, c.height, 1, c.type));
        writer.setTileSize(c.tile, c.tile);
        EXPECT_FALSE(writer.writeRegion(0, 0, image));
        EXPECT_FALSE(writer.close());
    }
    // Nothing written: neither the file nor a temporary.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST_F(TiffWriterTest, AFailedOrAbandonedWriteKeepsTheOldFile) {
    const std::string path = dir.write("kept.tif", "old content");
    {
        // The writer goes out of scope with a tile written but without close. The old file has to
        // survive that, so the new content may take its place at close and not before.
        TiffWriter abandoned;
        ASSERT_TRUE(abandoned.open(path, false));
        ASSERT_TRUE(abandoned.beginImageChannels(16, 16, 1, ImageDataType::F32));
        ASSERT_TRUE(abandoned.writeRegion(0, 0, Image(heights(16, 16, 0))));
    }
    {
        TiffWriter empty;  // closed without any image
        ASSERT_TRUE(empty.open(path, false));
        EXPECT_FALSE(empty.close());
    }
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "old content");
    // With the old name as the single entry, the abandoned writer has also removed its temporary
    // file.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"kept.tif"});

    TiffWriter nowhere;
    // The folder does not exist, so open already fails; close on a writer that never opened
    // reports failure too.
    EXPECT_FALSE(nowhere.open(dir / "missing/folder.tif", false));
    EXPECT_FALSE(nowhere.close());
}

// A stream that takes `room` bytes and then refuses every write, as a full disk does.
class FullDisk : public std::streambuf {
  public:
    // The limit applies to the furthest offset reached, not to the sum of all writes, so going
    // back to overwrite earlier bytes uses no further room.
    explicit FullDisk(size_t room) : room_(room) {}

  protected:
    // No put area is set up, so single characters arrive here and go through xsputn, under the
    // same limit. A call with eof carries no character; it is answered with a value other than
    // eof, which means success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // A write is taken whole or not at all. With room for 100 bytes and the position at 90, a
        // write of 20 would end at 110, so it returns 0 and stores nothing, and the position stays
        // at 90.
        const size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(n);
        if (end > room_) {
            return 0;
        }
        // Grows just when the write passes the end; an overwrite of earlier bytes keeps the size.
        if (data_.size() < end) {
            data_.resize(end);
        }
        std::memcpy(data_.data() + pos_, s, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // Never negative, because neither a write nor a seek can leave the position past the end
        // of the data. At the end it is 0 and the read returns nothing.
        const std::streamsize left = static_cast<std::streamsize>(data_.size()) - pos_;
        const std::streamsize got = std::max<std::streamsize>(0, std::min(n, left));
        std::memcpy(s, data_.data() + pos_, static_cast<size_t>(got));
        pos_ += got;
        return got;
    }
    // There is no get area either, so reading works through xsgetn for blocks; a character-wise
    // read sees the end of the stream.
    int_type underflow() override { return traits_type::eof(); }

  public:
    // The furthest offset ever written, which is the length of the finished file.
    size_t size() const { return data_.size(); }

  protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? pos_
                                                          : static_cast<off_type>(data_.size());
        // Seeking to the end is allowed, past it is not, so the data can have no gaps. A refused
        // seek returns -1 and leaves the position where it was.
        if (base + off < 0 || base + off > static_cast<off_type>(data_.size())) {
            return pos_type(off_type(-1));
        }
        pos_ = base + off;
        return pos_type(pos_);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

  private:
    size_t room_;
    std::vector<char> data_;
    // One position serves both reading and writing, as in a file; this is why the seek functions
    // pay no attention to the open mode.
    off_type pos_ = 0;
};

// Writes 64 x 64 incompressible floats in 32 x 32 tiles into a stream of `room` bytes; whether
// every step succeeded, and the bytes the stream holds.
bool writeNoise(size_t room, size_t* used = nullptr) {
    typed_image<float> noise(64, 64, 1);
    // The fixed start value makes every call produce the same pixels and so a file of the same
    // length, which the caller needs when it passes the measured length back as the room. The
    // unsigned arithmetic wraps modulo 2^32 by definition.
    uint32_t state = 12345;
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            state = state * 1664525u + 1013904223u;
            noise.at(x, y, 0) = static_cast<float>(state) / 7.0f;
        }
    }
    // Declared before the stream and the writer, so it is destroyed after both of them.
    FullDisk disk(room);
    std::iostream io(&disk);
    TiffWriter writer;
    bool ok = writer.openStream(io, false);
    ok = ok && writer.beginImageChannels(64, 64, 1, ImageDataType::F32);
    writer.setTileSize(32, 32);
    ok = ok && writer.writeRegion(0, 0, Image(noise));
    // Called even after a failed step, and its result counts: the directory is written at close,
    // so a stream that is full by then can be noticed nowhere else.
    const bool closed = writer.close();
    if (used != nullptr) {
        *used = disk.size();
    }
    return ok && closed;
}

TEST_F(TiffWriterTest, AFullOutputIsReportedNotHidden) {
    size_t needed = 0;
    // The first run has ample room, 2^20 bytes, and serves to measure the length. The pixels alone
    // take 64 * 64 * 4 = 16384 bytes, so a smaller result would mean that data is lost.
    ASSERT_TRUE(writeNoise(size_t{1} << 20, &needed));
    ASSERT_GT(needed, 64u * 64u * 4u);
    // Room for exactly the file succeeds; a byte less fails, wherever the last write falls.
    EXPECT_TRUE(writeNoise(needed));
    // The sizes go from one byte short of the file down to no room at all, so that writes fail at
    // different stages of the work.
    for (size_t room : {needed - 1, needed / 2, size_t{100}, size_t{0}}) {
        EXPECT_FALSE(writeNoise(room)) << room;
    }
}

TEST_F(TiffWriterTest, JpegTilesFollowTheirQuality) {
    typed_image<unsigned char> image(128, 128, 3);
    for (size_t y = 0; y < 128; ++y) {
        for (size_t x = 0; x < 128; ++x) {
            for (int c = 0; c < 3; ++c) {
                // A smooth wave between 27 and 227: the values never reach the ends of the byte
                // range, and the lack of hard edges keeps JPEG's losses small. The channel shifts
                // the phase, so the three channels differ.
                image.at(x, y, c) = static_cast<unsigned char>(
                    127 + 100 * std::sin(0.1 * static_cast<double>(x + 2 * c) + 0.07 * y));
            }
        }
    }
    std::vector<uintmax_t> sizes;
    // The order fixes the indexes used at the end: sizes[0] belongs to quality 20 and sizes[1] to
    // quality 95.
    for (int quality : {20, 95}) {
        const std::string path = dir / ("q" + std::to_string(quality) + ".tif");
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, false));
        ASSERT_TRUE(
            writer.beginImage(128, 128, ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
        writer.setCompression(COMPRESSION_JPEG);
        writer.setJpegQuality(quality);
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(image))) << writer.error();
        ASSERT_TRUE(writer.close());
        sizes.push_back(std::filesystem::file_size(path));
        TiffReader reader;
        ASSERT_TRUE(reader.open(path));
        Image back;
        ASSERT_TRUE(reader.readRegion(0, 0, 128, 128, back));
        const typed_image<unsigned char> values(back);
        double error = 0;
        for (size_t y = 0; y < 128; ++y) {
            // Runs over samples, not pixels: a row holds 128 * 3 interleaved values.
            for (size_t x = 0; x < 128 * 3; ++x) {
                // Both bytes are promoted to int before the subtraction, so a negative difference
                // is kept and abs sees its true size.
                error += std::abs(values.row(y)[x] - image.row(y)[x]);
            }
        }
        // JPEG is lossy, so the mean difference per sample is bounded instead of compared exactly:
        // below 2 grey levels at quality 95 and below 8 at quality 20.
        EXPECT_LT(error / (128 * 128 * 3), quality == 95 ? 2.0 : 8.0);
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

// GDAL must take the written georeference as the registry's own system: the EPSG code found,
// no warning that the stated definition differs from the registry's, and listgeo sees the
// code in ProjectedCSTypeGeoKey or GeographicTypeGeoKey rather than a user-defined system.
TEST_F(TiffWriterTest, GdalReadsRegisteredSystemsWithoutWarnings) {
    const std::string missing = gdalToolsMissing();
    // Skips at the start, unlike the tests above, since nearly all the checks here depend on the
    // tools.
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* code;
        int epsg;
        vector2<double> topLeft;
        vector2<double> bottomRight;
        const char* geoKey;
    };
    // The corners give square pixels over 32 columns and rows: 32 / 32 = 1 unit for the projected
    // systems and 0.032 / 32 = 0.001 degrees for the geographic one.
    const Case cases[] = {
        {"EPSG::3857",
         3857,
         {1113194.9, 6446275.8},
         {1113226.9, 6446243.8},
         "ProjectedCSTypeGeoKey"},
        {"EPSG::32633", 32633, {500000, 4000000}, {500032, 3999968}, "ProjectedCSTypeGeoKey"},
        {"EPSG::4326", 4326, {10, 50}, {10.032, 49.968}, "GeographicTypeGeoKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CoordinateSystem crs = epsg(c.code);
        const std::string path = dir / (std::to_string(c.epsg) + ".tif");
        TiffWriter writer;
        ASSERT_TRUE(writer.open(path, false));
        ASSERT_TRUE(writer.beginImageChannels(32, 32, 1, ImageDataType::F32));
        writer.setGeoreference(crs, c.topLeft, c.bottomRight);
        ASSERT_TRUE(writer.writeRegion(0, 0, Image(heights(32, 32, -1))));
        ASSERT_TRUE(writer.close()) << writer.error();

        const raster_test::GdalInfo info = gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.epsg, c.epsg);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        // The tolerance grows with the coordinate, to 0.0005 at 500000, and the small constant
        // keeps it above zero for a coordinate of 0.
        EXPECT_NEAR(info.geoTransform[0], c.topLeft.x, 1e-9 * std::abs(c.topLeft.x) + 1e-12);
        EXPECT_NEAR(info.geoTransform[3], c.topLeft.y, 1e-9 * std::abs(c.topLeft.y) + 1e-12);
        EXPECT_EQ(raster_test::gdalWarnings(path), "");
        const std::string keys = raster_test::listGeoKeys(path);
        // An empty listing leaves out the key checks without failing the test.
        if (!keys.empty()) {
            EXPECT_NE(keys.find(c.geoKey), std::string::npos) << keys;
            EXPECT_EQ(keys.find("user-defined"), std::string::npos) << keys;
            if (c.epsg == 3857) {
                // No borrowed transformation code beside the registered one.
                EXPECT_EQ(keys.find("ProjCoordTransGeoKey"), std::string::npos) << keys;
            }
        }

        // Our own reader gives back the same system.
        TiffReader reader;
        ASSERT_TRUE(reader.open(path));
        // Compares whole systems, which is stricter than matching the EPSG number GDAL found.
        EXPECT_TRUE(reader.coordinateSystem == crs);
        EXPECT_NEAR(reader.topLeft[0], c.topLeft.x, 1e-9 * std::abs(c.topLeft.x) + 1e-12);
    }
}

}  // namespace geotiff_writer_test
}  // namespace orb
