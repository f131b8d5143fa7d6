// The tile exporters' plans: each judges the bytes of its levels against the disk of its path's
// folder before its file is begun (the tiles that hold data, each at the least a compressed tile
// takes), and refuses a level its bookkeeping cannot list, with the size and the cause. The
// disk's room is each exporter's own seam: nothing is filled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/testing/mercator_colour.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace tile_pyramid_plans_test {

using raster_export_test::MercatorColour;

using Room = std::optional<std::uint64_t>;
// Writes the colour raster to `path` with the disk of the path's folder said to hold `room`,
// each folder asked noted in `asked`; what it threw, "" when it wrote.
using Export = std::function<std::string(const MercatorColour&, const std::string& path, Room room,
                                         std::vector<std::string>& asked)>;

template <typename Exporter>
std::string run(Exporter& e, const MercatorColour& raster, const std::string& path, Room room,
                std::vector<std::string>& asked) {
    // The plan asks first; what the tiles' watch asks as they are written finds the disk roomy:
    // these cases judge the plan.
    e.freeSpace = [room, &asked](const std::string& folder) {
        asked.push_back(folder);
        return asked.size() == 1 || !room ? room : Room(std::uint64_t{1} << 50);
    };
    try {
        return e.write(raster.source, path, ProgressCallback()) ? "" : "(false)";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Levels 12 to 14 of Web Mercator over x and y `from` to `to`: of the raster (x and y 1000 to
// 6120) 1, 4 and 9 tiles of 256 x 256 hold data, 14 tiles, however far the extent reaches past
// it; the finest level's cells are those of its tiles over the extent (768 x 768 over 2000 to
// 5000).
template <typename Exporter>
Export mercatorLevels(int finest, double from = 2000, double to = 5000) {
    return [=](const MercatorColour& raster, const std::string& path, Room room,
               std::vector<std::string>& asked) {
        Exporter e;
        e.extent = {from, from, to, to};
        e.minLevel = 12;
        e.maxLevel = finest;
        return run(e, raster, path, room, asked);
    };
}

// Levels 12 to `finest` of Web Mercator over columns `from` to `to` of level `finest` east of
// x 0, and as many rows north of y 0 as `to` - `from` + 1 whole.
template <typename Exporter>
Export levelsOver(int finest, double from, double to) {
    return [=](const MercatorColour& raster, const std::string& path, Room room,
               std::vector<std::string>& asked) {
        Exporter e;
        const double span = 40075016.68557849 / static_cast<double>(std::int64_t{1} << finest);
        e.extent = {from * span, 0.5 * span, to * span, 4095.5 * span};
        e.minLevel = 12;
        e.maxLevel = finest;
        return run(e, raster, path, room, asked);
    };
}

// Levels 10 and 11 of World Wind over 0.02 to 0.04 degrees: a tile of 512 x 512 at each.
Export worldWindLevels(int finest) {
    return [finest](const MercatorColour& raster, const std::string& path, Room room,
                    std::vector<std::string>& asked) {
        WorldWindExporter e;
        e.extent = {0.02, 0.02, 0.04, 0.04};
        e.minLevel = 10;
        e.maxLevel = finest;
        return run(e, raster, path, room, asked);
    };
}

// 400 x 400 cells of 0.00005 degrees in tiles of 256: 4 tiles and the one above them.
Export kmzOfCells(double size) {
    return [size](const MercatorColour& raster, const std::string& path, Room room,
                  std::vector<std::string>& asked) {
        KmzExporter e;
        e.format = 3;
        e.extent = {0.02, 0.02, 0.04, 0.04};
        e.pixelSize = {size, size};
        return run(e, raster, path, room, asked);
    };
}

// Each bound just inside (written) and just outside (refused, nothing at the path); the disk is
// asked once, of the path's folder, by a plan that reaches it.
TEST(TilePyramidPlans, BytesAndLevelsNoDiskOrListHoldsAreRefusedBeforeTheFile) {
    struct Case {
        const char* what;
        const char* name;
        Export write;
        Room room;
        std::string said;  // after "<path> of "; "" when it writes
    };
    const std::vector<Case> cases = {
        // Each tile that holds data at the least a compressed tile takes: an entry of a zip
        // archive (its two records, 76 bytes: 14 tiles 1064), a PNG row of MBTiles (its chunks
        // and its 256 rows of RGBA deflated, 318 bytes: 14 tiles 4452).
        {"XYZ tiles that just fit", "tiles.zip", mercatorLevels<XyzTileExporter>(14), 1064, ""},
        {"XYZ tiles a byte short", "tiles.zip", mercatorLevels<XyzTileExporter>(14), 1063,
         "768 x 768 cells refused: it would take at least 1.1 kB compressed, more than the 1.1 kB "
         "free"},
        {"MBTiles that just fit", "tiles.mbtiles", mercatorLevels<MbTilesExporter>(14), 4452, ""},
        {"MBTiles a byte short", "tiles.mbtiles", mercatorLevels<MbTilesExporter>(14), 4451,
         "768 x 768 cells refused: it would take at least 4.5 kB compressed, more than the 4.5 kB "
         "free"},
        {"World Wind tiles that just fit", "layer.zip", worldWindLevels(11), 152, ""},
        {"World Wind tiles a byte short", "layer.zip", worldWindLevels(11), 151,
         "512 x 512 cells refused: it would take at least 152 bytes compressed, more than the 151 "
         "bytes free"},
        {"a KMZ that just fits", "ortho.kmz", kmzOfCells(0.00005), 380, ""},
        {"a KMZ a byte short", "ortho.kmz", kmzOfCells(0.00005), 379,
         "400 x 400 cells refused: it would take at least 380 bytes compressed, more than the 379 "
         "bytes free"},
        // An extent 100 km wide over the raster's 5 km: the tiles over it that hold no data are
        // not counted (12 x 12, 22 x 22 and 42 x 42 at levels 12 to 14).
        {"a sparse raster's tiles that just fit", "tiles.zip",
         mercatorLevels<XyzTileExporter>(14, -50000, 50000), 1064, ""},
        {"a sparse raster's tiles a byte short", "tiles.zip",
         mercatorLevels<XyzTileExporter>(14, -50000, 50000), 1063,
         "10752 x 10752 cells refused: it would take at least 1.1 kB compressed, more than the "
         "1.1 kB free"},
        // A level of 4096 x 4096 tiles, as many as one level lists, and one column more (level
        // 20: tiles of 38.2 m from x 0, rows from y 0 north; half a tile in from the edges).
        {"XYZ tiles of a level as full as its list", "tiles.zip",
         levelsOver<XyzTileExporter>(20, 0.5, 4095.5), 0,
         "1048576 x 1048576 cells refused: it would take at least 1.9 MB compressed, more than "
         "the 0 bytes free"},
        {"XYZ tiles of a column more", "tiles.zip", levelsOver<XyzTileExporter>(20, 0.5, 4096.5), 0,
         "1048832 x 1048576 cells refused: its level 20 holds 4097 x 4096 tiles, more than the "
         "16777216 one level may list (choose a coarser finest level)"},
        // Level 30 over 3 km of Web Mercator: 80381 tiles of 3.7 cm a side.
        {"MBTiles down to level 30", "tiles.mbtiles", mercatorLevels<MbTilesExporter>(30),
         std::uint64_t{1} << 60,
         "20577536 x 20577536 cells refused: its level 30 holds 80381 x 80381 tiles, more than "
         "the 16777216 one level may list (choose a coarser finest level)"},
        {"a KMZ of cells of 10 um", "ortho.kmz", kmzOfCells(1e-10), std::uint64_t{1} << 60,
         "200000000 x 200000000 cells refused: its finest level holds 6.104e+11 tiles of 256 x "
         "256 cells, more than the 16777216 a KMZ's level may hold"},
    };
    const MercatorColour raster;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory out;
        const std::string path = out / c.name;
        std::vector<std::string> asked;
        const std::string said = c.write(raster, path, c.room, asked);
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(asked, std::vector<std::string>(std::max<size_t>(asked.size(), 1),
                                                      out.path() + "/"));
            continue;
        }
        EXPECT_EQ(said.substr(0, said.find(" on the disk of ")), path + " of " + c.said);
        EXPECT_TRUE(std::filesystem::is_empty(out.path())) << said;
        if (said.find(" free on the disk of ") != std::string::npos) {
            EXPECT_EQ(said.substr(said.find(" free on the disk of ")),
                      " free on the disk of " + out.path() + "/");
            EXPECT_EQ(asked, std::vector<std::string>{out.path() + "/"});
        }
    }
}

}  // namespace tile_pyramid_plans_test
}  // namespace orb
