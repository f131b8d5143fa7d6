#pragma once

// The Close Holes dialog: the level, a percentage of the total hole area that chooses how many
// holes are closed, smallest first (0: only holes of no area, 100: every hole). The command
// loads the level from the settings before the dialog opens, runs the close-holes task on the
// current frame's model after OK (one undoable edit) and stores the level; the dialog itself
// leaves the model alone, so Cancel, or a window closed at any moment, changes nothing.
//
// OK writes the task's level; Cancel changes nothing.
//
// Borrows: the task. Threads: the interface thread.

#include <QDialog>

class QSlider;

namespace orb {

class TaskCloseHoles;

class CloseHolesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CloseHolesDialog(QWidget* parent);

    TaskCloseHoles* task = nullptr;  // set before exec()

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QSlider* sliderLevel_;
};

}  // namespace orb
