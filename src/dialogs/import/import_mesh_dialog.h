#pragma once

// ImportMeshDialog: the import-model command's question of the model file's coordinate system and
// shift. On OK it writes the chosen system into the task's `coordinates` and the typed shift,
// negated, into its `shift` (the file's coordinates had the typed values added, so the import
// takes them off). The system can be chosen only for a referenced chunk (its transform with
// translation, rotation and scale); otherwise the combo box stays on local coordinates. Every run
// opens with the shift 0, 0, 0; no settings are kept. Texts in the context "ImportMeshDialog".
//
// Borrows: `task` and `chunk` (may be null), which outlive the modal run. Threads: the interface
// thread. Fails: OK is refused with a warning, nothing written, when a shift box holds no finite
// number (a word would otherwise silently import with no shift). Cancel changes nothing.

#include <QDialog>

class QGroupBox;
class QLineEdit;

namespace orb {

class Chunk;
class CoordinateSystemComboBox;
class TaskImportModel;

class ImportMeshDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ImportMeshDialog(QWidget* parent = nullptr);
    ~ImportMeshDialog() override;

    TaskImportModel* task = nullptr;  // in; coordinates and shift written on OK
    Chunk* chunk = nullptr;           // in; may be null

    QGroupBox* groupCoordinates = nullptr;
    CoordinateSystemComboBox* comboCoordinates = nullptr;
    QLineEdit* editShiftX = nullptr;
    QLineEdit* editShiftY = nullptr;
    QLineEdit* editShiftZ = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace orb
