#pragma once

// The digital elevation model (DEM) of a frame: a georeferenced raster of 32-bit float heights
// organised as a pyramid of levels. The pixels live in tile files on disk (one GeoTIFF per block
// of the level-0 grid, directory L holding level L of the block); the component holds the grid
// geometry, the tile list, the value range, the no-data value, the coordinate system and the
// processing metadata, and is stored in the archive "elevation.zip" (one stored "doc.xml", root
// "elevation") with the tile paths relative to the archive's folder.
//
// Grid geometry: level-0 pixel (c, r) starts at x = left + c (right - left) / width and
// y = top + r (bottom - top) / height (the extent is given by pixel edges). Level L has
// ceil(width / 2^L) x ceil(height / 2^L) pixels over the same corner (left, top); its last column
// and row may reach past the level-0 extent. Tile (x, y) covers level-0 columns
// [x tileWidth, min((x + 1) tileWidth, width)) and rows likewise; at level L its image has the
// ceiling of that footprint over 2^L pixels and starts at level-L pixel
// (x tileWidth / 2^L, y tileHeight / 2^L), truncated. Blocks without a tile hold no data.
//
// Confinement: tile paths read from an archive are resolved against the archive's folder and
// must lie inside it (document/components/tiled_raster.h): an absolute path, or one that leads
// out through ".." or links, is dropped.
//
// Owns: its fields and metadata; the tile files belong to the DEM's folder, not to the object.
// Threads: `load` may be called from several threads at once; `readRegion` and
// `hasTilesInRegion` may run concurrently with each other; setters, `addTile`, `writeArchive`
// and `copyTo` are for one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/components/tiled_raster.h"
#include "document/model/frame_component.h"
#include "document/model/signal.h"
#include "formats/raster/tiled_grid.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class MetaData;
class XMLDocument;

class Elevation : public ElevationSlot, public std::enable_shared_from_this<Elevation> {
  public:
    // One stored tile: its column and row in the tile grid and the absolute path of its file.
    struct Tile {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::string path;
    };

    // The no-data value of a new DEM.
    static constexpr float kDefaultNoData = -32767.0f;
    // Levels readRegion can address (2^level must fit the 64-bit window arithmetic).
    static constexpr int kMaxLevel = TiledGrid::kMaxLevel;
    // Most level-0 cells an archive may state: their 4-byte heights must have a byte count that
    // 64 bits can address (the same bound readRegion sets on one window).
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 62;

    // Empty, in memory: loaded and modified, no path, empty metadata, no-data -32767, the empty
    // range (min the largest float, max its negative), every size 0, no system.
    Elevation();
    // The same bound to the archive at `path`, neither loaded nor modified; reads nothing.
    explicit Elevation(const std::string& path);
    ~Elevation() override;

    // --- Geometry (level 0 is full resolution) ---
    // ceil(width / 2^level); 0 for a width of 0. Levels outside 0..kMaxLevel give 0 (beyond the
    // top) or the level-0 size (negative).
    std::uint64_t width(int level = 0) const;
    std::uint64_t height(int level = 0) const;
    // (left, top) at every level.
    vector2<double> topLeft(int level = 0) const;
    // (right, bottom) at level 0; the far corner of the padded level grid above it:
    // left + (right - left) width(L) 2^L / width, and likewise in y.
    vector2<double> bottomRight(int level = 0) const;
    // Ground size of one pixel of the level in metres: the mean over x and y of the extent in
    // metres (CoordinateSystem::metersPerUnit at the level's centre) over the pixel count; 0 for
    // a DEM without pixels.
    double resolution(int level = 0) const;
    std::uint64_t tileWidth() const { return tileWidth_; }
    std::uint64_t tileHeight() const { return tileHeight_; }
    int levelCount() const { return levelCount_; }
    float nodataValue() const { return nodata_; }
    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    const CoordinateSystem& crs() const { return crs_; }
    const std::vector<Tile>& tiles() const { return tiles_; }
    std::shared_ptr<MetaData> meta() const { return meta_; }

    // --- Setters: change their fields only (no modified flag, no notification) ---
    void setCoordinateSystem(const CoordinateSystem& crs) { crs_ = crs; }
    void setSize(std::uint64_t width, std::uint64_t height);
    void setTileSize(std::uint64_t width, std::uint64_t height);
    void setLevelCount(int count) { levelCount_ = count; }
    void setNodataValue(float value) { nodata_ = value; }
    void setRange(float minimum, float maximum);
    // (left, top) and (right, bottom).
    void setExtent(const vector2<double>& topLeft, const vector2<double>& bottomRight);
    void addTile(const Tile& tile) { tiles_.push_back(tile); }

