#include "formats/raster_export/raster_source.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/palette.h"
#include "formats/raster/geotiff_reader.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/internal/bilinear_cell.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace raster_source_test {

using raster_export_test::kTerrainNoData;
using raster_export_test::TerrainDem;
using raster_export_test::terrainHeight;
using raster_export_test::utm33;

TEST(RasterSourceWindow, ClipsToTheRasterAndNeverWraps) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        double minX, minY, maxX, maxY;
        SourceWindow expected;
    };
    const Case cases[] = {
        {10.2, 20.7, 30.1, 40.9, {10, 20, 32, 42}},      // inside: two pixels of margin
        {-5.5, -3.2, 12.0, 8.0, {0, 0, 14, 10}},         // starts before the raster
        {90.0, 40.0, 150.0, 120.0, {90, 40, 100, 50}},   // ends beyond it: clipped
        {97.9, 47.9, 98.9, 48.9, {97, 47, 100, 50}},     // just inside the far edge
        {100.0, 50.0, 130.0, 60.0, {100, 50, 100, 50}},  // just beyond: empty, not wrapped
        {-30.0, -30.0, -2.5, -2.5, {0, 0, 0, 0}},        // wholly before it
        {-30.0, -30.0, -1.5, -1.5, {0, 0, 1, 1}},        // reaches within margin
        {1e300, 1e300, 1e301, 1e301, {100, 50, 100, 50}},
        {nan, 0, 5, 5, {0, 0, 0, 0}},
        {0, 0, inf, 5, {0, 0, 0, 0}},
        {8, 8, 4, 4, {0, 0, 0, 0}},  // inverted
    };
    for (const Case& c : cases) {
        const SourceWindow w = clipWindow(c.minX, c.minY, c.maxX, c.maxY, 100, 50, 2);
        SCOPED_TRACE(::testing::Message() << c.minX << " " << c.minY << " " << c.maxX);
        EXPECT_EQ(w.x0, c.expected.x0);
        EXPECT_EQ(w.y0, c.expected.y0);
        EXPECT_EQ(w.x1, c.expected.x1);
        EXPECT_EQ(w.y1, c.expected.y1);
        EXPECT_LE(w.x1, 100u);
        EXPECT_LE(w.y1, 50u);
    }
}

