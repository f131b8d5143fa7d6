/*
 * Lets the user aim, bound and size a spherical panorama and hands the choice to the export task.
 * A turn or another camera group goes through updatePreview to the preview thread; the picture
 * comes back later in previewReady, which measures how much of it is filled. The width and height
 * fields are the region's extent times pixelsPerDegree, which comes from the camera calibrations
 * or from a typed size. The task, chunk and template must be set before the first show, since
 * showEvent fills the widgets once. accept checks the entries before it writes to the task or the
 * members.
 */
#include "dialogs/export/export_panorama_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRubberBand>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dialogs/export/export_panorama_thread.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/export/panorama_export_task.h"

namespace orb {

namespace {

constexpr double kPanoramaPi = 3.141592653589793;
// The preview's least room: half the rendered preview's width, at its 2 : 1 aspect.
constexpr int kPreviewMinimumWidth = 192;
// The cosine of 90 degrees in double precision: four turns come back to the start up to it.
constexpr double kCos90 = 6.123233995736766e-17;

// Written as a negation so that a NaN side, which fails its comparison, counts as empty. Equal
// sides do not: a box without width is still a box here.
bool isEmptyPanoramaBox(const std::array<double, 4>& b) {
    return !(b[0] <= b[2] && b[1] <= b[3]);
}

// A size in pixels as the size fields show it: digits, or nothing for a value that is not a
// finite count (a region without extent, an infinite resolution).
QString panoramaSizeText(double pixels) {
    // Rounds half up: 359.5 gives 360 and -0.3 gives 0, while -2 gives -1 and is shown blank. The
    // range is tested before the cast below, since converting a NaN or an oversized double to an
    // integer is undefined.
    const double v = std::trunc(pixels + 0.5);
    if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<std::int32_t>::max()) {
        return {};
    }
    return QString::number(static_cast<std::int64_t>(v));
}

// A typed size: empty reads as 0 (derived from the photos); otherwise a whole number 0..max.
bool readPanoramaSize(const QLineEdit* edit, std::int32_t& size) {
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        size = 0;
        return true;
    }
    bool ok = false;
    // Read in 64 bits and compared before narrowing, so a number too large for 32 bits is refused
    // instead of wrapping. "100.5" does not parse and is refused too; size is then left untouched.
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < 0 || v > TaskExportPanorama::kMaxSide) {
        return false;
    }
    size = static_cast<std::int32_t>(v);
    return true;
}

QToolButton* panoramaToolButton(QWidget* parent, const char* name, const char* icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText("...");
    b->setIcon(QIcon(QString::fromLatin1(icon)));
    // Wide enough for its text where the icon is missing.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
    return b;
}

QLineEdit* panoramaEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

// Inverted on both axes, the low corner at the largest double and the high corner at the lowest,
// so isEmptyPanoramaBox holds for it. previewReady falls back to it for a picture that is black
// throughout, and accept hands it to the task while the boundaries box is unticked.
const std::array<double, 4> ExportPanoramaDialog::kEmptyRegion = {
    std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
    std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};

// The widgets belong to their Qt parents, so these pointers own nothing. The two build methods and
// buildExportFrames must have filled the form before the constructor connects signals. At the end
// the form goes first and the QDialog base deletes the child widgets after it.
struct ExportPanoramaDialog::Form {
    QComboBox* comboGroup = nullptr;
    QLabel* labelPreview = nullptr;
    QRubberBand* rubberBand = nullptr;
    QToolButton* buttonUp = nullptr;
    QToolButton* buttonDown = nullptr;
    QToolButton* buttonLeft = nullptr;
    QToolButton* buttonRight = nullptr;
    QToolButton* buttonRotateLeft = nullptr;
    QToolButton* buttonRotateRight = nullptr;
    QComboBox* comboTarget = nullptr;
    QLineEdit* editTemplate = nullptr;
    QCheckBox* checkUserRegion = nullptr;
    QLineEdit* editRegionX0 = nullptr;
    QLineEdit* editRegionX1 = nullptr;
    QLineEdit* editRegionY0 = nullptr;
    QLineEdit* editRegionY1 = nullptr;
    QPushButton* buttonResetRegion = nullptr;
    QLineEdit* editTotalWidth = nullptr;
    QLineEdit* editTotalHeight = nullptr;
    QCheckBox* checkColorCorrection = nullptr;
    FrameRangeGroup frames;

