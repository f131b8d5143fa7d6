// The one table of the raster export formats: the codes that batch files, network records,
// settings and scripts carry keep their meaning; every extension of a format (".tiff" and
// ".jpeg" too) names it, for the kinds of raster it holds only; and each row's writer writes a
// file that GDAL opens as that format, with the row's world file beside it.

#include "formats/raster_export/raster_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace raster_format_test {

struct Row {
    int code;
    std::string name;
    std::vector<std::string> extensions;
    const char* imageFilter;
    const char* elevationFilter;
    RasterWriter writer;
    ImageFormat encoding;
    std::string world;
    const char* gdalDriver;  // what gdalinfo names the file the writer makes ("" none)
};

// The codes are persistent: stored batch files, network records and settings hold them.
const std::vector<Row> kRows = {
    {1,
     "tif",
     {".tif", ".tiff"},
     "TIFF/GeoTIFF (*.tif)",
     "GeoTIFF Elevation Data (*.tif)",
     RasterWriter::TiledTiff,
     ImageFormat::TIFF,
     ".tfw",
     "Driver: GTiff/GeoTIFF"},
    {2,
     "jpg",
     {".jpg", ".jpeg"},
     "JPEG (*.jpg)",
     nullptr,
     RasterWriter::Image,
     ImageFormat::JPEG,
     ".jgw",
     "Driver: JPEG/JPEG JFIF"},
    {3,
     "png",
     {".png"},
     "PNG (*.png)",
     nullptr,
     RasterWriter::Image,
     ImageFormat::PNG,
     ".pgw",
     "Driver: PNG/Portable Network Graphics"},
    {4, "", {}, nullptr, nullptr, RasterWriter::None, ImageFormat::None, "", ""},
    {5,
     "asc",
     {".asc"},
     nullptr,
     "Arc/Info ASCII Grid (*.asc)",
     RasterWriter::AsciiGrid,
     ImageFormat::None,
     ".acw",
     "Driver: AAIGrid/Arc/Info ASCII Grid"},
    {6,
     "bil",
     {".bil"},
     nullptr,
     "BIL (*.bil)",
     RasterWriter::Bil,
     ImageFormat::None,
     ".blw",
     "Driver: EHdr/ESRI .hdr Labelled"},
    {7,
     "xyz",
     {".xyz"},
     nullptr,
     "XYZ (*.xyz)",
     RasterWriter::Xyz,
     ImageFormat::None,
     ".xzw",
     "Driver: XYZ/ASCII Gridded XYZ"},
};

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string textOf(const char* filter) {
    return filter != nullptr ? filter : "(none)";
}

TEST(RasterFormats, EveryCodeKeepsItsNameExtensionsFiltersAndWriter) {
    ASSERT_EQ(rasterFormats().size(), kRows.size());
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const Row& want = kRows[i];
        const RasterFormatRow& row = rasterFormats()[i];
        SCOPED_TRACE(want.code);
        EXPECT_EQ(row.code, want.code) << "in code order";
        EXPECT_EQ(rasterFormatRow(want.code), &row);
        EXPECT_EQ(row.name, want.name);
        std::vector<std::string> extensions;
        for (const char* e : row.extensions) {
            if (e != nullptr) {
                extensions.push_back(e);
            }
        }
        EXPECT_EQ(extensions, want.extensions);
        EXPECT_EQ(textOf(row.filter(RasterKind::Image)), textOf(want.imageFilter));
        EXPECT_EQ(textOf(row.filter(RasterKind::Elevation)), textOf(want.elevationFilter));
        EXPECT_EQ(row.holds(RasterKind::Image), want.imageFilter != nullptr);
        EXPECT_EQ(row.holds(RasterKind::Elevation), want.elevationFilter != nullptr);
        EXPECT_EQ(row.writer, want.writer);
        EXPECT_EQ(row.encoding, want.encoding);
        EXPECT_EQ(row.worldFileExtension, want.world);
    }
    for (const int unknown : {-1, 0, 8, 100}) {
        EXPECT_EQ(rasterFormatRow(unknown), nullptr) << unknown;
    }
}

