/*
 * Runs the options dialog of the KMZ raster exports: the caller's values go into widgets on the
 * first show, and the user's entries come back only through accept. The constructor builds the
 * widgets alone, because chunk and rasterType are set after it; showEvent then estimates into the
 * public members and copies these to the edits. While the dialog is open the members keep the
 * estimate, which Reset, the metres conversion and the totals read, and the user's entries live in
 * the edits. accept reads the edits into locals, checks them and then overwrites the members.
 */
#include "dialogs/export/export_raster_kmz_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

// Shared by the image grid, the raster pages and the region rows, so that their label columns line
// up across the group boxes.
constexpr int kKmzFirstColumnWidth = 120;

constexpr const char* kKmzContext = "ExportRasterKmzDialog";

}  // namespace

// The widgets belong to their Qt parents, so the raw pointers here are never deleted by hand; they
// stay valid as long as the dialog's children do.
struct ExportRasterKmzDialog::Form {
    QGroupBox* groupImage = nullptr;
    QLineEdit* editPixelSizeX = nullptr;
    QLineEdit* editPixelSizeY = nullptr;
    QPushButton* buttonMetres = nullptr;
    QComboBox* comboTileSize = nullptr;
    internal::RasterSourcePages raster;
    internal::RegionRows region;
    FrameRangeGroup frames;
    ShownPixelSize pixelSize;  // the two pixel-size edits and the estimate they show
};

ExportRasterKmzDialog::ExportRasterKmzDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      exportRegion(internal::kEmptyRegionBox),
      ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportRasterKmzDialog");
    setWindowTitle(tr("Export Google KMZ"));
    resize(391, 408);
    auto* top = new QVBoxLayout(this);

    f.groupImage = internal::objectNamed(new QGroupBox(tr("Raster"), this), "groupImage");
    auto* image = new QGridLayout(f.groupImage);
    image->setColumnMinimumWidth(0, kKmzFirstColumnWidth);
    f.editPixelSizeX = internal::objectNamed(new QLineEdit(f.groupImage), "editPixelSizeX");
    f.editPixelSizeY = internal::objectNamed(new QLineEdit(f.groupImage), "editPixelSizeY");
    // Needs both edits to exist already, since it keeps working on them for show, meant and read.
    f.pixelSize = ShownPixelSize(f.editPixelSizeX, f.editPixelSizeY);
    f.buttonMetres =
        internal::objectNamed(new QPushButton(tr("Metres..."), f.groupImage), "buttonMetres");
    f.buttonMetres->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    f.comboTileSize = internal::objectNamed(new QComboBox(f.groupImage), "comboTileSize");
    image->addWidget(internal::objectNamed(new QLabel(tr("Pixel size:"), f.groupImage), "label"), 0,
                     0);
    image->addWidget(f.editPixelSizeX, 0, 1);
    image->addWidget(internal::objectNamed(new QLabel(tr("X"), f.groupImage), "label_8"), 0, 2);
    image->addWidget(f.buttonMetres, 1, 0);
    image->addWidget(f.editPixelSizeY, 1, 1);
    image->addWidget(internal::objectNamed(new QLabel(tr("Y"), f.groupImage), "label_9"), 1, 2);
    image->addWidget(internal::objectNamed(new QLabel(tr("Tile size:"), f.groupImage), "label_2"),
                     2, 0);
    image->addWidget(f.comboTileSize, 2, 1);
    f.raster.build(f.groupImage, kKmzContext, kKmzFirstColumnWidth, "label_12", "label_7");
    // Provisional page: showEvent picks 0 for the orthomosaic or 1 for the DEM once rasterType is
    // known.
    f.raster.stack->setCurrentIndex(1);
    image->addWidget(f.raster.stack, 3, 0, 1, 2);
    top->addWidget(f.groupImage);

    f.region.build(this, kKmzContext, "groupBox_2", kKmzFirstColumnWidth,
                   internal::RegionRows::Totals::ReadOnly,
                   {"label_3", "label_5", "label_4", "label_6", "label_10", "label_11"});
    top->addWidget(f.region.group);

    internal::buildExportFrames(f.frames, this, kKmzContext);
    top->addWidget(f.frames.group);
    top->addStretch(1);
    internal::addExportButtons(this, top, kKmzContext);

    internal::fillTileSizes(f.comboTileSize);

    connect(f.region.buttonReset, &QPushButton::clicked, this,
            &ExportRasterKmzDialog::onResetRegion);
    connect(f.buttonMetres, &QPushButton::clicked, this,
            &ExportRasterKmzDialog::onResolutionMetres);
    connect(f.region.checkUserRegion, &QCheckBox::toggled, this,
            &ExportRasterKmzDialog::updateControls);
    // textEdited fires for the user's typing but not for setText, so filling the edits from code
    // recounts nothing by itself. That is why updateRegion and onResolutionMetres call
    // updateResolution themselves.
    const std::array<QLineEdit*, 4>& corners = f.region.editRegion;
    for (QLineEdit* e :
         {f.editPixelSizeX, f.editPixelSizeY, corners[0], corners[1], corners[2], corners[3]}) {
        connect(e, &QLineEdit::textEdited, this, &ExportRasterKmzDialog::updateResolution);
    }
}

