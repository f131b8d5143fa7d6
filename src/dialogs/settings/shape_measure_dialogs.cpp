/*
 * Shows the measurements of one shape in two dialogs: a tabbed one with planar measures, a height
 * profile and volumes, and a simpler one with the vertices and their 3D perimeter. In the tabbed
 * dialog a ShapeMeasurement member does the computing: measure() runs before the dialog is shown,
 * the first show event copies the results into the controls, and a custom volume level computes
 * the volumes again. The 3D dialog reads the shape directly and sums its edges itself. The openers
 * at the end set the public shape, shapes and frame members, which must be in place before the
 * first show.
 */
#include "dialogs/settings/shape_measure_dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>
#include <string>

#include "crs/coordinate_system.h"
#include "dialogs/progress/profile_widget.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/settings/dialog_shell.h"
#include "document/components/shapes.h"
#include "document/model/frame.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shape_features.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "gui/models/unit_names.h"

namespace orb {

namespace {

// These helpers are free functions, so they name the translation context themselves. Without a
// matching translation, translate() returns the English text.
QString measureText(const char* text) {
    return QCoreApplication::translate("ShapeMeasureDialog", text);
}

QString measure3dText(const char* text) {
    return QCoreApplication::translate("ShapeMeasureDialog3D", text);
}

// " (<unit>)" for a unit with a display name, else nothing.
QString unitSuffix(const CrsUnit& unit) {
    // The suffix brings its own leading space so that it can be appended directly: a display name
    // of "m" turns "Easting" into "Easting (m)", and an empty name leaves "Easting" as it is.
    const QString name = unitDisplayName(unit.epsgCode());
    return name.isEmpty() ? QString() : QStringLiteral(" (") + name + QStringLiteral(")");
}

// The four column headers of a vertex list in `crs`; the first translated in `context`.
QStringList vertexColumnHeaders(const CoordinateSystem& crs, const char* context) {
    // The axis names come from one shared translation context, while "Point" is looked up in the
    // context of the calling dialog.
    const auto pane = [](const char* text) {
        return QCoreApplication::translate("ReferencePane", text);
    };
    const QString coordinateUnit = unitSuffix(crs.coordinateUnit());
    const QString distanceUnit = unitSuffix(crs.distanceUnit());
    QStringList headers{QCoreApplication::translate(context, "Point")};
    if (crs.isProjected()) {
        const int method = crs.projectionMethod();
        // Coordinates in these two projections grow towards the west and south, so the usual
        // Easting and Northing headers would name the wrong directions.
        const bool southWest =
            method == static_cast<int>(ProjectionMethod::TransverseMercatorSouthOrientated) ||
            method == static_cast<int>(ProjectionMethod::Krovak);
        headers << (southWest ? pane("Westing") : pane("Easting")) + coordinateUnit
                << (southWest ? pane("Southing") : pane("Northing")) + coordinateUnit
                << pane("Altitude") + distanceUnit;
    } else if (crs.isGeographic()) {
        // Longitude and latitude carry no unit; the altitude still does.
        headers << pane("Longitude") << pane("Latitude") << pane("Altitude") + distanceUnit;
    } else {
        // Neither projected nor geographic, which leaves plain axis names. This branch also has
        // four headers, matching the four columns of both trees.
        headers << pane("X") + coordinateUnit << pane("Y") + coordinateUnit
                << pane("Z") + distanceUnit;
    }
    return headers;
}

// One row per vertex: number from 1, x and y (6 decimals geographic, else 3), the height.
void fillVertexRows(QTreeWidget* tree, const std::vector<vector3<double>>& vertices,
                    bool geographic) {
    // Degrees need more digits than metres: the sixth decimal of a degree is about 0.11 m at the
    // equator, where three decimals would be about 111 m.
    const int decimals = geographic ? 6 : 3;
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        // Constructing the item with the tree as parent appends it and gives the tree ownership.
        // Rows are added to those already there, so filling twice would double the list.
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::number(k + 1));
        item->setText(1, QString::number(vertices[k].x, 'f', decimals));
        item->setText(2, QString::number(vertices[k].y, 'f', decimals));
        // kNoHeight marks a vertex without a height; its cell stays blank so that the marker is
        // not shown as a number.
        if (vertices[k].z != kNoHeight) {
            item->setText(3, QString::number(vertices[k].z, 'f', 3));
        }
    }
}

