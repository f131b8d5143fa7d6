/*
 * Lets the user set the options of an orthophoto export and writes them to a borrowed task. The
 * constructor builds the widgets without reading the task; the first show fills them from it, and
 * accept() checks the entries and writes them back. A coordinate system picked in between goes to
 * the task at once, because the estimate of pixel size and region is made in that system. The
 * estimate is kept in the task's resolution and region, from which the update methods refresh the
 * widgets, so it has to run before them.
 */
#include "dialogs/export/export_orthophotos_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "tasks/export/orthophotos_export_task.h"

namespace orb {

namespace {

// Minimum width of the label column, shared by the groups so that their entry fields line up under
// one another.
constexpr int kOrthophotoFirstColumn = 150;
// This and the next constant are compared with projectionMethod() in updateControls(), where they
// decide whether the north-up option is shown.
constexpr int kOrthophotoSouthTm = 11;
constexpr int kOrthophotoKrovak = 16;

constexpr const char* kOrthophotoContext = "ExportOrthophotosDialog";

}  // namespace

// The pointers do not own: the widgets belong to their Qt parents and are deleted with the dialog.
// They are set in the constructor and are valid from then on.
struct ExportOrthophotosDialog::Form {
    QGroupBox* groupProjection = nullptr;
    CoordinateSystemComboBox* comboCoordinates = nullptr;
    QCheckBox* checkNorthUp = nullptr;
    QLabel* labelResolution = nullptr;
    QLineEdit* editPixelSizeX = nullptr;
    QLineEdit* editPixelSizeY = nullptr;
    QPushButton* buttonMetres = nullptr;
    QLineEdit* editTemplate = nullptr;
    QComboBox* comboRasterTransform = nullptr;
    internal::RegionRows region;
    QCheckBox* checkKmlFile = nullptr;
    QCheckBox* checkWorldFile = nullptr;
    QComboBox* comboTiffCompression = nullptr;
    QSpinBox* spinJpegQuality = nullptr;
    QCheckBox* checkTiffBig = nullptr;
    internal::CameraScope cameras;
    FrameRangeGroup frames;
    ShownPixelSize pixelSize;  // the two pixel-size edits and the estimate they show
};

// Builds the groups from top to bottom. No task is set yet at this point, so nothing here may read
// one; values that depend on it wait for showEvent().
ExportOrthophotosDialog::ExportOrthophotosDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportOrthophotosDialog");
    setWindowTitle(tr("Export Orthophotos"));
    resize(385, 674);
    auto* top = new QVBoxLayout(this);

    f.groupProjection =
        internal::objectNamed(new QGroupBox(tr("Coordinate System"), this), "groupProjection");
    auto* projection = new QVBoxLayout(f.groupProjection);
    f.comboCoordinates =
        internal::objectNamed(new CoordinateSystemComboBox(f.groupProjection), "comboCoordinates");
    f.checkNorthUp = internal::objectNamed(
        new QCheckBox(tr("Export data in North Up orientation"), f.groupProjection),
        "checkNorthUp");
    projection->addWidget(f.comboCoordinates);
    projection->addWidget(f.checkNorthUp);
    top->addWidget(f.groupProjection);

    auto* groupImage = internal::objectNamed(new QGroupBox(tr("Image"), this), "groupImage");
    auto* image = new QGridLayout(groupImage);
    image->setColumnMinimumWidth(0, kOrthophotoFirstColumn);
    f.labelResolution =
        internal::objectNamed(new QLabel(tr("Pixel size:"), groupImage), "labelResolution");
    f.editPixelSizeX = internal::objectNamed(new QLineEdit(groupImage), "editPixelSizeX");
    f.editPixelSizeY = internal::objectNamed(new QLineEdit(groupImage), "editPixelSizeY");
    f.buttonMetres =
        internal::objectNamed(new QPushButton(tr("Metres..."), groupImage), "buttonMetres");
    f.buttonMetres->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    f.editTemplate = internal::objectNamed(new QLineEdit(groupImage), "editTemplate");
    f.comboRasterTransform =
        internal::objectNamed(new QComboBox(groupImage), "comboRasterTransform");
    image->addWidget(f.labelResolution, 0, 0);
    image->addWidget(f.editPixelSizeX, 0, 1);
    image->addWidget(new QLabel(tr("X"), groupImage), 0, 2);
    image->addWidget(f.buttonMetres, 1, 0);
    image->addWidget(f.editPixelSizeY, 1, 1);
    image->addWidget(new QLabel(tr("Y"), groupImage), 1, 2);
    // Made only now because it holds on to the two edits, which must exist first.
    f.pixelSize = ShownPixelSize(f.editPixelSizeX, f.editPixelSizeY);
    image->addWidget(new QLabel(tr("Filename template:"), groupImage), 2, 0);
    image->addWidget(f.editTemplate, 2, 1);
    image->addWidget(new QLabel(tr("Raster transform:"), groupImage), 3, 0);
    image->addWidget(f.comboRasterTransform, 3, 1);
    top->addWidget(groupImage);

