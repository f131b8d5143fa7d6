#include "tasks/export/dem_import_task.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "dem/dem_components.h"
#include "dem/elevation.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster/geotiff_reader.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/task_registry.h"
#include "tasks/testing/aborting_progress.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace dem_import_task_test {

namespace fs = std::filesystem;
using geotiff_fixture::quote;
using geotiff_fixture::run;

// A chunk of one frame whose archive lies in a scratch folder, as after a save.
struct Scene {
    Scene() {
        fs::create_directories(dir / "0");
        frame->setPath(dir / "0/frame.zip");
    }
    std::set<std::string> folders() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / "0")) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

std::string gdalMissing() {
    if (!geotiff_fixture::haveTool("gdal_translate")) {
        return "gdal_translate (Debian gdal-bin) is not installed";
    }
    return raster_test::gdalToolsMissing();
}

// An ESRI ASCII grid of `values` (rows top to bottom) over 1 m cells whose lower left corner is
// (500000, 5000000), turned into a GeoTIFF of UTM 33N by gdal_translate with `options`.
std::string gdalRaster(const std::string& folder, const std::string& name,
                       const std::vector<std::vector<double>>& values, const std::string& options,
                       bool withSystem = true) {
    const std::string grid = folder + "/" + name + ".asc";
    {
        std::ofstream out(grid);
        out << "ncols " << values.front().size() << "\nnrows " << values.size()
            << "\nxllcorner 500000\nyllcorner 5000000\ncellsize 1\nNODATA_value -9999\n";
        for (const auto& row : values) {
            for (double v : row) {
                out << v << ' ';
            }
            out << '\n';
        }
    }
    const std::string tif = folder + "/" + name + ".tif";
    run("gdal_translate -q " + options + (withSystem ? " -a_srs EPSG:32633 " : " ") + quote(grid) +
        " " + quote(tif));
    return tif;
}

std::shared_ptr<Elevation> import(Scene& scene, const std::string& raster,
                                  const std::string& coordinates = "") {
    registerExportTasks();
    const auto task = createTask("ImportDem");
    EXPECT_TRUE(task);
    ParamMap params{{"path", Variant(raster)}};
    if (!coordinates.empty()) {
        params["coordinates"] = Variant(coordinates);
    }
    task->loadParams(params);
    task->applyToFrame(scene.frame, ProgressCallback());
    return scene.frame->elevation();
}

float valueAt(const Elevation& dem, std::uint64_t x, std::uint64_t y) {
    typed_image<float> one;
    dem.readRegion(0, x, y, 1, 1, one);
    return one.data[0];
}

