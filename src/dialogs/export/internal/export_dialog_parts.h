#pragma once

// The parts the export dialogs share: the "Frames" group (all, current, a typed range), the
// coordinate shift row, the raster exports' region rows, raster transform and tile sizes, the
// "Export..." buttons, the checks of typed numbers, the warning box, and fitting a dialog to its
// contents.
//
// Texts are translated in the `context` the caller names (its dialog's class), as its own tr()
// would; widgets are created in the order a dialog's tab order follows.
//
// Conventions: frame indices are 0-based places in the chunk's frame list; the range the user
// types names 1-based frame numbers (parseIndexList). Numbers are read whole as
// dialogs/progress/typed_number.h reads a field (the C locale, no group separators).
// Refusals: a read that fails fills `why` with the text to show and leaves its output alone.
//
// Borrows: the widgets (owned by their dialog) and the chunk. Threads: the interface thread.
// Fails: by result, as said per function.

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>

#include <array>
#include <set>

#include "crs/coordinate_system.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "tasks/export/coordinate_precision.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QPushButton;
class QStackedWidget;

namespace orb {

class Chunk;

namespace internal {

// Digits after the point that the text writers accept (the export tasks' own range).
constexpr int kMaxPrecision = kMostPrecision;

// Gives `widget` the object name the tests find it by; returns it.
template <class W>
W* objectNamed(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Activates the layout and resizes the dialog to its width and its minimum height.
void fitToContents(QDialog* dialog);

// The system the coordinate list of the points and model exports opens on: the task's own (the
// command sets the chunk's) when the chunk has a complete transform and the list offers that
// system (a geographic one only with `allowGeographic`), else local coordinates. A
// georeferenced chunk's export so stays in its coordinates unless the user picks others.
CoordinateSystem openingSystem(const Chunk* chunk, const CoordinateSystem& taskSystem,
                               bool allowGeographic);

// Builds the "Frames" group of an export dialog under `parent`, texts in `context`; its refusal
// names the chunk's frame numbers.
void buildExportFrames(FrameRangeGroup& frames, QWidget* parent, const char* context);

// When the dialog is shown: the group hidden for a chunk of one frame, "All frames" chosen.
void resetExportFrames(const FrameRangeGroup& frames, const Chunk* chunk);

// The frames chosen, as the export dialogs hand them back (0-based places). A custom range
// that names no frame of the chunk is refused (it would otherwise mean every frame to the
// command). Without a chunk: the empty set.
[[nodiscard]] bool readExportFrames(const FrameRangeGroup& frames, const Chunk* chunk,
                                    std::set<int>& chosen, QString& why);

// readExportFrames, with a refusal shown to the user over `dialog`.
[[nodiscard]] bool takeExportFrames(QWidget* dialog, const FrameRangeGroup& frames,
                                    const Chunk* chunk, std::set<int>& chosen);

// Appends "buttonBox" to `layout`: "Export..." and "Cancel", centred, wired to the dialog's
// accept and reject.
QDialogButtonBox* addExportButtons(QDialog* dialog, QBoxLayout* layout, const char* context);

// The square tile sizes the tiled raster exports offer, "256x256" to "2048x2048" (the item data:
// the side in pixels).
void fillTileSizes(QComboBox* combo);

// The largest offered tile size not above `requested` (the smallest when all are).
int offeredTileSize(int requested);

// The raster transform choice: "None" 0, "Index value" 1, "Index color" 2 (the item data).
void fillRasterTransforms(QComboBox* combo, const char* context);

// Selects `transform`; for an orthomosaic of a chunk without a raster transform, "None", disabled.
void showRasterTransform(QComboBox* combo, int transform, const Chunk* chunk, bool orthomosaic);

// The raster exports' stacked rows: page 0, "Raster transform:" for an orthomosaic; page 1,
// "No-data value:" for a DEM; label columns `firstColumn` wide. A null label name leaves that
// label unnamed.
struct RasterSourcePages {
    QStackedWidget* stack = nullptr;  // "stackRaster"
    QComboBox* comboRasterTransform = nullptr;
    QLineEdit* editNoData = nullptr;

    void build(QWidget* parent, const char* context, int firstColumn,
               const char* transformLabelName = nullptr, const char* noDataLabelName = nullptr);
    // Shows the no-data value with the fewest digits (6 to 9) that read back as the same float.
    void showNoData(double value) const;
    // The no-data value typed, as the float the task stores: a finite number that rounds to a
    // finite float, else false with the refusal naming the field and the text.
    [[nodiscard]] bool readNoData(double& value, QString& why) const;
};

// The raster exports' "Region" group: "Setup boundaries:" with the corners X0 - X1 "X", "Reset"
// with Y0 - Y1 "Y", and, where asked, "Total size (pix):" width x height below (rows 0 to 2 of
// `grid`, the first column `firstColumn` wide). The corners are for the user while the check is
// on.
struct RegionRows {
    // The total size in pixels follows the region and the pixel size: shown, never typed.
    enum class Totals { None, ReadOnly };
    // Object names of the labels: the "-" and "X" of the first row, the "-" and "Y" of the
    // second, "Total size (pix):" and "x"; null leaves a label unnamed.
    using LabelNames = std::array<const char*, 6>;

    QGroupBox* group = nullptr;
    QGridLayout* grid = nullptr;
    QCheckBox* checkUserRegion = nullptr;
    std::array<QLineEdit*, 4> editRegion{};  // X0, Y0, X1, Y1
    QPushButton* buttonReset = nullptr;      // "buttonResetRegion"
    QLineEdit* editTotalWidth = nullptr;     // null without totals
    QLineEdit* editTotalHeight = nullptr;

    void build(QWidget* parent, const char* context, const char* groupName, int firstColumn,
               Totals totals, const LabelNames& labelNames = {});
    // Enables the corners while the check is on.
    void enableCorners() const;
    // The corners typed while the check is on, else `fallback`.
    std::array<double, 4> shownBox(const std::array<double, 4>& fallback) const;
    // The region to export: the empty box while the check is off. A corner that is no finite
    // number (named "Region X0"... with its text) and corners without a finite area are refused.
    [[nodiscard]] bool read(std::array<double, 4>& box, QString& why) const;

  private:
    const char* context_ = "";
};

// The shift row: three edits, x, y, z.
struct ShiftEdits {
    std::array<QLineEdit*, 3> edits{};

    void build(QWidget* parent);
    // Each edit shows 0.
    void reset();
    void setEnabled(bool enabled);
    // The shift stored in a task: the shown values negated, 0 for a disabled edit. An enabled
    // edit must hold a finite number, else the refusal names it ("Shift X") and its text.
    [[nodiscard]] bool read(std::array<double, 3>& shift, QString& why) const;
};

// The "Apply to" group of the per-camera exports: all cameras, the entire workspace, the
// selected cameras, the current photo.
struct CameraScope {
    QGroupBox* group = nullptr;
    QRadioButton* radioAll = nullptr;
    QRadioButton* radioWorkspace = nullptr;
    QRadioButton* radioSelection = nullptr;
    QRadioButton* radioCurrent = nullptr;

    void build(QWidget* parent, const char* context);
    // Offers "Current photo" and "Selected cameras" only when there are such cameras and
    // checks the first of current, selected, all that is offered.
    void show(bool hasCurrentPhoto, bool hasSelectedCameras);
    // 0 the current photo, 1 the selected cameras, 2 all cameras, 3 the entire workspace.
    int applyTo() const;
};

// Whether a file-name template names files inside the folder it is joined to: not absolute
// (no leading "/" or "\\", no drive), no ".." step.
bool templateStaysInFolder(const QString& text);

// The precision edit of a text export: it opens on the precision the data needs in the output
// system (exportPrecision of the chunk's current frame, tasks/export/coordinate_precision.h, never
// below the task's own) and follows every system or source picked after, until the user types a
// precision, which is then kept. A measure that fails (a component that cannot be read) offers
// the task's own.
struct OfferedPrecision {
    QLineEdit* edit = nullptr;
    bool typed = false;  // the user typed into the edit

    // Watches `e` for the user's typing.
    void attach(QLineEdit* e);
    // Shows the precision of the current frame's `data` in `output`, at least `least`, unless
    // the user typed one.
    void offer(const Chunk* chunk, PrecisionData data, const CoordinateSystem& output, int least);
};

// The precision typed into `edit`. A disabled edit is not the user's entry: empty reads as 0.
// An enabled edit must hold a whole number 0..kMaxPrecision.
[[nodiscard]] bool readPrecision(const QLineEdit* edit, int& precision, QString& why);

// A positive finite size typed into `edit` (named `what` in the refusal).
[[nodiscard]] bool readPositiveSize(const QLineEdit* edit, const QString& what, double& size,
                                    QString& why);

}  // namespace internal
}  // namespace orb
