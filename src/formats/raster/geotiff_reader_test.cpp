/*
 * Checks the coordinate system TiffReader gives, first on small generated pages with good and
 * unreadable GeoKeys, then on real elevation models. For the real files GDAL's command line tools
 * supply the expected size, corners, no-data value, projection and samples. Those tests are
 * skipped when the data file, gdalinfo or gdallocationinfo is missing.
 */
#include "formats/raster/geotiff_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster/testing/tiff_reader_fixture.h"
#include "foundation/testing/log_capture.h"

// The coordinate system of GeoTIFF files; the directories, regions and samples that the reader
// takes from TiffRegionReader are tested in tiff_region_reader_test.cpp.

namespace orb {
namespace geotiff_reader_test {

using raster_test::countingPage;
using raster_test::TiffReaderTest;

TEST_F(TiffReaderTest, ReadsTheCoordinateSystemOrFallsBackToLocal) {
    geotiff_fixture::Page page = countingPage(2, 2);
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromEpsg("EPSG::32633"));
    // The keys come from the crs library itself, so this is a round trip: system to keys, keys to
    // file, file back to an equal system.
    ASSERT_TRUE(utm.toGeoKeys(page.keys, page.doubles, page.ascii));
    TiffReader reader;
    ASSERT_TRUE(reader.open(write({page})));
    EXPECT_TRUE(reader.coordinateSystem == utm);

    // The first four numbers are the directory's header, the last of them counting one key; then
    // comes key 1024 with its value 3 stored in place.
    page.keys = {1, 1, 0, 1, 1024, 0, 1, 3};  // a geocentric model
    page.doubles.clear();
    page.ascii.clear();
    // Capture starts after the first open, so the exact comparison below sees only what the second
    // one prints.
    testing::LogCapture log;
    const bool opened = reader.open(write({page}, "bad.tif"));
    const std::string printed = log.out();
    // Unreadable keys must not make the open fail. The same reader held the UTM system before, so
    // isLocal() below also shows that the old system was replaced.
    ASSERT_TRUE(opened);
    EXPECT_EQ(printed, "can't parse geo key directory\n");
    EXPECT_TRUE(reader.coordinateSystem.isLocal());
}
// Real elevation models from Debian packages (scripts/fetch-testdata), checked against
// gdalinfo and gdallocationinfo.
class RealDem : public ::testing::TestWithParam<const char*> {};

// An environment variable that is unset or empty selects the default folder.
std::string testDataPath(const std::string& relative) {
    const char* root = std::getenv("ORB_TESTDATA_DIR");
    return std::string(root && *root ? root : "/var/cache/orbisculp-testdata") + "/" + relative;
}

TEST_P(RealDem, MatchesGdalinfo) {
    const std::string path = testDataPath(GetParam());
    if (!std::ifstream(path)) {
        GTEST_SKIP() << path << " is missing: run scripts/fetch-testdata";
    }
    if (!geotiff_fixture::haveTool("gdalinfo") || !geotiff_fixture::haveTool("gdallocationinfo")) {
        GTEST_SKIP() << "gdalinfo / gdallocationinfo (Debian gdal-bin) are not installed";
    }
    const std::string info = geotiff_fixture::run("gdalinfo -json " + geotiff_fixture::quote(path));
    ASSERT_FALSE(info.empty());
    // Reads the number or flat array of numbers after the first occurrence of a key in the JSON
    // text, without a JSON parser. An absent key or a value that is not a number gives an empty
    // vector, which the size checks below catch for the required keys.
    const auto numbers = [&info](const std::string& key) {
        std::vector<double> out;
        const size_t start = info.find("\"" + key + "\":");
        if (start == std::string::npos) {
            return out;
        }
        // Skips the key, its two quotes and the colon: 4 + 3 = 7 characters for "size".
        std::istringstream in(info.substr(start + key.size() + 3));
        char ch = 0;
        in >> ch;
        if (ch != '[') {
            // The character just read belongs to the number, so it goes back before the number is
            // parsed.
            in.putback(ch);
            double v;
            if (in >> v) {
                out.push_back(v);
            }
            return out;
        }
        double v;
        // After each number one more character is read: a comma lets the loop go on, a closing
        // bracket ends it.
        while (in >> v) {
            out.push_back(v);
            in >> ch;
            if (ch == ']') {
                break;
            }
        }
        return out;
    };
    const std::vector<double> size = numbers("size");
    const std::vector<double> transform = numbers("geoTransform");
    const std::vector<double> noData = numbers("noDataValue");
    ASSERT_EQ(size.size(), 2u);
    ASSERT_EQ(transform.size(), 6u);

    TiffReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.width, size[0]);
    EXPECT_EQ(reader.height, size[1]);
    // Entries 0 and 3 of the transform are the origin, 1 and 5 the pixel width and height. The far
    // corner is origin plus size times step, and has a wider tolerance because the multiplication
    // enlarges rounding differences.
    EXPECT_NEAR(reader.topLeft[0], transform[0], 1e-9);
    EXPECT_NEAR(reader.topLeft[1], transform[3], 1e-9);
    EXPECT_NEAR(reader.bottomRight[0], transform[0] + size[0] * transform[1], 1e-6);
    EXPECT_NEAR(reader.bottomRight[1], transform[3] + size[1] * transform[5], 1e-6);
    // A file without a no-data value must give empty text, not a default number.
    if (noData.empty()) {
        EXPECT_EQ(reader.noData, "");
    } else {
        EXPECT_EQ(std::stod(reader.noData), noData[0]);
    }
    EXPECT_TRUE(reader.coordinateSystem.isGeographic() || reader.coordinateSystem.isProjected());
    const std::string srs =
        geotiff_fixture::run("gdalsrsinfo -o proj4 " + geotiff_fixture::quote(path));
    if (reader.coordinateSystem.isProjected()) {
        EXPECT_NE(srs.find("+proj=utm"), std::string::npos) << srs;
        const ProjectedCs& h = reader.coordinateSystem.horizontal;
        EXPECT_EQ(h.method, 10);
        // UTM zones are 6 degrees wide and zone 1 is centred on -177. A central meridian of -33
        // gives (-33 + 183) / 6 = 25; rounding absorbs small errors in the stored meridian.
        const int zone = static_cast<int>(std::lround((h.centralMeridian + 183) / 6));
        EXPECT_NE(srs.find("+zone=" + std::to_string(zone)), std::string::npos) << srs;
        // Compares two yes-or-no answers: the false northing is 10000000 exactly when GDAL reports
        // a southern zone.
        EXPECT_EQ(h.falseNorthing == 10000000, srs.find("+south") != std::string::npos);
    } else {
        EXPECT_NE(srs.find("+proj=longlat"), std::string::npos) << srs;
    }