// A raster of two blocks side by side, made by GDAL: the model has its size, extent, system and
// no-data value, two tile files of ten levels in column order, and at every pixel asked the
// value gdallocationinfo reads from the source, on both sides of the block edge.
TEST(DemImport, ReadsBackTheSourceValuesAcrossTwoTiles) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Scene scene;
    std::vector<std::vector<double>> values(20, std::vector<double>(5000));
    for (std::size_t y = 0; y < 20; ++y) {
        for (std::size_t x = 0; x < 5000; ++x) {
            values[y][x] = static_cast<double>(x % 97) * 0.25 - 10 + static_cast<double>(y);
        }
    }
    values[3][4096] = -9999;
    values[19][0] = -9999;
    const std::string source =
        gdalRaster(scene.dir.path(), "wide", values, "-ot Float32 -co TILED=YES -co COMPRESS=LZW");
    const auto dem = import(scene, source);
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->width(), 5000u);
    EXPECT_EQ(dem->height(), 20u);
    EXPECT_EQ(dem->nodataValue(), -9999.0f);
    EXPECT_EQ(dem->levelCount(), 10);
    EXPECT_DOUBLE_EQ(dem->topLeft().x, 500000);
    EXPECT_DOUBLE_EQ(dem->topLeft().y, 5000020);
    EXPECT_DOUBLE_EQ(dem->bottomRight().x, 505000);
    EXPECT_EQ(dem->crs().authority(), "EPSG::32633");
    EXPECT_FLOAT_EQ(dem->minValue(), -10);
    EXPECT_FLOAT_EQ(dem->maxValue(), 96 * 0.25 - 10 + 19);
    ASSERT_EQ(dem->tiles().size(), 2u);
    EXPECT_EQ(fs::path(dem->tiles()[1].path).filename(), "tile-1-0.tif");
    EXPECT_EQ(fs::path(dem->tiles()[0].path).parent_path().filename(), "elevation");

    const std::vector<std::pair<long, long>> pixels = {
        {0, 0}, {4095, 0}, {4096, 0}, {4096, 3}, {4999, 19}, {0, 19}, {1234, 7}, {4097, 12}};
    const std::vector<double> expected = raster_test::gdalValuesAt(source, pixels);
    ASSERT_EQ(expected.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto [x, y] = pixels[i];
        EXPECT_EQ(valueAt(*dem, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)),
                  static_cast<float>(expected[i]))
            << x << ", " << y;
    }
    // The second tile as GDAL reads it: its own size, placed 4096 m east of the raster's corner.
    const raster_test::GdalInfo tile = raster_test::gdalInfo(dem->tiles()[1].path);
    ASSERT_TRUE(tile.ok);
    EXPECT_EQ(tile.width, 904);
    EXPECT_EQ(tile.height, 20);
    EXPECT_EQ(tile.epsg, 32633);
    ASSERT_EQ(tile.geoTransform.size(), 6u);
    EXPECT_DOUBLE_EQ(tile.geoTransform[0], 504096);
    EXPECT_DOUBLE_EQ(tile.geoTransform[3], 5000020);
    // Ten pages, each the halving of the one before: 904 x 20 down to 2 x 1.
    TiffReader pages;
    ASSERT_TRUE(pages.open(dem->tiles()[1].path));
    ASSERT_TRUE(pages.setDirectory(9));
    EXPECT_EQ(pages.width, 2u);
    EXPECT_EQ(pages.height, 1u);
    EXPECT_FALSE(pages.setDirectory(10));
}

// A DEM that GDAL wrote sparse (SPARSE_OK=TRUE), leaving out the blocks that hold only no-data
// (offset and byte count 0), was refused as "damaged or truncated". It imports with those blocks
// as no-data, as GDAL reads them, and the DEM exported from it holds the same cells: every value
// GDAL reads in the source, and no-data where the source has none.
TEST(DemImport, ASparseRasterImportsItsAbsentBlocksAsNoData) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Scene scene;
    // 48 x 40 cells in blocks of 16 x 16: values in the first block and in the last only.
    std::vector<std::vector<double>> values(40, std::vector<double>(48, -9999));
    for (std::size_t y = 0; y < 40; ++y) {
        for (std::size_t x = 0; x < 48; ++x) {
            if ((x < 16 && y < 16) || (x >= 32 && y >= 32)) {
                values[y][x] = 200 + 0.5 * static_cast<double>(x) + static_cast<double>(y);
            }
        }
    }
    const std::string options = "-ot Float32 -co SPARSE_OK=TRUE -co COMPRESS=DEFLATE ";
    for (const std::string layout :
         {"-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", "-co BLOCKYSIZE=8"}) {
        SCOPED_TRACE(layout);
        const std::string source = gdalRaster(scene.dir.path(), "sparse", values, options + layout);
        if (geotiff_fixture::haveTool("tiffinfo")) {  // libtiff-tools: the blocks' offsets
            ASSERT_NE(run("tiffinfo -s " + quote(source)).find("[       0,        0]"),
                      std::string::npos)
                << "GDAL left no block out";
        }
        const auto dem = import(scene, source);
        ASSERT_TRUE(dem);
        EXPECT_EQ(dem->nodataValue(), -9999.0f);
        EXPECT_FLOAT_EQ(dem->minValue(), 200);
        EXPECT_FLOAT_EQ(dem->maxValue(), 200 + 0.5 * 47 + 39);
        TaskExportDem exportDem;
        exportDem.path = scene.dir / "export.tif";
        exportDem.applyToFrame(scene.frame, ProgressCallback());
        const raster_test::GdalInfo exported = raster_test::gdalInfo(exportDem.path);
        ASSERT_TRUE(exported.ok);
        ASSERT_EQ(exported.width, 48);
        ASSERT_EQ(exported.height, 40);
        ASSERT_TRUE(exported.hasNoData);
        std::vector<std::pair<long, long>> pixels;
        for (long y = 0; y < 40; y += 3) {
            for (long x = 0; x < 48; x += 5) {
                pixels.push_back({x, y});
            }
        }
        const std::vector<double> read = raster_test::gdalValuesAt(source, pixels);
        const std::vector<double> written = raster_test::gdalValuesAt(exportDem.path, pixels);
        ASSERT_EQ(read.size(), pixels.size());
        ASSERT_EQ(written.size(), pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const auto [x, y] = pixels[i];
            const double cell = values[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            EXPECT_EQ(read[i], cell) << x << ", " << y;
            EXPECT_EQ(valueAt(*dem, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)),
                      static_cast<float>(cell))
                << x << ", " << y;
            EXPECT_EQ(written[i], cell == -9999 ? exported.noData : cell) << x << ", " << y;
        }
    }
}