    // --- Pixels ---
    // The level-0 footprint of a tile: columns [x0, x1) and rows [y0, y1). False for a tile
    // that lies outside the raster or whose position overflows (it holds no data).
    bool tileFootprint(const Tile& tile, std::uint64_t& x0, std::uint64_t& y0, std::uint64_t& x1,
                       std::uint64_t& y1) const;
    // Whether some tile's footprint overlaps (not only touches) the window of w x h pixels at
    // column x, row y of the level. False without tiles.
    bool hasTilesInRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                          std::uint64_t h) const;
    // Fills `out` (made w x h with one channel unless it already is; then written in place,
    // through its stride) with that window of the level: 0 everywhere first, then the overlap of
    // every tile in list order (a later tile wins). Parts outside the raster, in the level's
    // overhang or over blocks without a tile stay 0 (not the no-data value).
    // Fails: std::bad_alloc for a window of 2^62 pixels or more; std::runtime_error "Invalid
    // level" for a level outside 0..kMaxLevel; "Can't open tile: <path>" when a tile the window
    // meets cannot be opened or lacks the level; "Can't read tile: <path>" when it cannot be read
    // or does not hold one channel of floats of the expected size. `out` may then be partly
    // written.
    void readRegion(int level, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    typed_image<float>& out) const;

    // --- Lifecycle (FrameComponent) ---
    // Reads the archive unless loaded (the frame turns false into disk_io_error). The document
    // is read whole before anything changes.
    // Fails: false when the archive cannot be opened, "doc.xml" is missing, empty or does not
    // parse, the root is not "elevation" or has no "params"; and, printing "Can't read elevation
    // <path>: <reason>" on the error log, when the parameters cannot describe a DEM (the grid
    // checks of formats/raster/tiled_grid_xml.h: an extent not finite, a level count outside
    // 0..kMaxLevel + 1, tiles with a zero tile size; then no pixels or no levels, more than
    // kMaxCells cells, a NaN no-data value or range). The DEM stays unloaded and unchanged.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    bool isLoaded() const override { return loaded_.load(); }
    std::string archivePath() const override;
    bool isModified() const { return modified_.load(); }
    void setModified(bool modified) { modified_ = modified; }
    // 1 plus the byte sizes of the tile files (an unreadable file counts 0).
    std::uint64_t dataSize() const override;
    std::uint64_t modifiedDataSize() const override { return modified_ ? dataSize() : 0; }
    // Writes the archive at `path` (tile paths relative to its folder; the tile files are not
    // moved) unless `path` is the own path and nothing changed; then binds the DEM to it.
    // A DEM never loaded is read first. Fails: false for an empty path, a failed read or write;
    // path, flags and any archive at `path` unchanged.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    // A loaded, modified DEM of no path with the same fields, metadata and tile list (the same
    // tile files). Fails: disk_io_error "Can't read project: <path>" when loading fails.
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // copyTo(path), then the copy's writeArchive(path). Fails: null; this DEM unchanged.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // The first of its files that is missing or cut short, named, with why (see FrameComponent).
    std::string damagedData() const override;
    // A new in-memory DEM whose tile files are copied into the folder of `path` (created when
    // missing), each under its own file name, with progress split by file size; its path is
    // `path`, and it is written later (writeArchive). Copying into the DEM's own folder keeps
    // each file in place. Fails: null, before copying anything, when two tiles have one file
    // name (one would overwrite the other); null when a copy fails (files copied before stay).
    std::shared_ptr<Elevation> copyTo(const std::string& path,
                                      const ProgressCallback& progress) const;
    std::shared_ptr<Chunk> chunk() const;

    // --- Notifications ---
    bool blockNotifications(bool block) { return blocked_.exchange(block); }
    bool notificationsBlocked() const { return blocked_.load(); }
    // Calls every elevation listener with this DEM unless blocked.
    void notifyModified();
    // The process-wide list of elevation listeners, called in connection order.
    static sigslot::signal1<Elevation*>& modifiedSignal();

  private:
    // The tile geometry and the extent of the current fields.
    TiledGrid grid() const;
    GridExtent extent() const { return {left_, top_, right_, bottom_}; }
    [[nodiscard]] bool readArchive();
    XMLDocument buildDocument(const std::string& archive) const;
    void copyFieldsTo(Elevation& target) const;
    void bindPath(const std::string& path);

    CoordinateSystem crs_;
    double left_ = 0;
    double top_ = 0;
    double right_ = 0;
    double bottom_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t tileWidth_ = 0;
    std::uint64_t tileHeight_ = 0;
    float nodata_ = kDefaultNoData;
    float minValue_;
    float maxValue_;
    int levelCount_ = 0;
    std::vector<Tile> tiles_;
    ArchiveBinding binding_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::shared_ptr<MetaData> meta_;
    std::atomic<bool> blocked_{false};
};

}  // namespace orb