    void buildPreview(QDialog* dialog, QVBoxLayout* top);
    void buildParameters(QDialog* dialog, QVBoxLayout* top);
};

void ExportPanoramaDialog::Form::buildPreview(QDialog* dialog, QVBoxLayout* top) {
    auto* group = new QGroupBox(ExportPanoramaDialog::tr("Preview"), dialog);
    group->setObjectName("groupPreview");
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);
    comboGroup = new QComboBox(group);
    comboGroup->setObjectName("comboGroup");
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("Camera group:"), group), 0, 0);
    grid->addWidget(comboGroup, 0, 1);
    labelPreview = new QLabel(ExportPanoramaDialog::tr("Preview"), group);
    labelPreview->setObjectName("labelPreview");
    labelPreview->setFrameShape(QFrame::StyledPanel);
    labelPreview->setAlignment(Qt::AlignCenter);
    // The picture is scaled to the label (never the label to the picture): the room the layout
    // gives decides, and a preview cannot push the dialog wider than the screen.
    labelPreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // With its size hint ignored, the label has only this minimum to keep it from shrinking to
    // nothing.
    labelPreview->setMinimumSize(kPreviewMinimumWidth, kPreviewMinimumWidth / 2);
    grid->addWidget(labelPreview, 1, 0, 1, 2);
    // A child of the label, so updateRubberBand gives its geometry in the label's own coordinates.
    rubberBand = new QRubberBand(QRubberBand::Rectangle, labelPreview);
    rubberBand->setObjectName("rubberBand");
    rubberBand->hide();

    auto* column = new QVBoxLayout();
    column->addStretch(1);
    auto* arrows = new QGridLayout();
    arrows->setSpacing(0);
    buttonUp = panoramaToolButton(group, "buttonUp", ":/images/icon16_arrow_up.png");
    buttonLeft = panoramaToolButton(group, "buttonLeft", ":/images/icon16_arrow_left.png");
    buttonRight = panoramaToolButton(group, "buttonRight", ":/images/icon16_arrow_right.png");
    buttonDown = panoramaToolButton(group, "buttonDown", ":/images/icon16_arrow_down.png");
    arrows->addWidget(buttonUp, 0, 1);
    arrows->addWidget(buttonLeft, 1, 0);
    arrows->addWidget(buttonRight, 1, 2);
    arrows->addWidget(buttonDown, 2, 1);
    column->addLayout(arrows);
    auto* turns = new QHBoxLayout();
    buttonRotateLeft =
        panoramaToolButton(group, "buttonRotateLeft", ":/images/icon16_arrow_anticlockwise.png");
    buttonRotateRight =
        panoramaToolButton(group, "buttonRotateRight", ":/images/icon16_arrow_clockwise.png");
    turns->addWidget(buttonRotateLeft);
    turns->addWidget(buttonRotateRight);
    column->addLayout(turns);
    column->addStretch(1);
    grid->addLayout(column, 1, 2);
    top->addWidget(group);
}