// The value of cell (x, y) of the tiled raster below: it tells each cell's place within 7 x 5
// cells and its 512-cell square, and stays an exact float.
float placeValue(std::uint64_t x, std::uint64_t y) {
    return static_cast<float>(x % 7 + 10 * (y % 5) + 100 * (x / 512) + 1000 * (y / 512));
}

// A raster two blocks wide and two tall, 4100 x 4098 cells of 1 m whose top left corner is
// (500000, 5004098) in UTM 33N, written by GDAL's Python bindings with placeValue in every
// cell: the tiles are listed column by column, each tile file lies where its block lies as GDAL
// reads it, and the model reads every tile's corners back from the right block.
TEST(DemImport, ABlockGridSeveralWideAndTallKeepsItsTilesInPlace) {
    const std::string python = testing::pythonWith("osgeo.gdal, numpy");
    if (python.empty()) {
        GTEST_SKIP() << "GDAL's Python bindings with numpy (python3-gdal) are missing";
    }
    Scene scene;
    const std::string source = scene.dir / "grid.tif";
    static const char* write = R"PY(
import sys
import numpy as np
from osgeo import gdal, osr
w, h = 4100, 4098
x = np.arange(w, dtype=np.int32)
y = np.arange(h, dtype=np.int32)[:, None]
v = (x % 7 + 100 * (x // 512)) + (10 * (y % 5) + 1000 * (y // 512))
d = gdal.GetDriverByName('GTiff').Create(sys.argv[1], w, h, 1, gdal.GDT_Float32,
                                         ['TILED=YES', 'COMPRESS=DEFLATE', 'ZLEVEL=1'])
d.SetGeoTransform([500000, 1, 0, 5004098, 0, -1])
s = osr.SpatialReference()
s.ImportFromEPSG(32633)
d.SetProjection(s.ExportToWkt())
d.GetRasterBand(1).WriteArray(v.astype(np.float32))
d = None
print('written')
)PY";
    ASSERT_EQ(run(python + " -c " + quote(write) + " " + quote(source)), "written\n");
    const auto dem = import(scene, source);
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->width(), 4100u);
    EXPECT_EQ(dem->height(), 4098u);

    struct Block {
        std::uint64_t column, row, width, height;
    };
    const std::vector<Block> blocks = {
        {0, 0, 4096, 4096}, {0, 1, 4096, 2}, {1, 0, 4, 4096}, {1, 1, 4, 2}};
    ASSERT_EQ(dem->tiles().size(), blocks.size());
    std::string paths;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const Elevation::Tile& tile = dem->tiles()[i];
        EXPECT_EQ(tile.x, b.column) << i;
        EXPECT_EQ(tile.y, b.row) << i;
        EXPECT_EQ(fs::path(tile.path).filename(),
                  "tile-" + std::to_string(b.column) + "-" + std::to_string(b.row) + ".tif");
        paths += " " + quote(tile.path);
        // The block's corners and a cell inside it, read through the model.
        const std::uint64_t x0 = b.column * 4096, y0 = b.row * 4096;
        const std::uint64_t x1 = x0 + b.width - 1, y1 = y0 + b.height - 1;
        for (const auto& [x, y] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}}) {
            EXPECT_EQ(valueAt(*dem, x, y), placeValue(x, y)) << x << ", " << y;
        }
    }
    // Each tile file as GDAL reads it: its block's size and top left corner, and the value of
    // that corner.
    static const char* read = R"PY(
