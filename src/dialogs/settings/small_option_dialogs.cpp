/*
 * Builds each option form in code and carries its values between the public members and the
 * widgets. The opener constructs a dialog, sets those members and runs it; showEvent then copies
 * them into the controls, and accept copies the controls back before QDialog::accept closes the
 * form. Where a number is typed, accept first reads it into a local, and a refused text shows a
 * warning and returns early, so the dialog stays open with its members as they were. The helpers
 * at the top give the forms the same skeleton. The two frame range dialogs share one base form and
 * its reading routine, while the smoothing and undistortion forms hand their frame choice to a
 * FrameRangeGroup.
 */
#include "dialogs/settings/small_option_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/typed_number.h"
#include "dialogs/settings/dialog_shell.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// Slider ends of the frame rate.
constexpr int kRateSliderMin = -8;
// Also the highest rate the dialog can return, because positions from 1 up equal their rate.
constexpr int kRateSliderMax = 100;

// The vertical layout of every form: the boxes, a spacer, then OK and Cancel centred.
QVBoxLayout* optionFormLayout(QDialog* dialog, const char* objectName, const char* title, int w,
                              int h) {
    // The object name serves as translation context too: readFrames takes it back from the dialog
    // to translate its field names. A dialog renamed after construction would look them up in
    // another context and, with no entry there, show the untranslated source text.
    if (dialog->objectName().isEmpty()) {
        dialog->setObjectName(QString::fromLatin1(objectName));
    }
    dialog->setWindowTitle(QCoreApplication::translate(objectName, title));
    dialog->resize(w, h);
    // Passing the dialog installs this as its top-level layout, the one fitHeight later reaches
    // through dialog->layout().
    auto* layout = new QVBoxLayout(dialog);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    return layout;
}

// Hands back two objects: the box as the result and, through `grid`, the layout installed in it.
// The caller fills the grid and must still add the box to the form's vertical layout. Qt parentage
// owns both, so nothing here is deleted by hand.
QGroupBox* optionGroup(QDialog* dialog, const char* context, const char* name, const char* title,
                       QGridLayout*& grid) {
    auto* group = new QGroupBox(QCoreApplication::translate(context, title), dialog);
    group->setObjectName(QString::fromLatin1(name));
    grid = new QGridLayout(group);
    return group;
}

QLabel* optionLabel(QWidget* parent, const char* context, const char* name, const char* text) {
    auto* label = new QLabel(QCoreApplication::translate(context, text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* optionEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// Shrinks the dialog to its least height at its current width (a hidden box leaves no gap).
void fitHeight(QDialog* dialog) {
    // Forces a pending layout pass now. Without it the size hint on the next line could still
    // count a box that was hidden a moment ago.
    dialog->layout()->activate();
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
}

// The texts of this file's labels, translated in their dialog's context.
QString optionText(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

}  // namespace

// --- SmoothModelDialog ---

SmoothModelDialog::SmoothModelDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "SmoothModelDialog";
    QVBoxLayout* layout = optionFormLayout(this, context, "Smooth Mesh", 353, 213);
    QGridLayout* grid = nullptr;
    QGroupBox* group = optionGroup(this, context, "groupBox", "Parameters", grid);
    grid->addWidget(optionLabel(group, context, "label_2", "Passes:"), 0, 0);
    spinSmoothPasses_ = new QSpinBox(group);
    spinSmoothPasses_->setObjectName(QStringLiteral("spinSmoothPasses"));
    // The spin box keeps its value inside this range, so a task holding 0 passes is shown as 1,
    // and OK then writes 1 back. With no task the box starts at 1.
    spinSmoothPasses_->setRange(1, 100);
    spinSmoothPasses_->setSingleStep(1);
    grid->addWidget(spinSmoothPasses_, 0, 1);
    layout->addWidget(group);
    frameChoice_ = std::make_unique<FrameRangeGroup>(this, context);
    layout->addWidget(frameChoice_->group);
    addCentredOkCancel(this, layout);
}

// Defined here rather than in the header because unique_ptr needs the complete FrameRangeGroup to
// delete it, and the header only forward-declares that type.
SmoothModelDialog::~SmoothModelDialog() = default;

// Filling happens on show, not in the constructor, because the opener sets `task` and `chunk`
// after construction. The height is fitted last, since adapting the frame box to the chunk can
// hide it.
void SmoothModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task != nullptr) {
        spinSmoothPasses_->setValue(task->passes);
    }
    frameChoice_->adaptTo(chunk);
    fitHeight(this);
}

