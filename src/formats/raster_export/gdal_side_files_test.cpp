// What GDAL keeps beside an exported raster (the statistics `gdalinfo -stats` stores, overviews
// built with `gdaladdo -ro`, an external mask) goes when an export replaces the raster, so GDAL
// describes the new raster and not the old one, for each tile of a tiled export too; a failed or
// refused export leaves both as they were. GDAL itself is the oracle: its statistics of the
// replaced file must be those it computes for the same export made afresh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/orthophoto_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/file_change_gate.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace gdal_side_files_test {

using geotiff_fixture::quote;
using raster_export_test::MercatorColour;
using raster_export_test::TerrainDem;
using raster_export_test::utm33;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first band's minimum and maximum as `gdalinfo -stats` gives them ("Minimum=..., Maximum=",
// three decimals, whichever driver reads the file): what GDAL keeps beside the file, or, when
// nothing is kept, what it computes and then keeps there. Empty when it gives none.
std::vector<double> gdalStatistics(const std::string& path) {
    const std::string text =
        geotiff_fixture::run("gdalinfo -stats " + quote(path) + " 2>/dev/null");
    std::vector<double> found;
    for (const char* key : {"  Minimum=", ", Maximum="}) {
        const std::size_t at = text.find(key);
        if (at == std::string::npos) {
            return {};
        }
        found.push_back(std::stod(text.substr(at + std::string(key).size())));
    }
    return found;
}

// DEM regions clear of the terrain's hole (XYZ leaves no-data cells out), of different heights.
constexpr std::array<double, 4> kDemRegions[] = {{1010, 4760, 1140, 4990},
                                                 {1170, 4760, 1290, 4990}};
// Parts of the Mercator raster whose red differs.
constexpr std::array<double, 4> kColourRegions[] = {{1000, 1000, 3000, 3000},
                                                    {4000, 4000, 6000, 6000}};

void exportDem(int format, const std::string& path, int run) {
    ScratchDirectory tiles;
    TerrainDem terrain(tiles.path());
    RasterSource source;
    source.setElevation(terrain.dem);
    RasterFileExporter exporter;
    exporter.setCrs(utm33());
    exporter.format = format;
    exporter.region = kDemRegions[run];
    exporter.resolutionX = exporter.resolutionY = 2;
    exporter.write(source, path, ProgressCallback());
}

void exportColour(int format, const std::string& path, int run) {
    MercatorColour raster;
    RasterFileExporter exporter;
    exporter.setCrs(MercatorColour::mercator());
    exporter.format = format;
    exporter.region = kColourRegions[run];
    exporter.resolutionX = exporter.resolutionY = MercatorColour::kPixel;
    exporter.write(raster.source, path, ProgressCallback());
}

void exportMbTiles(const std::string& path, int run) {
    MercatorColour raster;
    MbTilesExporter exporter;
    exporter.extent = kColourRegions[run];
    exporter.minLevel = exporter.maxLevel = 13;
    if (!exporter.write(raster.source, path, ProgressCallback())) {
        throw std::runtime_error("no MBTiles written: " + path);
    }
}

// One orthophoto of 48 one-metre pixels a side in UTM 33N, its red `base` + column.
constexpr double kPhotoLeft = 500000, kPhotoTop = 4000048;
constexpr std::uint64_t kPhotoSide = 48;

class OnePhotoReader : public OrthophotoReader {
  public:
    explicit OnePhotoReader(int base) : base_(base) {}
    bool openImage(int photo, int level) override { return select(photo, level, false); }
    bool openMask(int photo, int level) override { return select(photo, level, true); }
    vector2<double> origin() const override { return {kPhotoLeft, kPhotoTop}; }
    vector2<double> bottomRight() const override {
        return {kPhotoLeft + kPhotoSide, kPhotoTop - kPhotoSide};
    }
    std::uint64_t width() const override { return kPhotoSide; }
    std::uint64_t height() const override { return kPhotoSide; }
    bool readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& out) override {
        if (w == 0 || h == 0 || x + w > kPhotoSide || y + h > kPhotoSide) {
            return false;
        }
        typed_image<unsigned char> window(w, h, mask_ ? 1 : 3);
        for (std::uint64_t r = 0; r < h; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                for (int k = 0; k < window.channels; ++k) {
                    window.at(c, r, k) = static_cast<unsigned char>(
                        mask_ ? 255 : (k == 0 ? base_ + static_cast<int>(x + c) : 60));
                }
            }
        }
        out = Image(window);
        return true;
    }

  private:
    bool select(int photo, int level, bool mask) {
        mask_ = mask;
        return photo == 0 && level == 0;
    }
    int base_;
    bool mask_ = false;
};

