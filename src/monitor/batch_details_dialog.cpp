/*
 * Builds two dialogs in code, without a form file, and refreshes the first from batch statuses
 * delivered while it is open. The details dialog's constructor makes an empty task list and a
 * hidden error area; each later status fills them in place, reusing the task rows already there.
 * Widgets belong to their parents through Qt, so the members are plain pointers that live as long
 * as the dialog. The about box is fixed text and is not updated after construction.
 */
#include "monitor/batch_details_dialog.h"

#include "dialogs/progress/format_duration.h"
#include "dialogs/progress/task_names.h"
#include "monitor/main_window.h"
#include "monitor/monitor_widget.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace orb {

BatchDetailsDialog::BatchDetailsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("BatchDetailsDialog"));
    resize(400, 334);
    setWindowTitle(QCoreApplication::translate("BatchDetailsDialog", "Batch Details"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(QCoreApplication::translate("BatchDetailsDialog", "Project:"), this);
    label->setObjectName(QStringLiteral("label"));
    editPath_ = new QLineEdit(this);
    editPath_->setObjectName(QStringLiteral("editPath"));
    editPath_->setReadOnly(true);
    row->addWidget(label);
    row->addWidget(editPath_);
    listJobs_ = new QListWidget(this);
    listJobs_->setObjectName(QStringLiteral("listJobs"));
    // Groups the error label and its text under one parent, so a single hide or show switches
    // both. It stays hidden until a status carries an error time.
    widgetError_ = new QWidget(this);
    widgetError_->setObjectName(QStringLiteral("widgetError"));
    auto* errorLayout = new QVBoxLayout(widgetError_);
    errorLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    // Zero margins keep the nested label and text in line with the widgets of the outer layout.
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* label2 =
        new QLabel(QCoreApplication::translate("BatchDetailsDialog", "Last error:"), widgetError_);
    label2->setObjectName(QStringLiteral("label_2"));
    editError_ = new QPlainTextEdit(widgetError_);
    editError_->setObjectName(QStringLiteral("editError"));
    errorLayout->addWidget(label2);
    errorLayout->addWidget(editError_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The Close button has the reject role, so it ends a modal exec() through this connection.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addLayout(row, 2);
    layout->addWidget(listJobs_);
    layout->addWidget(widgetError_, 1);
    layout->addWidget(buttons);
    widgetError_->hide();
}

// Runs once per delivered status and may be called any number of times. Task i belongs to row i:
// with two rows shown and three tasks delivered, rows 0 and 1 are updated in place and row 2 is
// appended.
void BatchDetailsDialog::setBatchStatus(const ControlClient::BatchStatus& status) {
    editPath_->setText(QString::fromUtf8(status.path));
    for (size_t i = 0; i < status.tasks.size(); ++i) {
        const int row = static_cast<int>(i);
        TaskStatusWidget* widget = nullptr;
        if (row < listJobs_->count()) {
            widget = qobject_cast<TaskStatusWidget*>(listJobs_->itemWidget(listJobs_->item(row)));
        }
        if (widget == nullptr) {
            widget = new TaskStatusWidget;
            auto* item = new QListWidgetItem;
            // A list item does not take its size from the widget laid over it, so the hint is
            // copied to give the row its height. setItemWidget then hands the widget to the list,
            // which is why it is made without a parent.
            item->setSizeHint(widget->sizeHint());
            listJobs_->addItem(item);
            listJobs_->setItemWidget(item, widget);
        }
        const ControlClient::TaskProgress& task = status.tasks[i];
        widget->setStatus(taskDisplayName(task.name), task);
    }
    if (status.errorTime == 0) {
        return;
    }
    const QString line = formatBatchError(status, taskDisplayName(status.errorTask));
    // Statuses keep coming while the dialog is open, and setPlainText resets cursor, selection and
    // scroll position. Skipping equal text lets the user read or copy a long message undisturbed.
    if (editError_->toPlainText() != line) {
        editError_->setPlainText(line);
    }
    widgetError_->show();
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QCoreApplication::translate("AboutDialog", "About Monitor"));
    auto* layout = new QVBoxLayout(this);
    auto* labelIcon = new QLabel(this);
    labelIcon->setObjectName(QStringLiteral("labelIcon"));
    // Must come before the pixmap below is loaded: until the resources are registered, a
    // ":/images" path finds nothing and the label would stay empty. The call is cheap to repeat.
    useMonitorResources();
    labelIcon->setPixmap(QPixmap(QStringLiteral(":/images/app_icon32.png")));
    auto* labelProduct =
        new QLabel(QStringLiteral("Kestrin") + QLatin1Char(' ') + QStringLiteral("Monitor"), this);
    labelProduct->setObjectName(QStringLiteral("labelProduct"));
    // Each arg() fills the lowest-numbered marker still left, so the order of the calls is the
    // order of the numbers. The last one derives the word size from the pointer size: 8 bytes give
    // "64 bit", 4 bytes "32 bit".
    auto* labelVersion = new QLabel(QStringLiteral("Version %1.%2.%3 build %4 (%5 bit)")
                                        .arg(0)
                                        .arg(1)
                                        .arg(0)
                                        .arg(2834)
                                        .arg(int(sizeof(void*) * 8)),
                                    this);
    labelVersion->setObjectName(QStringLiteral("labelVersion"));
    auto* subtitle =
        new QLabel(QCoreApplication::translate("AboutDialog", "Network processing monitor"), this);
    subtitle->setObjectName(QStringLiteral("label_3"));
    auto* credits = new QPlainTextEdit(this);
    credits->setObjectName(QStringLiteral("editCredits"));
    credits->setReadOnly(true);
    credits->setPlainText(
        QStringLiteral("Portions of this software are based in part on the work of the "
                       "Independent JPEG Group.\n"
                       "Some icons are from the famfamfam Silk icon set "
                       "(http://www.famfamfam.com/lab/icons/silk/) and the FatCow icon set "
                       "(https://www.fatcow.com/free-icons).\n"));
    auto* copyright = new QLabel(QStringLiteral("Copyright (C) Kestrin"), this);
    copyright->setObjectName(QStringLiteral("label_5"));
    auto* site = new QLabel(this);
    site->setObjectName(QStringLiteral("label_6"));
    // Lets the label open a clicked link in the desktop's browser; otherwise a click would only
    // emit linkActivated, which nothing here handles.
    site->setOpenExternalLinks(true);
    site->setText(
        QStringLiteral("<a href=\"https://www.kestrin.example/\">www.kestrin.example</a>"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The order of this list is the order from top to bottom. The casts give the elements one
    // common type, which the braced list needs for its type to be deduced.
    for (QWidget* w : {static_cast<QWidget*>(labelIcon), static_cast<QWidget*>(labelProduct),
                       static_cast<QWidget*>(labelVersion), static_cast<QWidget*>(subtitle),
                       static_cast<QWidget*>(credits), static_cast<QWidget*>(copyright),
                       static_cast<QWidget*>(site), static_cast<QWidget*>(buttons)}) {
        layout->addWidget(w);
    }
}

}  // namespace orb
