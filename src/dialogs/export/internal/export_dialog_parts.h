#pragma once

// The parts the export dialogs share: the "Frames" group (all, current, a typed range), the
// coordinate shift row, the checks of typed numbers, the warning box, and fitting a dialog to
// its contents.
//
// Conventions: frame indices are 0-based places in the chunk's frame list; the range the user
// types names 1-based frame numbers (parseIndexList). Numbers are read without locale rules.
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
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

class Chunk;

namespace internal {

// Digits after the point that the text writers accept (the export tasks' own range).
constexpr int kMaxPrecision = 17;

// The application's title of message boxes.
constexpr const char* kMessageTitle = "Kestrin Orbisculp";

// Activates the layout and resizes the dialog to its width and its minimum height.
void fitToContents(QDialog* dialog);

// Whether the chunk's transform has translation, rotation and scale (only then may an export
// leave the local system).
bool isReferenced(const Chunk* chunk);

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

// The shift row: three edits, x, y, z.
struct ShiftEdits {
    std::array<QLineEdit*, 3> edits{};

    void build(QWidget* parent);
    // Each edit shows 0.
    void reset();
    void setEnabled(bool enabled);
    // The shift stored in a task: the shown values negated. A text that is no number reads as
    // 0; a value that is not finite is refused.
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

// The precision typed into `edit`. A disabled edit is not the user's entry: empty reads as 0.
// An enabled edit must hold a whole number 0..kMaxPrecision.
[[nodiscard]] bool readPrecision(const QLineEdit* edit, int& precision, QString& why);

// A positive finite size typed into `edit` (named `what` in the refusal).
[[nodiscard]] bool readPositiveSize(const QLineEdit* edit, const QString& what, double& size,
                                    QString& why);

}  // namespace internal
}  // namespace orb
