#pragma once

// Writes an orthomosaic, prepared as a RasterSource, as an MBTiles file: an SQLite 3 database with
// the tables `metadata` (name, value) and `tiles` (zoom_level, tile_column, tile_row, tile_data)
// holding PNG tiles of the Web Mercator pyramid, rows counted from the south as the format counts
// them. Every value reaches SQLite as a bound parameter; no statement text is built from input.
//
// The database is built under a temporary name beside the path and moved onto it only when every
// row was stored and the database closed cleanly: a failed export leaves the earlier file (or
// none), never a partial database under the final name. What GDAL kept beside the file it
// replaces (gdalSideFiles, raster_format.h: the statistics of `gdalinfo -stats`) goes with it.
//
// Fails (write): std::runtime_error "Can't create file: <path>" (the database, a table, a
// metadata row or a statement could not be made, or the path names a folder or device), "Can't
// compress tile", "Can't write tile: <path>", "Can't write file: <path>" (closing or moving into
// place), each with the system's reason where it refused a write (" (No space left on device)")
// or else SQLite's, the grid's checks (web_tile_pyramid.h) and the source's errors, kinds kept.
// Threads: one `write` on one thread; tiles are read and encoded in parallel inside it, and
// inserted one at a time.

#include <string>
#include <utility>
#include <vector>

#include "formats/raster_export/web_tile_pyramid.h"
#include "foundation/output_file.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orb {

class MbTilesExporter : public WebTileGrid {
  public:
    MbTilesExporter() = default;
    ~MbTilesExporter();
    MbTilesExporter(const MbTilesExporter&) = delete;
    MbTilesExporter& operator=(const MbTilesExporter&) = delete;

    // Writes the whole file; returns true or throws.
    bool write(const RasterSource& source, const std::string& path,
               const ProgressCallback& progress);
    // Writes the tiles of one level through the prepared tile insert.
    void writeLevel(const RasterSource& source, sqlite3_stmt* insert, int level,
                    const ProgressCallback& progress);

    std::string title;
    std::string description;

  private:
    // The metadata table's rows: name, type "overlay", version "1.0.0", description, format
    // "png", and the box the tiles cover as MBTiles readers expect it: bounds ("west,south,east,
    // north" in degrees of WGS 84; across 180 E, where bounds may not wrap, every longitude at
    // the survey's latitudes), center (longitude, latitude, coarsest level), minzoom and
    // maxzoom. Clears `ok` when the geographic system cannot be made.
    std::vector<std::pair<const char*, std::string>> metadataRows(const std::string& name,
                                                                  const std::string& about,
                                                                  int minZoom, int maxZoom,
                                                                  bool& ok) const;
    // Closes the database and removes the temporary file, if any.
    void discard();

    sqlite3* database_ = nullptr;
    OutputFile file_;  // the database being written, renamed into place when complete
};

}  // namespace orb
