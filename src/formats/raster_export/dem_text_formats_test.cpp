/*
 * Writes small elevation grids with the ASCII grid, BIL and XYZ writers into scratch folders and
 * checks the results in two ways. The first compares the bytes read back with literal text or with
 * values worked out by hand, which pins number formats, line ends and header fields. The second
 * hands the files to GDAL and compares the size, georeferencing and cell values it reports, and is
 * skipped where GDAL's tools are missing. Failure cases check the returned false and that no
 * temporary stays in the folder. Each test has its own scratch directory, so none depends on
 * another's files.
 */
#include "formats/raster_export/dem_text_formats.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dem_text_formats_test {

// Opened in binary so that line ends reach the comparisons unchanged. A file that can't be opened
// gives an empty string, which would satisfy a "not found" check, so callers assert the write
// first.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// 3 x 2 cells: row 0 = 1.5, 2.25, no-data; row 1 = 4, 5, 6.
typed_image<float> smallGrid(float noData) {
    typed_image<float> g(3, 2, 1);
    const float values[6] = {1.5f, 2.25f, noData, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
        // The column runs fastest: i = 2 lands in column 2 of row 0, the no-data cell, and i = 3
        // starts row 1.
        g.at(static_cast<size_t>(i % 3), static_cast<size_t>(i / 3), 0) = values[i];
    }
    return g;
}

TEST(DemTextFormats, AsciiGridWritesSquareOrSeparateCellSizes) {
    ScratchDirectory dir;
    const ProgressCallback progress;
    const typed_image<float> g = smallGrid(-32767);
    // Cells of 0.5 x 0.5.
    ASSERT_TRUE(writeAsciiGrid(g, dir / "a.asc", {100, 201}, {101.5, 200}, progress, -32767));
    // Cell sizes come from the corners: (101.5 - 100) / 3 columns and (201 - 200) / 2 rows are
    // both 0.5, so a single cellsize line is due. yllcorner is the bottom edge, 200, not the top
    // one passed first.
    EXPECT_EQ(slurp(dir / "a.asc"),
              "ncols        3\nnrows        2\nxllcorner    100\nyllcorner    200\n"
              "cellsize     0.5\nNODATA_value -32767.000\n1.500 2.250 -32767.000\n"
              "4.000 5.000 6.000\n");
    // 0.5 x 0.25: two lines.
    ASSERT_TRUE(writeAsciiGrid(g, dir / "b.asc", {100, 200.5}, {101.5, 200}, progress, -32767));
    EXPECT_NE(slurp(dir / "b.asc").find("dx           0.5\ndy           0.25\nNODATA"),
              std::string::npos);
    // Cells differing by less than one part in 100000 of their mean still count as square.
    ASSERT_TRUE(
        writeAsciiGrid(g, dir / "c.asc", {100, 201.000008}, {101.5, 200}, progress, -32767));
    // The cell height is 1.000008 / 2 = 0.500004, which is 0.000004 from the width; the limit is
    // 1e-5 of the mean, about 0.000005.
    EXPECT_NE(slurp(dir / "c.asc").find("cellsize"), std::string::npos);
    ASSERT_TRUE(
        writeAsciiGrid(g, dir / "d.asc", {100, 201.000012}, {101.5, 200}, progress, -32767));
    // Here the height is 0.500006, and a difference of 0.000006 is just over that limit. Together
    // the two cases bracket the threshold from both sides.
    EXPECT_EQ(slurp(dir / "d.asc").find("cellsize"), std::string::npos);
    // The cast to void discards a [[nodiscard]] result that is never reached when the call throws.
    EXPECT_THROW(
        (void)writeAsciiGrid(typed_image<float>(), dir / "e.asc", {0, 1}, {1, 0}, progress, 0),
        null_image);
}

