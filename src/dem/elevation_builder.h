#pragma once

// Builds the digital elevation model of a frame from its dense cloud, tie points or model: works
// out the output system, extent, cell size and grid, binds the source (mesh/generation's
// PointElevationSource for points, ModelElevationSource for the model), rasterises raw tiles of
// 4096 x 4096 cells with their plain 2 x 2 mean pyramids, then builds the final tiles from them
// (holes interpolated from the coarsest level of the whole DEM down, cropped to the chunk region
// and, unless extrapolated, to the area two cameras see), records the value range and metadata and
// writes the archive.
//
// Conventions: `topLeft` and `bottomRight` are the corners of the DEM in output coordinates; row
// 0 of every grid is the row at `topLeft` (normally the largest y) and column 0 the column at
// `topLeft` (the largest x for north-up south-orientated projections). The point sources
// rasterise over a rectangle with minimum below maximum; this builder hands them the normalised
// rectangle and turns the result to its own orientation.
//
// Printing: "generating <W>x<H> dem (<levels> levels, <r> resolution)" and the stage timings of
// the final tiles ("base level size: ", "base level interpolated in ", "pyramid constructed in ",
// "borders cropped in ", "tile saved in ").
// Owns: the source and the frame's data it binds (shared). Threads: one thread at a time; the
// rasterisation, reductions and masks run on the worker pool.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"
#include "document/model/data_source.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class Elevation;
class Frame;
class ModelElevationSource;
class PointElevationSource;

class ElevationBuilder {
  public:
    using TileIndex = std::pair<std::uint64_t, std::uint64_t>;

    static constexpr std::uint64_t kTileSize = 4096;
    static constexpr std::uint32_t kBlockSize = 256;
    static constexpr int kLevelCount = 10;
    // Cells rasterised beyond each side of a point block, so the filters see its surroundings.
    static constexpr std::uint64_t kBlockMargin = 10;
    // Largest grid accepted: the coarsest level, which every final tile holds whole, and the tile
    // list must fit in memory. A finer resolution is refused before anything is allocated.
    static constexpr std::uint64_t kMaxBaseCells = std::uint64_t{1} << 28;
    static constexpr std::uint64_t kMaxTiles = std::uint64_t{1} << 22;

    ElevationBuilder();
    ~ElevationBuilder();
    ElevationBuilder(const ElevationBuilder&) = delete;
    ElevationBuilder& operator=(const ElevationBuilder&) = delete;

    // What the caller asks of the build; the state file carries all but `projection`,
    // `requestedResolution` and the region, which initialize has turned into the geometry.
    struct Settings {
        // What to rasterise: the tie points, the dense cloud or the model (stored and named by
        // its code in kElevationSourceCodes); check() refuses any other source.
        DataSource sourceData = DataSource::DenseCloud;
        std::set<std::int32_t> classes;  // dense point classes; empty: all
        float nodataValue = -32767.0f;
        bool cropToCoverage = true;      // mask the final tiles to the area two cameras see
        bool fillHoles = true;           // interpolate cells without data
        bool northUp = true;             // turn south-orientated projections north up
        CoordinateSystem projection;     // requested output system; invalid: the chunk's
        double requestedResolution = 0;  // metres; honoured for the model source only
        // Requested horizontal extent in output coordinates; empty (min > max) by default.
        vector2<double> regionMin{std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::max()};
        vector2<double> regionMax{-std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max()};

        // Refuses what no build can honour, before anything is read. Fails: std::runtime_error
        // "Null data source" for a source other than the tie points, dense cloud or model;
        // std::invalid_argument "Invalid no-data value" for a value that is not finite,
        // "Invalid resolution" for a requested resolution below 0 or not finite, "Invalid
        // region" for a region bound that is NaN.
        void check() const;
    };

    Settings settings;
    // The bytes free on the disk of a folder (foundation's availableBytes): what initialize
    // judges a plan's cells against. Tests stand in a disk of the size they need.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace =
        availableBytes;

    // --- Geometry worked out by initialize ---
    CoordinateSystem crs;
    vector2<double> topLeft;
    vector2<double> bottomRight;
    double resolution = 0;  // metres
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t tileWidth = kTileSize;
    std::uint64_t tileHeight = kTileSize;
    std::uint32_t blockWidth = kBlockSize;
    std::uint32_t blockHeight = kBlockSize;
    int levelCount = kLevelCount;

    // Checks the settings, works out crs, extent, resolution, grid, tiles and levels; prepares
    // the source. The plan passes checkRasterPlan (crs/raster_plan.h) with `folder`, where the
    // tiles and the cache are written, before anything is allocated or written. In a geographic
    // system longitudes run unbroken around the region's centre, across 180° E too.
    // Fails: as Settings::check; null_frame, null_chunk; "Zero resolution"; "Empty extent" (no
    // horizontal extent from the request or the data, or no height range); "Grid size overflow"
    // (more than 2^64 cells along an axis); checkRasterPlan's refusals ("DEM of <W> x <H> cells
    // refused: ..."); "Resolution too fine: <W> x <H> cells" when the grid's coarsest level or
    // tile list would not fit in memory; the source's errors.
    void initialize(const std::shared_ptr<Frame>& frame, const std::string& folder,
                    const ProgressCallback& progress);
    // Builds the transform (chunk-internal to output) and binds the frame's data; nothing once
    // done. Fails: null_frame, null_chunk, "Unsupported datum transformation",
    // null_dense_cloud, null_point_cloud, null_model, the source's errors ("Empty extent", ...).
    void prepareSource(const std::shared_ptr<Frame>& frame);
    // A new DEM without tiles with this geometry, no-data value and the metadata
    // "elevation/source_data" and "elevation/interpolation" (0 none, 1 enabled, 2 extrapolated).
    std::shared_ptr<Elevation> createElevation() const;
    // Every tile (x, y) of the DEM, x outer, y inner.
    static std::vector<TileIndex> tileGrid(const Elevation& dem);

