#pragma once

// OptimizeCamerasDialog: chooses the calibration terms the camera optimisation adjusts, written
// straight into the command's TaskOptimizeCameras. Its first guess is what the chunk's previous
// adjustment changed: a term whose adjusted value differs from its initial one on any frame or
// fisheye sensor plane is offered checked. With every such plane fixed (or none) every box is
// unchecked and disabled, so OK stores no term; a plane whose current p1 and p2 are both 0
// disables "Fit p3" and "Fit p4". The "Debug" group is shown only when the setting kDebugMode
// (commands/processing/processing_settings.h) is on: the adjustment's cost function ("Squared
// error", "Huber", "Cauchy"), its sigma, "Fit s1, s2", the iteration limit, the convergence epsilon
// and "Verbose", each the task's own field; hidden, they are written back unchanged. Text that is
// no number is stored as 0 (the task refuses a zero sigma or iteration limit when it runs).
//
//   OptimizeCamerasDialog dialog(mainWindow);
//   dialog.task = &task;
//   dialog.chunk = chunk.get();
//   if (dialog.exec() == QDialog::Accepted) run(task);
//
// Owns: its controls. Borrows: `task` and `chunk`, which must outlive the dialog. Threads:
// interface thread only. Fails: never; without a task OK stores nothing.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace orb {

class Chunk;
class TaskOptimizeCameras;

class OptimizeCamerasDialog : public QDialog {
    Q_OBJECT

  public:
    explicit OptimizeCamerasDialog(QWidget* parent = nullptr);

    TaskOptimizeCameras* task = nullptr;  // not owned
    Chunk* chunk = nullptr;               // not owned

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The General group's boxes in the order f, cx/cy, b1, b2, k1-k4, p1-p4.
    enum Box { F, CxCy, B1, B2, K1, K2, K3, K4, P1, P2, P3, P4, BoxCount };
    QCheckBox* boxes_[BoxCount] = {};
    QCheckBox* checkFitS1S2_ = nullptr;
    QComboBox* comboCostFunction_ = nullptr;
    QLineEdit* editCostSigma_ = nullptr;
    QLineEdit* editMaxIter_ = nullptr;
    QLineEdit* editEpsilon_ = nullptr;
    QCheckBox* checkVerbose_ = nullptr;
    QGroupBox* groupDebug_ = nullptr;
};

}  // namespace orb
