#include "tasks/export/dem_export_task.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "crs/testing/geotiff_fixture.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace dem_export_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;
using raster_export_test::TerrainDem;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// A chunk of one frame holding the terrain DEM (UTM 33N, 600 x 500 cells of 0.5 m from
// (1000, 5000) to (1300, 4750)), its tiles in `folder`.
struct DemChunk {
    explicit DemChunk(const std::string& folder) : terrain(folder) {
        frame->setElevation(terrain.dem);
    }
    TerrainDem terrain;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

bool haveGdal() {
    return geotiff_fixture::haveTool("gdalinfo");
}

TEST(DemExport, ADefaultTaskWritesTheWholeDemAsAGeoTiffThatGdalReads) {
    if (!haveGdal()) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    auto task = std::make_shared<TaskExportDem>();
    task->loadParams(ParamMap{{"path", Variant(out / "dem.tif")}});
    task->applyToChunk(scene.chunk, ProgressCallback());
    const std::string info = run("gdalinfo " + quote(out / "dem.tif"));
    ASSERT_FALSE(info.empty()) << "gdalinfo could not read the export";
    EXPECT_NE(info.find("Size is 600, 500"), std::string::npos) << info;
    EXPECT_NE(info.find("Origin = (1000.000000000000000,5000.000000000000000)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Pixel Size = (0.500000000000000,-0.500000000000000)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=-32767"), std::string::npos) << info;
    // A height where the terrain has data, and the hole without.
    const std::string inside =
        run("gdallocationinfo -valonly -geoloc " + quote(out / "dem.tif") + " 1100.25 4900.25");
    ASSERT_FALSE(inside.empty());
    EXPECT_NEAR(std::stod(inside), raster_export_test::terrainHeight(1100.25, 4900.25), 1e-3);
    const std::string hole =
        run("gdallocationinfo -valonly " + quote(out / "dem.tif") + " 310 110");
    ASSERT_FALSE(hole.empty());
    EXPECT_EQ(std::stod(hole), -32767);
}

TEST(DemExport, RegionResolutionAndDimensionShapeTheGrid) {
    if (!haveGdal()) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    struct Case {
        const char* name;
        std::array<double, 4> region;
        double resolution, resolutionX, resolutionY;
        bool useDimension;
        int dimension;
        const char* size;
        const char* pixel;
    };
    constexpr double kEmpty = std::numeric_limits<double>::max();
    const std::vector<Case> cases = {
        {"region",
         {1100, 4800, 1200, 4900},
         0,
         0,
         0,
         false,
         0,
         "Size is 200, 200",
         "Pixel Size = (0.500000000000000,-0.500000000000000)"},
        {"both axes",
         {1100, 4800, 1200, 4900},
         2,
         4,
         5,
         false,
         0,
         "Size is 25, 20",
         "Pixel Size = (4.000000000000000,-5.000000000000000)"},
        // The longer side (300 m of the whole DEM) gets 150 pixels of 2 m.
        {"dimension",
         {kEmpty, kEmpty, -kEmpty, -kEmpty},
         0,
         0,
         0,
         true,
         150,
         "Size is 150, 125",
         "Pixel Size = (2.000000000000000,-2.000000000000000)"},
    };
    for (const Case& c : cases) {
        TaskExportDem task;
        task.path = out / (std::string(c.name) + ".tif");
        task.region = c.region;
        task.resolution = c.resolution;
        task.resolutionX = c.resolutionX;
        task.resolutionY = c.resolutionY;
        task.useDimension = c.useDimension;
        task.dimension = c.dimension;
        task.applyToFrame(scene.frame, ProgressCallback());
        const std::string info = run("gdalinfo " + quote(task.path));
        EXPECT_NE(info.find(c.size), std::string::npos) << c.name << "\n" << info;
        EXPECT_NE(info.find(c.pixel), std::string::npos) << c.name << "\n" << info;
    }
}

// Transverse Mercator's point scale at `east` metres from the central meridian, to the terms
// in x^4 (an independent approximation, good to 1e-6 within 500 km).
double utmScale(double east) {
    // sqrt(rho N) of WGS 84 at the equator: a (1 - e^2) and a, metres.
    const double r = std::sqrt(6335439.327 * 6378137.0);
    const double q = (east * east) / (2 * r * r);
    return 0.9996 * (1 + q + q * q / 3);
}

// "resolution" is metres on the ground: near x = 1150, 499 km west of UTM 33's central meridian,
// a metre is about 1.00266 grid units; a single non-zero axis is never used alone.
TEST(DemExport, ResolutionInMetresBecomesGridUnitsAtTheExtentCentre) {
    if (!haveGdal()) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    const double expected = 2 * utmScale(1150 - 500000);
    for (const double onlyX : {0.0, 5.0}) {
        TaskExportDem task;
        task.path = out / "metres.tif";
        task.region = {1100, 4800, 1200, 4900};
        task.resolution = 2;
        task.resolutionX = onlyX;
        task.applyToFrame(scene.frame, ProgressCallback());
        const std::string info = run("gdalinfo " + quote(task.path));
        const std::size_t at = info.find("Pixel Size = (");
        ASSERT_NE(at, std::string::npos) << info;
        const double px = std::stod(info.substr(at + 14));
        EXPECT_NEAR(px, expected, 5e-6) << "resolution_x " << onlyX;
        EXPECT_NE(info.find("Size is 49, 49"), std::string::npos) << info;
    }
}

// A DEM whose cells are no round number of grid units (0.4153 m, 98 km west of UTM 33's central
// meridian, so their ground size differs from them by the projection's scale): the default
// export and one at the stored pixel typed in are the DEM cell for cell (same origin, same pixel,
// every data cell kept, the cells beside the hole included), read back through GDAL; an export
// at that figure as ground metres is another grid.
TEST(DemExport, ExportsOnTheStoredGridAreTheDemCellForCell) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    constexpr double kCell = 0.4153, kLeft = 402000.0, kTop = 5000100.0;
    ScratchDirectory tiles, out;
    TerrainDem terrain(tiles.path(), {kLeft, kTop}, {kLeft + 600 * kCell, kTop - 500 * kCell});
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setElevation(terrain.dem);
    typed_image<float> stored;
    terrain.dem->readRegion(0, 0, 0, 600, 500, stored);
    struct Case {
        const char* name;
        ParamMap params;
        bool cellForCell;
    };
    const std::vector<Case> cases = {
        {"default", {}, true},
        {"stored pixel typed in",
         {{"resolution_x", Variant(kCell)}, {"resolution_y", Variant(kCell)}},
         true},
        {"the same figure in ground metres", {{"resolution", Variant(kCell)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamMap params = c.params;
        const std::string path = out / "dem.tif";
        params["path"] = Variant(path);
        TaskExportDem task;
        task.loadParams(params);
        task.applyToFrame(frame, ProgressCallback());
        const raster_test::GdalInfo info = raster_test::gdalInfo(path);
        ASSERT_TRUE(info.ok);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        if (!c.cellForCell) {
            // Metres become grid units by the scale at the extent's centre: another grid.
            EXPECT_NEAR(info.geoTransform[1], kCell * utmScale(kLeft + 300 * kCell - 500000), 1e-6);
            EXPECT_GT(std::abs(info.geoTransform[1] - kCell), 1e-4);
            continue;
        }
        EXPECT_EQ(info.width, 600);
        EXPECT_EQ(info.height, 500);
        EXPECT_NEAR(info.geoTransform[0], kLeft, 1e-9);
        EXPECT_NEAR(info.geoTransform[3], kTop, 1e-9);
        EXPECT_NEAR(info.geoTransform[1], kCell, 1e-12);
        EXPECT_NEAR(info.geoTransform[5], -kCell, 1e-12);
        const std::vector<double> values = raster_test::gdalAllValues(path, out / "values");
        ASSERT_EQ(values.size(), 600u * 500u);
        std::size_t differing = 0, data = 0;
        for (std::uint64_t r = 0; r < 500; ++r) {
            for (std::uint64_t k = 0; k < 600; ++k) {
                const float want = stored.at(k, r, 0);
                data += want != raster_export_test::kTerrainNoData ? 1 : 0;
                differing += static_cast<float>(values[r * 600 + k]) != want ? 1 : 0;
            }
        }
        EXPECT_EQ(data, 600u * 500u - 30u * 20u);
        EXPECT_EQ(differing, 0u);
    }
}

TEST(DemExport, ReprojectedAndTextFormats) {
    if (!haveGdal()) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    TaskExportDem geographic;
    geographic.path = out / "dem4326.tif";
    ASSERT_TRUE(geographic.projection.init("EPSG::4326"));
    geographic.applyToFrame(scene.frame, ProgressCallback());
    const std::string info = run("gdalinfo " + quote(geographic.path));
    EXPECT_NE(info.find("WGS 84"), std::string::npos) << info;
    EXPECT_EQ(info.find("UTM zone"), std::string::npos) << info;
    // The ASCII grid of a region, read back by GDAL's own driver.
    TaskExportDem grid;
    grid.path = out / "dem.asc";
    grid.rasterFormat = 5;
    grid.region = {1100, 4800, 1110, 4805};
    grid.applyToFrame(scene.frame, ProgressCallback());
    const std::string asc = run("gdalinfo " + quote(grid.path));
    EXPECT_NE(asc.find("Driver: AAIGrid"), std::string::npos) << asc;
    EXPECT_NE(asc.find("Size is 20, 10"), std::string::npos) << asc;
}

// KMZ and web tiles: one archive each, computed in their own systems whatever "projection" says.
TEST(DemExport, KmzAndWebTilesWriteTheirArchives) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    struct Case {
        TaskExportDem::Output format;
        const char* name;
        const char* entry;
    };
    for (const Case c : {Case{TaskExportDem::KmzOverlay, "dem.kmz", "doc.kml"},
                         Case{TaskExportDem::WebTiles, "tiles.zip", "index.html"}}) {
        TaskExportDem task;
        task.format = c.format;
        task.path = out / c.name;
        task.tileWidth = task.tileHeight = 256;
        ASSERT_TRUE(task.projection.init("EPSG::32633"));  // ignored by both
        task.applyToFrame(scene.frame, ProgressCallback());
        const std::string listing = run("unzip -l " + quote(task.path));
        EXPECT_NE(listing.find(c.entry), std::string::npos) << c.name << "\n" << listing;
    }
    EXPECT_EQ(filesIn(out.path()), (std::set<std::string>{"dem.kmz", "tiles.zip"}));
}

// A DEM in WGS 84 across 180 E (Fiji): 600 x 500 cells of a millionth of a degree from 179.99975
// to 180.00035 E and 17.4997 to 17.5002 S, one unbroken range of longitudes past 180.
struct FijiDemChunk {
    static constexpr double kWest = 179.99975, kEast = 180.00035, kNorth = -17.4997,
                            kSouth = -17.5002;
    explicit FijiDemChunk(const std::string& folder)
        : terrain(folder, {kWest, kNorth}, {kEast, kSouth}, CoordinateSystem("EPSG::4326")) {
        frame->setElevation(terrain.dem);
    }
    TerrainDem terrain;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

// A point of `system` in degrees of WGS 84, as GDAL's own tool carries it (longitude, latitude).
std::array<double, 2> gdalDegrees(const std::string& system, double x, double y) {
    std::ostringstream point;
    point.precision(12);
    point << x << " " << y;
    std::istringstream out(run("echo " + point.str() + " | gdaltransform -output_xy -s_srs " +
                               system + " -t_srs EPSG:4326"));
    std::array<double, 2> p{NAN, NAN};
    out >> p[0] >> p[1];
    return p;
}

double nearTurn(double longitude, double centre) {
    return longitude - 360 * std::round((longitude - centre) / 360);
}

// Every raster file export of a DEM across 180 E lands where the survey is, as GDAL reads it:
// in degrees its own unbroken box, in UTM 60 S and 1 S (either side of 180) a box of the survey's
// some 64 x 55 m whose centre GDAL carries back to 180.00005 E, not a box around the world.
TEST(DemExport, ADemAcross180EastKeepsItsPlaceInEveryRasterFile) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty() || !geotiff_fixture::haveTool("gdaltransform")) {
        GTEST_SKIP() << (missing.empty() ? "gdaltransform is not installed" : missing);
    }
    ScratchDirectory tiles, out;
    FijiDemChunk scene(tiles.path());
    struct Case {
        const char* name;
        const char* system;  // "" for the DEM's own
        int rasterFormat;
    };
    const double centreX = (FijiDemChunk::kWest + FijiDemChunk::kEast) / 2;
    const double centreY = (FijiDemChunk::kNorth + FijiDemChunk::kSouth) / 2;
    for (const Case c : {Case{"own.tif", "", 1}, Case{"wgs84.tif", "EPSG:4326", 1},
                         Case{"own.asc", "", 5}, Case{"own.bil", "", 6}, Case{"own.xyz", "", 7},
                         Case{"utm60s.tif", "EPSG:32760", 1}, Case{"utm1s.tif", "EPSG:32601", 1}}) {
        SCOPED_TRACE(c.name);
        TaskExportDem task;
        task.path = out / c.name;
        task.rasterFormat = c.rasterFormat;
        task.writeWorld = c.rasterFormat == 1;
        if (*c.system != 0) {
            ASSERT_TRUE(task.projection.init(std::string("EPSG::") + (c.system + 5)));
        }
        task.applyToFrame(scene.frame, ProgressCallback());
        const raster_test::GdalInfo info = raster_test::gdalInfo(task.path);
        ASSERT_TRUE(info.ok);
        ASSERT_EQ(info.geoTransform.size(), 6u);
        const std::vector<double>& gt = info.geoTransform;
        const double x0 = gt[0], x1 = gt[0] + gt[1] * static_cast<double>(info.width);
        const double y0 = gt[3], y1 = gt[3] + gt[5] * static_cast<double>(info.height);
        const bool degrees = *c.system == 0 || std::string(c.system) == "EPSG:4326";
        if (degrees) {
            EXPECT_NEAR(x0, FijiDemChunk::kWest, 1e-7);
            EXPECT_NEAR(x1, FijiDemChunk::kEast, 1e-7);
            EXPECT_NEAR(y0, FijiDemChunk::kNorth, 1e-7);
            EXPECT_NEAR(y1, FijiDemChunk::kSouth, 1e-7);
        } else {
            EXPECT_GT(x1 - x0, 60);
            EXPECT_LT(x1 - x0, 70);
            EXPECT_GT(y0 - y1, 50);
            EXPECT_LT(y0 - y1, 60);
            const std::array<double, 2> centre =
                gdalDegrees(c.system, (x0 + x1) / 2, (y0 + y1) / 2);
            EXPECT_NEAR(nearTurn(centre[0], 180), centreX, 2e-6);
            EXPECT_NEAR(centre[1], centreY, 2e-6);
        }
        // Heights on both sides of 180 (which lies at 42 % of the width), none lost to a wrap.
        for (const double share : {0.1, 0.9}) {
            const std::string value =
                run("gdallocationinfo -valonly " + quote(task.path) + " " +
                    std::to_string(static_cast<long>(share * static_cast<double>(info.width))) +
                    " " + std::to_string(info.height / 2));
            ASSERT_FALSE(value.empty()) << share;
            EXPECT_NE(std::stod(value), -32767) << share;
        }
        if (task.writeWorld && degrees) {
            // The world file: the upper-left cell's centre, past 180 as the GeoTIFF has it.
            std::ifstream world((out / c.name).substr(0, (out / c.name).size() - 4) + ".tfw");
            std::vector<double> lines(6, NAN);
            for (double& v : lines) {
                world >> v;
            }
            EXPECT_NEAR(lines[4], FijiDemChunk::kWest + 0.5e-6, 1e-9);
            EXPECT_NEAR(lines[5], FijiDemChunk::kNorth - 0.5e-6, 1e-9);
        }
    }
}

// KMZ and web tiles of the same DEM through the task: the overlay's box runs on past 180 (as
// KML allows for overlays across it) with the GeoTIFF inside; web tiles, whose world wraps at
// 180, have the tiles past it at the world's first column.
TEST(DemExport, ADemAcross180EastAsKmzAndWebTiles) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory tiles, out;
    FijiDemChunk scene(tiles.path());
    TaskExportDem kmz;
    kmz.format = TaskExportDem::KmzOverlay;
    kmz.path = out / "dem.kmz";
    kmz.applyToFrame(scene.frame, ProgressCallback());
    // The heights travel as a GeoTIFF inside, which GDAL places past 180; the document's box
    // says the same longitudes.
    const std::string inner = "/vsizip/" + kmz.path + "/a.tif";
    const raster_test::GdalInfo info = raster_test::gdalInfo(inner);
    ASSERT_TRUE(info.ok) << inner;
    ASSERT_EQ(info.geoTransform.size(), 6u);
    const double west = info.geoTransform[0];
    const double east = west + info.geoTransform[1] * static_cast<double>(info.width);
    EXPECT_NEAR(west, FijiDemChunk::kWest, 1e-7);
    EXPECT_NEAR(info.geoTransform[3], FijiDemChunk::kNorth, 1e-7);
    EXPECT_GE(east, FijiDemChunk::kEast - 1e-7);
    const std::string doc = run("unzip -p " + quote(kmz.path) + " a.kml");
    const auto edge = [&](const std::string& tag) {
        const size_t at = doc.find("<LatLonBox>");
        const size_t from = doc.find("<" + tag + ">", at);
        return from == std::string::npos ? NAN : std::stod(doc.substr(from + tag.size() + 2));
    };
    EXPECT_NEAR(edge("west"), west, 1e-9) << doc;
    EXPECT_NEAR(edge("east"), east, 1e-9) << doc;
    for (const long column : {10L, 550L}) {  // either side of 180, which lies at column 250
        const std::string value = run("gdallocationinfo -valonly " + quote(inner) + " " +
                                      std::to_string(column) + " 250");
        ASSERT_FALSE(value.empty()) << column;
        EXPECT_NE(std::stod(value), -32767) << column;
    }