// The pair of samples a bilinear position takes: extrapolation within the first half pixel,
// the last pair up to a millionth of a pixel past the last centre, nothing beyond.
TEST(RasterSourceWindow, BilinearPairsEndAtTheLastSample) {
    struct Case {
        double p;
        std::uint64_t n;
        bool ok;
        std::uint64_t i;
        double f;
    };
    const Case cases[] = {
        {-0.5, 10, true, 0, -0.5},   {-1.0, 10, false, 0, 0},   {3.25, 10, true, 3, 0.25},
        {8.999, 10, true, 8, 0.999}, {9.0, 10, true, 8, 1.0},   {9.0000005, 10, true, 8, 1.0},
        {9.000002, 10, false, 0, 0}, {0.0, 1, false, 0, 0},     {std::nan(""), 10, false, 0, 0},
        {1e300, 10, false, 0, 0},    {-1e300, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t i = 99;
        double f = 99;
        SCOPED_TRACE(c.p);
        ASSERT_EQ(internal::bilinearCell(c.p, c.n, i, f), c.ok);
        if (c.ok) {
            EXPECT_EQ(i, c.i);
            EXPECT_NEAR(f, c.f, 1e-6);
        }
    }
}

// A fraction within 1e-6 of a whole sample is that sample (its neighbour gets no weight); one
// just beyond is a true mix.
TEST(RasterSourceWindow, FractionsOnASampleGiveItAllTheWeight) {
    struct Case {
        double fx, fy;
        std::array<double, 4> w;
    };
    const Case cases[] = {
        {0.5e-6, 0, {1, 0, 0, 0}},
        {-0.5e-6, 1 - 0.5e-6, {0, 0, 1, 0}},
        {1 - 0.5e-6, 0.5, {0, 0.5, 0, 0.5}},
        {2e-6, 0, {1 - 2e-6, 2e-6, 0, 0}},
        {0.25, 0.5, {0.375, 0.125, 0.375, 0.125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fx << " " << c.fy);
        const internal::BilinearWeights got = internal::bilinearWeights(c.fx, c.fy);
        for (int n = 0; n < 4; ++n) {
            EXPECT_NEAR(got.w[n], c.w[n], 1e-12) << n;
            EXPECT_EQ(got.w[n] == 0, c.w[n] == 0) << n;
        }
    }
}

// Regions widen to whole stored cells from the raster's own corners (0.4153-unit cells from
// x 402000, y 5000100 down), clipped to the raster; edges on a grid line to within 1e-6 of a
// cell stay there, edges just beyond go to the next line.
TEST(RasterSource, RegionsWidenToWholeStoredCells) {
    constexpr double kCell = 0.4153, kLeft = 402000.0, kTop = 5000100.0;
    const double right = kLeft + 600 * kCell, bottom = kTop - 500 * kCell;
    ScratchDirectory dir;
    TerrainDem terrain(dir.path(), {kLeft, kTop}, {right, bottom});
    RasterSource source;
    source.setElevation(terrain.dem);
    const vector2<double> pixel = source.gridPixelSize();
    EXPECT_NEAR(pixel.x, kCell, 1e-12);
    EXPECT_NEAR(pixel.y, kCell, 1e-12);
    const double x10 = kLeft + 10 * pixel.x, y20 = kTop - 20 * pixel.y;
    struct Case {
        const char* name;
        std::array<double, 4> region, want;
    };
    const std::vector<Case> cases = {
        {"whole raster", {kLeft, bottom, right, kTop}, {kLeft, bottom, right, kTop}},
        {"on lines but for rounding",
         {x10 + 1e-8, y20 - 1e-8, right - 1e-8, kTop + 1e-8},
         {x10, y20, right, kTop}},
        {"just past a line",
         {x10 + 1e-6, y20 - 1e-6, x10 + 1e-6 + pixel.x, y20 + 1e-6},
         {x10, y20 - pixel.y, x10 + 2 * pixel.x, y20 + pixel.y}},
        {"beyond the raster",
         {kLeft - 50, bottom - 50, right + 50, kTop + 50},
         {kLeft, bottom, right, kTop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<double, 4> got = source.onStoredGrid(c.region);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], c.want[k], 1e-9) << k;
            // Whole cells from the corner, to the last bit a multiplication leaves.
            const double cells =
                k % 2 == 0 ? (got[k] - kLeft) / pixel.x : (kTop - got[k]) / pixel.y;
            EXPECT_NEAR(cells, std::round(cells), 1e-9) << k;
        }
    }
    const std::array<double, 4> inverted = {1, 1, 0, 0};
    EXPECT_EQ(source.onStoredGrid(inverted), inverted);
}

// A colour block on the stored grid is the stored pixels: those beside a hole keep their
// values and coverage (bilinear sampling would otherwise need the empty neighbour).
TEST(RasterSource, ColourBlocksOnTheStoredGridKeepEveryStoredPixel) {
    constexpr double kCell = 0.4153, kLeft = 402000.0, kTop = 5000100.0;
    typed_image<unsigned char> pixels(12, 6, 3);
    for (std::uint64_t r = 0; r < 6; ++r) {
        for (std::uint64_t c = 0; c < 12; ++c) {
            const bool hole = c >= 4 && c < 7 && r >= 2 && r < 4;
            pixels.at(c, r, 0) = hole ? 0 : static_cast<unsigned char>(10 + 7 * c + 3 * r);
            pixels.at(c, r, 1) = static_cast<unsigned char>(200 - 9 * c);
            pixels.at(c, r, 2) = static_cast<unsigned char>(r);
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, utm33(), vector2<double>{kLeft, kTop},
        vector2<double>{kLeft + 12 * kCell, kTop - 6 * kCell}));
    GeoImage block;
    source.readBlock(block, 12, 6, source.topLeft(), source.bottomRight(), utm33(), 0);
    const typed_image<unsigned char> v(block.image);
    ASSERT_EQ(v.channels, 4);
    for (std::uint64_t r = 0; r < 6; ++r) {
        for (std::uint64_t c = 0; c < 12; ++c) {
            SCOPED_TRACE(::testing::Message() << c << ", " << r);
            const bool stored = pixels.at(c, r, 0) != 0;
            EXPECT_EQ(v.at(c, r, 3), stored ? 255 : 0);
            for (int k = 0; k < 3 && stored; ++k) {
                EXPECT_EQ(v.at(c, r, k), pixels.at(c, r, k)) << k;
            }
        }
    }
}

TEST(RasterSourceGeometry, PolygonTestsCountTouchingAndHoles) {
    const BoundaryRing square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(pointInPolygon(square, {5, 5}));
    EXPECT_FALSE(pointInPolygon(square, {10.5, 5}));
    EXPECT_TRUE(polygonTouchesBox({10, 2, 12, 3}, square));       // shares an edge
    EXPECT_FALSE(polygonTouchesBox({10.001, 2, 12, 3}, square));  // just outside
    EXPECT_TRUE(polygonTouchesBox({-5, -5, 15, 15}, square));     // box around the ring
    EXPECT_TRUE(polygonTouchesBox({4, 4, 6, 6}, square));         // box inside the ring
    EXPECT_FALSE(polygonTouchesBox({4, 4, 6, 6}, BoundaryRing{}));
    // A thin diagonal ring crossing the box with no vertex inside it.
    EXPECT_TRUE(polygonTouchesBox({4, 4, 6, 6}, {{0, 0}, {10, 10}, {10, 10.5}}));
}

struct DemSource {
    explicit DemSource(const std::string& folder) : terrain(folder) {
        source.setElevation(terrain.dem);
    }
    TerrainDem terrain;
    RasterSource source;
};

TEST(RasterSource, DescribesADem) {
    ScratchDirectory dir;
    DemSource s(dir.path());
    EXPECT_TRUE(s.source.isElevation());
    EXPECT_EQ(s.source.noDataValue(), kTerrainNoData);
    EXPECT_EQ(s.source.outputDataType(), ImageDataType::F32);
    EXPECT_EQ(s.source.outputChannelLayout().count, 1);
    EXPECT_EQ(s.source.outputChannelLayout().Z, 0);
    s.source.setRasterTransform(RasterTransformPalette);
    s.source.setBand(0);
    EXPECT_EQ(s.source.outputDataType(), ImageDataType::F32);
    EXPECT_EQ(s.source.outputChannelLayout().count, 1);
    EXPECT_NEAR(s.source.pixelSize(), 0.5, 0.01);
    const auto box = s.source.extentIn(utm33());
    EXPECT_NEAR(box[0], 1000, 1e-6);
    EXPECT_NEAR(box[1], 4750, 1e-6);
    EXPECT_NEAR(box[2], 1300, 1e-6);
    EXPECT_NEAR(box[3], 5000, 1e-6);
}

TEST(RasterSource, LevelForAcceptsATenthCoarser) {
    ScratchDirectory dir;
    DemSource s(dir.path());
    // Output grids over 100 m x 100 m; the output pixel is r times the 0.5 m source pixel.
    struct Case {
        double ratio;
        int level;
    };
    const Case cases[] = {{1.05, 0}, {1.8, 0}, {1.85, 1}, {2.0, 1}, {3.7, 2}, {100, 3}, {0.5, 0}};
    for (const Case& c : cases) {
        const auto pixels = static_cast<std::uint64_t>(std::llround(100 / (0.5 * c.ratio)));
        const double size = 100.0;
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(
            s.source.levelFor(pixels, pixels, {1000, 5000}, {1000 + size, 5000 - size}, utm33()),
            c.level);
    }
}

TEST(RasterSource, BlocksOutsideTheDataOrTheBoundaryAreEmpty) {
    ScratchDirectory dir;
    DemSource s(dir.path());
    const CoordinateSystem crs = utm33();
    EXPECT_FALSE(s.source.isBlockEmpty({1100, 4900}, {1110, 4890}, crs));
    EXPECT_TRUE(s.source.isBlockEmpty({1400, 4900}, {1410, 4890}, crs));
    // Left of the extent but within one cell of its edge: one window column, decided by tiles.
    EXPECT_FALSE(s.source.isBlockEmpty({990, 4900}, {999.9, 4890}, crs));
    EXPECT_TRUE(s.source.isBlockEmpty({980, 4900}, {999.0, 4890}, crs));

    s.source.setBoundaries({{{1000, 5000}, {1150, 5000}, {1150, 4750}, {1000, 4750}}},
                           {{{1050, 4950}, {1100, 4950}, {1100, 4900}, {1050, 4900}}});
    EXPECT_TRUE(s.source.isBlockEmpty({1200, 4900}, {1210, 4890}, crs));
    // Inner rings never make a block empty; reading it gives no data.
    EXPECT_FALSE(s.source.isBlockEmpty({1060, 4940}, {1070, 4930}, crs));
    GeoImage block;
    s.source.readBlock(block, 10, 10, {1060, 4940}, {1070, 4930}, crs, 0);
    EXPECT_TRUE(block.empty);
    const auto box = s.source.extentIn(crs);
    EXPECT_NEAR(box[2], 1150, 1e-6);
}

// The frame's polygons marked outer and inner become the boundaries when the DEM is set; other
// shapes do not count, and later edits of the shapes do not change the source.
TEST(RasterSource, TakesItsBoundariesFromTheFramesShapes) {
    ScratchDirectory dir;
    TerrainDem terrain(dir.path());
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    frame->setElevation(terrain.dem);
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(utm33());
    const auto add = [&](Shape::Type type, Shape::BoundaryType boundary,
                         std::vector<vector2<double>> points) {
        const std::shared_ptr<Shape> shape = shapes->addShape();
        shape->type = type;
        shape->boundary = boundary;
        shape->setVertices(points);
    };
    add(Shape::Polygon, Shape::OuterBoundary,
        {{1000, 5000}, {1100, 5000}, {1100, 4900}, {1000, 4900}});
    add(Shape::Polygon, Shape::InnerBoundary,
        {{1020, 4980}, {1040, 4980}, {1040, 4960}, {1020, 4960}});
    add(Shape::Polyline, Shape::OuterBoundary, {{1200, 4800}, {1250, 4800}, {1250, 4760}});
    add(Shape::Polygon, Shape::NoBoundary, {{1200, 4800}, {1250, 4800}, {1250, 4760}});
    frame->setShapes(shapes);

    RasterSource source;
    source.setElevation(terrain.dem);
    ASSERT_EQ(source.outerBoundaries().size(), 1u);
    ASSERT_EQ(source.innerBoundaries().size(), 1u);
    EXPECT_NEAR(source.outerBoundaries()[0][1].x, 1100, 1e-6);
    shapes->shapes()[0]->setVertices(std::vector<vector2<double>>{{0, 0}, {1, 0}, {1, 1}});
    EXPECT_NEAR(source.outerBoundaries()[0][1].x, 1100, 1e-6);

    EXPECT_TRUE(source.isBlockEmpty({1200, 4800}, {1210, 4790}, utm33()));
    GeoImage block;
    source.readBlock(block, 300, 200, {1000, 5000}, {1150, 4900}, utm33(), 0);
    const typed_image<float> v(block.image);
    EXPECT_NEAR(v.at(10, 10, 0), terrainHeight(1005.25, 4994.75), 1e-3);   // inside the outer
    EXPECT_EQ(v.at(60, 60, 0), kTerrainNoData);                            // inside the inner
    EXPECT_EQ(v.at(250, 10, 0), kTerrainNoData);                           // beyond the outer
    EXPECT_NEAR(v.at(199, 10, 0), terrainHeight(1099.75, 4994.75), 1e-3);  // just inside it
    EXPECT_EQ(v.at(200, 10, 0), kTerrainNoData);                           // just outside it
}

// Output on the DEM's own grid gives its heights back; cells around the hole, beyond the DEM and
// outside the boundary get the export's no-data value.
TEST(RasterSource, ReadsDemBlocksWithHeightsAndNoData) {
    ScratchDirectory dir;
    DemSource s(dir.path());
    s.source.setNoDataValue(-9999);
    s.source.setBoundaries({}, {{{1200, 4760}, {1210, 4760}, {1210, 4750}, {1200, 4750}}});
    GeoImage block;
    // 640 x 520 cells of 0.5 m from (990, 5005): 20 cells left of and 10 above the DEM.
    s.source.readBlock(block, 640, 520, {990, 5005}, {1310, 4745}, utm33(), 0);
    ASSERT_TRUE(block.isElevation);
    ASSERT_EQ(block.image.width, 640u);
    EXPECT_FALSE(block.full);
    EXPECT_FALSE(block.empty);
    EXPECT_TRUE(block.mask.empty());
    const typed_image<float> v(block.image);
    for (std::uint64_t r = 0; r < 500; r += 7) {
        for (std::uint64_t c = 0; c < 600; c += 5) {
            const float got = v.at(c + 20, r + 10, 0);
            const bool nearHole = c >= 299 && c < 331 && r >= 99 && r < 121;
            const double gx = 1000 + 0.5 * (c + 0.5), gy = 5000 - 0.5 * (r + 0.5);
            const bool inner = gx > 1200 && gx < 1210 && gy < 4760;
            if (TerrainDem::inHole(c, r) || inner) {
                EXPECT_EQ(got, -9999.0f) << c << " " << r;
            } else if (!nearHole) {
                EXPECT_NEAR(got, terrainHeight(gx, gy), 1e-3) << c << " " << r;
            }
            EXPECT_NE(got, kTerrainNoData);
        }
    }
    EXPECT_EQ(v.at(5, 300, 0), -9999.0f);    // left of the DEM
    EXPECT_EQ(v.at(300, 3, 0), -9999.0f);    // above it
    EXPECT_EQ(v.at(639, 519, 0), -9999.0f);  // beyond its far corner

    GeoImage inside;
    s.source.readBlock(inside, 20, 20, {1010, 4990}, {1020, 4980}, utm33(), 0);
    EXPECT_TRUE(inside.full);
    EXPECT_FALSE(inside.empty);
}

// Heights in memory: 64 x 64 cells of 1 m in UTM 33N from (500000, 4000064), 0 m where the
// column is even, else a millimetre times the row.
class SeaLevelHeights : public RasterLevels {
  public:
    static float heightAt(std::uint64_t c, std::uint64_t r) {
        return c % 2 == 0 ? 0.0f : 0.001f * static_cast<float>(r);
    }
    const CoordinateSystem& crs() const override { return crs_; }
    int levelCount() const override { return 1; }
    std::uint64_t width(int) const override { return 64; }
    std::uint64_t height(int) const override { return 64; }
    vector2<double> topLeft(int) const override { return {500000, 4000064}; }
    vector2<double> bottomRight(int) const override { return {500064, 4000000}; }
    bool findTile(int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) const override {
        return true;
    }
    bool isElevation() const override { return true; }
    ImageDataType dataType() const override { return ImageDataType::F32; }
    ChannelLayout channelLayout() const override { return ChannelLayout(ChannelLayout::kGray); }
    float noDataValue() const override { return kTerrainNoData; }
    std::shared_ptr<Frame> frame() const override { return nullptr; }
    void readRegion(int, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& image, typed_image<unsigned char>&) const override {
        typed_image<float> out(w, h, 1);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                out.at(c, r, 0) = heightAt(x + c, y + r);
            }
        }
        image = Image(out);
    }

  private:
    CoordinateSystem crs_ = utm33();
};

