#include "dialogs/export/export_raster_web_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "commands/publish/publish_settings.h"
#include "dem/elevation.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/web_tile_pyramid.h"
#include "formats/report/unit_format.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"

namespace orb {

namespace {

constexpr int kWebFirstColumnWidth = 150;
constexpr int kWebTileSizes[] = {256, 512, 1024, 2048};
constexpr int kWebSpinLimit = 99;

template <class W>
W* webNamed(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

double webLog2(double value) {
    return std::log(value) / 0.6931471805599453;
}

// A level estimate as the spin boxes take it: negative or not a number gives 0, anything past
// the boxes' range their maximum (so that no cast overflows).
int webLevelOf(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(value, double{kWebSpinLimit}));
}

// A ground length as the resolution label shows it: three significant digits in the metric unit
// its size calls for ("3.05 cm").
QString webLength(double metres) {
    const int power = metricPower(metres);
    return QString::number(metres / std::pow(10.0, power), 'g', 3) + QLatin1Char(' ') +
           QCoreApplication::translate("Units", metricUnitName(power).c_str());
}

}  // namespace

struct ExportRasterWebDialog::Form {
    QGroupBox* groupImage = nullptr;
    QComboBox* comboTileSize = nullptr;
    QSpinBox* spinLevelMin = nullptr;
    QSpinBox* spinLevelMax = nullptr;
    QLabel* labelResolution = nullptr;
    QStackedWidget* stackRaster = nullptr;
    QComboBox* comboRasterTransform = nullptr;
    QLineEdit* editNoData = nullptr;
    QLineEdit* editTitle = nullptr;
    QPlainTextEdit* editDescription = nullptr;
    QCheckBox* checkUserRegion = nullptr;
    QPushButton* buttonResetRegion = nullptr;
    std::array<QLineEdit*, 4> editRegion{};  // X0, Y0, X1, Y1
    QLineEdit* editTotalWidth = nullptr;
    QLineEdit* editTotalHeight = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    FrameRangeGroup frames;
};

ExportRasterWebDialog::ExportRasterWebDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      region(internal::kEmptyRegionBox),
      sourceExtent(internal::kEmptyRegionBox),
      ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportRasterWebDialog");
    setWindowTitle(tr("Export Web Tiles"));
    resize(385, 532);
    auto* top = new QVBoxLayout(this);

    f.groupImage = webNamed(new QGroupBox(tr("Raster"), this), "groupImage");
    auto* image = new QGridLayout(f.groupImage);
    image->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.comboTileSize = webNamed(new QComboBox(f.groupImage), "comboTileSize");
    image->addWidget(webNamed(new QLabel(tr("Tile size:"), f.groupImage), "label"), 0, 0);
    image->addWidget(f.comboTileSize, 0, 1, 1, 3);
    f.spinLevelMin = webNamed(new QSpinBox(f.groupImage), "spinLevelMin");
    f.spinLevelMax = webNamed(new QSpinBox(f.groupImage), "spinLevelMax");
    for (QSpinBox* spin : {f.spinLevelMin, f.spinLevelMax}) {
        spin->setRange(0, kWebSpinLimit);
    }
    image->addWidget(webNamed(new QLabel(tr("Zoom levels:"), f.groupImage), "label_2"), 1, 0);
    image->addWidget(f.spinLevelMin, 1, 1);
    image->addWidget(webNamed(new QLabel(QStringLiteral("-"), f.groupImage), "label_3"), 1, 2);
    image->addWidget(f.spinLevelMax, 1, 3);
    f.labelResolution = webNamed(new QLabel(tr("Resolution:"), f.groupImage), "labelResolution");
    image->addWidget(f.labelResolution, 2, 1, 1, 3);
    f.stackRaster = webNamed(new QStackedWidget(f.groupImage), "stackRaster");
    auto* pageOrthomosaic = webNamed(new QWidget(f.stackRaster), "pageOrthomosaic");
    auto* orthoGrid = new QGridLayout(pageOrthomosaic);
    orthoGrid->setContentsMargins(0, 0, 0, 0);
    orthoGrid->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.comboRasterTransform = webNamed(new QComboBox(pageOrthomosaic), "comboRasterTransform");
    f.comboRasterTransform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    orthoGrid->addWidget(webNamed(new QLabel(tr("Raster transform:"), pageOrthomosaic), "label_4"),
                         0, 0);
    orthoGrid->addWidget(f.comboRasterTransform, 0, 1);
    auto* pageElevation = webNamed(new QWidget(f.stackRaster), "pageElevation");
    auto* demGrid = new QGridLayout(pageElevation);
    demGrid->setContentsMargins(0, 0, 0, 0);
    demGrid->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.editNoData = webNamed(new QLineEdit(pageElevation), "editNoData");
    demGrid->addWidget(webNamed(new QLabel(tr("No-data value:"), pageElevation), "label_5"), 0, 0);
    demGrid->addWidget(f.editNoData, 0, 1);
    f.stackRaster->addWidget(pageOrthomosaic);
    f.stackRaster->addWidget(pageElevation);
    f.stackRaster->setCurrentIndex(0);
    image->addWidget(f.stackRaster, 3, 0, 1, 4);
    top->addWidget(f.groupImage);

