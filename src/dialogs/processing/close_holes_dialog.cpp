#include "dialogs/processing/close_holes_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdlib>

#include "tasks/editing_tasks.h"

namespace orb {

namespace {

constexpr int kMaxLevel = 100;

}  // namespace

CloseHolesDialog::CloseHolesDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("CloseHolesDialog");
    setWindowTitle(tr("Close Holes"));
    resize(347, 124);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Level:"), this));
    sliderLevel_ = new QSlider(Qt::Horizontal, this);
    sliderLevel_->setObjectName("sliderLevel");
    sliderLevel_->setRange(0, kMaxLevel);
    sliderLevel_->setTickPosition(QSlider::TicksBelow);
    sliderLevel_->setTickInterval(kMaxLevel);
    layout->addWidget(sliderLevel_);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel("0%", this));
    ends->addStretch(1);
    ends->addWidget(new QLabel("100%", this));
    layout->addLayout(ends);
    layout->addStretch(1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CloseHolesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CloseHolesDialog::reject);
}

void CloseHolesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task) {
        // The task reads a negative level as its absolute value; the slider clamps the rest.
        sliderLevel_->setValue(std::abs(task->level));
    }
}

void CloseHolesDialog::accept() {
    if (task) {
        task->level = sliderLevel_->value();
    }
    QDialog::accept();
}

}  // namespace orb
