#pragma once

// The two mask dialogs of the Photos pane and the main window. ImportMasksDialog chooses how new
// masks are made (method), how they combine with the old ones (operation), the file name template
// of file-based methods, the background tolerance, the cameras and the frames; it writes the
// method, operation and tolerance into the given TaskImportMasks on OK and leaves the rest in its
// result members. InvertMasksDialog chooses only the cameras and the frames.
//
// Camera scope (`applyTo`, CameraScope): 0 CurrentPhoto, 1 SelectedCameras, 2 AllCameras, 3
// EntireWorkspace. Frames: 0-based indices; "Custom range:" reads 1-based numbers and ranges
// ("1,3-5"), numbers outside the chunk's frames dropped. A chunk of one frame hides the Frames
// group (all frames is then {0}).
//
// Texts in the contexts "ImportMasksDialog" and "InvertMasksDialog"; set once, not retranslated.
// Neither dialog reads or writes settings (the commands do).
//
// Borrows: `task` and `chunk`, which outlive the modal run. Threads: the interface thread.
// Fails: OK is refused with a warning, and the dialog stays open with nothing written, when the
// frame choice names no frame of the chunk (the commands would read an empty set as every frame),
// and, for the import, when a file method would need a folder template and the template is empty.
// Cancel changes nothing.

#include <QDialog>

#include <cstddef>
#include <set>
#include <string>

#include "dialogs/import/internal/scope_groups.h"

class QComboBox;
class QLineEdit;
class QSlider;

namespace orb {

class Chunk;
class TaskImportMasks;

enum CameraScope : int {
    CurrentPhoto = 0,
    SelectedCameras = 1,
    AllCameras = 2,
    EntireWorkspace = 3
};

class ImportMasksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ImportMasksDialog(QWidget* parent = nullptr);
    ~ImportMasksDialog() override;

    TaskImportMasks* task = nullptr;  // in; method, operation, tolerance written on OK
    Chunk* chunk = nullptr;           // in; required (frame count, current frame)
    bool hasCurrentPhoto = false;     // in
    bool hasSelection = false;        // in
    std::string fileTemplate;         // in and out, UTF-8, e.g. "{filename}_mask.png"
    int applyTo = AllCameras;         // out: a CameraScope
    std::set<std::size_t> frames;     // out

    QComboBox* comboSource = nullptr;
    QComboBox* comboOperation = nullptr;
    QLineEdit* editTemplate = nullptr;
    QSlider* sliderTolerance = nullptr;
    QLineEdit* editTolerance = nullptr;
    internal::ScopeGroups scope;

  protected Q_SLOTS:
    void updateControls();
    void updateToleranceText();
    void updateTolerancePosition();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

class InvertMasksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit InvertMasksDialog(QWidget* parent = nullptr);
    ~InvertMasksDialog() override;

    Chunk* chunk = nullptr;        // in; required (frame count, current frame)
    bool hasCurrentPhoto = false;  // in
    bool hasSelection = false;     // in
    int applyTo = AllCameras;      // out: a CameraScope
    std::set<std::size_t> frames;  // out

    internal::ScopeGroups scope;

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace orb
