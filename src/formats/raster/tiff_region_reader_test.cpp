/*
 * Checks pixel and corner reading against files whose sample values follow from their position, so
 * a region read from anywhere can be compared with a formula instead of a stored picture. The
 * usual path is to fill a fixture page, or drive libtiff or a command-line tool, put the file in
 * the scratch folder, open it with TiffReader and compare the memory that readRegion leaves in an
 * Image. Where GDAL's tools are installed they read the same file, which gives a second
 * expectation that does not depend on this reader. The reader carries state: its size, type and
 * corner fields describe the directory opened last, so open, openStream or setDirectory has to
 * come before readRegion.
 */
#include "image/formats/tiff_region_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster/testing/tiff_reader_fixture.h"
#include "foundation/testing/log_capture.h"
#include "image/core/decode_budget.h"

// The tests of TiffRegionReader (image/formats/tiff_region_reader.h), run through the GeoTIFF
// reader that derives from it (the fixtures are GeoTIFF files): corners, regions across tiles and
// strips, bit depths and sample types, directories, streams, JPEG tiles, the decoding budget and
// band-separated files.

namespace orb {
namespace tiff_region_reader_test {

using raster_test::countingPage;
using raster_test::TiffReaderTest;

// Reads one sample of a U16 image. It checks neither the data type nor the bounds, so callers must
// know both.
uint16_t at(const Image& image, size_t x, size_t y, size_t c = 0) {
    // The stride counts bytes, so the row offset is added to a byte pointer before the cast; the
    // index after it counts samples. With two channels, (x 3, c 1) is sample 7 of its row.
    const auto* row = reinterpret_cast<const uint16_t*>(
        static_cast<const unsigned char*>(image.data) + y * image.stride);
    return row[x * image.channels + c];
}

// The first sample of a one-sample F32 image.
float sampleOfFloat(const Image& image) {
    float value = 0;
    // Copying the bytes avoids any demand on the alignment or declared type of the pixel memory.
    std::memcpy(&value, image.data, sizeof value);
    return value;
}

// Checks that `image` holds the counting samples of the region at (x0, y0).
void expectCounting(const Image& image, uint32_t x0, uint32_t y0) {
    // The expected value is computed in a wide type and does not wrap, while the page stores 16
    // bits, so pages checked here must keep their samples below 65536. A 70 x 50 page with two
    // channels peaks at 69 + 4900 + 10000 = 14969.
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < image.channels; ++c) {
                // For a region at (3, 4), sample (1, 2) of channel 1 must be 4 + 600 + 10000 =
                // 10604. A failed assertion leaves this helper at once, but the calling test goes
                // on.
                ASSERT_EQ(at(image, x, y, c), x0 + x + 100 * (y0 + y) + 10000 * c)
                    << x << ", " << y << ", " << c;
            }
        }
    }
}
// The tie point puts raster (0, 0) at (100, 200). The right edge is then 100 + 40 * 0.5 = 120 and
// the bottom 200 - 20 * 0.25 = 195: a positive Y scale in the tag means that Y falls as rows go
// down.
TEST_F(TiffReaderTest, DescribesTheCornersFromOneTiePointAndAPixelScale) {
    geotiff_fixture::Page page = countingPage(40, 20);
    page.tiepoint = {0, 0, 0, 100, 200, 0};
    page.scale = {0.5, 0.25, 0};
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    EXPECT_EQ(reader.topLeft[0], 100);
    EXPECT_EQ(reader.topLeft[1], 200);
    EXPECT_EQ(reader.bottomRight[0], 120);
    EXPECT_EQ(reader.bottomRight[1], 195);
    EXPECT_EQ(reader.dataType, ImageDataType::U16);
    EXPECT_EQ(reader.channelCount, 1);
    EXPECT_EQ(reader.tileWidth, 0u);
    EXPECT_TRUE(reader.coordinateSystem.isLocal());

    EXPECT_TRUE(reader.georeferenced);

    // A pixel scale without a tie point places nothing, and is no error (GDAL ignores it too).
    page.tiepoint.clear();
    // The same reader opens the second file, so the zeros below also show that the corners 100,
    // 200, 120 and 195 of the first file do not survive a new open.
    ASSERT_TRUE(reader.open(write({page}, "scale.tif")));
    EXPECT_FALSE(reader.georeferenced);
    EXPECT_EQ(reader.georeferenceError, "");
    EXPECT_EQ(reader.topLeft[0], 0);
    EXPECT_EQ(reader.topLeft[1], 0);
    EXPECT_EQ(reader.bottomRight[0], 0);
    EXPECT_EQ(reader.bottomRight[1], 0);
}

// Left, top, right and bottom of a raster's extent.
struct Corners {
    // Model coordinates, not pixels. Top is the edge of row 0, so it is the larger Y in a north-up
    // file and the smaller one in a south-up file, such as 200 above 205.
    double left, top, right, bottom;
};

