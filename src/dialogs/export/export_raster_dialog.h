#pragma once

// ExportRasterDialog: the options of the single-raster exports, the orthomosaic (rasterType 0,
// TaskExportOrthomosaic) and the DEM (rasterType 1, TaskExportDem). The dialog works on its own
// public members, which the caller copies from the task before exec and back after an accepted
// exec (exportRegion into the task's region, frames into the command's frame set).
//
// When shown, and whenever another output system is picked, the pixel size and the region are
// estimated from the current frame's orthomosaic or DEM: the source's own pixel size converted to
// metres at its centre and then into units of `projection`, and the box of the source's corners
// transformed into `projection`. "Metres..." enters a pixel size in metres for a geographic
// output system; the total size in pixels follows every entry, counted as the export lays its
// grid.
//
// The pixel size shown is rounded to 6 digits. While an edit holds it as shown, its axis counts
// with the estimate's exact size, and while both do, accept hands back 0, the source's own size,
// which the export takes exactly as a script's export does: the default export is the whole
// raster at its own pixel size, never a column or a row short. A size typed (or entered in
// metres) is taken as typed.
//
// Conventions: sizes and regions in units of `projection`; the region box x0, y0, x1, y1, empty
// as (max, max, -max, -max) meaning the whole extent; a typed region with its ends reversed is
// swapped. Numbers are read without locale rules.
//
// Refusals (a message over the dialog, the dialog stays open, the members unchanged): a pixel
// size that is negative or not finite, a maximum dimension below 1 while it sizes the raster, a
// block size that is not a positive whole number while splitting, a typed region that is not
// finite or has no width or height, a custom frame range that names no frame. An estimate that
// fails (a transformation the system cannot make) is shown and leaves the pixel size 0 (the
// source's own), never a size in the wrong unit; "Metres..." without the metres per unit of an
// estimate says so instead of dividing by 0.
//
// Borrows: chunk (set by the command). Threads: the interface thread. Fails: as said; nothing
// throws out of the dialog.

#include <QDialog>

#include <array>
#include <limits>
#include <memory>
#include <set>

#include "crs/coordinate_system.h"

namespace orb {

class Chunk;

class ExportRasterDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kOrthomosaic = 0;
    static constexpr int kElevation = 1;
    // The empty region box: the whole extent.
    static constexpr std::array<double, 4> kEmptyRegion = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};

    explicit ExportRasterDialog(QWidget* parent = nullptr);
    ~ExportRasterDialog() override;

    int rasterType = 0;         // 0 orthomosaic, 1 DEM
    double noDataValue = 0;     // DEM: the no-data value
    int rasterTransform = 0;    // orthomosaic: 0 none, 1 index value, 2 index colour
    double pixelSizeX = 0;      // pixel size along x, units of `projection`; 0: the source's own
    double pixelSizeY = 0;      // along y
    int dimension = 0;          // pixels of the longer side with useDimension
    bool useDimension = false;  // sized by `dimension`, else by the pixel size
    bool northUp = false;       // north-up output
    int tileWidth = 0;          // block size in pixels with writeTiles
    int tileHeight = 0;
    int writeTiles = 0;  // flags 0 or 1: split in blocks, KML file, world file
    int writeKml = 0;
    int writeWorld = 0;
    CoordinateSystem projection;                        // the output system
    std::array<double, 4> exportRegion = kEmptyRegion;  // typed region; empty: the whole extent
    bool tiffBig = false;                               // BigTIFF
    int tiffCompression = 0;                            // orthomosaic: TIFF Compression tag value
    int jpegQuality = 0;                                // orthomosaic: JPEG quality
    double metresPerUnitX = 0;     // metres per unit of `projection` at the source's centre; 0:
    double metresPerUnitY = 0;     // no estimate
    const Chunk* chunk = nullptr;  // not owned
    std::set<int> frames;          // 0-based frame places chosen; filled by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updatePixelSize();
    void updateTotalSize();
    void updateRegion();
    void updateControls();
    void onResetRegion();
    void onResolutionMetres();
    void onCoordinateSystemChanged();

  private:
    // Fills the pixel size, metres per unit and region from the current frame's source; false
    // when there is nothing to estimate from. A failed transformation is shown.
    bool estimatePixelSizeAndRegion();
    void resizeToContents();

    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;  // a later (spontaneous) show must not fill the lists again
};

}  // namespace orb