// The edits carry no validator and may hold whatever text is typed: regionFromEdits reads them
// leniently while the user is still typing, and accept is where they are judged.
void ExportPanoramaDialog::Form::buildParameters(QDialog* dialog, QVBoxLayout* top) {
    auto* group = new QGroupBox(ExportPanoramaDialog::tr("Parameters"), dialog);
    group->setObjectName("groupParameters");
    auto* grid = new QGridLayout(group);
    comboTarget = new QComboBox(group);
    comboTarget->setObjectName("comboTarget");
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("Export panoramas for:"), group), 0, 0);
    grid->addWidget(comboTarget, 0, 1, 1, 3);
    editTemplate = panoramaEdit(group, "editTemplate");
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("Filename template:"), group), 1, 0);
    grid->addWidget(editTemplate, 1, 1, 1, 3);
    checkUserRegion = new QCheckBox(ExportPanoramaDialog::tr("Setup boundaries:"), group);
    checkUserRegion->setObjectName("checkUserRegion");
    editRegionX0 = panoramaEdit(group, "editRegionX0");
    editRegionX1 = panoramaEdit(group, "editRegionX1");
    grid->addWidget(checkUserRegion, 2, 0);
    grid->addWidget(editRegionX0, 2, 1);
    grid->addWidget(new QLabel("-", group), 2, 2);
    grid->addWidget(editRegionX1, 2, 3);
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("X"), group), 2, 4);
    buttonResetRegion = new QPushButton(ExportPanoramaDialog::tr("Reset"), group);
    buttonResetRegion->setObjectName("buttonResetRegion");
    buttonResetRegion->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    editRegionY0 = panoramaEdit(group, "editRegionY0");
    editRegionY1 = panoramaEdit(group, "editRegionY1");
    grid->addWidget(buttonResetRegion, 3, 0);
    grid->addWidget(editRegionY0, 3, 1);
    grid->addWidget(new QLabel("-", group), 3, 2);
    grid->addWidget(editRegionY1, 3, 3);
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("Y"), group), 3, 4);
    editTotalWidth = panoramaEdit(group, "editTotalWidth");
    editTotalHeight = panoramaEdit(group, "editTotalHeight");
    grid->addWidget(new QLabel(ExportPanoramaDialog::tr("Image size (pix):"), group), 4, 0);
    grid->addWidget(editTotalWidth, 4, 1);
    grid->addWidget(new QLabel("x", group), 4, 2);
    grid->addWidget(editTotalHeight, 4, 3);
    checkColorCorrection =
        new QCheckBox(ExportPanoramaDialog::tr("Enable color correction"), group);
    checkColorCorrection->setObjectName("checkColorCorrection");
    grid->addWidget(checkColorCorrection, 5, 0, 1, 4);
    top->addWidget(group);
}

ExportPanoramaDialog::ExportPanoramaDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Form>()),
      thread_(std::make_unique<ExportPanoramaThread>()) {
    Form& f = *ui_;
    setObjectName("ExportPanoramaDialog");
    setWindowTitle(tr("Export Panorama"));
    resize(410, 582);
    auto* top = new QVBoxLayout(this);
    f.buildPreview(this, top);
    f.buildParameters(this, top);
    internal::buildExportFrames(f.frames, this, "ExportPanoramaDialog");
    top->addWidget(f.frames.group);
    addCentredOkCancel(this, top);

    connect(f.buttonLeft, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonLeft);
    connect(f.buttonRight, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonRight);
    connect(f.buttonUp, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonUp);
    connect(f.buttonDown, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonDown);
    connect(f.buttonRotateLeft, &QToolButton::clicked, this,
            &ExportPanoramaDialog::onButtonRotateLeft);
    connect(f.buttonRotateRight, &QToolButton::clicked, this,
            &ExportPanoramaDialog::onButtonRotateRight);
    connect(f.comboGroup, &QComboBox::currentIndexChanged, this,
            &ExportPanoramaDialog::updatePreview);
    connect(f.comboTarget, &QComboBox::currentIndexChanged, this,
            &ExportPanoramaDialog::updateControls);
    connect(f.buttonResetRegion, &QPushButton::clicked, this, &ExportPanoramaDialog::onResetRegion);
    // textEdited fires for typing but not for setText, so the two size fields can write to each
    // other, and onResetRegion to the region fields, without setting these slots off in a loop.
    connect(f.editTotalWidth, &QLineEdit::textEdited, this, &ExportPanoramaDialog::onWidthEdited);
    connect(f.editTotalHeight, &QLineEdit::textEdited, this, &ExportPanoramaDialog::onHeightEdited);
    connect(f.checkUserRegion, &QCheckBox::toggled, this, &ExportPanoramaDialog::updateRubberBand);
    for (QLineEdit* e : {f.editRegionX0, f.editRegionX1, f.editRegionY0, f.editRegionY1}) {
        connect(e, &QLineEdit::textEdited, this, &ExportPanoramaDialog::updateRubberBand);
    }
    // The band follows the picture when the label changes size.
    f.labelPreview->installEventFilter(this);
    // Queued, because previewReady touches widgets and must run in the interface thread. It is
    // connected before the thread starts, so that no result is emitted unheard.
    connect(thread_.get(), &ExportPanoramaThread::previewReady, this,
            &ExportPanoramaDialog::previewReady, Qt::QueuedConnection);
    thread_->start();
}

