/*
 * Builds the Build DEM form and keeps its fields, the task and two estimates in step. Showing the
 * dialog fills the source list from the current frame; resetRegion then fills the bounds and goes
 * on to updateResolution, which starts or reuses the estimate for the chosen source and ends in
 * updateTotalSize. updateControls reads the projection and classes from the task, not from
 * widgets, so the slots that change them store them there first. accept checks the remaining
 * fields before it writes them. The task and the chunk must be set before the dialog is shown.
 */
#include "dialogs/processing/build_dem_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/framework/abstract_command.h"
#include "crs/coordinate_transform.h"
#include "dialogs/processing/internal/coordinate_system_choice.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/data_source.h"
#include "document/model/frame.h"
#include "tasks/elevation_tasks.h"
#include "tasks/interpolation.h"

namespace orb {

namespace {

// Marks an empty box: minimums start at +max and maximums at -max, so the first finite coordinate
// replaces both, and a box nobody filled is recognised by its minimum lying above its maximum.
constexpr double kDemNoBound = std::numeric_limits<double>::max();

QLineEdit* demEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// The interpolation entries, "Disabled" only where `disabled` (a DEM of the dense cloud or the
// mesh may keep its holes).
void addDemInterpolations(QComboBox& box, bool disabled) {
    // Each entry carries its interpolation code as item data, because the index shifts with the
    // list: Enabled is at index 1 when Disabled is present and at index 0 when it is not.
    if (disabled) {
        box.addItem(BuildDemDialog::tr("Disabled"), interpolationCode(Interpolation::Disabled));
    }
    box.addItem(BuildDemDialog::tr("Enabled (default)"), interpolationCode(Interpolation::Enabled));
    box.addItem(BuildDemDialog::tr("Extrapolated"), interpolationCode(Interpolation::Extrapolated));
}

}  // namespace

// Creates the widgets and connects them; nothing here needs the task or the chunk. The source
// entries added at the end are replaced in showEvent by those the frame really has.
BuildDemDialog::BuildDemDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName("BuildDemDialog");
    }
    setWindowTitle(tr("Build DEM"));
    resize(385, 490);
    auto* layout = new QVBoxLayout(this);

    auto* groupCrs = new QGroupBox(tr("Coordinate System"), this);
    auto* crsLayout = new QVBoxLayout(groupCrs);
    comboCoordinates_ = new internal::CoordinateSystemChoice(groupCrs);
    comboCoordinates_->setObjectName("comboCoordinates");
    checkNorthUp_ = new QCheckBox(tr("Use North Up orientation"), groupCrs);
    checkNorthUp_->setObjectName("checkNorthUp");
    crsLayout->addWidget(comboCoordinates_);
    crsLayout->addWidget(checkNorthUp_);
    layout->addWidget(groupCrs);

    auto* groupParams = new QGroupBox(tr("Parameters"), this);
    auto* params = new QGridLayout(groupParams);
    comboSourceData_ = new QComboBox(groupParams);
    comboSourceData_->setObjectName("comboSourceData");
    comboInterpolation_ = new QComboBox(groupParams);
    comboInterpolation_->setObjectName("comboInterpolation");
    labelClasses_ = new QLabel(groupParams);
    labelClasses_->setObjectName("labelClasses");
    buttonSelectClasses_ = new QPushButton(tr("Select..."), groupParams);
    buttonSelectClasses_->setObjectName("buttonSelectClasses");
    params->addWidget(new QLabel(tr("Source data:"), groupParams), 0, 0);
    params->addWidget(comboSourceData_, 0, 1, 1, 2);
    params->addWidget(new QLabel(tr("Interpolation:"), groupParams), 1, 0);
    params->addWidget(comboInterpolation_, 1, 1, 1, 2);
    params->addWidget(new QLabel(tr("Point classes:"), groupParams), 2, 0);
    params->addWidget(labelClasses_, 2, 1);
    params->addWidget(buttonSelectClasses_, 2, 2);
    params->setColumnStretch(1, 1);
    layout->addWidget(groupParams);

    auto* groupRegion = new QGroupBox(tr("Region"), this);
    auto* region = new QGridLayout(groupRegion);
    checkUserRegion_ = new QCheckBox(tr("Setup boundaries:"), groupRegion);
    checkUserRegion_->setObjectName("checkUserRegion");
    editRegionX0_ = demEdit(groupRegion, "editRegionX0");
    editRegionX1_ = demEdit(groupRegion, "editRegionX1");
    editRegionY0_ = demEdit(groupRegion, "editRegionY0");
    editRegionY1_ = demEdit(groupRegion, "editRegionY1");
    buttonResetRegion_ = new QPushButton(tr("Reset"), groupRegion);
    buttonResetRegion_->setObjectName("buttonResetRegion");
    editResolution_ = demEdit(groupRegion, "editResolution");
    editResolution_->setReadOnly(true);
    editTotalWidth_ = demEdit(groupRegion, "editTotalWidth");
    editTotalWidth_->setReadOnly(true);
    editTotalHeight_ = demEdit(groupRegion, "editTotalHeight");
    editTotalHeight_->setReadOnly(true);
    region->addWidget(checkUserRegion_, 0, 0);
    region->addWidget(editRegionX0_, 0, 1);
    region->addWidget(new QLabel("-", groupRegion), 0, 2);
    region->addWidget(editRegionX1_, 0, 3);
    region->addWidget(new QLabel("X", groupRegion), 0, 4);
    region->addWidget(buttonResetRegion_, 1, 0);
    region->addWidget(editRegionY0_, 1, 1);
    region->addWidget(new QLabel("-", groupRegion), 1, 2);
    region->addWidget(editRegionY1_, 1, 3);
    region->addWidget(new QLabel("Y", groupRegion), 1, 4);
    region->addWidget(new QLabel(tr("Resolution (m/pix):"), groupRegion), 2, 0);
    region->addWidget(editResolution_, 2, 1, 1, 3);
    region->addWidget(new QLabel(tr("Total size (pix):"), groupRegion), 3, 0);
    region->addWidget(editTotalWidth_, 3, 1);
    region->addWidget(new QLabel("x", groupRegion), 3, 2);
    region->addWidget(editTotalHeight_, 3, 3);
    layout->addWidget(groupRegion);

    frameGroup_.build(this, "BuildDemDialog");
    layout->addWidget(frameGroup_.group);
    addCentredOkCancel(this, layout);

    // Filled before the signals are connected: the first item moves the current index from -1 to
    // 0, which would otherwise run onSourceDataChanged and start a resolution estimate from the
    // constructor.
    comboSourceData_->addItem(tr("Sparse cloud"), 0);
    comboSourceData_->addItem(tr("Dense cloud"), 1);
    comboSourceData_->addItem(tr("Mesh"), 2);
    addDemInterpolations(*comboInterpolation_, true);

    connect(buttonResetRegion_, &QPushButton::clicked, this, &BuildDemDialog::resetRegion);
    connect(comboCoordinates_, &internal::CoordinateSystemChoice::coordinateSystemChanged, this,
            &BuildDemDialog::onCoordinateSystemChanged);
    connect(checkUserRegion_, &QCheckBox::toggled, this, &BuildDemDialog::updateControls);
    connect(comboSourceData_, &QComboBox::currentIndexChanged, this,
            &BuildDemDialog::onSourceDataChanged);
    connect(buttonSelectClasses_, &QPushButton::clicked, this, &BuildDemDialog::onSelectClasses);
    // textEdited fires for the user's typing but not for setText, so the bounds written by
    // resetRegion do not turn the Reset button back on.
    for (QLineEdit* edit : {editRegionX0_, editRegionX1_, editRegionY0_, editRegionY1_}) {
        connect(edit, &QLineEdit::textEdited, this, &BuildDemDialog::onRegionModified);
    }
    connect(editResolution_, &QLineEdit::textEdited, this, &BuildDemDialog::onResolutionModified);
}

