/*
 * Builds a DEM from a dense cloud, tie points or a model in two passes over a grid of tiles, then
 * saves it as an archive. Setup settles the coordinate system, cell size, extent and grid size,
 * and keeps them in fields that the later steps read, so it has to run first. The first pass
 * rasterizes the source into raw tiles in a cache folder; the second fills their holes, crops them
 * and writes the final tiles. The second pass reads the raw DEM across tile borders, so the raw
 * tiles must be complete before it starts.
 */
#include "dem/elevation_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "crs/projections.h"
#include "crs/raster_plan.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "dem/grid_masks.h"
#include "dem/model_elevation_source.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "formats/raster/geotiff_reader.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "mesh/generation/elevation_source.h"
#include "mesh/generation/height_grid_holes.h"

namespace orb {

namespace {

// Returns the chunk that owns the frame and never null: a null frame, a frame without a base and a
// base without a chunk all end in an exception. Some callers use it for that check alone.
std::shared_ptr<Chunk> chunkOf(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Chunk> chunk = frame->frameBase() ? frame->frameBase()->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

// Shifts that stay defined for every level a DEM can have.
std::uint64_t shiftDown(std::uint64_t v, int k) {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such a shift is answered with
    // 0, the value it would tend to.
    return k >= 64 ? 0 : v >> k;
}

// A packed copy of a window of a grid, its origin set to (x0, y0) of its level.
typed_image<float> windowOf(const typed_image<float>& grid, std::uint64_t left, std::uint64_t top,
                            std::uint64_t w, std::uint64_t h, std::int64_t x0, std::int64_t y0) {
    // The window is not checked against the grid: the caller must keep left + w and top + h within
    // its width and height.
    typed_image<float> out(w, h, 1);
    for (size_t r = 0; r < h; ++r) {
        std::copy(grid.row(top + r) + left, grid.row(top + r) + left + w, out.row(r));
    }
    out.xOrigin = x0;
    out.yOrigin = y0;
    return out;
}

}  // namespace

ElevationBuilder::ElevationBuilder() = default;
ElevationBuilder::~ElevationBuilder() = default;

std::string ElevationBuilder::cacheFolder(const std::string& dir) {
    return dir + "/cache";
}

std::string ElevationBuilder::rawTilePath(const std::string& dir, std::uint64_t x,
                                          std::uint64_t y) {
    // Raw and final tiles share their file names and differ only in folder, so writing a final
    // tile leaves the raw one intact for neighbours that still have to read it.
    return cacheFolder(dir) + "/tile-" + std::to_string(x) + "-" + std::to_string(y) + ".tif";
}

std::string ElevationBuilder::tilePath(const std::string& dir, std::uint64_t x, std::uint64_t y) {
    return dir + "/tile-" + std::to_string(x) + "-" + std::to_string(y) + ".tif";
}

// Builds the transform from the chunk's internal coordinates to the output system. It reads the
// field crs, which must be set beforehand, and it needs a frame with a base and a chunk.
CoordinateTransform ElevationBuilder::makeTransform(const std::shared_ptr<Frame>& frame) const {
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    const CoordinateSystem chunkCrs = frame->frameBase()->crs();
    if (!isDatumTransformSupported(chunkCrs.datum(), crs.datum())) {
        throw std::runtime_error("Unsupported datum transformation");
    }
    // The right-hand matrix applies first: internal coordinates go through the chunk's transform,
    // and the result is then carried from the chunk's datum to the output's.
    const Matrix4x4 m =
        datumTransform(chunkCrs.datum(), crs.datum()) * frame->frameBase()->transform().matrix();
    CoordinateTransform transform;
    if (crs.isValid()) {
        transform.set(m, crs, Matrix4x4::identity());
    } else {
        // Without a valid output system there is nothing to project into, so the transform is the
        // bare matrix.
        transform.setMatrix(m);
    }
    if (crs.isGeographic()) {
        // Longitudes centred on the region's: a survey across 180° E gets one unbroken range.
        const Region region = frame->frameBase()->region();
        // The centre is itself found with the transform built so far, so this has to follow the
        // set or setMatrix call above.
        transform.setLongitudeCentre(transform.transformPoint(region.center).x);
    }
    return transform;
}

// Binds the source data once; later calls return at once, so settings and crs must be final before
// the first one. The flag is set last, so a call that throws on missing data leaves the source
// unprepared and the next call tries again.
void ElevationBuilder::prepareSource(const std::shared_ptr<Frame>& frame) {
    if (sourceReady_) {
        return;
    }
    chunkOf(frame);
    transform_ = makeTransform(frame);
    auto source = std::make_unique<PointElevationSource>();
    source->setTransform(transform_);
    source->setClasses(settings.classes);
    source->setNoDataValue(settings.nodataValue);
    switch (settings.sourceData) {
        case DataSource::DenseCloud: {
            auto cloud = frame->denseCloud();
            if (!cloud) {
                throw null_dense_cloud();
            }
            source->setDenseCloud(cloud);
            break;
        }
        case DataSource::TiePoints: {
            auto points = frame->pointCloud();
            if (!points) {
                throw null_point_cloud();
            }
            source->extractPoints(points);
            break;
        }
        case DataSource::Model: {
            auto model = frame->model();
            if (!model) {
                throw null_model();
            }
            // A model needs its own kind of source; the point source made above is then dropped
            // when this method returns.
            auto modelSource = std::make_unique<ModelElevationSource>();
            modelSource->setTransform(transform_);
            modelSource->setNoDataValue(settings.nodataValue);
            modelSource->setModel(model);
            model_ = std::move(modelSource);
            break;
        }
        default:
            break;  // binds nothing
    }
    // For a model points_ stays unset, and other methods choose their path by testing model_.
    if (settings.sourceData != DataSource::Model) {
        points_ = std::move(source);
    }
    sourceReady_ = true;
}

// Refuses settings the build can't work with before any data is touched. A NaN or infinite no-data
// value is refused here, as is a negative resolution; a resolution of 0 passes and means that none
// was requested.
void ElevationBuilder::Settings::check() const {
    if (sourceData != DataSource::TiePoints && sourceData != DataSource::DenseCloud &&
        sourceData != DataSource::Model) {
        throw std::runtime_error("Null data source");
    }
    if (!std::isfinite(nodataValue)) {
        throw std::invalid_argument("Invalid no-data value");
    }
    if (!std::isfinite(requestedResolution) || requestedResolution < 0) {
        throw std::invalid_argument("Invalid resolution");
    }
    // Only NaN is refused. A region whose minimum exceeds its maximum passes, because initialize
    // reads it as "no region given" and falls back to the data's extent.
    if (std::isnan(regionMin.x) || std::isnan(regionMin.y) || std::isnan(regionMax.x) ||
        std::isnan(regionMax.y)) {
        throw std::invalid_argument("Invalid region");
    }
}

// Turns the settings and the source into the fixed geometry of the DEM: coordinate system,
// resolution, size and corners. The geometry fields are assigned at the end, after the checks, so
// a refused setup leaves them as they were.
void ElevationBuilder::initialize(const std::shared_ptr<Frame>& frame, const std::string& folder,
                                  const ProgressCallback& /*progress*/) {
    settings.check();
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    // Has to come before prepareSource, whose transform is built from crs.
    crs = settings.projection.isValid() ? settings.projection : frame->frameBase()->crs();
    prepareSource(frame);
    const CoordinateTransform t = transform_;
    const ChunkTransform chunkTransform = frame->frameBase()->transform();
    double r = 0;
    // The requested resolution counts for a model only. For points, or a model with no request,
    // the source's own resolution is in internal units, and the chunk's scale turns it into the
    // units of r.
    if (settings.sourceData == DataSource::Model && settings.requestedResolution != 0) {
        r = settings.requestedResolution;
    } else {
        r = (model_ ? model_->resolution() : points_->resolution()) * chunkTransform.scale();
    }
    // Written as !(r > 0) so that NaN is refused too; r <= 0 would be false for it.
    if (!(r > 0) || !std::isfinite(r)) {
        throw std::runtime_error("Zero resolution");
    }
    Box3 box = emptyBox();
    const Region region = frame->frameBase()->region();
    // A region with all three sizes zero counts as unset, and the extent then comes from the
    // source itself.
    if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0) {
        for (int k = 0; k < 8; ++k) {
            // Each bit of k picks the side on one axis: k = 5 is binary 101 and gives -x, +y, -z.
            // All eight corners are needed because the region may be rotated and the transform
            // need not keep its edges parallel to the axes.
            const vector3<double> local{(k & 1 ? -0.5 : 0.5) * region.size.x,
                                        (k & 2 ? -0.5 : 0.5) * region.size.y,
                                        (k & 4 ? -0.5 : 0.5) * region.size.z};
            const vector3<double> corner = region.rot * local;
            addToBox(box, t.transformPoint({region.center.x + corner.x, region.center.y + corner.y,
                                            region.center.z + corner.z}));
        }
    } else {
        box = model_ ? model_->extent() : points_->extent();
    }
    // The box holds its minimum in elements 0 to 2 and its maximum in 3 to 5, in x, y, z order.
    double x0 = box[0], y0 = box[1], x1 = box[3], y1 = box[4];
    // A given region replaces the horizontal extent only; the heights still come from the box.
    if (settings.regionMin.x <= settings.regionMax.x &&
        settings.regionMin.y <= settings.regionMax.y) {
        x0 = settings.regionMin.x;
        y0 = settings.regionMin.y;
        x1 = settings.regionMax.x;
        y1 = settings.regionMax.y;
    } else if (x0 > x1 || y0 > y1) {
        throw std::runtime_error("Empty extent");
    }
    // Tested even when a given region replaced x and y, since the height range below is still
    // taken from the box.
    if (box[2] > box[5]) {
        throw std::runtime_error("Empty extent");
    }
    // Metres per output unit at the centre of the extent.
    const vector3<double> internalCentre =
        t.inverseTransformPoint({(x0 + x1) / 2, (y0 + y1) / 2, (box[2] + box[5]) / 2});
    const Matrix4x4 m = chunkTransform.matrix();
    double g[4];
    for (int i = 0; i < 4; ++i) {
        // The centre is multiplied as a homogeneous point, so the first three sums count only
        // after division by the fourth.
        g[i] = m(i, 0) * internalCentre.x + m(i, 1) * internalCentre.y +
               m(i, 2) * internalCentre.z + m(i, 3);
    }
    const auto [mx, my] = crs.metersPerUnitAt({g[0] / g[3], g[1] / g[3], g[2] / g[3]});
    // Cell size in output units. With r = 0.5 and 100000 metres per unit, sx is 0.000005. The two
    // axes are scaled apart because a unit can be longer along one than along the other.
    const double sx = r / mx;
    const double sy = r / my;
    const double cellsX = (x1 - x0) / sx;
    const double cellsY = (y1 - y0) / sy;
    // The negated comparisons also catch NaN. Counts up to and including 2^64 go on to the clamp
    // below.
    if (!(cellsX <= std::ldexp(1.0, 64)) || !(cellsY <= std::ldexp(1.0, 64))) {
        throw std::runtime_error("Grid size overflow");
    }
    // The count is cut to whole cells, with at least 2 per axis: 10.9 cells become 10 and 0.4
    // become 2. Exactly 2^64 doesn't fit the type and converting it would be undefined, hence the
    // clamp.
    const std::uint64_t w = std::max<std::uint64_t>(
        2, cellsX >= std::ldexp(1.0, 64) ? UINT64_MAX : static_cast<std::uint64_t>(cellsX));
    const std::uint64_t h = std::max<std::uint64_t>(
        2, cellsY >= std::ldexp(1.0, 64) ? UINT64_MAX : static_cast<std::uint64_t>(cellsY));
    RasterPlan plan;
    plan.what = "DEM";
    plan.width = w;
    plan.height = h;
    plan.bytesPerCell = sizeof(float);
    plan.crs = crs;
    plan.minX = x0;
    plan.minY = y0;
    // The far edges are worked out again from the whole cell count, so they may differ from x1 and
    // y1: with 10.9 cells cut to 10, the raster ends 0.9 of a cell short. The corners set below
    // use the same sums.
    plan.maxX = x0 + static_cast<double>(w) * sx;
    plan.maxY = y0 + static_cast<double>(h) * sy;
    plan.surfaceHeight = (box[2] + box[5]) / 2;
    plan.folder = folder;
    checkRasterPlan(plan, freeSpace(folder));
    // The final pass holds the coarsest level whole and the build keeps one record per tile:
    // a resolution whose grid would not fit is refused here, before anything is allocated.
    const long double baseCells = static_cast<long double>(shiftDown(w, kLevelCount - 1) + 1) *
                                  static_cast<long double>(shiftDown(h, kLevelCount - 1) + 1);
    // The products are taken in long double because 64-bit integers could wrap for huge grids and
    // slip under the limits. Adding 1 makes this an upper bound: a width that is an exact multiple
    // of the tile size counts one column too many.
    const long double tileCount =
        static_cast<long double>(w / kTileSize + 1) * static_cast<long double>(h / kTileSize + 1);
    if (baseCells > static_cast<long double>(kMaxBaseCells) ||
        tileCount > static_cast<long double>(kMaxTiles)) {
        throw std::runtime_error("Resolution too fine: " + std::to_string(w) + " x " +
                                 std::to_string(h) + " cells");
    }
    logOut() << "generating " << w << "x" << h << " dem (" << kLevelCount << " levels, " << r
             << " resolution)" << std::endl;
    const double xe = x0 + static_cast<double>(w) * sx;
    const double ye = y0 + static_cast<double>(h) * sy;
    const int method = crs.isHorizontal() ? crs.projectionMethod() : 0;
    // In these two projections x grows westwards and y southwards. To have north at the top, the
    // first column must lie at the largest x and the first row at the smallest y, so both axes run
    // opposite to the usual case.
    const bool southUp =
        settings.northUp && crs.isHorizontal() &&
        (method == static_cast<int>(ProjectionMethod::TransverseMercatorSouthOrientated) ||
         method == static_cast<int>(ProjectionMethod::Krovak));
    if (southUp) {
        topLeft = {xe, y0};
        bottomRight = {x0, ye};
    } else {
        topLeft = {x0, ye};
        bottomRight = {xe, y0};
    }
    resolution = r;
    width = w;
    height = h;
    levelCount = kLevelCount;
    tileWidth = tileHeight = kTileSize;
}

// Makes a DEM with the geometry and settings of this builder but no tiles. The build uses it for
// the raw and the final DEM, and the tile methods use it as a throwaway description of the grid,
// so initialize must have run.
std::shared_ptr<Elevation> ElevationBuilder::createElevation() const {
    auto dem = std::make_shared<Elevation>();
    dem->setCoordinateSystem(crs);
    dem->setSize(width, height);
    dem->setTileSize(tileWidth, tileHeight);
    dem->setLevelCount(levelCount);
    dem->setExtent(topLeft, bottomRight);
    dem->setNodataValue(settings.nodataValue);
    dem->meta()->setValue(
        "elevation/source_data",
        std::to_string(dataSourceCode(settings.sourceData, kElevationSourceCodes)));
    // "0" stands for holes left open, "1" for holes filled and then cropped to camera coverage,
    // "2" for holes filled without that crop.
    dem->meta()->setValue("elevation/interpolation",
                          !settings.fillHoles ? "0" : (settings.cropToCoverage ? "1" : "2"));
    return dem;
}

std::vector<ElevationBuilder::TileIndex> ElevationBuilder::tileGrid(const Elevation& dem) {
    std::vector<TileIndex> tiles;
    // Also keeps the divisions below from dividing by zero.
    if (dem.tileWidth() == 0 || dem.tileHeight() == 0) {
        return tiles;
    }
    // Rounds up so that a partial last column gets a tile: 1000 cells in tiles of 256 give 1255 /
    // 256 = 4 columns. The result runs column by column, with y changing fastest.
    for (std::uint64_t x = 0; x < (dem.width() + dem.tileWidth() - 1) / dem.tileWidth(); ++x) {
        for (std::uint64_t y = 0; y < (dem.height() + dem.tileHeight() - 1) / dem.tileHeight();
             ++y) {
            tiles.emplace_back(x, y);
        }
    }
    return tiles;
}

// Rasterizes n by m cells between two opposite corners, where c0 belongs to the first column and
// row and c1 to the far side. Either axis may run downwards, and the grid returned follows the
// direction from c0 to c1.
typed_image<float> ElevationBuilder::rasterizeBlock(const vector2<double>& c0,
                                                    const vector2<double>& c1, std::uint64_t n,
                                                    std::uint64_t m) {
    if (!points_ && !model_) {
        throw std::runtime_error("Null data source");
    }
    if (n == 0 || m == 0 || c0.x == c1.x || c0.y == c1.y) {
        throw std::invalid_argument("Empty block");
    }
    // The model takes the corners as they are, without the margin and flips that the points need.
    if (model_) {
        typed_image<float> grid(n, m, 1);
        model_->rasterize(grid, c0, c1);
        return grid;
    }
    // The steps keep their sign, so subtracting at c0 and adding at c1 widens the block outwards
    // in either direction: for x from 100 down to 90 in 10 cells dx is -1, and a margin of 2 would
    // give 102 down to 88.
    const double dx = (c1.x - c0.x) / static_cast<double>(n);
    const double dy = (c1.y - c0.y) / static_cast<double>(m);
    const std::uint64_t e = kBlockMargin;
    const vector2<double> a{c0.x - e * dx, c0.y - e * dy};
    const vector2<double> b{c1.x + e * dx, c1.y + e * dy};
    typed_image<float> wide(n + 2 * e, m + 2 * e, 1);
    // The sources take the rectangle with its minimum below its maximum and put row 0 at the
    // minimum y; a DEM's first row is at its top, usually the maximum: normalise, then turn.
    points_->rasterizePoints(wide.data, wide.width, wide.height,
                             {std::min(a.x, b.x), std::min(a.y, b.y)},
                             {std::max(a.x, b.x), std::max(a.y, b.y)});
    if (a.y > b.y) {
        flipRows(wide);
    }
    if (a.x > b.x) {
        flipColumns(wide);
    }
    // Cuts the margin off again. The cells at the block's border were thus computed as inner cells
    // of a wider grid, with the points just beyond the block at hand. The margin is equal on all
    // sides, so the flips don't shift this window.
    return windowOf(wide, e, e, n, m, 0, 0);
}

// Rasterizes the tile's full-resolution cells and writes them with their coarser levels. Needs a
// prepared source and the geometry from initialize.
void ElevationBuilder::buildRawTile(std::uint64_t x, std::uint64_t y, const std::string& path,
                                    const ProgressCallback& progress) {
    const std::shared_ptr<Elevation> geometry = createElevation();
    const Elevation& dem = *geometry;
    std::uint64_t x0, y0, x1, y1;
    if (!dem.tileFootprint({x, y, std::string()}, x0, y0, x1, y1)) {
        throw std::invalid_argument("Tile outside the elevation raster");
    }
    const GroundWindow window = groundWindow(dem, 0, x0, y0, x1 - x0, y1 - y0);
    const typed_image<float> grid = rasterizeBlock(window.first, window.second, x1 - x0, y1 - y0);
    if (grid.empty()) {
        throw null_image();
    }
    writeTilePyramid(path, dem, x, y, grid, false);
    progress.setProgress(100);
}

void ElevationBuilder::buildRawTiles(const std::shared_ptr<Frame>& frame, const Elevation& raw,
                                     const std::set<TileIndex>& tiles,
                                     const ProgressCallback& progress) {
    // Does nothing if initialize already bound the source.
    prepareSource(frame);
    // The floor of 1 keeps the division defined for an empty set.
    const double n = static_cast<double>(std::max<size_t>(1, tiles.size()));
    size_t i = 0;
    for (const Elevation::Tile& tile : raw.tiles()) {
        if (tiles.count({tile.x, tile.y}) == 0) {
            continue;
        }
        // Gives each tile an equal slice of the progress: of 4 tiles, the second reports between
        // 25 and 50.
        const ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        buildRawTile(tile.x, tile.y, tile.path, part);
        ++i;
    }
}

// Makes one final tile with all its levels: fills holes from the coarsest level down to the
// finest, crops each level, then cuts out the tile proper. It reads heights from the raw DEM and
// not from other final tiles, so final tiles can be built in any order.
void ElevationBuilder::buildTile(const Elevation& raw, const std::shared_ptr<Frame>& frame,
                                 std::uint64_t x, std::uint64_t y, const std::string& path,
                                 const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    const CoordinateTransform transform = makeTransform(frame);
    const std::shared_ptr<Elevation> geometry = createElevation();
    const Elevation& dem = *geometry;
    const int t = raw.levelCount() - 1;
    if (t < 0 || t > Elevation::kMaxLevel) {
        throw std::runtime_error("Image size overflow");
    }
    // The tile's first cell at full resolution; shifting it right by k gives its place on level k.
    const std::uint64_t X0 = x * tileWidth;
    const std::uint64_t Y0 = y * tileHeight;

    // The coarsest level is read whole: a raw DEM whose size does not fit (another builder's,
    // or a damaged archive) is refused before anything is allocated.
    if (static_cast<long double>(raw.width(t)) * static_cast<long double>(raw.height(t)) >
        static_cast<long double>(kMaxBaseCells)) {
        throw std::runtime_error("Image size overflow");
    }
    auto start = internal::StageClock::now();
    typed_image<float> base;
    // This level covers the whole DEM and not just the tile, so a hole wider than a tile is filled
    // from data on its far sides, and neighbouring tiles start from the same filled base.
    raw.readRegion(t, 0, 0, raw.width(t), raw.height(t), base);
    logOut() << "base level size: " << base.width << " x " << base.height << std::endl;
    if (settings.fillHoles) {
        interpolateHoles(base.data, base.width, base.height, settings.nodataValue);
    }
    logOut() << "base level interpolated in " << internal::secondsSince(start) << " sec"
             << std::endl;

    start = internal::StageClock::now();
    std::vector<typed_image<float>> levels(static_cast<size_t>(t) + 1);
    // Runs from coarse to fine because each level's holes are filled from the level above it,
    // which must already be complete.
    for (int k = t; k >= 0; --k) {
        std::uint64_t lx0, lx1, ly0, ly1;
        if (k > 0) {
            // Levels above 0 get one extra cell on each side, cut at the raster's edge, so the
            // finer level has coarse neighbours at its border. For X0 = 512, a tile of 256 and k =
            // 2 the range is 127 to 193. The signed cast matters for X0 = 0, where an unsigned 0 -
            // 1 would wrap to a huge value.
            lx0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(X0 >> k) - 1);
            lx1 = std::min(dem.width(k), ((X0 + tileWidth) >> k) + 1);
            ly0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(Y0 >> k) - 1);
            ly1 = std::min(dem.height(k), ((Y0 + tileHeight) >> k) + 1);
        } else {
            // Level 0 needs no extra cells, as no finer level is filled from it.
            lx0 = X0;
            lx1 = std::min(dem.width(0), X0 + tileWidth);
            ly0 = Y0;
            ly1 = std::min(dem.height(0), Y0 + tileHeight);
        }
        if (lx1 <= lx0 || ly1 <= ly0) {
            throw std::invalid_argument("Tile outside the elevation raster");
        }
        typed_image<float>& level = levels[static_cast<size_t>(k)];
        if (k == t) {
            // The window was clipped to this builder's geometry, while the base has the raw DEM's
            // size; if the two disagree, windowOf would read past the base.
            if (lx1 > base.width || ly1 > base.height) {
                throw std::runtime_error("Image size overflow");
            }
            level = windowOf(base, lx0, ly0, lx1 - lx0, ly1 - ly0, 0, 0);
        } else {
            raw.readRegion(k, lx0, ly0, lx1 - lx0, ly1 - ly0, level);
        }
        // The origin records where the window lies on its level. The ground windows and the final
        // cut below rely on it, so it is set again here after windowOf left it at 0.
        level.xOrigin = static_cast<std::int64_t>(lx0);
        level.yOrigin = static_cast<std::int64_t>(ly0);
        if (k < t && settings.fillHoles) {
            fillHolesFromCoarser(level, levels[static_cast<size_t>(k) + 1], settings.nodataValue);
        }
    }
    logOut() << "pyramid constructed in " << internal::secondsSince(start) << " sec" << std::endl;

    start = internal::StageClock::now();
    const Region region = frame->frameBase()->region();
    // Cropping waits until all levels are filled: filling also puts heights outside the region,
    // and a coarse level cropped too early would have no heights to give the finer one near the
    // border.
    for (int k = 0; k <= t; ++k) {
        typed_image<float>& level = levels[static_cast<size_t>(k)];
        const GroundWindow w =
            groundWindow(dem, k, static_cast<std::uint64_t>(level.xOrigin),
                         static_cast<std::uint64_t>(level.yOrigin), level.width, level.height);
        cropToRegion(level, transform, w.first, w.second, region, settings.nodataValue);
        if (settings.cropToCoverage) {
            maskByCameraCoverage(level, *chunk, transform, w.first, w.second, 2,
                                 settings.nodataValue);
        }
    }
    logOut() << "borders cropped in " << internal::secondsSince(start) << " sec" << std::endl;

    start = internal::StageClock::now();
    std::vector<typed_image<float>> tileLevels;
    for (int l = 0; l <= t; ++l) {
        const typed_image<float>& level = levels[static_cast<size_t>(l)];
        const std::uint64_t xl = X0 >> l;
        const std::uint64_t yl = Y0 >> l;
        // Size of the tile on this level, less at the right and bottom edges of the raster. For X0
        // = 512, a tile of 256 and l = 2, xl is 128 and nl at most 64.
        const std::uint64_t nl = std::min(tileWidth >> l, dem.width(l) - xl);
        const std::uint64_t ml = std::min(tileHeight >> l, dem.height(l) - yl);
        // Subtracting the origin turns a position on the level into one in the window, which drops
        // the extra border cells: with xl = 128 and an origin of 127 the cut starts at column 1.
        tileLevels.push_back(windowOf(level, xl - static_cast<std::uint64_t>(level.xOrigin),
                                      yl - static_cast<std::uint64_t>(level.yOrigin), nl, ml, 0,
                                      0));
    }
    writeTileLevels(path, dem, x, y, tileLevels, true);
    logOut() << "tile saved in " << internal::secondsSince(start) << " sec" << std::endl;
    progress.setProgress(100);
}

