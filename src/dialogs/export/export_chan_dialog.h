#pragma once

// ExportChanDialog: the option of a camera export in the CHAN format, the order of the three
// rotation axes ("XYZ" 0 ... "ZYX" 5, the scripting interface's "xyz" ... "zyx"). The transform
// order ("SRT" 0 ... "TRS" 5) is shown and kept as the command hands it in. The command sets both
// codes before exec and reads them back after an accepted exec.
//
// Threads: the interface thread. Fails: never.

#include <QDialog>

class QComboBox;

namespace orb {

class ExportChanDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportChanDialog(QWidget* parent = nullptr);

    int orderTransform = 0;  // code of the transform order; shown, not changed
    int orderRotate = 0;     // code of the rotation order

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* comboOrderTransform_ = nullptr;
    QComboBox* comboOrderRotate_ = nullptr;
};

}  // namespace orb