    f.region.build(this, kOrthophotoContext, "groupRegion", kOrthophotoFirstColumn,
                   internal::RegionRows::Totals::None);
    QGroupBox* groupRegion = f.region.group;
    f.checkKmlFile =
        internal::objectNamed(new QCheckBox(tr("Write KML file"), groupRegion), "checkKmlFile");
    f.checkWorldFile =
        internal::objectNamed(new QCheckBox(tr("Write World file"), groupRegion), "checkWorldFile");
    // The two file options go into the grid made by the shared region builder, on row 2 below its
    // own rows; the second one spans four columns to match the corner fields.
    f.region.grid->addWidget(f.checkKmlFile, 2, 0);
    f.region.grid->addWidget(f.checkWorldFile, 2, 1, 1, 4);
    top->addWidget(groupRegion);

    auto* groupCompression =
        internal::objectNamed(new QGroupBox(tr("Compression"), this), "groupCompression");
    auto* compression = new QGridLayout(groupCompression);
    compression->setColumnMinimumWidth(0, kOrthophotoFirstColumn);
    f.comboTiffCompression =
        internal::objectNamed(new QComboBox(groupCompression), "comboTiffCompression");
    f.comboTiffCompression->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    f.spinJpegQuality = internal::objectNamed(new QSpinBox(groupCompression), "spinJpegQuality");
    f.checkTiffBig = internal::objectNamed(
        new QCheckBox(tr("Write BigTIFF file"), groupCompression), "checkTiffBig");
    compression->addWidget(new QLabel(tr("TIFF compression:"), groupCompression), 0, 0);
    compression->addWidget(f.comboTiffCompression, 0, 1);
    compression->addWidget(new QLabel(tr("JPEG quality:"), groupCompression), 1, 0);
    compression->addWidget(f.spinJpegQuality, 1, 1);
    compression->addWidget(f.checkTiffBig, 2, 0, 1, 2);
    top->addWidget(groupCompression);

    f.cameras.build(this, kOrthophotoContext);
    top->addWidget(f.cameras.group);

    internal::buildExportFrames(f.frames, this, kOrthophotoContext);
    top->addWidget(f.frames.group);
    // Takes up spare height above the buttons, so the groups keep their size when the window is
    // made taller.
    top->addStretch(1);
    internal::addExportButtons(this, top, kOrthophotoContext);

    // The list of transforms does not depend on the task, so it is filled here once; showEvent()
    // picks the entry to show.
    internal::fillRasterTransforms(f.comboRasterTransform, kOrthophotoContext);
    // Connected last, when the senders exist. The slots that recompute or update read *task
    // without a check, so the caller has to set the task before any of these controls can change.
    connect(f.region.buttonReset, &QPushButton::clicked, this,
            &ExportOrthophotosDialog::onResetRegion);
    connect(f.buttonMetres, &QPushButton::clicked, this,
            &ExportOrthophotosDialog::onResolutionMetres);
    connect(f.comboCoordinates, &CoordinateSystemComboBox::coordinateSystemChanged, this,
            &ExportOrthophotosDialog::onCoordinateSystemChanged);
    connect(f.region.checkUserRegion, &QCheckBox::toggled, this,
            &ExportOrthophotosDialog::updateControls);
    // One radio button is enough: updateControls() looks only at whether this one is on, and it
    // toggles whenever the choice moves to or from it.
    connect(f.cameras.radioCurrent, &QRadioButton::toggled, this,
            &ExportOrthophotosDialog::updateControls);
}

// Defined here and not in the header because deleting the unique_ptr needs the complete Form.
ExportOrthophotosDialog::~ExportOrthophotosDialog() = default;

// Estimates the pixel size and region for the task's projection and stores them in the task, along
// with the metres per unit. Returns false when there is no estimate, with the sizes at 0 and the
// region empty.
bool ExportOrthophotosDialog::estimatePixelSizeAndRegion() {
    TaskExportOrthophotos& t = *task;
    // Cleared before the attempt, so that a failure cannot leave numbers that belong to the
    // previously chosen system.
    t.resolutionX = t.resolutionY = 0;
    t.region = internal::kEmptyRegionBox;
    metresPerUnitX = metresPerUnitY = 0;
    internal::RasterEstimate e;
    if (!internal::estimateRasterShown(this, chunk, 0, t.projection, e)) {
        return false;
    }
    t.resolutionX = e.pixelSizeX;
    t.resolutionY = e.pixelSizeY;
    metresPerUnitX = e.metresPerUnitX;
    metresPerUnitY = e.metresPerUnitY;
    t.region = e.region;
    return true;
}

