#pragma once

// ExportOrthophotosDialog: the options of the orthophoto export (TaskExportOrthophotos, one
// orthorectified image per camera). It edits the task in place (output system, pixel size,
// raster transform, region, side files, north-up, TIFF options) and hands the command the file
// name template, the cameras ("Apply to": 0 the current photo, 1 the selected cameras, 2 all
// cameras, 3 the entire workspace) and the frames.
//
// The pixel size and region open on an estimate from the current frame's orthomosaic in the
// output system, renewed whenever another system is picked; "Metres..." enters the pixel size in
// metres for a geographic system. The pixel size shown is rounded to 6 digits: while both edits
// hold it as shown, accept hands back 0, the orthomosaic's own size, which the export takes
// exactly (never a column or a row short); an axis typed is taken as typed, the other keeps the
// estimate's exact size (ShownPixelSize, dialogs/widgets/raster_size_fields.h). Conventions as the
// raster dialog's (region x0, y0, x1, y1 in output units, empty meaning the whole extent; numbers
// without locale rules).
//
// Refusals (a message over the dialog, the dialog stays open, the task's chosen fields and the
// command's members unchanged): a pixel size that is negative or not finite, a typed region that
// is not finite or has no width or height, a template that is empty (while it names the files),
// absolute or climbs out of the folder with "..", a custom frame range that names no frame. A
// failed estimate is shown and leaves the pixel size 0 (the orthomosaic's own); "Metres..."
// without an estimate says so instead of dividing by 0.
//
// Borrows: task and chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <memory>
#include <set>
#include <string>

namespace orb {

class Chunk;
class TaskExportOrthophotos;

class ExportOrthophotosDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportOrthophotosDialog(QWidget* parent = nullptr);
    ~ExportOrthophotosDialog() override;

    TaskExportOrthophotos* task = nullptr;  // edited in place; not owned
    const Chunk* chunk = nullptr;           // not owned
    bool hasCurrentPhoto = false;           // the command has a current camera
    bool hasSelectedCameras = false;        // the command's camera set is not empty
    std::set<int> frames;                   // 0-based frame places chosen; filled by accept
    std::string filenameTemplate;           // UTF-8; set by the command, written by accept
    int applyTo = 2;                        // written by accept (see the header)
    double metresPerUnitX = 0;              // of the output system at the mosaic's centre; 0:
    double metresPerUnitY = 0;              // no estimate

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updatePixelSize();
    void updateRegion();
    void updateControls();
    void onResetRegion();
    void onResolutionMetres();
    void onCoordinateSystemChanged();

  private:
    bool estimatePixelSizeAndRegion();

    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;  // a later (spontaneous) show must not fill the lists again
};

}  // namespace orb
