#pragma once

// ExportRasterKmzDialog: the options of the KMZ raster exports, the orthomosaic as a Google Earth
// KMZ (rasterType 0) and the DEM as a Zazazuv KMZ (rasterType 1). Everything is in WGS 84
// ("EPSG::4326"): x the longitude, y the latitude, pixel sizes in degrees per pixel. The caller
// copies the task's values into the public members before exec and back after an accepted exec.
//
// When shown, the pixel size and region are estimated from the current frame's orthomosaic or
// DEM (its own pixel size carried into degrees at its centre, the box of its corners in WGS 84).
// "Metres..." enters one size in metres for both axes. The pixel size shown is rounded to 6
// digits; an axis whose edit holds it as shown stands for the estimate's exact size, in the
// totals (counted as the export lays its grid) and in what accept hands back, so the default
// export keeps the raster's last column and row (ShownPixelSize,
// dialogs/widgets/raster_size_fields.h). The tile size is one of 256, 512, 1024 and
// 2048: a value handed in that is none of them shows (and hands back) the largest of them not
// above it, 256 below them all, so the export never divides by a tile size of 0.
//
// Refusals (a message over the dialog, the dialog stays open, the members unchanged): a pixel
// size that is negative or not finite, a typed region that is not finite or has no width or
// height, a custom frame range that names no frame. A failed estimate is shown and leaves the
// pixel size 0; "Metres..." without an estimate says so instead of dividing by 0.
//
// Borrows: chunk. Threads: the interface thread. Fails: as said; nothing throws out of it.

#include <QDialog>

#include <array>
#include <memory>
#include <set>

namespace orb {

class Chunk;

class ExportRasterKmzDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportRasterKmzDialog(QWidget* parent = nullptr);
    ~ExportRasterKmzDialog() override;

    // The tile size the list shows for `requested` (one of 256, 512, 1024, 2048).
    static int offeredTileSize(int requested);

    int rasterType = 0;       // 0 orthomosaic, 1 DEM
    double noDataValue = 0;   // DEM: the value of cells without data
    int rasterTransform = 0;  // orthomosaic: 0 none, 1 index value, 2 index colour
    double pixelSizeX = 0;    // degrees per pixel along the longitude
    double pixelSizeY = 0;    // along the latitude
    int tileWidth = 0;        // tile size in pixels; accept makes both equal
    int tileHeight = 0;
    std::array<double, 4> exportRegion{};  // x0, y0, x1, y1 in degrees; empty: the whole raster
    double metresPerUnitX = 0;  // metres per degree at the raster's centre; 0: no estimate
    double metresPerUnitY = 0;
    const Chunk* chunk = nullptr;  // not owned
    std::set<int> frames;          // 0-based frame places chosen; written by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updatePixelSize();
    void updateRegion();
    void updateResolution();
    void updateControls();
    void onResetRegion();
    void onResolutionMetres();

  private:
    bool estimatePixelSizeAndRegion();
    void resizeToContents();

    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;  // a later (spontaneous) show must not estimate over the user's entries
};

}  // namespace orb