    // Web tiles: the finest level has the tiles of both sides, the world's last columns and, for
    // the part past 180, its first ones.
    TaskExportDem web;
    web.format = TaskExportDem::WebTiles;
    web.path = out / "tiles.zip";
    web.applyToFrame(scene.frame, ProgressCallback());
    std::istringstream names(run("unzip -Z1 " + quote(web.path)));
    std::map<int, std::set<long long>> columns;
    for (std::string name; std::getline(names, name);) {
        int level = -1;
        long long column = -1, row = -1;
        if (std::sscanf(name.c_str(), "%d/%lld/%lld.png", &level, &column, &row) == 3) {
            columns[level].insert(column);
        }
    }
    ASSERT_FALSE(columns.empty());
    const auto& [finest, stored] = *columns.rbegin();
    // Web Mercator x runs linearly with longitude: the columns from the DEM's west edge to the
    // world's last, then on from the first to its east edge's.
    const long long n = 1LL << finest;
    const auto columnOf = [&](double longitude) {
        return static_cast<long long>(std::floor((longitude + 180) / 360 * static_cast<double>(n)));
    };
    std::set<long long> expected;
    for (long long c = columnOf(FijiDemChunk::kWest); c <= columnOf(FijiDemChunk::kEast); ++c) {
        expected.insert(c % n);
    }
    EXPECT_TRUE(expected.count(0) == 1 && expected.count(n - 1) == 1) << finest;
    EXPECT_EQ(stored, expected) << finest;
    EXPECT_EQ(filesIn(out.path()), (std::set<std::string>{"dem.kmz", "tiles.zip"}));
}

