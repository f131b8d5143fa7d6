/*
 * Runs the options dialog of the web tile export, where the user picks a tile size and a range of
 * zoom levels, and the pixel size follows from them. The first show loads the source's extent in
 * the tile grid's coordinates and proposes levels from it; changing the tile size proposes them
 * again. The spin boxes keep each other in order through their signals, and a change of the
 * deepest level refreshes the resolution label and the totals. Until accept, region holds the
 * source's extent for Reset and the totals; accept checks everything and then replaces it.
 */
#include "dialogs/export/export_raster_web_dialog.h"

#include <QCheckBox>
#include <QComboBox>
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
#include "gui/models/unit_names.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"

namespace orb {

namespace {

constexpr int kWebFirstColumnWidth = 150;
// Upper end of both level boxes. It is not the limit of the tile grid, which accept compares with
// the deepest level.
constexpr int kWebSpinLimit = 99;
constexpr const char* kWebContext = "ExportRasterWebDialog";

// Divides by the natural logarithm of 2. An argument of 0 gives minus infinity and a negative one
// NaN, and webLevelOf turns both into level 0.
double webLog2(double value) {
    return std::log(value) / 0.6931471805599453;
}

// A level estimate as the spin boxes take it: negative or not a number gives 0, anything past
// the boxes' range their maximum (so that no cast overflows).
int webLevelOf(double value) {
    // The negated comparison is also true for NaN, which a plain value <= 0 would let through to
    // the cast.
    if (!(value > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(value, double{kWebSpinLimit}));
}

// A ground length as the resolution label shows it: three significant digits in the metric unit
// its size calls for ("3.05 cm").
QString webLength(double metres) {
    return formatLengthText('g', 3, kAutomaticPower, metres);
}

}  // namespace

// Holds no pixel-size edits, unlike a dialog where the size is typed: here it is derived from the
// tile size and the deepest level. The widgets belong to their Qt parents.
struct ExportRasterWebDialog::Form {
    QGroupBox* groupImage = nullptr;
    QComboBox* comboTileSize = nullptr;
    QSpinBox* spinLevelMin = nullptr;
    QSpinBox* spinLevelMax = nullptr;
    QLabel* labelResolution = nullptr;
    internal::RasterSourcePages raster;
    QLineEdit* editTitle = nullptr;
    QPlainTextEdit* editDescription = nullptr;
    internal::RegionRows region;
    QDialogButtonBox* buttonBox = nullptr;
    FrameRangeGroup frames;
};

// Builds and connects the widgets without touching a source, because the caller sets chunk and
// sourceType after construction; showEvent does the rest.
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

    f.groupImage = internal::objectNamed(new QGroupBox(tr("Raster"), this), "groupImage");
    auto* image = new QGridLayout(f.groupImage);
    image->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.comboTileSize = internal::objectNamed(new QComboBox(f.groupImage), "comboTileSize");
    image->addWidget(internal::objectNamed(new QLabel(tr("Tile size:"), f.groupImage), "label"), 0,
                     0);
    image->addWidget(f.comboTileSize, 0, 1, 1, 3);
    f.spinLevelMin = internal::objectNamed(new QSpinBox(f.groupImage), "spinLevelMin");
    f.spinLevelMax = internal::objectNamed(new QSpinBox(f.groupImage), "spinLevelMax");
    for (QSpinBox* spin : {f.spinLevelMin, f.spinLevelMax}) {
        spin->setRange(0, kWebSpinLimit);
    }
    image->addWidget(internal::objectNamed(new QLabel(tr("Zoom levels:"), f.groupImage), "label_2"),
                     1, 0);
    image->addWidget(f.spinLevelMin, 1, 1);
    image->addWidget(
        internal::objectNamed(new QLabel(QStringLiteral("-"), f.groupImage), "label_3"), 1, 2);
    image->addWidget(f.spinLevelMax, 1, 3);
    f.labelResolution =
        internal::objectNamed(new QLabel(tr("Resolution:"), f.groupImage), "labelResolution");
    image->addWidget(f.labelResolution, 2, 1, 1, 3);
    f.raster.build(f.groupImage, kWebContext, kWebFirstColumnWidth, "label_4", "label_5");
    f.raster.stack->setCurrentIndex(0);
    image->addWidget(f.raster.stack, 3, 0, 1, 4);
    top->addWidget(f.groupImage);