// What TiffReader makes of the GeoTIFF at `path`: the extent `expected`, or, with `refusal`
// non-empty, a directory refused with that reason (logged) and no corners, whose samples still
// read. With `gdal` (gdalinfo's reading, GDAL configuration from `environment`), the extent is
// also GDAL's, and a refused file is one in which GDAL finds no north-up transform either.
void expectExtent(const std::string& path, const std::optional<Corners>& expected,
                  const std::string& refusal, bool gdal, const std::string& environment = "") {
    // Capturing has to start before the file is opened, because the reason for a refusal is logged
    // while opening.
    testing::LogCapture log;
    TiffReader reader;
    const bool opened = reader.open(path);
    // The error text is empty exactly when no refusal is expected. This line is needed beside the
    // next one, since every string contains the empty string and the substring match would accept
    // an unexpected error.
    EXPECT_EQ(reader.georeferenceError.empty(), refusal.empty());
    EXPECT_THAT(reader.georeferenceError, ::testing::HasSubstr(refusal));
    const raster_test::GdalInfo info =
        gdal ? raster_test::gdalInfo(path, environment) : raster_test::GdalInfo();
    // When GDAL is asked, it must answer; otherwise a failing gdalinfo would quietly turn off the
    // comparisons below, which depend on info.ok.
    EXPECT_EQ(info.ok, gdal);
    // GDAL's order is origin X, X step per column, X step per row, origin Y, Y step per column, Y
    // step per row. Elements 2 and 4 are therefore zero in a raster that is not turned or sheared.
    const std::vector<double>& gt = info.geoTransform;
    if (!refusal.empty()) {
        // A refused georeference makes open return false, yet the directory stays described and
        // readable: width and height are used below to read the whole raster. False from open does
        // not by itself mean that there are no pixels.
        EXPECT_FALSE(opened);
        EXPECT_FALSE(reader.georeferenced);
        EXPECT_EQ(reader.topLeft[0], 0);
        EXPECT_EQ(reader.bottomRight[1], 0);
        EXPECT_THAT(log.err(), ::testing::HasSubstr(refusal));
        Image out;
        EXPECT_TRUE(reader.readRegion(0, 0, reader.width, reader.height, out));
        if (info.ok) {
            // GDAL agrees with a refusal if it has no transform, a rotation or shear term, or a
            // zero step. For the matrix turned by 30 degrees, gt[2] is -0.125, which satisfies
            // this.
            EXPECT_TRUE(gt.empty() || gt[2] != 0 || gt[4] != 0 || gt[1] == 0 || gt[5] == 0);
        }
        // Everything below requires a successful open, so a refused file must leave here.
        return;
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(reader.georeferenced);
    // A file that is accepted must also be accepted silently.
    EXPECT_EQ(log.err(), "");
    const Corners got = {reader.topLeft[0], reader.topLeft[1], reader.bottomRight[0],
                         reader.bottomRight[1]};
    // A case may give neither an extent nor a refusal when GDAL chooses the output's size, as in
    // the warped file. GDAL's own corners are then the sole reference.
    if (expected) {
        EXPECT_DOUBLE_EQ(got.left, expected->left);
        EXPECT_DOUBLE_EQ(got.top, expected->top);
        EXPECT_DOUBLE_EQ(got.right, expected->right);
        EXPECT_DOUBLE_EQ(got.bottom, expected->bottom);
    }
    if (info.ok) {
        // The size is asserted, not just expected, because the lines below index all six elements.
        ASSERT_EQ(gt.size(), 6u);
        ASSERT_EQ(info.width, static_cast<long>(reader.width));
        ASSERT_EQ(info.height, static_cast<long>(reader.height));
        EXPECT_EQ(gt[2], 0);
        EXPECT_EQ(gt[4], 0);
        // The far corners are the origin plus the size times the step: 100 + 40 * 0.5 = 120 and
        // 200 + 20 * -0.25 = 195. The Y step is signed here, unlike the scale tag's usual positive
        // value.
        const Corners byGdal = {gt[0], gt[3], gt[0] + info.width * gt[1],
                                gt[3] + info.height * gt[5]};
        // The tolerance grows with the value but keeps a floor for corners at zero: 1e-9 at 0 and
        // about 2e-7 at 200. It absorbs the rounding of numbers that pass through another
        // program's output.
        const auto near = [](double v) { return 1e-9 * (1 + std::abs(v)); };
        EXPECT_NEAR(got.left, byGdal.left, near(byGdal.left));
        EXPECT_NEAR(got.top, byGdal.top, near(byGdal.top));
        EXPECT_NEAR(got.right, byGdal.right, near(byGdal.right));
        EXPECT_NEAR(got.bottom, byGdal.bottom, near(byGdal.bottom));
    }
}

TEST_F(TiffReaderTest, ReadsTheGeoreferenceTagsAsGdalDoes) {
    // 40 x 20 fixtures written tag by tag; the extents are those gdalinfo reads (checked too when
    // GDAL is installed). A refused case is one GDAL reads as rotated, or as ground control
    // points with no transform at all.
    const std::vector<double> tie = {0, 0, 0, 100, 200, 0};
    // Going back from raster (4, 2) gives 102 - 4 * 0.5 = 100 and 199.5 + 2 * 0.25 = 200, the same
    // origin as the plain tie point. A reader that ignored the raster part would place the file 2
    // units too far right.
    const std::vector<double> tieAt42 = {4, 2, 0, 102, 199.5, 0};  // raster (4, 2): same place
    const std::vector<double> scale = {0.5, 0.25, 0};
    // Four rows of four: X = 0.5 * column + 100 and Y = -0.25 * row + 200. The matrix holds the Y
    // step with its sign, where the scale tag holds it as a positive number.
    const std::vector<double> matrix = {0.5, 0, 0, 100, 0, -0.25, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<double> rotated = matrix;  // 30 degrees
    // The pixel size is unchanged by the turn: 0.5 * cos 30 = 0.433 and -0.25 * sin 30 = -0.125 in
    // the X row, -0.5 * sin 30 = -0.25 and -0.25 * cos 30 = -0.2165 in the Y row.
    rotated[0] = 0.4330127018922194, rotated[1] = -0.125;
    rotated[4] = -0.25, rotated[5] = -0.21650635094610965;
    std::vector<double> flat = matrix;
    // A Y step of zero would squash the raster to a line. The matrix is used twice: alone, where
    // it must be refused, and behind a valid tie point and scale, where it must have no effect.
    flat[5] = 0;
    // The first four numbers are the key directory's header, announcing one key; the next four are
    // that key with its value stored in place. The two lists differ in the last number alone, 2
    // for point and 1 for area.
    const std::vector<uint16_t> point = {1, 1, 0, 1, 1025, 0, 1, 2};  // RasterPixelIsPoint
    const std::vector<uint16_t> area = {1, 1, 0, 1, 1025, 0, 1, 1};
    const Corners areaCorners = {100, 200, 120, 195};
    // With point pixels the tie point names a pixel's centre, so the outer edge lies half a pixel
    // further out: 100 - 0.25 = 99.75 and 200 + 0.125 = 200.125. The size stays 20 by 5.
    const Corners pointCorners = {99.75, 200.125, 119.75, 195.125};
    struct Tags {
        // The defaults let a case name just the leading tags it needs; a vector left empty stands
        // for a tag that the file does not carry.
        std::vector<double> tiepoint = {}, scale = {}, matrix = {};
        std::vector<uint16_t> keys = {};
    };
    struct Case {
        const char* what;
        Tags tags;
        // Empty for the refused cases, which have no corners to compare.
        std::optional<Corners> extent;
        std::string refusal = {};      // empty: read
        std::string environment = {};  // GDAL's configuration for gdalinfo
    };
    // In the two-point case the second point, raster (1, 1) at (101, 199), contradicts the scale,
    // which would give (100.5, 199.75), so the result shows that the first point and the scale
    // decide. The negative steps move the far corner the other way: 200 + 20 * 0.25 = 205, and 100
    // - 40 * 0.5 = 80. GDAL needs its configuration option to read the south-up file the same way.
    const Case cases[] = {
        {"tie point at raster (0, 0)", {tie, scale}, areaCorners},
        {"tie point at raster (4, 2)", {tieAt42, scale}, areaCorners},
        {"two tie points: the first",
         {{0, 0, 0, 100, 200, 0, 1, 1, 0, 101, 199, 0}, scale},
         areaCorners},
        {"two-value pixel scale", {tie, {0.5, 0.25}}, areaCorners},
        {"pixel is area", {tie, scale, {}, area}, areaCorners},
        {"tie point at a pixel centre", {tieAt42, scale, {}, point}, pointCorners},
        {"ModelTransformation only", {{}, {}, matrix}, areaCorners},
        {"ModelTransformation of pixel centres", {{}, {}, matrix, point}, pointCorners},
        {"scale and tie point before the transform", {tie, scale, flat}, areaCorners},
        {"negative Y step: south-up",
         {tie, {0.5, -0.25, 0}},
         Corners{100, 200, 120, 205},
         "",
         "GTIFF_HONOUR_NEGATIVE_SCALEY=YES"},
        {"negative X step", {tie, {-0.5, 0.25, 0}}, Corners{100, 200, 80, 195}},
        {"rotated ModelTransformation", {{}, {}, rotated}, {}, "rotates or shears"},
        {"one tie point, no scale", {tie}, {}, "1 tie point(s) without a usable pixel scale"},
        {"zero Y step", {tie, {0.5, 0, 0}}, {}, "1 tie point(s) without a usable pixel scale"},
        {"one-value pixel scale", {tie, {0.5}}, {}, "1 tie point(s) without a usable pixel scale"},
        {"ModelTransformation with a zero step", {{}, {}, flat}, {}, "zero step"},
    };
    // Missing tools reduce what is compared but do not stop the test; the corners written in the
    // table are checked regardless.
    const bool gdal = raster_test::gdalToolsMissing().empty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        geotiff_fixture::Page page = countingPage(40, 20);
        page.tiepoint = c.tags.tiepoint;
        page.scale = c.tags.scale;
        page.matrix = c.tags.matrix;
        page.keys = c.tags.keys;
        // The label doubles as the file name, so labels must differ from one another and must not
        // contain a slash.
        expectExtent(write({page}, std::string(c.what) + ".tif"), c.extent, c.refusal, gdal,
                     c.environment);
    }
    // Tags that place nothing (GDAL finds no transform and no ground control point either):
    // no corners, and no error.
    std::vector<double> matrix15 = matrix;
    // The transformation tag needs 16 values; with 15 it is treated as absent, not as an error.
    matrix15.pop_back();
    // These differ from the refused cases in what they leave behind: no complete placement can be
    // started from them, so open succeeds and the error stays empty. A single complete tie point
    // without a scale, by contrast, is a refusal.
    const std::pair<const char*, Tags> nothing[] = {
        {"pixel scale alone", {{}, scale}},
        {"five-value tie point", {{0, 0, 0, 100, 200}, scale}},
        {"15-value ModelTransformation", {{}, {}, matrix15}},
    };
    for (const auto& [what, tags] : nothing) {
        SCOPED_TRACE(what);
        geotiff_fixture::Page page = countingPage(40, 20);
        page.tiepoint = tags.tiepoint;
        page.scale = tags.scale;
        page.matrix = tags.matrix;
        const std::string path = write({page}, std::string(what) + ".tif");
        TiffReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_FALSE(reader.georeferenced);
        EXPECT_EQ(reader.georeferenceError, "");
        EXPECT_EQ(reader.topLeft[0], 0);
        EXPECT_EQ(reader.bottomRight[0], 0);
        if (gdal) {
            const raster_test::GdalInfo info = raster_test::gdalInfo(path);
            ASSERT_TRUE(info.ok);
            EXPECT_TRUE(info.geoTransform.empty());
        }
    }
    // Not finite: refused, never given as corners (gdalinfo is not asked: it would print them).
    geotiff_fixture::Page page = countingPage(40, 20);
    // The infinite Y of the tie point would carry over into both the top and the bottom corner.
    page.tiepoint = {0, 0, 0, 100, HUGE_VAL, 0};
    page.scale = scale;
    expectExtent(write({page}, "infinite.tif"), {}, "not finite", false);
    // The skip comes last so that the reader's own checks have already run; a failure among them
    // still fails the test.
    if (!gdal) {
        GTEST_SKIP() << "gdalinfo's reading not compared: " << raster_test::gdalToolsMissing();
    }
}

TEST_F(TiffReaderTest, ReadsTheFilesOfGdalsToolsWithGdalsExtent) {
    const std::string missing = raster_test::gdalToolsMissing();
    // Here the tools make the input files themselves, so without them nothing remains to be tested
    // and the skip comes first.
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    geotiff_fixture::Page page = countingPage(40, 20);
    page.tiepoint = {0, 0, 0, 100, 200, 0};
    page.scale = {0.5, 0.25, 0};
    // The returned path is not needed: the commands below run inside the scratch folder and name
    // base.tif directly.
    write({page}, "base.tif");
    {
        // The inner scope closes the stream, so the whole text is on disk before gdal_translate
        // reads it. A VRT borrows the pixels of base.tif and gives them another transform.
        std::ofstream vrt(dir / "rotated.vrt");  // base.tif turned by 30 degrees
        vrt << "<VRTDataset rasterXSize=\"40\" rasterYSize=\"20\"><GeoTransform>100, "
               "0.4330127018922194, -0.125, 200, -0.25, -0.21650635094610965</GeoTransform>"
               "<VRTRasterBand dataType=\"UInt16\" band=\"1\"><SimpleSource><SourceFilename "
               "relativeToVRT=\"1\">base.tif</SourceFilename><SourceBand>1</SourceBand>"
               "</SimpleSource></VRTRasterBand></VRTDataset>";
    }
    struct Case {
        const char* output;   // <output>.tif, made from the files before it
        const char* command;  // run in the scratch folder, the output's name appended
        // Left empty both for the refused files and for the warped one, which has no refusal and
        // is compared with gdalinfo alone.
        std::optional<Corners> extent;
        std::string refusal = {};
    };
    // The order matters: the last command reads rotated.tif, which the case before it writes. The
    // three control points agree with base.tif's placement, but with no pixel scale in the file
    // they are still refused.
    const Case cases[] = {
        {"ullr", "gdal_translate -q -a_ullr 10.5 20.25 30.5 10.25 base.tif",
         Corners{10.5, 20.25, 30.5, 10.25}},
        // GDAL writes PixelIsPoint with the tie point moved to the pixel centre.
        {"point", "gdal_translate -q -mo AREA_OR_POINT=Point base.tif",
         Corners{100, 200, 120, 195}},
        {"gcps",
         "gdal_translate -q -gcp 0 0 100 200 -gcp 40 0 120 200 -gcp 0 20 100 195 base.tif",
         {},
         "3 tie point(s) without a usable pixel scale"},
        {"rotated", "gdal_translate -q rotated.vrt", {}, "rotates or shears"},
        // North-up again, in GDAL's own size and extent.
        {"warped", "gdalwarp -q rotated.tif", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string output = std::string(c.output) + ".tif";
        // The word is printed only if both the change of folder and the tool succeed, so the
        // captured text serves as the exit status.
        const std::string made =
            geotiff_fixture::run("(cd " + geotiff_fixture::quote(dir.path()) + " && " + c.command +
                                 " " + output + ") 2>/dev/null && echo made");
        // Stops the test at the first failed command, since a later one may need its output.
        ASSERT_EQ(made, "made\n");
        expectExtent(dir / output, c.extent, c.refusal, true);
    }
}

TEST_F(TiffReaderTest, ReadsRegionsAcrossTiles) {
    // Tiles of 16 x 16 cover 70 x 50 pixels with five across and four down. The last column of
    // tiles has 6 real columns and the last row 2 real rows; the rest is padding that must not
    // show up in a region.
    geotiff_fixture::Page page = countingPage(70, 50, 2);
    page.tileWidth = 16;
    page.tileHeight = 16;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    // The two layouts exclude each other in the reader's fields: a tiled file has zero rows per
    // strip, and a striped one has zero tile width.
    EXPECT_EQ(reader.tileWidth, 16u);
    EXPECT_EQ(reader.rowsPerStrip, 0u);
    struct Case {
        uint32_t x, y, w, h;
    };
    // These cover the whole raster, the inside of one tile, columns 10 to 49 over four tiles and
    // two tile rows, the bottom right corner with its padded tiles, and a single pixel.
    const Case kCases[] = {
        {0, 0, 70, 50}, {3, 4, 5, 6}, {10, 10, 40, 20}, {60, 40, 10, 10}, {17, 33, 1, 1}};
    for (const Case& c : kCases) {
        Image out;
        ASSERT_TRUE(reader.readRegion(c.x, c.y, c.w, c.h, out));
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.channels, 2);
        expectCounting(out, c.x, c.y);
    }
}

// GDAL leaves out of a file every block that holds nothing but no-data when asked to
// (SPARSE_OK=TRUE: the block's offset and byte count are 0), and reads such a block as no-data.
// A DEM written so was refused as damaged or truncated: each cell reads here as GDAL reads it,
// in regions across present and absent tiles or strips. The fixtures are made by
// testdata/sparse_dem.py (GDAL's Python bindings), which says which blocks they leave out.
TEST_F(TiffReaderTest, BlocksTheFileLeavesOutReadAsNoData) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    // A missing variable is a failure and not a skip, as the files to read are found through it.
    ASSERT_TRUE(root != nullptr) << "ORB_SOURCE_DIR names the source tree";
    // Three areas: a ramp in the top left 16 x 16 cells, a constant in the bottom right, and
    // no-data elsewhere. Cell (5, 2) is 100 + 32 + 5 = 137, (35, 25) is 7.5 and (20, 20) is
    // -32767.
    const auto expected = [](uint32_t x, uint32_t y) {
        return x < 16 && y < 16     ? 100.0f + 16.0f * float(y) + float(x)
               : x >= 32 && y >= 24 ? 7.5f
                                    : -32767.0f;
    };
    struct Region {
        uint32_t x, y, w, h;
    };
    // The third region, columns 16 to 31 and rows 16 to 23, holds nothing but no-data. The last
    // one starts one column and one row before the constant area, so absent and present cells meet
    // inside it.
    const Region regions[] = {{0, 0, 40, 32}, {10, 5, 25, 20}, {16, 16, 16, 8}, {31, 23, 9, 9}};
    const std::string missing = raster_test::gdalToolsMissing();
    for (const char* name : {"sparse_dem_tiled.tif", "sparse_dem_striped.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(root) + "/src/formats/raster/testdata/" + name;
        TiffReader reader;
        ASSERT_TRUE(reader.open(path));
        ASSERT_EQ(reader.dataType, ImageDataType::F32);
        // The reader gives no-data as text, so this compares the characters and not a parsed
        // number.
        ASSERT_EQ(reader.noData, "-32767");
        for (const Region& r : regions) {
            SCOPED_TRACE(::testing::Message() << r.x << ", " << r.y << ", " << r.w << " x " << r.h);
            Image out;
            ASSERT_TRUE(reader.readRegion(r.x, r.y, r.w, r.h, out));
            for (uint32_t y = 0; y < r.h; ++y) {
                const auto* row = reinterpret_cast<const float*>(
                    static_cast<const unsigned char*>(out.data) + y * out.stride);
                for (uint32_t x = 0; x < r.w; ++x) {
                    ASSERT_EQ(row[x], expected(r.x + x, r.y + y)) << x << ", " << y;
                }
            }
        }
        if (missing.empty()) {
            // GDAL's values come as one flat list in row order, hence i % 40 for the column and i
            // / 40 for the row.
            const std::vector<double> gdal = raster_test::gdalAllValues(path, dir / "gdal");
            ASSERT_EQ(gdal.size(), 40u * 32u);
            for (uint32_t i = 0; i < 40 * 32; ++i) {
                ASSERT_EQ(gdal[i], expected(i % 40, i / 40)) << i;
            }
        }
    }
    if (!missing.empty()) {
        GTEST_SKIP() << "GDAL's reading not compared: " << missing;
    }
}

// The same for an Int16 DEM whose no-data is negative, -9999 and the type's least value -32768:
// a block the file leaves out reads as that value in the band's own type, never as 0, nor as a
// value wrapped or clamped through another type; the data holds negative heights too, one just
// above the no-data. Made in the test with GDAL's own tools from a text grid; each file is
// checked to leave blocks out (tiffdump), and GDAL reads the same cells.
TEST_F(TiffReaderTest, BlocksAnInt16FileLeavesOutReadAsItsNegativeNoData) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty() || !geotiff_fixture::haveTool("gdal_translate") ||
        !geotiff_fixture::haveTool("tiffdump")) {
        GTEST_SKIP() << "needs gdal_translate (Debian gdal-bin) and tiffdump (libtiff-tools): "
                     << missing;
    }
    struct Layout {
        const char* name;
        const char* options;
        // The name under which tiffdump lists the block offsets; it differs between tiled and
        // striped files.
        const char* offsetsTag;
    };
    const Layout layouts[] = {
        {"tiled", "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", "TileOffsets"},
        {"striped", "-co BLOCKYSIZE=8", "StripOffsets"},
    };
    struct Region {
        uint32_t x, y, w, h;
    };
    const Region regions[] = {{0, 0, 40, 32}, {10, 5, 25, 20}, {16, 16, 16, 8}, {31, 23, 9, 9}};
    for (const int noData : {-9999, -32768}) {
        // Columns 0-15 of rows 0-15 and columns 32-39 of rows 24-31 hold heights; all else is
        // no-data, which leaves tiles 1 to 4 (of 16 x 16) and strip 2 (of 8 rows) out.
        const auto expected = [noData](uint32_t x, uint32_t y) {
            // The casts to int matter: with unsigned coordinates the negative heights would wrap
            // around to huge numbers. The heights reach down to -1515 at (15, 15), and noData + 1
            // is -9998 or -32767, which Int16 can hold.
            return x < 16 && y < 16     ? -100 * int(y) - int(x)
                   : x >= 32 && y >= 24 ? noData + 1
                                        : noData;
        };
        std::ostringstream grid;
        // This text format lists the top row first, so rows are written in the same order as the
        // raster's and the lower left corner in the header needs no flip of y.
        grid << "ncols 40\nnrows 32\nxllcorner 1000\nyllcorner 1936\ncellsize 2\nNODATA_value "
             << noData << "\n";
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 40; ++x) {
                grid << expected(x, y) << (x + 1 < 40 ? " " : "\n");
            }
        }
        // The negation keeps a minus sign out of the file name, and the number keeps the files of
        // the two no-data values apart.
        const std::string text = dir / ("grid" + std::to_string(-noData) + ".asc");
        // The temporary stream is closed at the end of this statement, so the grid is complete
        // before gdal_translate opens it.
        std::ofstream(text) << grid.str();
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(::testing::Message() << layout.name << ", no-data " << noData);
            const std::string path =
                dir / (std::string("sparse_") + layout.name + std::to_string(-noData) + ".tif");
            // The command's output is not examined; if the translation fails, the search for the
            // offsets tag below stops the test and prints what tiffdump said.
            geotiff_fixture::run("gdal_translate -q -ot Int16 -a_nodata " + std::to_string(noData) +
                                 " -co SPARSE_OK=TRUE -co COMPRESS=DEFLATE " + layout.options +
                                 " " + geotiff_fixture::quote(text) + " " +
                                 geotiff_fixture::quote(path) + " 2>&1");
            const std::string dump =
                geotiff_fixture::run("tiffdump " + geotiff_fixture::quote(path));
            const size_t at = dump.find(layout.offsetsTag);
            ASSERT_NE(at, std::string::npos) << dump;
            const std::string offsets = dump.substr(at, dump.find('\n', at) - at);
            // An offset of zero marks a block that is not stored. Without this check a file with
            // all its blocks present would pass the rest of the test and prove nothing about
            // absent ones.
            ASSERT_NE(offsets.find(" 0 "), std::string::npos) << "no block left out: " << offsets;

            TiffReader reader;
            ASSERT_TRUE(reader.open(path));
            ASSERT_EQ(reader.dataType, ImageDataType::S16);
            // The text must be the number without a decimal point or exponent, exactly as
            // std::to_string writes it.
            ASSERT_EQ(reader.noData, std::to_string(noData));
            for (const Region& r : regions) {
                SCOPED_TRACE(::testing::Message()
                             << r.x << ", " << r.y << ", " << r.w << " x " << r.h);
                Image out;
                ASSERT_TRUE(reader.readRegion(r.x, r.y, r.w, r.h, out));
                for (uint32_t y = 0; y < r.h; ++y) {
                    const auto* row = reinterpret_cast<const int16_t*>(
                        static_cast<const unsigned char*>(out.data) + y * out.stride);
                    for (uint32_t x = 0; x < r.w; ++x) {
                        ASSERT_EQ(row[x], expected(r.x + x, r.y + y)) << x << ", " << y;
                    }
                }
            }
            // Comparing GDAL's reading with the same formula also confirms that the file holds the
            // intended cells, so a mismatch above can be laid to the reader and not to the
            // conversion.
            const std::vector<double> gdal = raster_test::gdalAllValues(path, dir / "gdal");
            ASSERT_EQ(gdal.size(), 40u * 32u);
            for (uint32_t i = 0; i < 40 * 32; ++i) {
                ASSERT_EQ(gdal[i], expected(i % 40, i / 40)) << i;
            }
        }
    }
}

