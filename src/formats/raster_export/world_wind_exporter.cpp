#include "formats/raster_export/world_wind_exporter.h"

#include <charconv>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/raster_source.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"

namespace orb {

namespace {

// Degrees as the layer description needs them: the shortest decimals that read back as the same
// double. Six significant digits shifted a deep level's tiles (the level-0 delta 180 / 2^16 lost
// its last digits, and a viewer multiplies it by some 400000 rows) and moved the sector's edges
// by up to a metre.
std::string layerDegrees(double value) {
    char text[64];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(text, r.ptr) : shortNumber(value);
}

}  // namespace

WorldWindExporter::WorldWindExporter()
    : WebTileGrid("EPSG::4326", {-180, 90}, {180, -90}, 2, 512) {}

bool WorldWindExporter::write(const RasterSource& source, const std::string& path,
                              const ProgressCallback& progress) {
    const LevelRange range = chooseLevels(source);
    // Each tile an entry of the archive, deflated again: its records are the least it takes.
    std::optional<RasterPlanWatch> watch =
        checkPlan(source, range, path, internal::kZipEntryFixedBytes);
    const WatchScope watching(*this, watch, internal::kZipEntryFixedBytes);
    return writePyramidArchive(
        path, range.min, range.max,
        [&](ZipWriter& zip, int level, const ProgressCallback& levelProgress) {
            writeLevel(source, zip, level, range.min, levelProgress);
        },
        "layer.xml", [&](std::ostream& out) { return writeLayerXml(out, range.min, range.max); },
        progress);
}

void WorldWindExporter::writeLevel(const RasterSource& source, ZipWriter& zip, int level,
                                   int minLevel, const ProgressCallback& progress) {
    const std::vector<TileIndex> tiles = listTiles(source, level, true);
    runTileLoop(
        source, level, true, tiles, encodePngTile,
        [&](const TileIndex& tile, const std::string& bytes) {
            const std::string row = std::to_string(tile.row);
            const std::string name = std::to_string(level - minLevel) + "/" + row + "/" + row +
                                     "_" + std::to_string(tile.column) + ".png";
            if (!writeString(zip.beginEntry(name, true), bytes)) {
                // With the archive's account of a write the disk refused, when it was one.
                throw std::runtime_error("Can't write tile: " + name +
                                         (zip.error().empty() ? "" : " (" + zip.error() + ")"));
            }
        },
        progress);
}

bool WorldWindExporter::writeLayerXml(std::ostream& out, int minLevel, int maxLevel) const {
    const double d0 =
        180.0 / static_cast<double>(std::uint64_t{1} << (static_cast<unsigned>(minLevel) % 64));
    const std::string name = escapeMarkupText(title);
    // Across 180 E the sector spans every longitude (a sector does not wrap), so that the tiles
    // at the west edge's columns lie within it too.
    const bool across = extent[2] > worldExtent()[2];
    const double west = across ? -180 : extent[0], east = across ? 180 : extent[2];
    std::ostringstream xml;
    xml.imbue(std::locale::classic());
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        << "<Layer layerType=\"TiledImageLayer\" version=\"1\">\n"
        << "    <DisplayName>" << name << "</DisplayName>\n"
        << "    <DatasetName>" << name << "</DatasetName>\n"
        << "    <DataCacheName>./</DataCacheName>\n"
        << "    <Service serviceName=\"WWTileService\">\n"
        << "        <URL>http://tiles.invalid/</URL>\n"
        << "    </Service>\n"
        << "    <FormatSuffix>.png</FormatSuffix>\n"
        << "    <NumLevels count=\"" << (maxLevel - minLevel + 1) << "\" numEmpty=\"0\"/>\n"
        << "    <Sector>\n"
        << "        <SouthWest>\n"
        << "          <LatLon latitude=\"" << layerDegrees(extent[1]) << "\" longitude=\""
        << layerDegrees(west) << "\" units=\"degrees\"/>\n"
        << "        </SouthWest>\n"
        << "        <NorthEast>\n"
        << "          <LatLon latitude=\"" << layerDegrees(extent[3]) << "\" longitude=\""
        << layerDegrees(east) << "\" units=\"degrees\"/>\n"
        << "        </NorthEast>\n"
        << "    </Sector>\n"
        << "    <TileOrigin>\n"
        << "        <LatLon latitude=\"-90.0\" longitude=\"-180.0\" units=\"degrees\"/>\n"
        << "    </TileOrigin>\n"
        << "    <TileSize>\n"
        << "        <Dimension width=\"" << tileWidth << "\" height=\"" << tileHeight << "\"/>\n"
        << "    </TileSize>\n"
        << "    <LevelZeroTileDelta>\n"
        << "        <LatLon latitude=\"" << layerDegrees(d0) << "\" longitude=\""
        << layerDegrees(d0) << "\" units=\"degrees\"/>\n"
        << "    </LevelZeroTileDelta>\n"
        << "    <AvailableImageFormats>\n"
        << "        <ImageFormat>image/png</ImageFormat>\n"
        << "    </AvailableImageFormats>\n"
        << "</Layer>\n";
    out << xml.str();
    return static_cast<bool>(out);
}

}  // namespace orb