// The passes go straight into the borrowed task, while the frame set is left in `frames` for the
// opener to fetch. Without a task the frames are still delivered.
void SmoothModelDialog::accept() {
    if (task != nullptr) {
        task->passes = spinSmoothPasses_->value();
    }
    frames = frameChoice_->chosen(chunk);
    QDialog::accept();
}

// --- SplitChunkDialog and TrackMarkersDialog ---

FrameRangeDialog::FrameRangeDialog(QWidget* parent, const char* objectName, const char* title)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    QVBoxLayout* layout = optionFormLayout(this, objectName, title, 352, 135);
    QGridLayout* grid = nullptr;
    QGroupBox* group = optionGroup(this, objectName, "groupBox", "Parameters", grid);
    grid->addWidget(optionLabel(group, objectName, "label", "Starting frame:"), 0, 0);
    editFrameStart_ = optionEdit(group, "editFrameStart");
    grid->addWidget(editFrameStart_, 0, 1);
    grid->addWidget(optionLabel(group, objectName, "label_7", "Ending frame:"), 1, 0);
    editFrameEnd_ = optionEdit(group, "editFrameEnd");
    grid->addWidget(editFrameEnd_, 1, 1);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
}

void FrameRangeDialog::updateControls() {}

// Writes `start` and `end` only when both fields have been read, so a caller's variables keep
// their values on failure. The translation context is held in a named QByteArray because
// optionText takes a bare pointer, which must stay valid through both calls.
bool FrameRangeDialog::readFrames(std::int32_t& start, std::int32_t& end) {
    // Frame numbers are 1-based; an index fits the 32 bits of the tasks' frames.
    const QByteArray context = objectName().toLatin1();  // the form's translation context
    long long first = 0;
    long long last = 0;
    QString why;
    // The || stops at the first refused field, so `why` describes that one and the user sees a
    // single warning even when both texts are bad.
    if (!readTypedWhole(editFrameStart_, optionText(context.constData(), "Starting frame"), 1,
                        kLastFrameNumber, first, why) ||
        !readTypedWhole(editFrameEnd_, optionText(context.constData(), "Ending frame"), 1,
                        kLastFrameNumber, last, why)) {
        dialogShell().showWarning(this, why);
        return false;
    }
    // Typed 5 and 10 become indices 4 and 9. The largest accepted number, 2147483647, becomes
    // 2147483646, so neither cast can lose bits, and the lower limit of 1 keeps the indices from
    // going negative.
    start = static_cast<std::int32_t>(first - 1);
    end = static_cast<std::int32_t>(last - 1);
    return true;
}

SplitChunkDialog::SplitChunkDialog(QWidget* parent)
    : FrameRangeDialog(parent, "SplitChunkDialog", "Split Chunk") {}

void SplitChunkDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editFrameStart_->setText(QString::number(frameStart + 1));
    editFrameEnd_->setText(QString::number(frameEnd + 1));
}

// Both numbers go through locals, so one good field beside a refused one changes neither
// frameStart nor frameEnd.
void SplitChunkDialog::accept() {
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!readFrames(start, end)) {
        return;
    }
    frameStart = start;
    frameEnd = end;
    QDialog::accept();
}

TrackMarkersDialog::TrackMarkersDialog(QWidget* parent)
    : FrameRangeDialog(parent, "TrackMarkersDialog", "Track Markers") {}

void TrackMarkersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task != nullptr) {
        // Widened to 64 bits before adding 1, because a 32-bit frame of 2147483647 would otherwise
        // overflow.
        editFrameStart_->setText(QString::number(std::int64_t(task->frameStart) + 1));
        editFrameEnd_->setText(QString::number(std::int64_t(task->frameEnd) + 1));
    }
}

// Follows the same path as the split dialog, but the result lands in the borrowed task. Without a
// task the entries are still checked and then dropped.
void TrackMarkersDialog::accept() {
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!readFrames(start, end)) {
        return;
    }
    if (task != nullptr) {
        task->frameStart = start;
        task->frameEnd = end;
    }
    QDialog::accept();
}

// --- ThinPointsDialog ---

ThinPointsDialog::ThinPointsDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "ThinPointsDialog";
    QVBoxLayout* layout = optionFormLayout(this, context, "Thin Point Cloud", 352, 108);
    QGridLayout* grid = nullptr;
    QGroupBox* group = optionGroup(this, context, "groupGeneral", "General", grid);
    grid->addWidget(optionLabel(group, context, "label", "Tie point limit:"), 0, 0);
    editTiepointLimit_ = optionEdit(group, "editTiepointLimit");
    grid->addWidget(editTiepointLimit_, 0, 1);
    // Equal stretch gives the label and the edit half of the width each.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
}

void ThinPointsDialog::resizeToContents() {
    fitHeight(this);
}

void ThinPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editTiepointLimit_->setText(QString::number(tiepointLimit));
    resizeToContents();
}

void ThinPointsDialog::accept() {
    long long limit = 0;
    // The accepted range ends at the largest int, which makes the later cast to int lossless. Zero
    // is a valid entry, while a negative number is refused.
    if (QString why;
        !readTypedWhole(editTiepointLimit_, optionText("ThinPointsDialog", "Tie point limit"), 0,
                        std::numeric_limits<int>::max(), limit, why)) {
        dialogShell().showWarning(this, why);
        return;
    }
    tiepointLimit = static_cast<int>(limit);
    QDialog::accept();
}

// --- TimelineSettingsDialog ---

TimelineSettingsDialog::TimelineSettingsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "TimelineSettingsDialog";
    QVBoxLayout* layout = optionFormLayout(this, context, "Timeline Settings", 352, 112);
    QGridLayout* grid = nullptr;
    QGroupBox* group = optionGroup(this, context, "groupBox", "Parameters", grid);
    grid->addWidget(optionLabel(group, context, "label", "Frame rate:"), 0, 0);
    sliderFrameRate_ = new QSlider(Qt::Horizontal, group);
    sliderFrameRate_->setObjectName(QStringLiteral("sliderFrameRate"));
    grid->addWidget(sliderFrameRate_, 0, 1);
    editFrameRate_ = optionEdit(group, "editFrameRate");
    editFrameRate_->setFixedWidth(40);
    grid->addWidget(editFrameRate_, 0, 2);
    layout->addWidget(group);
    addCentredOkCancel(this, layout);
    sliderFrameRate_->setRange(kRateSliderMin, kRateSliderMax);
    // The two controls drive each other without looping. textEdited fires only for the user's
    // typing, not for setText, so text written from the slider does not come back here. In the
    // other direction, updateFrameRatePosition blocks the slider's signal.
    connect(editFrameRate_, &QLineEdit::textEdited, this,
            &TimelineSettingsDialog::updateFrameRatePosition);
    connect(sliderFrameRate_, &QSlider::valueChanged, this,
            &TimelineSettingsDialog::updateFrameRateText);
}

float TimelineSettingsDialog::rateOfPosition(int position) {
    // The offset of 9 joins the two scales without a gap: position -8 gives 1/10 = 0.1, position 0
    // gives 9/10 = 0.9, and position 1 gives 1.
    return position > 0 ? float(position) : float(position + 9) / 10.0f;
}