// Builds those tiles of the final DEM whose index is in the set; indices the DEM doesn't list are
// passed over. The final DEM supplies the output paths, the raw one the heights, and the raw one
// must be complete even for a small set, as buildTile reads its whole coarsest level.
void ElevationBuilder::buildTiles(const std::shared_ptr<Frame>& frame, const Elevation& final,
                                  const Elevation& raw, const std::set<TileIndex>& tiles,
                                  const ProgressCallback& progress) {
    const double n = static_cast<double>(std::max<size_t>(1, tiles.size()));
    size_t i = 0;
    for (const Elevation::Tile& tile : final.tiles()) {
        if (tiles.count({tile.x, tile.y}) == 0) {
            continue;
        }
        const ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        buildTile(raw, frame, tile.x, tile.y, tile.path, part);
        ++i;
    }
}

// Completes the DEM's description from the tiles on disk, so it must follow the writing of the
// tiles. The range comes from the bounds stored in each tile, without reading the cells again. The
// frame may be null; then only the range and resolution are set.
void ElevationBuilder::finalize(const std::shared_ptr<Frame>& frame, Elevation& dem) const {
    // Starts inverted so that the first valid tile replaces both bounds. The upper one starts at
    // -max() because min() of a float type is its smallest positive normal value, which would hide
    // a DEM lying wholly below zero.
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (const Elevation::Tile& tile : dem.tiles()) {
        TiffReader reader;
        if (!reader.open(tile.path) || !reader.setDirectory(0)) {
            throw std::runtime_error("Can't open tile: " + tile.path);
        }
        const float tileMin = static_cast<float>(reader.minSampleValue);
        const float tileMax = static_cast<float>(reader.maxSampleValue);
        // A tile without valid cells carries the inverted range; a flat tile (equal bounds)
        // is valid data and must count, or a flat DEM would end with no range at all.
        if (tileMax >= tileMin) {
            lo = std::min(lo, tileMin);
            hi = std::max(hi, tileMax);
        }
    }
    dem.setRange(lo, hi);
    dem.meta()->setValue("dem/resolution", doubleToString(resolution));
    if (!frame) {
        return;
    }
    std::shared_ptr<MetaData> source;
    std::string prefix;
    // Tie points have no entry here, so a DEM made from them gets no depth settings.
    if (settings.sourceData == DataSource::DenseCloud && frame->denseCloud()) {
        source = frame->denseCloud()->meta();
        prefix = "dense_cloud/";
    } else if (settings.sourceData == DataSource::Model && frame->model()) {
        source = frame->model()->meta();
        prefix = "model/";
    }
    if (!source) {
        return;
    }
    // Copies a value under a new prefix if the source has it: "dense_cloud/depth_downscale"
    // becomes "dem/depth_downscale".
    for (const char* name : {"depth_downscale", "depth_filter_mode"}) {
        if (source->contains(prefix + name)) {
            dem.meta()->setValue(std::string("dem/") + name, source->value(prefix + name));
        }
    }
}