// Read on its own cells and in its own system, a DEM gives back its heights exactly: 0 m stays
// 0 m (the linearised transform to the same system once left it a nanometre off, noise no
// codec packs), a millimetre a millimetre.
TEST(RasterSource, DemBlocksInTheirOwnSystemKeepTheirHeightsExactly) {
    RasterSource source;
    source.setLevels(std::make_shared<SeaLevelHeights>());
    GeoImage block;
    source.readBlock(block, 64, 64, {500000, 4000064}, {500064, 4000000}, utm33(), 0);
    ASSERT_TRUE(block.isElevation);
    const typed_image<float> v(block.image);
    for (std::uint64_t r = 0; r < 64; ++r) {
        for (std::uint64_t c = 0; c < 64; ++c) {
            ASSERT_EQ(v.at(c, r, 0), SeaLevelHeights::heightAt(c, r)) << c << " " << r;
        }
    }
}

// The DEM read at a finer, shifted grid against gdalwarp's bilinear resampling of its tiles on
// the same grid; compared where both have data and GDAL has all four neighbours (its bilinear
// renormalises over the neighbours it has, ours leaves such pixels without data).
TEST(RasterSource, DemBlocksMatchGdalwarpBilinear) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (missing.empty() &&
        (!geotiff_fixture::haveTool("gdalwarp") || !geotiff_fixture::haveTool("gdalbuildvrt"))) {
        GTEST_SKIP() << "gdalwarp / gdalbuildvrt (Debian gdal-bin) are not installed";
    }
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    DemSource s(dir.path());
    const vector2<double> tl{1000.37, 4990.21}, br{1250.37, 4760.21};
    const std::uint64_t w = 730, h = 690;  // cells of about 0.342 x 0.333 m
    GeoImage block;
    s.source.readBlock(block, w, h, tl, br, utm33(), 0);
    std::string inputs;
    for (const std::string& p : s.terrain.tilePaths) {
        inputs += " " + geotiff_fixture::quote(p);
    }
    // One mosaic, so that GDAL samples across the seams of the tile files.
    const std::string mosaic = dir / "mosaic.vrt";
    geotiff_fixture::run("gdalbuildvrt -q " + geotiff_fixture::quote(mosaic) + inputs);
    inputs = " " + geotiff_fixture::quote(mosaic);
    const std::string warped = dir / "warped.tif";
    geotiff_fixture::run("gdalwarp -q -r bilinear -srcnodata -32767 -dstnodata -32767 -te " +
                         std::to_string(tl.x) + " " + std::to_string(br.y) + " " +
                         std::to_string(br.x) + " " + std::to_string(tl.y) + " -ts " +
                         std::to_string(w) + " " + std::to_string(h) + inputs + " " +
                         geotiff_fixture::quote(warped));
    TiffReader reader;
    ASSERT_TRUE(reader.open(warped)) << "gdalwarp wrote nothing";
    Image warpedImage;
    ASSERT_TRUE(
        reader.readRegion(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h), warpedImage));
    const typed_image<float> gdal(warpedImage);
    const typed_image<float> ours(block.image);
    size_t compared = 0;
    for (std::uint64_t r = 1; r + 1 < h; ++r) {
        for (std::uint64_t c = 1; c + 1 < w; ++c) {
            const float g = gdal.at(c, r, 0), o = ours.at(c, r, 0);
            const bool gdalHoleNear =
                gdal.at(c - 1, r, 0) == kTerrainNoData || gdal.at(c + 1, r, 0) == kTerrainNoData ||
                gdal.at(c, r - 1, 0) == kTerrainNoData || gdal.at(c, r + 1, 0) == kTerrainNoData;
            if (g == kTerrainNoData || o == kTerrainNoData || gdalHoleNear) {
                continue;
            }
            ASSERT_NEAR(o, g, 2e-3) << c << " " << r;
            ++compared;
        }
    }
    EXPECT_GT(compared, w * h * 9 / 10);
}

