/*
 * Presents the task's source class, angle, distance and cell size for editing and writes them back
 * on OK. The first show with a task fills the widgets; later shows keep what the user entered. The
 * slider is the one source of the angle: updateControls() mirrors it into a read-only edit, and
 * accept() reads the slider, not the text. accept() checks both numbers and the frame range before
 * it writes anything, so a refusal leaves the task and `frames` unchanged.
 */
#include "dialogs/processing/classify_ground_points_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "commands/processing/classify_ground_points_command.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// 90 steps over 45 degrees make two steps a degree, so position 31 stands for 15.5.
constexpr int kSliderSteps = 90;         // half degrees
constexpr double kSliderDegrees = 45.0;  // at the slider's end

QLineEdit* classifyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// A number of an edit without locale rules; `ok` false for no finite number.
double classifyNumber(const QLineEdit* edit, bool* ok) {
    // Trimmed text is parsed with a decimal point, so "2,5" fails. The value is returned even when
    // `ok` is false; callers must test `ok` before using it.
    const double v = edit->text().trimmed().toDouble(ok);
    *ok = *ok && std::isfinite(v);
    return v;
}

}  // namespace

ClassifyGroundPointsDialog::ClassifyGroundPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("ClassifyGroundPointsDialog");
    setWindowTitle(tr("Classify Ground Points"));
    resize(352, 352);
    auto* layout = new QVBoxLayout(this);

    auto* groupClasses = new QGroupBox(tr("Classes"), this);
    groupClasses->setObjectName("groupBox");
    auto* classes = new QGridLayout(groupClasses);
    comboFrom_ = new QComboBox(groupClasses);
    comboFrom_->setObjectName("comboFrom");
    comboTo_ = new QComboBox(groupClasses);
    comboTo_->setObjectName("comboTo");
    classes->addWidget(new QLabel(tr("From:"), groupClasses), 0, 0);
    classes->addWidget(comboFrom_, 0, 1);
    classes->addWidget(new QLabel(tr("To:"), groupClasses), 1, 0);
    classes->addWidget(comboTo_, 1, 1);
    classes->setColumnStretch(0, 1);
    classes->setColumnStretch(1, 1);
    layout->addWidget(groupClasses);

    auto* groupParams = new QGroupBox(tr("Parameters"), this);
    groupParams->setObjectName("groupBox_2");
    auto* params = new QGridLayout(groupParams);
    sliderMaxAngle_ = new QSlider(Qt::Horizontal, groupParams);
    sliderMaxAngle_->setObjectName("sliderMaxAngle");
    sliderMaxAngle_->setRange(0, kSliderSteps);
    editMaxAngle_ = classifyEdit(groupParams, "editMaxAngle");
    editMaxAngle_->setReadOnly(true);
    auto* angleRow = new QHBoxLayout;
    angleRow->addWidget(sliderMaxAngle_, 5);
    angleRow->addWidget(editMaxAngle_, 1);
    editMaxDistance_ = classifyEdit(groupParams, "editMaxDistance");
    editCellSize_ = classifyEdit(groupParams, "editCellSize");
    params->addWidget(new QLabel(tr("Max angle (deg):"), groupParams), 0, 0);
    params->addLayout(angleRow, 0, 1);
    params->addWidget(new QLabel(tr("Max distance (m):"), groupParams), 1, 0);
    params->addWidget(editMaxDistance_, 1, 1);
    params->addWidget(new QLabel(tr("Cell size (m):"), groupParams), 2, 0);
    params->addWidget(editCellSize_, 2, 1);
    params->setColumnStretch(0, 1);
    params->setColumnStretch(1, 1);
    layout->addWidget(groupParams);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    addCentredOkCancel(this, layout);

    // A fixed, disabled entry that only informs; accept() never reads this box.
    comboTo_->addItem(tr("Ground + Low Points"));
    comboTo_->setCurrentIndex(0);
    comboTo_->setEnabled(false);
    connect(sliderMaxAngle_, &QSlider::valueChanged, this,
            &ClassifyGroundPointsDialog::updateControls);
}

ClassifyGroundPointsDialog::~ClassifyGroundPointsDialog() = default;

void ClassifyGroundPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a task shown_ stays false, so a later show that has one still fills the widgets.
    if (shown_ || !task) {
        return;  // filled once: a later show adds no second list
    }
    shown_ = true;
    // -1 is the data for no restriction. It takes index 0, which shifts the named classes: class 1
    // is at index 2 when class 0 has a name.
    comboFrom_->addItem(QCoreApplication::translate("PointClasses", "Any class"), -1);
    for (int code = 0; code < kNamedPointClasses; ++code) {
        const QString name = pointClassName(code);
        if (!name.isEmpty()) {
            comboFrom_->addItem(name, code);
        }
    }
    // A class not in the list, such as 25, selects "Any class", and OK then stores -1.
    const int from = comboFrom_->findData(task->classFrom);
    comboFrom_->setCurrentIndex(from >= 0 ? from : 0);
    editCellSize_->setText(QString::number(task->cellSize, 'g', 6));
    editMaxDistance_->setText(QString::number(task->maxDistance, 'g', 6));
    // Truncated toward zero; the slider clamps what lies outside 0 to 45 degrees (NaN to 0).
    const double steps = kSliderSteps * task->maxAngle / kSliderDegrees;
    // Clamped while still a double, because converting one outside int's range is undefined. The
    // bounds lie one step beyond the slider's own: 60 degrees gives 120 steps, cut to 91, which
    // the slider sets to 90, shown as 45. 15.3 degrees gives 30.6 steps, cut to 30, shown as 15.
    sliderMaxAngle_->setValue(
        std::isfinite(steps) ? static_cast<int>(std::clamp(steps, -1.0, kSliderSteps + 1.0)) : 0);
    frameGroup_->adaptTo(chunk.get());
    if (QLayout* l = layout()) {
        // Recomputes the layout after the frame group has adapted, so that the height taken from
        // the size hint is current.
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
    // Needed besides the connection: valueChanged is not emitted when the value stays the same, so
    // an angle of 0 or less would leave the edit blank.
    updateControls();
}

void ClassifyGroundPointsDialog::updateControls() {
    editMaxAngle_->setText(
        QString::number(sliderMaxAngle_->value() * kSliderDegrees / kSliderSteps, 'g', 6));
}

void ClassifyGroundPointsDialog::accept() {
    if (!task) {
        return;
    }
    bool distanceOk = false, cellOk = false;
    // Both edits are read first but judged in turn; if both are wrong, only the distance is
    // reported.
    const double distance = classifyNumber(editMaxDistance_, &distanceOk);
    const double cell = classifyNumber(editCellSize_, &cellOk);
    if (!distanceOk || distance < 0) {
        warnUser(this, tr("Invalid max distance"));
        return;
    }
    // The limit itself passes: 1e-6 is accepted, 9e-7 and 0 are not.
    if (!cellOk || cell < kMinCellSize) {
        warnUser(this, tr("Invalid cell size"));
        return;
    }
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    task->classFrom = comboFrom_->currentIndex() >= 0 ? comboFrom_->currentData().toInt() : -1;
    task->cellSize = cell;
    task->maxDistance = distance;
    // Stores the slider's half-degree value, so a task that came with 15.3 holds 15 after OK.
    task->maxAngle = sliderMaxAngle_->value() * kSliderDegrees / kSliderSteps;
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