TEST_F(TiffReaderTest, ReadsRegionsStartingInsideACompressedStrip) {
    geotiff_fixture::Page page = countingPage(30, 40);
    // A compressed strip can be decoded only from its start, so a region beginning at row 5 must
    // have rows 0 to 4 decoded and dropped.
    page.rowsPerStrip = 8;
    page.compression = COMPRESSION_LZW;
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    EXPECT_EQ(reader.rowsPerStrip, 8u);
    // Nine rows from 5 end in strip 1, from 13 in strip 2, and from 31 at the last row, 39. The
    // final start, 2, lies before the previous one, so the reader must also be able to go back to
    // an earlier strip.
    for (uint32_t y : {0u, 5u, 13u, 31u, 2u}) {
        Image out;
        ASSERT_TRUE(reader.readRegion(4, y, 20, 9, out));
        expectCounting(out, 4, y);
    }
}

TEST_F(TiffReaderTest, RefusesRegionsPastTheEdgeWithoutTouchingTheImage) {
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({countingPage(10, 10)})));
    Image out;
    // 5 + 6 = 11 passes the width of 10 by one column.
    EXPECT_FALSE(reader.readRegion(5, 0, 6, 1, out));
    // In 32 bits, 0xFFFFFFFF + 2 wraps to 1, which is less than the height. A bounds check that
    // simply added the two would let this region through.
    EXPECT_FALSE(reader.readRegion(0, 0xFFFFFFFFu, 1, 2, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(TiffReaderTest, WritesIntoAWindowOfALargerImage) {
    geotiff_fixture::Page page = countingPage(20, 20);
    page.tileWidth = page.tileHeight = 16;
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    Image big;
    ASSERT_TRUE(reader.readRegion(0, 0, 20, 20, big));
    // The fill makes untouched pixels recognisable: 0xABAB is 43947, while the largest sample of
    // this page is 19 + 1900 = 1919.
    std::memset(big.data, 0xAB, big.stride * big.height);
    // The copy shares the pixel memory and keeps the large image's stride, so after the changes
    // below it describes a 5 x 4 part of it.
    Image window = big;
    window.width = 5;
    window.height = 4;
    // Three rows down and two pixels in, at two bytes per pixel.
    window.data = static_cast<unsigned char*>(big.data) + 3 * big.stride + 2 * 2;
    ASSERT_TRUE(reader.readRegion(7, 9, 5, 4, window));
    // An image that already has the region's size and type is filled in place. Had readRegion
    // allocated a new buffer, the large image would have stayed at its fill value.
    EXPECT_EQ(window.buffer.data(), big.buffer.data());
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7;
            // Window pixel (2, 3) takes source pixel (7, 9), so its value is 5 + 2 + 100 * (6 + 3)
            // = 907.
            const uint16_t expected = inside ? static_cast<uint16_t>(5 + x + 100 * (6 + y))
                                             : static_cast<uint16_t>(0xABAB);
            ASSERT_EQ(at(big, x, y), expected) << x << ", " << y;
        }
    }
}