// A colour raster plugged in through the level interface: resampled onto a grid shifted by 0.6
// of a pixel, values 100 and 101 side by side interpolate to 100.6, stored as 101 (rounded, not
// truncated), and a uniform 255 stays 255.
TEST(RasterSource, ColourBlocksAreRoundedAndCarryAlpha) {
    typed_image<unsigned char> pixels(8, 4, 3);
    for (std::uint64_t r = 0; r < 4; ++r) {
        for (std::uint64_t c = 0; c < 8; ++c) {
            pixels.at(c, r, 0) = c % 2 == 0 ? 100 : 101;
            pixels.at(c, r, 1) = 255;
            pixels.at(c, r, 2) = 7;
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, utm33(), vector2<double>{0, 4}, vector2<double>{8, 0}));
    EXPECT_FALSE(source.isElevation());
    EXPECT_EQ(source.outputChannelLayout().count, 4);
    GeoImage block;
    source.readBlock(block, 4, 2, {0.6, 3}, {4.6, 1}, utm33(), 0);
    ASSERT_EQ(block.image.channels, 4);
    ASSERT_EQ(block.image.A, 3);
    const typed_image<unsigned char> v(block.image);
    EXPECT_EQ(v.at(0, 0, 0), 101);  // 100 * 0.4 + 101 * 0.6 = 100.6
    EXPECT_EQ(v.at(1, 0, 0), 100);  // 101 * 0.4 + 100 * 0.6 = 100.4
    EXPECT_EQ(v.at(0, 0, 1), 255);
    EXPECT_EQ(v.at(0, 0, 2), 7);
    EXPECT_EQ(v.at(0, 0, 3), 255);
    EXPECT_TRUE(block.full);

    // A transform mode without a transform (the levels have no frame, so no chunk's) fails.
    source.setRasterTransform(RasterTransformValue);
    EXPECT_THROW(source.readBlock(block, 4, 2, {0.6, 3}, {4.6, 1}, utm33(), 0), std::runtime_error);
}

