#pragma once

// PrintMarkersDialog: edits the options of printable sheets of coded circular targets: the kind
// of target (12, 16 or 20 code bits), the radius of each target's centre point in millimetres and
// the targets per page (1 to 6). The print-markers command copies its options into `params`,
// runs the dialog and, after OK, copies them back and prints (printMarkerSheets); `params.path`
// travels through unchanged.
//
//   PrintMarkersDialog dialog(mainWindow);
//   dialog.params = options;
//   if (dialog.exec() == QDialog::Accepted) options = dialog.params;
//
// A radius that is not a finite number above 0 is refused with a warning and the dialog stays
// open (the printer would refuse it only after the file was chosen).
//
// Owns: its controls. Threads: interface thread only. Fails: never.

#include <QDialog>

#include "formats/report/coded_target_sheets.h"

class QComboBox;
class QLineEdit;

namespace orb {

class PrintMarkersDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PrintMarkersDialog(QWidget* parent = nullptr);

    MarkerSheetParams params;  // input, and the result after OK

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* comboType_ = nullptr;
    QLineEdit* editRadius_ = nullptr;
    QComboBox* comboCount_ = nullptr;
};

}  // namespace orb
