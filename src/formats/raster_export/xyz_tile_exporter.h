#pragma once

// Writes an orthomosaic or a DEM, prepared as a RasterSource, as PNG tiles in the z/x/y scheme of
// web maps (Web Mercator pyramid, rows counted from the north) inside one zip archive, followed by
// "index.html", a viewer page that lays the tiles over a satellite base map. Tile entries are
// named "<level>/<column>/<row>.png"; a raster across 180 E has its tiles past 180 at the west
// edge's columns (web_tile_pyramid.h), which the page's bounds count on past the east edge.
//
// The archive is written under a temporary name beside the path and moved into place only when
// every tile, the page and the archive's directory were written: a failed export leaves the
// earlier file or none. The page loads its map script over https.
//
// Fails (write): std::runtime_error "Can't create file: <path>", "Can't compress tile", "Can't
// write tile: <entry>", "Can't write file: <path>", the grid's checks (web_tile_pyramid.h) and
// the source's errors (`aborted` from the progress among them), all with their kind kept.
// Threads: one `write` on one thread; tiles are read and encoded in parallel inside it.

#include <ostream>
#include <string>

#include "formats/raster_export/web_tile_pyramid.h"

namespace orb {

class ZipWriter;

class XyzTileExporter : public WebTileGrid {
  public:
    XyzTileExporter() = default;

    // Writes the archive; false when the viewer page could not be formatted or stored (nothing
    // is left at the path then).
    [[nodiscard]] bool write(const RasterSource& source, const std::string& path,
                             const ProgressCallback& progress);
    // Lists, reads, encodes and stores the tiles of one level into the open archive.
    void writeLevel(const RasterSource& source, ZipWriter& zip, int level,
                    const ProgressCallback& progress);
    // The viewer page for levels min..max; true when the stream is still good afterwards.
    [[nodiscard]] bool writeIndexHtml(std::ostream& out, int minLevel, int maxLevel) const;

    std::string title;
};

}  // namespace orb
