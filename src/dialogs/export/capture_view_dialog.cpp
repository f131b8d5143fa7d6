/*
 * Builds the capture form, keeps width and height tied together, and does the export when OK is
 * pressed. The ratio lives in aspectRatio: the keep-ratio box sets it and the slot behind the two
 * spin boxes reads it. OK goes through the file name, the output refusal, the size limit and the
 * view in that order, then renders, encodes and writes. A failure at any of these steps returns
 * with the dialog still open; the base class's accept, which closes it, comes last.
 */
#include "dialogs/export/capture_view_dialog.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "foundation/log.h"
#include "foundation/output_path_guard.h"
#include "foundation/staged_file.h"
#include "gui/model_view/model_view.h"

namespace orb {

namespace {

// Higher than kMaxSide, so a size that is too large can be entered and gets a message in accept;
// the box itself does not cut it down.
constexpr int kCaptureSpinMaximum = 100000;

// Looks the text up in the "Errors" translation context; tr() would search the dialog's own
// context.
QString captureError(const char* text) {
    return QCoreApplication::translate("Errors", text);
}

// The picture under a temporary name beside `path`, renamed into place when complete.
bool writePicture(const QImage& picture, const QString& path) {
    // The part after the last dot picks the encoder, in lower case: "View.JPG" gives "jpg". A name
    // without a dot gives an empty suffix and ends in false here.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format != "jpg" && format != "jpeg" && format != "png" && format != "tif" &&
        format != "tiff" && format != "bmp") {
        return false;
    }
    // The picture is encoded completely in memory first, so a failing encoder returns before
    // anything is done to the target file. The array is declared before the buffer that writes
    // into it and so outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, format.constData())) {
        return false;
    }
    // Claimed as any export: never over a photo or the project's own files.
    return replaceFileWithBytes(
        path.toStdString(), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

// The widgets that the slots need after construction. The pointers do not own them: each has the
// dialog as its Qt parent and is deleted with it.
struct CaptureViewDialog::Form {
    QLineEdit* editOutputFile = nullptr;
    QSpinBox* spinResolutionW = nullptr;
    QSpinBox* spinResolutionH = nullptr;
    QCheckBox* checkKeepRatio = nullptr;
    QCheckBox* checkTransparentBackground = nullptr;
    QCheckBox* checkCaptureLabels = nullptr;
};

CaptureViewDialog::CaptureViewDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("CaptureViewDialog");
    setWindowTitle(tr("Capture View"));
    resize(484, 132);
    auto* grid = new QGridLayout(this);
    f.editOutputFile = new QLineEdit(this);
    f.editOutputFile->setObjectName("editOutputFile");
    auto* buttonBrowse = new QPushButton(tr("Browse..."), this);
    buttonBrowse->setObjectName("buttonBrowse");
    auto* fileRow = new QHBoxLayout();
    fileRow->addWidget(f.editOutputFile);
    fileRow->addWidget(buttonBrowse);
    grid->addWidget(new QLabel(tr("Output file:"), this), 0, 0);
    grid->addLayout(fileRow, 0, 1);
    // The minimum of 1 matters beyond the display: the height is the divisor when the ratio is
    // taken, so it must not become 0.
    const auto spin = [&](const char* name, const QString& tip) {
        auto* s = new QSpinBox(this);
        s->setObjectName(name);
        s->setRange(1, kCaptureSpinMaximum);
        s->setSuffix(" px");
        s->setToolTip(tip);
        s->setValue(1);
        return s;
    };
    f.spinResolutionW = spin("spinResolutionW", tr("Width"));
    f.spinResolutionH = spin("spinResolutionH", tr("Height"));
    auto* sizeRow = new QHBoxLayout();
    sizeRow->addWidget(f.spinResolutionW);
    sizeRow->addWidget(new QLabel(tr("x"), this));
    sizeRow->addWidget(f.spinResolutionH);
    sizeRow->addStretch(1);
    grid->addWidget(new QLabel(tr("Resolution:"), this), 1, 0);
    grid->addLayout(sizeRow, 1, 1);
    const auto check = [&](const char* name, const QString& text, const QString& tip, bool on) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(name);
        c->setToolTip(tip);
        c->setChecked(on);
        return c;
    };
    f.checkKeepRatio = check("checkKeepRatio", tr("Keep ratio"), tr("Keep resolution ratio"), true);
    f.checkTransparentBackground = check("checkTransparentBackground", tr("Transparent background"),
                                         tr("Set transparent background"), true);
    f.checkCaptureLabels = check("checkCaptureLabels", tr("Capture labels"),
                                 tr("Capture labels for cameras, markers, etc"), false);
    auto* optionRow = new QHBoxLayout();
    optionRow->addWidget(f.checkKeepRatio);
    optionRow->addWidget(f.checkTransparentBackground);
    optionRow->addWidget(f.checkCaptureLabels);
    optionRow->addStretch(1);
    grid->addWidget(new QLabel(tr("Options:"), this), 2, 0);
    grid->addLayout(optionRow, 2, 1);
    // The empty row 3 takes up spare height, which keeps the button row below it at the bottom
    // edge.
    grid->setRowStretch(3, 1);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    grid->addWidget(buttonBox, 4, 1);
    // Connected after the boxes have their starting values, so building the form runs none of
    // these slots.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CaptureViewDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CaptureViewDialog::reject);
    connect(buttonBrowse, &QPushButton::clicked, this, &CaptureViewDialog::onBrowse);
    connect(f.spinResolutionW, &QSpinBox::valueChanged, this,
            &CaptureViewDialog::onResolutionChanged);
    connect(f.spinResolutionH, &QSpinBox::valueChanged, this,
            &CaptureViewDialog::onResolutionChanged);
    connect(f.checkKeepRatio, &QCheckBox::toggled, this, &CaptureViewDialog::onKeepRatioToggled);
    connect(f.checkCaptureLabels, &QCheckBox::toggled, this,
            &CaptureViewDialog::onCaptureLabelsToggled);
}