    // An n x m grid over the ground box from corner c0 (its cell (0, 0)) to c1, no-data where no
    // data reaches; point sources rasterise kBlockMargin cells more on every side, the model
    // draws the box itself.
    // Fails: "Null data source" when no source is bound; std::invalid_argument for a zero size
    // or corners that share an x or a y.
    typed_image<float> rasterizeBlock(const vector2<double>& c0, const vector2<double>& c1,
                                      std::uint64_t n, std::uint64_t m);
    // Writes the raw tile file of tile (x, y): the rasterised footprint and its mean pyramid.
    // Fails: null_image for an empty grid; "Can't create file: ", "Can't write image: ",
    // "Can't close image: " with the path.
    void buildRawTile(std::uint64_t x, std::uint64_t y, const std::string& path,
                      const ProgressCallback& progress);
    void buildRawTiles(const std::shared_ptr<Frame>& frame, const Elevation& raw,
                       const std::set<TileIndex>& tiles, const ProgressCallback& progress);
    // Writes the final tile file of tile (x, y) from the raw tiles of the whole DEM.
    // Fails: null_frame, null_chunk, "Image size overflow" (raw DEM of another size), the tile
    // errors above and those of Elevation::readRegion.
    void buildTile(const Elevation& raw, const std::shared_ptr<Frame>& frame, std::uint64_t x,
                   std::uint64_t y, const std::string& path, const ProgressCallback& progress);
    void buildTiles(const std::shared_ptr<Frame>& frame, const Elevation& final,
                    const Elevation& raw, const std::set<TileIndex>& tiles,
                    const ProgressCallback& progress);
    // The value range of the finished DEM from its tiles' range tags (tiles whose maximum is
    // below their minimum hold no data and are left out; a flat tile counts), and
    // "dem/resolution"; "dem/depth_downscale" and "dem/depth_filter_mode" from the dense cloud.
    // Fails: "Can't open tile: <path>".
    void finalize(const std::shared_ptr<Frame>& frame, Elevation& dem) const;
    // The whole local build: initialize, both passes, finalize, "elevation/duration", the archive
    // at `archivePath` (its folder holds the tiles; raw tiles go to its "cache" folder, removed at
    // the end). Fails: as the steps; "Can't save elevation: <path>".
    void build(const std::shared_ptr<Frame>& frame, const std::string& archivePath,
               const ProgressCallback& progress);

    // The state file of a distributed build: settings and geometry (not the source, which each step
    // prepares again), little-endian fields without header: source data (its code), class count and
    // classes, no-data value, the three flags, the system's WKT with its length, the corners,
    // resolution, size, tile and block sizes, level count. The file is written under a temporary
    // name and renamed into place. Fails: false when it cannot be written.
    [[nodiscard]] bool writeState(const std::string& path) const;
    [[nodiscard]] bool saveState(std::ostream& out) const;
    // Reads a state file into this builder, all fields or none. Extra bytes after the last field
    // are ignored. Fails: false, with `reason` saying why in a few words and the builder unchanged,
    // for a missing or short file, a source code kElevationSourceCodes does not hold, counts or
    // lengths beyond the bytes present, a system text CoordinateSystem::init refuses, or a geometry
    // initialize could not have made: corners not finite or spanning no finite extent, a resolution
    // not above 0, a NaN no-data value, sizes of zero, a level count outside 1..63, tile sizes no
    // multiple of 2^(levels - 1), or a grid whose coarsest level, tile list or one tile passes what
    // initialize accepts (kMaxBaseCells, kMaxTiles).
    [[nodiscard]] bool readState(const std::string& path, std::string* reason = nullptr);
    [[nodiscard]] bool loadState(std::istream& in, std::string* reason = nullptr);

    static std::string cacheFolder(const std::string& dir);
    static std::string rawTilePath(const std::string& dir, std::uint64_t x, std::uint64_t y);
    static std::string tilePath(const std::string& dir, std::uint64_t x, std::uint64_t y);

    // The bound point source (null before prepareSource, or for the model).
    const PointElevationSource* pointSource() const { return points_.get(); }
    // The bound model source (null before prepareSource, or for points).
    const ModelElevationSource* modelSource() const { return model_.get(); }
    const CoordinateTransform& transform() const { return transform_; }

  private:
    CoordinateTransform makeTransform(const std::shared_ptr<Frame>& frame) const;

    CoordinateTransform transform_;
    std::unique_ptr<PointElevationSource> points_;
    std::unique_ptr<ModelElevationSource> model_;
    bool sourceReady_ = false;
};

}  // namespace orb
