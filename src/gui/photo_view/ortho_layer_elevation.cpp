/*
 * Turns the elevation model's heights into coloured tiles and answers the height at a point from
 * those same tiles. setElevation builds a new loader for each model: its callback runs readTile,
 * which marks uncovered cells, then renderTile, which colours them with the help of hillshade. The
 * cache levels must be filled between creating the loader and starting it, since a key's level is
 * an index into them. paint requests tiles and wakes the loader, and valueAt reads the raw heights
 * the tiles keep. The shading flag is shared between this object and the callback, so a switch
 * needs no new loader.
 */
#include "gui/photo_view/ortho_layer_elevation.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "dem/elevation.h"
#include "foundation/colour_ramp.h"

namespace orb {

OrthoLayerElevation::OrthoLayerElevation(QObject* parent) : QObject(parent) {}

OrthoLayerElevation::~OrthoLayerElevation() {
    if (loader_) {
        loader_->stop();
    }
}

// The old loader goes together with its cache, so no tile of the previous model can be found under
// the new one. With null, nodata_ keeps its last value and valueAt returns that.
void OrthoLayerElevation::setElevation(const std::shared_ptr<Elevation>& elevation) {
    if (loader_) {
        loader_->stop();
        loader_.reset();
    }
    elevation_ = elevation;
    if (!elevation) {
        return;
    }
    nodata_ = elevation->nodataValue();
    const float nodata = nodata_, lo = elevation->minValue(), hi = elevation->maxValue();
    std::shared_ptr<Elevation> dem = elevation;
    // A pixel's ground size per level in the unit of the coordinate system, as the heights are;
    // where the model gives none, the level's extent over its pixels.
    std::vector<double> cellSizes;
    const double unit = elevation->crs().distanceUnit().factor;
    for (int l = 0; l < std::max(1, elevation->levelCount()); ++l) {
        double cell = unit > 0 ? elevation->resolution(l) / unit : 0;
        // Written as a negated comparison so that NaN takes the fallback too.
        if (!(cell > 0) || !std::isfinite(cell)) {
            const auto tl = elevation->topLeft(l);
            const auto br = elevation->bottomRight(l);
            const double w = double(std::max<std::uint64_t>(1, elevation->width(l)));
            const double h = double(std::max<std::uint64_t>(1, elevation->height(l)));
            // Averages the pixel's width and height; the absolute values allow for a top above the
            // bottom. A level of 1000 x 500 pixels spanning 2000 x 1000 units gives (2 + 2) / 2 =
            // 2.
            cell = (std::abs(br.x - tl.x) / w + std::abs(br.y - tl.y) / h) / 2;
        }
        cellSizes.push_back(cell > 0 && std::isfinite(cell) ? cell : 1);
    }
    // The callback captures copies and the shared flag, not this object, and the functions it
    // calls are static, so the loader thread touches none of the layer's members.
    loader_ = std::make_unique<OrthoTileLoader>(
        [dem, nodata, lo, hi, cellSizes, shading = hillshading_](const OrthoCache::Level&,
                                                                 const OrthoCache::Key& key) {
            auto tile = std::make_shared<OrthoCache::Tile>();
            tile->data = readTile(*dem, key.level, key.x, key.y);
            // The clamp has a valid upper end because the loop above adds at least one size, even
            // for a model that reports no levels.
            const double cell =
                cellSizes[std::size_t(std::clamp(key.level, 0, int(cellSizes.size()) - 1))];
            // A switch during the colouring would leave a tile of the old kind in the emptied
            // cache; colour it again with the new setting.
            bool on = false;
            do {
                on = shading->load();
                tile->image = renderTile(tile->data, nodata, lo, hi, on, cell);
            } while (shading->load() != on);
            return tile;
        });
    for (int l = 0; l < std::max(1, elevation->levelCount()); ++l) {
        OrthoCache::Level level;
        level.width = elevation->width(l);
        level.height = elevation->height(l);
        level.tileWidth = level.tileHeight = kTileSize;
        const auto tl = elevation->topLeft(l);
        const auto br = elevation->bottomRight(l);
        level.left = tl.x, level.top = tl.y, level.right = br.x, level.bottom = br.y;
        loader_->cache().levels.push_back(level);
    }
    // Queued, so that a signal raised on the loader thread is passed on in the thread this object
    // lives in.
    connect(loader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerElevation::loaded,
            Qt::QueuedConnection);
    loader_->start();
}

typed_image<float> OrthoLayerElevation::readTile(const Elevation& dem, int level, std::size_t x,
                                                 std::size_t y) {
    typed_image<float> out;
    const std::uint64_t lw = dem.width(level), lh = dem.height(level);
    const std::uint64_t x0 = std::uint64_t(x) * kTileSize, y0 = std::uint64_t(y) * kTileSize;
    // A tile wholly outside the level stays without pixels; renderTile then gives a null image and
    // valueAt skips it.
    if (x0 >= lw || y0 >= lh) {
        return out;
    }
    // Tiles at the right and bottom edges are cut short: in a level 600 wide, column 2 starts at
    // 512 and is 88 wide.
    const std::uint64_t w = std::min<std::uint64_t>(lw - x0, kTileSize);
    const std::uint64_t h = std::min<std::uint64_t>(lh - y0, kTileSize);
    dem.readRegion(level, x0, y0, w, h, out);
    // The model leaves uncovered cells at 0; mark them as missing. A level-L cell spans 2^L
    // level-0 cells; it holds data when the level-0 block of its first cell has a stored tile
    // and that cell lies inside the raster.
    std::set<std::pair<std::uint64_t, std::uint64_t>> stored;
    for (const auto& t : dem.tiles()) {
        std::uint64_t a, b, c, d;
        // Only the return value counts here: a tile without a footprint is not taken as stored.
        if (dem.tileFootprint(t, a, b, c, d)) {
            stored.insert({t.x, t.y});
        }
    }
    // The clamp keeps the shift within the 64-bit type.
    const std::uint64_t scale = std::uint64_t(1) << std::clamp(level, 0, 62);
    const std::uint64_t w0 = dem.width(0), h0 = dem.height(0);
    const std::uint64_t tw = std::max<std::uint64_t>(1, dem.tileWidth());
    const std::uint64_t th = std::max<std::uint64_t>(1, dem.tileHeight());
    const float nodata = dem.nodataValue();
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint64_t row0 = (y0 + r) * scale;
        for (std::uint64_t c = 0; c < w; ++c) {
            const std::uint64_t col0 = (x0 + c) * scale;
            // Coverage is decided by position, not by value, so a genuine height of 0 survives. At
            // level 1, column 10 of tile 1 is level-0 column (256 + 10) * 2 = 532, which lies in
            // block 2 when blocks are 256 wide.
            const bool covered =
                col0 < w0 && row0 < h0 && stored.count({col0 / tw, row0 / th}) != 0;
            if (!covered) {
                out.at(std::size_t(c), std::size_t(r), 0) = nodata;
            }
        }
    }
    return out;
}

