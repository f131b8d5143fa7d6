/*
 * Fills two class lists and hands the chosen class numbers back through public fields. The
 * constructor builds the target list once, as it does not depend on a cloud, while showEvent
 * rebuilds the source list from the cloud's point counts at each showing and then selects the
 * items that match the fields. On OK, accept writes the current items back, so the opener has to
 * set the fields before the dialog is shown.
 */
#include "dialogs/processing/assign_class_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "commands/processing/classify_ground_points_command.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/small_widgets.h"

namespace orb {

AssignClassDialog::AssignClassDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("AssignClassDialog");
    }
    setWindowTitle(tr("Assign Class"));
    resize(352, 103);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* labelFrom = new QLabel(tr("From:"), this);
    labelFrom->setObjectName("label_2");
    comboFrom_ = new QComboBox(this);
    comboFrom_->setObjectName("comboFrom");
    auto* labelTo = new QLabel(tr("To:"), this);
    labelTo->setObjectName("label");
    comboTo_ = new QComboBox(this);
    comboTo_->setObjectName("comboTo");
    grid->addWidget(labelFrom, 0, 0);
    grid->addWidget(comboFrom_, 0, 1);
    grid->addWidget(labelTo, 1, 0);
    grid->addWidget(comboTo_, 1, 1);
    layout->addLayout(grid);
    addCentredOkCancel(this, layout);
    // The class number travels as item data, so leaving out a nameless class cannot shift the
    // numbers that findData and accept work with.
    for (int c = 0; c < kNamedPointClasses; ++c) {
        const QString name = pointClassName(c);
        if (!name.isEmpty()) {
            comboTo_->addItem(name, c);
        }
    }
}

void AssignClassDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    comboFrom_->clear();
    comboFrom_->addItem(QCoreApplication::translate("PointClasses", "Any class"), -1);
    for (int c = 0; c < kNamedPointClasses; ++c) {
        const QString name = pointClassName(c);
        if (denseCloud && denseCloud->classCounts()[static_cast<std::size_t>(c)] != 0 &&
            !name.isEmpty()) {
            comboFrom_->addItem(name, c);
        }
    }
    // findData gives -1 for a class not in the list, which clears the current item: a stored
    // source class without points in this cloud comes back as 0 on OK.
    comboFrom_->setCurrentIndex(comboFrom_->findData(fromClass));
    comboTo_->setCurrentIndex(comboTo_->findData(toClass));
}

void AssignClassDialog::accept() {
    fromClass = comboFrom_->currentIndex() >= 0 ? comboFrom_->currentData().toInt() : 0;
    toClass = comboTo_->currentIndex() >= 0 ? comboTo_->currentData().toInt() : 0;
    QDialog::accept();
}

}  // namespace orb
