#pragma once

// AssignImageDialog: "Assign Images": which photos the orthomosaic is drawn from inside one
// polygon shape. The ortho view finds the cameras whose orthophotos cover the shape, ranks them
// (nearest first) and opens the dialog; it lists them with their rank, lets the user pick one
// camera by selecting its row or, with "Allow multiple selection", several by check boxes, and on
// Ok stores the choice as the orthomosaic's patch of the shape (Orthomosaic::setPatch: the
// cameras and "Exclude selected images"). The orthomosaic editor applies the patches later.
//
//   AssignImageDialog dialog(view);
//   dialog.highlightCamera = [view](int key) { view->setHighlightedCamera(key); };
//   dialog.frame = frame; dialog.orthomosaic = mosaic; dialog.shape = shape;
//   dialog.cameras = ranked;  // best first
//   if (dialog.exec() == QDialog::Accepted) mosaic->setModified(true);
//
// Rows: the camera's label, its key under Qt::UserRole, the enabled- or disabled-photo icon
// ("photo_enabled.png", "photo_disabled.png" of the model icon set), and the rank (the 1-based
// place of the key in `cameras`, kept as a number so that the column sorts numerically; a key
// the frame has no camera for gets no row, and the others keep their ranks). The dialog opens
// from the shape's current patch: multiple mode with its cameras checked when it holds two or
// more, otherwise single mode with its camera selected; "Exclude selected images" as stored.
// Switching a patch of several cameras to single mode selects the best ranked of them only: a
// single-selection list showing several chosen rows would store just one on Ok.
// In multiple mode checking a selected row checks every selected row, and the context menu
// offers "Enable Cameras" and "Disable Cameras" (at once, not undone by Cancel), then "Check"
// and "Uncheck" for the selection; single mode has no context menu. The first selected row's
// camera is handed to highlightCamera as the selection changes.
//
// Settings: the list's sort column (1, the rank) and order (0, ascending;
// reference_dialog_settings.h), read on construction, written on Ok only. Ok with no camera chosen
// stores a patch without cameras, which the editor ignores.
//
// Owns: its widgets and actions; shares of the frame, orthomosaic and shape. Threads: the
// interface thread (the orthomosaic guards its patches itself). Fails: never; missing inputs
// give an empty list and Ok stores nothing without an orthomosaic or shape.

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QMenu;
class QPoint;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace orb {

class Frame;
class Orthomosaic;
class Shape;

class AssignImageDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AssignImageDialog(QWidget* parent = nullptr);
    ~AssignImageDialog() override;

    // Set by the opener before exec().
    std::function<void(int cameraKey)> highlightCamera;  // the view's highlighted camera
    std::shared_ptr<Frame> frame;                        // whose cameras are listed
    std::shared_ptr<Orthomosaic> orthomosaic;            // whose patch is read and written
    std::shared_ptr<Shape> shape;                        // the polygon; its id names the patch
    std::vector<unsigned> cameras;                       // candidate keys, best rank first

    QTreeWidget* tree() const { return treeImages_; }
    QCheckBox* multipleBox() const { return checkMultiple_; }
    QCheckBox* excludedBox() const { return checkExcluded_; }
    // The context menu for the current mode (null in single mode); the caller owns it.
    QMenu* buildContextMenu();

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onContextMenuRequested(const QPoint& pos);
    void onContextCameraEnable();
    void onContextCameraDisable();
    void onContextCheck();
    void onContextUncheck();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onSelectionChanged();
    void updateImageList();

  private:
    void setSelectedChecked(bool checked);
    void setSelectedEnabled(bool enabled);
    bool multipleMode() const;

    QTreeWidget* treeImages_ = nullptr;
    QCheckBox* checkMultiple_ = nullptr;
    QCheckBox* checkExcluded_ = nullptr;
    QAction* actionEnable_ = nullptr;
    QAction* actionDisable_ = nullptr;
    QAction* actionCheck_ = nullptr;
    QAction* actionUncheck_ = nullptr;
};

// The whole run for the ortho view's "Assign Images...": the dialog over `parent` with these
// inputs, run modally; true when Ok stored the patch (the caller then marks the orthomosaic
// modified and clears the highlight).
bool runAssignImageDialog(QWidget* parent, std::function<void(int cameraKey)> highlightCamera,
                          std::shared_ptr<Frame> frame, std::shared_ptr<Orthomosaic> orthomosaic,
                          std::shared_ptr<Shape> shape, std::vector<unsigned> cameras);

}  // namespace orb