// A measure in its field with 3 decimals; exactly 0 leaves it empty and disabled.
void showMeasure(QLineEdit* edit, double value) {
    // The test is on the exact value, not on the rounded text: 0.0004 shows as an enabled "0.000",
    // while 0 leaves the field blank and disabled.
    edit->setEnabled(value != 0);
    edit->setText(value != 0 ? QString::number(value, 'f', 3) : QString());
}

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QDialogButtonBox* closeButtonBox(QDialog* dialog) {
    // Close has the reject role in Qt, so pressing it emits rejected() and ends the dialog through
    // reject().
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// --- ShapeMeasureDialog ---

ShapeMeasureDialog::ShapeMeasureDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ShapeMeasureDialog"));
    setWindowTitle(measureText("Measure Shape"));
    resize(467, 319);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    tabWidget_ = new QTabWidget(this);
    tabWidget_->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabWidget_);

    // Planar.
    auto* planar = new QWidget;
    planar->setObjectName(QStringLiteral("tabPlanar"));
    auto* grid = new QGridLayout(planar);
    grid->setObjectName(QStringLiteral("gridLayout"));
    treeVertices_ = new QTreeWidget(planar);
    treeVertices_->setObjectName(QStringLiteral("treeVertices"));
    treeVertices_->setRootIsDecorated(false);
    treeVertices_->setColumnCount(4);
    // The list spans both columns, with the label and field pairs in the rows below it.
    grid->addWidget(treeVertices_, 0, 0, 1, 2);
    grid->addWidget(namedLabel(planar, "label", measureText("Perimeter (m):")), 1, 0);
    editPerimeter_ = readOnlyEdit(planar, "editPerimeter");
    grid->addWidget(editPerimeter_, 1, 1);
    grid->addWidget(namedLabel(planar, "label_2", measureText("Area (m^2):")), 2, 0);
    editArea_ = readOnlyEdit(planar, "editArea");
    grid->addWidget(editArea_, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The tab widget takes ownership of the page. The order in which pages are added matters:
    // fill() enables Profile and Volume by their indexes 1 and 2.
    tabWidget_->addTab(planar, measureText("Planar"));

    // Profile.
    auto* profileTab = new QWidget;
    profileTab->setObjectName(QStringLiteral("tabProfile"));
    auto* row = new QHBoxLayout(profileTab);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    widgetProfile_ = new ProfileWidget(profileTab);
    widgetProfile_->setObjectName(QStringLiteral("widgetProfile"));
    // The stretch of 1 gives the spare width to the plot and leaves the button column as narrow as
    // its content.
    row->addWidget(widgetProfile_, 1);
    auto* side = new QVBoxLayout;
    side->setObjectName(QStringLiteral("verticalLayout_2"));
    buttonSaveProfile_ = new QToolButton(profileTab);
    buttonSaveProfile_->setObjectName(QStringLiteral("buttonSaveProfile"));
    buttonSaveProfile_->setText(QStringLiteral("..."));
    buttonSaveProfile_->setIcon(QIcon(QStringLiteral(":/images/icon16_save.png")));
    side->addWidget(buttonSaveProfile_);
    side->addStretch();
    row->addLayout(side);
    tabWidget_->addTab(profileTab, measureText("Profile"));

    // Volume.
    auto* volume = new QWidget;
    volume->setObjectName(QStringLiteral("tabVolume"));
    auto* vgrid = new QGridLayout(volume);
    vgrid->setObjectName(QStringLiteral("gridLayout_3"));
    vgrid->addWidget(namedLabel(volume, "label_3", measureText("Base plane:")), 0, 0);
    comboVolumeType_ = new QComboBox(volume);
    comboVolumeType_->setObjectName(QStringLiteral("comboVolumeType"));
    vgrid->addWidget(comboVolumeType_, 0, 1, 1, 2);
    labelLevel_ = namedLabel(volume, "labelLevel", measureText("Level (m):"));
    vgrid->addWidget(labelLevel_, 1, 0);
    // Starts read-only like the result fields; onVolumeTypeChanged opens it for typing when the
    // custom level is chosen.
    editVolumeLevel_ = readOnlyEdit(volume, "editVolumeLevel");
    vgrid->addWidget(editVolumeLevel_, 1, 1);
    buttonVolumeUpdate_ = new QPushButton(measureText("Update"), volume);
    buttonVolumeUpdate_->setObjectName(QStringLiteral("buttonVolumeUpdate"));
    vgrid->addWidget(buttonVolumeUpdate_, 1, 2);
    vgrid->addWidget(namedLabel(volume, "labeVolumeAbove", measureText("Volume above (m^3):")), 2,
                     0);
    editVolumeAbove_ = readOnlyEdit(volume, "editVolumeAbove");
    vgrid->addWidget(editVolumeAbove_, 2, 1, 1, 2);
    vgrid->addWidget(namedLabel(volume, "labelVolumeBelow", measureText("Volume below (m^3):")), 3,
                     0);
    editVolumeBelow_ = readOnlyEdit(volume, "editVolumeBelow");
    vgrid->addWidget(editVolumeBelow_, 3, 1, 1, 2);
    vgrid->addWidget(namedLabel(volume, "labelVolumeTotal", measureText("Volume total (m^3):")), 4,
                     0);
    editVolumeTotal_ = readOnlyEdit(volume, "editVolumeTotal");
    vgrid->addWidget(editVolumeTotal_, 4, 1, 1, 2);
    // Row 6 lies below the last used row and takes the spare height, keeping the fields together
    // at the top.
    vgrid->setRowStretch(6, 1);
    tabWidget_->addTab(volume, measureText("Volume"));
    tabWidget_->setCurrentIndex(0);

    layout->addWidget(closeButtonBox(this));

    connect(buttonVolumeUpdate_, &QPushButton::clicked, this, &ShapeMeasureDialog::onVolumeUpdate);
    connect(buttonSaveProfile_, &QToolButton::clicked, this, &ShapeMeasureDialog::onSaveProfile);
    // Connected while the combo is still empty, so that the first item added in fill() already
    // reaches the slot.
    connect(comboVolumeType_, &QComboBox::currentIndexChanged, this,
            &ShapeMeasureDialog::onVolumeTypeChanged);
    // textEdited is emitted for typing but not for setText(). With textChanged, writing the level
    // in updateEditsWithValues would clear the volumes it has just shown.
    connect(editVolumeLevel_, &QLineEdit::textEdited, this,
            &ShapeMeasureDialog::onVolumeLevelEdited);
}