// Defaulted here, where Form is complete: the unique_ptr to it could not be destroyed from the
// header, which only declares the type.
ExportRasterKmzDialog::~ExportRasterKmzDialog() = default;

int ExportRasterKmzDialog::offeredTileSize(int requested) {
    return internal::offeredTileSize(requested);
}

// Fills the members from the current raster, in degrees. They are cleared first and set only after
// both steps succeed, so a false return leaves an empty region and zeros, which updateRegion and
// onResolutionMetres test for.
bool ExportRasterKmzDialog::estimatePixelSizeAndRegion() {
    exportRegion = internal::kEmptyRegionBox;
    pixelSizeX = pixelSizeY = metresPerUnitX = metresPerUnitY = 0;
    CoordinateSystem wgs84;
    internal::RasterEstimate e;
    if (!wgs84.init("EPSG::4326") ||
        !internal::estimateRasterShown(this, chunk, rasterType, wgs84, e)) {
        return false;
    }
    pixelSizeX = e.pixelSizeX;
    pixelSizeY = e.pixelSizeY;
    metresPerUnitX = e.metresPerUnitX;
    metresPerUnitY = e.metresPerUnitY;
    exportRegion = e.region;
    return true;
}

void ExportRasterKmzDialog::updateControls() {
    ui_->region.enableCorners();
}

// The button is enabled even after a failed estimate, because onResolutionMetres answers that case
// with a message of its own.
void ExportRasterKmzDialog::updatePixelSize() {
    ui_->pixelSize.show(pixelSizeX, pixelSizeY);
    ui_->buttonMetres->setEnabled(true);
}

void ExportRasterKmzDialog::updateRegion() {
    // Without an estimate there is no box to show, so the corner edits and the totals are left as
    // they are.
    if (internal::isEmptyRegionBox(exportRegion)) {
        return;
    }
    showRegionBox(ui_->region.editRegion, exportRegion, true);
    updateResolution();
}

// Goes back to the box estimated on the first show, without estimating again. A typed pixel size
// stays, and the totals are recounted with it.
void ExportRasterKmzDialog::onResetRegion() {
    updateRegion();
}

void ExportRasterKmzDialog::updateResolution() {
    Form& f = *ui_;
    // The estimate's own size where an edit shows it: its 6 digits would lose the last pixel.
    const auto [px, py] = f.pixelSize.meant();
    showPixelCounts(f.region.shownBox(exportRegion), px, py, f.region.editTotalWidth,
                    f.region.editTotalHeight, PixelCounting::OnGrid);
}

