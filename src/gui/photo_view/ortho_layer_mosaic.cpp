#include "gui/photo_view/ortho_layer_mosaic.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "image/core/image.h"
#include "ortho/orthomosaic.h"

namespace orb {

OrthoLayerMosaic::OrthoLayerMosaic(QObject* parent) : QObject(parent) {}

OrthoLayerMosaic::~OrthoLayerMosaic() {
    stopLoaders();
}

void OrthoLayerMosaic::stopLoaders() {
    if (loader_) {
        loader_->stop();
    }
    if (seamLoader_) {
        seamLoader_->stop();
    }
}

void OrthoLayerMosaic::startLoaders() {
    loader_->start();
    seamLoader_->start();
}

bool OrthoLayerMosaic::setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic) {
    stopLoaders();
    loader_.reset();
    seamLoader_.reset();
    mosaic_.reset();
    if (!mosaic || mosaic->width(0) == 0 || mosaic->height(0) == 0) {
        return false;
    }
    mosaic_ = mosaic;
    std::shared_ptr<Orthomosaic> m = mosaic;
    loader_ = std::make_unique<OrthoTileLoader>(
        [m](const OrthoCache::Level& level, const OrthoCache::Key& key) {
            auto tile = std::make_shared<OrthoCache::Tile>();
            const std::uint64_t x0 = std::uint64_t(key.x) * kTileSize;
            const std::uint64_t y0 = std::uint64_t(key.y) * kTileSize;
            if (x0 >= level.width || y0 >= level.height) {
                return tile;
            }
            const std::uint64_t w = std::min<std::uint64_t>(level.width - x0, kTileSize);
            const std::uint64_t h = std::min<std::uint64_t>(level.height - y0, kTileSize);
            Image image;
            typed_image<unsigned char> mask;
            m->readRegion(key.level, x0, y0, w, h, image, mask);
            tile->image = renderTile(image, mask);
            return tile;
        });
    const int levels = std::clamp(mosaic->levelCount, 1, Orthomosaic::kMaxLevel + 1);
    for (int l = 0; l < levels; ++l) {
        OrthoCache::Level level;
        level.width = mosaic->width(l);
        level.height = mosaic->height(l);
        level.tileWidth = level.tileHeight = kTileSize;
        const auto tl = mosaic->topLeft(l);
        const auto br = mosaic->bottomRight(l);
        level.left = tl.x, level.top = tl.y, level.right = br.x, level.bottom = br.y;
        loader_->cache().levels.push_back(level);
    }
    // Seamline records: one per orthomosaic tile, in a cache of one level cut as the mosaic is.
    seamLoader_ = std::make_unique<OrthoTileLoader>(
        [m](const OrthoCache::Level& level, const OrthoCache::Key& key) {
            auto record = std::make_shared<OrthoCache::Tile>();
            const std::uint64_t x0 = std::uint64_t(key.x) * level.tileWidth;
            const std::uint64_t y0 = std::uint64_t(key.y) * level.tileHeight;
            if (x0 >= level.width || y0 >= level.height) {
                return record;
            }
            const std::uint64_t w = std::min<std::uint64_t>(level.width - x0, level.tileWidth);
            const std::uint64_t h = std::min<std::uint64_t>(level.height - y0, level.tileHeight);
            (void)m->seamlines(x0, y0, w, h, record->outlines);  // true, or it throws
            return record;
        });
    OrthoCache::Level seams = loader_->cache().levels.front();
    seams.tileWidth = std::size_t(mosaic->tileWidth > 0 ? mosaic->tileWidth : kTileSize);
    seams.tileHeight = std::size_t(mosaic->tileHeight > 0 ? mosaic->tileHeight : kTileSize);
    seamLoader_->cache().levels.push_back(seams);
    connect(loader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerMosaic::loaded,
            Qt::QueuedConnection);
    connect(seamLoader_.get(), &OrthoTileLoader::loaded, this, &OrthoLayerMosaic::loaded,
            Qt::QueuedConnection);
    startLoaders();
    return true;
}

void OrthoLayerMosaic::reload() {
    if (!loader_) {
        return;
    }
    stopLoaders();
    loader_->cache().clear();
    seamLoader_->cache().clear();
    startLoaders();
}