import sys
from osgeo import gdal
for path in sys.argv[1:]:
    d = gdal.Open(path)
    g = d.GetGeoTransform()
    v = d.GetRasterBand(1).ReadAsArray(0, 0, 1, 1)[0][0]
    print(d.RasterXSize, d.RasterYSize, g[0], g[3], g[1], g[5], v)
)PY";
    std::istringstream lines(run(python + " -c " + quote(read) + paths));
    for (const Block& b : blocks) {
        SCOPED_TRACE(std::to_string(b.column) + "-" + std::to_string(b.row));
        std::uint64_t width = 0, height = 0;
        double left = 0, top = 0, stepX = 0, stepY = 0, corner = 0;
        ASSERT_TRUE(lines >> width >> height >> left >> top >> stepX >> stepY >> corner);
        EXPECT_EQ(width, b.width);
        EXPECT_EQ(height, b.height);
        EXPECT_DOUBLE_EQ(left, 500000.0 + 4096.0 * static_cast<double>(b.column));
        EXPECT_DOUBLE_EQ(top, 5004098.0 - 4096.0 * static_cast<double>(b.row));
        EXPECT_DOUBLE_EQ(stepX, 1);
        EXPECT_DOUBLE_EQ(stepY, -1);
        EXPECT_EQ(corner, placeValue(b.column * 4096, b.row * 4096));
    }
}

// Every integer type and the doubles read as floats; signed types keep their sign.
TEST(DemImport, EveryNumberTypeReadsAsFloats) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    struct Case {
        const char* options;
        bool isSigned;
    };
    const Case cases[] = {
        // GDAL 3.6 clips to 0 on its way to a signed byte: the type is read, not the sign.
        {"-ot Byte", false},   {"-ot Byte -co PIXELTYPE=SIGNEDBYTE", false},
        {"-ot Int16", true},   {"-ot UInt16", false},
        {"-ot Int32", true},   {"-ot UInt32", false},
        {"-ot Float64", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Scene scene;
        std::vector<std::vector<double>> values = {{1, 2, 3, 4}, {10, 20, 30, 120}};
        if (c.isSigned) {
            values[1][0] = -7;
        }
        const auto dem = import(scene, gdalRaster(scene.dir.path(), "typed", values, c.options));
        ASSERT_TRUE(dem);
        EXPECT_EQ(valueAt(*dem, 3, 0), 4.0f);
        EXPECT_EQ(valueAt(*dem, 3, 1), 120.0f);
        EXPECT_EQ(valueAt(*dem, 0, 1), c.isSigned ? -7.0f : 10.0f);
        EXPECT_FLOAT_EQ(dem->maxValue(), 120);
    }
}

