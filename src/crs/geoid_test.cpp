/*
 * Writes small synthetic GeoTIFF grids whose samples follow a formula, registers them and checks
 * the registry's answers: header fields, refusals, interpolated heights, tile eviction and datum
 * lookup. A GridLayout describes one file, writeGrid turns it into a fixture page on disk, and
 * centreX, centreY and bilinear translate between sample positions, coordinates and expected
 * heights. Tests on the fixture class start with an empty registry and a scratch directory of
 * their own, so grid indices count from 0. The binding test uses the process-wide registry
 * instead, where the index is whatever registration gave.
 */
#include "crs/geoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "crs/coordinate_system.h"
#include "crs/geoid_grid.h"
#include "crs/testing/geotiff_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace geoid_test {

// Has to agree with the text "-9999" that writeGrid stores as the no-data tag. A float holds this
// value exactly, so comparing samples with it is reliable.
constexpr float kNoData = -9999;

// Sample value of the synthetic grids: smooth but not bilinear, so interpolation errors show.
float sampleValue(uint32_t c, uint32_t r) {
    // Sample (2, 1) is 10 + 1 - 0.25 + 0.02 = 10.77 while (1, 2) is 10.02, so swapped columns and
    // rows show up. The lowest value in a 40 by 20 grid is 5.25 at (0, 19), so no formula value is
    // mistaken for a missing sample, whether the marker is -9999 or 0.
    return 10.0f + 0.5f * static_cast<float>(c) - 0.25f * static_cast<float>(r) +
           0.01f * static_cast<float>(c * r);
}

// The defaults cover the globe: 40 samples of 9 degrees make 360 and 20 make 180. With tiles of 16
// there are three tile columns, the last 8 samples wide, and two tile rows, the last 4 high, so
// both full and cut tiles occur.
struct GridLayout {
    uint32_t width = 40;
    uint32_t height = 20;
    double left = -180;
    double top = 90;
    double pixel = 9;  // degrees per sample
    uint32_t tile = 16;
    std::string description = "VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]]";
    bool geoKeys = true;
    bool noData = true;
    bool georeferenced = true;
    uint16_t bits = 32;
    uint16_t format = SAMPLEFORMAT_IEEEFP;
    uint16_t samples = 1;
    std::vector<std::pair<uint32_t, uint32_t>> missing;  // samples set to noData
    std::vector<std::pair<uint32_t, uint32_t>> nan;      // samples set to NaN
};

// Writing under a name already used replaces that file, which the refusal and unreadable-tile
// tests rely on. A failed write is recorded as a test failure, but the path is returned all the
// same.
std::string writeGrid(const ScratchDirectory& dir, const std::string& name, const GridLayout& s) {
    geotiff_fixture::Page page;
    page.width = s.width;
    page.height = s.height;
    page.tileWidth = page.tileHeight = s.tile;
    page.bits = s.bits;
    page.sampleFormat = s.format;
    page.samples = s.samples;
    page.description = s.description;
    if (s.georeferenced) {
        // Ties raster point (0, 0) to the outer corner of the grid, not to the centre of the first
        // sample; centreX and centreY add the half pixel for that reason.
        page.tiepoint = {0, 0, 0, s.left, s.top, 0};
        page.scale = {s.pixel, s.pixel, 0};
    }
    if (s.geoKeys) {
        // The keys come from toGeoKeys, so reading the grid back also exercises the round trip
        // through the GeoKey writer and reader.
        CoordinateSystem wgs84;
        EXPECT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
        EXPECT_TRUE(wgs84.toGeoKeys(page.keys, page.doubles, page.ascii));
    }
    page.hasNoData = s.noData;
    page.noData = "-9999";
    std::vector<float> values(static_cast<size_t>(s.width) * s.height * s.samples);
    for (uint32_t r = 0; r < s.height; ++r) {
        for (uint32_t c = 0; c < s.width; ++c) {
            for (uint16_t k = 0; k < s.samples; ++k) {
                values[(r * s.width + c) * s.samples + k] = sampleValue(c, r);
            }
        }
    }
    // Pairs are column first, then row. The index has no band factor, so both lists fit one-band
    // layouts only.
    for (const auto& [c, r] : s.missing) {
        values[r * s.width + c] = kNoData;
    }
    for (const auto& [c, r] : s.nan) {
        values[r * s.width + c] = std::numeric_limits<float>::quiet_NaN();
    }
    if (s.bits == 32) {
        page.pixels = geotiff_fixture::floatPixels(values);
    } else {
        // Only the byte count matters here, since GeoidGrid::read refuses the data type before any
        // sample is used: 800 samples of 16 bits need 1600 bytes.
        page.pixels.assign(values.size() * s.bits / 8, 1);
    }
    const std::string path = dir / name;
    EXPECT_TRUE(geotiff_fixture::write(path, {page}));
    return path;
}