// Defined here because the unique_ptr can delete Form only where that type is complete.
CaptureViewDialog::~CaptureViewDialog() = default;

// The cast gives null for a missing parent or one of another class, so callers check the result
// before using it.
ModelView* CaptureViewDialog::targetView() const {
    return view != nullptr ? view : qobject_cast<ModelView*>(parentWidget());
}

void CaptureViewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (ModelView* v = targetView()) {
        ui_->spinResolutionW->setValue(v->width());
        ui_->spinResolutionH->setValue(v->height());
    }
    // Called after the sizes are set, since the ratio comes from the boxes' current values: 1000 x
    // 500 gives 2.0. The second call brings the enabled states into line with the labels box.
    onKeepRatioToggled();
    onCaptureLabelsToggled();
}

// The ratio is taken once, from the values present at that moment, and is not recomputed on later
// edits. The -1 makes onResolutionChanged leave the other box alone.
void CaptureViewDialog::onKeepRatioToggled() {
    aspectRatio = ui_->checkKeepRatio->isChecked()
                      ? double(ui_->spinResolutionW->value()) / ui_->spinResolutionH->value()
                      : -1;
}

// Which box was edited is known only through sender(), so a direct call does nothing. The test is
// written as !(aspectRatio > 0) and therefore also returns for a NaN.
void CaptureViewDialog::onResolutionChanged(int value) {
    Form& f = *ui_;
    if ((sender() != f.spinResolutionW && sender() != f.spinResolutionH) || !(aspectRatio > 0)) {
        return;
    }
    // Without the blockers, setting the other box would enter this slot again and change the box
    // being edited: at ratio 3, width 100 gives height 33, which would come back as width 99.
    const QSignalBlocker blockW(f.spinResolutionW);
    const QSignalBlocker blockH(f.spinResolutionH);
    // Truncated toward zero; the ratio itself is kept, so repeated edits do not drift.
    if (sender() == f.spinResolutionW) {
        // The box's own range raises a result of 0: at ratio 2, width 1 gives 0.5, cut to 0 and
        // shown as 1.
        f.spinResolutionH->setValue(static_cast<int>(value / aspectRatio));
    } else {
        f.spinResolutionW->setValue(static_cast<int>(value * aspectRatio));
    }
}

// Only the enabled state changes. The values and ticks stay, and accept still reads them from the
// disabled boxes.
void CaptureViewDialog::onCaptureLabelsToggled() {
    const bool free = !ui_->checkCaptureLabels->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_->checkKeepRatio, ui_->spinResolutionW,
                                         ui_->spinResolutionH, ui_->checkTransparentBackground}) {
        w->setEnabled(free);
    }
}

void CaptureViewDialog::onBrowse() {
    const std::string path = askOutputPlace(
        this, false, QString(),
        "JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)", "export");
    // An empty path means that no file was chosen; the name already in the field is then kept.
    if (!path.empty()) {
        ui_->editOutputFile->setText(QString::fromStdString(path));
    }
}

void CaptureViewDialog::accept() {
    Form& f = *ui_;
    if (f.editOutputFile->text().isEmpty()) {
        // Asks once per press of OK; a second look at the field tells whether a name was given.
        onBrowse();
        if (f.editOutputFile->text().isEmpty()) {
            return;
        }
    }
    const QString path = f.editOutputFile->text();
    // Never over a photo or the open project's own files, before anything is rendered.
    if (const std::string refusal = outputRefusal({path.toUtf8().toStdString()});
        !refusal.empty()) {
        warnUser(this, QString::fromUtf8(refusal.c_str()));
        return;
    }
    const int width = f.spinResolutionW->value();
    const int height = f.spinResolutionH->value();
    const bool labels = f.checkCaptureLabels->isChecked();
    // With labels the view is taken at its window size, so the numbers in the boxes are not
    // checked. Both limits are inclusive: 16384 x 8192 is exactly 2^27 and passes, 16384 x 8193
    // does not.
    if (!labels &&
        (width > kMaxSide || height > kMaxSide || std::int64_t{width} * height > kMaxPixels)) {
        // The division is in whole numbers, so 134,217,728 pixels appear as 134 megapixels.
        warnUser(this, tr("The picture may be at most %1 pixels a side and %2 "
                          "megapixels in all.")
                           .arg(kMaxSide)
                           .arg(kMaxPixels / 1000000));
        return;
    }
    ModelView* v = targetView();
    if (v == nullptr) {
        return;
    }
    const int flags =
        (labels ? ModelView::CaptureWindow : 0) |
        (f.checkTransparentBackground->isChecked() ? ModelView::CaptureTransparent : 0);
    const QImage picture = v->captureView(width, height, flags, -1, -1);
    if (picture.isNull()) {
        warnUser(this, captureError("Can't capture image"));
        return;
    }
    if (!writePicture(picture, path)) {
        warnUser(this, captureError("Can't save image"));
        return;
    }
    logOut() << "Image saved to " << path.toStdString() << std::endl;
    QDialog::accept();
}

}  // namespace orb