// Returns the code stored with the entry, not its index: for a frame with just a dense cloud and a
// mesh, index 0 gives code 1. With nothing selected the result is -1.
int BuildDemDialog::currentSource() const {
    return comboSourceData_->currentIndex() >= 0 ? comboSourceData_->currentData().toInt() : -1;
}

// Refills the form from the task and the current frame on each show. The controls are updated
// before resetRegion, which may run the resolution job, and the resize comes last so that it takes
// in the widgets shown or hidden on the way.
void BuildDemDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // If an entry was selected, clearing reports index -1 and so runs onSourceDataChanged; with no
    // source the estimate returns 0 at once and no job is started.
    comboSourceData_->clear();
    if (!task) {
        return;
    }
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (frame) {
        // Without the blocker the first entry added would start an estimate for a source the task
        // may not want. resetRegion below asks for the estimate once, after the selection is
        // settled.
        const QSignalBlocker quiet(comboSourceData_);
        if (frame->hasPointCloud()) {
            comboSourceData_->addItem(tr("Sparse cloud"), 0);
        }
        if (frame->hasDenseCloud()) {
            comboSourceData_->addItem(tr("Dense cloud"), 1);
        }
        if (frame->hasModel()) {
            comboSourceData_->addItem(tr("Mesh"), 2);
        }
        const int index =
            comboSourceData_->findData(dataSourceCode(task->sourceData, kElevationSourceCodes));
        // A task source the frame does not have falls back to the first entry; an empty list stays
        // at -1.
        comboSourceData_->setCurrentIndex(index >= 0 ? index
                                                     : (comboSourceData_->count() > 0 ? 0 : -1));
    }
    // Enabled is in the list for every source, so updateControls can carry this choice over
    // whichever source is selected.
    comboInterpolation_->setCurrentIndex(
        comboInterpolation_->findData(interpolationCode(Interpolation::Enabled)));
    comboCoordinates_->setCoordinateSystem(task->projection);
    // A task in a local system keeps it: the chooser is locked rather than offering systems to
    // convert to.
    comboCoordinates_->setEnabled(!task->projection.isLocal());
    checkNorthUp_->setChecked(task->northUp);
    updateControls();
    resetRegion();
    frameGroup_.adaptTo(chunk.get());
    resizeToContents();
}

