#include "gui/photo_view/ortho_layer_elevation.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "dem/elevation.h"

namespace orb {

OrthoLayerElevation::OrthoLayerElevation(QObject* parent) : QObject(parent) {}

OrthoLayerElevation::~OrthoLayerElevation() {
    if (loader_) {
        loader_->stop();
    }
}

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
    loader_ = std::make_unique<OrthoTileLoader>(
        [dem, nodata, lo, hi](const OrthoCache::Level&, const OrthoCache::Key& key) {
            auto tile = std::make_shared<OrthoCache::Tile>();
            tile->data = readTile(*dem, key.level, key.x, key.y);
            tile->image = renderTile(tile->data, nodata, lo, hi);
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
    connect(loader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerElevation::loaded,
            Qt::QueuedConnection);
    loader_->start();
}

typed_image<float> OrthoLayerElevation::readTile(const Elevation& dem, int level, std::size_t x,
                                                 std::size_t y) {
    typed_image<float> out;
    const std::uint64_t lw = dem.width(level), lh = dem.height(level);
    const std::uint64_t x0 = std::uint64_t(x) * kTileSize, y0 = std::uint64_t(y) * kTileSize;
    if (x0 >= lw || y0 >= lh) {
        return out;
    }
    const std::uint64_t w = std::min<std::uint64_t>(lw - x0, kTileSize);
    const std::uint64_t h = std::min<std::uint64_t>(lh - y0, kTileSize);
    dem.readRegion(level, x0, y0, w, h, out);
    // The model leaves uncovered cells at 0; mark them as missing. A level-L cell spans 2^L
    // level-0 cells; it holds data when the level-0 block of its first cell has a stored tile
    // and that cell lies inside the raster.
    std::set<std::pair<std::uint64_t, std::uint64_t>> stored;
    for (const auto& t : dem.tiles()) {
        std::uint64_t a, b, c, d;
        if (dem.tileFootprint(t, a, b, c, d)) {
            stored.insert({t.x, t.y});
        }
    }
    const std::uint64_t scale = std::uint64_t(1) << std::clamp(level, 0, 62);
    const std::uint64_t w0 = dem.width(0), h0 = dem.height(0);
    const std::uint64_t tw = std::max<std::uint64_t>(1, dem.tileWidth());
    const std::uint64_t th = std::max<std::uint64_t>(1, dem.tileHeight());
    const float nodata = dem.nodataValue();
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint64_t row0 = (y0 + r) * scale;
        for (std::uint64_t c = 0; c < w; ++c) {
            const std::uint64_t col0 = (x0 + c) * scale;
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
                                       float minimum, float maximum) {
    if (heights.width == 0 || heights.height == 0 || heights.channels != 1) {
        return {};
    }
    QImage image(int(heights.width), int(heights.height), QImage::Format_ARGB32);
    const float range = maximum > minimum ? maximum - minimum : 1.0f;
    for (std::size_t y = 0; y < heights.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::size_t x = 0; x < heights.width; ++x) {
            const float h = heights.at(x, y, 0);
            if (h == nodata || !std::isfinite(h)) {
                line[x] = 0;
                continue;
            }
            const int g = std::clamp(int((h - minimum) / range * 255.0f), 0, 255);
            line[x] = qRgba(g, g, g, 255);
        }
    }
    return image;
}

void OrthoLayerElevation::paint(QPainter& painter, int width, int height, const WorldRect& view,
                                bool draw) {
    if (!loader_) {
        return;
    }
    loader_->cache().paint(painter, width, height, view, draw);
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
        const double py = (y - lv.top) * double(lv.height) / (lv.bottom - lv.top);
        if (!(px >= 0 && px < double(lv.width) && py >= 0 && py < double(lv.height))) {
            continue;
        }
        const std::size_t col = std::size_t(px) / kTileSize, row = std::size_t(py) / kTileSize;
        const auto tile = cache.find({int(l), col, row});
        if (!tile || tile->data.width == 0 || tile->data.height == 0) {
            continue;
        }
        const std::size_t ix =
            std::min(std::size_t(px) - col * kTileSize, std::size_t(tile->data.width) - 1);
        const std::size_t iy =
            std::min(std::size_t(py) - row * kTileSize, std::size_t(tile->data.height) - 1);
        return tile->data.at(ix, iy, 0);
    }
    return nodata_;
}

}  // namespace orb
