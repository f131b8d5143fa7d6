#include "dialogs/export/export_raster_kmz_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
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
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

constexpr int kKmzFirstColumnWidth = 120;
constexpr int kKmzTileSizes[] = {256, 512, 1024, 2048};

template <class W>
W* kmzNamed(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

struct ExportRasterKmzDialog::Form {
    QGroupBox* groupImage = nullptr;
    QLineEdit* editPixelSizeX = nullptr;
    QLineEdit* editPixelSizeY = nullptr;
    QPushButton* buttonMetres = nullptr;
    QComboBox* comboTileSize = nullptr;
    QStackedWidget* stackRaster = nullptr;
    QComboBox* comboRasterTransform = nullptr;
    QLineEdit* editNoData = nullptr;
    QCheckBox* checkUserRegion = nullptr;
    std::array<QLineEdit*, 4> editRegion{};  // X0, Y0, X1, Y1
    QLineEdit* editTotalWidth = nullptr;
    QLineEdit* editTotalHeight = nullptr;
    FrameRangeGroup frames;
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

    f.groupImage = kmzNamed(new QGroupBox(tr("Raster"), this), "groupImage");
    auto* image = new QGridLayout(f.groupImage);
    image->setColumnMinimumWidth(0, kKmzFirstColumnWidth);
    f.editPixelSizeX = kmzNamed(new QLineEdit(f.groupImage), "editPixelSizeX");
    f.editPixelSizeY = kmzNamed(new QLineEdit(f.groupImage), "editPixelSizeY");
    f.buttonMetres = kmzNamed(new QPushButton(tr("Metres..."), f.groupImage), "buttonMetres");
    f.buttonMetres->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    f.comboTileSize = kmzNamed(new QComboBox(f.groupImage), "comboTileSize");
    image->addWidget(kmzNamed(new QLabel(tr("Pixel size:"), f.groupImage), "label"), 0, 0);
    image->addWidget(f.editPixelSizeX, 0, 1);
    image->addWidget(kmzNamed(new QLabel(tr("X"), f.groupImage), "label_8"), 0, 2);
    image->addWidget(f.buttonMetres, 1, 0);
    image->addWidget(f.editPixelSizeY, 1, 1);
    image->addWidget(kmzNamed(new QLabel(tr("Y"), f.groupImage), "label_9"), 1, 2);
    image->addWidget(kmzNamed(new QLabel(tr("Tile size:"), f.groupImage), "label_2"), 2, 0);
    image->addWidget(f.comboTileSize, 2, 1);
    f.stackRaster = kmzNamed(new QStackedWidget(f.groupImage), "stackRaster");
    auto* pageOrthomosaic = kmzNamed(new QWidget(f.stackRaster), "pageOrthomosaic");
    auto* orthoGrid = new QGridLayout(pageOrthomosaic);
    orthoGrid->setContentsMargins(0, 0, 0, 0);
    orthoGrid->setColumnMinimumWidth(0, kKmzFirstColumnWidth);
    f.comboRasterTransform = kmzNamed(new QComboBox(pageOrthomosaic), "comboRasterTransform");
    f.comboRasterTransform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    orthoGrid->addWidget(kmzNamed(new QLabel(tr("Raster transform:"), pageOrthomosaic), "label_12"),
                         0, 0);
    orthoGrid->addWidget(f.comboRasterTransform, 0, 1);
    auto* pageElevation = kmzNamed(new QWidget(f.stackRaster), "pageElevation");
    auto* demGrid = new QGridLayout(pageElevation);
    demGrid->setContentsMargins(0, 0, 0, 0);
    demGrid->setColumnMinimumWidth(0, kKmzFirstColumnWidth);
    f.editNoData = kmzNamed(new QLineEdit(pageElevation), "editNoData");
    demGrid->addWidget(kmzNamed(new QLabel(tr("No-data value:"), pageElevation), "label_7"), 0, 0);
    demGrid->addWidget(f.editNoData, 0, 1);
    f.stackRaster->addWidget(pageOrthomosaic);
    f.stackRaster->addWidget(pageElevation);
    f.stackRaster->setCurrentIndex(1);
    image->addWidget(f.stackRaster, 3, 0, 1, 2);
    top->addWidget(f.groupImage);

    auto* groupRegion = kmzNamed(new QGroupBox(tr("Region"), this), "groupBox_2");
    auto* region = new QGridLayout(groupRegion);
    region->setColumnMinimumWidth(0, kKmzFirstColumnWidth);
    f.checkUserRegion =
        kmzNamed(new QCheckBox(tr("Setup boundaries:"), groupRegion), "checkUserRegion");
    const char* regionNames[] = {"editRegionX0", "editRegionY0", "editRegionX1", "editRegionY1"};
    for (std::size_t i = 0; i < 4; ++i) {
        f.editRegion[i] = kmzNamed(new QLineEdit(groupRegion), regionNames[i]);
    }
    auto* buttonReset = kmzNamed(new QPushButton(tr("Reset"), groupRegion), "buttonResetRegion");
    buttonReset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    region->addWidget(f.checkUserRegion, 0, 0);
    region->addWidget(f.editRegion[0], 0, 1);
    region->addWidget(kmzNamed(new QLabel(QStringLiteral("-"), groupRegion), "label_3"), 0, 2);
    region->addWidget(f.editRegion[2], 0, 3);
    region->addWidget(kmzNamed(new QLabel(tr("X"), groupRegion), "label_5"), 0, 4);
    region->addWidget(buttonReset, 1, 0);
    region->addWidget(f.editRegion[1], 1, 1);
    region->addWidget(kmzNamed(new QLabel(QStringLiteral("-"), groupRegion), "label_4"), 1, 2);
    region->addWidget(f.editRegion[3], 1, 3);
    region->addWidget(kmzNamed(new QLabel(tr("Y"), groupRegion), "label_6"), 1, 4);
    f.editTotalWidth = kmzNamed(new QLineEdit(groupRegion), "editTotalWidth");
    f.editTotalHeight = kmzNamed(new QLineEdit(groupRegion), "editTotalHeight");
    region->addWidget(kmzNamed(new QLabel(tr("Total size (pix):"), groupRegion), "label_10"), 2, 0);
    region->addWidget(f.editTotalWidth, 2, 1);
    region->addWidget(kmzNamed(new QLabel(QStringLiteral("x"), groupRegion), "label_11"), 2, 2);
    region->addWidget(f.editTotalHeight, 2, 3);
    top->addWidget(groupRegion);

    internal::buildExportFrames(f.frames, this, "ExportRasterKmzDialog");
    top->addWidget(f.frames.group);
    top->addStretch(1);
    auto* buttonBox = kmzNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    buttonBox->setCenterButtons(true);
    buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Export..."));
    buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    top->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ExportRasterKmzDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ExportRasterKmzDialog::reject);

    f.comboRasterTransform->addItem(tr("None"), 0);
    f.comboRasterTransform->addItem(tr("Index value"), 1);
    f.comboRasterTransform->addItem(tr("Index color"), 2);
    for (const int size : kKmzTileSizes) {
        f.comboTileSize->addItem(QString("%1x%1").arg(size), size);
    }

    connect(buttonReset, &QPushButton::clicked, this, &ExportRasterKmzDialog::onResetRegion);
    connect(f.buttonMetres, &QPushButton::clicked, this,
            &ExportRasterKmzDialog::onResolutionMetres);
    connect(f.checkUserRegion, &QCheckBox::toggled, this, &ExportRasterKmzDialog::updateControls);
    for (QLineEdit* e : {f.editPixelSizeX, f.editPixelSizeY, f.editRegion[0], f.editRegion[1],
                         f.editRegion[2], f.editRegion[3]}) {
        connect(e, &QLineEdit::textEdited, this, &ExportRasterKmzDialog::updateResolution);
    }
}