ShapeMeasureDialog::~ShapeMeasureDialog() = default;

// The public members are copied into the measurement at each run, so the caller can set them at
// any time between construction and this call. It has to run before the first show, because fill()
// reads its vertices and profile.
void ShapeMeasureDialog::measure(const ProgressCallback& progress) {
    measurement_.shape = shape;
    measurement_.shapes = shapes;
    measurement_.frame = frame;
    measurement_.measure(progress);
}

// Refreshes the same inputs as measure() but redoes just the volumes. The level for the custom
// plane is taken from measurement_.customLevel, which onVolumeUpdate stores first.
void ShapeMeasureDialog::computeVolumes(const ProgressCallback& progress) {
    measurement_.shape = shape;
    measurement_.shapes = shapes;
    measurement_.frame = frame;
    measurement_.computeVolumes(progress);
}

void ShapeMeasureDialog::accept() {
    QDialog::accept();
}

void ShapeMeasureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A widget can receive several show events. Without the flag, a second one would append the
    // vertex rows and the three volume types again.
    if (!filled_) {
        filled_ = true;
        fill();
    }
}

void ShapeMeasureDialog::fill() {
    // Without a component a default coordinate system picks the headers and the number of
    // decimals.
    const CoordinateSystem crs = shapes ? shapes->crs() : CoordinateSystem();
    treeVertices_->setHeaderLabels(vertexColumnHeaders(crs, "ShapeMeasureDialog"));
    fillVertexRows(treeVertices_, measurement_.vertices, crs.isGeographic());
    showPlanarMeasures();

    const bool hasDem = frame && frame->hasElevation();
    // A missing shape counts as a point, which disables both tabs that need elevation.
    const Shape::Type type = shape ? shape->type : Shape::Point;
    // With elevation, a polyline gets the profile but no volume, a polygon gets both and a point
    // neither. Without elevation both tabs are disabled.
    tabWidget_->setTabEnabled(1, hasDem && type != Shape::Point);
    tabWidget_->setTabEnabled(2, hasDem && type == Shape::Polygon);
    widgetProfile_->setProfile(measurement_.profile);
    // A profile of fewer than two points has no line to save.
    buttonSaveProfile_->setEnabled(measurement_.profile.points.size() >= 2);

    // The first item becomes current and fills the volume fields through onVolumeTypeChanged.
    comboVolumeType_->addItem(measureText("Best fit plane"), int(ShapeMeasurement::kBestFitPlane));
    comboVolumeType_->addItem(measureText("Mean level"), int(ShapeMeasurement::kMeanLevel));
    comboVolumeType_->addItem(measureText("Custom level"), int(ShapeMeasurement::kCustomLevel));
}

