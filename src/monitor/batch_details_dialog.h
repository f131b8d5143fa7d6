#pragma once

// BatchDetailsDialog: one batch of the server in detail: its project path, one task status
// widget (TaskStatusWidget) per task and the batch's last error. The monitor widget opens it
// modally from the batch list's "Details..." entry and, while it is open, has the worker poll the
// batch and deliver each status to setBatchStatus.
//
// Conventions: rows are never removed (a shorter status leaves the later rows as they were); an
// error line is "[hh:mm:ss] message" today, "[dd.MM.yyyy hh:mm:ss] message" on another day, and
// is set only when it differs from what is shown. A status without a last error (time 0) leaves
// the error area as it was; once shown it stays. Texts in the context "BatchDetailsDialog".
//
// Owns: its form. Threads: the interface thread. Fails: never; any status is shown.

#include "dialogs/progress/network_progress_widget.h"
#include "network/protocol/control_client.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace orb {

// The task status widget under the monitor's name, its texts in the details dialog's context.
class TaskStatusWidget : public NetworkProgressWidget {
    Q_OBJECT

  public:
    explicit TaskStatusWidget(QWidget* parent = nullptr)
        : NetworkProgressWidget(parent, "BatchDetailsDialog") {}
};

class BatchDetailsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit BatchDetailsDialog(QWidget* parent = nullptr);

  public Q_SLOTS:
    void setBatchStatus(const orb::ControlClient::BatchStatus& status);

  private:
    QLineEdit* editPath_ = nullptr;
    QListWidget* listJobs_ = nullptr;
    QWidget* widgetError_ = nullptr;
    QPlainTextEdit* editError_ = nullptr;
};

// The monitor's about box: icon, "Kestrin Monitor", its version and acknowledgements.
class AboutDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace orb