    auto* groupMetadata = internal::objectNamed(new QGroupBox(tr("Metadata"), this), "groupBox");
    auto* metadata = new QGridLayout(groupMetadata);
    metadata->setColumnMinimumWidth(0, kWebFirstColumnWidth);
    f.editTitle = internal::objectNamed(new QLineEdit(groupMetadata), "editTitle");
    f.editDescription = internal::objectNamed(new QPlainTextEdit(groupMetadata), "editDescription");
    metadata->addWidget(internal::objectNamed(new QLabel(tr("Title:"), groupMetadata), "label_6"),
                        0, 0);
    metadata->addWidget(f.editTitle, 0, 1);
    metadata->addWidget(
        internal::objectNamed(new QLabel(tr("Description:"), groupMetadata), "label_7"), 1, 0,
        Qt::AlignTop);
    metadata->addWidget(f.editDescription, 1, 1);
    top->addWidget(groupMetadata);

    f.region.build(this, kWebContext, "groupBox_4", kWebFirstColumnWidth,
                   internal::RegionRows::Totals::ReadOnly,
                   {"label_8", "label_9", "label_10", "label_11", "label_12", "label_13"});
    for (QLineEdit* corner : f.region.editRegion) {
        // Wide enough for any corner of the Web Mercator square, so no digit is hidden.
        corner->setMinimumWidth(
            corner->fontMetrics().horizontalAdvance(QStringLiteral("-20037508.3430")) + 12);
    }
    top->addWidget(f.region.group);

    internal::buildExportFrames(f.frames, this, kWebContext);
    top->addWidget(f.frames.group);
    f.buttonBox = internal::addExportButtons(this, top, kWebContext);
    const internal::RegionRows& r = f.region;
    // Tab goes through the corners by index 0, 2, 1, 3. A box is stored as x0, y0, x1, y1, so both
    // X edits come before both Y edits.
    setTabOrder(f.buttonBox, r.checkUserRegion);
    setTabOrder(r.checkUserRegion, r.editRegion[0]);
    setTabOrder(r.editRegion[0], r.editRegion[2]);
    setTabOrder(r.editRegion[2], r.editRegion[1]);
    setTabOrder(r.editRegion[1], r.editRegion[3]);
    setTabOrder(r.editRegion[3], r.buttonReset);

    connect(r.buttonReset, &QPushButton::clicked, this, &ExportRasterWebDialog::onResetRegion);
    connect(r.checkUserRegion, &QCheckBox::toggled, this, &ExportRasterWebDialog::updateControls);
    // Filled before it is connected: filling it proposes nothing.
    internal::fillTileSizes(f.comboTileSize);
    connect(f.comboTileSize, &QComboBox::currentIndexChanged, this,
            &ExportRasterWebDialog::onTileSizeChanged);
    // valueChanged also fires when code calls setValue, so the level handlers run during
    // estimateZoomLevels too, and not only for the user.
    connect(f.spinLevelMin, &QSpinBox::valueChanged, this,
            &ExportRasterWebDialog::onMinLevelChanged);
    connect(f.spinLevelMax, &QSpinBox::valueChanged, this,
            &ExportRasterWebDialog::onMaxLevelChanged);
    // These edits use textEdited, which setText does not fire; updateRegion therefore recounts the
    // totals itself after filling them.
    for (QLineEdit* e : r.editRegion) {
        connect(e, &QLineEdit::textEdited, this, &ExportRasterWebDialog::updateResolution);
    }
}

ExportRasterWebDialog::~ExportRasterWebDialog() = default;

int ExportRasterWebDialog::offeredTileSize(int requested) {
    return internal::offeredTileSize(requested);
}

// The size in pixels is the data behind the list entry, so the "256x256" style of text never has
// to be parsed.
int ExportRasterWebDialog::currentTileSize() const {
    return ui_->comboTileSize->currentData().toInt();
}

// Finds the source's box and ground resolution and proposes levels from them. region and
// sourceResolution are cleared first, so each false return leaves the region empty, which
// updateRegion takes as nothing to show.
bool ExportRasterWebDialog::loadSourceExtent() {
    region = internal::kEmptyRegionBox;
    sourceResolution = 0;
    const std::shared_ptr<Frame> frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    // Gathered in locals, so an exception halfway through leaves sourceExtent as it was.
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
        extent = grid.placedExtent(source);
        resolution = source.pixelSize();
    } catch (const std::exception& e) {
        // An unreadable component or system is said, not left to end the program.
        warnUser(this, QString::fromStdString(std::string("Error: ") + e.what()));
        return false;
    }
    sourceExtent = extent;
    // An infinite or NaN pixel size is stored as 0, so that the label and the level estimate do
    // not have to deal with it.
    sourceResolution = std::isfinite(resolution) ? resolution : 0;
    if (internal::isEmptyRegionBox(sourceExtent)) {
        return false;
    }
    // Has to be set before the levels: changing the deepest level runs updateResolutionLabel and
    // updateResolution at once, and both read region.
    region = sourceExtent;
    estimateZoomLevels();
    return true;
}

