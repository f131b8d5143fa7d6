#pragma once

// MagicWandDialog ("Magic Wand Options"): the tolerance of the photo view's magic wand. The
// opener sets `tolerance`, runs the dialog and, on Accepted, takes `tolerance` back and stores it
// (the main window's setting kWandTolerance, default 16). The slider runs from 0 to 99, so a
// stored value outside it is shown, and accepted, at the nearer end. Texts in the context
// "MagicWandDialog".
//
// Threads: the interface thread. Fails: never; Cancel leaves `tolerance` as it was set.

#include <QDialog>

class QDialogButtonBox;
class QSlider;

namespace orb {

class MagicWandDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MagicWandDialog(QWidget* parent = nullptr);
    ~MagicWandDialog() override;

    int tolerance = 0;  // in: shown; out: the slider's value after OK

    QSlider* sliderTolerance = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace orb