// The raster transform modes: the formula's value of each resampled pixel as one float band, or
// its colour through the palette as 8-bit RGB, each with the alpha of the data; pixels without
// data are 0 under alpha 0.
TEST(RasterSource, TransformModesGiveTheFormulasValueOrItsColour) {
    typed_image<unsigned char> pixels(8, 4, 3);
    for (std::uint64_t r = 0; r < 4; ++r) {
        for (std::uint64_t c = 0; c < 8; ++c) {
            pixels.at(c, r, 0) = c == 7 ? 0 : (c % 2 == 0 ? 100 : 102);  // column 7: no data
            pixels.at(c, r, 1) = 50;
            pixels.at(c, r, 2) = 7;
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, utm33(), vector2<double>{0, 4}, vector2<double>{8, 0}));
    auto transform = std::make_shared<ColorTransform>();
    transform->formula = "(b1 - 100) / 2";
    transform->palette = defaultPalette(Gray);
    transform->levelMin = 0;
    transform->levelMax = 1;
    source.setColorTransform(transform);

    source.setRasterTransform(RasterTransformValue);
    EXPECT_EQ(source.outputDataType(), ImageDataType::F32);
    GeoImage block;
    source.readBlock(block, 8, 4, {0, 4}, {8, 0}, utm33(), 0);  // on the stored grid
    ASSERT_EQ(block.image.dataType, ImageDataType::F32);
    ASSERT_EQ(block.image.channels, 2);
    ASSERT_EQ(block.image.A, 1);
    const typed_image<float> values(block.image);
    EXPECT_FLOAT_EQ(values.at(0, 1, 0), 0);
    EXPECT_FLOAT_EQ(values.at(1, 1, 0), 1);
    EXPECT_FLOAT_EQ(values.at(1, 1, 1), 1);  // data: opaque
    EXPECT_FLOAT_EQ(values.at(7, 1, 0), 0);
    EXPECT_FLOAT_EQ(values.at(7, 1, 1), 0);  // none: transparent
    EXPECT_FALSE(block.full);

    source.setRasterTransform(RasterTransformPalette);
    source.readBlock(block, 8, 4, {0, 4}, {8, 0}, utm33(), 0);
    ASSERT_EQ(block.image.dataType, ImageDataType::U8);
    ASSERT_EQ(block.image.channels, 4);
    const typed_image<unsigned char> colours(block.image);
    EXPECT_EQ(colours.at(0, 1, 0), 0);    // value 0: the palette's black
    EXPECT_EQ(colours.at(1, 1, 0), 255);  // value 1: its white
    EXPECT_EQ(colours.at(1, 1, 2), 255);
    EXPECT_EQ(colours.at(1, 1, 3), 255);
    EXPECT_EQ(colours.at(7, 1, 0), 0);
    EXPECT_EQ(colours.at(7, 1, 3), 0);

    // A formula that does not parse gives no image: the read fails and says so.
    transform->formula = "b1 +";
    EXPECT_THROW(source.readBlock(block, 8, 4, {0, 4}, {8, 0}, utm33(), 0), std::runtime_error);
}

