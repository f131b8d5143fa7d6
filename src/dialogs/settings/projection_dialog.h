#pragma once

// ProjectionDialog: asks for one coordinate reference system, starting from a given one (the
// reference pane's Convert, the camera export and shape import commands, the scripting host's
// prompt). The offered systems are those whose datum the combo box can transform to the initial
// system's (no restriction when it has none): projected and geographic always, local ones when
// `allowLocal` is set.
//
//   ProjectionDialog dialog(mainWindow);
//   dialog.coordinateSystem = chunkCrs;
//   if (dialog.exec() == QDialog::Accepted) use(dialog.coordinateSystem);
//
// Owns: its controls. Borrows: the program's coordinate system services through the combo box.
// Threads: interface thread only. Fails: never; a cancel is the result of exec(), or a system of
// kind none from getCoordinateSystem.

#include <QDialog>
#include <QString>

#include "crs/coordinate_system.h"

namespace orb {

class CoordinateSystemComboBox;

class ProjectionDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ProjectionDialog(QWidget* parent = nullptr);

    // Input (shown first, and the datum the choice is filtered by) and result after OK.
    CoordinateSystem coordinateSystem;
    // Whether local systems are offered.
    bool allowLocal = false;

    void accept() override;

    // Runs the dialog from `initial`, titled `label` unless it is empty ("Select Projection");
    // the chosen system, or one of kind none when cancelled.
    static CoordinateSystem getCoordinateSystem(QWidget* parent, const QString& label,
                                                const CoordinateSystem& initial);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    CoordinateSystemComboBox* comboCoordinates_ = nullptr;
};

}  // namespace orb
