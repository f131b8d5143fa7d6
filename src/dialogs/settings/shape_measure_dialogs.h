#pragma once

// The shape measurement windows.
//
// ShapeMeasureDialog, the window of the orthomosaic and DEM view: "Planar" lists the shape's
// vertices with their DEM heights and its perimeter and area measured without the DEM;
// "Profile" shows the DEM profile along the shape and saves it as a 3D line or polygon in a
// Shapefile, KML or DXF file; "Volume" shows the volume between the DEM and a base plane ("Best
// fit plane", "Mean level" or a typed "Custom level") inside a polygon. The numbers come from
// ShapeMeasurement (shape_measurement.h). The opener sets shape, shapes and frame, runs
// measure() behind the progress dialog and shows the dialog only when that succeeded; the
// opening function below does exactly that.
//
//   ShapeMeasureDialog dialog(orthoView);
//   dialog.shape = shape; dialog.shapes = shapes; dialog.frame = frame;
//   dialogShell().runWithProgress(&dialog, [&](const ProgressCallback& p) { dialog.measure(p); });
//   dialog.exec();
//
// ShapeMeasureDialog3D, the read-only window of the 3D model view: the shape's vertices as
// stored and the length of its outline in 3D, in metres (a polygon's closing edge included).
// A missing shape, component or frame, or a shape whose has_z is false, gives an empty window.
//
// Column headers (both): "Point", then the coordinate texts of the reference pane (context
// "ReferencePane"): Easting/Northing/Altitude (Westing/Southing for Transverse Mercator South
// Oriented and Krovak), Longitude/Latitude/Altitude, or X/Y/Z, with the unit's display name in
// parentheses (not after longitude and latitude). Coordinates show 6 decimals in a geographic
// system, 3 otherwise; heights 3.
//
// Neither dialog keeps settings (only the profile's file chooser remembers its folder, key
// "export") or changes the document.
//
// Owns: its controls and results. Borrows: nothing; shape, shapes and frame are held by shared
// reference while the dialog lives. Threads: interface thread; measure and computeVolumes run
// on the progress worker while this thread waits. Fails: measure throws the measurement's
// errors; in the window, a failed volume update and a failed save are reported through the
// dialog shell (showError, or the warning "Can't export shapes") and change nothing; a planar
// measure that cannot be converted leaves its fields empty and disabled.

#include <QDialog>

#include <memory>

#include "dialogs/settings/shape_measurement.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;

namespace orb {

class Frame;
class ProfileWidget;
class Shape;
class Shapes;

class ShapeMeasureDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ShapeMeasureDialog(QWidget* parent = nullptr);
    ~ShapeMeasureDialog() override;

    std::shared_ptr<Shape> shape;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<Frame> frame;

    // The measurement job (worker thread): vertex heights, profile and volumes by shape type.
    void measure(const ProgressCallback& progress);
    // The volume update (worker thread) at the custom level.
    void computeVolumes(const ProgressCallback& progress);
    const ShapeMeasurement& measurement() const { return measurement_; }

    void accept() override;

  public Q_SLOTS:
    void onVolumeUpdate();
    void onVolumeTypeChanged();
    void onVolumeLevelEdited();
    void updateEditsWithValues();
    void onSaveProfile();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fill();
    void showPlanarMeasures();
    int currentCode() const;

    ShapeMeasurement measurement_;
    bool filled_ = false;
    QTabWidget* tabWidget_ = nullptr;
    QTreeWidget* treeVertices_ = nullptr;
    QLineEdit* editPerimeter_ = nullptr;
    QLineEdit* editArea_ = nullptr;
    ProfileWidget* widgetProfile_ = nullptr;
    QToolButton* buttonSaveProfile_ = nullptr;
    QComboBox* comboVolumeType_ = nullptr;
    QLabel* labelLevel_ = nullptr;
    QLineEdit* editVolumeLevel_ = nullptr;
    QPushButton* buttonVolumeUpdate_ = nullptr;
    QLineEdit* editVolumeAbove_ = nullptr;
    QLineEdit* editVolumeBelow_ = nullptr;
    QLineEdit* editVolumeTotal_ = nullptr;
};

class ShapeMeasureDialog3D : public QDialog {
    Q_OBJECT

  public:
    explicit ShapeMeasureDialog3D(QWidget* parent = nullptr);

    std::shared_ptr<Shape> shape;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<Frame> frame;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void updatePerimeter();

    bool filled_ = false;
    QTreeWidget* treeVertices_ = nullptr;
    QLineEdit* editPerimeter_ = nullptr;
};

// Opens ShapeMeasureDialog for a shape of a frame over `parent`: measures behind the progress
// dialog and runs the window modally; a failed or cancelled measurement is shown with
// dialogShell().showError and no window. Nothing happens when any of the three is missing.
// Returns whether the window was shown.
bool openShapeMeasureDialog(QWidget* parent, const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<Shapes>& shapes,
                            const std::shared_ptr<Shape>& shape);
// Runs ShapeMeasureDialog3D modally over `parent` for the shape.
void openShapeMeasureDialog3D(QWidget* parent, const std::shared_ptr<Frame>& frame,
                              const std::shared_ptr<Shapes>& shapes,
                              const std::shared_ptr<Shape>& shape);

}  // namespace orb
