/*
 * Builds the options dialog for exporting an orthomosaic or a DEM and carries its values between
 * widgets and members. The first show copies the members into the widgets, then estimates the
 * pixel size and region from the chunk. Picking another coordinate system repeats the estimate,
 * while typing a size or a corner only refreshes the pixel totals. The projection, pixel size and
 * region members are working state and change as soon as a system is picked; the other options are
 * written only when Ok has passed every check.
 */
#include "dialogs/export/export_raster_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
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
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

// Projection methods whose output may be turned north up.
constexpr int kMethodTransverseMercatorSouth = 11;
constexpr int kMethodKrovak = 16;
// Width of the first column of the raster, region and compression grids.
constexpr int kFirstColumnWidth = 150;
constexpr const char* kRasterContext = "ExportRasterDialog";
// The largest maximum dimension and block side the export task takes.
constexpr long long kMaxExportDimension = 1 << 30;
// Both limits fit an int (1,073,741,824 and 1,048,576), so the values that accept() reads as long
// long and checks against them can be narrowed without loss.
constexpr long long kMaxExportBlock = 1 << 20;

}  // namespace

// Plain pointers to the widgets the code talks to. The widgets belong to their Qt parents, so
// destroying the Form deletes none of them; it only has to live as long as the slots that use it.
struct ExportRasterDialog::Form {
    CoordinateSystemComboBox* comboCoordinates = nullptr;
    QCheckBox* checkNorthUp = nullptr;
    QRadioButton* radioResolution = nullptr;
    QLineEdit* editPixelSizeX = nullptr;
    QPushButton* buttonMetres = nullptr;
    QLineEdit* editPixelSizeY = nullptr;
    QRadioButton* radioDimension = nullptr;
    QLineEdit* editDimension = nullptr;
    QCheckBox* checkWriteTiles = nullptr;
    QLineEdit* editTileWidth = nullptr;
    QLineEdit* editTileHeight = nullptr;
    internal::RasterSourcePages raster;
    internal::RegionRows region;
    QCheckBox* checkKmlFile = nullptr;
    QCheckBox* checkWorldFile = nullptr;
    QGroupBox* groupProjection = nullptr;
    QGroupBox* groupImage = nullptr;
    QGroupBox* groupCompression = nullptr;
    QLabel* labelTiffCompression = nullptr;
    QComboBox* comboTiffCompression = nullptr;
    QLabel* labelJpegQuality = nullptr;
    QSpinBox* spinJpegQuality = nullptr;
    QCheckBox* checkTiffBig = nullptr;
    FrameRangeGroup frames;
    ShownPixelSize pixelSize;  // the two pixel-size edits and the estimate they show
};