// Proposes the levels between which the source is worth tiling. The deepest is the first whose
// pixels are at least as fine as the source's, the shallowest the last at which the whole source
// still fits well inside the span of one tile.
void ExportRasterWebDialog::estimateZoomLevels() {
    const std::array<double, 4>& e = sourceExtent;
    // Metres per grid unit at the middle of the source, needed because sourceResolution is in
    // metres while the spans and extents are in grid units.
    const auto [kx, ky] = grid.crs.metersPerUnit({(e[0] + e[2]) / 2, (e[1] + e[3]) / 2});
    const double tile = currentTileSize();
    const double r = sourceResolution;
    const vector2<double> span = grid.levelResolution(0);
    // How many tiles of source-sized pixels fit across the level 0 tile. With a span of 40,075,017
    // m, one metre per unit, 0.1 m pixels and 256-pixel tiles this is about 1,565,430, whose log2
    // of 20.58 rounds up to level 21.
    const double u = span.y / ((r / ky) * tile);
    const double v = span.x / ((r / kx) * tile);
    // The larger ratio wins, so the axis that needs the finer tiles decides and neither loses
    // detail.
    const int deepest = webLevelOf(std::ceil(webLog2(std::max(u, v))));
    // Each level halves the tile span, so the source has to stay within 0.7 of a tile. For a
    // square source of 10,000 m and the same span, fit is about 2805 and its log2 11.45, so level
    // 11: its tiles are 19,568 m wide, those of level 12 only 9,784 m. A source too large for
    // level 0 gives a negative logarithm and level 0.
    const double fit = 0.7 * std::min(span.y / (e[3] - e[1]), span.x / (e[2] - e[0]));
    const int shallowest = std::min(webLevelOf(std::floor(webLog2(fit))), deepest);
    // Either old range ends up at the proposed one. Going from 0-0 to 11-21, setting the minimum
    // first pushes the maximum to 11, and the next line raises it to 21; as shallowest is not
    // above deepest, that line never pulls the minimum down.
    ui_->spinLevelMin->setValue(shallowest);
    ui_->spinLevelMax->setValue(deepest);
}

// Shows the pixel size of the deepest level beside the source's own, so the user sees whether the
// tiles lose or invent detail.
void ExportRasterWebDialog::updateResolutionLabel() {
    const std::array<double, 4>& b = region;
    const auto [kx, ky] = grid.crs.metersPerUnit({(b[0] + b[2]) / 2, (b[1] + b[3]) / 2});
    // Pixels across the level 0 tile when it is cut down to the deepest level: 256 * 2^21 is
    // 536,870,912, which over 40,075,017 m makes pixels of about 7.46 cm. ldexp scales by the
    // power of two as a double, so level 99 does not overflow as an integer shift would.
    const double g = currentTileSize() * std::ldexp(1.0, ui_->spinLevelMax->value());
    const vector2<double> span = grid.levelResolution(0);
    // The two axes can differ in metres, for instance when the grid is in degrees, so the label
    // gives their mean at the centre of the region.
    const double level = ((span.x / g) * kx + (span.y / g) * ky) * 0.5;
    ui_->labelResolution->setText(tr("Resolution:") + QLatin1Char(' ') + webLength(level) +
                                  QStringLiteral(" / ") + webLength(sourceResolution));
}

// Counts the pixels of the shown box at the deepest level alone; the shallower levels do not enter
// the totals.
void ExportRasterWebDialog::updateResolution() {
    Form& f = *ui_;
    const std::array<double, 4> box = f.region.shownBox(region);
    const double g = currentTileSize() * std::ldexp(1.0, f.spinLevelMax->value());
    const vector2<double> span = grid.levelResolution(0);
    showPixelCounts(box, span.x / g, span.y / g, f.region.editTotalWidth, f.region.editTotalHeight);
}

void ExportRasterWebDialog::updateControls() {
    ui_->region.enableCorners();
}

void ExportRasterWebDialog::updateRegion() {
    if (internal::isEmptyRegionBox(region)) {
        return;
    }
    // The flag tells the helper whether the corners are degrees or lengths, which depends on the
    // grid and not on the source.
    showRegionBox(ui_->region.editRegion, region, grid.crs.isGeographic());
    updateResolution();
}