TEST_F(TiffReaderTest, ExpandsOneBitMasksTo0And255) {
    geotiff_fixture::Page page;
    page.width = 21;
    page.height = 3;
    page.bits = 1;
    page.sampleFormat = SAMPLEFORMAT_UINT;
    // Rows of 3 bytes: bit x of row y is set when (x + y) % 3 == 0.
    page.pixels.assign(9, 0);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 21; ++x) {
            if ((x + y) % 3 == 0) {
                // The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of byte 1.
                // The 21 pixels leave three unused bits at the end of each row.
                page.pixels[y * 3 + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
    }
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    // One-bit samples have no data type of their own and are handed out as bytes.
    EXPECT_EQ(reader.dataType, ImageDataType::U8);
    Image out;
    // Starting at x = 1 means that output pixels do not line up with the bytes of the file, so a
    // copy by whole bytes would be off by one pixel.
    ASSERT_TRUE(reader.readRegion(1, 0, 20, 3, out));
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 20; ++x) {
            ASSERT_EQ(static_cast<unsigned char*>(out.data)[y * out.stride + x],
                      (x + 1 + y) % 3 == 0 ? 255 : 0)
                << x << ", " << y;
        }
    }
}

// A 1-bit mask of 37 x 21 pixels cut into 16 x 16 tiles (three across, two down, the last ones
// partly outside the image) by libtiff's tiffcp, an independent writer: each tile row holds its
// own padded bytes, so the bits of a tile are not those of the same bytes of the striped file.
TEST_F(TiffReaderTest, ExpandsTiledOneBitMasksTo0And255) {
    if (!geotiff_fixture::haveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp (Debian libtiff-tools) is not installed";
    }
    constexpr uint32_t kWidth = 37;
    constexpr uint32_t kHeight = 21;
    // Rows are padded to whole bytes: 37 bits take (37 + 7) / 8 = 5 bytes.
    constexpr uint32_t kRowBytes = (kWidth + 7) / 8;
    // The pattern repeats every five pixels in both directions, which fits neither bytes nor
    // 16-pixel tiles, so a tile or byte taken from the wrong place gives a different picture.
    const auto isSet = [](uint64_t x, uint64_t y) { return (7 * x + 3 * y) % 5 < 2; };
    geotiff_fixture::Page page;
    page.width = kWidth;
    page.height = kHeight;
    page.bits = 1;
    page.sampleFormat = SAMPLEFORMAT_UINT;
    page.pixels.assign(kRowBytes * kHeight, 0);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (isSet(x, y)) {
                page.pixels[y * kRowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
    }
    const std::string striped = write({page}, "striped.tif");
    for (const char* compression : {"none", "packbits", "lzw"}) {
        SCOPED_TRACE(compression);
        const std::string tiled = dir / (std::string("tiled_") + compression + ".tif");
        // The assertion on the exit status keeps a failed conversion from being mistaken for a
        // reader fault.
        ASSERT_EQ(
            std::system(("tiffcp -t -w 16 -l 16 -c " + std::string(compression) + " " +
                         geotiff_fixture::quote(striped) + " " + geotiff_fixture::quote(tiled))
                            .c_str()),
            0);
        TiffReader reader;
        ASSERT_TRUE(reader.open(tiled));
        ASSERT_EQ(reader.tileWidth, 16u);
        ASSERT_EQ(reader.tileHeight, 16u);
        // bitsPerSample keeps the depth stored in the file although the samples come out as 8-bit
        // values.
        ASSERT_EQ(reader.bitsPerSample, 1);
        EXPECT_EQ(reader.dataType, ImageDataType::U8);
        struct Window {
            uint32_t x, y, w, h;
        };
        // The second window meets four tiles around (16, 16). The third ends at the last pixel,
        // inside the padded corner tile, and the fourth is a single row over two tiles that starts
        // in the middle of a byte.
        const Window kWindows[] = {
            {0, 0, kWidth, kHeight}, {15, 15, 3, 3}, {33, 17, 4, 4}, {9, 2, 20, 1}};
        for (const Window& r : kWindows) {
            Image out;
            ASSERT_TRUE(reader.readRegion(r.x, r.y, r.w, r.h, out));
            for (size_t y = 0; y < r.h; ++y) {
                for (size_t x = 0; x < r.w; ++x) {
                    ASSERT_EQ(static_cast<unsigned char*>(out.data)[y * out.stride + x],
                              isSet(r.x + x, r.y + y) ? 255 : 0)
                        << r.x + x << ", " << r.y + y;
                }
            }
        }
    }
}

TEST_F(TiffReaderTest, NamesSampleTypesAndRefusesWhatItCannotHold) {
    struct Case {
        uint16_t format, bits;
        ImageDataType type;
    };
    const Case kCases[] = {
        {SAMPLEFORMAT_INT, 16, ImageDataType::S16},   {SAMPLEFORMAT_INT, 8, ImageDataType::S8},
        {SAMPLEFORMAT_UINT, 32, ImageDataType::U32},  {SAMPLEFORMAT_IEEEFP, 64, ImageDataType::F64},
        {SAMPLEFORMAT_UINT, 64, ImageDataType::None}, {SAMPLEFORMAT_INT, 64, ImageDataType::None}};
    for (const Case& c : kCases) {
        geotiff_fixture::Page page;
        page.width = page.height = 2;
        page.bits = c.bits;
        page.sampleFormat = c.format;
        // Four pixels of one sample each, so 16 bits need 4 * 16 / 8 = 8 bytes.
        page.pixels.assign(4 * c.bits / 8, 0);
        TiffReader reader;
        // A sample type that the reader cannot hold makes open return false, but the directory is
        // still described, with the type None.
        EXPECT_EQ(reader.open(write({page})), c.type != ImageDataType::None) << c.bits;
        EXPECT_EQ(reader.dataType, c.type);
        if (c.type == ImageDataType::None) {
            Image out;
            // A try block is used because the message is checked as well as the type. A return
            // without an exception is reported as a failure by the line after the call.
            try {
                reader.readRegion(0, 0, 1, 1, out);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid data type");
            }
            // The refusal has to come before any memory is given to the image.
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST_F(TiffReaderTest, SwitchesDirectoriesAndKeepsTheLastNoDataText) {
    geotiff_fixture::Page first = countingPage(4, 4);
    first.hasNoData = true;
    first.noData = "-32767";
    first.description = "first";
    geotiff_fixture::Page second = countingPage(2, 2);
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({first, second})));
    EXPECT_EQ(reader.noData, "-32767");
    EXPECT_EQ(reader.description, "first");
    ASSERT_TRUE(reader.setDirectory(1));
    EXPECT_EQ(reader.width, 2u);
    // The second page has no no-data text, yet the first page's stays, whereas the description is
    // cleared. After a switch, noData may therefore belong to an earlier directory.
    EXPECT_EQ(reader.noData, "-32767");
    EXPECT_EQ(reader.description, "");
    // Selecting the current directory again must succeed.
    EXPECT_TRUE(reader.setDirectory(1));
    EXPECT_FALSE(reader.setDirectory(2));
    // A failed switch leaves no directory selected, not the previous one, so a caller has to
    // select a valid one before reading on. The lines below show that this brings the reader back
    // into use.
    EXPECT_EQ(reader.directory, -1);
    ASSERT_TRUE(reader.setDirectory(0));
    EXPECT_EQ(reader.width, 4u);
    Image out;
    ASSERT_TRUE(reader.readRegion(1, 1, 3, 3, out));
    expectCounting(out, 1, 1);
}
TEST_F(TiffReaderTest, OpensATiffInsideAStreamAtItsPosition) {
    const std::string path = write({countingPage(5, 3)});
    std::stringstream in(std::string("prefix!") + slurp(path));
    // Seven bytes is the length of the prefix. The offsets inside a TIFF count from its own first
    // byte, so the reader must add the stream's position at opening to all of them.
    in.seekg(7);
    TiffReader reader;
    ASSERT_TRUE(reader.openStream(in));
    Image out;
    ASSERT_TRUE(reader.readRegion(0, 0, 5, 3, out));
    expectCounting(out, 0, 0);

    std::istringstream failed("");
    // The stream is already in a failed state, which must end in a plain false. The same reader
    // object is used for the bad inputs that follow.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(reader.openStream(failed));
    EXPECT_FALSE(reader.open(dir / "missing.tif"));
    std::istringstream junk("not a tiff at all");
    EXPECT_FALSE(reader.openStream(junk));
}

TEST_F(TiffReaderTest, ReadsJpegCompressedTilesAsRgb) {
    const std::string path = dir / "jpeg.tif";
    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // libtiff needs the layout tags before the first tile is written, as they determine how the
    // tile is encoded.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // This is a setting of the open handle and is not stored in the file. Here it lets the writer
    // accept RGB and convert it to YCbCr; a reader has to ask for the conversion back on its own
    // handle.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    std::vector<unsigned char> tile(16 * 16 * 3);
    for (size_t i = 0; i < tile.size(); i += 3) {
        tile[i] = 200;
        tile[i + 1] = 30;
        tile[i + 2] = 60;
    }
    ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
    // Closing writes the directory, so the file cannot be opened for reading before this.
    TIFFClose(tif);

    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    Image out;
    ASSERT_TRUE(reader.readRegion(0, 0, 16, 16, out));
    ASSERT_EQ(out.channels, 3);
    // Pixel (5, 5); since the tile has one colour throughout, the choice of pixel makes no
    // difference.
    const auto* p = static_cast<const unsigned char*>(out.data) + 5 * out.stride + 5 * 3;
    // JPEG and the colour conversion are lossy, so a deviation of 4 is allowed. Unconverted YCbCr
    // would still be caught: the luma of this colour is about 84, far from 200.
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 30, 4);
    EXPECT_NEAR(p[2], 60, 4);
}

// A tile size comes from the file: a small file declaring one 8192 x 8192 float tile can't make a
// one-pixel read claim 256 MB past the decoding budget, and the same read fits a budget that
// holds the tile. Regions are checked by their own size, not the raster's.
TEST_F(TiffReaderTest, ChecksDeclaredTilesAndRegionsAgainstTheDecodingBudget) {
    const std::string path = dir / "huge_tile.tif";
    initTiffHandlers();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // 8192 * 8192 samples of 4 bytes make 256 MiB once decoded, while a tile with one repeated
    // value compresses to a small file.
    constexpr uint32_t kTile = 8192;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kTile);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<float> tile(static_cast<size_t>(kTile) * kTile, 2.5f);
    ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
    TIFFClose(tif);
    tile = {};

    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    Image out;
    {
        // The budget is 1 MiB and holds until the end of the block.
        ScopedDecodeBudget budget(uint64_t{1} << 20);
        // The region takes 4 bytes, but its tile must be decoded whole, so the tile's 256 MiB is
        // what exceeds the budget.
        EXPECT_THROW((void)reader.readRegion(0, 0, 1, 1, out), DecodeBudgetExceeded);
        // The exception must come before the output is allocated, so the image is still empty.
        EXPECT_EQ(out.data, nullptr);
        EXPECT_THROW((void)reader.readRegion(0, 0, kTile, kTile, out), DecodeBudgetExceeded);
    }
    {
        // 512 MiB has room for the decoded tile and the one-pixel region, so the same kind of read
        // now succeeds.
        ScopedDecodeBudget budget(uint64_t{512} << 20);
        ASSERT_TRUE(reader.readRegion(100, 200, 1, 1, out));
        EXPECT_EQ(sampleOfFloat(out), 2.5f);
    }
}

