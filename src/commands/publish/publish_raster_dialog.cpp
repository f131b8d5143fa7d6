/*
 * Lets the user set up the upload of an orthomosaic or a DEM, with one page for Mapbox and one for
 * 4DMapper. At each showing, showEvent fills the fields from the settings and the credential
 * store, has readRaster measure the current frame's raster, then derives zoom levels and pixel
 * sizes; `chunk` and `tileGrid` must be in place by then. Later edits go through the slots, which
 * recompute what depends on them. The Mapbox figures use `extent` in the tile grid's coordinates,
 * the 4DMapper figures an extent in the raster's own `coordinateSystem`. accept checks the chosen
 * page, stores it and fills the members.
 */
#include "commands/publish/publish_raster_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "commands/publish/credential_store.h"
#include "commands/publish/publish_settings.h"
#include "commands/publish/upload_drivers.h"
#include "commands/publish/uploader.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/log.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"

namespace orb {

namespace {

// Dividing a natural logarithm by this gives the base-two logarithm, which is the zoom level, as
// each level halves the span of a tile.
constexpr double kLn2 = 0.6931471805599453;

// Boxes are ordered minimum x, minimum y, maximum x, maximum y. Only an inverted box is empty,
// which is how readRaster marks "no raster"; a box of zero width is not, and the divisions by its
// width then yield infinities that levelOf turns into 0.
bool isEmptyBox(const std::array<double, 4>& box) {
    return box[0] > box[2] || box[1] > box[3];
}

// A level from a logarithm: not finite, negative or past an int gives 0.
int levelOf(double value) {
    // Tested before the cast, because converting a double that does not fit an int is undefined
    // behaviour. The logarithm of zero or of infinity arrives here as an infinity.
    if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(value);
}

// Gives empty text for a value that cannot be a pixel count. The upper bound lies just below 2^64,
// about 1.845e19, so the cast always fits; it drops the fraction, so 13107.2 becomes "13107".
QString sizeText(double pixels) {
    if (!std::isfinite(pixels) || pixels < 0 || pixels >= 1.8e19) {
        return QString();
    }
    return QString::number(static_cast<std::uint64_t>(pixels));
}

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

// The shared minimum width of the first column lines up the fields of groups stacked on one page.
QGridLayout* groupGrid(QGroupBox* group) {
    auto* grid = new QGridLayout(group);
    grid->setColumnMinimumWidth(0, 100);
    return grid;
}

}  // namespace

// The unit follows the magnitude, with three significant digits: 1500 gives "1.5 km", 0.0763 gives
// "7.63 cm" and 0.005 gives "5 mm". Zero is caught with the metres, otherwise it would fall
// through to millimetres.
QString formatPublishLength(double metres) {
    const double a = std::abs(metres);
    if (a >= 1000) {
        return QString::number(metres / 1000, 'g', 3) + " km";
    }
    if (a >= 1 || a == 0) {
        return QString::number(metres, 'g', 3) + " m";
    }
    if (a >= 0.01) {
        return QString::number(metres * 100, 'g', 3) + " cm";
    }
    return QString::number(metres * 1000, 'g', 3) + " mm";
}

// `type` is 0 for an orthomosaic; any other value titles the dialog as a DEM, though readRaster
// accepts 1 alone for elevation. The type decides which services are listed, so it is fixed at
// construction.
PublishRasterDialog::PublishRasterDialog(int type, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), rasterType(type) {
    setObjectName("PublishRasterDialog");
    resize(493, 468);
    setWindowTitle(rasterType == 0 ? tr("Upload Orthomosaic") : tr("Upload DEM"));
    auto* main = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    main->addLayout(row);
    listServices_ = new QListWidget(this);
    listServices_->setObjectName("listServices");
    listServices_->setMinimumWidth(120);
    listServices_->setIconSize(QSize(32, 32));
    listServices_->setStyleSheet("QListWidget::item { padding: 7px }");
    row->addWidget(listServices_, 1);
    stackService_ = new QStackedWidget(this);
    stackService_->setObjectName("stackService");
    row->addWidget(stackService_);

    // Mapbox.
    auto* pageMapbox = new QWidget(stackService_);
    pageMapbox->setObjectName("pageMapbox");
    auto* mapbox = new QVBoxLayout(pageMapbox);
    mapbox->setContentsMargins(0, 0, 0, 0);
    auto* raster = new QGroupBox(tr("Raster"), pageMapbox);
    auto* rg = groupGrid(raster);
    rg->addWidget(new QLabel(tr("Tile size:"), raster), 0, 0);
    comboTileSize_ = new QComboBox(raster);
    comboTileSize_->setObjectName("comboTileSize");
    for (int size : {256, 512, 1024, 2048}) {
        // The size is kept as item data, which currentTileSize reads back and showEvent searches;
        // the text is for display.
        comboTileSize_->addItem(QString("%1x%1").arg(size), size);
    }
    rg->addWidget(comboTileSize_, 0, 1, 1, 3);
    rg->addWidget(new QLabel(tr("Zoom levels:"), raster), 1, 0);
    spinLevelMin_ = new QSpinBox(raster);
    spinLevelMin_->setObjectName("spinLevelMin");
    spinLevelMax_ = new QSpinBox(raster);
    spinLevelMax_->setObjectName("spinLevelMax");
    // Levels past 30 overflow the tile indices; the pyramid refuses them anyway.
    for (QSpinBox* spin : {spinLevelMin_, spinLevelMax_}) {
        spin->setRange(0, kMaxPublishLevel);
    }
    rg->addWidget(spinLevelMin_, 1, 1);
    rg->addWidget(new QLabel("-", raster), 1, 2);
    rg->addWidget(spinLevelMax_, 1, 3);
    rg->addWidget(new QLabel(tr("Resolution:"), raster), 2, 0);
    labelResolution_ = new QLabel(raster);
    labelResolution_->setObjectName("labelResolution");
    rg->addWidget(labelResolution_, 2, 1, 1, 3);
    rg->addWidget(new QLabel(tr("Total size (pix):"), raster), 3, 0);
    editTotalWidth_ = readOnlyEdit(raster, "editTotalWidth");
    editTotalHeight_ = readOnlyEdit(raster, "editTotalHeight");
    rg->addWidget(editTotalWidth_, 3, 1);
    rg->addWidget(new QLabel("x", raster), 3, 2);
    rg->addWidget(editTotalHeight_, 3, 3);
    mapbox->addWidget(raster);
    auto* metadata = new QGroupBox(tr("Metadata"), pageMapbox);
    auto* mg = groupGrid(metadata);
    mg->addWidget(new QLabel(tr("Title:"), metadata), 0, 0);
    editTitle_ = new QLineEdit(metadata);
    editTitle_->setObjectName("editTitle");
    mg->addWidget(editTitle_, 0, 1);
    mg->addWidget(new QLabel(tr("Description:"), metadata), 1, 0);
    labelCharacters_ = new QLabel(metadata);
    labelCharacters_->setObjectName("labelCharacters");
    labelCharacters_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mg->addWidget(labelCharacters_, 2, 0);
    editDescription_ = new QTextEdit(metadata);
    editDescription_->setObjectName("editDescription");
    editDescription_->setAcceptRichText(false);
    mg->addWidget(editDescription_, 1, 1, 2, 1);
    mapbox->addWidget(metadata);
    auto* account = new QGroupBox(tr("Account"), pageMapbox);
    auto* ag = groupGrid(account);
    ag->addWidget(new QLabel(tr("Owner:"), account), 0, 0);
    editOwner_ = new QLineEdit(account);
    editOwner_->setObjectName("editOwner");
    ag->addWidget(editOwner_, 0, 1);
    ag->addWidget(new QLabel(tr("API token:"), account), 1, 0);
    editToken_ = new QLineEdit(account);
    editToken_->setObjectName("editToken");
    editToken_->setEchoMode(QLineEdit::Password);
    ag->addWidget(editToken_, 1, 1);
    checkSaveToken_ = new QCheckBox(tr("Remember API token"), account);
    checkSaveToken_->setObjectName("checkSaveToken");
    ag->addWidget(checkSaveToken_, 2, 1);
    labelToken_ = new QLabel(account);
    labelToken_->setObjectName("labelToken");
    labelToken_->setWordWrap(true);
    labelToken_->setOpenExternalLinks(true);
    ag->addWidget(labelToken_, 3, 0, 1, 2);
    mapbox->addWidget(account);
    // The page order is tied to the service ids: onServiceChanged passes the id itself as the page
    // index, so Mapbox has to come first and 4DMapper second.
    stackService_->addWidget(pageMapbox);

    // 4DMapper.
    auto* page4D = new QWidget(stackService_);
    page4D->setObjectName("page4DMapper");
    auto* fourD = new QVBoxLayout(page4D);
    fourD->setContentsMargins(0, 0, 0, 0);
    auto* raster2 = new QGroupBox(tr("Raster"), page4D);
    auto* r2 = groupGrid(raster2);
    r2->addWidget(new QLabel(tr("Resolution (m/pix):"), raster2), 0, 0);
    editResolution_ = new QLineEdit(raster2);
    editResolution_->setObjectName("editResolution");
    r2->addWidget(editResolution_, 0, 1, 1, 3);
    r2->addWidget(new QLabel(tr("Total size (pix):"), raster2), 1, 0);
    editTotalWidth2_ = readOnlyEdit(raster2, "editTotalWidth2");
    editTotalHeight2_ = readOnlyEdit(raster2, "editTotalHeight2");
    r2->addWidget(editTotalWidth2_, 1, 1);
    r2->addWidget(new QLabel("x", raster2), 1, 2);
    r2->addWidget(editTotalHeight2_, 1, 3);
    fourD->addWidget(raster2);
    fourD->addStretch();
    auto* account2 = new QGroupBox(tr("Account"), page4D);
    auto* a2 = groupGrid(account2);
    a2->addWidget(new QLabel(tr("Email:"), account2), 0, 0);
    editEmail_ = new QLineEdit(account2);
    editEmail_->setObjectName("editEmail");
    a2->addWidget(editEmail_, 0, 1);
    a2->addWidget(new QLabel(tr("Password:"), account2), 1, 0);
    editPassword_ = new QLineEdit(account2);
    editPassword_->setObjectName("editPassword");
    editPassword_->setEchoMode(QLineEdit::Password);
    a2->addWidget(editPassword_, 1, 1);
    checkSavePassword_ = new QCheckBox(tr("Remember password"), account2);
    checkSavePassword_->setObjectName("checkSavePassword");
    a2->addWidget(checkSavePassword_, 2, 1);
    const QString app = publishSites().fourDMapperApp;
    auto* help =
        new QLabel(tr("An account to publish, share and use your data online can be created at ") +
                       "<a href=\"" + app.toHtmlEscaped() + "\">" + app.toHtmlEscaped() + "</a>",
                   account2);
    help->setWordWrap(true);
    help->setOpenExternalLinks(true);
    a2->addWidget(help, 3, 0, 1, 2);
    fourD->addWidget(account2);
    stackService_->addWidget(page4D);

    labelError_ = new QLabel(this);
    labelError_->setObjectName("labelError");
    labelError_->setWordWrap(true);
    main->addWidget(labelError_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    main->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PublishRasterDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PublishRasterDialog::reject);
    stackService_->setCurrentIndex(1);

    // Mapbox is offered for orthomosaics alone; a DEM has 4DMapper as its single entry.
    if (rasterType == 0) {
        (new QListWidgetItem("Mapbox", listServices_))->setData(Qt::UserRole, kServiceMapbox);
    }
    (new QListWidgetItem("4DMapper", listServices_))->setData(Qt::UserRole, kService4DMapper);
    // Rows and service ids differ for a DEM, where 4DMapper sits in row 0, so the row is found by
    // id. A service that is not listed leaves the first row selected.
    int current = 0;
    for (int i = 0; i < listServices_->count(); ++i) {
        if (listServices_->item(i)->data(Qt::UserRole).toInt() == service) {
            current = i;
        }
    }
    listServices_->setCurrentRow(current);
    // Connected after the combo box, the ranges and the current row are set, so that filling them
    // does not start calculations.
    connect(comboTileSize_, &QComboBox::currentIndexChanged, this,
            &PublishRasterDialog::onTileSizeChanged);
    connect(spinLevelMin_, &QSpinBox::valueChanged, this, &PublishRasterDialog::onMinLevelChanged);
    connect(spinLevelMax_, &QSpinBox::valueChanged, this, &PublishRasterDialog::onMaxLevelChanged);
    // textEdited fires for typing but not for setText, so filling the field in showEvent does not
    // come through here; showEvent calls update4DMapperSize itself.
    connect(editResolution_, &QLineEdit::textEdited, this,
            &PublishRasterDialog::onResolutionChanged);
    connect(listServices_, &QListWidget::currentItemChanged, this,
            &PublishRasterDialog::onServiceChanged);
    connect(editDescription_, &QTextEdit::textChanged, this,
            &PublishRasterDialog::onDescriptionChanged);
    onServiceChanged();
    onDescriptionChanged();
}

int PublishRasterDialog::currentTileSize() const {
    return comboTileSize_->currentData().toInt();
}

// Metres per coordinate unit along x and y, taken at the centre of `extent`. The place matters for
// geographic systems: at latitude 60 a degree of longitude is about half as long as at the
// equator. With no raster, an invalid system or a failed conversion, one unit counts as one metre,
// so the labels can still be written.
std::pair<double, double> PublishRasterDialog::metresPerUnit() const {
    if (isEmptyBox(extent) || !tileGrid.crs.isValid()) {
        return {1, 1};
    }
    try {
        return tileGrid.crs.metersPerUnit(
            {(extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2});
    } catch (const std::exception&) {
        return {1, 1};
    }
}

// An id other than these two, or no current item, leaves the visible page alone.
void PublishRasterDialog::onServiceChanged() {
    const QListWidgetItem* item = listServices_->currentItem();
    const int id = item != nullptr ? item->data(Qt::UserRole).toInt() : -1;
    if (id == kServiceMapbox || id == kService4DMapper) {
        stackService_->setCurrentIndex(id);
    }
}

void PublishRasterDialog::onDescriptionChanged() {
    labelCharacters_->setText(QString::number(editDescription_->toPlainText().size()));
}

// Raising the minimum above the maximum drags the maximum along. With 3 to 5 shown, a minimum of 7
// sets the maximum to 7; that runs onMaxLevelChanged, which finds the minimum no longer above it,
// so the two slots cannot call each other endlessly. The labels depend on the maximum alone, hence
// no update here.
void PublishRasterDialog::onMinLevelChanged(int value) {
    if (spinLevelMax_->value() < value) {
        spinLevelMax_->setValue(value);
    }
}

void PublishRasterDialog::onMaxLevelChanged(int value) {
    if (spinLevelMin_->value() > value) {
        spinLevelMin_->setValue(value);
    }
    updateMapboxResolution();
    updateMapboxSize();
}

// The estimate comes first because the other two read the maximum level it sets. They are called
// directly as well, since the spin box emits nothing if its value stays the same, while the
// figures also depend on the tile size.
void PublishRasterDialog::onTileSizeChanged() {
    estimateMapboxLevels();
    updateMapboxResolution();
    updateMapboxSize();
}

void PublishRasterDialog::onResolutionChanged() {
    update4DMapperSize();
}

// Proposes a zoom range: from the level where the whole raster fits well inside one tile to the
// first level at least as fine as the raster's own pixels. An empty extent leaves the spin boxes
// as they are.
void PublishRasterDialog::estimateMapboxLevels() {
    if (isEmptyBox(extent)) {
        return;
    }
    const double t = currentTileSize();
    const auto [mx, my] = metresPerUnit();
    // The span of one level 0 tile in grid units; at level z a tile spans this divided by 2^z.
    const vector2<double> tile = tileGrid.levelResolution(0);
    // The tighter axis decides, and the raster may fill at most 70% of a tile. For a level 0 tile
    // of 40000 units and a raster of 1000 by 1000 the ratio is 40, times 0.7 is 28, whose base-two
    // logarithm is 4.8; rounded down, that is level 4, where a tile spans 2500 units.
    const double fit =
        0.7 * std::min(tile.y / (extent[3] - extent[1]), tile.x / (extent[2] - extent[0]));
    // `pixelSize` is in metres, so it is divided by the metres per unit before it is compared with
    // the tile. With 0.1 m pixels, one metre per unit and 256 pixel tiles, a tile should span 25.6
    // units; 40000 / 25.6 is 1562.5, logarithm 10.6, rounded up to level 11. Tiles of 512 pixels
    // give level 10. A zero `pixelSize` divides to infinity and ends as level 0.
    const double detail =
        std::max(tile.y / ((pixelSize / my) * t), tile.x / ((pixelSize / mx) * t));
    const int low = levelOf(std::floor(std::log(fit) / kLn2));
    const int high = levelOf(std::ceil(std::log(detail) / kLn2));
    // The minimum is capped at the maximum, as a coarse raster could otherwise give a reversed
    // pair. Since low never exceeds high, the coupling slots leave both values in place, whatever
    // was shown before.
    spinLevelMin_->setValue(std::min(low, high));
    spinLevelMax_->setValue(high);
}

void PublishRasterDialog::updateMapboxResolution() {
    // Pixels along one axis of a level 0 tile when it is drawn at the maximum level, since each
    // level doubles the number of tiles: 256 at level 11 gives 524288.
    const double n = currentTileSize() * std::pow(2.0, spinLevelMax_->value());
    const auto [mx, my] = metresPerUnit();
    const vector2<double> tile = tileGrid.levelResolution(0);
    // The mean of the two axes, each turned into metres. A 40000 unit tile over 524288 pixels at
    // one metre per unit gives 0.0763, so for a 0.1 m raster the label reads "7.63 cm / 10 cm":
    // the chosen level first, the raster second.
    const double level = ((tile.x / n) * mx + (tile.y / n) * my) / 2;
    labelResolution_->setText(formatPublishLength(level) + " / " + formatPublishLength(pixelSize));
}

// The extent divided by the size of a pixel at the maximum level: 1000 units at 0.0763 units per
// pixel show as 13107. Both sides are in grid units, so no conversion to metres is needed.
void PublishRasterDialog::updateMapboxSize() {
    if (isEmptyBox(extent)) {
        editTotalWidth_->clear();
        editTotalHeight_->clear();
        return;
    }
    const double n = currentTileSize() * std::pow(2.0, spinLevelMax_->value());
    const vector2<double> tile = tileGrid.levelResolution(0);
    editTotalWidth_->setText(sizeText((extent[2] - extent[0]) / (tile.x / n)));
    editTotalHeight_->setText(sizeText((extent[3] - extent[1]) / (tile.y / n)));
}

// Without a raster of the dialog's type the two fields keep their text. The extent is taken afresh
// in `coordinateSystem`, so readRaster must have run first.
void PublishRasterDialog::update4DMapperSize() {
    const std::shared_ptr<Frame> frame =
        chunk != nullptr && chunk->frameCount() > 0 ? chunk->currentFrame() : nullptr;
    if (!frame || (rasterType == 0 ? !frame->hasOrthomosaic() : !frame->hasElevation())) {
        return;
    }
    RasterSource source;
    if (rasterType == 0) {
        source.setLevels(
            std::make_shared<OrthomosaicRasterLevels>(frame->orthomosaic<Orthomosaic>()));
    } else {
        source.setElevation(frame->elevation<Elevation>());
    }
    const std::array<double, 4> box = source.extentIn(coordinateSystem);
    bool ok = false;
    const double r = editResolution_->text().toDouble(&ok);
    if (isEmptyBox(box) || !ok || !(r > 0) || !std::isfinite(r)) {
        editTotalWidth2_->clear();
        editTotalHeight2_->clear();
        return;
    }
    const auto [mx, my] =
        coordinateSystem.metersPerUnit({(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
    // The typed resolution is in metres, so it is divided by the metres per unit to match the box.
    // At 100000 m per degree, 0.5 m is 0.000005 degrees, and a box 0.01 degrees wide gives 2000
    // pixels.
    editTotalWidth2_->setText(sizeText((box[2] - box[0]) / (r / mx)));
    editTotalHeight2_->setText(sizeText((box[3] - box[1]) / (r / my)));
}

// Resets every result first, so that a return or an exception further down leaves an empty extent
// and no figures from an earlier showing.
void PublishRasterDialog::readRaster() {
    coordinateSystem = CoordinateSystem("LOCAL");
    extent = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    resolution = 0;
    pixelSize = 0;
    const std::shared_ptr<Frame> frame =
        chunk != nullptr && chunk->frameCount() > 0 ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    RasterSource source;
    if (rasterType == 0 && frame->hasOrthomosaic()) {
        const auto mosaic = frame->orthomosaic<Orthomosaic>();
        coordinateSystem = mosaic->coordinateSystem();
        resolution = mosaic->resolution(0);
        source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
    } else if (rasterType == 1 && frame->hasElevation()) {
        const auto dem = frame->elevation<Elevation>();
        coordinateSystem = dem->crs();
        resolution = dem->resolution(0);
        source.setElevation(dem);
    } else {
        return;
    }
    // Comes last, as the source must have its levels or its elevation by now. The result is in the
    // tile grid's system, which is why metresPerUnit asks `tileGrid.crs` and not
    // `coordinateSystem`.
    extent = tileGrid.placedExtent(source);
    pixelSize = source.pixelSize();
}

void PublishRasterDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const int match = comboTileSize_->findData(tileSize);
    // A size the list does not offer (a setting changed elsewhere) falls back to the first.
    comboTileSize_->setCurrentIndex(match >= 0 ? match : 0);
    QSettings settings;
    editTitle_->setText(setting::kRasterWebTitle.value(settings, QString::fromUtf8(title)));
    editDescription_->setPlainText(
        setting::kRasterWebDescription.value(settings, QString::fromUtf8(description)));
    CredentialStore& store = credentialStore();
    editOwner_->setText(store.get("upload/owner_mapbox"));
    const QString storedToken = store.get("upload/token_mapbox");
    editToken_->setText(storedToken);
    const QString page = publishSites().mapboxTokenPage;
    // The link text leaves out the scheme: RemoveScheme keeps the two leading slashes, and mid(2)
    // cuts them off.
    labelToken_->setText(
        tr("Secret API access token with uploads:write scope can be obtained at ") + "<a href=\"" +
        page.toHtmlEscaped() + "\">" +
        QUrl(page).toString(QUrl::RemoveScheme).mid(2).toHtmlEscaped() + "</a>.");
    checkSaveToken_->setChecked(!storedToken.isEmpty());
    editEmail_->setText(store.get("upload/email_4dmapper"));
    const QString storedPassword = store.get("upload/password_4dmapper");
    editPassword_->setText(storedPassword);
    checkSavePassword_->setChecked(!storedPassword.isEmpty());
    // An exception is logged and the dialog still opens with whatever readRaster had set. The size
    // calculation has its own try block, so a failure in either does not skip the steps after it.
    try {
        readRaster();
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
    // Shown with six significant digits, and accept reads this text back, so an untouched
    // 0.123456789 is returned as 0.123457. Without a raster it shows 0, which accept refuses for
    // 4DMapper.
    editResolution_->setText(QString::number(resolution, 'g', 6));
    try {
        update4DMapperSize();
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
    // This order is needed: the resolution and size are computed from the maximum level that the
    // estimate sets.
    estimateMapboxLevels();
    updateMapboxResolution();
    updateMapboxSize();
}

// Handles the chosen page and leaves the other page's members and stored values untouched.
// `service` is assigned once the input has passed, and is -1 if no entry is current.
void PublishRasterDialog::accept() {
    const QListWidgetItem* item = listServices_->currentItem();
    const int chosen = item != nullptr ? item->data(Qt::UserRole).toInt() : -1;
    CredentialStore& store = credentialStore();
    if (chosen == kServiceMapbox) {
        store.set("upload/token_mapbox",
                  checkSaveToken_->isChecked() ? editToken_->text() : QString());
        store.set("upload/owner_mapbox", editOwner_->text());
        QSettings settings;
        setting::kRasterWebTitle.setValue(settings, editTitle_->text());
        setting::kRasterWebDescription.setValue(settings, editDescription_->toPlainText());
        owner = editOwner_->text().toUtf8();
        token = editToken_->text().toUtf8();
        title = editTitle_->text().toUtf8();
        description = editDescription_->toPlainText().toUtf8();
        minLevel = spinLevelMin_->value();
        maxLevel = spinLevelMax_->value();
        // showEvent looks this size up again, so the next showing of the same dialog starts with
        // it.
        tileSize = currentTileSize();
    } else if (chosen == kService4DMapper) {
        bool ok = false;
        const double typed = editResolution_->text().toDouble(&ok);
        if (!ok || !std::isfinite(typed) || typed <= 0) {
            labelError_->setText(
                tr("The resolution must be a positive number of metres per pixel."));
            // Returns before anything is stored and without calling QDialog::accept, so the dialog
            // stays open with the message and the text can be corrected.
            return;
        }
        store.set("upload/password_4dmapper",
                  checkSavePassword_->isChecked() ? editPassword_->text() : QString());
        store.set("upload/email_4dmapper", editEmail_->text());
        email = editEmail_->text().toUtf8();
        password = editPassword_->text().toUtf8();
        resolution = typed;
    }
    service = chosen;
    QDialog::accept();
}

}  // namespace orb