TEST(DemExport, FailuresLeaveNoFile) {
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    TaskExportDem task;
    try {
        task.applyToFrame(scene.frame, ProgressCallback());
        ADD_FAILURE() << "an empty path was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty export path");
    }
    const std::string blocker = out.write("blocker", "x");
    task.path = blocker + "/dem.tif";
    EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), std::runtime_error);
    // A region beside the DEM holds no pixel of it: "Empty raster" or a file of no data, but
    // never a partial file under the name.
    task.path = out / "dem.tif";
    task.region = {0, 0, 0, 0};
    EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"blocker"});
    auto empty = Chunk::create();
    const auto frame = empty->addFrame();
    EXPECT_THROW(task.applyToFrame(frame, ProgressCallback()), null_elevation);
    EXPECT_FALSE(task.isApplicableToChunk(empty));
    EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
}

// The window hands the task its NoData as a float: one that is no finite number is refused
// before any file is made, whatever road set it.
TEST(DemExport, ANoDataThatIsNoFiniteNumberIsRefusedBeforeAnyFile) {
    ScratchDirectory tiles, out;
    DemChunk scene(tiles.path());
    for (const float noData :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(noData);
        TaskExportDem task;
        task.path = out / "dem.tif";
        task.nodataValue = noData;
        try {
            task.applyToFrame(scene.frame, ProgressCallback());
            ADD_FAILURE() << "the NoData was taken";
        } catch (const task_parameter_error& e) {
            EXPECT_NE(std::string(e.what()).find("nodata_value"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(filesIn(out.path()).empty());
    }
    TaskExportDem lowest;
    lowest.path = out / "dem.tif";
    lowest.nodataValue = -std::numeric_limits<float>::max();  // the last float is a NoData
    lowest.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_EQ(filesIn(out.path()).count("dem.tif"), 1u);
}

TEST(DemExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportDem task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.format = TaskExportDem::KmzOverlay;
    task.rasterFormat = 6;
    task.region = {1, 2, 3, 4};
    task.resolutionX = 0.25;
    task.nodataValue = -9999;
    task.writeTiles = true;
    task.tileWidth = 256;
    task.path = dir / "dem-{frame}.kmz";
    ASSERT_TRUE(task.projection.init("EPSG::4326"));
    ParamMap saved;
    task.saveParams(saved, PathRoot{dir.path()});
    EXPECT_EQ(saved.at("path").toString(), "dem-{frame}.kmz");
    TaskExportDem back;
    back.loadParams(saved, PathRoot{dir.path()});
    ParamMap again;
    back.saveParams(again, PathRoot{dir.path()});
    EXPECT_TRUE(testing::sameMaps(saved, again));
    // An empty region is not written; an inverted one counts as empty.
    TaskExportDem inverted;
    inverted.region = {10, 10, 5, 20};
    ParamMap invertedMap;
    inverted.saveParams(invertedMap);
    EXPECT_EQ(invertedMap.count("region"), 0u);

    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {"format", Variant(3), "format 3"},
        {"projection", Variant("EPSG::nonsense"), "an unreadable coordinate system"},
        {"region", Variant(std::vector<double>{1, 2, 3}), "a region of three values"},
        {"resolution", Variant(-1.0), "a negative resolution"},
        {"path", Variant("../dem.tif"), "a path leaving the root"},
        {"tile_width", Variant(0), "tiles of no width"},
        {"nodata_value", Variant(std::nan("")), "a NoData that is no number"},
        {"nodata_value", Variant(HUGE_VAL), "an infinite NoData"},
        {"nodata_value", Variant(-1e39), "a NoData past the lowest float"},
    };
    for (const Refusal& r : refusals) {
        TaskExportDem target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what,
                               PathRoot{dir.path()});
    }
}

}  // namespace dem_export_task_test
}  // namespace orb