// Our GeoTIFF writer's file with a value range: without GDAL_NODATA, values outside the range are
// no-data (-32767) and stay out of the model's range; with GDAL_NODATA the range clamps nothing.
TEST(DemImport, TheFileRangeClampsOnlyWithoutANoDataValue) {
    for (const bool withNoData : {false, true}) {
        SCOPED_TRACE(withNoData ? "with GDAL_NODATA" : "without");
        Scene scene;
        const std::string source = scene.dir / "ranged.tif";
        {
            typed_image<float> cells(16, 16, 1);
            for (std::size_t i = 0; i < 256; ++i) {
                cells.data[i] = 50;
            }
            cells.data[0] = -5;
            cells.data[1] = 150;
            cells.data[2] = 20;
            TiffWriter writer;
            ASSERT_TRUE(writer.open(source, false));
            ASSERT_TRUE(writer.beginImageChannels(16, 16, 1, ImageDataType::F32));
            CoordinateSystem utm;
            ASSERT_TRUE(utm.init("EPSG::32633"));
            writer.setGeoreference(utm, {500000, 5000016}, {500016, 5000000});
            writer.setValueRange(0, 100);
            if (withNoData) {
                writer.setNoDataValue(-9999);
            }
            ASSERT_TRUE(writer.writeRegion(0, 0, Image(cells)));
            ASSERT_TRUE(writer.close());
        }
        const auto dem = import(scene, source);
        ASSERT_TRUE(dem);
        if (withNoData) {
            EXPECT_EQ(valueAt(*dem, 0, 0), -5.0f);
            EXPECT_EQ(valueAt(*dem, 1, 0), 150.0f);
            EXPECT_FLOAT_EQ(dem->minValue(), -5);
            EXPECT_FLOAT_EQ(dem->maxValue(), 150);
        } else {
            EXPECT_EQ(valueAt(*dem, 0, 0), -32767.0f);
            EXPECT_EQ(valueAt(*dem, 1, 0), -32767.0f);
            EXPECT_FLOAT_EQ(dem->minValue(), 20);
            EXPECT_FLOAT_EQ(dem->maxValue(), 50);
        }
        EXPECT_EQ(valueAt(*dem, 2, 0), 20.0f);
    }
}

// A little-endian TIFF that states a size and, when asked, a georeference, with 4 bytes of data:
// what a crafted header costs an attacker.
std::string craftedTiff(std::uint32_t width, std::uint32_t height, bool georeferenced) {
    std::string out("II*\0", 4);
    const auto u16 = [&out](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 32},
                                  {259, 3, 1, 1},     {262, 3, 1, 1},      {273, 4, 1, 0},
                                  {277, 3, 1, 1},     {278, 4, 1, height}, {279, 4, 1, 4},
                                  {339, 3, 1, 3}};
    const std::uint32_t ifd = 8;
    const std::uint32_t count =
        static_cast<std::uint32_t>(entries.size()) + (georeferenced ? 2 : 0);
    const std::uint32_t doubles = ifd + 2 + count * 12 + 4;  // scale (3), then tie point (6)
    const std::uint32_t pixels = doubles + 9 * 8;
    entries[5].value = pixels;
    if (georeferenced) {
        entries.push_back({33550, 12, 3, doubles});
        entries.push_back({33922, 12, 6, doubles + 24});
    }
    u32(ifd);
    u16(static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        if (e.type == 3) {
            u16(static_cast<std::uint16_t>(e.value));
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);
    const double numbers[9] = {1, 1, 0, 0, 0, 0, 500000, 5000000, 0};
    out.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    u32(0);
    return out;
}

struct Refusal {
    std::string name;
    std::string raster;
    std::string message;
    std::string coordinates;
};