TEST(DemTextFormats, BilIsRawFloatsWithAHeaderBesideIt) {
    ScratchDirectory dir;
    const typed_image<float> g = smallGrid(-32767);
    ASSERT_TRUE(writeBil(g, dir / "dem.bil", {100, 201}, {101.5, 200}, -32767));
    const std::string data = slurp(dir / "dem.bil");
    // 3 x 2 cells of 4 bytes each, with no padding or header in the data file.
    ASSERT_EQ(data.size(), 24u);
    float first = 0;
    // Copied instead of read through a cast pointer, since a char buffer need not be aligned for a
    // float. The comparison holds on a little-endian host, the byte order of the file.
    std::memcpy(&first, data.data(), 4);
    EXPECT_EQ(first, 1.5f);
    const std::string header = slurp(dir / "dem.hdr");
    // One row is 3 floats of 4 bytes, and with a single band the row of a band and the whole row
    // are the same 12 bytes.
    EXPECT_NE(header.find("BANDROWBYTES   12\nTOTALROWBYTES  12\n"), std::string::npos);
    EXPECT_NE(header.find("NODATA         -32767\n"), std::string::npos);
    EXPECT_NE(header.find("PIXELTYPE      FLOAT\n"), std::string::npos);
    // Centre of the upper-left cell, half a cell inwards from the corner: 100 + 0.25 and 201 -
    // 0.25.
    EXPECT_NE(header.find("ULXMAP         100.25\nULYMAP         200.75\n"), std::string::npos);
    // No extension: the header is the path + ".hdr"; a '.' in the folder does not count.
    std::filesystem::create_directory(dir / "v1.2");
    ASSERT_TRUE(writeBil(g, dir / "v1.2/dem", {100, 201}, {101.5, 200}, -32767));
    EXPECT_TRUE(std::filesystem::exists(dir / "v1.2/dem.hdr"));
    // This is the name that cutting the whole path at its last '.' would give.
    EXPECT_FALSE(std::filesystem::exists(dir / "v1.hdr"));
    // An empty grid is reported by false here, whereas writeAsciiGrid throws null_image for it.
    EXPECT_FALSE(writeBil(typed_image<float>(), dir / "x.bil", {0, 1}, {1, 0}, 0));
}

TEST(DemTextFormats, XyzListsCellCentresWithDataOnly) {
    ScratchDirectory dir;
    const ProgressCallback progress;
    ASSERT_TRUE(
        writeXyz(smallGrid(-32767), dir / "dem.xyz", {100, 201}, {101.5, 200}, progress, -32767));
    // Five lines for six cells: the no-data cell centred at 101.25, 200.75 is left out. Cells of
    // 0.5 give 5 - floor(log10 0.5) = 5 + 1 = 6 decimals.
    EXPECT_EQ(slurp(dir / "dem.xyz"),
              "100.250000\t200.750000\t1.500\n100.750000\t200.750000\t2.250\n"
              "100.250000\t200.250000\t4.000\n100.750000\t200.250000\t5.000\n"
              "101.250000\t200.250000\t6.000\n");
    // 100 m cells: 3 decimals.
    ASSERT_TRUE(writeXyz(smallGrid(-1), dir / "coarse.xyz", {0, 200}, {300, 0}, progress, -1));
    // 5 - floor(log10 100) = 3 decimals. The first 19 characters end inside the height, one digit
    // short of "1.500".
    EXPECT_EQ(slurp(dir / "coarse.xyz").substr(0, 19), "50.000\t150.000\t1.50");
}

// GDAL rebuilds the grid from the steps between coordinates: cell sizes with more digits than
// millimetres (UTM at a survey's ground pixel, arc seconds) must come back as one grid.
TEST(DemTextFormats, GdalRebuildsTheGridOfAnXyzFileAtAnyCellSize) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        vector2<double> topLeft;
        double step;
    };
    // The steps span several magnitudes, so the decimals vary: 0.05 gives 7, half an arc second
    // (about 0.000139) gives 9 and 123.456 gives 3.
    const Case kCases[] = {
        {{500000, 5000000}, 0.4153},     // a drone survey's ground pixel in UTM
        {{13.4, 52.5}, 0.5 / 3600},      // half an arc second
        {{-70.25, -33.45}, 0.3 / 3600},  // a third of that, south and west
        {{1000, 2000}, 0.05},            // a local frame
        {{300000, 4000000}, 123.456},    // coarse cells
    };
    // Unequal sides, so that swapped columns and rows would show in the reported size.
    const size_t columns = 37, rows = 23;
    typed_image<float> g(columns, rows, 1);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            // Each cell holds its own index, 0 to 850, exact in a float. None equals the no-data
            // value -9999, so the file lists the full grid.
            g.at(c, r, 0) = static_cast<float>(r * columns + c);
        }
    }
    ScratchDirectory dir;
    const ProgressCallback progress;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.step);
        // y falls as rows go down, hence the minus.
        const vector2<double> br{k.topLeft.x + k.step * columns, k.topLeft.y - k.step * rows};
        ASSERT_TRUE(writeXyz(g, dir / "g.xyz", k.topLeft, br, progress, -9999));
        const raster_test::GdalInfo info = raster_test::gdalInfo(dir / "g.xyz");
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, static_cast<int>(columns));
        EXPECT_EQ(info.height, static_cast<int>(rows));
        ASSERT_EQ(info.geoTransform.size(), 6u);
        // GDAL's order is left edge, cell width, rotation, top edge, rotation, cell height
        // (negative for north-up). The file holds centres only, so the edges also test the
        // half-cell shift. Tolerances scale with the step, as a fixed one would be too loose for
        // arc seconds.
        EXPECT_NEAR(info.geoTransform[0], k.topLeft.x, 1e-4 * k.step);
        EXPECT_NEAR(info.geoTransform[1], k.step, 1e-4 * k.step);
        EXPECT_NEAR(info.geoTransform[3], k.topLeft.y, 1e-4 * k.step);
        EXPECT_NEAR(info.geoTransform[5], -k.step, 1e-4 * k.step);
        const std::vector<double> v = raster_test::gdalValuesAt(
            dir / "g.xyz", {{0, 0}, {static_cast<long>(columns) - 1, static_cast<long>(rows) - 1}});
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], static_cast<double>(rows * columns - 1));
    }
}

