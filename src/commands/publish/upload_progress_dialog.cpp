/*
 * Shows a modal window while a driver uploads and keeps that window up until the driver reports
 * its end. Driver signals fill the status line, the byte count and the bar; the window's cancel
 * signal goes back to the driver. Asking to cancel and closing are separate steps: the first only
 * sets a flag and emits, and the driver's finished signal does the closing.
 */
#include "commands/publish/upload_progress_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "commands/publish/upload_drivers.h"

namespace orb {

UploadProgressDialog::UploadProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("UploadProgressDialog");
    setWindowTitle(tr("Uploading..."));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    labelBytes_ = new QLabel(this);
    labelBytes_->setObjectName("labelBytes");
    progressUpload_ = new QProgressBar(this);
    progressUpload_->setObjectName("progressUpload");
    // The bar counts thousandths of the whole, because byte counts of large packages would not fit
    // its int range.
    progressUpload_->setRange(0, 1000);
    progressUpload_->setValue(0);
    progressUpload_->setTextVisible(false);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons_->setObjectName("buttonBox");
    buttons_->setCenterButtons(true);
    layout->addWidget(labelStatus_);
    layout->addWidget(labelBytes_);
    layout->addWidget(progressUpload_);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::rejected, this, &UploadProgressDialog::reject);
    setMinimumWidth(360);
}

QString UploadProgressDialog::bytesText(qint64 sent, qint64 total) {
    const QLocale locale;
    return tr("%1 of %2 sent")
        .arg(locale.formattedDataSize(sent, 1, QLocale::DataSizeTraditionalFormat),
             locale.formattedDataSize(total, 1, QLocale::DataSizeTraditionalFormat));
}

void UploadProgressDialog::setStatus(const char* text) {
    // Once a cancel is asked for, later driver texts must not overwrite the cancelling message.
    if (!cancelling_) {
        labelStatus_->setText(QCoreApplication::translate("Operations", text ? text : ""));
    }
}

void UploadProgressDialog::setBytes(qint64 sent, qint64 total) {
    // Without a known total there is no fraction to show, so label and bar keep their last state.
    if (total <= 0) {
        return;
    }
    sent = std::clamp<qint64>(sent, 0, total);
    labelBytes_->setText(bytesText(sent, total));
    // For example 3 MB of 12 MB gives 1000 * 0.25 = 250.
    progressUpload_->setValue(
        static_cast<int>(1000.0 * static_cast<double>(sent) / static_cast<double>(total)));
}

void UploadProgressDialog::reject() {
    if (cancelling_) {
        return;
    }
    // Set before the signal goes out, so a second Escape or close during the cancel returns above
    // and emits nothing.
    cancelling_ = true;
    buttons_->button(QDialogButtonBox::Cancel)->setEnabled(false);
    labelStatus_->setText(tr("Cancelling the upload..."));
    Q_EMIT cancelled();
}

void UploadProgressDialog::finish() {
    // Calls the base class directly because accept() does nothing here and reject() only asks for
    // a cancel.
    QDialog::done(QDialog::Accepted);
}

void waitForUploadWithDialog(QWidget* parent, UploadDriver& driver) {
    UploadProgressDialog dialog(parent);
    QObject::connect(&driver, &UploadDriver::statusChanged, &dialog,
                     &UploadProgressDialog::setStatus);
    QObject::connect(&driver, &UploadDriver::bytesSent, &dialog, &UploadProgressDialog::setBytes);
    QObject::connect(&dialog, &UploadProgressDialog::cancelled, &driver, &UploadDriver::aborted);
    // Queued: a driver that finishes at once (nothing to send) does so inside the dialog's loop.
    QObject::connect(&driver, &UploadDriver::finished, &dialog, &UploadProgressDialog::finish,
                     Qt::QueuedConnection);
    // The upload starts from the event loop that exec() runs, when the connections above are in
    // place.
    QTimer::singleShot(0, &driver, &UploadDriver::upload);
    dialog.exec();
}

UploadWaiter installUploadDialog(QWidget* parent) {
    return installUploadWaiter(
        [parent](UploadDriver& driver) { waitForUploadWithDialog(parent, driver); });
}

}  // namespace orb