    // Samples at a few pixels, against gdallocationinfo (pixel/line coordinates).
    Image all;
    ASSERT_TRUE(reader.readRegion(0, 0, reader.width, reader.height, all));
    std::ostringstream points;
    // Paired by index with ys: the first and last pixels of the image and two inside it. The
    // largest index is size - 1.
    const uint32_t xs[] = {0, reader.width / 3, reader.width - 1, reader.width / 2};
    const uint32_t ys[] = {0, reader.height / 2, reader.height - 1, reader.height / 4};
    for (int i = 0; i < 4; ++i) {
        // The doubled backslash leaves \n as two characters in the command, which the shell's
        // printf turns into line ends, one pixel per line.
        points << xs[i] << " " << ys[i] << "\\n";
    }
    // gdallocationinfo reads the pixel and line pairs from its standard input and prints one bare
    // value for each, in the same order.
    std::istringstream values(geotiff_fixture::run("printf -- '" + points.str() +
                                                   "' | gdallocationinfo -valonly " +
                                                   geotiff_fixture::quote(path)));
    for (int i = 0; i < 4; ++i) {
        double expected = 0;
        ASSERT_TRUE(values >> expected);
        // Rows lie stride bytes apart, so the row is found with byte arithmetic first and cast to
        // the sample type afterwards.
        const unsigned char* row = static_cast<const unsigned char*>(all.data) + ys[i] * all.stride;
        double ours = 0;
        if (all.dataType == ImageDataType::S16) {
            ours = reinterpret_cast<const int16_t*>(row)[xs[i]];
        } else if (all.dataType == ImageDataType::F32) {
            ours = reinterpret_cast<const float*>(row)[xs[i]];
        } else {
            // Reading another type through either cast would give meaningless numbers, so the test
            // stops instead.
            FAIL() << "unexpected data type " << static_cast<int>(all.dataType);
        }
        EXPECT_EQ(ours, expected) << xs[i] << ", " << ys[i];
    }
}

// Paths are relative to the test data folder. Each file is a test of its own, so one that is
// missing skips only itself.
INSTANTIATE_TEST_SUITE_P(
    Debian, RealDem,
    ::testing::Values("r-cran-terra/usr/lib/R/site-library/terra/ex/elev.tif",
                      "r-cran-stars/usr/lib/R/site-library/stars/tif/olinda_dem_utm25s.tif"));

}  // namespace geotiff_reader_test

}  // namespace orb