    auto* groupMetadata = webNamed(new QGroupBox(tr("Metadata"), this), "groupBox");
    auto* metadata = new QGridLayout(groupMetadata);
    metadata->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.editTitle = webNamed(new QLineEdit(groupMetadata), "editTitle");
    f.editDescription = webNamed(new QPlainTextEdit(groupMetadata), "editDescription");
    metadata->addWidget(webNamed(new QLabel(tr("Title:"), groupMetadata), "label_6"), 0, 0);
    metadata->addWidget(f.editTitle, 0, 1);
    metadata->addWidget(webNamed(new QLabel(tr("Description:"), groupMetadata), "label_7"), 1, 0,
                        Qt::AlignTop);
    metadata->addWidget(f.editDescription, 1, 1);
    top->addWidget(groupMetadata);

    auto* groupRegion = webNamed(new QGroupBox(tr("Region"), this), "groupBox_4");
    auto* area = new QGridLayout(groupRegion);
    area->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.checkUserRegion =
        webNamed(new QCheckBox(tr("Setup boundaries:"), groupRegion), "checkUserRegion");
    const char* regionNames[] = {"editRegionX0", "editRegionY0", "editRegionX1", "editRegionY1"};
    for (std::size_t i = 0; i < 4; ++i) {
        f.editRegion[i] = webNamed(new QLineEdit(groupRegion), regionNames[i]);
        // Wide enough for any corner of the Web Mercator square, so no digit is hidden.
        f.editRegion[i]->setMinimumWidth(
            f.editRegion[i]->fontMetrics().horizontalAdvance(QStringLiteral("-20037508.3430")) +
            12);
    }
    f.buttonResetRegion = webNamed(new QPushButton(tr("Reset"), groupRegion), "buttonResetRegion");
    f.buttonResetRegion->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    area->addWidget(f.checkUserRegion, 0, 0);
    area->addWidget(f.editRegion[0], 0, 1);
    area->addWidget(webNamed(new QLabel(QStringLiteral("-"), groupRegion), "label_8"), 0, 2);
    area->addWidget(f.editRegion[2], 0, 3);
    area->addWidget(webNamed(new QLabel(tr("X"), groupRegion), "label_9"), 0, 4);
    area->addWidget(f.buttonResetRegion, 1, 0);
    area->addWidget(f.editRegion[1], 1, 1);
    area->addWidget(webNamed(new QLabel(QStringLiteral("-"), groupRegion), "label_10"), 1, 2);
    area->addWidget(f.editRegion[3], 1, 3);
    area->addWidget(webNamed(new QLabel(tr("Y"), groupRegion), "label_11"), 1, 4);
    f.editTotalWidth = webNamed(new QLineEdit(groupRegion), "editTotalWidth");
    f.editTotalHeight = webNamed(new QLineEdit(groupRegion), "editTotalHeight");
    f.editTotalWidth->setReadOnly(true);
    f.editTotalHeight->setReadOnly(true);
    area->addWidget(webNamed(new QLabel(tr("Total size (pix):"), groupRegion), "label_12"), 2, 0);
    area->addWidget(f.editTotalWidth, 2, 1);
    area->addWidget(webNamed(new QLabel(QStringLiteral("x"), groupRegion), "label_13"), 2, 2);
    area->addWidget(f.editTotalHeight, 2, 3);
    top->addWidget(groupRegion);