class OnePhoto : public OrthophotoSet {
  public:
    explicit OnePhoto(int base) : base_(base) {}
    std::vector<OrthophotoRecord> records() const override {
        return {{1, {kPhotoLeft, kPhotoTop}, {kPhotoLeft + kPhotoSide, kPhotoTop - kPhotoSide}}};
    }
    std::shared_ptr<OrthophotoReader> createReader() const override {
        return std::make_shared<OnePhotoReader>(base_);
    }
    std::string expandName(const std::string& pattern, std::int32_t, int) const override {
        std::string name = pattern;
        name.replace(name.find("{filename}"), 10, "photo");
        return name;
    }
    std::vector<std::string> inputPaths() const override { return {}; }

  private:
    int base_;
};

// `path` is "<folder>/photo<extension>".
void exportOrthophoto(ImageFormat format, const std::string& path, int run) {
    typed_image<unsigned char> pixels(kPhotoSide, kPhotoSide, 3);
    for (std::uint64_t y = 0; y < kPhotoSide; ++y) {
        for (std::uint64_t x = 0; x < kPhotoSide; ++x) {
            for (int k = 0; k < 3; ++k) {
                pixels.at(x, y, k) = 50;
            }
        }
    }
    RasterSource mosaic;
    mosaic.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        pixels, utm33(), vector2<double>{kPhotoLeft, kPhotoTop},
        vector2<double>{kPhotoLeft + kPhotoSide, kPhotoTop - kPhotoSide}));
    OrthophotoExporter exporter;
    exporter.setCrs(utm33());
    exporter.format = format;
    exporter.region = {kPhotoLeft, kPhotoTop - kPhotoSide, kPhotoLeft + kPhotoSide, kPhotoTop};
    exporter.resolutionX = exporter.resolutionY = 1;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    exporter.write(mosaic, OnePhoto(run == 0 ? 10 : 120), {1},
                   folder + "/{filename}" + std::filesystem::path(path).extension().string(),
                   ProgressCallback());
}

TEST(GdalSideFiles, AnExportOverARasterLeavesGdalNothingOfTheOldOne) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (!geotiff_fixture::haveTool("gdaladdo")) {
        GTEST_SKIP() << "gdaladdo (Debian gdal-bin) is not installed";
    }
    using Export = std::function<void(const std::string& path, int run)>;
    struct Case {
        const char* name;                     // the file the export writes
        Export write;                         // runs 0 and 1 export different data
        std::vector<std::string> statistics;  // where `gdalinfo -stats` keeps its figures
    };
    const auto dem = [](int format) {
        return [format](const std::string& path, int run) { exportDem(format, path, run); };
    };
    const auto colour = [](int format) {
        return [format](const std::string& path, int run) { exportColour(format, path, run); };
    };
    const auto photo = [](ImageFormat format) {
        return [format](const std::string& path, int run) { exportOrthophoto(format, path, run); };
    };
    const Case cases[] = {
        {"dem.tif", dem(RasterFormatTiff), {"dem.tif.aux.xml"}},
        {"dem.asc", dem(RasterFormatAsciiGrid), {"dem.asc.aux.xml"}},
        {"dem.bil", dem(RasterFormatBil), {"dem.bil.aux.xml", "dem.stx"}},
        {"dem.xyz", dem(RasterFormatXyz), {"dem.xyz.aux.xml"}},
        {"orthomosaic.tif", colour(RasterFormatTiff), {"orthomosaic.tif.aux.xml"}},
        {"orthomosaic.jpg", colour(RasterFormatJpeg), {"orthomosaic.jpg.aux.xml"}},
        {"orthomosaic.png", colour(RasterFormatPng), {"orthomosaic.png.aux.xml"}},
        {"orthomosaic.mbtiles", exportMbTiles, {"orthomosaic.mbtiles.aux.xml"}},
        {"photo.tif", photo(ImageFormat::TIFF), {"photo.tif.aux.xml"}},
        {"photo.jpg", photo(ImageFormat::JPEG), {"photo.jpg.aux.xml"}},
        {"photo.png", photo(ImageFormat::PNG), {"photo.png.aux.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string path = dir / c.name;
        c.write(path, 0);
        const std::vector<double> old = gdalStatistics(path);
        ASSERT_EQ(old.size(), 2u);
        // What GDAL keeps of the first export: its statistics, overviews where its driver makes
        // them, and a mask.
        std::vector<std::string> kept = c.statistics;
        for (const std::string& file : kept) {
            ASSERT_TRUE(std::filesystem::exists(dir / file)) << file;
        }
        if (geotiff_fixture::run("gdaladdo -q -ro " + quote(path) + " 2 >/dev/null 2>&1 && echo ok")
                .find("ok") != std::string::npos) {
            kept.push_back(std::string(c.name) + ".ovr");
        }
        kept.push_back(dir.write(std::string(c.name) + ".msk", "an earlier mask"));
        std::map<std::string, std::string> before;
        for (const std::string& file : kept) {
            before[file] = slurp(dir / std::filesystem::path(file).filename().string());
        }
        // Other files, another raster's side file among them, are no business of the export.
        dir.write("other.tif.aux.xml", "another raster's");
        dir.write(std::string(c.name) + ".txt", "notes");

        c.write(path, 1);
        for (const auto& [file, content] : before) {
            const std::string at = dir / std::filesystem::path(file).filename().string();
            // Gone, or one the export writes itself (XYZ's coordinate system).
            EXPECT_TRUE(!std::filesystem::exists(at) || slurp(at) != content) << file;
        }
        ScratchDirectory fresh;
        c.write(fresh / c.name, 1);
        const std::vector<double> computed = gdalStatistics(fresh / c.name);
        ASSERT_EQ(computed.size(), 2u);
        EXPECT_NE(computed, old) << "both exports hold the same range: nothing to tell";
        EXPECT_EQ(gdalStatistics(path), computed);
        EXPECT_EQ(slurp(dir / "other.tif.aux.xml"), "another raster's");
        EXPECT_EQ(slurp(dir / (std::string(c.name) + ".txt")), "notes");
    }
}

TEST(GdalSideFiles, ATiledExportRemovesWhatGdalKeptOfEachTileItReplaces) {
    // Each tile is a raster of its own, GDAL's statistics beside it; the path the tiles are named
    // after is no file of the export, and what GDAL kept of a raster there stays with it.
    ScratchDirectory dir;
    ScratchDirectory cells;
    TerrainDem terrain(cells.path());
    RasterSource source;
    source.setElevation(terrain.dem);
    const auto exportTiles = [&](int run) {
        RasterFileExporter exporter;
        exporter.setCrs(utm33());
        exporter.format = RasterFormatTiff;
        exporter.region = kDemRegions[run];
        exporter.resolutionX = exporter.resolutionY = 2;
        exporter.setTileSize(40, 0);  // two columns of tiles
        exporter.write(source, dir / "dem.tif", ProgressCallback());
    };
    exportTiles(0);
    std::vector<std::string> sideFiles;
    for (const char* tile : {"dem-0-0.tif", "dem-1-0.tif"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / tile)) << tile;
        for (const char* ending : {".aux.xml", ".ovr", ".msk"}) {
            sideFiles.push_back(dir.write(std::string(tile) + ending, "the old tile's"));
        }
    }
    const std::string whole = dir.write("dem.tif.aux.xml", "another raster's");
    exportTiles(1);
    for (const std::string& file : sideFiles) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_EQ(slurp(whole), "another raster's");
}