void OrthoLayerMosaic::paintSeamlines(QPainter& painter, int width, int height,
                                      const WorldRect& view, bool draw) {
    if (!seamLoader_ || width <= 0 || height <= 0 || !(view.maxX > view.minX) ||
        !(view.maxY > view.minY)) {
        return;
    }
    OrthoCache& cache = seamLoader_->cache();
    const OrthoCache::Range r = OrthoCache::visibleRange(cache.levels.front(), view);
    std::set<OrthoCache::Key> needed;
    std::vector<std::shared_ptr<OrthoCache::Tile>> shown;
    for (std::size_t y = r.y0; y < r.y1; ++y) {
        for (std::size_t x = r.x0; x < r.x1; ++x) {
            const OrthoCache::Key key{0, x, y};
            if (auto record = cache.find(key)) {
                shown.push_back(std::move(record));
            } else {
                needed.insert(key);
            }
        }
    }
    cache.request(needed);
    seamLoader_->wake();
    if (!draw) {
        return;
    }
    const double sx = width / (view.maxX - view.minX), sy = height / (view.maxY - view.minY);
    painter.save();
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.setBrush(Qt::NoBrush);
    for (const auto& record : shown) {
        for (const auto& ring : record->outlines) {
            QPolygonF line;
            for (const auto& v : ring) {
                line << QPointF((v.x - view.minX) * sx, (view.maxY - v.y) * sy);
            }
            if (line.size() == 1) {
                painter.drawLine(line[0], line[0]);
            } else if (!line.isEmpty()) {
                painter.drawPolygon(line);
            }
        }
    }
    painter.restore();
}

WorldRect OrthoLayerMosaic::bounds() const {
    if (!mosaic_) {
        return {};
    }
    const auto tl = mosaic_->topLeft(0);
    const auto br = mosaic_->bottomRight(0);
    return {std::min(tl.x, br.x), std::min(tl.y, br.y), std::max(tl.x, br.x), std::max(tl.y, br.y)};
}

namespace {

template <class T>
QImage toDisplay(const typed_image<T>& pixels, const typed_image<unsigned char>& mask, int shift) {
    QImage out(int(pixels.width), int(pixels.height), QImage::Format_ARGB32);
    const bool hasMask = mask.width == pixels.width && mask.height == pixels.height;
    for (std::size_t y = 0; y < pixels.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (std::size_t x = 0; x < pixels.width; ++x) {
            if (hasMask && mask.at(x, y, 0) == 0) {
                line[x] = 0;
                continue;
            }
            int c[3];
            for (int k = 0; k < 3; ++k) {
                const int ch = std::min(k, pixels.channels - 1);
                c[k] = std::clamp(int(pixels.at(x, y, ch)) >> shift, 0, 255);
            }
            line[x] = qRgba(c[0], c[1], c[2], 255);
        }
    }
    return out;
}

}  // namespace

QImage OrthoLayerMosaic::renderTile(const Image& image, const typed_image<unsigned char>& mask) {
    if (image.empty()) {
        return {};
    }
    if (image.dataType == ImageDataType::U8) {
        typed_image<unsigned char> p(image);
        return p.channels > 0 ? toDisplay(p, mask, 0) : QImage();
    }
    if (image.dataType == ImageDataType::U16) {
        typed_image<unsigned short> p(image);
        return p.channels > 0 ? toDisplay(p, mask, 8) : QImage();
    }
    throw std::runtime_error("Unsupported orthomosaic data type");
}

void OrthoLayerMosaic::paint(QPainter& painter, int width, int height, const WorldRect& view,
                             bool draw) {
    if (!loader_) {
        return;
    }
    loader_->cache().paint(painter, width, height, view, draw);
    loader_->wake();
}

bool OrthoLayerMosaic::idle() const {
    return !loader_ ||
           (loader_->cache().pendingKeys().empty() && seamLoader_->cache().pendingKeys().empty());
}

std::size_t OrthoLayerMosaic::cacheBytes() const {
    return loader_ ? loader_->cache().heldBytes() : 0;
}

}  // namespace orb