    internal::buildExportFrames(f.frames, this, "ExportRasterWebDialog");
    top->addWidget(f.frames.group);
    f.buttonBox = webNamed(
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    f.buttonBox->setCenterButtons(true);
    f.buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Export..."));
    f.buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    top->addWidget(f.buttonBox);
    connect(f.buttonBox, &QDialogButtonBox::accepted, this, &ExportRasterWebDialog::accept);
    connect(f.buttonBox, &QDialogButtonBox::rejected, this, &ExportRasterWebDialog::reject);
    setTabOrder(f.buttonBox, f.checkUserRegion);
    setTabOrder(f.checkUserRegion, f.editRegion[0]);
    setTabOrder(f.editRegion[0], f.editRegion[2]);
    setTabOrder(f.editRegion[2], f.editRegion[1]);
    setTabOrder(f.editRegion[1], f.editRegion[3]);
    setTabOrder(f.editRegion[3], f.buttonResetRegion);

    f.comboRasterTransform->addItem(tr("None"), 0);
    f.comboRasterTransform->addItem(tr("Index value"), 1);
    f.comboRasterTransform->addItem(tr("Index color"), 2);
    connect(f.buttonResetRegion, &QPushButton::clicked, this,
            &ExportRasterWebDialog::onResetRegion);
    connect(f.checkUserRegion, &QCheckBox::toggled, this, &ExportRasterWebDialog::updateControls);
    // Filled before it is connected: filling it proposes nothing.
    for (const int size : kWebTileSizes) {
        f.comboTileSize->addItem(QString("%1x%1").arg(size), size);
    }
    connect(f.comboTileSize, &QComboBox::currentIndexChanged, this,
            &ExportRasterWebDialog::onTileSizeChanged);
    connect(f.spinLevelMin, &QSpinBox::valueChanged, this,
            &ExportRasterWebDialog::onMinLevelChanged);
    connect(f.spinLevelMax, &QSpinBox::valueChanged, this,
            &ExportRasterWebDialog::onMaxLevelChanged);
    for (QLineEdit* e : f.editRegion) {
        connect(e, &QLineEdit::textEdited, this, &ExportRasterWebDialog::updateResolution);
    }
}

ExportRasterWebDialog::~ExportRasterWebDialog() = default;

int ExportRasterWebDialog::offeredTileSize(int requested) {
    int offered = kWebTileSizes[0];
    for (const int size : kWebTileSizes) {
        if (size <= requested) {
            offered = size;
        }
    }
    return offered;
}

int ExportRasterWebDialog::currentTileSize() const {
    return ui_->comboTileSize->currentData().toInt();
}

bool ExportRasterWebDialog::loadSourceExtent() {
    region = internal::kEmptyRegionBox;
    sourceResolution = 0;
    const std::shared_ptr<Frame> frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    std::array<double, 4> extent = internal::kEmptyRegionBox;
    double resolution = 0;
    try {
        RasterSource source;
        if (sourceType == 0) {
            const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
            if (!mosaic) {
                return false;
            }
            source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
        } else {
            const std::shared_ptr<Elevation> dem = frame->elevation();
            if (!dem) {
                return false;
            }
            source.setElevation(dem);
        }
        extent = source.extentIn(crs);
        resolution = source.pixelSize();
    } catch (const std::exception& e) {
        // An unreadable component or system is said, not left to end the program.
        warnUser(this, QString::fromStdString(std::string("Error: ") + e.what()));
        return false;
    }
    sourceExtent = extent;
    sourceResolution = std::isfinite(resolution) ? resolution : 0;
    if (internal::isEmptyRegionBox(sourceExtent)) {
        return false;
    }
    region = sourceExtent;
    estimateZoomLevels();
    return true;
}

void ExportRasterWebDialog::estimateZoomLevels() {
    const std::array<double, 4>& e = sourceExtent;
    const auto [kx, ky] = crs.metersPerUnit({(e[0] + e[2]) / 2, (e[1] + e[3]) / 2});
    const double tile = currentTileSize();
    const double r = sourceResolution;
    const double u = level0TileHeight / ((r / ky) * tile);
    const double v = level0TileWidth / ((r / kx) * tile);
    const int deepest = webLevelOf(std::ceil(webLog2(std::max(u, v))));
    const double fit =
        0.7 * std::min(level0TileHeight / (e[3] - e[1]), level0TileWidth / (e[2] - e[0]));
    const int shallowest = std::min(webLevelOf(std::floor(webLog2(fit))), deepest);
    ui_->spinLevelMin->setValue(shallowest);
    ui_->spinLevelMax->setValue(deepest);
}

void ExportRasterWebDialog::updateResolutionLabel() {
    const std::array<double, 4>& b = region;
    const auto [kx, ky] = crs.metersPerUnit({(b[0] + b[2]) / 2, (b[1] + b[3]) / 2});
    const double g = currentTileSize() * std::ldexp(1.0, ui_->spinLevelMax->value());
    const double level = ((level0TileWidth / g) * kx + (level0TileHeight / g) * ky) * 0.5;
    ui_->labelResolution->setText(tr("Resolution:") + QLatin1Char(' ') + webLength(level) +
                                  QStringLiteral(" / ") + webLength(sourceResolution));
}

void ExportRasterWebDialog::updateResolution() {
    Form& f = *ui_;
    const std::array<double, 4> box =
        f.checkUserRegion->isChecked() ? typedRegionBox(f.editRegion) : region;
    const double g = currentTileSize() * std::ldexp(1.0, f.spinLevelMax->value());
    showPixelCounts(box, level0TileWidth / g, level0TileHeight / g, f.editTotalWidth,
                    f.editTotalHeight);
}

void ExportRasterWebDialog::updateControls() {
    for (QLineEdit* e : ui_->editRegion) {
        e->setEnabled(ui_->checkUserRegion->isChecked());
    }
}

void ExportRasterWebDialog::updateRegion() {
    if (internal::isEmptyRegionBox(region)) {
        return;
    }
    showRegionBox(ui_->editRegion, region, crs.isGeographic());
    updateResolution();
}

void ExportRasterWebDialog::onResetRegion() {
    updateRegion();
}

void ExportRasterWebDialog::onMinLevelChanged(int level) {
    if (ui_->spinLevelMax->value() < level) {
        ui_->spinLevelMax->setValue(level);
    }
}

void ExportRasterWebDialog::onMaxLevelChanged(int level) {
    if (ui_->spinLevelMin->value() > level) {
        ui_->spinLevelMin->setValue(level);
    }
    updateResolutionLabel();
    updateResolution();
}

void ExportRasterWebDialog::onTileSizeChanged() {
    estimateZoomLevels();
    updateResolutionLabel();
    updateResolution();
}

void ExportRasterWebDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const bool ortho = sourceType != 1;
    f.stackRaster->setCurrentIndex(ortho ? 0 : 1);
    {
        // Selecting the caller's size proposes nothing yet: the source comes below.
        const QSignalBlocker quiet(f.comboTileSize);
        f.comboTileSize->setCurrentIndex(f.comboTileSize->findData(offeredTileSize(tileSize)));
    }
    f.comboRasterTransform->setCurrentIndex(f.comboRasterTransform->findData(rasterTransform));
    if (ortho &&
        (chunk == nullptr || !chunk->frameBase() || !chunk->frameBase()->rasterTransform())) {
        f.comboRasterTransform->setCurrentIndex(0);
        f.comboRasterTransform->setEnabled(false);
    }
    QSettings settings;
    f.editTitle->setText(setting::kRasterWebTitle.value(settings, QString::fromStdString(title)));
    f.editDescription->setPlainText(
        setting::kRasterWebDescription.value(settings, QString::fromStdString(description)));
    (void)loadSourceExtent();  // without a source the region stays unset and the levels as they are
    updateControls();
    updateResolutionLabel();
    updateRegion();
    internal::resetExportFrames(f.frames, chunk);
    f.groupImage->layout()->activate();
    internal::fitToContents(this);
}

