/*
 * Exports a small synthetic raster and inspects the result from outside the exporter: table
 * contents through the sqlite3 command, pixels and grid through GDAL, and failures through the
 * error thrown and the files left in a scratch folder. setUp gives the tests one common square of
 * ground, so the expected tiles can be worked out by hand. Tests that need an outside tool are
 * skipped where it is missing; the failure tests need none.
 */
#include "formats/raster_export/mbtiles_exporter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace mbtiles_exporter_test {

using raster_export_test::AbortingProgress;
using raster_export_test::gdalBandValues;
using raster_export_test::MercatorColour;

// Both arguments are quoted for the shell. Columns are parted by a space and rows by a line break,
// as the expected strings assume.
std::string sqlite(const std::string& path, const std::string& query) {
    return geotiff_fixture::run("sqlite3 -separator ' ' " + geotiff_fixture::quote(path) + " " +
                                geotiff_fixture::quote(query));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts folders as well as files, without descending, so a leftover temporary file raises the
// number.
size_t fileCount(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

void setUp(MbTilesExporter& exporter, int minLevel, int maxLevel) {
    // West, south, east, north in Web Mercator metres, just north-east of the origin. A tile is
    // about 9784 m wide at level 12, 4892 at 13 and 2446 at 14, so the square touches 1, 4 and 9
    // tiles.
    exporter.extent = {2000, 2000, 5000, 5000};
    exporter.minLevel = minLevel;
    exporter.maxLevel = maxLevel;
}

// The database holds the two tables, the metadata rows (texts stored verbatim, quotes and
// statement separators included) and one row per tile with data, rows counted from the south.
TEST(MbTilesExporter, TablesRowsAndSouthCountedTileRows) {
    if (!geotiff_fixture::haveTool("sqlite3")) {
        GTEST_SKIP() << "sqlite3 (Debian sqlite3) is not installed";
    }
    MercatorColour raster;
    ScratchDirectory out;
    MbTilesExporter exporter;
    setUp(exporter, 12, 14);
    // Pasted into statement text, this title would end the insert and drop the table; as a bound
    // value it is stored as it stands.
    exporter.title = "Farm'); DROP TABLE tiles; --";
    exporter.description = "two\nlines";
    const std::string path = out / "ortho.mbtiles";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    EXPECT_EQ(sqlite(path, "SELECT type, name FROM sqlite_master ORDER BY name;"),
              "table metadata\ntable tiles\n");
    // Rows are numbered in the order they were inserted, so the first five are those that come
    // ahead of bounds.
    EXPECT_EQ(sqlite(path, "SELECT name, value FROM metadata WHERE rowid <= 5 ORDER BY rowid;"),
              "name Farm'); DROP TABLE tiles; --\ntype overlay\nversion 1.0.0\n"
              "description two\nlines\nformat png\n");
    EXPECT_EQ(sqlite(path,
                     "SELECT name, value FROM metadata WHERE name IN ('minzoom', 'maxzoom') "
                     "ORDER BY rowid;"),
              "minzoom 12\nmaxzoom 14\n");
    // The box in degrees, by the inverse of the spherical Mercator projection.
    const double radius = 6378137, toDegrees = 180 / M_PI;
    const auto longitude = [&](double x) { return x / radius * toDegrees; };
    const auto latitude = [&](double y) {
        return (2 * std::atan(std::exp(y / radius)) - M_PI / 2) * toDegrees;
    };
    std::istringstream bounds(sqlite(path, "SELECT value FROM metadata WHERE name = 'bounds';"));
    double west, south, east, north;
    char comma;
    ASSERT_TRUE(bounds >> west >> comma >> south >> comma >> east >> comma >> north);
    EXPECT_NEAR(west, longitude(2000), 1e-9);
    EXPECT_NEAR(south, latitude(2000), 1e-9);
    EXPECT_NEAR(east, longitude(5000), 1e-9);
    EXPECT_NEAR(north, latitude(5000), 1e-9);
    EXPECT_GT(east, west);
    EXPECT_GT(north, south);
    // At level 14 there are 16384 rows, and the square starts in the first one north of the
    // equator: 8192 counted from the south, 8191 counted from the north. The list therefore fails
    // if the rows are flipped.
    EXPECT_EQ(sqlite(path, "SELECT zoom_level, tile_column, tile_row FROM tiles ORDER BY 1, 2, 3;"),
              "12 2048 2048\n"
              "13 4096 4096\n13 4096 4097\n13 4097 4096\n13 4097 4097\n"
              "14 8192 8192\n14 8192 8193\n14 8192 8194\n"
              "14 8193 8192\n14 8193 8193\n14 8193 8194\n"
              "14 8194 8192\n14 8194 8193\n14 8194 8194\n");
    EXPECT_EQ(sqlite(path,
                     "SELECT count(*) FROM tiles WHERE hex(substr(tile_data, 1, 8)) = "
                     "'89504E470D0A1A0A';"),
              "14\n");
}

// GDAL opens the file as a 4-band byte raster on the level-14 grid and reads the raster's
// colours inside the extent.
TEST(MbTilesExporter, OpensInGdalWithTheSourcePixels) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    MercatorColour raster;
    ScratchDirectory out;
    MbTilesExporter exporter;
    setUp(exporter, 12, 14);
    const std::string path = out / "ortho.mbtiles";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.bands, 4);
    EXPECT_EQ(info.type, "Byte");
    EXPECT_EQ(info.epsg, 3857);
    ASSERT_EQ(info.geoTransform.size(), 6u);
    // The width of the world in metres over 2^14 tiles of 256 pixels, about 9.55 m a pixel.
    const double step = 2 * 20037508.342789244 / 16384 / 256;
    EXPECT_NEAR(info.geoTransform[1], step, 1e-6);
    EXPECT_NEAR(info.geoTransform[5], -step, 1e-6);
    const double x = 3000, y = 4000;
    const long column = std::lround(std::floor((x - info.geoTransform[0]) / step));
    const long row = std::lround(std::floor((info.geoTransform[3] - y) / step));
    // The colours are compared at the centre of the pixel holding the point, since the point
    // itself can lie up to half a pixel, about 4.8 m, away on each axis.
    const double cx = info.geoTransform[0] + (column + 0.5) * step;
    const double cy = info.geoTransform[3] - (row + 0.5) * step;
    // Expected red is computed from x alone and green from y alone, so the two bands test the
    // column and the row separately.
    const auto red = gdalBandValues(path, 1, {{column, row}});
    const auto green = gdalBandValues(path, 2, {{column, row}});
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_NEAR(red[0], MercatorColour::expectedRed(cx), 1.5);
    EXPECT_NEAR(green[0], MercatorColour::expectedGreen(cy), 1.5);
}