// Longitude and latitude of the centre of sample (c, r).
double centreX(const GridLayout& s, double c) {
    // Column 0 of the default layout is centred at -180 + 4.5 = -175.5. A fractional column gives
    // a place between two centres.
    return s.left + (c + 0.5) * s.pixel;
}
double centreY(const GridLayout& s, double r) {
    // Latitude falls as the row grows: row 0 is centred at 90 - 4.5 = 85.5 and row 1 at 76.5.
    return s.top - (r + 0.5) * s.pixel;
}

// The bilinear value at fractional sample position (u, v) measured from sample centres.
double bilinear(double u, double v) {
    // The floor picks the upper left of the four samples, so u = 38.999 blends columns 38 and 39
    // with weights 0.001 and 0.999. Positions must not be negative, because sampleValue takes
    // unsigned indices.
    const int c = static_cast<int>(std::floor(u)), r = static_cast<int>(std::floor(v));
    const double fu = u - c, fv = v - r;
    return sampleValue(c, r) * (1 - fu) * (1 - fv) + sampleValue(c + 1, r) * fu * (1 - fv) +
           sampleValue(c, r + 1) * (1 - fu) * fv +
           static_cast<double>(sampleValue(c + 1, r + 1)) * fu * fv;
}

class GeoidRegistryTest : public ::testing::Test {
  protected:
    GeoidRegistry registry{GeoidRegistry::kTileCapacity};
    ScratchDirectory dir;
    GridLayout layout;
};

TEST_F(GeoidRegistryTest, ReadsTheHeaderOfAGridFile) {
    const std::string path = writeGrid(dir, "g.tif", layout);
    GeoidGrid g;
    ASSERT_TRUE(g.read(path));
    EXPECT_EQ(g.path, path);
    EXPECT_EQ(g.datumName, "EGM96 geoid");
    EXPECT_EQ(g.datumAuthority, "EPSG::5171");
    EXPECT_EQ(g.width, 40u);
    EXPECT_EQ(g.height, 20u);
    EXPECT_EQ(g.tileWidth, 16u);
    EXPECT_EQ(g.tileHeight, 16u);
    EXPECT_EQ(g.left, -180);
    EXPECT_EQ(g.top, 90);
    // The far edges follow from the pixel size: -180 + 40 * 9 = 180 and 90 - 20 * 9 = -90.
    EXPECT_EQ(g.right, 180);
    EXPECT_EQ(g.bottom, -90);
    EXPECT_EQ(g.noData, kNoData);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
    EXPECT_TRUE(g.crs == wgs84);
}

