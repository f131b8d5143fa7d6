#pragma once

// The form both gradual selection dialogs (select_points_dialog.h for the tie points,
// select_components_dialog.h for the model's faces) are built on; object name and translation
// context "GradualSelectionDialog", title "Gradual Selection", top to bottom: "Criterion:"
// comboCriterion (the criteria as items of data 0, 1, ...), "Level:" editLevel, sliderLevel
// (ticks below, 0 to 100, at the level stored under the dialog's key), labelMin and labelMax at
// its ends, then OK and Cancel centred (buttonBox) joined to the dialog's accept and reject.
// The dialogs join the combo, slider and edit to their own slots.
//
// Borrows: the dialog, which owns the widgets. Threads: the interface thread. Fails: never.

#include <QString>

#include <initializer_list>

#include "settings/setting.h"

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace orb::internal {

// `text` translated in the form's context.
QString gradualSelectionText(const char* text);

struct GradualSelectionForm {
    QComboBox* comboCriterion = nullptr;
    QLineEdit* editLevel = nullptr;
    QSlider* sliderLevel = nullptr;
    QLabel* labelMin = nullptr;
    QLabel* labelMax = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // Builds the form into `dialog` (its object name, title and layout); the slider starts at
    // the stored `level` (which outlives the form), the combo at the first criterion.
    void build(QDialog* dialog, std::initializer_list<const char*> criteria,
               const IntSetting& level);
    // Stores the slider's value in the setting given to build (what OK keeps).
    void storeLevel() const;
    // Moves the slider to `level` without its valueChanged (a typed level is not rewritten).
    void setLevelQuietly(int level) const;

  private:
    const IntSetting* level_ = nullptr;
};

}  // namespace orb::internal