void ExportRasterWebDialog::accept() {
    Form& f = *ui_;
    // Everything is read and checked before a member changes: a refusal changes nothing.
    const int deepest = f.spinLevelMax->value();
    if (deepest > WebTileGrid::kMaxTileLevel) {
        warnUser(this,
                 tr("The deepest zoom level can be at most %1.").arg(WebTileGrid::kMaxTileLevel));
        return;
    }
    const int transform = f.comboRasterTransform->currentData().toInt();
    if (sourceType != 1 && transform == 1) {
        warnUser(this, tr("Index values are floating-point numbers, which PNG tiles cannot hold: "
                          "choose Index color."));
        return;
    }
    std::array<double, 4> box = internal::kEmptyRegionBox;
    if (f.checkUserRegion->isChecked()) {
        for (const QLineEdit* e : f.editRegion) {
            bool ok = false;
            (void)typedNumber(e, &ok);
            if (!ok) {
                warnUser(this, tr("The region's corners must be numbers."));
                return;
            }
        }
        box = typedRegionBox(f.editRegion);
        if (!regionHasArea(box)) {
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
    minLevel = f.spinLevelMin->value();
    maxLevel = deepest;
    tileSize = currentTileSize();
    if (sourceType != 1) {
        rasterTransform = transform;
    }
    region = box;
    const QString typedTitle = f.editTitle->text();
    const QString typedDescription = f.editDescription->toPlainText();
    QSettings settings;
    setting::kRasterWebTitle.setValue(settings, typedTitle);
    setting::kRasterWebDescription.setValue(settings, typedDescription);
    title = typedTitle.toStdString();
    description = typedDescription.toStdString();
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
