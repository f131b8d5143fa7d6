#pragma once

// DistortionPlotDialog: "Distortion Plot" of one sensor plane of a chunk, opened from the
// calibration dialog's group list ("Distortion Plot..."). Three tabs: "Distortion" draws the
// lens distortion of `calibration` (a DistortionWidget), "Residuals" the mean image residuals of
// the chunk's tie points in the cameras of sensor `sensorKey` under that calibration, gathered
// when the dialog is first shown behind the progress display, and "Correlation" the plane's
// adjusted parameters with their standard errors and correlation coefficients.
//
//   DistortionPlotDialog dialog(parent);
//   dialog.chunk = chunk; dialog.calibration = c; dialog.sensorKey = key; dialog.plane = 0;
//   dialog.exec();  // displays only: the document and the settings stay as they were
//
// Correlation table: a row per parameter of the plane's covariance in the covariance's order
// ("F", "Cx", "Cy", "B1", "B2", "K1"..."K4", "P1"..."P4"; another identifier an empty label and
// the value 0), the columns "Value" and "Error" (6 significant digits) and one per parameter with
// the coefficients V[i][j] / sqrt(V[i][i] V[j][j]) on and right of the diagonal (2 decimals).
// The tab is disabled without a chunk sensor of that key, an adjusted calibration or a
// covariance of the plane, and also for a covariance whose matrix is not n x n for its n
// parameters (a damaged project: reading it would run past its values). An error that a zero or
// negative variance leaves undefined is shown as an empty cell, not as "nan".
//
// The work runs on the first show only: a later show event (a restore after minimising) neither
// gathers the residuals again nor refills the table.
//
// Owns: a share of the chunk while it lives; its widgets. Threads: the interface thread; the
// residuals are gathered on the progress runner's thread into a grid of the job's own, which the
// residual plot takes after the job ended. Fails: an error of the residual job (also "Aborted by
// user") is shown through the command framework's dialogs; the Correlation tab is then left
// enabled and empty.

#include <QDialog>

#include <memory>

#include "camera/calibration.h"

class QDialogButtonBox;
class QShowEvent;
class QTableWidget;
class QTabWidget;

namespace orb {

class Chunk;
class DistortionWidget;

class DistortionPlotDialog : public QDialog {
    Q_OBJECT

  public:
    explicit DistortionPlotDialog(QWidget* parent = nullptr);
    ~DistortionPlotDialog() override;

    // Set by the opener before exec().
    std::shared_ptr<Chunk> chunk;  // whose sensor and tie points are shown
    Calibration calibration;       // drawn, and used for the residuals
    int sensorKey = 0;             // the chunk's sensor (-1: a group not in the chunk yet)
    int plane = 0;                 // the sensor plane

    QTabWidget* tabs() const { return tabWidget_; }
    DistortionWidget* distortionWidget() const { return widgetDistortion_; }
    DistortionWidget* residualWidget() const { return widgetResiduals_; }
    QTableWidget* correlationTable() const { return tableCorrelation_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fillCorrelation();

    QTabWidget* tabWidget_ = nullptr;
    DistortionWidget* widgetDistortion_ = nullptr;
    DistortionWidget* widgetResiduals_ = nullptr;
    QTableWidget* tableCorrelation_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
    bool filled_ = false;
};

}  // namespace orb