// Fits the height to the contents and keeps the width. The layout is activated first so that the
// size hint reflects widgets that have just been shown or hidden.
void BuildDemDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

// Brings the widgets in line with the selected source, the region check box and the task's
// projection and classes. It starts no estimate, so slots may call it freely.
void BuildDemDialog::updateControls() {
    if (!task) {
        return;
    }
    const int source = currentSource();
    // Read before the list is cleared below, which would lose the selection.
    int interpolation = comboInterpolation_->currentIndex() >= 0
                            ? comboInterpolation_->currentData().toInt()
                            : interpolationCode(Interpolation::Disabled);
    {
        const QSignalBlocker quiet(comboInterpolation_);
        comboInterpolation_->clear();
        // A DEM of the tie points must fill its holes.
        const bool disabled = source == 1 || source == 2;
        // Switching from Mesh with Disabled to Sparse cloud gets here: the new list has no
        // Disabled entry, findData would return -1 and the box would show nothing, so the choice
        // becomes Enabled.
        if (!disabled && interpolation == interpolationCode(Interpolation::Disabled)) {
            interpolation = interpolationCode(Interpolation::Enabled);
        }
        addDemInterpolations(*comboInterpolation_, disabled);
        comboInterpolation_->setCurrentIndex(comboInterpolation_->findData(interpolation));
    }
    std::set<int> classes(task->classes.begin(), task->classes.end());
    // Sources other than the dense cloud show the text for an empty set; the task's own classes
    // are kept and reappear when the dense cloud is chosen again.
    labelClasses_->setText(pointClassesText(source == 1 ? classes : std::set<int>{}));
    buttonSelectClasses_->setEnabled(source == 1);
    for (QLineEdit* edit : {editRegionX0_, editRegionX1_, editRegionY0_, editRegionY1_}) {
        edit->setEnabled(checkUserRegion_->isChecked());
    }
    const int method = task->projection.projectionMethod();
    // Hiding the box does not uncheck it, and accept reads its state either way.
    checkNorthUp_->setVisible(task->projection.isProjected() &&
                              (method == 11 || method == 16));  // south-orientated TM, Krovak
}

std::array<double, 6> BuildDemDialog::estimateRegion(const CoordinateSystem& crs) const {
    std::array<double, 6> box = {kDemNoBound,  kDemNoBound,  kDemNoBound,
                                 -kDemNoBound, -kDemNoBound, -kDemNoBound};
    if (!chunk) {
        return box;
    }
    const Matrix4x4 matrix = chunk->frameBase()->transform().matrix();
    CoordinateTransform transform;
    // A local system has no coordinate reference to convert to, so the chunk's matrix alone places
    // the corners.
    if (crs.isLocal()) {
        transform.setMatrix(matrix);
    } else {
        transform.set(matrix, crs, Matrix4x4::identity());
    }
    const Region region = chunk->frameBase()->region();
    if (region.size.x == 0 && region.size.y == 0 && region.size.z == 0) {
        return box;
    }
    // All eight corners are needed, because the region may be rotated against the output axes. A
    // unit square turned by 45 degrees spans about 1.41 in x, which two opposite corners alone
    // need not show.
    for (int k = 0; k < 8; ++k) {
        const vector3<double> p = transform.transformPoint(region.corner(k));
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::min(box[2], p.z);
        box[3] = std::max(box[3], p.x);
        box[4] = std::max(box[4], p.y);
        box[5] = std::max(box[5], p.z);
    }
    return box;
}