// The event filter reads ui_, so it is taken off while the form still exists; the label lives on
// until the base class deletes it. The thread is stopped before the members it works with go.
ExportPanoramaDialog::~ExportPanoramaDialog() {
    ui_->labelPreview->removeEventFilter(this);
    thread_->stop();
}

bool ExportPanoramaDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->labelPreview && event->type() == QEvent::Resize) {
        // A null pixmap means the label shows the waiting text, which showPicture would wipe. A
        // picture is rescaled before the band is placed, as updateRubberBand measures the pixmap.
        if (!ui_->labelPreview->pixmap().isNull()) {
            showPicture();
        }
        updateRubberBand();
    }
    return QDialog::eventFilter(watched, event);
}

// Returns x0, y0, x1, y1 in degrees. The whole sphere stands in while the box is unticked or one
// field is blank: -90, -30, 90 and an empty y1 give -180, -90, 180, 90, not a mix. Text that is no
// number reads as 0 here, which is why accept parses the fields again; the order of the sides is
// not checked either.
std::array<double, 4> ExportPanoramaDialog::regionFromEdits() const {
    const Form& f = *ui_;
    const QLineEdit* edits[4] = {f.editRegionX0, f.editRegionY0, f.editRegionX1, f.editRegionY1};
    std::array<double, 4> box = {-180, -90, 180, 90};
    if (!f.checkUserRegion->isChecked()) {
        return box;
    }
    for (const QLineEdit* e : edits) {
        if (e->text().isEmpty()) {
            return box;
        }
    }
    for (int i = 0; i < 4; ++i) {
        box[static_cast<std::size_t>(i)] = edits[i]->text().toDouble();
    }
    return box;
}

// The enabled state is more than looks: while the template field is disabled, accept neither
// checks its text nor writes filenameTemplate.
void ExportPanoramaDialog::updateControls() {
    const bool single =
        ui_->comboTarget->currentData().toInt() == 0 && task != nullptr && task->groups.size() == 1;
    // One station is written to the file the command asks for, not through the template.
    ui_->editTemplate->setEnabled(!single);
}

void ExportPanoramaDialog::updatePreview() {
    Form& f = *ui_;
    const std::uint32_t key = f.comboGroup->currentData().toUInt();
    preview_ = QImage();
    f.labelPreview->clear();
    f.labelPreview->setText(tr("Updating preview..."));
    // previewRegion still describes the previous picture until previewReady replaces it, so it
    // cannot be taken over in the meantime.
    f.buttonResetRegion->setEnabled(false);
    std::shared_ptr<Frame> frame;
    try {
        // Without a listed station there is nothing to preview (key 0 may name another group).
        const bool listed = f.comboGroup->currentIndex() >= 0;
        frame = chunk != nullptr && listed ? chunk->currentFrame() : nullptr;
    } catch (const std::exception&) {
        frame = nullptr;  // a frame that cannot be loaded previews as nothing
    }
    thread_->requestPreview(frame, key, rotation_);
}

// Averages the pixels per radian over the enabled cameras of the chosen station that have a
// transform, then converts to degrees. Two cameras of 2000 and 3000 average 2500 per radian, or
// about 43.6 per degree, which makes a full turn about 15708 pixels wide. If no camera counts,
// pixelsPerDegree keeps its value.
void ExportPanoramaDialog::updateResolution() {
    if (chunk == nullptr || ui_->comboGroup->currentIndex() < 0) {
        return;
    }
    const std::uint32_t key = ui_->comboGroup->currentData().toUInt();
    double sum = 0;
    int count = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        const std::shared_ptr<CameraGroup> group = camera ? camera->group() : nullptr;
        if (!group || !camera->enabled() || !camera->hasTransform() ||
            group->type() != CameraGroup::Station || group->key != key) {
            continue;
        }
        const double perRadian = 1 / camera->calibration(0).angularResolution();
        // A calibration without a positive focal length says nothing about the resolution.
        if (std::isfinite(perRadian) && perRadian > 0) {
            sum += perRadian;
            ++count;
        }
    }
    if (count > 0) {
        pixelsPerDegree = sum / count * kPanoramaPi / 180;
    }
}

