#pragma once

// ExportMasksDialog: the options of the export of the cameras' masks as image files
// (TaskExportMasks): the kind of image written ("file_type": 0 a single channel mask image, 1 an
// image with an alpha channel), the file name template, the cameras ("Apply to": 0 the current
// photo, 1 the selected cameras, 2 all cameras, 3 the entire workspace) and the frames. The
// image kind goes into the task on acceptance; the rest is handed back in the members.
//
// Refusals (a message over the dialog, the dialog stays open, nothing changed): a template that
// is empty while it names the files, absolute or climbing out of the folder with "..", a custom
// frame range that names no frame. A stored image kind that is neither 0 nor 1 shows none and
// writes 0.
//
// Borrows: task and chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <memory>
#include <set>
#include <string>

namespace orb {

class Chunk;
class TaskExportMasks;

class ExportMasksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportMasksDialog(QWidget* parent = nullptr);
    ~ExportMasksDialog() override;

    TaskExportMasks* task = nullptr;  // its file_type written on acceptance; not owned
    const Chunk* chunk = nullptr;     // not owned
    bool hasCurrentPhoto = false;     // the command has a current camera
    bool hasSelectedCameras = false;  // the command's camera set is not empty
    std::set<int> frames;             // 0-based frame places chosen; written by accept
    std::string filenameTemplate;     // UTF-8; set by the command, written by accept
    int applyTo = 2;                  // written by accept (see the header)

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();

  private:
    struct Form;
    std::unique_ptr<Form> ui_;
};

}  // namespace orb
