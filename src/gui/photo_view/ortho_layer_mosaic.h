#pragma once

// OrthoLayerMosaic: the orthomosaic layer of the ortho view. It describes the orthomosaic's
// pyramid to its tile cache (tiles of 256 pixels of each level), reads tiles on its loader
// thread and turns them into ready-to-paint images: 8-bit display colours (16-bit values are
// shifted down by 8 bits; one channel is shown as grey), alpha 0 where the stored mask says no
// pixel, so cells without a tile stay transparent.
//
// World coordinates are those of the orthomosaic's coordinate system: level L spans
// Orthomosaic::topLeft(L) to Orthomosaic::bottomRight(L).
//
// Seamlines (the borders between the areas that different photos supply) are read per
// orthomosaic tile from its partition file by a second loader, only for the tiles a
// paintSeamlines call showed, and kept like picture tiles. reload() forgets every picture and
// seamline and reads them again from the same orthomosaic (its tiles were rebuilt); the loaders
// read through the orthomosaic itself, never through a reader opened before.
//
// Owns: the loaders (joined by the destructor, setOrthomosaic and reload) and their caches.
// Borrows: the orthomosaic by shared pointer (the loader keeps it alive while it reads). Threads:
// setOrthomosaic and paint on the interface thread; reading on the loader thread. Fails:
// setOrthomosaic returns false for a null orthomosaic or one without pixels (no layer); a tile that
// cannot be read is printed ("Error: " and the message) and stays empty.

#include <QObject>

#include <memory>

#include "gui/photo_view/ortho_cache.h"
#include "gui/photo_view/ortho_tile_loader.h"

class QPainter;

namespace orb {

class Image;
class Orthomosaic;

class OrthoLayerMosaic : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTileSize = 256;

    explicit OrthoLayerMosaic(QObject* parent = nullptr);
    ~OrthoLayerMosaic() override;

    // Stops the loader, describes the orthomosaic's levels and starts the loader again.
    [[nodiscard]] bool setOrthomosaic(const std::shared_ptr<Orthomosaic>& mosaic);
    const std::shared_ptr<Orthomosaic>& orthomosaic() const { return mosaic_; }
    // The level-0 extent (minimum x, minimum y, maximum x, maximum y); all 0 without a mosaic.
    WorldRect bounds() const;
    // Draws the visible tiles (when draw) and requests the missing ones.
    void paint(QPainter& painter, int width, int height, const WorldRect& view, bool draw);
    // True when no tile and no seamline record is waiting to be read.
    bool idle() const;
    // Forgets every loaded or requested tile and seamline record and starts over.
    void reload();
    // Draws the seamlines over the view rectangle (when draw) and requests the missing ones.
    // The view rectangle spans the painter's width x height pixels, north up.
    void paintSeamlines(QPainter& painter, int width, int height, const WorldRect& view, bool draw);
    // Bytes the tile cache holds (0 without a mosaic).
    std::size_t cacheBytes() const;

    // The display image of a read window: image of the mosaic's type, mask non-zero where a
    // pixel is stored.
    static QImage renderTile(const Image& image, const typed_image<unsigned char>& mask);

  Q_SIGNALS:
    void loaded();

  private:
    void stopLoaders();
    void startLoaders();

    std::shared_ptr<Orthomosaic> mosaic_;
    std::unique_ptr<OrthoTileLoader> loader_;
    std::unique_ptr<OrthoTileLoader> seamLoader_;
};

}  // namespace orb
