#include "formats/raster_export/xyz_tile_exporter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace xyz_tile_exporter_test {

using raster_export_test::AbortingProgress;
using raster_export_test::gdalBandValues;
using raster_export_test::MercatorColour;
using raster_export_test::zipEntry;
using raster_export_test::zipEntryNames;

constexpr double kHalfWorld = 20037508.342789244;

double tileSpan(int level) {
    return 2 * kHalfWorld / std::ldexp(1.0, level);
}

std::set<std::string> entriesOf(const std::string& path) {
    const auto names = zipEntryNames(path);
    return {names.begin(), names.end()};
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

XyzTileExporter exporterOver(const std::array<double, 4>& extent, int minLevel, int maxLevel) {
    XyzTileExporter exporter;
    exporter.extent = extent;
    exporter.minLevel = minLevel;
    exporter.maxLevel = maxLevel;
    return exporter;
}

// The tiles of three levels over an extent inside the raster: exactly those whose square
// overlaps the extent, named level/column/row with rows from the north, then the page.
TEST(XyzTileExporter, StoresExactlyTheTilesOverTheExtent) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    MercatorColour raster;
    ScratchDirectory out;
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 12, 14);
    const std::string path = out / "tiles.zip";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const std::set<std::string> expected = {
        "12/2048/2047.png", "13/4096/4094.png", "13/4096/4095.png", "13/4097/4094.png",
        "13/4097/4095.png", "14/8192/8189.png", "14/8192/8190.png", "14/8192/8191.png",
        "14/8193/8189.png", "14/8193/8190.png", "14/8193/8191.png", "14/8194/8189.png",
        "14/8194/8190.png", "14/8194/8191.png", "index.html"};
    EXPECT_EQ(entriesOf(path), expected);
    EXPECT_EQ(zipEntryNames(path).back(), "index.html");
}

// A tile column or row whose square the extent's edge just reaches is stored; one the edge
// stops just short of is not (level 14, boundary of column 8194 and of row 8191).
TEST(XyzTileExporter, EdgeTilesJustInsideAndOutsideTheExtent) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    const double columnEdge = -kHalfWorld + 8194 * tileSpan(14);
    const double rowEdge = kHalfWorld - 8191 * tileSpan(14);  // north edge of row 8191
    struct Case {
        double maxX, minY;
        bool column8194, row8191;
    };
    for (const Case& c : {Case{columnEdge - 15, rowEdge + 15, false, false},
                          Case{columnEdge + 15, rowEdge - 15, true, true}}) {
        MercatorColour raster;
        ScratchDirectory out;
        XyzTileExporter exporter = exporterOver({2000, c.minY, c.maxX, 5000}, 14, 14);
        const std::string path = out / "edge.zip";
        ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
        const auto names = entriesOf(path);
        EXPECT_EQ(names.count("14/8194/8190.png"), c.column8194 ? 1u : 0u) << c.maxX;
        EXPECT_EQ(names.count("14/8192/8191.png"), c.row8191 ? 1u : 0u) << c.minY;
        EXPECT_EQ(names.count("14/8195/8190.png"), 0u);
        EXPECT_EQ(names.count("14/8192/8192.png"), 0u);
    }
}

// A tile that straddles the extent's east edge: GDAL reads a 256 x 256 RGBA PNG whose pixels
// inside the extent carry the raster (bilinear, within rounding) and whose pixels beyond it are
// transparent and black, although the raster holds data there.
TEST(XyzTileExporter, EdgeTilePixelsMatchTheSourceAndStopAtTheExtent) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    MercatorColour raster;
    ScratchDirectory out;
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 14, 14);
    const std::string path = out / "pixels.zip";
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    const std::string tile = "/vsizip/" + path + "/14/8194/8190.png";
    const raster_test::GdalInfo info = raster_test::gdalInfo(tile);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.height, 256);
    EXPECT_EQ(info.bands, 4);
    EXPECT_EQ(info.type, "Byte");

    const double west = -kHalfWorld + 8194 * tileSpan(14);
    const double north = kHalfWorld - 8190 * tileSpan(14);
    const double step = tileSpan(14) / 256;
    // Pixel column 10 has its centre just inside x = 5000, column 11 just outside.
    ASSERT_LT(west + 10.5 * step, 5000);
    ASSERT_GT(west + 11.5 * step, 5000);
    const std::vector<std::pair<long, long>> pixels = {{0, 0}, {10, 100}, {11, 100}, {200, 255}};
    const auto red = gdalBandValues(tile, 1, pixels);
    const auto green = gdalBandValues(tile, 2, pixels);
    const auto alpha = gdalBandValues(tile, 4, pixels);
    ASSERT_EQ(red.size(), pixels.size());
    ASSERT_EQ(alpha.size(), pixels.size());
    for (size_t i = 0; i < 2; ++i) {
        const double x = west + (pixels[i].first + 0.5) * step;
        const double y = north - (pixels[i].second + 0.5) * step;
        EXPECT_EQ(alpha[i], 255) << i;
        EXPECT_NEAR(red[i], MercatorColour::expectedRed(x), 1.5) << i;
        EXPECT_NEAR(green[i], MercatorColour::expectedGreen(y), 1.5) << i;
    }
    for (size_t i = 2; i < pixels.size(); ++i) {
        EXPECT_EQ(alpha[i], 0) << i;
        EXPECT_EQ(red[i], 0) << i;
    }
}

