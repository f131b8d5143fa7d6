#pragma once

// ExportDepthDialog: the options of the per-camera render export (TaskExportDepth): which of the
// diffuse, depth and normal images are written and the file name template of each, the cameras
// ("Apply to": 0 the current photo, 1 the selected cameras, 2 all cameras, 3 the entire
// workspace) and the frames. The task's flags and templates are written on acceptance; the
// choice of cameras and the frames are handed back. The templates are joined to the output
// folder the command asks for afterwards, so "..." puts only the chosen file's name into its
// row (a full path there would land below the folder, or nowhere).
//
// Refusals (a message over the dialog, the dialog stays open, the task unchanged): a template of
// an image that is written which is empty, absolute or climbs out of the folder with "..", a
// custom frame range that names no frame.
//
// Borrows: task and chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <memory>
#include <set>

namespace orb {

class Chunk;
class TaskExportDepth;

class ExportDepthDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportDepthDialog(QWidget* parent = nullptr);
    ~ExportDepthDialog() override;

    TaskExportDepth* task = nullptr;  // flags and templates written on acceptance; not owned
    const Chunk* chunk = nullptr;     // not owned
    bool hasCurrentPhoto = false;     // the command has a current camera
    bool hasSelectedCameras = false;  // the command's camera set is not empty
    int applyTo = 2;                  // written by accept (see the header)
    std::set<int> frames;             // 0-based frame places chosen; written by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void updateControls();
    void onBrowseDiffuse();
    void onBrowseDepth();
    void onBrowseNormals();

  private:
    void browse(int row);

    struct Form;
    std::unique_ptr<Form> ui_;
};

}  // namespace orb
