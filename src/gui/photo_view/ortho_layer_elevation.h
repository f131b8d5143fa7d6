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
// Colours: a height takes the hue ramp's colour (colorRamp, blue at the model's minimum to red at
// its maximum, heights beyond either end the colour of that end) at lightness 128; with
// hillshading on the lightness is 128 times the pixel's illumination by a sun 45 degrees high in
// the north-west (rows running south), so slopes facing away from it are darker and a flat area
// gets trunc(cos 45 * 128) = 90. Switching the shading empties the cache; every tile is then
// coloured again, and a tile whose colouring began before a switch is coloured anew.
//
// Owns: the loader (joined by the destructor) and its cache. Borrows: the model by shared
// pointer (the loader keeps it alive while it reads).
// Threads: setElevation, paint and valueAt on the interface thread; reading and colouring on the
// loader thread.
// Fails: a tile that cannot be read is printed ("Error: " and the message) and stays empty.

#include <QObject>

#include <atomic>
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
    // Shades the tiles coloured from now on; a change empties the cache (tiles are requested
    // again by the next paint).
    void setHillshading(bool on);
    bool hillshading() const { return hillshading_->load(); }

    // The heights of one tile window, no-data where no stored tile covers them.
    static typed_image<float> readTile(const Elevation& elevation, int level, std::size_t x,
                                       std::size_t y);
    // The colours of a tile's heights between the model's range, shaded with hillshading (cell
    // size: a pixel's ground size in the unit the heights are in); no-data transparent. Null
    // for heights without pixels or with more than one channel.
    static QImage renderTile(const typed_image<float>& heights, float nodata, float minimum,
                             float maximum, bool hillshading = false, double cellSize = 1);
    // The illumination, 0 (shadow) to 1, of pixel (x, y) of a tile: from the 3 x 3 neighbourhood
    // inside the tile (cells outside it or holding no-data left out), lit from `zenith` radians
    // off the vertical and `azimuth` radians (mathematical sense, rows running down).
    static double hillshade(int x, int y, const typed_image<float>& heights, float nodata,
                            double cellSize, double zenith, double azimuth);
    // The sun of the shading: 45 degrees high, from the north-west.
    static constexpr double kSunZenith = 0.78539816339744830962;
    static constexpr double kSunAzimuth = 3 * 0.78539816339744830962;

  Q_SIGNALS:
    void loaded();

  private:
    std::shared_ptr<Elevation> elevation_;
    float nodata_ = -32767.0f;
    // Shared with the loader's colouring, which reads it once per tile.
    std::shared_ptr<std::atomic<bool>> hillshading_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<OrthoTileLoader> loader_;
};

}  // namespace orb