// The page loads the map script over https, lists the scanned ranges of every level and escapes
// the title.
TEST(XyzTileExporter, ViewerPageUsesHttpsAndTheScannedRanges) {
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 13, 14);
    exporter.title = "Fields <north> & \"south\"";
    std::ostringstream page;
    ASSERT_TRUE(exporter.writeIndexHtml(page, 13, 14));
    const std::string text = page.str();
    EXPECT_NE(text.find("src=\"https://maps.googleapis.com/maps/api/js?sensor=false\""),
              std::string::npos);
    EXPECT_EQ(text.find("http://"), std::string::npos);
    EXPECT_NE(text.find("        <title>Fields &lt;north&gt; &amp; \"south\"</title>\n"),
              std::string::npos);
    EXPECT_NE(text.find("                    13: [[4096, 4097], [4094, 4095]],\n"),
              std::string::npos);
    EXPECT_NE(text.find("                    14: [[8192, 8194], [8189, 8191]]\n"),
              std::string::npos);
    EXPECT_NE(text.find("zoom: 13,\n"), std::string::npos);
    EXPECT_NE(text.find("if (zoom < 13 || zoom > 14 ||"), std::string::npos);

    XyzTileExporter untitled = exporterOver({2000, 2000, 5000, 5000}, 14, 14);
    std::ostringstream empty;
    ASSERT_TRUE(untitled.writeIndexHtml(empty, 14, 14));
    EXPECT_NE(empty.str().find("\n        <title></title>\n"), std::string::npos);
}

// Cancelling in the second level leaves the earlier archive at the path untouched and no
// temporary file beside it; a finished export replaces it.
TEST(XyzTileExporter, FailedExportLeavesTheEarlierFileWhole) {
    MercatorColour raster;
    ScratchDirectory out;
    const std::string path = out.write("tiles.zip", "earlier archive");
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 12, 14);
    EXPECT_THROW((void)exporter.write(raster.source, path, AbortingProgress(80)), aborted);
    EXPECT_EQ(slurp(path), "earlier archive");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    ASSERT_TRUE(exporter.write(raster.source, path, ProgressCallback()));
    EXPECT_NE(slurp(path), "earlier archive");
}

// A disk that fills while the archive is written says which file and the system's reason, where
// it said "Can't write file: <path>" or "Can't write tile: <entry>" alone. The child may write
// only 4 KiB into a file (the signal ignored, so a write fails with EFBIG); the earlier archive
// stays.
TEST(XyzTileExporterDeathTest, AFullDiskNamesTheArchiveAndTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MercatorColour raster;
    ScratchDirectory out;
    const std::string path = out.write("tiles.zip", "earlier archive");
    auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
            std::_Exit(3);
        }
        XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 12, 14);
        std::string said;
        try {
            (void)exporter.write(raster.source, path, ProgressCallback());
        } catch (const std::runtime_error& e) {
            said = e.what();
        }
        std::_Exit(said.find(path + " (File too large)") != std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(path), "earlier archive");
}

// A tile the archive refuses is reported with its entry name, not counted as stored.
TEST(XyzTileExporter, RefusedTileIsReported) {
    MercatorColour raster;
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 12, 12);
    ZipWriter closed;  // no archive open: every entry is refused
    try {
        exporter.writeLevel(raster.source, closed, 12, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't write tile: 12/2048/2047.png");
    }
}

// A bare file name puts the archive in the current folder.
TEST(XyzTileExporter, BareFileNameStaysInTheCurrentFolder) {
    MercatorColour raster;
    ScratchDirectory out;
    XyzTileExporter exporter = exporterOver({2000, 2000, 5000, 5000}, 12, 12);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(out.path());
    bool written = false;
    try {
        written = exporter.write(raster.source, "bare.zip", ProgressCallback());
    } catch (...) {
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(written);
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "bare.zip"));
}

}  // namespace xyz_tile_exporter_test
}  // namespace orb