// Lays out the widgets and connects them, but fills in no option values: the kind of raster, the
// projection and the chunk are read in showEvent. The connections exist by then, so setting a
// check box during the fill already runs updateControls().
ExportRasterDialog::ExportRasterDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportRasterDialog");
    setWindowTitle(tr("Export Raster"));
    resize(398, 649);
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

    f.groupImage = internal::objectNamed(new QGroupBox(tr("Raster"), this), "groupImage");
    auto* image = new QGridLayout(f.groupImage);
    image->setColumnMinimumWidth(0, kFirstColumnWidth);
    f.radioResolution =
        internal::objectNamed(new QRadioButton(tr("Pixel size:"), f.groupImage), "radioResolution");
    f.editPixelSizeX = internal::objectNamed(new QLineEdit(f.groupImage), "editPixelSizeX");
    image->addWidget(f.radioResolution, 1, 0);
    image->addWidget(f.editPixelSizeX, 1, 1);
    image->addWidget(new QLabel(tr("X"), f.groupImage), 1, 2);
    f.buttonMetres =
        internal::objectNamed(new QPushButton(tr("Metres..."), f.groupImage), "buttonMetres");
    // Keeps the button at its natural size; otherwise it could stretch across the wide first
    // column it shares with the radio buttons.
    f.buttonMetres->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    f.editPixelSizeY = internal::objectNamed(new QLineEdit(f.groupImage), "editPixelSizeY");
    image->addWidget(f.buttonMetres, 2, 0);
    image->addWidget(f.editPixelSizeY, 2, 1);
    image->addWidget(new QLabel(tr("Y"), f.groupImage), 2, 2);
    // Both edits must exist by now, since the helper is handed their pointers. Later code asks it
    // whether the text is still the estimate or something the user typed, and this decides which
    // pixel size is used.
    f.pixelSize = ShownPixelSize(f.editPixelSizeX, f.editPixelSizeY);
    f.radioDimension = internal::objectNamed(
        new QRadioButton(tr("Max. dimension (pix):"), f.groupImage), "radioDimension");
    f.editDimension = internal::objectNamed(new QLineEdit(f.groupImage), "editDimension");
    image->addWidget(f.radioDimension, 3, 0);
    image->addWidget(f.editDimension, 3, 1);
    f.checkWriteTiles = internal::objectNamed(
        new QCheckBox(tr("Split in blocks (pix):"), f.groupImage), "checkWriteTiles");
    auto* tiles = new QHBoxLayout();
    f.editTileWidth = internal::objectNamed(new QLineEdit(f.groupImage), "editTileWidth");
    f.editTileHeight = internal::objectNamed(new QLineEdit(f.groupImage), "editTileHeight");
    tiles->addWidget(f.editTileWidth);
    tiles->addWidget(new QLabel(QStringLiteral("x"), f.groupImage));
    tiles->addWidget(f.editTileHeight);
    image->addWidget(f.checkWriteTiles, 4, 0);
    image->addLayout(tiles, 4, 1);
    // Builds a stack with one page for each kind of raster. showEvent picks page 0 for an
    // orthomosaic and page 1 for a DEM, so the order of the pages matters.
    f.raster.build(f.groupImage, kRasterContext, kFirstColumnWidth);
    image->addWidget(f.raster.stack, 5, 0, 1, 2);
    top->addWidget(f.groupImage);

    // The totals are read-only because they are results: updateTotalSize() works them out from the
    // region and the pixel size.
    f.region.build(this, kRasterContext, "groupBox_4", kFirstColumnWidth,
                   internal::RegionRows::Totals::ReadOnly);
    QGroupBox* groupRegion = f.region.group;
    f.checkKmlFile =
        internal::objectNamed(new QCheckBox(tr("Write KML file"), groupRegion), "checkKmlFile");
    f.checkWorldFile =
        internal::objectNamed(new QCheckBox(tr("Write World file"), groupRegion), "checkWorldFile");
    // These two boxes go into the grid that the region rows have built, so the row number here has
    // to agree with the rows used there.
    f.region.grid->addWidget(f.checkKmlFile, 3, 0);
    f.region.grid->addWidget(f.checkWorldFile, 3, 1, 1, 4);
    top->addWidget(groupRegion);

    f.groupCompression =
        internal::objectNamed(new QGroupBox(tr("Compression"), this), "groupCompression");
    auto* compression = new QGridLayout(f.groupCompression);
    compression->setColumnMinimumWidth(0, kFirstColumnWidth);
    f.labelTiffCompression = internal::objectNamed(
        new QLabel(tr("TIFF compression:"), f.groupCompression), "labelTiffCompression");
    f.comboTiffCompression =
        internal::objectNamed(new QComboBox(f.groupCompression), "comboTiffCompression");
    f.labelJpegQuality = internal::objectNamed(new QLabel(tr("JPEG quality:"), f.groupCompression),
                                               "labelJpegQuality");
    f.spinJpegQuality = internal::objectNamed(new QSpinBox(f.groupCompression), "spinJpegQuality");
    f.spinJpegQuality->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    f.checkTiffBig = internal::objectNamed(
        new QCheckBox(tr("Write BigTIFF file"), f.groupCompression), "checkTiffBig");
    compression->addWidget(f.labelTiffCompression, 0, 0);
    compression->addWidget(f.comboTiffCompression, 0, 1);
    compression->addWidget(f.labelJpegQuality, 1, 0);
    compression->addWidget(f.spinJpegQuality, 1, 1);
    compression->addWidget(f.checkTiffBig, 2, 0, 1, 2);
    top->addWidget(f.groupCompression);

    internal::buildExportFrames(f.frames, this, kRasterContext);
    top->addWidget(f.frames.group);
    top->addStretch(1);
    internal::addExportButtons(this, top, kRasterContext);

    connect(f.region.buttonReset, &QPushButton::clicked, this, &ExportRasterDialog::onResetRegion);
    connect(f.buttonMetres, &QPushButton::clicked, this, &ExportRasterDialog::onResolutionMetres);
    connect(f.comboCoordinates, &CoordinateSystemComboBox::coordinateSystemChanged, this,
            &ExportRasterDialog::onCoordinateSystemChanged);
    // Uses toggled rather than clicked, so a change made by code, as in showEvent, updates the
    // controls as well. Switching between the two radio buttons toggles both and runs the slot
    // twice, which is harmless because it only derives state from the widgets.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(f.checkWriteTiles),
                               static_cast<QAbstractButton*>(f.region.checkUserRegion),
                               static_cast<QAbstractButton*>(f.radioResolution),
                               static_cast<QAbstractButton*>(f.radioDimension)}) {
        connect(b, &QAbstractButton::toggled, this, &ExportRasterDialog::updateControls);
    }
    const std::array<QLineEdit*, 4>& corners = f.region.editRegion;
    // textEdited reports typing only, not setText. Code that fills these edits therefore has to
    // refresh the total itself, as updateRegion() and onResolutionMetres() do.
    for (QLineEdit* e : {f.editPixelSizeX, f.editPixelSizeY, corners[0], corners[1], corners[2],
                         corners[3], f.editDimension}) {
        connect(e, &QLineEdit::textEdited, this, &ExportRasterDialog::updateTotalSize);
    }
}

