#pragma once

// OrthoLayerElevation: the DEM layer of the ortho view. It describes the elevation model's
// pyramid to its tile cache (tiles of 256 pixels), reads and colours tiles on its loader thread
// and answers the height under a point from the finest loaded tile.
//
// Heights: pixels that no stored tile of the model covers (blocks without a tile, the overhang
// of coarse levels beyond the raster) hold the model's no-data value, never 0: a missing height
// must not be shown, read out or written into markers as a height of 0. No-data pixels are
// painted transparent.
//
// Owns: the loader (joined by the destructor) and its cache. Borrows: the model by shared
// pointer (the loader keeps it alive while it reads).
// Threads: setElevation, paint and valueAt on the interface thread; reading and colouring on the
// loader thread.
// Fails: a tile that cannot be read is printed ("Error: " and the message) and stays empty.

#include <QObject>

#include <memory>

#include "foundation/typed_image.h"
#include "gui/photo_view/ortho_cache.h"
#include "gui/photo_view/ortho_tile_loader.h"

class QPainter;

namespace orb {

class Elevation;

class OrthoLayerElevation : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTileSize = 256;

    explicit OrthoLayerElevation(QObject* parent = nullptr);
    ~OrthoLayerElevation() override;

    // Stops the loader, describes the model's levels and starts the loader again (null: no
    // layer).
    void setElevation(const std::shared_ptr<Elevation>& elevation);
    float nodataValue() const { return nodata_; }
    const std::shared_ptr<Elevation>& elevation() const { return elevation_; }
    // The level-0 extent (minimum x, minimum y, maximum x, maximum y); all 0 without a model.
    WorldRect bounds() const;
    // Draws the visible tiles and requests the missing ones.
    void paint(QPainter& painter, int width, int height, const WorldRect& view, bool draw);
    // The height at a world point from the finest loaded tile covering it, else the no-data
    // value.
    float valueAt(double x, double y) const;

    // The heights of one tile window, no-data where no stored tile covers them.
    static typed_image<float> readTile(const Elevation& elevation, int level, std::size_t x,
                                       std::size_t y);
    // Grey by height between the model's range; no-data transparent.
    static QImage renderTile(const typed_image<float>& heights, float nodata, float minimum,
                             float maximum);

  Q_SIGNALS:
    void loaded();

  private:
    std::shared_ptr<Elevation> elevation_;
    float nodata_ = -32767.0f;
    std::unique_ptr<OrthoTileLoader> loader_;
};

}  // namespace orb
