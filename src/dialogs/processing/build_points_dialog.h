#pragma once

// The Build Tie Points dialog (titled "Build Point Cloud"): the matching accuracy (downscale 0
// highest, 1, 2, 4, 8 lowest), the pair preselection (0 disabled, 1 generic, 2 reference), the
// key point and tie point limits per photo (0: none) and the masks as a constraint (offered only
// when some camera has a mask). The step runs on the whole chunk: there is no frame choice.
//
// OK writes the task; Cancel changes nothing. Refusals (a message, nothing written, the dialog
// stays open): a limit that is no whole number or negative ("Invalid key point limit", "Invalid
// tie point limit"; an empty limit is 0); the reference preselection when no camera has
// reference coordinates ("Camera coordinates are not available").
//
// Borrows: the task. Threads: the interface thread.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace orb {

class TaskMatchPhotos;

class BuildPointsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BuildPointsDialog(QWidget* parent);

    bool masksAvailable = false;      // some camera has a mask
    bool referenceAvailable = false;  // some camera has reference coordinates
    TaskMatchPhotos* task = nullptr;  // set before exec()

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void resizeToContents();

  private:
    bool shown_ = false;
    QGroupBox* groupGeneral_;
    QGroupBox* groupAdvanced_;
    QComboBox* comboAccuracy_;
    QComboBox* comboPreselection_;
    QLineEdit* editKeypointLimit_;
    QLineEdit* editTiepointLimit_;
    QCheckBox* checkFilterMask_;
};

}  // namespace orb
