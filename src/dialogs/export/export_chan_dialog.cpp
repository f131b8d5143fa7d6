/*
 * Offers two lists of axis and transform orders whose items carry an integer code as their data.
 * Showing the dialog selects the items that match the public codes, and OK copies the selected
 * codes back; Cancel leaves them as they were.
 */
#include "dialogs/export/export_chan_dialog.h"
#include "dialogs/progress/small_widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace orb {

namespace {

// The position in each table is the code that callers see, so "RST" is 2 and "ZYX" is 5.
// Reordering a table changes what a code means, and both need the six entries the constructor's
// loop reads.
constexpr const char* kTransformOrders[] = {"SRT", "STR", "RST", "RTS", "TSR", "TRS"};
constexpr const char* kRotationOrders[] = {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"};

}  // namespace

ExportChanDialog::ExportChanDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("ExportChanDialog");
    setWindowTitle(tr("Export Chan File"));
    resize(222, 113);
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    comboOrderTransform_ = new QComboBox(this);
    comboOrderTransform_->setObjectName("comboOrderTransform");
    comboOrderRotate_ = new QComboBox(this);
    comboOrderRotate_->setObjectName("comboOrderRotate");
    form->addRow(tr("Transform order:"), comboOrderTransform_);
    form->addRow(tr("Rotation order:"), comboOrderRotate_);
    top->addLayout(form);
    addCentredOkCancel(this, top);
    for (int code = 0; code < 6; ++code) {
        comboOrderTransform_->addItem(QIcon(), QString::fromLatin1(kTransformOrders[code]), code);
        comboOrderRotate_->addItem(QIcon(), QString::fromLatin1(kRotationOrders[code]), code);
    }
}

void ExportChanDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A code outside 0 to 5 is not found; findData then gives -1, which leaves the box without a
    // current item.
    comboOrderTransform_->setCurrentIndex(comboOrderTransform_->findData(orderTransform));
    comboOrderRotate_->setCurrentIndex(comboOrderRotate_->findData(orderRotate));
    comboOrderTransform_->setEnabled(false);
}

void ExportChanDialog::accept() {
    // A box without a current item reads as 0, the first order.
    orderTransform = comboOrderTransform_->currentData().toInt();
    orderRotate = comboOrderRotate_->currentData().toInt();
    QDialog::accept();
}

}  // namespace orb