// A colour raster of 600 x 530 pixels (more than two strips of a window read) with holes where
// the red channel is 0, under an outer boundary with an inner hole.
struct GridScene {
    static constexpr double kCell = 0.25, kLeft = 350000.0, kTop = 5600000.0;
    static constexpr std::uint64_t kWidth = 600, kHeight = 530;
    typed_image<unsigned char> pixels{kWidth, kHeight, 3};
    RasterSource source;

    GridScene() {
        for (std::uint64_t r = 0; r < kHeight; ++r) {
            for (std::uint64_t c = 0; c < kWidth; ++c) {
                const bool hole = (c / 37 + r / 23) % 11 == 0;
                pixels.at(c, r, 0) = hole ? 0 : static_cast<unsigned char>(1 + (5 * c + r) % 250);
                pixels.at(c, r, 1) = static_cast<unsigned char>((c * r) % 256);
                pixels.at(c, r, 2) = static_cast<unsigned char>(255 - r % 200);
            }
        }
        source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
            pixels, utm33(), vector2<double>{kLeft, kTop},
            vector2<double>{kLeft + kWidth * kCell, kTop - kHeight * kCell}));
        const auto at = [](double c, double r) {
            return vector2<double>{kLeft + c * kCell, kTop - r * kCell};
        };
        source.setBoundaries({{at(20.3, 10.1), at(580.7, 40.2), at(560.2, 515.9), at(5.5, 470.4)}},
                             {{at(200.2, 200.3), at(320.6, 210.8), at(260.1, 330.3)}});
    }
    // Corners of a w x h block whose first pixel is level pixel (x, y).
    static std::pair<vector2<double>, vector2<double>> corners(double x, double y, double w,
                                                               double h) {
        return {{kLeft + x * kCell, kTop - y * kCell},
                {kLeft + (x + w) * kCell, kTop - (y + h) * kCell}};
    }
    GeoImage read(std::uint64_t w, std::uint64_t h, double x, double y, int threads) const {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        const auto [c1, c2] = corners(x, y, static_cast<double>(w), static_cast<double>(h));
        GeoImage block;
        source.readBlock(block, w, h, c1, c2, utm33(), 0);
        omp_set_num_threads(saved);
        return block;
    }
    // The block through resampling: the whole raster resampled onto the block's grid, its mask
    // folded into alpha.
    GeoImage resampled(std::uint64_t w, std::uint64_t h, double x, double y) const {
        GeoImage from;
        from.image = Image(pixels);
        from.mask = typed_image<unsigned char>(kWidth, kHeight, 1);
        for (std::uint64_t r = 0; r < kHeight; ++r) {
            for (std::uint64_t c = 0; c < kWidth; ++c) {
                from.mask.at(c, r, 0) = pixels.at(c, r, 0) == 0 ? 0 : 255;
            }
        }
        from.setCrs(utm33());
        from.setExtent(source.topLeft(), source.bottomRight());
        const auto [c1, c2] = corners(x, y, static_cast<double>(w), static_cast<double>(h));
        GeoImage to;
        to.allocate(ImageDataType::U8, w, h, ChannelLayout(ChannelLayout::kRGB), true);
        to.setCrs(utm33());
        to.setExtent(c1, c2);
        resampleBlock(source, from, to);
        bool anyData = false, anyHole = false;
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                (to.mask.at(c, r, 0) != 0 ? anyData : anyHole) = true;
            }
        }
        to.setFull(!anyHole);
        to.setEmpty(!anyData);
        appendMaskAlpha(to);
        return to;
    }
};