// Refuses every removal (a processing node whose work item was taken from it).
class NoRemovals : public FileChangeGate {
  public:
    bool allows(FileChange change, const std::string&, const std::string&) override {
        return change != FileChange::Remove;
    }
};

TEST(GdalSideFiles, AFailedOrRefusedExportLeavesTheOldRasterWithWhatGdalKeptOfIt) {
    ScratchDirectory dir;
    const std::string path = dir / "dem.tif";
    exportDem(RasterFormatTiff, path, 0);
    const std::string raster = slurp(path);
    const std::string statistics = dir.write("dem.tif.aux.xml", "<PAMDataset>old</PAMDataset>");
    ScratchDirectory tiles;
    TerrainDem terrain(tiles.path());
    RasterSource source;
    source.setElevation(terrain.dem);
    RasterFileExporter exporter;
    exporter.setCrs(utm33());
    exporter.format = RasterFormatTiff;
    exporter.region = kDemRegions[1];
    exporter.resolutionX = exporter.resolutionY = 2;

    // Stopped half-way: the old raster and its statistics stay.
    EXPECT_THROW(exporter.write(source, path, raster_export_test::AbortingProgress(50)), aborted);
    EXPECT_TRUE(slurp(path) == raster) << path << " changed";
    EXPECT_EQ(slurp(statistics), "<PAMDataset>old</PAMDataset>");

    // A removal the thread's gate refuses stops the export before anything is renamed.
    {
        NoRemovals gate;
        const FileChangeGateScope scope(&gate);
        try {
            exporter.write(source, path, ProgressCallback());
            ADD_FAILURE() << "the export went on without removing " << statistics;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Can't remove file: " + statistics),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(slurp(path) == raster) << path << " changed";
    EXPECT_EQ(slurp(statistics), "<PAMDataset>old</PAMDataset>");

    // A link in a side file's place goes, never the file it names; a folder of such a name is
    // nothing GDAL wrote and stays.
    ScratchDirectory elsewhere;
    const std::string target = elsewhere.write("statistics.xml", "someone's file");
    std::filesystem::remove(statistics);
    std::filesystem::create_symlink(target, statistics);
    std::filesystem::create_directory(path + ".ovr");
    exporter.write(source, path, ProgressCallback());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(statistics)));
    EXPECT_EQ(slurp(target), "someone's file");
    EXPECT_TRUE(std::filesystem::is_directory(path + ".ovr"));
    EXPECT_FALSE(slurp(path) == raster) << path << " was not replaced";
}

}  // namespace gdal_side_files_test
}  // namespace orb