void ExportRasterKmzDialog::onResolutionMetres() {
    Form& f = *ui_;
    // Written as a negated comparison so that a NaN is refused along with the 0 that a failed
    // estimate leaves.
    if (!(metresPerUnitX > 0) || !(metresPerUnitY > 0)) {
        warnUser(this, tr("The size of a degree in metres is not known here: enter the "
                          "pixel size in degrees."));
        return;
    }
    // One length becomes a different number of degrees on each axis. At 45 degrees north a degree
    // is about 78,850 m of longitude and 111,130 m of latitude, so 10 m gives about 0.000127 for X
    // and 0.00009 for Y.
    if (askResolutionInMetres(this, f.editPixelSizeX, f.editPixelSizeY, metresPerUnitX,
                              metresPerUnitY,
                              tr("The resolution must be a positive number of metres."))) {
        updateResolution();
    }
}

void ExportRasterKmzDialog::resizeToContents() {
    // Brings the group's layout up to date with the page and texts just set, before the dialog is
    // fitted to its contents.
    ui_->groupImage->layout()->activate();
    internal::fitToContents(this);
}

// Fills the dialog on its first show only. The estimate has to come before updatePixelSize and
// updateRegion, which copy the members it writes, and the fitting comes last, when the contents
// are settled.
void ExportRasterKmzDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const bool ortho = rasterType == 0;
    setWindowTitle(ortho ? tr("Export Google KMZ") : tr("Export Zazazuv KMZ"));
    f.raster.stack->setCurrentIndex(ortho ? 0 : 1);
    f.editPixelSizeX->setText(pixelSizeText(pixelSizeX));
    f.editPixelSizeY->setText(pixelSizeText(pixelSizeY));
    // offeredTileSize turns the caller's value into one the list holds, so findData has a match:
    // 2047 selects 1024, and 0 selects 256.
    f.comboTileSize->setCurrentIndex(f.comboTileSize->findData(offeredTileSize(tileWidth)));
    if (!ortho) {
        f.raster.showNoData(noDataValue);
    }
    internal::showRasterTransform(f.raster.comboRasterTransform, rasterTransform, chunk, ortho);
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    updateControls();
    updatePixelSize();
    updateRegion();
    internal::resetExportFrames(f.frames, chunk);
    resizeToContents();
}

// Works in two halves: the upper one reads into locals and may return at each check, the lower one
// assigns the members and cannot refuse. A new check belongs above the first assignment.
void ExportRasterKmzDialog::accept() {
    Form& f = *ui_;
    // Everything is read and checked before a member changes: a refusal changes nothing.
    QString why;
    std::pair<double, double> size;
    // 0 passes this check, so a dialog without an estimate can still be accepted with its sizes
    // left at 0.
    if (!f.pixelSize.read(tr("Pixel size X"), tr("Pixel size Y"), kZeroOrAbove, size, why)) {
        warnUser(this, why);
        return;
    }
    const auto [px, py] = size;
    double noData = noDataValue;
    if (rasterType == 1 && !f.raster.readNoData(noData, why)) {
        warnUser(this, why);
        return;
    }
    // Stays the empty box unless the user's region is switched on, and an empty box means the
    // whole raster to the caller.
    std::array<double, 4> region = internal::kEmptyRegionBox;
    if (!f.region.read(region, why)) {
        warnUser(this, why);
        return;
    }
    std::set<int> chosen;
    // No message is raised here, because the helper is given the dialog and tells the user itself
    // why a range is refused.
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    pixelSizeX = px;
    pixelSizeY = py;
    tileWidth = f.comboTileSize->currentData().toInt();
    tileHeight = tileWidth;
    // Only the setting that belongs to the raster type is written; the other keeps the value the
    // caller put in.
    if (rasterType == 1) {
        noDataValue = noData;
    } else {
        rasterTransform = f.raster.comboRasterTransform->currentData().toInt();
    }
    exportRegion = region;
    frames = std::move(chosen);
    // Comes last, because it closes the dialog and the caller reads the members as soon as exec
    // returns.
    QDialog::accept();
}

}  // namespace orb