std::vector<unsigned char> bytesOf(const Image& image) {
    std::vector<unsigned char> bytes;
    const size_t row =
        image.width * static_cast<size_t>(image.channels) * elementSize(image.dataType);
    for (size_t r = 0; r < image.height; ++r) {
        const auto* p = static_cast<const unsigned char*>(image.data) + r * image.stride;
        bytes.insert(bytes.end(), p, p + row);
    }
    return bytes;
}

// Blocks on the stored grid are read straight from the stored pixels: the same pixels, alpha,
// mask, roles and flags as resampling onto that grid gives, on one thread and on four, inside
// the raster, across its edges and wholly beside it.
TEST(RasterSource, BlocksOnTheGridAreWhatResamplingGives) {
    const GridScene scene;
    struct Case {
        const char* name;
        std::uint64_t w, h;
        double x, y;
    };
    const Case cases[] = {
        {"whole raster", GridScene::kWidth, GridScene::kHeight, 0, 0},
        {"inside, off the strip rows", 300, 400, 100, 61},
        {"across the top-left edges", 500, 600, -37, -300},
        {"across the bottom-right edges", 400, 300, 350, 400},
        {"beside the raster", 64, 64, 700, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GeoImage expected = scene.resampled(c.w, c.h, c.x, c.y);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const GeoImage block = scene.read(c.w, c.h, c.x, c.y, threads);
            ASSERT_EQ(block.image.channels, 4);
            EXPECT_EQ(block.image.A, expected.image.A);
            EXPECT_EQ(block.image.R, expected.image.R);
            EXPECT_EQ(block.image.B, expected.image.B);
            EXPECT_TRUE(bytesOf(block.image) == bytesOf(expected.image));
            EXPECT_TRUE(bytesOf(Image(block.mask)) == bytesOf(Image(expected.mask)));
            EXPECT_EQ(block.full, expected.full);
            EXPECT_EQ(block.empty, expected.empty);
        }
    }
}

