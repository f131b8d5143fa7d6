#pragma once

// The Close Holes dialog: the level, a percentage of the total hole area that chooses how many
// holes are closed, smallest first (0: only holes of no area, 100: every hole), previewed live
// on the current frame's model while the slider moves. The command loads the level from the
// settings before the dialog opens, runs the close-holes task on that model after OK (the
// repair and the fill, each one undoable edit) and stores the level.
//
// Preview: when shown with a model, the dialog finds the holes as the task will (the faces the
// topology repair would remove left out, behind the progress dialog), appends every hole's fill
// triangles to the model's mesh as selected faces, hidden (face flag bit 1) unless the level's
// budget takes the hole, and hides the faces the repair would remove; a textured mesh gets one
// texture vertex (0, 0) and a texture face per preview face. OK, Cancel, the close button and
// the dialog's destruction take all of it back, so the mesh holds exactly its old faces, flags,
// texture faces and texture vertices, and the model's modified flag and undo history never
// change; the views hear of the preview as a redraw of unchanged data (change code 0), so the
// window is not marked modified either. Only the task's run then edits the model. A mesh whose
// holes cannot be found (the repair's or the hole search's error) is reported through the command
// dialogs and shows no preview.
//
// OK writes the task's level; Cancel changes nothing.
//
// Borrows: the task; shares the model while shown. Threads: the interface thread; the hole
// search runs on the progress dialog's worker while the mesh is only read.

#include <QDialog>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QSlider;

namespace orb {

class Mesh;
class MeshModel;
class TaskCloseHoles;

class CloseHolesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CloseHolesDialog(QWidget* parent);
    ~CloseHolesDialog() override;

    TaskCloseHoles* task = nullptr;    // set before exec()
    std::shared_ptr<MeshModel> model;  // previewed when set before exec(); may stay null

    // Preview faces (hole triangles) now in the mesh, and how many of them are shown.
    std::size_t previewFaceCount() const;
    std::size_t shownPreviewFaceCount() const;

  public Q_SLOTS:
    void accept() override;
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void applyLevel();

  private:
    // One hole's fill triangles in the mesh: faces [first, end) and its area.
    struct PreviewHole {
        std::size_t first = 0;
        std::size_t end = 0;
        double area = 0;
    };
    void preparePreview();
    // Takes every preview change back out of the mesh.
    void restoreMesh();

    QSlider* sliderLevel_;
    bool prepared_ = false;
    std::shared_ptr<Mesh> mesh_;  // the mesh previewed on
    std::vector<PreviewHole> holes_;
    std::size_t facesBefore_ = 0;
    std::size_t texFacesBefore_ = 0;
    std::size_t texVerticesBefore_ = 0;
    bool textured_ = false;
    // Faces the repair will remove, with their flags before the preview hid them.
    std::vector<std::pair<std::size_t, std::uint32_t>> repaired_;
};

}  // namespace orb
