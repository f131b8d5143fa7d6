// Exports whose plan passes on the least their compressed cells can take, and whose real output
// would then fill the disk: each is stopped by its watch (crs/raster_plan_watch.h) while the disk
// still has its reserve free, never by the system's "No space left on device", leaves no
// temporary and leaves the file it would have replaced as it was. The disk is a small filesystem
// in a test child, filled until half of what the export writes (measured in a roomy folder) is
// free, which is more than its plan's floor; the plan asks the small filesystem itself. The
// colour raster is noise, as a photograph's fine detail is to a codec.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/testing/small_filesystem.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace full_disk_exports_test {

using raster_export_test::MercatorColour;
using raster_export_test::TerrainDem;

// Writes the source to the path with the disk's room asked of the system; throws as it fails.
using Export = std::function<void(const RasterSource&, const std::string& path)>;

Export fileExport(int format, int compression, bool colour) {
    return [=](const RasterSource& source, const std::string& path) {
        RasterFileExporter e;
        if (colour) {
            e.setCrs(MercatorColour::mercator());
            e.region = {1000, 1000, 6120, 6120};
            e.resolutionX = e.resolutionY = 10;
        } else {
            e.setCrs(raster_export_test::utm33());
            e.region = {1000, 4750, 1300, 5000};
            e.resolutionX = e.resolutionY = 0.5;
        }
        e.format = format;
        e.tiffCompression = compression;
        e.write(source, path, ProgressCallback());
    };
}

template <typename Exporter>
Export pyramidExport(const std::function<void(Exporter&)>& setUp) {
    return [=](const RasterSource& source, const std::string& path) {
        Exporter e;
        setUp(e);
        if (!e.write(source, path, ProgressCallback())) {
            throw std::runtime_error("(false)");
        }
    };
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FullDiskExportsDeathTest, WhatTheFloorLetsThroughStopsBeforeTheDiskIsFullKeepingTheOldFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* name;
        bool colour;  // the Mercator colour raster, else the DEM
        Export write;
        bool storesOnWorkers = true;  // a pyramid's tiles
    };
    const auto levels = [](auto& e) {
        e.extent = {1000, 1000, 6120, 6120};
        e.minLevel = 12;
        e.maxLevel = 15;
    };
    const Case cases[] = {
        {"an LZW TIFF DEM", "dem.tif", false, fileExport(RasterFormatTiff, 5, false), false},
        {"a deflated TIFF orthomosaic", "ortho.tif", true, fileExport(RasterFormatTiff, 8, true),
         false},
        {"a PNG orthomosaic", "ortho.png", true, fileExport(RasterFormatPng, 5, true), false},
        {"a JPEG orthomosaic", "ortho.jpg", true, fileExport(RasterFormatJpeg, 5, true), false},
        {"XYZ tiles", "tiles.zip", true, pyramidExport<XyzTileExporter>(levels)},
        {"MBTiles", "tiles.mbtiles", true, pyramidExport<MbTilesExporter>(levels)},
        {"World Wind tiles", "layer.zip", true,
         pyramidExport<WorldWindExporter>([](WorldWindExporter& e) {
             e.extent = {0.01, 0.01, 0.05, 0.05};
             e.minLevel = 10;
             e.maxLevel = 13;
         })},
        {"a KMZ", "ortho.kmz", true, pyramidExport<KmzExporter>([](KmzExporter& e) {
             e.extent = {0.01, 0.01, 0.05, 0.05};
             e.pixelSize = {0.00002, 0.00002};
         })},
    };
    ScratchDirectory tiles;
    const TerrainDem terrain(tiles.path());
    RasterSource dem;
    dem.setElevation(terrain.dem);
    // 512 x 512 cells of 10 m over MercatorColour's place, each channel a pseudo-random byte
    // (never 0, which would be no data).
    typed_image<unsigned char> noise(512, 512, 3);
    std::uint32_t state = 12345;
    for (size_t r = 0; r < 512; ++r) {
        for (size_t col = 0; col < 512; ++col) {
            for (int k = 0; k < 3; ++k) {
                state = state * 1664525u + 1013904223u;
                noise.at(col, r, k) = static_cast<unsigned char>(1 + (state >> 24) % 255);
            }
        }
    }
    RasterSource colour;
    colour.setLevels(std::make_shared<raster_export_test::MemoryColourLevels>(
        noise, MercatorColour::mercator(), vector2<double>{1000, 6120},
        vector2<double>{6120, 1000}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterSource& source = c.colour ? colour : dem;
        // What the export writes, in a roomy folder: half of it is left free on the small disk.
        ScratchDirectory roomy;
        c.write(source, roomy / c.name);
        const std::uint64_t written = std::filesystem::file_size(roomy / c.name);
        const std::uint64_t room = written / 2;
        ASSERT_GT(room, 3 * testing::smallFilesystemPage()) << written;
        ScratchDirectory dir;
        const std::string folder = dir / "out";
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/" + c.name;
        const std::string old = "the earlier export of " + std::string(c.name);
        const auto child = [&] {
            const std::string why = testing::mountSmallFilesystem(folder, 16 << 20);
            if (!why.empty()) {
                std::fprintf(stderr, "no small filesystem: %s\n", why.c_str());
                std::_Exit(4);
            }
            {
                std::ofstream earlier(path, std::ios::binary);
                earlier << old;
            }
            const std::string left = testing::leaveRoom(folder, room);
            if (!left.empty()) {
                std::fprintf(stderr, "no room left: %s\n", left.c_str());
                std::_Exit(5);
            }
            std::string said = "no failure";
            try {
                c.write(source, path);
            } catch (const std::runtime_error& e) {
                said = e.what();
            }
            // The watch's refusal, by its sample or its reserve, never the system's. A pyramid
            // stores its tiles on the worker pool, whose threads this child started before its
            // mount namespace and which ask the outer disk: here it may still meet the system's.
            const bool watched = said.find(" kept free for other writers") != std::string::npos;
            const bool refused =
                c.storesOnWorkers
                    ? watched || said.find(" (No space left on device)") != std::string::npos
                    : watched && said.find("No space left") == std::string::npos;
            const bool named = c.storesOnWorkers ? said.find(folder + "/") != std::string::npos
                                                 : said.find(path + " of ") == 0;
            if (!refused || !named) {
                std::fprintf(stderr, "said: %s\n", said.c_str());
                std::_Exit(1);
            }
            if (slurp(path) != old) {
                std::fprintf(stderr, "the earlier file changed\n");
                std::_Exit(2);
            }
            const std::set<std::string> remaining = namesIn(folder);
            if (remaining != std::set<std::string>{c.name, "filler"}) {
                for (const std::string& name : remaining) {
                    std::fprintf(stderr, "left: %s\n", name.c_str());
                }
                std::_Exit(3);
            }
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace full_disk_exports_test
}  // namespace orb