// Each refusal has the system's message, leaves no folder beside the frame's archive and keeps
// the frame's model.
TEST(DemImport, RefusalsLeaveNothingBehind) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Scene scene;
    const std::string& dir = scene.dir.path();
    const std::vector<std::vector<double>> small = {{1, 2}, {3, 4}};
    const std::string noSystem = gdalRaster(dir, "nosystem", small, "-ot Float32", false);
    const std::string colour = dir + "/colour.tif";
    run("gdal_create -q -of GTiff -outsize 4 4 -bands 3 -ot Byte -a_srs EPSG:32633 "
        "-a_ullr 500000 5000004 500004 5000000 " +
        quote(colour));
    std::ofstream(dir + "/huge.tif", std::ios::binary)
        << craftedTiff(1u << 19, (1u << 19) + 1, true);
    std::ofstream(dir + "/placeless.tif", std::ios::binary) << craftedTiff(4, 4, false);
    std::ofstream(dir + "/garbage.tif", std::ios::binary) << "not a tiff";
    // A georeferenced chunk takes no raster without a system as its own.
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    scene.chunk->setCrs(utm);
    const std::string cantOpen = "Can't open DEM: ";
    const std::vector<Refusal> cases = {
        {"missing", dir + "/none.tif", cantOpen + dir + "/none.tif (No such file or directory)",
         ""},
        {"not a TIFF", dir + "/garbage.tif",
         cantOpen + dir + "/garbage.tif (not a TIFF file, or one whose first image cannot be read)",
         ""},
        {"one row past 2^38 cells", dir + "/huge.tif",
         cantOpen + dir + "/huge.tif (524288 x 524289 cells; at most 274877906944 are imported)",
         "EPSG::32633"},
        {"no georeference", dir + "/placeless.tif",
         cantOpen + dir +
             "/placeless.tif (the raster has no georeference: no pixel size and tie "
             "point)",
         "EPSG::32633"},
        {"no system anywhere", noSystem,
         "Invalid coordinate system: " + noSystem +
             " (the raster names no coordinate system; only a chunk in local coordinates takes "
             "such a raster as its own, and this chunk is in WGS 84 / UTM zone 33N)",
         ""},
        {"three channels", colour,
         "Can't read elevation data: " + colour + " (3 channels; a DEM has one)", ""},
    };
    const auto before = std::make_shared<Elevation>();
    scene.frame->setElevation(before);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            import(scene, c.raster, c.coordinates);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(scene.folders(), std::set<std::string>{}) << "a folder was left";
        EXPECT_EQ(scene.frame->elevation(), before);
    }
    // A size just inside the limit (2^38 cells) whose data the file does not hold passes the size
    // check and fails at its first block, without claiming the memory the header states.
    std::ofstream(dir + "/hollow.tif", std::ios::binary) << craftedTiff(1u << 19, 1u << 19, true);
    {
        orb::testing::LogCapture log;
        EXPECT_ANY_THROW(import(scene, dir + "/hollow.tif", "EPSG::32633"));
        EXPECT_EQ(log.all().find("are imported"), std::string::npos) << log.all();
    }
    EXPECT_EQ(scene.folders(), std::set<std::string>{});
    EXPECT_EQ(scene.frame->elevation(), before);
    // Cancelled after its first tile: the folder goes too.
    TaskImportDem cancelled;
    cancelled.path = noSystem;
    ASSERT_TRUE(cancelled.coordinates.init("EPSG::32633"));
    EXPECT_THROW(cancelled.applyToFrame(scene.frame, testing::AbortingProgress(0)), aborted);
    EXPECT_EQ(scene.folders(), std::set<std::string>{});
    EXPECT_EQ(scene.frame->elevation(), before);
    // The task's system stands in for the one the file lacks.
    const auto dem = import(scene, noSystem, "EPSG::32633");
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->crs().authority(), "EPSG::32633");
    EXPECT_EQ(valueAt(*dem, 1, 1), 4.0f);
    // A second import goes into a folder of its own.
    import(scene, noSystem, "EPSG::32633");
    EXPECT_EQ(scene.folders(), (std::set<std::string>{"elevation", "elevation.1"}));
}

// A chunk in local coordinates takes a raster that names no system in its own: what a DEM
// exported from it holds. The task's system, when given, comes first.
TEST(DemImport, AChunkInLocalCoordinatesTakesARasterWithoutASystemAsItsOwn) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Scene scene;
    ASSERT_TRUE(scene.chunk->frameBase()->crs().isLocal());
    const std::string noSystem =
        gdalRaster(scene.dir.path(), "nosystem", {{1, 2}, {3, 4}}, "-ot Float32", false);
    const auto dem = import(scene, noSystem);
    ASSERT_TRUE(dem);
    EXPECT_TRUE(dem->crs().isLocal());
    EXPECT_EQ(dem->topLeft(0).x, 500000);
    EXPECT_EQ(dem->topLeft(0).y, 5000002);
    EXPECT_EQ(valueAt(*dem, 1, 1), 4.0f);
    EXPECT_EQ(import(scene, noSystem, "EPSG::32633")->crs().authority(), "EPSG::32633");
}

