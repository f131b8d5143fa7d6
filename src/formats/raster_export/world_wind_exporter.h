#pragma once

// Writes an orthomosaic, prepared as a RasterSource, as a World Wind tiled image layer: PNG tiles
// on the geographic grid of "EPSG::4326" (tile origin at latitude -90, longitude -180; level L has
// 2^(L+1) x 2^L tiles of 180 / 2^L degrees; rows grow northwards) in one zip archive, with
// "layer.xml" last. Tiles lie at "<level - min>/<row>/<row>_<column>.png", min the coarsest level
// written, so the layer's level 0 is the export's coarsest.
//
// Files, bounds, failures and threads as the XYZ export (xyz_tile_exporter.h): the archive is
// moved into place only when complete, tile indices are clipped to the world, tiles are clipped
// to `extent`; a raster across 180 E has its tiles past 180 at the west edge's columns
// (web_tile_pyramid.h) and a layer sector spanning every longitude, as a sector cannot wrap.

#include <ostream>
#include <string>

#include "formats/raster_export/web_tile_pyramid.h"

namespace orb {

class ZipWriter;

class WorldWindExporter : public WebTileGrid {
  public:
    WorldWindExporter();

    // Writes the archive; false when "layer.xml" could not be formatted or stored (nothing is
    // left at the path then).
    [[nodiscard]] bool write(const RasterSource& source, const std::string& path,
                             const ProgressCallback& progress);
    // Lists, reads, encodes and stores the tiles of one level; `minLevel` names the entries.
    void writeLevel(const RasterSource& source, ZipWriter& zip, int level, int minLevel,
                    const ProgressCallback& progress);
    // The layer description for levels min..max; true when the stream is still good afterwards.
    [[nodiscard]] bool writeLayerXml(std::ostream& out, int minLevel, int maxLevel) const;

    std::string title;
};

}  // namespace orb
