#pragma once

// ExportMatchesDialog: the options of the export of image measurements (TaskExportMatches) in
// the BINGO (0), ORIMA (1) and PATB (2) formats: tie points, control points, labels as
// identifiers, the decimal places and, for BINGO, the camera data and GPS/IMU companion files,
// whose names are kept relative to the folder of the measurement file (the task's "path").
//
// Refusals (a message over the dialog, the dialog stays open, the task unchanged): a precision
// that is no whole number from 0 to 17 (never silently 0 decimals).
//
// Borrows: task. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <memory>

namespace orb {

class TaskExportMatches;

class ExportMatchesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportMatchesDialog(QWidget* parent = nullptr);
    ~ExportMatchesDialog() override;

    TaskExportMatches* task = nullptr;  // written on acceptance; not owned

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void resizeToContents();
    void updateControls();
    void onBrowseCameras();
    void onBrowseGps();

  private:
    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;  // a later (spontaneous) show must not append the format again
};

}  // namespace orb