int TimelineSettingsDialog::positionOfRate(float rate) {
    // Plus infinity passes this test and ends at the top position below. A NaN has to leave here,
    // as it fails each comparison that follows.
    if (!std::isfinite(rate) && !(rate > 0)) {
        return 1;  // NaN or minus infinity: no rate
    }
    int position = 1;
    if (rate >= 1) {
        // The upper limit is compared as a float before the conversion, since turning a float too
        // large for an int into one is undefined. A rate of 29.97 gives position 29.
        position = rate >= float(kRateSliderMax) ? kRateSliderMax : int(rate);
    } else if (rate > 0) {
        // Truncates to whole tenths: 0.25 gives int(2.5) - 9 = -7, which rateOfPosition turns back
        // into 0.2.
        position = int(rate * 10.0f) - 9;
    }
    // Matters for rates below 0.1: 0.05 gives int(0.5) - 9 = -9, which is raised to -8, the
    // position of 0.1.
    return std::clamp(position, kRateSliderMin, kRateSliderMax);
}

void TimelineSettingsDialog::updateFrameRatePosition() {
    double rate = 0;
    // Runs at each keystroke, so a refusal is silent: the reason is discarded, and no field name
    // is passed for it.
    if (QString why; !readTypedNumber(editFrameRate_, QString(), kAboveZero, rate, why)) {
        return;  // no rate yet (a field emptied to type anew): the slider stays
    }
    // Without the blocker, moving the slider would run updateFrameRateText, and a typed 0.25 would
    // turn into 0.2 under the user's cursor.
    const QSignalBlocker blocker(sliderFrameRate_);  // the text being typed stays as it is
    sliderFrameRate_->setValue(positionOfRate(static_cast<float>(rate)));
}

void TimelineSettingsDialog::updateFrameRateText() {
    editFrameRate_->setText(QString::number(rateOfPosition(sliderFrameRate_->value()), 'g', 6));
}

void TimelineSettingsDialog::updateControls() {}

void TimelineSettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editFrameRate_->setText(QString::number(frameRate, 'g', 6));
    // Called by hand because setText does not emit textEdited, so the slider would otherwise not
    // follow the text just set.
    updateFrameRatePosition();
}

void TimelineSettingsDialog::accept() {
    double typed = 0;
    // The typed number is read only to refuse bad text; its value is not stored. This check is
    // needed because the slider keeps its last position while the text is unreadable, and OK would
    // otherwise take that stale rate.
    if (QString why;
        !readTypedNumber(editFrameRate_, optionText("TimelineSettingsDialog", "Frame rate"),
                         kAboveZero, typed, why)) {
        dialogShell().showWarning(this, why);
        return;
    }
    // The slider already follows the accepted text, so a typed 25.5 stands at position 25 and 25
    // is stored.
    frameRate = rateOfPosition(sliderFrameRate_->value());
    QDialog::accept();
}

// --- UndistortPhotosDialog ---

