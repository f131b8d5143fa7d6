/*
 * Edits one number with a slider: showing the dialog copies the tolerance into the slider, and
 * accepting copies it back.
 */
#include "dialogs/import/magic_wand_dialog.h"
#include "dialogs/progress/small_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace orb {

MagicWandDialog::MagicWandDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("MagicWandDialog"));
    setWindowTitle(tr("Magic Wand Options"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Tolerance:"), this));
    // Keeps Qt's default slider range of 0 to 99, so setValue turns 100 into 99.
    sliderTolerance = new QSlider(Qt::Horizontal, this);
    sliderTolerance->setTickPosition(QSlider::TicksBelow);
    row->addWidget(sliderTolerance);
    layout->addLayout(row);
    buttonBox = addCentredOkCancel(this, layout);
    keepTitleWhole(this);
}

MagicWandDialog::~MagicWandDialog() = default;

void MagicWandDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reloading here discards a position left by an earlier cancelled run.
    sliderTolerance->setValue(tolerance);
}

void MagicWandDialog::accept() {
    tolerance = sliderTolerance->value();
    QDialog::accept();
}

}  // namespace orb