// Shows the resolution held in the task, so it must follow a new estimate.
void ExportOrthophotosDialog::updatePixelSize() {
    Form& f = *ui_;
    f.pixelSize.show(task->resolutionX, task->resolutionY);
    // Only a geographic system needs the conversion: its unit is an angle, in which a pixel size
    // is hard to judge.
    f.buttonMetres->setEnabled(task->projection.isGeographic());
    // The label names the unit where it has a name, for example "Pixel size (metre):" for a unit
    // called metre, and drops the brackets where it has none.
    const QString unit = QString::fromStdString(task->projection.unit().name);
    f.labelResolution->setText(unit.isEmpty() ? tr("Pixel size:")
                                              : tr("Pixel size (%1):").arg(unit));
}

// Shows the task's region in the corner fields. An empty box holds no corners, so the fields are
// then left as they are.
void ExportOrthophotosDialog::updateRegion() {
    if (internal::isEmptyRegionBox(task->region)) {
        return;
    }
    showRegionBox(ui_->region.editRegion, task->region, task->projection.isGeographic());
}

// Sets what is enabled or visible from the current choices and projection. It keeps no state of
// its own, so it can be called after any change.
void ExportOrthophotosDialog::updateControls() {
    Form& f = *ui_;
    f.editTemplate->setEnabled(!f.cameras.radioCurrent->isChecked());
    f.region.enableCorners();
    // The KML option is offered for this one system. Elsewhere it is cleared as well as disabled,
    // because accept() reads the check mark whether or not the box is enabled. Returning to the
    // system enables it again but does not restore the mark.
    if (task->projection.authority() == "EPSG::4326") {
        f.checkKmlFile->setEnabled(true);
    } else {
        f.checkKmlFile->setChecked(false);
        f.checkKmlFile->setEnabled(false);
    }
    // The method is asked for only on a projected system; 0 stands for the others and matches
    // neither constant, so the option is hidden for them.
    const int method = task->projection.isProjected() ? task->projection.projectionMethod() : 0;
    f.checkNorthUp->setVisible(method == kOrthophotoSouthTm || method == kOrthophotoKrovak);
}

// Needs no new estimate: until acceptance the task's region still holds the last one, since
// corners typed by the user stay in the fields.
void ExportOrthophotosDialog::onResetRegion() {
    updateRegion();
}

void ExportOrthophotosDialog::onResolutionMetres() {
    Form& f = *ui_;
    // Written as "not above zero" so that it stops a NaN as well as the 0 left when there was no
    // estimate.
    if (!(metresPerUnitX > 0) || !(metresPerUnitY > 0)) {
        warnUser(this, tr("The size of a unit in metres is not known here: enter the "
                          "pixel size in units of the coordinate system."));
        return;
    }
    // No total size follows from the pixel size here: the answer needs nothing more.
    (void)askResolutionInMetres(this, f.editPixelSizeX, f.editPixelSizeY, metresPerUnitX,
                                metresPerUnitY,
                                tr("The resolution must be a positive number of metres."));
}

// Stores the system first, since the estimate and the three updates read it from the task. The
// estimate comes next, because the last two updates show its results.
void ExportOrthophotosDialog::onCoordinateSystemChanged() {
    task->projection = ui_->comboCoordinates->coordinateSystem();
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    updateControls();
    updatePixelSize();
    updateRegion();
}

void ExportOrthophotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again, for instance when a window is restored, and a second fill would
    // overwrite what the user typed. Without a task the flag stays false, so a later show with one
    // still fills the controls.
    if (filled_ || task == nullptr) {
        return;
    }
    // Set before the work starts, so a show event arriving while the controls are being filled
    // cannot begin a second fill.
    filled_ = true;
    Form& f = *ui_;
    const TaskExportOrthophotos& t = *task;
    f.checkNorthUp->setChecked(t.northUp);
    // Set before updateControls() runs below, which clears the mark again if the projection does
    // not allow a KML file.
    f.checkKmlFile->setChecked(t.writeKml);
    f.checkWorldFile->setChecked(t.writeWorld);
    internal::showRasterTransform(f.comboRasterTransform, t.rasterTransform, chunk, true);
    f.comboCoordinates->setCoordinateSystem(t.projection, t.projection, false, true);
    // A local system has no relation to the others in the list, so there is nothing to change it
    // to.
    if (t.projection.isLocal()) {
        f.comboCoordinates->setEnabled(false);
    }
    f.cameras.show(hasCurrentPhoto, hasSelectedCameras);
    f.editTemplate->setText(QString::fromStdString(filenameTemplate));
    // The numbers are the values of the TIFF Compression tag. They travel as item data, so the
    // order of the list and its texts can change without affecting what the task stores.
    const std::pair<const char*, int> compressions[] = {
        {"None", 1}, {"LZW", 5}, {"JPEG", 7}, {"Packbits", 32773}, {"Deflate", 32946}};
    for (const auto& [text, value] : compressions) {
        f.comboTiffCompression->addItem(QString::fromLatin1(text), value);
    }
    f.checkTiffBig->setChecked(t.tiffBig);
    f.spinJpegQuality->setValue(t.jpegQuality);
    // Has to follow the loop above: findData() returns -1 on a list without entries, and nothing
    // would be selected.
    f.comboTiffCompression->setCurrentIndex(f.comboTiffCompression->findData(t.tiffCompression));
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    // The same order as after a change of system: the estimate is in the task by now, and the
    // updates only show it.
    updateControls();
    updatePixelSize();
    updateRegion();
    internal::resetExportFrames(f.frames, chunk);
    // Brings the group's layout up to date with the north-up box just shown or hidden, so that the
    // dialog is fitted to current sizes.
    f.groupProjection->layout()->activate();
    internal::fitToContents(this);
}

// Reads the entries into local variables, refuses at the first bad one with the dialog left open,
// and writes the task only when the last check has passed.
void ExportOrthophotosDialog::accept() {
    if (task == nullptr) {
        QDialog::accept();
        return;
    }
    Form& f = *ui_;
    // Everything is read and checked before anything changes: a refusal changes nothing.
    const auto refuse = [&](const QString& text) { warnUser(this, text); };
    // The estimate's exact size where an edit shows it: its 6 digits would lose the last pixel.
    QString why;
    std::pair<double, double> size;
    // Zero is allowed as a pixel size, as it is what the edits show when nothing could be
    // estimated.
    if (!f.pixelSize.read(tr("Pixel size X"), tr("Pixel size Y"), kZeroOrAbove, size, why)) {
        refuse(why);
        return;
    }
    const auto [px, py] = size;
    std::array<double, 4> region = internal::kEmptyRegionBox;
    if (!f.region.read(region, why)) {
        refuse(why);
        return;
    }
    // Kept in a local for now: the applyTo member is a result the caller reads, so it may change
    // only once nothing can refuse any more.
    const int choice = f.cameras.applyTo();
    const QString name = f.editTemplate->text().trimmed();
    // An empty template is accepted only with choice 0. The folder check applies to every choice,
    // so it also covers a name left in the edit while that is disabled.
    if ((choice != 0 && name.isEmpty()) || !internal::templateStaysInFolder(name)) {
        // The template is joined to the chosen folder: it must name files inside it.
        refuse(tr("The filename template must name files inside the output folder."));
        return;
    }
    std::set<int> chosen;
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    // Past the last check, so writing can begin. The projection is not written here because
    // onCoordinateSystemChanged() has already stored it.
    TaskExportOrthophotos& t = *task;
    applyTo = choice;
    filenameTemplate = name.toStdString();
    // Left as estimated: the orthomosaic's own size (0), as the export computes it.
    const bool mosaicOwn = f.pixelSize.asShown();
    // Both axes take the same branch. With an estimate of 0.05 left as shown the task gets 0 and
    // 0; with 0.1 typed in both edits it gets 0.1 and 0.1.
    t.resolutionX = mosaicOwn ? 0 : px;
    t.resolutionY = mosaicOwn ? 0 : py;
    t.writeKml = f.checkKmlFile->isChecked();
    t.writeWorld = f.checkWorldFile->isChecked();
    t.northUp = f.checkNorthUp->isChecked();
    t.rasterTransform = f.comboRasterTransform->currentData().toInt();
    t.region = region;
    t.tiffBig = f.checkTiffBig->isChecked();
    t.tiffCompression = f.comboTiffCompression->currentData().toInt();
    t.jpegQuality = f.spinJpegQuality->value();
    frames = std::move(chosen);
    // Comes last because it closes the dialog and signals acceptance, after which the caller may
    // read the task, applyTo, filenameTemplate and frames.
    QDialog::accept();
}

}  // namespace orb