// Maps degrees linearly to pixels, with X -180 at the left edge and Y -90 at the top, as
// previewReady measures them. On a picture of 384 x 192, X from -90 to 90 and Y from -45 to 45
// give a band at 96, 48 of 192 x 96. A band that is not finite or runs backwards is hidden, which
// also keeps such values out of the integer casts.
void ExportPanoramaDialog::updateRubberBand() {
    Form& f = *ui_;
    const std::array<double, 4> r = regionFromEdits();
    const bool valid = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) &&
                       std::isfinite(r[3]) && r[0] <= r[2] && r[1] <= r[3];
    if (f.checkUserRegion->isChecked() && valid) {
        // Over the picture when one is shown (centred at its own size), else the whole label.
        QRect area = f.labelPreview->rect();
        const QPixmap picture = f.labelPreview->pixmap();
        if (!picture.isNull()) {
            area = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, picture.size(),
                                       f.labelPreview->contentsRect());
        }
        const double w = area.width(), h = area.height();
        const double a = (r[0] + 180) * w / 360, b = (r[2] + 180) * w / 360;
        const double c = (r[1] + 90) * h / 180, d = (r[3] + 90) * h / 180;
        f.rubberBand->setGeometry(area.left() + static_cast<int>(a),
                                  area.top() + static_cast<int>(c), static_cast<int>(b - a),
                                  static_cast<int>(d - c));
        f.rubberBand->show();
    } else {
        f.rubberBand->hide();
    }
    // Rewritten even when the band is hidden. At 10 pixels per degree the whole sphere reads 3600
    // x 1800, and a region that runs backwards gives a negative size and so a blank field.
    f.editTotalWidth->setText(panoramaSizeText((r[2] - r[0]) * pixelsPerDegree));
    f.editTotalHeight->setText(panoramaSizeText((r[3] - r[1]) * pixelsPerDegree));
}

void ExportPanoramaDialog::previewReady(const QImage& image) {
    Form& f = *ui_;
    const QImage rgb = image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    // The bounds start inverted, so the first filled pixel sets all four. A null image has no rows
    // or columns, leaves c1 at -1 and so never reaches the divisions by w and h.
    int c0 = w, c1 = -1, r0 = h, r1 = -1;
    for (int y = 0; y < h; ++y) {
        // Scan lines are padded to 4 bytes, so a row has to be fetched by its number; only within
        // it are pixels 3 bytes apart.
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* p = row + 3 * x;
            if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
                c0 = std::min(c0, x);
                c1 = std::max(c1, x);
                r0 = std::min(r0, y);
                r1 = std::max(r1, y);
            }
        }
    }
    previewRegion = kEmptyRegion;
    if (c1 >= 0) {
        // Widened outwards to whole degrees so that no filled pixel is cut off; the + 1 takes the
        // far edge of the last pixel. With w = 384, columns 100 to 299 lie from 93.75 to 281.25
        // degrees, which becomes -87 to 102. A picture filled from edge to edge gives exactly -180
        // to 180.
        previewRegion = {std::floor(c0 * 360.0 / w) - 180, std::floor(r0 * 180.0 / h) - 90,
                         std::ceil((c1 + 1) * 360.0 / w) - 180,
                         std::ceil((r1 + 1) * 180.0 / h) - 90};
    }
    preview_ = rgb;
    f.labelPreview->clear();
    showPicture();
    f.buttonResetRegion->setEnabled(!isEmptyPanoramaBox(previewRegion));
    updateRubberBand();
}

