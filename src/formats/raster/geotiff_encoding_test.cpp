/*
 * Checks the GeoTIFF encoder at three levels: the entries makeGeoTiffTags puts in a map, files
 * read back through TiffReader, and files judged by GDAL's own tools. The files are encoded into
 * string streams; only the GDAL test puts them on disk, because those tools are given a path. That
 * test is skipped when the tools are not installed.
 */
#include "formats/raster/geotiff_encoding.h"

#include <gtest/gtest.h>

#include <sstream>

#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image_tag.h"

namespace orb {
namespace geotiff_encoding_test {

// A missing key gives an empty vector, so a comparison with expected numbers fails cleanly instead
// of dereferencing end().
std::vector<double> doublesOf(const TagMap& tags, int key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::vector<double>{} : it->second.toDoubleVector();
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; after a
// failed init the test goes on with whatever system results.
CoordinateSystem system(const std::string& text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

TEST(MakeGeoTiffTags, ScaleAndTiePointFromTheCorners) {
    TagMap tags;
    tags[ImageTagSoftware] = Variant("kept");
    // Width 14 - 10 = 4 over 4 columns and height 20 - 18 = 2 over 2 rows give a scale of 1 each
    // way.
    makeGeoTiffTags(tags, system("LOCAL"), {10, 20}, {14, 18}, 4, 2);
    EXPECT_EQ(doublesOf(tags, ImageTagGeoPixelScale), (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(doublesOf(tags, ImageTagGeoTiePoints), (std::vector<double>{0, 0, 0, 10, 20, 0}));
    // A local system gives no keys; other entries stay.
    EXPECT_EQ(tags.count(ImageTagGeoKeyDirectory), 0u);
    EXPECT_EQ(tags.count(ImageTagGeoAsciiParams), 0u);
    EXPECT_EQ(tags.count(ImageTagSoftware), 1u);
}

TEST(MakeGeoTiffTags, KeysOfAProjectedSystemReplaceStaleOnes) {
    TagMap tags;
    makeGeoTiffTags(tags, system("EPSG::32633"), {0, 10}, {10, 0}, 10, 10);
    ASSERT_EQ(tags.count(ImageTagGeoKeyDirectory), 1u);
    std::vector<std::uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    // Asks the crs library directly for the same keys, to compare their number with what the map
    // holds.
    ASSERT_TRUE(system("EPSG::32633").toGeoKeys(keys, doubles, ascii));
    EXPECT_EQ(tags[ImageTagGeoKeyDirectory].toDoubleVector().size(), keys.size());
    // The same map given a local system loses the keys of the earlier one.
    makeGeoTiffTags(tags, system("LOCAL"), {0, 10}, {10, 0}, 10, 10);
    EXPECT_EQ(tags.count(ImageTagGeoKeyDirectory), 0u);
    EXPECT_EQ(tags.count(ImageTagGeoDoubleParams), 0u);
    EXPECT_EQ(tags.count(ImageTagGeoAsciiParams), 0u);
}

TEST(WriteGeoTiff, TilesFromTwoThousandAndFortyEightEachWay) {
    struct Case {
        size_t width;
        size_t height;
        uint32_t tileWidth;  // 0: strips
    };
    // On the limit both ways, one row short of it, and wide but low: only the first may be tiled.
    const Case cases[] = {{2048, 2048, 256}, {2048, 2047, 0}, {4096, 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        typed_image<unsigned char> image(c.width, c.height, 1);
        Image(image).clear();
        // The last pixel lies in the last tile or strip, so reading it back shows that the data is
        // complete to its end.
        image.at(c.width - 1, c.height - 1, 0) = 77;
        std::stringstream out;
        ASSERT_TRUE(writeGeoTiff(Image(image), out, system("EPSG::4326"), {10, 50}, {11, 49}));
        std::istringstream in(out.str());
        TiffReader reader;
        ASSERT_TRUE(reader.openStream(in));
        EXPECT_EQ(reader.tileWidth, c.tileWidth);
        // The reader reports 0 rows per strip for a tiled file, and 0 as tile width for a striped
        // one.
        EXPECT_EQ(reader.rowsPerStrip, c.tileWidth == 0 ? 32u : 0u);
        EXPECT_TRUE(reader.coordinateSystem == system("EPSG::4326"));
        // The file stores only the top-left corner and the pixel size, so this checks that origin
        // plus width times scale returns to 11.
        EXPECT_DOUBLE_EQ(reader.bottomRight[0], 11);
        Image corner;
        ASSERT_TRUE(reader.readRegion(static_cast<uint32_t>(c.width - 1),
                                      static_cast<uint32_t>(c.height - 1), 1, 1, corner));
        EXPECT_EQ(typed_image<unsigned char>(corner).at(0, 0, 0), 77);
    }
}

// Both refusals share one stream, so the single check at the end covers them together.
TEST(WriteGeoTiff, RefusesWhatItCannotEncodeWithoutWriting) {
    std::stringstream out;
    EXPECT_FALSE(writeGeoTiff(Image(), out, system("LOCAL"), {0, 1}, {1, 0}));
    Image signedImage;
    signedImage.dataType = ImageDataType::S16;
    signedImage.width = 4;
    signedImage.height = 4;
    signedImage.channels = 1;
    // 4 pixels of 2 bytes make a row of 8 bytes, and 4 rows make the 32 bytes below. The image is
    // thus complete, and only its data type can be the reason for the refusal.
    signedImage.stride = 8;
    std::vector<unsigned char> pixels(32);
    signedImage.data = pixels.data();
    EXPECT_FALSE(writeGeoTiff(signedImage, out, system("LOCAL"), {0, 1}, {1, 0}));
    EXPECT_TRUE(out.str().empty());
}

TEST(WriteGeoTiff, GdalReadsTheGeoreferenceOfEveryType) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    struct Case {
        Image image;
        const char* gdalType;
    };
    typed_image<unsigned int> u32(4, 2, 1);
    typed_image<double> f64(4, 2, 1);
    typed_image<unsigned short> u16(4, 2, 1);
    // Numbers the pixels row by row, so pixel (3, 1) has i = 7 and holds 7000000, 1.75 or 2100
    // depending on the type. The factors give the 32-bit image values beyond 16 bits and the
    // double image fractions, so a narrowed sample type would show.
    for (size_t i = 0; i < 8; ++i) {
        u32.at(i % 4, i / 4, 0) = static_cast<unsigned>(i * 1000000);
        f64.at(i % 4, i / 4, 0) = 0.25 * static_cast<double>(i);
        u16.at(i % 4, i / 4, 0) = static_cast<unsigned short>(i * 300);
    }
    const Case cases[] = {{Image(u32), "UInt32"}, {Image(f64), "Float64"}, {Image(u16), "UInt16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gdalType);
        std::stringstream out;
        ASSERT_TRUE(writeGeoTiff(c.image, out, system("EPSG::32633"), {10, 20}, {14, 18}));
        const std::string path = dir.write(std::string(c.gdalType) + ".tif", out.str());
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.type, c.gdalType);
        EXPECT_EQ(info.epsg, 32633);
        // GDAL's order is origin x, pixel width, rotation, origin y, rotation, pixel height. The
        // height is negative because rows run downwards while y grows upwards, although the tag
        // itself holds +1.
        EXPECT_EQ(info.geoTransform, (std::vector<double>{10, 1, 0, 20, 0, -1}));
        const std::vector<double> v = raster_test::gdalValuesAt(path, {{3, 1}});
        ASSERT_EQ(v.size(), 1u);
        // The comparison goes through std::string because gdalType is a char pointer, and == on
        // two pointers would compare addresses.
        EXPECT_EQ(v[0], c.gdalType == std::string("UInt32")    ? 7000000
                        : c.gdalType == std::string("Float64") ? 1.75
                                                               : 2100);
    }
}

}  // namespace geotiff_encoding_test
}  // namespace orb