// Puts the estimated bounds back into the fields, then refreshes the resolution and the total
// size. A failed or empty estimate returns early and leaves the fields as they are.
void BuildDemDialog::resetRegion() {
    if (!task) {
        return;
    }
    std::array<double, 6> box{};
    try {
        box = estimateRegion(task->projection);
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return;
    }
    if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5]) {
        return;
    }
    // The box is ordered min x, y, z, max x, y, z; entries 2 and 5 are heights and are left out
    // here.
    showRegionBox({editRegionX0_, editRegionY0_, editRegionX1_, editRegionY1_},
                  {box[0], box[1], box[3], box[4]}, task->projection.isGeographic());
    buttonResetRegion_->setEnabled(false);
    // This also puts the estimated resolution back, so Reset discards a resolution typed for a
    // mesh along with the typed bounds.
    updateResolution();
}

// Returns metres per pixel for the selected source, or 0 when there is no source or the estimate
// fails. Results are kept by source code for the life of the dialog object, so switching back to a
// source starts no second job.
double BuildDemDialog::estimateResolution() {
    const int source = currentSource();
    if (source < 0) {
        return 0;
    }
    // 0 means not computed yet. A failed estimate is not stored, so the next call runs the job
    // again.
    if (source <= 2 && resolutionCache_[static_cast<std::size_t>(source)] != 0) {
        return resolutionCache_[static_cast<std::size_t>(source)];
    }
    double result = 0;
    try {
        // A scratch task carries just the source, so the estimate does not touch the user's task.
        TaskBuildDem estimate;
        (void)dataSourceFromCode(source, kElevationSourceCodes, estimate.sourceData);  // 0 to 2
        const std::shared_ptr<Chunk> target = chunk;
        // The lambda writes `result` and reads the other locals by reference, so the job must have
        // finished by the time this call returns.
        runCommandJob([&](const ProgressCallback& progress) {
            progress.setStatus("Estimating resolution...");
            result = estimateDemResolution(estimate, target ? target->currentFrame() : nullptr,
                                           progress);
        });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return 0;
    }
    if (source <= 2) {
        resolutionCache_[static_cast<std::size_t>(source)] = result;
    }
    return result;
}

void BuildDemDialog::updateResolution() {
    const double r = estimateResolution();
    // An estimate of 0 is shown as an empty field, which accept reads as leaving the choice to the
    // task. %g keeps 6 significant digits: 0.0123456789 becomes 0.0123457, and that text is what
    // accept reads back.
    editResolution_->setText(r != 0 ? QString::asprintf("%g", r) : QString());
    // The resolution can be typed for a mesh (code 2); for the other sources the field just
    // displays the estimate.
    editResolution_->setReadOnly(currentSource() != 2);
    updateTotalSize();
}