// Runs the whole build and leaves the archive with its tiles beside it. An exception on the way
// leaves the cache folder and the tiles written so far in place.
void ElevationBuilder::build(const std::shared_ptr<Frame>& frame, const std::string& archivePath,
                             const ProgressCallback& progress) {
    const auto start = internal::StageClock::now();
    const std::string dir = directoryName(archivePath);
    initialize(frame, dir, progress);
    (void)makeDirectory(dir);               // the callers pass an existing folder
    (void)makeDirectory(cacheFolder(dir));  // a failure shows when the first tile is created
    const std::shared_ptr<Elevation> raw = createElevation();
    // Both DEMs are listed from this one grid, so each final tile has a raw tile of the same
    // index.
    const std::vector<TileIndex> grid = tileGrid(*raw);
    for (const auto& [x, y] : grid) {
        raw->addTile({x, y, rawTilePath(dir, x, y)});
    }
    const std::set<TileIndex> all(grid.begin(), grid.end());
    buildRawTiles(frame, *raw, all, ProgressAdaptor(progress, 0, 50));
    const std::shared_ptr<Elevation> final = createElevation();
    for (const auto& [x, y] : grid) {
        final->addTile({x, y, tilePath(dir, x, y)});
    }
    buildTiles(frame, *final, *raw, all, ProgressAdaptor(progress, 50, 100));
    finalize(frame, *final);
    // Set before the archive is written so that it is stored there; the time for writing the
    // archive is therefore not counted.
    final->meta()->setValue("elevation/duration", doubleToString(internal::secondsSince(start)));
    if (!final->writeArchive(archivePath, ProgressCallback())) {
        throw std::runtime_error("Can't save elevation: " + archivePath);
    }
    (void)removeDirectoryTree(cacheFolder(dir));  // a leftover cache costs space only
}

}  // namespace orb