ExportRasterDialog::~ExportRasterDialog() = default;

// Clears the old results before estimating, so a failure leaves zero sizes and an empty region
// instead of figures that belong to the previous system. The zero metres per unit also makes
// onResolutionMetres() decline to convert. Returns false when there is no estimate.
bool ExportRasterDialog::estimatePixelSizeAndRegion() {
    pixelSizeX = pixelSizeY = 0;
    exportRegion = kEmptyRegion;
    metresPerUnitX = metresPerUnitY = 0;
    internal::RasterEstimate e;
    if (!internal::estimateRasterShown(this, chunk, rasterType, projection, e)) {
        return false;
    }
    pixelSizeX = e.pixelSizeX;
    pixelSizeY = e.pixelSizeY;
    metresPerUnitX = e.metresPerUnitX;
    metresPerUnitY = e.metresPerUnitY;
    exportRegion = e.region;
    return true;
}

// Shows the estimated sizes and names the system's unit in the label: a unit called "metre" gives
// "Pixel size (metre):". Entry in metres is offered only for geographic systems, whose own units
// are angles.
void ExportRasterDialog::updatePixelSize() {
    Form& f = *ui_;
    f.pixelSize.show(pixelSizeX, pixelSizeY);
    f.buttonMetres->setEnabled(projection.isGeographic());
    const QString unit = QString::fromStdString(projection.unit().name);
    f.radioResolution->setText(unit.isEmpty() ? tr("Pixel size:")
                                              : tr("Pixel size (%1):").arg(unit));
}

