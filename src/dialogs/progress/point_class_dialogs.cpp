/*
 * Lists the named point classes with check boxes and converts between the check marks and the
 * `classes` set. The constructor fills the list, showEvent applies `classes` and the dense cloud's
 * counts to it, and accept reads the marks back. The caller therefore sets `classes` and `chunk`
 * before showing the dialog. An item's enabled flag records whether its class is offered, and both
 * later steps skip disabled items.
 */
#include "dialogs/progress/point_class_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <exception>

#include "commands/framework/abstract_command.h"
#include "commands/framework/point_classes.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

// `objectName` doubles as the translation context, and only its pointer is kept, so it must
// outlive the dialog; the two subclasses pass string literals.
PointClassDialog::PointClassDialog(QWidget* parent, const char* objectName, const char* title,
                                   int firstClass, bool onlyWithOneFrame)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      onlyWithOneFrame_(onlyWithOneFrame),
      context_(objectName) {
    setObjectName(QString::fromLatin1(objectName));
    resize(352, 300);
    auto* layout = new QVBoxLayout(this);
    treeClasses_ = new QTreeWidget(this);
    treeClasses_->setObjectName(QStringLiteral("treeClasses"));
    treeClasses_->setColumnCount(1);
    treeClasses_->setHeaderHidden(true);
    layout->addWidget(treeClasses_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PointClassDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PointClassDialog::reject);
    setWindowTitle(QCoreApplication::translate(objectName, title));
    for (int c = firstClass; c < kNamedPointClasses; ++c) {
        auto* item = new QTreeWidgetItem(treeClasses_, QStringList(pointClassName(c)));
        // The class number travels with the item because row and class differ when the list
        // doesn't start at 0: row 0 of the reset dialog is class 1.
        item->setData(0, Qt::UserRole, c);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(0, Qt::Checked);
    }
}

void PointClassDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    std::array<bool, kDenseClassCounters> present;
    // Every class counts as present until a cloud's counts say otherwise, so having no chunk,
    // frame or cloud leaves the whole list offered.
    present.fill(true);
    try {
        if (chunk != nullptr && (!onlyWithOneFrame_ || chunk->frameCount() == 1)) {
            const std::shared_ptr<Frame> frame = chunk->currentFrame();
            const std::shared_ptr<DenseCloud> cloud = frame ? frame->denseCloud() : nullptr;
            if (cloud) {
                for (int c = 0; c < kDenseClassCounters; ++c) {
                    present[c] = cloud->classCounts()[c] != 0;
                }
            }
        }
    } catch (const std::exception& e) {
        // The exception may come after some entries were already overwritten, so the array is
        // filled again.
        present.fill(true);
        commandDialogs().showError(e.what());
    } catch (...) {
        present.fill(true);
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "Unexpected error").toStdString());
    }
    for (int row = 0; row < treeClasses_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = treeClasses_->topLevelItem(row);
        if (!(item->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        const int c = item->data(0, Qt::UserRole).toInt();
        const bool checked = classes.empty() || classes.count(c) != 0;
        if (present[c]) {
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        } else {
            // A class without points is unchecked even if `classes` names it. Being disabled, it
            // counts in accept as neither chosen nor left out.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setCheckState(0, Qt::Unchecked);
        }
    }
}

// Returns without calling QDialog::accept when nothing is checked, which is what keeps the dialog
// open. `classes` is written only on success, so a cancelled or refused choice leaves the caller's
// set intact.
void PointClassDialog::accept() {
    std::set<int> chosen;
    bool leftOut = false;
    for (int row = 0; row < treeClasses_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = treeClasses_->topLevelItem(row);
        if (!(item->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        if (item->checkState(0) == Qt::Checked) {
            chosen.insert(item->data(0, Qt::UserRole).toInt());
        } else {
            leftOut = true;
        }
    }
    if (chosen.empty()) {
        // The empty set means all classes: returning it for "none" would do the opposite.
        warnUser(this, QCoreApplication::translate(context_, "Select at least one point class."));
        return;
    }
    // With classes 1 and 2 offered, checking both gives the empty set, while checking only 2 gives
    // {2}.
    classes = leftOut ? chosen : std::set<int>();
    QDialog::accept();
}

SelectClassesDialog::SelectClassesDialog(QWidget* parent)
    : PointClassDialog(parent, "SelectClassesDialog", "Select Point Classes", 0, true) {}

ResetClassesDialog::ResetClassesDialog(QWidget* parent)
    : PointClassDialog(parent, "ResetClassesDialog", "Reset Point Classes", 1, false) {}

}  // namespace orb