// Cancelling in the second level leaves the earlier file whole and no temporary beside it.
TEST(MbTilesExporter, FailedExportLeavesTheEarlierFileWhole) {
    MercatorColour raster;
    ScratchDirectory out;
    const std::string path = out.write("ortho.mbtiles", "earlier database");
    MbTilesExporter exporter;
    setUp(exporter, 12, 14);
    // The cancellation must come out as its own type, which checks that write rethrows what it
    // caught after cleaning up.
    EXPECT_THROW(exporter.write(raster.source, path, AbortingProgress(80)), aborted);
    EXPECT_EQ(slurp(path), "earlier database");
    EXPECT_EQ(fileCount(out.path()), 1u);
}

// A path naming a folder is refused before anything is written; a bare file name lands in the
// current folder.
TEST(MbTilesExporter, OutputStaysWhereThePathSays) {
    MercatorColour raster;
    ScratchDirectory out;
    std::filesystem::create_directory(out / "folder.mbtiles");
    MbTilesExporter exporter;
    setUp(exporter, 14, 14);
    // The same exporter is used again below, so a refused path must leave it fit for another
    // write.
    EXPECT_THROW(exporter.write(raster.source, out / "folder.mbtiles", ProgressCallback()),
                 std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(out / "folder.mbtiles"));

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(out.path());
    bool written = false;
    // The current folder belongs to the whole process, so an exception is held here until it is
    // restored; written then stays false and fails the check.
    try {
        written = exporter.write(raster.source, "bare.mbtiles", ProgressCallback());
    } catch (...) {
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(written);
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "bare.mbtiles"));
    // The folder made above and the new database, with no temporary file left.
    EXPECT_EQ(fileCount(out.path()), 2u);
}

// A tile row the database refuses (here: a read-only connection) is reported, not counted.
TEST(MbTilesExporter, RefusedTileRowIsReported) {
    MercatorColour raster;
    ScratchDirectory out;
    const std::string path = out / "readonly.mbtiles";
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database,
                           "CREATE TABLE tiles (zoom_level integer, tile_column integer, "
                           "tile_row integer, tile_data blob);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The table is made through a writable connection first: preparing the insert needs it to
    // exist, and the refusal then comes at the step, not before.
    sqlite3_close(database);
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database,
                                 "INSERT INTO tiles (zoom_level, tile_column, tile_row, "
                                 "tile_data) VALUES (?1, ?2, ?3, ?4);",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    MbTilesExporter exporter;
    setUp(exporter, 12, 12);
    try {
        exporter.writeLevel(raster.source, insert, 12, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // No path appears, as this exporter has not opened a file, and the reason comes from the
        // connection behind the statement.
        EXPECT_STREQ(e.what(), "Can't write tile (attempt to write a readonly database)");
    }
    sqlite3_finalize(insert);
    sqlite3_close(database);
}

}  // namespace mbtiles_exporter_test
}  // namespace orb