UndistortPhotosDialog::UndistortPhotosDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const char* context = "UndistortPhotosDialog";
    QVBoxLayout* layout = optionFormLayout(this, context, "Undistort Photos", 352, 361);
    QGridLayout* grid = nullptr;
    QGroupBox* group = optionGroup(this, context, "groupBox", "Parameters", grid);
    // Each check box spans all three columns, while the template row below puts its label in
    // column 0 and its edit across columns 1 and 2.
    const auto check = [&](const char* name, const char* text, int row) {
        auto* box = new QCheckBox(QCoreApplication::translate(context, text), group);
        box->setObjectName(QString::fromLatin1(name));
        grid->addWidget(box, row, 0, 1, 3);
        return box;
    };
    checkDistortions_ = check("checkDistortions", "Correct distortions", 0);
    checkFixPrincipalPoint_ = check("checkFixPrincipalPoint", "Center principal point", 1);
    checkSquarePixels_ = check("checkSquarePixels", "Square pixels", 2);
    grid->addWidget(optionLabel(group, context, "label_2", "Filename template:"), 3, 0);
    editTemplate_ = optionEdit(group, "editTemplate");
    grid->addWidget(editTemplate_, 3, 1, 1, 2);
    layout->addWidget(group);

    QGridLayout* scope = nullptr;
    QGroupBox* applyTo = optionGroup(this, context, "groupBox_3", "Apply to", scope);
    scope->setObjectName(QStringLiteral("gridLayout_4"));
    const auto radio = [&](const char* name, const char* text, int row, int column) {
        // Having `applyTo` as their common parent makes these buttons exclusive among themselves,
        // so checking one clears the others.
        auto* button = new QRadioButton(QCoreApplication::translate(context, text), applyTo);
        button->setObjectName(QString::fromLatin1(name));
        scope->addWidget(button, row, column);
        return button;
    };
    radioCamerasAll_ = radio("radioCamerasAll", "All cameras", 0, 0);
    radioCamerasWorkspace_ = radio("radioCamerasWorkspace", "Entire workspace", 0, 1);
    radioCamerasSelection_ = radio("radioCamerasSelection", "Selected cameras", 1, 0);
    radioCamerasCurrent_ = radio("radioCamerasCurrent", "Current photo", 1, 1);
    layout->addWidget(applyTo);

    frameChoice_ = std::make_unique<FrameRangeGroup>(this, context);
    layout->addWidget(frameChoice_->group);
    addCentredOkCancel(this, layout);
    // Watching this one button is enough: it toggles both when it is chosen and when another
    // choice clears it.
    connect(radioCamerasCurrent_, &QRadioButton::toggled, this,
            &UndistortPhotosDialog::updateControls);
}

UndistortPhotosDialog::~UndistortPhotosDialog() = default;

void UndistortPhotosDialog::updateControls() {
    editTemplate_->setEnabled(!radioCamerasCurrent_->isChecked());
}

// The preselection takes the narrowest scope on offer: the current photo, then the selected
// cameras, then all cameras. "Entire workspace" is never preselected; the user has to pick it.
void UndistortPhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioCamerasCurrent_->setEnabled(currentPhotoAvailable);
    radioCamerasSelection_->setEnabled(selectionAvailable);
    if (currentPhotoAvailable) {
        radioCamerasCurrent_->setChecked(true);
    } else if (selectionAvailable) {
        radioCamerasSelection_->setChecked(true);
    } else {
        radioCamerasAll_->setChecked(true);
    }
    // Shown as a fixed choice: ticked, greyed out and not read back by accept.
    checkDistortions_->setChecked(true);
    checkDistortions_->setEnabled(false);
    if (task != nullptr) {
        checkFixPrincipalPoint_->setChecked(task->fixPrincipalPoint);
        checkSquarePixels_->setChecked(task->fixPixelAspect);
    }
    editTemplate_->setText(QString::fromUtf8(filenameTemplate.c_str()));
    frameChoice_->adaptTo(chunk);
    fitHeight(this);
    // Needed besides the toggled connection, which stays silent when the preselection leaves the
    // "Current photo" button in the state it already had.
    updateControls();
}

void UndistortPhotosDialog::accept() {
    // "All cameras" has no test of its own and is the final fallback, 2. Choosing "Entire
    // workspace" fails the first test, passes the second and gives 3.
    cameraMode = radioCamerasSelection_->isChecked()   ? 1
                 : radioCamerasWorkspace_->isChecked() ? 3
                 : radioCamerasCurrent_->isChecked()   ? 0
                                                       : 2;
    if (task != nullptr) {
        task->fixPrincipalPoint = checkFixPrincipalPoint_->isChecked();
        task->fixPixelAspect = checkSquarePixels_->isChecked();
    }
    // Stored as UTF-8, matching the fromUtf8 in showEvent, so non-ASCII characters in a template
    // survive reopening the dialog.
    filenameTemplate = editTemplate_->text().toUtf8().toStdString();
    frames = frameChoice_->chosen(chunk);
    QDialog::accept();
}

// `rate` is written only after OK; on Cancel the caller's value stays untouched and the result is
// false.
bool editTimelineFrameRate(QWidget* parent, float& rate) {
    TimelineSettingsDialog dialog(parent);
    dialog.frameRate = rate;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    rate = dialog.frameRate;
    return true;
}

}  // namespace orb