// Each extension, in any letter case, gives back its code for the kinds the format holds and
// nothing for the others: ".tiff" is a TIFF for an orthomosaic and a DEM alike.
TEST(RasterFormats, EachExtensionNamesItsCodeForTheKindsItHolds) {
    for (const Row& want : kRows) {
        for (const std::string& ext : want.extensions) {
            for (const std::string& path : {"/out/raster" + ext, "C:\\out\\RASTER" + upper(ext)}) {
                SCOPED_TRACE(path);
                EXPECT_EQ(rasterFormatFromPath(path, RasterKind::Image),
                          want.imageFilter != nullptr ? want.code : 0);
                EXPECT_EQ(rasterFormatFromPath(path, RasterKind::Elevation),
                          want.elevationFilter != nullptr ? want.code : 0);
            }
        }
    }
    EXPECT_EQ(rasterFormatFromPath("/out/ortho.TIFF", RasterKind::Image), RasterFormatTiff);
    EXPECT_EQ(rasterFormatFromPath("/out/dem.tiff", RasterKind::Elevation), RasterFormatTiff);
    EXPECT_EQ(rasterFormatFromPath("/out/ortho.jpeg", RasterKind::Image), RasterFormatJpeg);
    // Only the file name's last extension counts, and only a whole one.
    for (const char* path :
         {"/out/raster", "/out/raster.", "/out.tif/raster", "/out/raster.tif.bak",
          "/out/raster.tiff2", "/out/raster.ti", "/out/raster.kmz", ".tif/x"}) {
        EXPECT_EQ(rasterFormatFromPath(path, RasterKind::Image), 0) << path;
        EXPECT_EQ(rasterFormatFromPath(path, RasterKind::Elevation), 0) << path;
    }
}

// The save dialogs' filters of one kind, in code order: the orthomosaic's three and the DEM's
// four, as the export commands offer them.
TEST(RasterFormats, EachKindOffersItsFiltersInCodeOrder) {
    const auto filters = [](RasterKind kind) {
        std::vector<std::string> list;
        for (const RasterFormatRow& row : rasterFormats()) {
            if (row.holds(kind)) {
                list.push_back(row.filter(kind));
            }
        }
        return list;
    };
    EXPECT_EQ(filters(RasterKind::Image),
              (std::vector<std::string>{"TIFF/GeoTIFF (*.tif)", "JPEG (*.jpg)", "PNG (*.png)"}));
    EXPECT_EQ(
        filters(RasterKind::Elevation),
        (std::vector<std::string>{"GeoTIFF Elevation Data (*.tif)", "Arc/Info ASCII Grid (*.asc)",
                                  "BIL (*.bil)", "XYZ (*.xyz)"}));
}

// A colour raster of 20 x 10 pixels over a corner of UTM 33N.
RasterSource colourSource() {
    typed_image<unsigned char> pixels(20, 10, 3);
    for (std::size_t r = 0; r < 10; ++r) {
        for (std::size_t c = 0; c < 20; ++c) {
            for (std::size_t b = 0; b < 3; ++b) {
                pixels.at(c, r, b) = static_cast<unsigned char>(40 + 7 * c + 11 * r + 50 * b);
            }
        }
    }
    RasterSource source;
    source.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, raster_export_test::utm33(), vector2<double>{1000, 5000},
        vector2<double>{1020, 4990}));
    return source;
}

// Every row's writer, for each kind the row holds, writes a file under the row's first extension
// that GDAL opens with that format's driver, and the row's world file beside it; a kind the row
// cannot hold, and the code without a writer, are refused with no file left.
TEST(RasterFormats, EachWriterWritesWhatGdalOpensAsItsFormat) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const ScratchDirectory tiles;
    const raster_export_test::TerrainDem terrain(tiles.path());
    RasterSource dem;
    dem.setElevation(terrain.dem);
    const RasterSource colour = colourSource();
    struct Kind {
        RasterKind kind;
        const RasterSource* source;
        const char* word;
    };
    const Kind kinds[] = {{RasterKind::Image, &colour, "image"},
                          {RasterKind::Elevation, &dem, "dem"}};
    const ScratchDirectory out;
    for (const RasterFormatRow& row : rasterFormats()) {
        const Row& want = kRows.at(static_cast<std::size_t>(row.code - 1));
        for (const Kind& k : kinds) {
            const std::string name = std::string(k.word) + std::to_string(row.code);
            const std::string path =
                out / (name + (row.extensions[0] != nullptr ? row.extensions[0] : ".raster"));
            SCOPED_TRACE(path);
            RasterFileExporter exporter;
            exporter.setCrs(raster_export_test::utm33());
            exporter.format = row.code;
            exporter.region = {1000, 4990, 1020, 5000};
            exporter.resolutionX = exporter.resolutionY = 1;
            exporter.writeWorld = true;
            if (!row.holds(k.kind)) {
                EXPECT_THROW(exporter.write(*k.source, path, ProgressCallback()),
                             std::runtime_error);
                EXPECT_FALSE(std::filesystem::exists(path));
                continue;
            }
            exporter.write(*k.source, path, ProgressCallback());
            const std::string info =
                geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(path));
            EXPECT_NE(info.find(want.gdalDriver), std::string::npos) << info;
            EXPECT_NE(info.find("Size is 20, 10"), std::string::npos) << info;
            EXPECT_TRUE(std::filesystem::exists(out / (name + row.worldFileExtension)));
        }
    }
}

}  // namespace raster_format_test
}  // namespace orb
