/*
 * Builds a small form for three print options and moves them between the controls and `params`.
 * Showing the dialog copies `params` into the controls, so the caller has to fill it beforehand.
 * OK validates the radius first and only then writes the three fields back, so a refused entry
 * leaves `params` as it was. Cancel writes nothing.
 */
#include "dialogs/settings/print_markers_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

#include "dialogs/progress/small_widgets.h"
#include "dialogs/settings/dialog_shell.h"

namespace orb {

namespace {

QString markersText(const char* text) {
    return QCoreApplication::translate("PrintMarkersDialog", text);
}

constexpr int kMaxTargetsPerPage = 6;

}  // namespace

PrintMarkersDialog::PrintMarkersDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PrintMarkersDialog"));
    setWindowTitle(markersText("Print Markers"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(markersText("Parameters"), this);
    auto* grid = new QGridLayout(group);
    comboType_ = new QComboBox(group);
    comboType_->setObjectName(QStringLiteral("comboType"));
    // The number beside each text is the item data stored in `params.targetType`; showEvent
    // selects by it and accept reads it back, so a translated text has no effect on the result.
    comboType_->addItem(markersText("12 bit"), 3);
    comboType_->addItem(markersText("16 bit"), 5);
    comboType_->addItem(markersText("20 bit"), 7);
    editRadius_ = new QLineEdit(group);
    editRadius_->setObjectName(QStringLiteral("editRadius"));
    comboCount_ = new QComboBox(group);
    comboCount_->setObjectName(QStringLiteral("comboCount"));
    for (int n = 1; n <= kMaxTargetsPerPage; ++n) {
        comboCount_->addItem(QString::number(n), n);
    }
    grid->addWidget(new QLabel(markersText("Marker type:"), group), 0, 0);
    grid->addWidget(comboType_, 0, 1);
    grid->addWidget(new QLabel(markersText("Center point radius, mm:"), group), 1, 0);
    grid->addWidget(editRadius_, 1, 1);
    grid->addWidget(new QLabel(markersText("Targets per page:"), group), 2, 0);
    grid->addWidget(comboCount_, 2, 1);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
}

void PrintMarkersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // findData gives -1 for a value with no entry, for example a count of 8. The combo box is then
    // blank, and accept stores 0 for it unless the user picks an entry.
    comboType_->setCurrentIndex(comboType_->findData(params.targetType));
    comboCount_->setCurrentIndex(comboCount_->findData(params.targetCount));
    editRadius_->setText(QString::number(double(params.targetRadius), 'g', 6));
}

void PrintMarkersDialog::accept() {
    bool ok = false;
    const float radius = editRadius_->text().trimmed().toFloat(&ok);
    // toFloat also parses "inf" and "nan" successfully, hence the isfinite test. It reads C locale
    // numbers, so "2.5" passes and "2,5" is refused.
    if (!ok || !std::isfinite(radius) || radius <= 0) {
        dialogShell().showWarning(this,
                                  markersText("The center point radius must be a number above 0."));
        return;
    }
    params.targetType = comboType_->currentIndex() >= 0 ? comboType_->currentData().toInt() : 0;
    params.targetRadius = radius;
    params.targetCount = comboCount_->currentIndex() >= 0 ? comboCount_->currentData().toInt() : 0;
    QDialog::accept();
}

}  // namespace orb
