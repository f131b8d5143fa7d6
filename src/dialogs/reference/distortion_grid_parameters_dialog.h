#pragma once

// DistortionGridParametersDialog: asks for the metric camera values the Z/I distortion grid
// format needs and a pixel calibration does not carry: focal length, pixel size and principal
// point offset, all in millimetres. The caller sets the five fields, runs it modally and reads
// them back after acceptance; Cancel leaves them as set.
//
// Values are shown with six significant digits. OK refuses, with a message and the dialog left
// open, a focal length or pixel size that is not a positive number (the grid divides by them)
// and an offset that is not a number; negative offsets and exponents are fine. Texts in the
// context "DistortionGridParametersDialog".
//
// Owns: its widgets. Threads: the interface thread. Fails: refused entries as above.

#include <QDialog>

class QLineEdit;

namespace orb {

class DistortionGridParametersDialog : public QDialog {
    Q_OBJECT

  public:
    explicit DistortionGridParametersDialog(QWidget* parent = nullptr);

    double focalLength = 0;  // mm
    double pixelWidth = 0;   // mm
    double pixelHeight = 0;  // mm
    double ppx = 0;          // principal point offset x, mm
    double ppy = 0;          // principal point offset y, mm

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* editFocalLength_ = nullptr;
    QLineEdit* editPixelWidth_ = nullptr;
    QLineEdit* editPixelHeight_ = nullptr;
    QLineEdit* editPPX_ = nullptr;
    QLineEdit* editPPY_ = nullptr;
};

}  // namespace orb
