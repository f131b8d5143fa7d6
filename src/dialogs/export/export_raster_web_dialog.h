#pragma once

// ExportRasterWebDialog ("Export Web Tiles"): the options of a tiled web export of the current
// frame's orthomosaic (sourceType 0) or DEM (1) on a world-wide tile grid: the tile size, the
// range of zoom levels, an optional region, the raster transform (orthomosaic only), and the
// tile set's title and description. The MBTiles, World Wind and map tile exports open it, each
// with its own window title and its tile grid: the grid's coordinate system and the span of one
// tile of level 0 in it (a tile of level L spans it divided by 2^L).
//
// Calling order: construct; set chunk, sourceType, grid, tileSize, title, description and
// rasterTransform; exec(); when accepted read tileSize, minLevel, maxLevel, region, title,
// description, rasterTransform and frames.
//
// When first shown it loads the source's extent in the grid's system, placed in its world as the
// export places it (WebTileGrid::placedExtent: a raster across 180 E one box past the world's east
// edge, not a box around the world), and its ground resolution, and proposes the levels: the
// deepest is the shallowest whose pixel is no larger on the ground than a source pixel along both
// axes, the shallowest the deepest at which the whole extent still fits into 0.7 of one tile (never
// below 0, never above the deepest). A new tile size proposes both afresh. While the user edits,
// the label under the levels shows the ground resolution of the deepest level beside the source's
// own, and the region's size in pixels at that level. The levels are never taken from the caller or
// the settings. Region edits show three decimals (six in a geographic system, so that a region in
// degrees keeps its metres).
//
// Settings: the title and description are read from "main/raster_web_title" and
// "main/raster_web_description" when shown (the caller's as defaults; a stored empty text wins)
// and written when accepted.
//
// Refusals (a message over the dialog, which stays open; nothing handed back changes): a typed
// region corner that is no number, a region without a finite width and height, a deepest level
// beyond WebTileGrid::kMaxTileLevel (no tile export writes it), "Index value" for an
// orthomosaic (floating-point values, which no PNG tile holds), a custom frame range naming no
// frame. A source that cannot be read when shown is reported the same way and leaves the
// region unset and the levels as they were.
//
// Borrows: chunk. Threads: the interface thread. Fails: as said; nothing throws out of it.

#include <QDialog>

#include <array>
#include <memory>
#include <set>
#include <string>

#include "crs/coordinate_system.h"
#include "formats/raster_export/web_tile_pyramid.h"

namespace orb {

class Chunk;

class ExportRasterWebDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportRasterWebDialog(QWidget* parent = nullptr);
    ~ExportRasterWebDialog() override;

    // The tile size the list shows for `requested`: the largest of 256, 512, 1024 and 2048 not
    // above it, 256 below them all.
    static int offeredTileSize(int requested);

    int sourceType = 0;       // 0 the current frame's orthomosaic, 1 its DEM
    WebTileGrid grid;         // the export's tiles; region and extent are in its system
    int tileSize = 256;       // tile side in pixels
    int minLevel = 0;         // shallowest level to write (accept)
    int maxLevel = 0;         // deepest level to write, never below minLevel (accept)
    int rasterTransform = 0;  // 0 none, 1 index value, 2 index colour (orthomosaic)
    // Area to export: min x, min y, max x, max y; unset (min above max) for the whole source.
    std::array<double, 4> region;
    std::string title;                   // UTF-8
    std::string description;             // UTF-8
    std::array<double, 4> sourceExtent;  // the source's placed box; unset when none was loaded
    double sourceResolution = 0;         // the source's ground metres per pixel; 0: none loaded
    const Chunk* chunk = nullptr;        // not owned; set before the dialog is shown
    std::set<int> frames;                // 0-based frame places chosen (accept)

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateRegion();
    void updateResolution();
    void updateControls();
    void onResetRegion();
    void onMinLevelChanged(int level);
    void onMaxLevelChanged(int level);
    void onTileSizeChanged();

  private:
    bool loadSourceExtent();
    void estimateZoomLevels();
    void updateResolutionLabel();
    int currentTileSize() const;

    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;  // a later (spontaneous) show must not estimate over the user's entries
};

}  // namespace orb
