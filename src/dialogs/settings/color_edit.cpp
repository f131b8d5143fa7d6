/*
 * Keeps a held colour, its swatch and a chooser in step. A click on the button runs the chooser,
 * and only a valid, different colour is stored, shown and announced; setColor stores and shows
 * without a signal.
 */
#include "dialogs/settings/color_edit.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QLabel>
#include <QPalette>

#include <utility>

namespace orb {

namespace {

// One chooser shared by all instances; while it is empty, the platform dialog is used.
ColorEdit::Chooser& chooserSlot() {
    static ColorEdit::Chooser chooser;
    return chooser;
}

}  // namespace

void ColorEdit::setChooser(Chooser chooser) {
    chooserSlot() = std::move(chooser);
}

ColorEdit::ColorEdit(QLabel* swatch, QAbstractButton* button, QObject* parent)
    : QObject(parent), swatch_(swatch), button_(button) {
    connect(button_, &QAbstractButton::clicked, this, &ColorEdit::onSelectColor);
}

void ColorEdit::setColor(Rgba8 rgba) {
    rgba_ = rgba;
    updateSwatch();
}

void ColorEdit::updateSwatch() {
    const QColor opaque(rgba_.r, rgba_.g, rgba_.b);
    swatch_->setText(opaque.name());
    swatch_->setPalette(QPalette(opaque));
}

void ColorEdit::onSelectColor() {
    const QColor initial(rgba_.r, rgba_.g, rgba_.b);
    const QColor chosen =
        chooserSlot() ? chooserSlot()(initial) : QColorDialog::getColor(initial, nullptr);
    // rgb() ignores alpha, so a choice that differs only in alpha counts as unchanged.
    if (!chosen.isValid() || chosen.rgb() == initial.rgb()) {
        return;
    }
    rgba_ = Rgba8{std::uint8_t(chosen.red()), std::uint8_t(chosen.green()),
                  std::uint8_t(chosen.blue()), 255};
    // Value and swatch are updated before the signal, so a listener calling color() reads the new
    // colour.
    updateSwatch();
    Q_EMIT modified();
}

}  // namespace orb