QImage OrthoLayerElevation::renderTile(const typed_image<float>& heights, float nodata,
                                       float minimum, float maximum, bool hillshading,
                                       double cellSize) {
    if (heights.width == 0 || heights.height == 0 || heights.channels != 1) {
        return {};
    }
    QImage image(int(heights.width), int(heights.height), QImage::Format_ARGB32);
    // An empty range (a flat model) shows every height at the ramp's low end.
    const float range = maximum > minimum ? maximum - minimum : 1.0f;
    for (std::size_t y = 0; y < heights.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::size_t x = 0; x < heights.width; ++x) {
            const float h = heights.at(x, y, 0);
            // A NaN no-data value never compares equal, even to itself; the finiteness test
            // catches it.
            if (h == nodata || !std::isfinite(h)) {
                line[x] = 0;
                continue;
            }
            int lightness = 128;
            if (hillshading) {
                lightness = int(
                    hillshade(int(x), int(y), heights, nodata, cellSize, kSunZenith, kSunAzimuth) *
                    128);
            }
            // The ramp position is the height's share of the range: 150 between 100 and 300 gives
            // 0.25.
            const std::uint32_t c = colorRamp(lightness, double((h - minimum) / range));
            // The ramp's colour is unpacked with red in the lowest byte: 0xFF8040 gives red 0x40,
            // green 0x80, blue 0xFF.
            line[x] = qRgba(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff), 255);
        }
    }
    return image;
}

namespace {

// The 1-2-1 weighted mean of the cells that hold a height; false when none does.
bool shadingMean(const float* cells, const bool* valid, double& mean) {
    static constexpr double kWeights[3] = {1, 2, 1};
    double sum = 0, weight = 0;
    for (int i = 0; i < 3; ++i) {
        if (valid[i]) {
            sum += kWeights[i] * double(cells[i]);
            weight += kWeights[i];
        }
    }
    if (weight == 0) {
        return false;
    }
    // Dividing by the weight present, not by 4, keeps gaps from pulling the mean towards 0: 10,
    // missing, 14 gives 24 / 2 = 12.
    mean = sum / weight;
    return true;
}

// The central, else the one-sided, difference of three means; 0 with fewer than two.
double shadingDifference(const double* mean, const bool* has) {
    // The outer means lie two cells apart, hence the half: 10, 12, 16 gives 3. Without the third
    // the result is 12 - 10 = 2.
    if (has[0] && has[2]) {
        return (mean[2] - mean[0]) * 0.5;
    }
    if (has[0] && has[1]) {
        return mean[1] - mean[0];
    }
    if (has[1] && has[2]) {
        return mean[2] - mean[1];
    }
    return 0;
}

}  // namespace