void ShapeMeasureDialog::showPlanarMeasures() {
    // The planar measures are computed here and not taken from measure(), so the inputs are set
    // again. The frame is not passed on at this point.
    measurement_.shape = shape;
    measurement_.shapes = shapes;
    try {
        const PlanarMeasures p = measurement_.planarMeasures();
        showMeasure(editPerimeter_, p.perimeter);
        showMeasure(editArea_, p.area);
    } catch (const std::exception& e) {
        // A compound system without its geoid grid: the table stays, the measures cannot.
        logErr() << "Error: " << e.what() << std::endl;
        // Both fields are cleared even if the failure came after one was filled, and the tooltip
        // tells the user the reason.
        for (QLineEdit* edit : {editPerimeter_, editArea_}) {
            edit->clear();
            edit->setEnabled(false);
            edit->setToolTip(QString::fromUtf8(e.what()));
        }
    }
}

int ShapeMeasureDialog::currentCode() const {
    // An empty combo has no current data; the best fit plane then stands in, so callers get a
    // usable code before the items exist.
    const QVariant data = comboVolumeType_->currentData();
    return data.isValid() ? data.toInt() : int(ShapeMeasurement::kBestFitPlane);
}

void ShapeMeasureDialog::onVolumeTypeChanged() {
    const int code = currentCode();
    // Best fit disables the level, since a tilted plane has no single one. Mean level shows it
    // read-only, and custom level makes it editable and enables Update.
    labelLevel_->setEnabled(code != ShapeMeasurement::kBestFitPlane);
    editVolumeLevel_->setEnabled(code != ShapeMeasurement::kBestFitPlane);
    editVolumeLevel_->setReadOnly(code != ShapeMeasurement::kCustomLevel);
    buttonVolumeUpdate_->setEnabled(code == ShapeMeasurement::kCustomLevel);
    updateEditsWithValues();
}

void ShapeMeasureDialog::updateEditsWithValues() {
    const int code = currentCode();
    // The code indexes the above and below arrays next, so anything outside 0 to 2 has to stop
    // here.
    if (code < 0 || code > 2) {
        return;
    }
    const double above = measurement_.above[std::size_t(code)];
    const double below = measurement_.below[std::size_t(code)];
    editVolumeAbove_->setText(QString::number(above, 'f', 3));
    editVolumeBelow_->setText(QString::number(below, 'f', 3));
    // The total is the net volume and can be negative: 10 above and 25 below give "-15.000".
    editVolumeTotal_->setText(QString::number(above - below, 'f', 3));
    if (code == ShapeMeasurement::kMeanLevel) {
        editVolumeLevel_->setText(QString::number(measurement_.meanLevel, 'f', 3));
    } else if (code == ShapeMeasurement::kCustomLevel) {
        // Writes the stored level, not the typed text. A level typed without pressing Update is
        // therefore replaced when the user switches to another type and back.
        editVolumeLevel_->setText(QString::number(measurement_.customLevel, 'f', 3));
    } else {
        editVolumeLevel_->clear();
    }
}