ExportRasterKmzDialog::~ExportRasterKmzDialog() = default;

int ExportRasterKmzDialog::offeredTileSize(int requested) {
    int offered = kKmzTileSizes[0];
    for (const int size : kKmzTileSizes) {
        if (size <= requested) {
            offered = size;
        }
    }
    return offered;
}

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
    for (QLineEdit* e : ui_->editRegion) {
        e->setEnabled(ui_->checkUserRegion->isChecked());
    }
}

void ExportRasterKmzDialog::updatePixelSize() {
    ui_->editPixelSizeX->setText(pixelSizeText(pixelSizeX));
    ui_->editPixelSizeY->setText(pixelSizeText(pixelSizeY));
    ui_->buttonMetres->setEnabled(true);
}

void ExportRasterKmzDialog::updateRegion() {
    if (internal::isEmptyRegionBox(exportRegion)) {
        return;
    }
    showRegionBox(ui_->editRegion, exportRegion, true);
    updateResolution();
}

void ExportRasterKmzDialog::onResetRegion() {
    updateRegion();
}

void ExportRasterKmzDialog::updateResolution() {
    Form& f = *ui_;
    const std::array<double, 4> box =
        f.checkUserRegion->isChecked() ? typedRegionBox(f.editRegion) : exportRegion;
    showPixelCounts(box, typedNumber(f.editPixelSizeX), typedNumber(f.editPixelSizeY),
                    f.editTotalWidth, f.editTotalHeight);
}