// Off the grid the window is resampled from a read in strips of rows: the same block on any
// thread count.
TEST(RasterSource, BlocksOffTheGridAreTheSameOnAnyThreadCount) {
    const GridScene scene;
    const GeoImage one = scene.read(420, 500, 30.4, 12.7, 1);
    const GeoImage four = scene.read(420, 500, 30.4, 12.7, 4);
    ASSERT_EQ(one.image.channels, 4);
    EXPECT_FALSE(one.empty);
    EXPECT_TRUE(bytesOf(one.image) == bytesOf(four.image));
    EXPECT_TRUE(bytesOf(Image(one.mask)) == bytesOf(Image(four.mask)));
    // And those pixels are resampled, not copied: a third of a pixel off moves the ramps.
    const GeoImage onGrid = scene.read(420, 500, 30, 13, 1);
    EXPECT_FALSE(bytesOf(one.image) == bytesOf(onGrid.image));
}

// A DEM's window is read in strips too: the heights (and no-data cells) of a block across both
// strips of the 500-row DEM are the same on one thread and on four.
TEST(RasterSource, DemBlocksAreTheSameOnAnyThreadCount) {
    ScratchDirectory dir;
    const TerrainDem terrain(dir.path());
    RasterSource source;
    source.setElevation(terrain.dem);
    const int saved = omp_get_max_threads();
    std::vector<unsigned char> bytes[2];
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        GeoImage block;
        source.readBlock(block, 400, 450, {1020.3, 4990.1}, {1220.3, 4765.1}, utm33(), 0);
        bytes[threads == 1 ? 0 : 1] = bytesOf(block.image);
        EXPECT_FALSE(block.empty);
        EXPECT_FALSE(block.full);  // the hole lies inside
    }
    omp_set_num_threads(saved);
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

TEST(RasterSource, ResampleRefusesBuffersOfTheWrongShape) {
    RasterSource source;
    GeoImage from, to;
    from.allocate(ImageDataType::U8, 4, 4, ChannelLayout(ChannelLayout::kRGB), true);
    to.allocate(ImageDataType::U8, 4, 4, ChannelLayout(ChannelLayout::kGray), true);
    EXPECT_THROW(resampleBlock(source, from, to), std::runtime_error);
    to.allocate(ImageDataType::U8, 4, 4, ChannelLayout(ChannelLayout::kRGB), false);
    to.mask = typed_image<unsigned char>(4, 3, 1);
    EXPECT_THROW(resampleBlock(source, from, to), std::runtime_error);
    from.mask = typed_image<unsigned char>(2, 2, 1);  // the source's mask is checked too
    to.mask = typed_image<unsigned char>(4, 4, 1);
    EXPECT_THROW(resampleBlock(source, from, to), std::runtime_error);
}

TEST(RasterSource, WithoutAComponentNothingCanBeRead) {
    RasterSource source;
    source.setElevation(nullptr);
    GeoImage block;
    EXPECT_THROW(source.readBlock(block, 4, 4, {0, 4}, {4, 0}, utm33(), 0), std::runtime_error);
    EXPECT_TRUE(source.isBlockEmpty({0, 4}, {4, 0}, utm33()));
}

}  // namespace raster_source_test
}  // namespace orb
