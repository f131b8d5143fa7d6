/*
 * Builds an MBTiles database through SQLite's C interface, under a temporary name until it is
 * complete. write plans the levels, opens the file, stores the metadata rows, then hands one
 * prepared insert to writeLevel for each level, finest first. database_ and file_ hold the
 * unfinished output between these steps, and discard drops both when a step fails. The order at
 * the end matters: the insert is finalized, the connection closed, and then the file moved into
 * place.
 */
#include "formats/raster_export/mbtiles_exporter.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/internal/encoded_floor.h"
#include "formats/raster_export/raster_format.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/staged_file.h"

namespace orb {

namespace {

bool sqliteOk(int result) {
    return result == SQLITE_OK || result == SQLITE_DONE;
}

// Why the database's last call failed, as it follows a message: the system's reason where a
// write was refused (SQLite's "full" is the disk's: the database sets no page limit), else
// SQLite's own.
std::string sqliteReason(sqlite3* database) {
    // sqlite3_open_v2 leaves a null handle when it cannot allocate one, and the message then goes
    // out with no reason.
    if (database == nullptr) {
        return {};
    }
    const std::string system = writeFailureReason(
        sqlite3_errcode(database) == SQLITE_FULL ? ENOSPC : sqlite3_system_errno(database));
    if (!system.empty()) {
        return system;
    }
    const char* own = sqlite3_errmsg(database);
    return own != nullptr && *own != 0 ? std::string(" (") + own + ")" : std::string();
}

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Leaves the database alone and returns an empty statement once ok is false, so calls can be
// chained and the first failure stays the connection's last error.
Statement prepare(sqlite3* database, const char* text, bool& ok) {
    sqlite3_stmt* statement = nullptr;
    ok = ok && sqlite3_prepare_v2(database, text, -1, &statement, nullptr) == SQLITE_OK;
    return Statement(statement);
}

// Ten significant digits, with a point for the decimal mark whatever the global locale:
// 151.20930049 becomes 151.2093005, a step of about a centimetre on the ground.
std::string degrees(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(10);
    out << value;
    return out.str();
}

}  // namespace

std::vector<std::pair<const char*, std::string>> MbTilesExporter::metadataRows(
    const std::string& name, const std::string& about, int minZoom, int maxZoom, bool& ok) const {
    // Readers place and zoom the map from bounds, center, minzoom and maxzoom (GDAL's MBTiles
    // driver reads its extent from bounds): the box in longitude and latitude, west, south, east,
    // north, and its centre at the coarsest level.
    CoordinateSystem geographic;
    ok = ok && geographic.init("EPSG::4326");
    if (!ok) {
        return {};
    }
    vector3<double> sw = geographic.project(crs.unproject({extent[0], extent[1], 0}));
    vector3<double> ne = geographic.project(crs.unproject({extent[2], extent[3], 0}));
    // Of this point the longitude alone is used. It comes from the projected middle because the
    // corners' longitudes may be replaced by -180 and 180 below, whose mean is 0 wherever the
    // survey lies.
    const vector3<double> mid = geographic.project(
        crs.unproject({(extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2, 0}));
    if (extent[2] > worldExtent()[2]) {
        // Across 180 E: bounds may not wrap around it, so they span every longitude (the tiles
        // on both sides lie within) at the survey's latitudes.
        sw.x = -180;
        ne.x = 180;
    }
    const std::string bounds =
        degrees(sw.x) + "," + degrees(sw.y) + "," + degrees(ne.x) + "," + degrees(ne.y);
    // The latitude is the mean of the two edges in degrees, not the projected middle: edges at 0
    // and 60 give 30, where the Mercator middle would be near 35.3.
    const std::string center =
        degrees(mid.x) + "," + degrees((sw.y + ne.y) / 2) + "," + std::to_string(minZoom);
    return {{"name", name},
            {"type", "overlay"},
            {"version", "1.0.0"},
            {"description", about},
            {"format", "png"},
            {"bounds", bounds},
            {"center", center},
            {"minzoom", std::to_string(minZoom)},
            {"maxzoom", std::to_string(maxZoom)}};
}

MbTilesExporter::~MbTilesExporter() {
    discard();
}

void MbTilesExporter::discard() {
    if (database_ != nullptr) {
        // The v2 close accepts a connection that still has statements, where sqlite3_close would
        // refuse. Clearing the pointer keeps a repeated discard from closing it twice.
        sqlite3_close_v2(database_);
        database_ = nullptr;
    }
    file_.discard();  // best effort: the failure is already being reported
}

bool MbTilesExporter::write(const RasterSource& source, const std::string& path,
                            const ProgressCallback& progress) {
    const LevelRange range = chooseLevels(source);
    // Each tile a PNG row of the database.
    const double cellBytes =
        static_cast<double>(std::max(source.outputChannelLayout().count, 1)) *
        static_cast<double>(std::max<size_t>(elementSize(source.outputDataType()), 1));
    std::optional<RasterPlanWatch> watch =
        checkPlan(source, range, path, internal::leastPngBytes(tileWidth, tileHeight, cellBytes));
    const WatchScope watching(*this, watch, 0);
    // An earlier write may have ended by an exception outside its own handlers, say from
    // metadataRows, with its database open; opening another over the pointer would lose that
    // connection.
    discard();
    const std::string name = title, about = description;

    file_ = OutputFile(path);
    if (!file_.isOpen()) {
        throw std::runtime_error("Can't create file: " + path + ": " + file_.error());
    }
    file_.setSupersededFiles(gdalSideFiles(path));  // GDAL's statistics of a file it replaces
    bool ok = sqlite3_open_v2(file_.temporaryPath().c_str(), &database_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    for (const char* text :
         {"PRAGMA journal_mode = off;", "PRAGMA synchronous = off;",
          "PRAGMA locking_mode = exclusive;", "CREATE TABLE metadata (name text, value text);",
          "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
          "tile_data blob);"}) {
        ok = ok && sqlite3_exec(database_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    {
        Statement metadata =
            prepare(database_, "INSERT INTO metadata (name, value) VALUES (?1, ?2);", ok);
        const std::vector<std::pair<const char*, std::string>> rows =
            metadataRows(name, about, range.min, range.max, ok);
        for (size_t i = 0; i < rows.size() && ok; ++i) {
            const std::string& value = rows[i].second;
            // A stepped statement refuses new bindings until it is reset; on the first row the
            // reset changes nothing.
            ok = sqliteOk(sqlite3_reset(metadata.get())) &&
                 sqliteOk(
                     sqlite3_bind_text(metadata.get(), 1, rows[i].first, -1, SQLITE_TRANSIENT)) &&
                 sqliteOk(sqlite3_bind_text(metadata.get(), 2, value.data(),
                                            static_cast<int>(value.size()), SQLITE_TRANSIENT)) &&
                 sqliteOk(sqlite3_step(metadata.get()));
        }
    }
    Statement insert = prepare(database_,
                               "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) "
                               "VALUES (?1, ?2, ?3, ?4);",
                               ok);
    if (!ok) {
        // Read before discard closes the connection that holds it.
        const std::string reason = sqliteReason(database_);
        insert.reset();
        discard();
        throw std::runtime_error("Can't create file: " + path + reason);
    }
    try {
        // k counts from the finest level, so levels 14, 13 and 12 take shares 0, 1 and 2 of the
        // progress.
        for (int level = range.max, k = 0; level >= range.min; --level, ++k) {
            const auto share = pyramidLevelShare(k);
            const ProgressAdaptor adaptor(progress, share[0], share[1]);
            writeLevel(source, insert.get(), level, adaptor);
            adaptor.setProgress(100);
        }
    } catch (...) {
        insert.reset();
        discard();
        throw;
    }
    // sqlite3_close refuses while a statement is open. Its result is checked, unlike that of the
    // close in discard, and on refusal the connection stays valid for reading the reason.
    insert.reset();
    const bool closed = sqlite3_close(database_) == SQLITE_OK;
    const std::string reason = closed ? std::string() : sqliteReason(database_);
    if (closed) {
        database_ = nullptr;
    }
    if (!closed || !file_.commit()) {
        const std::string why = !closed                 ? reason
                                : file_.error().empty() ? std::string()
                                                        : " (" + file_.error() + ")";
        discard();
        throw std::runtime_error("Can't write file: " + path + why);
    }
    return true;
}

void MbTilesExporter::writeLevel(const RasterSource& source, sqlite3_stmt* insert, int level,
                                 const ProgressCallback& progress) {
    const std::vector<TileIndex> tiles = listTiles(source, level, true);
    // The tile's row is stored as listed, with no flip here. All calls share one statement and its
    // bindings, so they must not overlap.
    runTileLoop(
        source, level, true, tiles, encodePngTile,
        [&](const TileIndex& tile, const std::string& bytes) {
            // SQLITE_STATIC makes SQLite read the bytes in place, which holds because the step
            // runs before this callback returns and the next call binds anew before stepping.
            const bool stored =
                sqliteOk(sqlite3_reset(insert)) && sqliteOk(sqlite3_bind_int(insert, 1, level)) &&
                sqliteOk(sqlite3_bind_int(insert, 2, static_cast<int>(tile.column))) &&
                sqliteOk(sqlite3_bind_int(insert, 3, static_cast<int>(tile.row))) &&
                sqliteOk(sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()),
                                           SQLITE_STATIC)) &&
                sqliteOk(sqlite3_step(insert));
            if (!stored) {
                // The connection is taken from the statement, not from database_, so writeLevel
                // also works with an insert prepared on another connection.
                throw std::runtime_error("Can't write tile" +
                                         (file_.path().empty() ? "" : ": " + file_.path()) +
                                         sqliteReason(sqlite3_db_handle(insert)));
            }
        },
        progress);
}

}  // namespace orb
