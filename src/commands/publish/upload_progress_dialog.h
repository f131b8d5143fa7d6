#pragma once

// The dialog in front of an upload, as the interface shows it once the package is made: the
// driver's status text ("Uploading data...", the services' own steps), the bytes of the
// package's request handed to the network so far ("1.5 MB of 12.0 MB sent"), a bar of the same,
// and Cancel. Cancel (and Escape, and the window's close button) aborts the upload at once: the
// request in flight is cancelled, nothing more is sent, and the publish run then says the upload
// was cancelled. The dialog closes itself when the driver has finished, whatever the outcome.
//
// installUploadDialog puts waitForUploadWithDialog behind the publish run (publish_run.h);
// headless, the run keeps its local event loop.
//
// Borrows: the parent window and the driver. Threads: the interface thread only. Fails: never
// throws; the driver's outcome says how the upload ended.

#include <QDialog>
#include <QString>

#include "commands/publish/publish_run.h"

class QDialogButtonBox;
class QLabel;
class QProgressBar;

namespace orb {

class UploadProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit UploadProgressDialog(QWidget* parent);
    // "<sent> of <total> sent", both as the locale writes data sizes.
    static QString bytesText(qint64 sent, qint64 total);
    // Whether the user has asked to cancel.
    bool isCancelling() const { return cancelling_; }

  public Q_SLOTS:
    // A status text of the driver (translated in the context "Operations").
    void setStatus(const char* text);
    void setBytes(qint64 sent, qint64 total);
    // Cancel: emits cancelled() the first time; the dialog stays until the driver finished.
    void reject() override;
    // Enter does not close it.
    void accept() override {}
    // Closes it (the driver has finished).
    void finish();

  Q_SIGNALS:
    void cancelled();

  private:
    QLabel* labelStatus_;
    QLabel* labelBytes_;
    QProgressBar* progressUpload_;
    QDialogButtonBox* buttons_;
    bool cancelling_ = false;
};

// Starts the driver's upload behind a modal UploadProgressDialog over `parent` (may be null) and
// returns once the driver has finished; the dialog's Cancel reaches the driver's aborted().
void waitForUploadWithDialog(QWidget* parent, UploadDriver& driver);

// Installs waitForUploadWithDialog over `parent` (borrowed: it must outlive the installation) as
// the publish run's upload waiter; returns the waiter replaced.
UploadWaiter installUploadDialog(QWidget* parent);

}  // namespace orb
