/*
 * Builds the archive level by level, then adds its viewer page. The level range is chosen once,
 * and the plan check, the tile loop and the page all work from it. For each level the tiles are
 * listed first, then read and encoded by the grid's tile loop, whose callback stores each PNG
 * under a name made of level, column and row. The page follows through a second callback and takes
 * its bounds from the same grid, so its script must count columns and rows the way the entry names
 * do.
 */
#include "formats/raster_export/xyz_tile_exporter.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/raster_source.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"

namespace orb {

bool XyzTileExporter::write(const RasterSource& source, const std::string& path,
                            const ProgressCallback& progress) {
    const LevelRange range = chooseLevels(source);
    // Each tile an entry of the archive, deflated again: its records are the least it takes.
    std::optional<RasterPlanWatch> watch =
        checkPlan(source, range, path, internal::kZipEntryFixedBytes);
    // Declared after `watch` and so destroyed before it, on a throw as well as on return. The name
    // matters: an unnamed temporary would end on this line, before the first tile is written.
    const WatchScope watching(*this, watch, internal::kZipEntryFixedBytes);
    // Both callbacks capture `source` and `range` by reference, so they hold good only while this
    // call runs.
    return writePyramidArchive(
        path, range.min, range.max,
        [&](ZipWriter& zip, int level, const ProgressCallback& levelProgress) {
            writeLevel(source, zip, level, levelProgress);
        },
        "index.html", [&](std::ostream& out) { return writeIndexHtml(out, range.min, range.max); },
        progress);
}

void XyzTileExporter::writeLevel(const RasterSource& source, ZipWriter& zip, int level,
                                 const ProgressCallback& progress) {
    // The same `false` goes to the list, to the loop and to tileRange for the page. It has the
    // rows counted from the north; if one of the three differed, the page would ask for other rows
    // than the archive names.
    const std::vector<TileIndex> tiles = listTiles(source, level, false);
    runTileLoop(
        source, level, false, tiles, encodePngTile,
        [&](const TileIndex& tile, const std::string& bytes) {
            // Level 12, column 2048, row 2047 gives "12/2048/2047.png", the path that getTileUrl
            // in the page puts together.
            const std::string name = std::to_string(level) + "/" + std::to_string(tile.column) +
                                     "/" + std::to_string(tile.row) + ".png";
            // The callback has no result to hand back, so a refused entry has to throw to end the
            // level and the export.
            if (!writeString(zip.beginEntry(name, true), bytes)) {
                // With the archive's account of a write the disk refused, when it was one.
                throw std::runtime_error("Can't write tile: " + name +
                                         (zip.error().empty() ? "" : " (" + zip.error() + ")"));
            }
        },
        progress);
}

bool XyzTileExporter::writeIndexHtml(std::ostream& out, int minLevel, int maxLevel) const {
    // The middle is taken in the grid's own coordinates and only then turned into degrees: an
    // extent from 2000 to 5000 on both axes is centred on 3500, 3500.
    const double cx = (extent[0] + extent[2]) / 2, cy = (extent[1] + extent[3]) / 2;
    CoordinateSystem geographic;
    if (!geographic.init("EPSG::4326")) {
        return false;
    }
    // The result holds longitude in x and latitude in y, while LatLng in the page wants the
    // latitude first; hence y before x below.
    const vector3<double> lonLat = geographic.project(crs.unproject({cx, cy, 0}));

    // Formatted apart from the caller's stream, in the classic locale: a locale that groups digits
    // would write column 8192 as "8,192", which the script would read as two numbers.
    std::ostringstream page;
    page.imbue(std::locale::classic());
    page
        << "<!DOCTYPE html>\n"
        << "<html>\n"
        << "    <head>\n"
        << "        <title>" << escapeMarkupText(title) << "</title>\n"
        << "        <meta charset=\"utf-8\" />\n"
        << "        <style>\n"
        << "            html, body, #map {\n"
        << "                height: 100%;\n"
        << "                margin: 0px;\n"
        << "                padding: 0px\n"
        << "            }\n"
        << "        </style>\n"
        << "\n"
        // The map script runs with the page's rights: fetched over https only, so nobody on the
        // way can replace it.
        << "        <script type=\"text/javascript\" "
           "src=\"https://maps.googleapis.com/maps/api/js?sensor=false\"></script>\n"
        << "        <script type=\"text/javascript\">\n"
        << "            var map;\n"
        << "\n"
        << "            function initialize() {\n"
        << "                var options = {\n"
        << "                    zoom: " << minLevel << ",\n"
        << "                    center: new google.maps.LatLng(" << shortNumber(lonLat.y) << ", "
        << shortNumber(lonLat.x) << "),\n"
        << "                    mapTypeId: google.maps.MapTypeId.SATELLITE\n"
        << "                };\n"
        << "\n"
        << "                map = new google.maps.Map(document.getElementById(\"map\"), options);\n"
        << "\n"
        << "                var bounds = {\n";
    // Each line holds the first and last column, then the first and last row, both ends included.
    // The extent 2000 to 5000 on both axes gives "14: [[8192, 8194], [8189, 8191]]" at level 14.
    for (int level = minLevel; level <= maxLevel; ++level) {
        const TileRange r = tileRange(level, false);
        page << "                    " << level << ": [[" << r.c0 << ", " << r.c1 << "], [" << r.r0
             << ", " << r.r1 << "]]" << (level < maxLevel ? "," : "") << "\n";
    }
    // Adding n before the second remainder is needed because the script's % keeps the sign: at
    // zoom 3, n is 8 and x = -1 becomes 7. With bounds of columns 7 to 9, a request for x = 1 lies
    // below 7 and counts on to 9, inside the bounds; the address then takes 9 % 8 = 1, the column
    // the tile is stored under.
    page << "                };\n"
         << "\n"
         // The map repeats the world: a column comes wrapped into it, and one past the east
         // edge (across 180 E) counts on from there as the bounds do.
         << "                function column(x, zoom) {\n"
         << "                    var n = 1 << zoom;\n"
         << "                    x = ((x % n) + n) % n;\n"
         << "                    return x < bounds[zoom][0][0] ? x + n : x;\n"
         << "                }\n"
         << "\n"
         << "                var imageMapType = new google.maps.ImageMapType({\n"
         << "                    getTileUrl: function(coord, zoom) {\n"
         << "                        if (zoom < " << minLevel << " || zoom > " << maxLevel
         << " ||\n"
         << "                            column(coord.x, zoom) > bounds[zoom][0][1] ||\n"
         << "                            bounds[zoom][1][0] > coord.y || coord.y > "
            "bounds[zoom][1][1]) {\n"
         << "                            return null;\n"
         << "                        }\n"
         << "\n"
         << "                        return zoom + \"/\" + (column(coord.x, zoom) % (1 << zoom)) + "
            "\"/\" + coord.y + \".png\";\n"
         << "                    },\n"
         << "                    tileSize: new google.maps.Size(" << tileWidth << ", " << tileHeight
         << ")\n"
         << "                });\n"
         << "\n"
         << "                map.overlayMapTypes.push(imageMapType);\n"
         << "            }\n"
         << "\n"
         << "            google.maps.event.addDomListener(window, 'load', initialize);\n"
         << "        </script>\n"
         << "    </head>\n"
         << "    <body>\n"
         << "        <div id=\"map\"></div>\n"
         << "    </body>\n"
         << "</html>\n";
    // The page goes out in one insertion, so the stream state returned next speaks for all of it.
    out << page.str();
    return static_cast<bool>(out);
}

}  // namespace orb