TEST_F(GeoidRegistryTest, RefusesFilesThatCannotBeSampled) {
    struct Case {
        const char* what;
        void (*change)(GridLayout&);
    };
    // The lambdas capture nothing, so they convert to the plain function pointers held in Case.
    // Each one spoils a single property of an otherwise good layout.
    const Case kCases[] = {
        {"strips", [](GridLayout& s) { s.tile = 0; }},
        {"no tie point or pixel scale", [](GridLayout& s) { s.georeferenced = false; }},
        {"zero pixel size", [](GridLayout& s) { s.pixel = 0; }},
        {"VERT_CS description", [](GridLayout& s) { s.description = "VERT_CS[\"h\"]"; }},
        {"VERT_DATUM without children", [](GridLayout& s) { s.description = "VERT_DATUM"; }},
        {"no description", [](GridLayout& s) { s.description.clear(); }},
        {"16-bit integers",
         [](GridLayout& s) {
             s.bits = 16;
             s.format = SAMPLEFORMAT_UINT;
         }},
        {"two bands", [](GridLayout& s) { s.samples = 2; }},
    };
    // A good grid goes in first, so the checks after the loop can tell that refused files neither
    // added an entry nor disturbed index 0.
    const int first = registry.add(writeGrid(dir, "ok.tif", layout)) ? 0 : -1;
    ASSERT_EQ(first, 0);
    for (const Case& c : kCases) {
        GridLayout s = layout;
        c.change(s);
        if (s.tile == 0) {
            // The fixture writer needs tiles; write the strips here.
            geotiff_fixture::Page page;
            // Description, tie point and scale are all usable here, which leaves the storage in
            // strips as the property under test.
            page.width = 32;
            page.height = 8;
            page.description = s.description;
            page.tiepoint = {0, 0, 0, -180, 90, 0};
            page.scale = {9, 9, 0};
            page.pixels = geotiff_fixture::floatPixels(std::vector<float>(32 * 8, 1.0f));
            ASSERT_TRUE(geotiff_fixture::write(dir / "bad.tif", {page}));
        } else {
            writeGrid(dir, "bad.tif", s);
        }
        EXPECT_FALSE(registry.add(dir / "bad.tif")) << c.what;
    }
    EXPECT_FALSE(registry.add(dir / "absent.tif"));
    EXPECT_EQ(registry.gridCount(), 1);
    // The next good file still registers, after the ones already there.
    EXPECT_TRUE(registry.add(writeGrid(dir, "ok2.tif", layout)));
    EXPECT_EQ(registry.gridCount(), 2);
    EXPECT_EQ(registry.grid(0).path, dir / "ok.tif");
}

// An AUTHORITY with fewer than two children gives an empty authority but does not refuse the file;
// the datum name is still taken. Without the tag the no-data value reads as 0.
TEST_F(GeoidRegistryTest, ToleratesAnAuthorityWithOneChildAndAMissingNoDataTag) {
    layout.description = "VERT_DATUM[\"Local geoid\",2005,AUTHORITY[\"EPSG\"]]";
    layout.noData = false;
    ASSERT_TRUE(registry.add(writeGrid(dir, "g.tif", layout)));
    const GeoidGrid g = registry.grid(0);
    EXPECT_EQ(g.datumAuthority, "");
    EXPECT_EQ(g.datumName, "Local geoid");
    EXPECT_EQ(g.noData, 0);
}

TEST_F(GeoidRegistryTest, HeightsMatchGdallocationinfoAtAndBetweenSampleCentres) {
    if (!geotiff_fixture::haveTool("gdallocationinfo")) {
        GTEST_SKIP() << "gdallocationinfo (Debian gdal-bin) is not installed";
    }
    const std::string path = writeGrid(dir, "g.tif", layout);
    ASSERT_TRUE(registry.add(path));
    struct Case {
        double u, v;  // fractional sample position from the top-left centre
    };
    // The cases cover exact centres, positions inside a tile, the edge between columns 15 and 16,
    // and the last cell of the grid, whose corners are columns 38 and 39 and rows 18 and 19.
    const Case kCases[] = {{0, 0},       {3, 7},         {14.25, 2.5},
                           {15.5, 3.75}, {20.125, 15.5}, {38.75, 18.9}};
    // One run of the tool for the four sample centres around every case.
    std::ostringstream points;
    // Seventeen significant digits carry a double through text unchanged, so the tool is asked
    // about exactly the same centres.
    points.precision(17);
    for (const Case& c : kCases) {
        const int c0 = static_cast<int>(std::floor(c.u)), r0 = static_cast<int>(std::floor(c.v));
        for (int k = 0; k < 4; ++k) {
            // k runs through upper left, upper right, lower left, lower right, the order in which
            // the values are read back below. The escaped newline stays as two characters in the
            // command and is expanded by the shell's printf.
            points << centreX(layout, c0 + k % 2) << " " << centreY(layout, r0 + k / 2) << "\\n";
        }
    }
    // The double dash ends printf's options; without it the text, which starts with the negative
    // longitude -175.5, could be taken for one.
    std::istringstream values(geotiff_fixture::run("printf -- '" + points.str() +
                                                   "' | gdallocationinfo -valonly -geoloc " +
                                                   geotiff_fixture::quote(path)));
    for (const Case& c : kCases) {
        const int c0 = static_cast<int>(std::floor(c.u)), r0 = static_cast<int>(std::floor(c.v));
        double s00 = 0, s10 = 0, s01 = 0, s11 = 0;
        ASSERT_TRUE(values >> s00 >> s10 >> s01 >> s11) << "gdallocationinfo gave no value";
        const double fu = c.u - c0, fv = c.v - r0;
        // The expected height is blended from the tool's own sample values, so this comparison
        // does not depend on sampleValue.
        const double expected =
            s00 * (1 - fu) * (1 - fv) + s10 * fu * (1 - fv) + s01 * (1 - fu) * fv + s11 * fu * fv;
        double h = 0;
        ASSERT_TRUE(registry.height(0, centreX(layout, c.u), centreY(layout, c.v), h)) << c.u;
        EXPECT_NEAR(h, expected, 1e-9) << c.u << ", " << c.v;
    }
}