void ExportRasterWebDialog::onResetRegion() {
    updateRegion();
}

// Raises the maximum when the minimum passes it: with 5-8, a minimum of 10 makes 10-10. Nothing
// else is refreshed here, because the label and the totals depend on the maximum, whose own
// handler runs if it moves.
void ExportRasterWebDialog::onMinLevelChanged(int level) {
    if (ui_->spinLevelMax->value() < level) {
        ui_->spinLevelMax->setValue(level);
    }
}

void ExportRasterWebDialog::onMaxLevelChanged(int level) {
    // Lowers the minimum in turn. The two handlers cannot chase each other, since each sets the
    // other box to an equal level and the strict comparison there is then false.
    if (ui_->spinLevelMin->value() > level) {
        ui_->spinLevelMin->setValue(level);
    }
    updateResolutionLabel();
    updateResolution();
}

// Proposes the levels anew, replacing those the user set. Going from 256 to 512 pixels lowers the
// unclamped deepest estimate by one, as each tile holds twice the pixels per side. The refresh is
// explicit because setValue is silent when the level does not change.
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
    // Set before the fill begins, so that a further show event cannot start it again or write over
    // what the user has typed.
    filled_ = true;
    Form& f = *ui_;
    const bool ortho = sourceType != 1;
    f.raster.stack->setCurrentIndex(ortho ? 0 : 1);
    {
        // Selecting the caller's size proposes nothing yet: the source comes below.
        const QSignalBlocker quiet(f.comboTileSize);
        f.comboTileSize->setCurrentIndex(f.comboTileSize->findData(offeredTileSize(tileSize)));
    }
    internal::showRasterTransform(f.raster.comboRasterTransform, rasterTransform, chunk, ortho);
    QSettings settings;
    // The title accepted last time is read from the settings, with the caller's title handed in as
    // the default; the description works the same way.
    f.editTitle->setText(setting::kRasterWebTitle.value(settings, QString::fromStdString(title)));
    f.editDescription->setPlainText(
        setting::kRasterWebDescription.value(settings, QString::fromStdString(description)));
    (void)loadSourceExtent();  // without a source the region stays unset and the levels as they are
    updateControls();
    // Called even though a changed level refreshes the label by itself: without a source, or with
    // an estimate equal to the current level, no signal comes.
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
    // Checking the deepest level is enough, because the level handlers keep the minimum from being
    // above it.
    if (deepest > WebTileGrid::kMaxTileLevel) {
        warnUser(this,
                 tr("The deepest zoom level can be at most %1.").arg(WebTileGrid::kMaxTileLevel));
        return;
    }
    const int transform = f.raster.comboRasterTransform->currentData().toInt();
    // The combo keeps a value even when the DEM page is in front, so the source type is tested
    // first and a DEM is not refused for a choice the user cannot see.
    if (sourceType != 1 && transform == 1) {
        warnUser(this, tr("Index values are floating-point numbers, which PNG tiles cannot hold: "
                          "choose Index color."));
        return;
    }
    // Looks at the corners only when the user's region is on, and before read, so text that is not
    // a number gets one general message whichever corner holds it.
    if (f.region.checkUserRegion->isChecked()) {
        for (const QLineEdit* e : f.region.editRegion) {
            bool ok = false;
            (void)typedNumber(e, &ok);
            if (!ok) {
                warnUser(this, tr("The region's corners must be numbers."));
                return;
            }
        }
    }
    QString why;
    // Left empty when no region of the user's is switched on, so the source's extent still held in
    // region is not handed back as a typed one.
    std::array<double, 4> box = internal::kEmptyRegionBox;
    if (!f.region.read(box, why)) {
        warnUser(this, why);
        return;
    }
    std::set<int> chosen;
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    // From here on nothing can refuse. New checks belong above, or a refusal would leave the
    // members half written.
    minLevel = f.spinLevelMin->value();
    maxLevel = deepest;
    tileSize = currentTileSize();
    if (sourceType != 1) {
        rasterTransform = transform;
    }
    region = box;
    const QString typedTitle = f.editTitle->text();
    const QString typedDescription = f.editDescription->toPlainText();
    // Written only once every check has passed, so a cancelled or refused dialog does not change
    // the texts remembered for the next one.
    QSettings settings;
    setting::kRasterWebTitle.setValue(settings, typedTitle);
    setting::kRasterWebDescription.setValue(settings, typedDescription);
    title = typedTitle.toStdString();
    description = typedDescription.toStdString();
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
