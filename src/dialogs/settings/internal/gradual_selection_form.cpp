/*
 * Builds the widgets shared by the gradual selection dialogs and links the level slider to a
 * stored integer setting. A dialog calls build once, before the other methods, since build creates
 * the slider and records the setting they use. The stored level is read in build and written back
 * only by storeLevel.
 */
#include "dialogs/settings/internal/gradual_selection_form.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "dialogs/progress/small_widgets.h"

namespace orb::internal {

namespace {

constexpr int kLevelRange = 100;

template <class W>
W* formWidget(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

QString gradualSelectionText(const char* text) {
    return QCoreApplication::translate("GradualSelectionDialog", text);
}

void GradualSelectionForm::build(QDialog* dialog, std::initializer_list<const char*> criteria,
                                 const IntSetting& level) {
    // Only the address is kept, and storeLevel writes through it later.
    level_ = &level;
    dialog->setObjectName(QStringLiteral("GradualSelectionDialog"));
    dialog->setWindowTitle(gradualSelectionText("Gradual Selection"));
    auto* layout = new QVBoxLayout(dialog);
    auto* grid = new QGridLayout;
    comboCriterion = formWidget(new QComboBox(dialog), "comboCriterion");
    editLevel = formWidget(new QLineEdit(dialog), "editLevel");
    grid->addWidget(new QLabel(gradualSelectionText("Criterion:"), dialog), 0, 0);
    grid->addWidget(comboCriterion, 0, 1);
    grid->addWidget(new QLabel(gradualSelectionText("Level:"), dialog), 1, 0);
    grid->addWidget(editLevel, 1, 1);
    layout->addLayout(grid);
    sliderLevel = formWidget(new QSlider(Qt::Horizontal, dialog), "sliderLevel");
    sliderLevel->setTickPosition(QSlider::TicksBelow);
    // The interval equals the whole range, so ticks fall only at 0 and 100.
    sliderLevel->setTickInterval(kLevelRange);
    layout->addWidget(sliderLevel);
    auto* ends = new QHBoxLayout;
    labelMin = formWidget(new QLabel(dialog), "labelMin");
    labelMax = formWidget(new QLabel(dialog), "labelMax");
    ends->addWidget(labelMin);
    ends->addStretch();
    ends->addWidget(labelMax);
    layout->addLayout(ends);
    buttonBox = addCentredOkCancel(dialog, layout);

    // The range comes before the value because QSlider clamps to its current range, whose default
    // maximum is 99: a stored 100 would become 99. A stored 130 is shown as 100.
    sliderLevel->setRange(0, kLevelRange);
    sliderLevel->setValue(level.value());
    int data = 0;
    // Item data numbers the criteria in the caller's order, so that order decides which number a
    // dialog reads back.
    for (const char* criterion : criteria) {
        comboCriterion->addItem(gradualSelectionText(criterion), data++);
    }
    comboCriterion->setCurrentIndex(0);
}

// Takes the slider's position, not the text of editLevel; typed text counts only once the dialog
// has moved the slider.
void GradualSelectionForm::storeLevel() const {
    level_->setValue(sliderLevel->value());
}

void GradualSelectionForm::setLevelQuietly(int level) const {
    // Signals are blocked until the function returns, when the blocker restores the previous
    // state.
    const QSignalBlocker block(sliderLevel);
    sliderLevel->setValue(level);
}

}  // namespace orb::internal