TEST_F(GeoidRegistryTest, InterpolatesOnlyBetweenTheOutermostSampleCentres) {
    ASSERT_TRUE(registry.add(writeGrid(dir, "g.tif", layout)));
    struct Case {
        const char* what;
        double x, y;
        bool ok;
        double height;
    };
    // Heights exist for positions from 0 up to but not including 39 across and 19 down: at column
    // 39 the right-hand neighbour would be column 40, which the grid does not have. NaN, infinite
    // and huge coordinates have no defined conversion to an integer index, so they too must give
    // false.
    const Case kCases[] = {
        {"top-left centre", centreX(layout, 0), centreY(layout, 0), true, sampleValue(0, 0)},
        {"left edge", layout.left, centreY(layout, 3), false, 0},
        {"outer rim", centreX(layout, 0) - 1e-9, centreY(layout, 0), false, 0},
        {"last column centre", centreX(layout, 39), centreY(layout, 3), false, 0},
        {"last row centre", centreX(layout, 3), centreY(layout, 19), false, 0},
        {"beyond the right edge", 190, 0, false, 0},
        {"just inside the last column", centreX(layout, 38.999), centreY(layout, 2), true,
         bilinear(38.999, 2)},
        {"NaN longitude", std::nan(""), 0, false, 0},
        {"infinite latitude", 0, -std::numeric_limits<double>::infinity(), false, 0},
        {"huge longitude", 1e300, 0, false, 0},
    };
    for (const Case& c : kCases) {
        // The odd starting value shows that a failed call leaves the output untouched.
        double h = -12345;
        EXPECT_EQ(registry.height(0, c.x, c.y, h), c.ok) << c.what;
        if (c.ok) {
            EXPECT_NEAR(h, c.height, 1e-9) << c.what;
        } else {
            EXPECT_EQ(h, -12345) << c.what;
        }
    }
    double h = 0;
    // One grid is registered, so index 1 is just past the end and -1 is the value for no grid.
    EXPECT_FALSE(registry.height(1, 0, 0, h));
    EXPECT_FALSE(registry.height(-1, 0, 0, h));
}

TEST_F(GeoidRegistryTest, WrapsLongitudesOnceEastward) {
    GridLayout east = layout;
    east.left = 0;  // 0 .. 360
    ASSERT_TRUE(registry.add(writeGrid(dir, "east.tif", east)));
    double wrapped = 0, direct = 0;
    // The grid runs from 0 to 360, so -10 lies outside until one turn is added: -10 + 360 = 350.
    // That sum is exact in a double, hence the comparison for equality.
    ASSERT_TRUE(registry.height(0, -10, 12.5, wrapped));
    ASSERT_TRUE(registry.height(0, 350, 12.5, direct));
    EXPECT_EQ(wrapped, direct);
}

TEST_F(GeoidRegistryTest, AcrossTileEdgesGivesTheSameHeightAsWithinATile) {
    // The first position below crosses a column edge, the second a row edge and the third needs
    // four tiles at once. The last, (14.5, 14.5), uses samples 14 and 15 only and stays within one
    // tile.
    ASSERT_TRUE(registry.add(writeGrid(dir, "g.tif", layout)));
    // Columns 15 / 16 and rows 15 / 16 lie in different tiles of 16.
    for (const auto& [u, v] : std::vector<std::pair<double, double>>{
             {15.5, 3.25}, {3.25, 15.5}, {15.75, 15.25}, {14.5, 14.5}}) {
        double h = 0;
        ASSERT_TRUE(registry.height(0, centreX(layout, u), centreY(layout, v), h))
            << u << ", " << v;
        EXPECT_NEAR(h, bilinear(u, v), 1e-9) << u << ", " << v;
    }
}