void ShapeMeasureDialog::onVolumeLevelEdited() {
    // Numbers of an older level never stand beside a newly typed one.
    editVolumeAbove_->clear();
    editVolumeBelow_->clear();
    editVolumeTotal_->clear();
}

void ShapeMeasureDialog::onVolumeUpdate() {
    // A typo once measured the volume against level 0 without a word.
    double level = 0;
    if (QString why;
        !readTypedNumber(editVolumeLevel_, measureText("Level"), kAnyFiniteNumber, level, why)) {
        dialogShell().showWarning(this, why);
        return;
    }
    // Stored before the run because computeVolumes() has no level parameter and reads it from the
    // measurement. Rejected input returns above, so it never replaces the previous level.
    measurement_.customLevel = level;
    try {
        dialogShell().runWithProgress(
            this, [this](const ProgressCallback& progress) { computeVolumes(progress); });
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
        return;
    }
    // Reached only after a successful run; it fills the volumes again that typing had cleared and
    // rewrites the level with three decimals.
    updateEditsWithValues();
}

void ShapeMeasureDialog::onSaveProfile() {
    const ElevationProfile& profile = measurement_.profile;
    ShapeFeatureSet set;
    set.crs = profile.crs;
    ShapeFeature feature;
    // A closed profile runs around a polygon and is saved as an area, an open one as a line.
    feature.type = profile.closed ? ShapeFeature::Area : ShapeFeature::Line;
    feature.hasZ = true;
    for (const vector3<double>& p : profile.points) {
        // Points without a height are left out, not written with the marker as their z. Heights
        // 10, none and 12 give two vertices, joined straight across the gap.
        if (p.z != profile.noHeight) {
            feature.vertices.push_back(p);
        }
    }
    set.features.push_back(feature);
    const auto errors = [](const char* text) {
        return QCoreApplication::translate("Errors", text);
    };
    const QString filter = measureText("Shape Files (*.shp)") + ";;" +
                           measureText("KML files (*.kml)") + ";;" +
                           measureText("DXF files (*.dxf)");
    const QString path =
        dialogShell().saveFileName(this, QString(), QStringLiteral("export"), filter);
    // An empty path means that the user cancelled, which is neither an error nor worth a warning.
    if (path.isEmpty()) {
        return;
    }
    const std::string file = path.toUtf8().toStdString();
    // The extension in lower case picks the format, not the filter chosen in the file dialog, so
    // "wall.SHP" is written as a shapefile.
    const std::string extension = fileExtensionLower(file);
    try {
        // Stays false for an extension that matches no branch, such as ".txt", so that case ends
        // in the same warning as a writer that reports failure.
        bool written = false;
        if (extension == ".shp") {
            ShapefileWriter writer;
            // The set holds one feature, so the flag that matches its type is switched on and the
            // other off.
            writer.exportPolylines = !profile.closed;
            writer.exportPolygons = profile.closed;
            written = writer.write(set, file);
        } else if (extension == ".kml") {
            written = KmlShapeWriter().write(set, file);
        } else if (extension == ".dxf") {
            written = DxfShapeWriter().write(set, file);
        }
        if (!written) {
            dialogShell().showWarning(this, errors("Can't export shapes"));
        }
    } catch (...) {
        dialogShell().showError(this, std::current_exception());
    }
}

// --- ShapeMeasureDialog3D ---

ShapeMeasureDialog3D::ShapeMeasureDialog3D(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ShapeMeasureDialog3D"));
    setWindowTitle(measure3dText("Measure Shape"));
    resize(467, 251);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    treeVertices_ = new QTreeWidget(this);
    treeVertices_->setObjectName(QStringLiteral("treeVertices"));
    treeVertices_->setHeaderLabels({QStringLiteral("1")});
    treeVertices_->setRootIsDecorated(false);
    // Four columns, to match the number, two coordinates and height that fillVertexRows writes.
    // The real headers are set at the first show, once the coordinate system is known.
    treeVertices_->setColumnCount(4);
    layout->addWidget(treeVertices_);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addWidget(namedLabel(this, "label_3", measure3dText("Perimeter (m):")));
    editPerimeter_ = readOnlyEdit(this, "editPerimeter");
    row->addWidget(editPerimeter_);
    layout->addLayout(row);
    layout->addWidget(closeButtonBox(this));
}