// Scales from the kept picture, not from the pixmap on display, so repeated resizes do not blur it
// further. The aspect is kept: a 384 x 192 picture in a room of 400 x 300 becomes 400 x 200, and
// updateRubberBand then works within that centred area.
void ExportPanoramaDialog::showPicture() {
    QLabel* label = ui_->labelPreview;
    if (preview_.isNull()) {
        label->setPixmap(QPixmap());
        return;
    }
    label->setPixmap(QPixmap::fromImage(preview_.scaled(
        label->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Multiplies the row-major 3 x 3 matrix m onto the right of rotation_. For a column vector m
// therefore acts first and the earlier turns after it, so the order of the buttons matters. The
// product goes into out because the old entries are still being read while it is formed. The
// picture is then requested anew.
void ExportPanoramaDialog::turn(const std::array<double, 9>& m) {
    std::array<double, 9> out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += rotation_[static_cast<std::size_t>(3 * i + k)] *
                       m[static_cast<std::size_t>(3 * k + j)];
            }
            out[static_cast<std::size_t>(3 * i + j)] = sum;
        }
    }
    rotation_ = out;
    updatePreview();
}

// The columns of these matrices are where the axes go. This one keeps the third axis and sends the
// first to minus the second; onButtonRotateLeft uses its transpose and so undoes it.
void ExportPanoramaDialog::onButtonRotateRight() {
    turn({kCos90, 1, 0, -1, kCos90, 0, 0, 0, 1});
}

void ExportPanoramaDialog::onButtonRotateLeft() {
    turn({kCos90, -1, 0, 1, kCos90, 0, 0, 0, 1});
}

// Keeps the second axis and sends the third to the first; onButtonLeft is the transpose and sends
// it to minus the first.
void ExportPanoramaDialog::onButtonRight() {
    turn({kCos90, 0, 1, 0, 1, 0, -1, 0, kCos90});
}

void ExportPanoramaDialog::onButtonLeft() {
    turn({kCos90, 0, -1, 0, 1, 0, 1, 0, kCos90});
}

// Keeps the first axis and sends the third to the second; onButtonUp, the transpose, sends it to
// minus the second.
void ExportPanoramaDialog::onButtonDown() {
    turn({1, 0, 0, 0, kCos90, 1, 0, -1, kCos90});
}

void ExportPanoramaDialog::onButtonUp() {
    turn({1, 0, 0, 0, kCos90, -1, 0, 1, kCos90});
}

// The bounds are whole degrees, so 6 digits hold them exactly. setText does not emit textEdited,
// hence the explicit update of the band. The boundaries box is not ticked here: until it is,
// regionFromEdits still returns the whole sphere.
void ExportPanoramaDialog::onResetRegion() {
    if (isEmptyPanoramaBox(previewRegion)) {
        return;
    }
    Form& f = *ui_;
    f.editRegionX0->setText(QString::number(previewRegion[0], 'g', 6));
    f.editRegionY0->setText(QString::number(previewRegion[1], 'g', 6));
    f.editRegionX1->setText(QString::number(previewRegion[2], 'g', 6));
    f.editRegionY1->setText(QString::number(previewRegion[3], 'g', 6));
    updateRubberBand();
}

// Takes the typed width as a new resolution and lets the height follow, so a degree has the same
// size both ways: 3600 over a region of 180 x 90 degrees is 20 pixels per degree and a height of
// 1800. An empty field or 0 gives a resolution of 0 and a height of 0, which accept takes as
// derived from the photos.
void ExportPanoramaDialog::onWidthEdited() {
    const std::array<double, 4> r = regionFromEdits();
    const double perDegree = ui_->editTotalWidth->text().toDouble() / (r[2] - r[0]);
    // A region without width (or a width that is no number) leaves the resolution as it was.
    if (std::isfinite(perDegree) && perDegree >= 0) {
        pixelsPerDegree = perDegree;
        ui_->editTotalHeight->setText(panoramaSizeText((r[3] - r[1]) * pixelsPerDegree));
    }
}

// The mirror of onWidthEdited: 1800 over 90 degrees is 20 per degree, so 180 degrees become 3600
// wide. The field being typed in is not rewritten.
void ExportPanoramaDialog::onHeightEdited() {
    const std::array<double, 4> r = regionFromEdits();
    const double perDegree = ui_->editTotalHeight->text().toDouble() / (r[3] - r[1]);
    if (std::isfinite(perDegree) && perDegree >= 0) {
        pixelsPerDegree = perDegree;
        ui_->editTotalWidth->setText(panoramaSizeText((r[2] - r[0]) * pixelsPerDegree));
    }
}

void ExportPanoramaDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_) {
        return;  // a spontaneous show (the window restored): the lists stay as they are
    }
    filled_ = true;
    Form& f = *ui_;
    // The number stored with an entry, not its position, becomes target: without selected groups
    // "Active chunk" is first in the list but still carries 1.
    if (task != nullptr && !task->groups.empty()) {
        f.comboTarget->addItem(tr("Selected groups"), 0);
    }
    f.comboTarget->addItem(tr("Active chunk"), 1);
    f.comboTarget->addItem(tr("Entire workspace"), 2);
    // Adding the first entry makes it current, which would request a preview before rotation_ has
    // been taken from the task.
    f.comboGroup->blockSignals(true);
    if (chunk != nullptr) {
        const KeySet keys =
            task != nullptr && !task->groups.empty() ? task->groups : chunk->stationKeys();
        for (const std::shared_ptr<CameraGroup>& group : chunk->cameraGroupsByKeys(keys)) {
            f.comboGroup->addItem(QString::fromStdString(group->label()),
                                  QVariant::fromValue(static_cast<uint>(group->key)));
        }
    }
    f.comboGroup->blockSignals(false);
    f.editTemplate->setText(QString::fromStdString(filenameTemplate));
    f.comboTarget->setCurrentIndex(0);
    if (task != nullptr) {
        f.checkColorCorrection->setChecked(task->colorCorrection);
        // A rotation of another length, such as an empty one, is passed over and rotation_ keeps
        // its own start value.
        if (task->rotation.size() == rotation_.size()) {
            std::copy(task->rotation.begin(), task->rotation.end(), rotation_.begin());
        }
    }
    internal::resetExportFrames(f.frames, chunk);
    internal::fitToContents(this);
    // updateRubberBand writes the size fields from pixelsPerDegree, so the resolution comes first.
    // The preview is requested last, once the station list and the rotation are final.
    updateResolution();
    updateRubberBand();
    updateControls();
    updatePreview();
}