TEST_F(GeoidRegistryTest, MissingAndNanSamplesGiveNoHeight) {
    // One bad corner is enough to lose the height: (5, 5) is the lower right corner of the cell
    // around (4.5, 4.5), and (15, 3) the lower left of the one around (15.5, 2.5), whose other
    // half lies in the next tile.
    layout.missing = {{5, 5}, {15, 3}};
    // NaN differs from every number, itself included, so comparing with the no-data value alone
    // would not catch it.
    layout.nan = {{8, 8}};
    ASSERT_TRUE(registry.add(writeGrid(dir, "g.tif", layout)));
    double h = 77;
    EXPECT_FALSE(registry.height(0, centreX(layout, 4.5), centreY(layout, 4.5), h));
    EXPECT_FALSE(registry.height(0, centreX(layout, 15.5), centreY(layout, 2.5), h));  // across
    EXPECT_FALSE(registry.height(0, centreX(layout, 7.5), centreY(layout, 8), h));
    EXPECT_EQ(h, 77);
    EXPECT_TRUE(registry.height(0, centreX(layout, 10.5), centreY(layout, 10.5), h));
}

TEST_F(GeoidRegistryTest, ZeroSamplesAreMissingWhenTheFileHasNoNoDataTag) {
    layout.noData = false;
    layout.missing = {{2, 2}};  // written as -9999, a value like any other here
    ASSERT_TRUE(registry.add(writeGrid(dir, "g.tif", layout)));
    double h = 0;
    EXPECT_TRUE(registry.height(0, centreX(layout, 1.5), centreY(layout, 1.5), h));
    // The marker is averaged in as an ordinary value: (10.26 + 10.77 + 10.02 - 9999) / 4 is about
    // -2491.99. The expected sum is formed in float, which cannot resolve 1e-9 at this size.
    EXPECT_NEAR(h, (sampleValue(1, 1) + sampleValue(2, 1) + sampleValue(1, 2) + kNoData) / 4, 1e-4);
}

TEST_F(GeoidRegistryTest, AnUnreadableTileIsNoHeightEvenAcrossATileEdge) {
    const std::string path = writeGrid(dir, "g.tif", layout);
    ASSERT_TRUE(registry.add(path));
    // The file shrinks to its first tile column after registration: tiles to the right vanish.
    GridLayout narrow = layout;
    narrow.width = 16;
    // The registry keeps the width of 40 it read at registration, while loadTile opens the file
    // anew and finds 16 columns. Tile column 1, starting at 16, then passes the check against the
    // stored width but has no data behind it.
    writeGrid(dir, "g.tif", narrow);
    double h = 0;
    EXPECT_FALSE(registry.height(0, centreX(layout, 15.5), centreY(layout, 3), h));
    EXPECT_FALSE(registry.height(0, centreX(layout, 20), centreY(layout, 3), h));
    // A failed load must not take up a cache entry, and a single sample from such a tile reads as
    // 0.
    EXPECT_FALSE(registry.isCached({0, 1, 0}));
    EXPECT_EQ(registry.sample(0, 20, 3), 0.0f);
    EXPECT_TRUE(registry.height(0, centreX(layout, 3.5), centreY(layout, 3), h));
}