void ShapeMeasureDialog3D::accept() {
    QDialog::accept();
}

void ShapeMeasureDialog3D::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_) {
        return;
    }
    // Set before the checks below, so a dialog first shown with missing input stays empty when
    // shown again.
    filled_ = true;
    // A shape without heights has nothing to measure in 3D; the table and the perimeter then stay
    // blank. updatePerimeter() relies on this check, as it uses shape and shapes without testing
    // them.
    if (!shape || !shapes || !frame || !shape->has_z) {
        return;
    }
    const CoordinateSystem crs = shapes->crs();
    treeVertices_->setHeaderLabels(vertexColumnHeaders(crs, "ShapeMeasureDialog3D"));
    fillVertexRows(treeVertices_, shape->vertexList, crs.isGeographic());
    updatePerimeter();
}

void ShapeMeasureDialog3D::updatePerimeter() {
    const CoordinateSystem crs = shapes->crs();
    try {
        std::vector<vector3<double>> q;
        for (const vector3<double>& v : shape->vertexList) {
            // Projected or geographic coordinates cannot be subtracted to give a 3D length, so
            // vertices are unprojected first. Without a valid system the raw coordinates are used
            // as they are.
            q.push_back(crs.isValid() ? crs.unproject(v) : v);
        }
        double sum = 0;
        // Starts at the second vertex, so an empty list or a single vertex sums to 0 and
        // showMeasure leaves the field disabled. The vertices (0,0,0), (3,4,0) and (3,4,12) give 5
        // + 12 = 17.
        for (std::size_t k = 1; k < q.size(); ++k) {
            sum += (q[k] - q[k - 1]).norm();
        }
        // A polygon's last edge is not in the loop above: the same three vertices add 13 and give
        // 30. The size test also keeps front() and back() away from an empty list.
        if (shape->type == Shape::Polygon && q.size() >= 2) {
            sum += (q.front() - q.back()).norm();
        }
        showMeasure(editPerimeter_, sum);
    } catch (const std::exception& e) {
        // One vertex that cannot be unprojected drops the whole perimeter, since a partial sum
        // would pass for a real length.
        logErr() << "Error: " << e.what() << std::endl;
        editPerimeter_->clear();
        editPerimeter_->setEnabled(false);
        editPerimeter_->setToolTip(QString::fromUtf8(e.what()));
    }
}

// --- Openers ---

bool openShapeMeasureDialog(QWidget* parent, const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<Shapes>& shapes,
                            const std::shared_ptr<Shape>& shape) {
    // False means that no dialog was shown, either for missing input or because the measurement
    // failed. Once the dialog has run the result is true, however it was closed.
    if (!frame || !shapes || !shape) {
        return false;
    }
    ShapeMeasureDialog dialog(parent);
    dialog.shape = shape;
    dialog.shapes = shapes;
    dialog.frame = frame;
    try {
        // Measuring comes before exec() because the first show reads the results. The progress is
        // shown over the parent, as the dialog itself is not visible yet.
        dialogShell().runWithProgress(
            parent, [&dialog](const ProgressCallback& progress) { dialog.measure(progress); });
    } catch (...) {
        dialogShell().showError(parent, std::current_exception());
        return false;
    }
    dialog.exec();
    return true;
}

// Opens even with missing input and reports nothing back; the check in showEvent then leaves the
// dialog empty. No progress run is needed, since the perimeter is summed directly when the dialog
// is shown.
void openShapeMeasureDialog3D(QWidget* parent, const std::shared_ptr<Frame>& frame,
                              const std::shared_ptr<Shapes>& shapes,
                              const std::shared_ptr<Shape>& shape) {
    ShapeMeasureDialog3D dialog(parent);
    dialog.shape = shape;
    dialog.shapes = shapes;
    dialog.frame = frame;
    dialog.exec();
}

}  // namespace orb
