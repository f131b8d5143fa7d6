#pragma once

// Test support of the gradual selection dialogs (SelectPointsDialog, SelectComponentsDialog):
// the dialog opened with a stored level, and a person's acts on its form: choosing a criterion,
// keys and steps on the level slider, typing a level, pressing OK or Cancel.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTest>

#include <memory>

#include "dialogs/progress/testing/dialog_steps.h"

namespace orb::testing {

template <class GradualDialog>
struct GradualSelectionDriver {
    // Stores `storedLevel` in the dialog's level setting, then makes and shows the dialog.
    explicit GradualSelectionDriver(int storedLevel) {
        GradualDialog::kLevel.setValue(storedLevel);
        dialog = std::make_unique<GradualDialog>();
        dialog->show();
    }
    template <class T>
    T* child(const char* name) {
        return dialog->template findChild<T*>(QString::fromLatin1(name));
    }
    void choose(int criterion) {
        auto* combo = child<QComboBox>("comboCriterion");
        combo->setCurrentIndex(combo->findData(criterion));
    }
    void key(Qt::Key k) { QTest::keyClick(child<QSlider>("sliderLevel"), k); }
    // The slider to its start, then `level` steps to the right.
    void setLevel(int level) {
        auto* slider = child<QSlider>("sliderLevel");
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Home);
        for (int i = 0; i < level; ++i) {
            QTest::keyClick(slider, Qt::Key_Right);
        }
    }
    void typeLevel(const QString& text) { testing::typeInto(*dialog, "editLevel", text); }
    int level() { return child<QSlider>("sliderLevel")->value(); }
    void press(QDialogButtonBox::StandardButton b) { testing::press(*dialog, b); }
    std::unique_ptr<GradualDialog> dialog;
};

}  // namespace orb::testing
