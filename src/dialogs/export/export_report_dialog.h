#pragma once

// ExportReportDialog ("Generate Report"): the options of the processing report (TaskExportReport):
// its title, its description, the projection of its overview pictures and the frames to report.
// The report command opens it before it asks for the PDF file; a rejected dialog cancels the
// command and changes nothing. On OK the dialog writes the title, the description and the view
// transform straight into the task and remembers the title and description in the settings
// (export_dialog_settings.h); the projection and the frames are chosen
// anew every time ("Top XY", all frames).
//
// Projections: "Current View" takes the screen right and up axes of the 3D view (`currentView`,
// given by the opener; without one the axes of a default view), turned into the local frame at
// the chunk's origin when the chunk's transform is complete; the presets take fixed axes (rows
// x and y below, z = x × y):
//
//   "Top XY" (1)    (1,0,0) (0,1,0)     "Bottom XY" (2)  (1,0,0) (0,-1,0)
//   "Front XZ" (3)  (1,0,0) (0,0,1)     "Back XZ" (4)    (-1,0,0) (0,0,1)
//   "Right YZ" (6)  (0,1,0) (0,0,1)     "Left YZ" (5)    (0,-1,0) (0,0,1)
//
// The transform is written row-major: (x, 0), (y, 0), (x × y, 0), (0, 0, 0, 1); the axes are
// neither normalised nor made orthogonal.
//
// Texts in the context "ExportReportDialog"; an empty title shows as "Kestrin Orbisculp", an
// empty description as "Processing Report" (context "ProcessingReport"). Refusals: a custom frame
// range that names no frame (the dialog stays open, nothing changes).
//
// Borrows: report and chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <optional>
#include <set>

#include "crs/coordinate_transform_records.h"
#include "dialogs/progress/frame_range_group.h"

class QComboBox;
class QLineEdit;
class QTextEdit;

namespace orb {

class Chunk;
class TaskExportReport;

class ExportReportDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportReportDialog(QWidget* parent = nullptr);

    TaskExportReport* report = nullptr;    // edited on OK; not owned
    const Chunk* chunk = nullptr;          // not owned
    std::optional<Viewpoint> currentView;  // the 3D view's, for "Current View"; given by the opener
    std::set<int> frames;                  // 0-based frame places chosen; filled by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* editTitle_ = nullptr;
    QTextEdit* editDescription_ = nullptr;
    QComboBox* comboProjection_ = nullptr;
    FrameRangeGroup frameGroup_;
};

}  // namespace orb