// Results gather in local variables and are written only after the last check, so a refusal leaves
// the dialog open with the task and the members as they were.
void ExportPanoramaDialog::accept() {
    Form& f = *ui_;
    std::array<double, 4> region = kEmptyRegion;
    if (f.checkUserRegion->isChecked()) {
        region = regionFromEdits();
        bool numbers = true;
        for (QLineEdit* e : {f.editRegionX0, f.editRegionY0, f.editRegionX1, f.editRegionY1}) {
            // Starts true so that a blank field passes: it stands for the whole sphere. Text that
            // does not parse is refused even when another field is blank and regionFromEdits has
            // ignored it.
            bool ok = true;
            if (!e->text().isEmpty()) {
                (void)e->text().toDouble(&ok);  // only whether it parses
            }
            numbers = numbers && ok;
        }
        // A typed "nan" parses as a number but fails these comparisons and is refused. The sides
        // must differ, so a region without width, which the band would still draw, does not pass.
        const bool inside = region[0] >= -180 && region[2] <= 180 && region[1] >= -90 &&
                            region[3] <= 90 && region[0] < region[2] && region[1] < region[3];
        if (!numbers || !inside) {
            warnUser(this, tr("The boundaries must be numbers with X from -180 to 180 and Y from "
                              "-90 to 90, the first of each pair below the second."));
            return;
        }
    }
    std::int32_t width = 0, height = 0;
    if (!readPanoramaSize(f.editTotalWidth, width) ||
        !readPanoramaSize(f.editTotalHeight, height)) {
        warnUser(this, tr("The image size must be whole numbers of pixels from 0 to %1 (0: "
                          "derived from the photos).")
                           .arg(TaskExportPanorama::kMaxSide));
        return;
    }
    const QString name = f.editTemplate->text().trimmed();
    if (f.editTemplate->isEnabled() && (name.isEmpty() || !internal::templateStaysInFolder(name))) {
        // The template is joined to the chosen folder: it must name files inside it.
        warnUser(this, tr("The filename template must name files inside the output folder."));
        return;
    }
    std::set<int> chosen;
    if (!internal::takeExportFrames(this, f.frames, chunk, chosen)) {
        return;
    }
    // The first write to a member; nothing below can refuse any more. The base accept comes last,
    // so the results are in place when the dialog reports that it was accepted.
    target = f.comboTarget->currentData().toInt();
    if (f.editTemplate->isEnabled()) {
        filenameTemplate = name.toStdString();
    }
    if (task != nullptr) {
        task->region = region;
        task->width = width;
        task->height = height;
        task->colorCorrection = f.checkColorCorrection->isChecked();
        task->rotation.assign(rotation_.begin(), rotation_.end());
    }
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