// Sample (x, y, c) of an image of any data type the reader gives, as a double.
double sampleOf(const Image& image, size_t x, size_t y, size_t c) {
    // Counts elements first and converts to bytes afterwards, which lets one expression serve all
    // sample sizes.
    const unsigned char* p = static_cast<const unsigned char*>(image.data) + y * image.stride +
                             (x * image.channels + c) * elementSize(image.dataType);
    // The argument only selects the type to read and is overwritten. A double holds every value of
    // the types below exactly, so samples can be compared for equality.
    const auto read = [p](auto zero) {
        std::memcpy(&zero, p, sizeof zero);
        return static_cast<double>(zero);
    };
    switch (image.dataType) {
        case ImageDataType::U8:
            return read(uint8_t{});
        case ImageDataType::U16:
            return read(uint16_t{});
        case ImageDataType::S16:
            return read(int16_t{});
        case ImageDataType::S32:
            return read(int32_t{});
        case ImageDataType::F32:
            return read(float{});
        case ImageDataType::F64:
            return read(double{});
        default:
            // Records the failure and then returns a value, as the function cannot stop the test
            // itself.
            ADD_FAILURE() << "unexpected data type " << static_cast<int>(image.dataType);
            return 0;
    }
}

// Band-separated files (PlanarConfiguration 2) written by GDAL read as the same data written
// interleaved, and agree with gdallocationinfo sample by sample, striped and tiled, for every
// sample type (1-bit planes included) and across tile and strip edges.
TEST_F(TiffReaderTest, ReadsBandSeparatedFilesAsGdalDoes) {
    for (const char* tool : {"gdal_translate", "gdallocationinfo"}) {
        if (!geotiff_fixture::haveTool(tool)) {
            GTEST_SKIP() << tool << " (Debian gdal-bin) is not installed";
        }
    }
    struct Case {
        const char* name;
        uint16_t bits, format;
        ImageDataType type;
        const char* options;  // gdal_translate creation options besides INTERLEAVE
        bool tiled;
    };
    // The strip heights do not divide the 29 rows: 5 leaves a last strip of 4 rows, 7 and 4 leave
    // 1, and 6 leaves 5. The tile sizes do not divide the raster either, so each layout has a
    // partly filled block at the edge.
    const Case kCases[] = {
        {"byte-strips-deflate", 8, SAMPLEFORMAT_UINT, ImageDataType::U8,
         "-co COMPRESS=DEFLATE -co BLOCKYSIZE=5", false},
        {"uint16-tiles", 16, SAMPLEFORMAT_UINT, ImageDataType::U16,
         "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", true},
        {"int16-strips-lzw-predictor", 16, SAMPLEFORMAT_INT, ImageDataType::S16,
         "-co COMPRESS=LZW -co PREDICTOR=2 -co BLOCKYSIZE=7", false},
        {"int32-tiles-deflate", 32, SAMPLEFORMAT_INT, ImageDataType::S32,
         "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=32 -co COMPRESS=DEFLATE", true},
        {"float32-tiles-float-predictor", 32, SAMPLEFORMAT_IEEEFP, ImageDataType::F32,
         "-co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16 -co COMPRESS=LZW -co PREDICTOR=3",
         true},
        {"float64-strips", 64, SAMPLEFORMAT_IEEEFP, ImageDataType::F64, "-co BLOCKYSIZE=4", false},
        {"bit-strips", 1, SAMPLEFORMAT_UINT, ImageDataType::U8, "-co NBITS=1 -co BLOCKYSIZE=6",
         false},
        {"bit-tiles", 1, SAMPLEFORMAT_UINT, ImageDataType::U8,
         "-co NBITS=1 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", true},
    };
    constexpr uint32_t kWidth = 37, kHeight = 29;
    constexpr uint16_t kBands = 3;
    // Distinct values in every band, negative ones for signed types, binary fractions for floats
    // (exact in text), 0 and 1 in a different pattern per band for 1-bit planes.
    const auto value = [](const Case& c, uint32_t x, uint32_t y, uint16_t band) -> double {
        // The largest value is 36 + 2800 + 20000 = 22836, which fits in 16 bits. The signed types
        // shift it so that both signs occur; Int16 runs from -20000 to 2836.
        const double base = x + 100.0 * y + 10000.0 * band;
        if (c.bits == 1) {
            // At x = 1, y = 0 the three bands give 0, 0 and 1, so planes taken in the wrong order
            // are noticed.
            return (x * (band + 1) + y) % 3 == 0 ? 1 : 0;
        }
        switch (c.type) {
            case ImageDataType::U8:
                // The remainder by 251 stays within a byte, and neighbouring rows and bands do not
                // fall on the same values as they could with a rounder divisor.
                return std::fmod(base, 251);
            case ImageDataType::S16:
                return base - 20000;
            case ImageDataType::S32:
                return base * 1000 - 5000000;
            case ImageDataType::F32:
                return base * 0.25 - 1000.5;
            case ImageDataType::F64:
                return base * 0.125 - 3000.75;
            default:
                return base;
        }
    };

    // The source of both layouts: interleaved samples written by our fixture (1-bit data as
    // bytes 0 and 1, which GDAL packs to bits).
    std::vector<std::string> translations;
    for (const Case& c : kCases) {
        geotiff_fixture::Page page;
        page.width = kWidth;
        page.height = kHeight;
        page.samples = kBands;
        page.bits = c.bits == 1 ? 8 : c.bits;
        page.sampleFormat = c.format;
        const size_t element = page.bits / 8;
        page.pixels.resize(size_t{kWidth} * kHeight * kBands * element);
        unsigned char* out = page.pixels.data();
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // The output pointer advances with the innermost loop, which gives the interleaved
                // order: all bands of a pixel, then the next pixel.
                for (uint16_t band = 0; band < kBands; ++band, out += element) {
                    const double v = value(c, x, y, band);
                    const auto store = [out, v](auto sample) {
                        // The argument's type decides how the value is stored; its initial value
                        // is unused.
                        sample = static_cast<decltype(sample)>(v);
                        std::memcpy(out, &sample, sizeof sample);
                    };
                    switch (c.type) {
                        case ImageDataType::U8:
                            store(uint8_t{});
                            break;
                        case ImageDataType::U16:
                            store(uint16_t{});
                            break;
                        case ImageDataType::S16:
                            store(int16_t{});
                            break;
                        case ImageDataType::S32:
                            store(int32_t{});
                            break;
                        case ImageDataType::F32:
                            store(float{});
                            break;
                        default:
                            store(double{});
                            break;
                    }
                }
            }
        }
        const std::string source = write({page}, std::string(c.name) + "-source.tif");
        // Both layouts come from one source with the same options, so they should differ in band
        // arrangement alone.
        for (const char* interleave : {"BAND", "PIXEL"}) {
            translations.push_back(
                "gdal_translate -q -co INTERLEAVE=" + std::string(interleave) + " " + c.options +
                " " + geotiff_fixture::quote(source) + " " +
                geotiff_fixture::quote(dir / (std::string(c.name) + "-" + interleave + ".tif")) +
                " && echo done");
        }
    }
    const std::vector<std::string> translated = geotiff_fixture::runAll(translations);
    // Results are matched to their commands by index. The word is printed only after a successful
    // translation, so other text or none means failure.
    for (size_t i = 0; i < translated.size(); ++i) {
        ASSERT_EQ(translated[i], "done\n") << translations[i];
    }

    // gdallocationinfo at pixels in the corners, inside and on tile and strip edges; it prints
    // one value per band and pixel.
    const uint32_t kPoints[][2] = {{0, 0}, {36, 28}, {15, 16}, {16, 15}, {31, 6}, {5, 27}};
    std::string points;
    for (const auto& p : kPoints) {
        // The doubled backslash leaves the two characters \n in the command, and the shell's
        // printf turns them into the line break between points.
        points += std::to_string(p[0]) + " " + std::to_string(p[1]) + "\\n";
    }
    std::vector<std::string> queries;
    for (const Case& c : kCases) {
        // Queries are added in the order of the cases, which is what allows located[i] to be used
        // for case i below.
        queries.push_back("printf -- '" + points + "' | gdallocationinfo -valonly " +
                          geotiff_fixture::quote(dir / (std::string(c.name) + "-BAND.tif")));
    }
    const std::vector<std::string> located = geotiff_fixture::runAll(queries);

    struct Region {
        uint32_t x, y, w, h;
    };
    const Region kRegions[] = {{0, 0, kWidth, kHeight}, {3, 4, 5, 6},   {10, 11, 25, 17},
                               {30, 20, 7, 9},          {17, 13, 1, 1}, {0, 27, kWidth, 2}};
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        const std::string banded = dir / (std::string(c.name) + "-BAND.tif");
        const std::string interleaved = dir / (std::string(c.name) + "-PIXEL.tif");

        // The file really is band-separated, with the block layout the case asks for.
        {
            // The scope closes this handle before the reader opens the file. Without these checks
            // an interleaved file would pass the comparisons, and reading separate planes would go
            // untested.
            initTiffHandlers();
            TiffHandle tif(TIFFOpen(banded.c_str(), "r"));
            ASSERT_TRUE(tif);
            uint16_t planar = 0, bits = 0;
            TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
            TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
            EXPECT_EQ(planar, PLANARCONFIG_SEPARATE);
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(TIFFIsTiled(tif.get()) != 0, c.tiled);
        }

        TiffReader planar, contiguous;
        ASSERT_TRUE(planar.open(banded));
        ASSERT_TRUE(contiguous.open(interleaved));
        EXPECT_EQ(planar.dataType, c.type);
        EXPECT_EQ(planar.channelCount, kBands);
        EXPECT_EQ(planar.bitsPerSample, c.bits);
        EXPECT_EQ(planar.tileWidth != 0, c.tiled);

        // The interleaved file is checked against the formula first and then serves as the
        // reference for the band-separated one, so the byte comparisons below rest on verified
        // data.
        Image whole;
        ASSERT_TRUE(contiguous.readRegion(0, 0, kWidth, kHeight, whole));
        const double scale = c.bits == 1 ? 255 : 1;  // 1-bit samples read as 0 and 255
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                for (uint16_t band = 0; band < kBands; ++band) {
                    ASSERT_EQ(sampleOf(whole, x, y, band), value(c, x, y, band) * scale)
                        << x << ", " << y << ", " << band;
                }
            }
        }
        for (const Region& r : kRegions) {
            Image part;
            ASSERT_TRUE(planar.readRegion(r.x, r.y, r.w, r.h, part));
            ASSERT_EQ(part.channels, kBands);
            ASSERT_EQ(part.dataType, c.type);
            for (uint32_t y = 0; y < r.h; ++y) {
                // The reader gives interleaved pixels for both layouts, so rows can be compared
                // byte for byte. For U16 a region at x = 3 starts 3 * 3 * 2 = 18 bytes into the
                // reference row. Bytes beyond the region's width, such as row padding, are left
                // out.
                ASSERT_EQ(
                    std::memcmp(static_cast<const unsigned char*>(part.data) + y * part.stride,
                                static_cast<const unsigned char*>(whole.data) +
                                    (r.y + y) * whole.stride +
                                    size_t{r.x} * kBands * elementSize(c.type),
                                size_t{r.w} * kBands * elementSize(c.type)),
                    0)
                    << "region " << r.x << ", " << r.y << " row " << y;
            }
        }

        // A window of a larger image is filled in place and nothing around it is touched.
        Image big;
        ASSERT_TRUE(planar.readRegion(0, 0, kWidth, kHeight, big));
        std::memset(big.data, 0x5A, big.stride * big.height);
        // As the window shares memory and stride with the large image, each band must be written
        // at its own offset within a pixel without disturbing what lies around the 6 x 5 area.
        Image window = big;
        window.width = 6;
        window.height = 5;
        // The window's first pixel is (3, 2) of the large image.
        window.data = static_cast<unsigned char*>(big.data) + 2 * big.stride +
                      3 * size_t{kBands} * elementSize(c.type);
        ASSERT_TRUE(planar.readRegion(14, 12, 6, 5, window));
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
                const unsigned char* got = static_cast<const unsigned char*>(big.data) +
                                           y * big.stride + x * kBands * elementSize(c.type);
                if (inside) {
                    // Pixel (3, 2) receives source pixel (14, 12), hence the shifts of 11 columns
                    // and 10 rows.
                    const unsigned char* want = static_cast<const unsigned char*>(whole.data) +
                                                (y + 10) * whole.stride +
                                                (x + 11) * kBands * elementSize(c.type);
                    ASSERT_EQ(std::memcmp(got, want, kBands * elementSize(c.type)), 0)
                        << x << ", " << y;
                } else {
                    ASSERT_EQ(got[0], 0x5A) << x << ", " << y;
                }
            }
        }

        // gdallocationinfo reads the band-separated file itself.
        Image planarWhole;
        // A new read is needed because the earlier full image was overwritten with the fill value.
        ASSERT_TRUE(planar.readRegion(0, 0, kWidth, kHeight, planarWhole));
        std::istringstream gdal(located[i]);
        for (const auto& p : kPoints) {
            for (uint16_t band = 0; band < kBands; ++band) {
                double expected = 0;
                // The extraction is asserted so that output that is too short, or an error text,
                // stops the test instead of being compared as zero.
                ASSERT_TRUE(gdal >> expected) << located[i];
                // GDAL prints a one-bit sample as stored, 0 or 1, while the reader gives 0 or 255;
                // dividing by the scale brings both to the same range.
                EXPECT_EQ(sampleOf(planarWhole, p[0], p[1], band) / scale, expected)
                    << p[0] << ", " << p[1] << ", band " << band;
            }
        }
    }
}

}  // namespace tiff_region_reader_test

}  // namespace orb