void ExportRasterKmzDialog::onResolutionMetres() {
    Form& f = *ui_;
    if (!(metresPerUnitX > 0) || !(metresPerUnitY > 0)) {
        warnUser(this, tr("The size of a degree in metres is not known here: enter the "
                          "pixel size in degrees."));
        return;
    }
    if (askResolutionInMetres(this, f.editPixelSizeX, f.editPixelSizeY, metresPerUnitX,
                              metresPerUnitY,
                              tr("The resolution must be a positive number of metres."))) {
        updateResolution();
    }
}

void ExportRasterKmzDialog::resizeToContents() {
    ui_->groupImage->layout()->activate();
    internal::fitToContents(this);
}

void ExportRasterKmzDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const bool ortho = rasterType == 0;
    setWindowTitle(ortho ? tr("Export Google KMZ") : tr("Export Zazazuv KMZ"));
    f.stackRaster->setCurrentIndex(ortho ? 0 : 1);
    f.editPixelSizeX->setText(pixelSizeText(pixelSizeX));
    f.editPixelSizeY->setText(pixelSizeText(pixelSizeY));
    f.comboTileSize->setCurrentIndex(f.comboTileSize->findData(offeredTileSize(tileWidth)));
    if (!ortho) {
        f.editNoData->setText(QString::number(noDataValue, 'g', 6));
    }
    f.comboRasterTransform->setCurrentIndex(f.comboRasterTransform->findData(rasterTransform));
    if (ortho &&
        (chunk == nullptr || !chunk->frameBase() || !chunk->frameBase()->rasterTransform())) {
        f.comboRasterTransform->setCurrentIndex(0);
        f.comboRasterTransform->setEnabled(false);
    }
    (void)estimatePixelSizeAndRegion();  // nothing to estimate from leaves the sizes at 0
    updateControls();
    updatePixelSize();
    updateRegion();
    internal::resetExportFrames(f.frames, chunk);
    resizeToContents();
}

void ExportRasterKmzDialog::accept() {
    Form& f = *ui_;
    // Everything is read and checked before a member changes: a refusal changes nothing.
    const double px = typedNumber(f.editPixelSizeX);
    const double py = typedNumber(f.editPixelSizeY);
    if (!std::isfinite(px) || !std::isfinite(py) || px < 0 || py < 0) {
        warnUser(this, tr("The pixel size must be a positive number (0: the source's own)."));
        return;
    }
    std::array<double, 4> region = internal::kEmptyRegionBox;
    if (f.checkUserRegion->isChecked()) {
        region = typedRegionBox(f.editRegion);
        if (!regionHasArea(region)) {
            warnUser(this, tr("The region must have a finite width and height."));
            return;
        }
    }
    QString why;
    std::set<int> chosen;
    if (!internal::readExportFrames(f.frames, chunk, chosen, why)) {
        warnUser(this, why);
        return;
    }
    pixelSizeX = px;
    pixelSizeY = py;
    tileWidth = f.comboTileSize->currentData().toInt();
    tileHeight = tileWidth;
    if (rasterType == 1) {
        noDataValue = typedNumber(f.editNoData);
    } else {
        rasterTransform = f.comboRasterTransform->currentData().toInt();
    }
    exportRegion = region;
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
