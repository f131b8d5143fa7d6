#pragma once

// AccuracyDialog: asks for the measurement accuracy of reference data: a location accuracy in
// metres and, for cameras, a rotation accuracy in degrees, each typed as one, two or three
// numbers separated by "/". The caller fills the public fields, runs it modally and reads them
// back after acceptance; Reset closes it as accepted with `reset` set (the caller then switches
// the items' own accuracy off).
//
// Texts: one number when the three values are equal; for the location "x/z" when only x and y
// are equal; otherwise all three. Reading: location "a" is (a, a, a), "a/b" is (a, a, b);
// rotation "a" is (a, a, a), "a/b" is (a, b, b); three or more parts give the first three.
// Shown with six significant digits. What is shown reads back as the same three values (at six
// digits), so OK without editing changes nothing.
//
// Every part must be a positive finite number: an empty, unreadable, zero or negative part is
// refused with a message naming the row, and the dialog stays open with the fields unchanged
// (an accuracy of 0 or below would give reference data an infinite or negative weight). The
// hidden rotation row is not checked. Texts in the context "AccuracyDialog".
//
// Owns: its widgets. Threads: the interface thread. Fails: refused entries as above.

#include "foundation/vector.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QDialogButtonBox;

namespace orb {

class AccuracyDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AccuracyDialog(QWidget* parent = nullptr);

    // Location accuracy x, y, z in metres: shown on show, replaced on accept.
    vector3<double> locationAccuracy{0, 0, 0};
    // Rotation accuracy yaw, pitch, roll in degrees: shown on show, replaced on accept.
    vector3<double> rotationAccuracy{0, 0, 0};
    // Whether the rotation row is shown; set before the dialog is shown.
    bool rotationVisible = false;
    // Set when the dialog was closed with Reset.
    bool reset = false;

    // The text shown for three values (`rotation` chooses the rotation row's rule).
    static QString formatAccuracy(const vector3<double>& values, bool rotation);

    void accept() override;

  public Q_SLOTS:
    void resizeToContents();
    void onReset();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* labelLocation_ = nullptr;
    QLineEdit* editLocation_ = nullptr;
    QLabel* labelRotation_ = nullptr;
    QLineEdit* editRotation_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
};

}  // namespace orb