TEST_F(GeoidRegistryTest, EvictsTheLeastRecentlyUsedTile) {
    GeoidRegistry small(2);
    ASSERT_TRUE(small.add(writeGrid(dir, "g.tif", layout)));
    ASSERT_TRUE(small.add(writeGrid(dir, "h.tif", layout)));
    // Keys are grid, column, row. A width of 40 gives tile columns 0 to 2, so a, b and c are the
    // top row of the first grid.
    const GeoidTileKey a{0, 0, 0}, b{0, 1, 0}, c{0, 2, 0}, other{1, 0, 0};
    ASSERT_TRUE(small.tile(a));
    ASSERT_TRUE(small.tile(b));
    ASSERT_TRUE(small.tile(a));  // a becomes the most recent
    ASSERT_TRUE(small.tile(c));  // evicts b
    EXPECT_TRUE(small.isCached(a));
    EXPECT_FALSE(small.isCached(b));
    EXPECT_TRUE(small.isCached(c));
    EXPECT_EQ(small.cachedTileCount(), 2u);
    // The same tile position of another grid is a different tile.
    const GeoidTile mine = small.tile(a);
    const GeoidTile theirs = small.tile(other);
    EXPECT_NE(mine.get(), theirs.get());
    EXPECT_FALSE(small.isCached(c));
    // An evicted tile stays alive for its holders.
    ASSERT_TRUE(small.tile(c));
    EXPECT_FALSE(small.isCached(a));
    // The shared pointer keeps the samples readable although the cache has dropped its entry; row
    // 1, column 2 is sample (2, 1).
    EXPECT_EQ(mine->row(1)[2], sampleValue(2, 1));
    // Column 3 would start at sample 48, past the width of 40, and grid 5 is not registered; both
    // give an empty tile.
    EXPECT_FALSE(small.tile({0, 3, 0}));
    EXPECT_FALSE(small.tile({5, 0, 0}));
}

// Repeated heights within one tile skip the lock; that must neither change which tile is evicted
// nor hand one registry's tile to another.
TEST_F(GeoidRegistryTest, HeightsWithoutTheLockKeepTheLeastRecentlyUsedOrder) {
    GeoidRegistry small(2);
    ASSERT_TRUE(small.add(writeGrid(dir, "g.tif", layout)));
    const GeoidTileKey a{0, 0, 0}, b{0, 1, 0}, c{0, 2, 0};
    double h = 0;
    ASSERT_TRUE(small.height(0, centreX(layout, 3.5), centreY(layout, 2.25), h));
    EXPECT_NEAR(h, bilinear(3.5, 2.25), 1e-9);
    ASSERT_TRUE(small.tile(b));  // b becomes the most recent
    // Tile a was the last one used by height, so this call may be served from memory of it. It
    // must still count as a use, otherwise loading c would evict a instead of b.
    ASSERT_TRUE(small.height(0, centreX(layout, 5.25), centreY(layout, 4.5), h));
    EXPECT_NEAR(h, bilinear(5.25, 4.5), 1e-9);
    ASSERT_TRUE(small.tile(c));  // a was used last: b goes
    EXPECT_TRUE(small.isCached(a));
    EXPECT_FALSE(small.isCached(b));
    // The largest position, 14.9 by 7.45, needs columns 14 and 15, so every point here stays
    // inside tile a.
    for (const double u : {0.0, 1.5, 7.75, 14.9, 10.0, 0.25}) {
        ASSERT_TRUE(small.height(0, centreX(layout, u), centreY(layout, u / 2), h)) << u;
        EXPECT_NEAR(h, bilinear(u, u / 2), 1e-9) << u;
    }
    // A missing sample in the remembered tile is no height.
    GridLayout holes = layout;
    holes.missing = {{4, 3}};
    GeoidRegistry withHoles;
    ASSERT_TRUE(withHoles.add(writeGrid(dir, "holes.tif", holes)));
    // This first call loads the tile and succeeds; the next one asks the same tile for a cell
    // whose lower right corner, (4, 3), is missing.
    ASSERT_TRUE(withHoles.height(0, centreX(layout, 1.5), centreY(layout, 1.5), h));
    EXPECT_FALSE(withHoles.height(0, centreX(layout, 3.5), centreY(layout, 2.5), h));

    // Two registries alike in all but their grids, the second one sample further east: the same
    // place is another height.
    GridLayout shifted = layout;
    shifted.left += shifted.pixel;
    GeoidRegistry first, second;
    ASSERT_TRUE(first.add(writeGrid(dir, "first.tif", layout)));
    ASSERT_TRUE(second.add(writeGrid(dir, "second.tif", shifted)));
    // Loads the tile with the same key in the second registry beforehand, so that the following
    // calls differ in the registry alone. The shifted grid begins 9 degrees further east, which
    // turns column 3.5 into 2.5.
    ASSERT_TRUE(second.tile(a));
    ASSERT_TRUE(first.height(0, centreX(layout, 3.5), centreY(layout, 2.25), h));
    EXPECT_NEAR(h, bilinear(3.5, 2.25), 1e-9);
    ASSERT_TRUE(second.height(0, centreX(layout, 3.5), centreY(layout, 2.25), h));
    EXPECT_NEAR(h, bilinear(2.5, 2.25), 1e-9);
}