// The model an import writes into the project's folders before any save: when the session
// ends without saving it, or is killed half-way (here in a child process), its folder goes with
// the next open of the project, where it used to stay until the next save; a saved one stays.
TEST(DemImport, AModelNeverSavedGoesWithTheNextOpen) {
    if (const std::string missing = gdalMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    registerDocumentComponents();
    registerDemComponents();
    installProjectXmlStorage();
    ScratchDirectory dir;
    const std::string raster =
        gdalRaster(dir.path(), "dem",
                   std::vector<std::vector<double>>(300, std::vector<double>(300, 7.5)), "");
    {
        auto w = std::make_shared<Workspace>();
        w->addChunk();
        ASSERT_NE(w->saveAll(dir / "p.orx", ProgressCallback()), nullptr);
    }
    const std::string frameFolder = dir / "p.files/0/0";
    const auto products = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(frameFolder)) {
            if (entry.path().filename().string().rfind("elevation", 0) == 0) {
                out.insert(entry.path().filename().string());
            }
        }
        return out;
    };
    registerExportTasks();
    const auto importInto = [&](Workspace& w, const ProgressCallback& progress) {
        const auto task = createTask("ImportDem");
        task->loadParams(ParamMap{{"path", Variant(raster)}});
        task->applyToFrame(w.chunks().front()->frameAt(0), progress);
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed half-way" : "closed unsaved");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The pool's workers of earlier tests do not exist in the child: its loops run on
            // its one thread.
            omp_set_num_threads(1);
            auto w = std::make_shared<Workspace>();
            if (!w->openProject(dir / "p.orx")) {
                std::_Exit(1);
            }
            struct KillAt : ProgressCallback {
                void setProgress(double percent) const override {
                    if (percent >= 50) {
                        std::_Exit(0);
                    }
                }
            } kill;
            if (killed) {
                importInto(*w, kill);
                std::_Exit(2);  // the kill never came
            }
            importInto(*w, ProgressCallback());
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(products().size(), 1u) << "the import left nothing";
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(dir / "p.orx"));
        EXPECT_TRUE(products().empty());
    }
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(dir / "p.orx"));
    importInto(*w, ProgressCallback());
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    const std::set<std::string> saved = products();
    w.reset();
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(reopened->openProject(dir / "p.orx"));
    EXPECT_EQ(products(), saved);
    ASSERT_TRUE(reopened->chunks().front()->frameAt(0)->elevation());
    EXPECT_EQ(valueAt(*reopened->chunks().front()->frameAt(0)->elevation(), 10, 10), 7.5f);
}

TEST(DemImport, AProjectNeverSavedInFoldersIsRefusedBeforeAnythingIsMade) {
    ScratchDirectory dir;
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    TaskImportDem task;
    task.path = dir / "any.tif";
    try {
        task.applyToFrame(frame, ProgressCallback());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Empty frame path");
    }
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
}

TEST(DemImport, ParametersTravelAndABadSystemIsRefused) {
    TaskImportDem task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty()) << "a default task writes nothing";
    task.format = 2;
    task.path = "/data/dem.tif";
    ASSERT_TRUE(task.coordinates.init("EPSG::32633"));
    ParamMap map;
    task.saveParams(map);
    TaskImportDem back;
    back.loadParams(map);
    EXPECT_EQ(back.format, 2);
    EXPECT_EQ(back.path, "/data/dem.tif");
    EXPECT_EQ(back.coordinates.authority(), "EPSG::32633");
    testing::expectRefused(back, ParamMap{{"coordinates", Variant("no such system")}},
                           "coordinates", "a text that names no system");
}

}  // namespace dem_import_task_test
}  // namespace orb