TEST(DemTextFormats, FailedWritesLeaveNoFileAndReportFalse) {
    ScratchDirectory dir;
    const ProgressCallback progress;
    const typed_image<float> g = smallGrid(-32767);
    // The parent folder doesn't exist, so there is nowhere to put even the temporary file.
    const std::string missing = dir / "no-such-folder/dem";
    EXPECT_FALSE(writeAsciiGrid(g, missing + ".asc", {0, 2}, {3, 0}, progress, -32767));
    EXPECT_FALSE(writeBil(g, missing + ".bil", {0, 2}, {3, 0}, -32767));
    EXPECT_FALSE(writeXyz(g, missing + ".xyz", {0, 2}, {3, 0}, progress, -32767));
    EXPECT_FALSE(writePrj(missing + ".prj", CoordinateSystem()));
    // A path that names a pipe or a folder is not replaced by the rename into place.
    const std::string pipe = dir / "pipe.asc";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.xyz");
    EXPECT_FALSE(writeAsciiGrid(g, pipe, {0, 2}, {3, 0}, progress, -32767));
    EXPECT_FALSE(writeXyz(g, dir / "folder.xyz", {0, 2}, {3, 0}, progress, -32767));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.xyz"));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // The pipe and the folder made above. A leftover temporary, or a created "no-such-folder",
    // would raise the count.
    EXPECT_EQ(entries, 2u);  // no temporary left behind
}

// GDAL's own drivers (AAIGrid, EHdr, XYZ) read what we wrote: size, corners, values, no-data.
TEST(DemTextFormats, GdalReadsEveryFormat) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const ProgressCallback progress;
    typed_image<float> g(40, 30, 1);
    for (size_t r = 0; r < 30; ++r) {
        for (size_t c = 0; c < 40; ++c) {
            // The quarter is exact in a float and survives the 3 decimals of the text formats. The
            // last cell holds 10 * 29 + 39 + 0.25 = 329.25.
            g.at(c, r, 0) = static_cast<float>(10 * r + c) + 0.25f;
        }
    }
    g.at(3, 4, 0) = -9999;
    const vector2<double> tl{500000, 5000015}, br{500020, 5000000};  // 0.5 m cells
    ASSERT_TRUE(writeAsciiGrid(g, dir / "g.asc", tl, br, progress, -9999));
    ASSERT_TRUE(writeBil(g, dir / "g.bil", tl, br, -9999));
    typed_image<float> full(40, 30, 1);  // XYZ readers want every cell
    for (size_t r = 0; r < 30; ++r) {
        for (size_t c = 0; c < 40; ++c) {
            // The exact comparison is sound because -9999 was stored unrounded; the hole becomes
            // 1, so XYZ skips no cell.
            full.at(c, r, 0) = g.at(c, r, 0) == -9999 ? 1 : g.at(c, r, 0);
        }
    }
    ASSERT_TRUE(writeXyz(full, dir / "g.xyz", tl, br, progress, -9999));
    for (const char* name : {"g.asc", "g.bil", "g.xyz"}) {
        SCOPED_TRACE(name);
        const raster_test::GdalInfo info = raster_test::gdalInfo(dir / name);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        EXPECT_NEAR(info.geoTransform[0], 500000, 1e-6);
        EXPECT_NEAR(info.geoTransform[1], 0.5, 1e-9);
        EXPECT_NEAR(info.geoTransform[3], 5000015, 1e-6);
        EXPECT_NEAR(info.geoTransform[5], -0.5, 1e-9);
        // Positions are column, then row: the first and last cells of the 40 x 30 grid.
        const std::vector<double> v = raster_test::gdalValuesAt(dir / name, {{0, 0}, {39, 29}});
        ASSERT_EQ(v.size(), 2u);
        EXPECT_NEAR(v[0], 0.25, 1e-6);
        EXPECT_NEAR(v[1], 329.25, 1e-6);
    }
    EXPECT_TRUE(raster_test::gdalInfo(dir / "g.asc").hasNoData);
    EXPECT_EQ(raster_test::gdalInfo(dir / "g.bil").noData, -9999);
    // Column 3, row 4 is the hole set above; it comes back as the raw no-data number.
    EXPECT_EQ(raster_test::gdalValuesAt(dir / "g.bil", {{3, 4}}), std::vector<double>{-9999});
}

}  // namespace dem_text_formats_test
}  // namespace orb