TEST_F(GeoidRegistryTest, FindsTheFirstGridOfADatum) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
    ASSERT_TRUE(registry.add(writeGrid(dir, "a.tif", layout)));
    ASSERT_TRUE(registry.add(writeGrid(dir, "b.tif", layout)));
    GridLayout named = layout;
    named.description = "VERT_DATUM[\"My geoid\",2005]";
    ASSERT_TRUE(registry.add(writeGrid(dir, "c.tif", named)));
    GridLayout local = layout;
    local.geoKeys = false;
    local.description = "VERT_DATUM[\"Flat\",2005]";
    ASSERT_TRUE(registry.add(writeGrid(dir, "d.tif", local)));

    // Grids 0 and 1 share this datum and system; the lower index wins.
    EXPECT_EQ(registry.find("EGM96 geoid", "EPSG::5171", wgs84), 0);
    EXPECT_EQ(registry.find("another name", "EPSG::5171", wgs84), 0);  // authority decides
    EXPECT_EQ(registry.find("My geoid", "", wgs84), 2);
    // Names are compared with case. A grid that has an authority is not found by its name alone,
    // and a different horizontal system rules out a match.
    EXPECT_EQ(registry.find("my geoid", "", wgs84), -1);
    EXPECT_EQ(registry.find("EGM96 geoid", "", wgs84), -1);
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromEpsg("EPSG::32633"));
    EXPECT_EQ(registry.find("EGM96 geoid", "EPSG::5171", utm), -1);
    EXPECT_EQ(registry.find("Flat", "", CoordinateSystem("LOCAL")), 3);  // never by a system
}

TEST(GeoidBinding, BindsCompoundSystemsOnly) {
    CoordinateSystem horizontal;
    ASSERT_TRUE(horizontal.initFromEpsg("EPSG::4326"));
    const CoordinateSystem before = horizontal;
    // Without a vertical part there is nothing to bind, and the stored index must stay as it was.
    EXPECT_FALSE(horizontal.bindGeoid());
    EXPECT_EQ(horizontal.vertical.datum.geoidIndex, before.vertical.datum.geoidIndex);

    // No grid of this datum is ever registered in the process.
    CoordinateSystem unbound;
    ASSERT_TRUE(unbound.initFromEpsg("EPSG::4326+5703"));
    EXPECT_FALSE(unbound.bindGeoid());
    EXPECT_EQ(unbound.vertical.datum.geoidIndex, -1);

    ScratchDirectory dir;
    GridLayout layout;
    layout.description = "VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]]";
    const std::string path = writeGrid(dir, "egm96.tif", layout);
    // Registration has to come before initFromEpsg below, which binds the system on its own: the
    // index is checked without any call to bindGeoid.
    ASSERT_TRUE(registerGeoid(path));
    CoordinateSystem compound;
    ASSERT_TRUE(compound.initFromEpsg("EPSG::4326+5773"));
    ASSERT_GE(compound.vertical.datum.geoidIndex, 0);
    EXPECT_EQ(GeoidRegistry::instance().grid(compound.vertical.datum.geoidIndex).datumAuthority,
              "EPSG::5171");
    double h = 0;
    ASSERT_TRUE(
        geoidHeight(compound.vertical.datum.geoidIndex, centreX(layout, 2), centreY(layout, 3), h));
    // At the exact centre of sample (2, 3) no blending takes place, so the height is that sample:
    // 10 + 1 - 0.75 + 0.06 = 10.31.
    EXPECT_NEAR(h, sampleValue(2, 3), 1e-6);
    // A projected compound system finds the grid of its base geographic system.
    CoordinateSystem projected;
    ASSERT_TRUE(projected.initFromEpsg("EPSG::32633+5773"));
    EXPECT_EQ(projected.vertical.datum.geoidIndex, compound.vertical.datum.geoidIndex);
}

}  // namespace geoid_test

}  // namespace orb