// Works out the width and height in pixels for the region shown. The pixel size comes from the
// edits, or, while the maximum dimension is chosen, is derived from the region and that dimension.
void ExportRasterDialog::updateTotalSize() {
    Form& f = *ui_;
    const std::array<double, 4> box = f.region.shownBox(exportRegion);
    // The estimate's own size where an edit shows it: its 6 digits would lose the last pixel.
    auto [px, py] = f.pixelSize.meant();
    if (f.radioDimension->isChecked() && !internal::isEmptyRegionBox(box)) {
        double mx = 0;
        double my = 0;
        try {
            // The metres in one unit vary with position in a geographic system, so they are taken
            // at the centre of the box: corners (10, 50) and (12, 52) give the point (11, 51). The
            // call may throw, and both values then fall back to 0.
            std::tie(mx, my) =
                projection.metersPerUnit({(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
        } catch (const std::exception&) {
            mx = my = 0;
        }
        // toInt() gives 0 for an empty edit, for text that is no whole number and for a number too
        // large for an int, so half-typed input raises no message here. accept() does the strict
        // check.
        if (!pixelSizeForDimension(box, mx, my, f.editDimension->text().trimmed().toInt(), px,
                                   py)) {
            px = py = 0;  // no total
        }
    }
    showPixelCounts(box, px, py, f.region.editTotalWidth, f.region.editTotalHeight,
                    PixelCounting::OnGrid);
}

void ExportRasterDialog::updateRegion() {
    if (internal::isEmptyRegionBox(exportRegion)) {
        return;
    }
    showRegionBox(ui_->region.editRegion, exportRegion, projection.isGeographic());
    // The corners have just been written by code, which does not raise textEdited, so the total
    // has to be refreshed here.
    updateTotalSize();
}

// Derives from the check boxes, radio buttons and projection which edits can be used. It keeps no
// state of its own, so it can be called at any time once the projection is set, and it ends by
// refreshing the total.
void ExportRasterDialog::updateControls() {
    Form& f = *ui_;
    f.editTileWidth->setEnabled(f.checkWriteTiles->isChecked());
    f.editTileHeight->setEnabled(f.checkWriteTiles->isChecked());
    f.editPixelSizeX->setEnabled(f.radioResolution->isChecked());
    f.editPixelSizeY->setEnabled(f.radioResolution->isChecked());
    f.editDimension->setEnabled(f.radioDimension->isChecked());
    f.region.enableCorners();
    // KML is offered for this one system, matched by its exact authority text. For another system
    // the tick is removed as well as disabled, because accept() reads the tick; coming back to
    // EPSG::4326 enables the box but does not tick it again.
    if (projection.authority() == "EPSG::4326") {
        f.checkKmlFile->setEnabled(true);
    } else {
        f.checkKmlFile->setChecked(false);
        f.checkKmlFile->setEnabled(false);
    }
    // The method is asked for only when the system is projected. The 0 used otherwise matches
    // neither constant, so the north-up box stays hidden.
    const int method = projection.isProjected() ? projection.projectionMethod() : 0;
    f.checkNorthUp->setVisible(method == kMethodTransverseMercatorSouth || method == kMethodKrovak);
    updateTotalSize();
}

// Typed corners stay in the edits until Ok, so exportRegion still holds the last estimate and
// showing it again undoes the typing.
void ExportRasterDialog::onResetRegion() {
    updateRegion();
}

void ExportRasterDialog::onResolutionMetres() {
    Form& f = *ui_;
    // Written as a negated comparison so that NaN is caught too: NaN > 0 is false, while a test
    // for <= 0 would let it through.
    if (!(metresPerUnitX > 0) || !(metresPerUnitY > 0)) {
        // Dividing by the 0 of a missing estimate would put "inf" into the pixel size.
        warnUser(this, tr("The size of a unit in metres is not known here: enter the "
                          "pixel size in units of the coordinate system."));
        return;
    }
    // The answer is converted into units of the system: 0.5 m at 100000 m per unit becomes
    // 0.000005. The edits are then changed by code and not by typing, hence the refresh of the
    // total.
    if (askResolutionInMetres(this, f.editPixelSizeX, f.editPixelSizeY, metresPerUnitX,
                              metresPerUnitY,
                              tr("The resolution must be a positive number of metres."))) {
        updateTotalSize();
    }
}

void ExportRasterDialog::onCoordinateSystemChanged() {
    // Must come first, since the estimate, the controls and the unit label all read the
    // projection. The pixel size and region are shown after the estimate has replaced them, and
    // the region goes last so that the total is counted from the new figures.
    projection = ui_->comboCoordinates->coordinateSystem();
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    updateControls();
    updatePixelSize();
    updateRegion();
}

// Recalculates the layouts of the groups whose contents may have been hidden or relabelled.
// Without this the window could be fitted to sizes from before those changes.
void ExportRasterDialog::resizeToContents() {
    for (QGroupBox* g : {ui_->groupProjection, ui_->groupImage, ui_->groupCompression}) {
        g->layout()->activate();
    }
    internal::fitToContents(this);
}

void ExportRasterDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event also arrives when a minimised window is restored. Filling the controls again
    // would overwrite what the user has entered since.
    if (filled_) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const bool ortho = rasterType == kOrthomosaic;
    setWindowTitle(ortho ? tr("Export Orthomosaic") : tr("Export DEM"));
    f.raster.stack->setCurrentIndex(ortho ? 0 : 1);
    (useDimension ? f.radioDimension : f.radioResolution)->setChecked(true);
    f.editPixelSizeX->setText(pixelSizeText(pixelSizeX));
    f.editPixelSizeY->setText(pixelSizeText(pixelSizeY));
    f.editDimension->setText(QString::number(dimension));
    f.editTileWidth->setText(QString::number(tileWidth));
    f.editTileHeight->setText(QString::number(tileHeight));
    f.checkWriteTiles->setChecked(writeTiles != 0);
    f.checkNorthUp->setChecked(northUp);
    f.checkKmlFile->setChecked(writeKml != 0);
    f.checkWorldFile->setChecked(writeWorld != 0);
    f.raster.showNoData(noDataValue);
    internal::showRasterTransform(f.raster.comboRasterTransform, rasterTransform, chunk, ortho);
    if (ortho) {
        const std::pair<const char*, int> compressions[] = {
            {"None", 1}, {"LZW", 5}, {"JPEG", 7}, {"Packbits", 32773}, {"Deflate", 32946}};
        // The number travels as item data, so accept() can read it back whatever the order or
        // wording of the list. The entries have to be added before findData() looks for the
        // current value.
        for (const auto& [text, value] : compressions) {
            f.comboTiffCompression->addItem(QString::fromLatin1(text), value);
        }
        f.checkTiffBig->setChecked(tiffBig);
        f.spinJpegQuality->setValue(jpegQuality);
        f.comboTiffCompression->setCurrentIndex(f.comboTiffCompression->findData(tiffCompression));
    } else {
        // A DEM has no choice of TIFF compression or JPEG quality. The combo stays empty in that
        // case, which is why accept() reads these two for an orthomosaic only.
        for (QWidget* w :
             std::initializer_list<QWidget*>{f.labelJpegQuality, f.spinJpegQuality,
                                             f.labelTiffCompression, f.comboTiffCompression}) {
            w->hide();
        }
    }
    f.comboCoordinates->setCoordinateSystem(projection, projection, false, true);
    // A local system leaves nothing to convert to, so the choice is locked.
    if (projection.isLocal()) {
        f.comboCoordinates->setEnabled(false);
    }
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    // The estimate above has to be done by now: these three calls show its results. The window is
    // fitted last, when labels, hidden rows and the frame group have their final contents.
    updateControls();
    updatePixelSize();
    updateRegion();
    internal::resetExportFrames(f.frames, chunk);
    resizeToContents();
}

// Reads every entry into a local variable, refuses with a message at the first bad one and leaves
// the dialog open. The members are assigned only after the last check.
void ExportRasterDialog::accept() {
    Form& f = *ui_;
    // Everything is read and checked before a member changes: a refusal changes nothing.
    QString why;
    const auto refuse = [&](const QString& text) { warnUser(this, text); };
    const bool byDimension = f.radioDimension->isChecked();
    // A row that is off is not the user's entry: what it does not read keeps the value given.
    std::pair<double, double> size = {pixelSizeX, pixelSizeY};
    if (!byDimension &&
        !f.pixelSize.read(tr("Pixel size X"), tr("Pixel size Y"), kZeroOrAbove, size, why)) {
        refuse(why);
        return;
    }
    const auto [px, py] = size;
    // The edit is read even while the pixel size is chosen, and a bad entry is refused only when
    // the dimension is in use. A valid 4096 typed before switching to pixel size is therefore
    // still remembered.
    long long dim = dimension;
    if (!readTypedWhole(f.editDimension, tr("Max. dimension"), 1, kMaxExportDimension, dim, why) &&
        byDimension) {
        refuse(why);
        return;
    }
    long long tw = tileWidth;
    long long th = tileHeight;
    // The height is not read once the width has failed, so the message names the first bad entry.
    // A failure counts only while splitting is on.
    const bool tilesRead =
        readTypedWhole(f.editTileWidth, tr("Block width"), 1, kMaxExportBlock, tw, why) &&
        readTypedWhole(f.editTileHeight, tr("Block height"), 1, kMaxExportBlock, th, why);
    if (!tilesRead && f.checkWriteTiles->isChecked()) {
        refuse(why);
        return;
    }
    double noData = noDataValue;
    // Only a DEM takes a no-data value from the user; for an orthomosaic the value given is kept.
    if (rasterType != kOrthomosaic && !f.raster.readNoData(noData, why)) {
        refuse(why);
        return;
    }
    std::array<double, 4> region = kEmptyRegion;
    if (!f.region.read(region, why)) {
        refuse(why);
        return;
    }
    std::set<int> chosen;
    // This helper is handed the dialog instead of `why`, so a refusal simply returns and no second
    // message is raised here.
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    // Left as estimated: the source's own size (0), as the export computes it; the rounded text
    // would drop the last column or row.
    const bool sourceOwn = f.pixelSize.asShown();
    useDimension = byDimension;
    // For example, an estimate of 0.123456789 is shown as 0.123457. Over 1000 units the true size
    // gives 8100 pixels, while the rounded one gives 8099.99, which no longer fills the last
    // pixel.
    pixelSizeX = sourceOwn ? 0 : px;
    pixelSizeY = sourceOwn ? 0 : py;
    dimension = static_cast<int>(dim);
    writeTiles = f.checkWriteTiles->isChecked() ? 1 : 0;
    tileWidth = static_cast<int>(tw);
    tileHeight = static_cast<int>(th);
    writeKml = f.checkKmlFile->isChecked() ? 1 : 0;
    writeWorld = f.checkWorldFile->isChecked() ? 1 : 0;
    northUp = f.checkNorthUp->isChecked();
    noDataValue = noData;
    rasterTransform = f.raster.comboRasterTransform->currentData().toInt();
    exportRegion = region;
    tiffBig = f.checkTiffBig->isChecked();
    if (rasterType == kOrthomosaic) {
        tiffCompression = f.comboTiffCompression->currentData().toInt();
        jpegQuality = f.spinJpegQuality->value();
    }
    frames = std::move(chosen);
    // Closes the dialog with the Accepted result. It comes last so that the members are complete
    // before anything that reacts to the acceptance reads them.
    QDialog::accept();
}

}  // namespace orb