// Estimates the surface gradient from smoothed differences, turns it into slope and downhill
// direction, and takes the cosine of the angle between the surface normal and the sun. With the
// layer's sun and a cell size of 1, a rise of 1 per cell to the east faces west and gives about
// 0.85; a rise to the west gives about 0.15.
double OrthoLayerElevation::hillshade(int x, int y, const typed_image<float>& heights, float nodata,
                                      double cellSize, double zenith, double azimuth) {
    float cell[3][3] = {};  // [row][column] around (x, y)
    bool valid[3][3] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int cx = x + c - 1, cy = y + r - 1;
            // Neighbouring tiles are not consulted, so pixels on a tile's edge fall back to
            // one-sided differences.
            if (cx < 0 || cy < 0 || cx >= int(heights.width) || cy >= int(heights.height)) {
                continue;
            }
            const float h = heights.at(std::size_t(cx), std::size_t(cy), 0);
            valid[r][c] = h != nodata && std::isfinite(h);
            cell[r][c] = h;
        }
    }
    double columns[3] = {}, rows[3] = {};
    bool hasColumn[3] = {}, hasRow[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Column means run down the rows and are compared along x; row means are compared along y.
        const float column[3] = {cell[0][i], cell[1][i], cell[2][i]};
        const bool columnValid[3] = {valid[0][i], valid[1][i], valid[2][i]};
        hasColumn[i] = shadingMean(column, columnValid, columns[i]);
        hasRow[i] = shadingMean(cell[i], valid[i], rows[i]);
    }
    const double size = cellSize > 0 ? cellSize : 1;
    const double dzdx = shadingDifference(columns, hasColumn) / size;
    const double dzdy = shadingDifference(rows, hasRow) / size;
    const double slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
    double aspect = 0;
    if (dzdx != 0) {
        // The downhill direction, counter-clockwise from east. dzdx is negated but dzdy is not,
        // because rows run south: heights growing with y mean a slope facing north, pi / 2.
        aspect = std::atan2(dzdy, -dzdx);
        if (aspect < 0) {
            aspect += 2 * M_PI;
        }
    } else if (dzdy > 0) {
        aspect = M_PI / 2;
    } else if (dzdy < 0) {
        aspect = 3 * M_PI / 2;
    }
    const double light = std::cos(zenith) * std::cos(slope) +
                         std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
    // Negative when the surface is turned away from the sun, as on a slope steeper than 45 degrees
    // facing directly away from a sun 45 degrees high.
    return std::max(0.0, light);
}

void OrthoLayerElevation::setHillshading(bool on) {
    if (on == hillshading_->load()) {
        return;
    }
    // The flag changes before the cache is emptied; the other way round, a tile could be requested
    // again and coloured with the old setting in between.
    hillshading_->store(on);
    if (loader_) {
        loader_->cache().clear();
    }
}

void OrthoLayerElevation::paint(QPainter& painter, int width, int height, const WorldRect& view,
                                bool draw) {
    if (!loader_) {
        return;
    }
    loader_->cache().paint(painter, width, height, view, draw);
    // Comes after the cache's paint because that call fills the work list, also when draw is
    // false.
    loader_->wake();
}

WorldRect OrthoLayerElevation::bounds() const {
    if (!elevation_) {
        return {};
    }
    const auto tl = elevation_->topLeft(0);
    const auto br = elevation_->bottomRight(0);
    return {std::min(tl.x, br.x), std::min(tl.y, br.y), std::max(tl.x, br.x), std::max(tl.y, br.y)};
}

// Tries the levels from the finest on and moves to a coarser one when the tile is not loaded. The
// first loaded tile decides, even if its value there is no-data.
float OrthoLayerElevation::valueAt(double x, double y) const {
    if (!loader_) {
        return nodata_;
    }
    const OrthoCache& cache = loader_->cache();
    for (std::size_t l = 0; l < cache.levels.size(); ++l) {
        const OrthoCache::Level& lv = cache.levels[l];
        if (lv.right == lv.left || lv.bottom == lv.top) {
            continue;
        }
        const double px = (x - lv.left) * double(lv.width) / (lv.right - lv.left);
        // Holds for either axis direction, as both differences change sign together: top 512,
        // bottom 0, height 512 puts y = 500 at row 12.
        const double py = (y - lv.top) * double(lv.height) / (lv.bottom - lv.top);
        // Rejects NaN and negative positions before the casts to an unsigned type below.
        if (!(px >= 0 && px < double(lv.width) && py >= 0 && py < double(lv.height))) {
            continue;
        }
        const std::size_t col = std::size_t(px) / kTileSize, row = std::size_t(py) / kTileSize;
        // The shared pointer keeps the tile alive while it is read, even if the cache evicts it.
        const auto tile = cache.find({int(l), col, row});
        if (!tile || tile->data.width == 0 || tile->data.height == 0) {
            continue;
        }
        // The position inside the tile, held to the pixels it has: px 300.7 is column 1, pixel 300
        // - 256 = 44.
        const std::size_t ix =
            std::min(std::size_t(px) - col * kTileSize, std::size_t(tile->data.width) - 1);
        const std::size_t iy =
            std::min(std::size_t(py) - row * kTileSize, std::size_t(tile->data.height) - 1);
        return tile->data.at(ix, iy, 0);
    }
    return nodata_;
}

}  // namespace orb