void BuildDemDialog::updateTotalSize() {
    // Cleared first, so each early return below leaves the size blank instead of showing one that
    // no longer matches the fields.
    editTotalWidth_->clear();
    editTotalHeight_->clear();
    if (!task) {
        return;
    }
    bool ok[5] = {};
    const double x0 = typedNumber(editRegionX0_, &ok[0]);
    const double y0 = typedNumber(editRegionY0_, &ok[1]);
    const double x1 = typedNumber(editRegionX1_, &ok[2]);
    const double y1 = typedNumber(editRegionY1_, &ok[3]);
    const double res = typedNumber(editResolution_, &ok[4]);
    // Written as !(res > 0) so that a NaN is turned away too, since every comparison with it is
    // false.
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]) || !(res > 0) || !std::isfinite(res)) {
        return;
    }
    // The bounds may be typed in either order; 20 and 10 mean the same as 10 and 20.
    const std::array<double, 4> box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                       std::max(y0, y1)};
    // The resolution is in metres but the box is in the system's units, so the scale is taken at
    // the box centre. With 100000 m per unit, a 0.5 m pixel is 0.000005 units, and a box 0.01
    // units wide has 2000 pixels.
    const auto [mx, my] =
        task->projection.metersPerUnit({(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
    showPixelCounts(box, res / mx, res / my, editTotalWidth_, editTotalHeight_);
}

void BuildDemDialog::onRegionModified() {
    buttonResetRegion_->setEnabled(true);
    updateTotalSize();
}

void BuildDemDialog::onResolutionModified() {
    buttonResetRegion_->setEnabled(true);
    updateTotalSize();
}

// The region does not depend on the source, so typed bounds are kept and just the controls and the
// resolution follow the change.
void BuildDemDialog::onSourceDataChanged() {
    updateControls();
    updateResolution();
}

// The projection must be in the task before the two calls below, which read it from there. Typed
// bounds are replaced, since their numbers belong to the previous system.
void BuildDemDialog::onCoordinateSystemChanged() {
    if (!task) {
        return;
    }
    task->projection = comboCoordinates_->coordinateSystem();
    updateControls();
    resetRegion();
}

void BuildDemDialog::onSelectClasses() {
    if (!task) {
        return;
    }
    SelectClassesDialog dialog(this);
    dialog.chunk = chunk.get();
    // The class dialog works on a copy, so cancelling it leaves the task alone. Once it is
    // accepted, cancelling this dialog does not bring the old classes back.
    dialog.classes = std::set<int>(task->classes.begin(), task->classes.end());
    if (dialog.exec() == QDialog::Accepted) {
        task->classes = std::set<std::int32_t>(dialog.classes.begin(), dialog.classes.end());
        updateControls();
    }
}

// Checks the region, then the resolution, then the frames, and stops at the first that is refused,
// so a single message appears. The task is written after the last check, and without a task OK
// does nothing.
void BuildDemDialog::accept() {
    if (!task) {
        return;
    }
    bool resolutionOk = true;
    // An empty field counts as 0 and is not parsed.
    const double resolution = editResolution_->text().trimmed().isEmpty()
                                  ? 0
                                  : typedNumber(editResolution_, &resolutionOk);
    // Without a user region the task receives this empty box, its minimum above its maximum.
    std::array<double, 4> region = {kDemNoBound, kDemNoBound, -kDemNoBound, -kDemNoBound};
    if (checkUserRegion_->isChecked()) {
        bool ok[4] = {};
        const double x0 = typedNumber(editRegionX0_, &ok[0]);
        const double y0 = typedNumber(editRegionY0_, &ok[1]);
        const double x1 = typedNumber(editRegionX1_, &ok[2]);
        const double y1 = typedNumber(editRegionY1_, &ok[3]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || !std::isfinite(x0) || !std::isfinite(y0) ||
            !std::isfinite(x1) || !std::isfinite(y1)) {
            warnUser(this, tr("Invalid region"));
            return;
        }
        region = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    }
    bool tooLarge = false;
    // The size can be checked only against a user region; without one, `region` still holds the
    // empty box and has no meaningful width.
    if (resolutionOk && resolution > 0 && checkUserRegion_->isChecked()) {
        const auto [mx, my] = task->projection.metersPerUnit(
            {(region[0] + region[2]) / 2, (region[1] + region[3]) / 2});
        // With units of one metre and 0.5 m pixels, a region 6000 km wide would need 12,000,000
        // pixels and is refused, while 4000 km needs 8,000,000 and passes.
        tooLarge = (region[2] - region[0]) / (resolution / mx) > kMaxRasterSide ||
                   (region[3] - region[1]) / (resolution / my) > kMaxRasterSide;
    }
    // The isfinite test catches NaN and infinity, which the check for a negative value would let
    // through.
    if (!resolutionOk || !std::isfinite(resolution) || resolution < 0 || tooLarge) {
        warnUser(this, tr("Invalid resolution"));
        return;
    }
    // The frames before the task: a refused range must leave the task as it was.
    std::set<std::uint64_t> chosen;
    if (QString why; !frameGroup_.choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    const int source = currentSource();
    // With no source selected the task keeps the source it had.
    if (source >= 0) {
        (void)dataSourceFromCode(source, kElevationSourceCodes, task->sourceData);  // 0 to 2
    }
    const int interpolation = comboInterpolation_->currentIndex() >= 0
                                  ? comboInterpolation_->currentData().toInt()
                                  : interpolationCode(Interpolation::Disabled);
    (void)interpolationFromCode(interpolation, task->interpolation);  // the combo's codes
    task->resolution = resolution;
    task->northUp = checkNorthUp_->isChecked();
    task->region = region;
    frames = std::move(chosen);
    // Comes last because it closes the dialog; the refusals above return before it and so leave
    // the dialog open.
    QDialog::accept();
}

}  // namespace orb
