/*
 * Lets the user set up an orthomosaic task: projection, surface, pixel size or largest dimension,
 * region and frames. The constructor builds and connects the widgets, and the first show fills
 * them from the task and chunk, which must be set by then. After that each change runs through
 * updateControls, updatePixelSize and updateTotalSize, which derive the enabled fields, the
 * estimated pixel size and the pixel counts. The output system is written to the task as soon as
 * it changes, because these steps read it from there; the remaining entries are checked and
 * written together by storeParameters, on OK or before a region estimate.
 */
#include "dialogs/processing/build_orthomosaic_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/framework/abstract_command.h"
#include "crs/coordinate_transform_records.h"
#include "dem/elevation.h"
#include "dialogs/processing/internal/coordinate_system_choice.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/frame_range_group.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/widgets/raster_size_fields.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "gui/panes/workspace_hooks.h"
#include "tasks/orthomosaic_tasks.h"

namespace orb {

namespace {

// Stands for "no limit" in a region. An unbounded region is stored inverted, minimum at +max and
// maximum at -max, so the test minimum <= maximum tells a real region from none; showEvent and
// onRegionEstimate both rely on that.
constexpr double kOrthoNoBound = std::numeric_limits<double>::max();
// Plane numbers are the item data of comboPlane_, not positions in its list, and planarMatrix
// switches on them.
constexpr int kMarkersPlane = 7;
// The screen plane of the current 3D view.
constexpr int kCurrentViewPlane = 0;

// Returns the number stored with the chosen item, or 0 when nothing is chosen. As 0 is also a real
// choice (the DEM, the current view), callers that care check further, as updateSurface does with
// hasElevation().
int orthoValue(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

QLineEdit* orthoEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// A vector shorter than 1e-20 becomes the zero vector, so no division by zero spreads NaN into the
// matrix.
vector3<double> normalizedOrtho(const vector3<double>& v) {
    const double n = v.norm();
    return n < 1e-20 ? vector3<double>{} : vector3<double>{v.x / n, v.y / n, v.z / n};
}

// The rows of the chunk's local axes: east, north, up at its origin for a georeferenced chunk,
// the identity otherwise.
std::array<vector3<double>, 3> localAxes(const std::shared_ptr<Chunk>& chunk) {
    std::array<vector3<double>, 3> rows = {vector3<double>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (!chunk) {
        return rows;
    }
    const ChunkTransform t = chunk->frameBase()->transform();
    // Without a complete transform the chunk has no place in the world, so the plain coordinate
    // axes serve.
    if (!t.isComplete()) {
        return rows;
    }
    // The local frame is taken at the chunk's translation, that is at its origin, since the
    // directions of east, north and up differ from place to place on the globe.
    const Matrix4x4 local = chunk->frameBase()->crs().localframe(t.translation());
    const Matrix3x3 r = rotationPart(local);
    for (int i = 0; i < 3; ++i) {
        rows[static_cast<std::size_t>(i)] = {r(i, 0), r(i, 1), r(i, 2)};
    }
    return rows;
}

}  // namespace

// Creates the controls, fills the lists that do not depend on the chunk, and connects the signals
// last. That order matters: adding the first item to a combo box changes its index and would
// otherwise call the slots while the dialog is half built. The lists of surfaces and markers wait
// for showEvent.
BuildOrthomosaicDialog::BuildOrthomosaicDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildOrthomosaicDialog");
    setWindowTitle(tr("Build Orthomosaic"));
    resize(385, 619);
    auto* layout = new QVBoxLayout(this);

    // Projection.
    auto* groupProjection = new QGroupBox(tr("Projection"), this);
    groupProjection->setObjectName("groupBox_5");
    auto* projection = new QVBoxLayout(groupProjection);
    auto* typeRow = new QHBoxLayout;
    radioPlanar_ = new QRadioButton(tr("Planar"), groupProjection);
    radioPlanar_->setObjectName("radioPlanar");
    radioGeographic_ = new QRadioButton(tr("Geographic"), groupProjection);
    radioGeographic_->setObjectName("radioGeographic");
    auto* types = new QButtonGroup(this);
    types->addButton(radioPlanar_);
    types->addButton(radioGeographic_);
    typeRow->addWidget(new QLabel(tr("Type:"), groupProjection));
    typeRow->addWidget(radioPlanar_);
    typeRow->addWidget(radioGeographic_);
    projection->addLayout(typeRow);
    stackProjection_ = new QStackedWidget(groupProjection);
    stackProjection_->setObjectName("stackProjection");
    auto* pageGeographic = new QWidget(stackProjection_);
    pageGeographic->setObjectName("pageGeographic");
    auto* geographic = new QVBoxLayout(pageGeographic);
    geographic->setContentsMargins(0, geographic->contentsMargins().top(), 0,
                                   geographic->contentsMargins().bottom());
    comboCoordinates_ = new internal::CoordinateSystemChoice(pageGeographic);
    comboCoordinates_->setObjectName("comboCoordinates");
    checkNorthUp_ = new QCheckBox(tr("Use North Up orientation"), pageGeographic);
    checkNorthUp_->setObjectName("checkNorthUp");
    geographic->addWidget(comboCoordinates_);
    geographic->addWidget(checkNorthUp_);
    geographic->addStretch(1);
    auto* pagePlanar = new QWidget(stackProjection_);
    pagePlanar->setObjectName("pagePlanar");
    auto* planar = new QGridLayout(pagePlanar);
    planar->setContentsMargins(0, 0, 0, 0);
    comboPlane_ = new QComboBox(pagePlanar);
    comboPlane_->setObjectName("comboPlane");
    comboRotation_ = new QComboBox(pagePlanar);
    comboRotation_->setObjectName("comboRotation");
    // These two exclude each other because they share the parent pagePlanar; the same holds for
    // the two size buttons under groupParams. Moving one to another parent would let both be
    // checked.
    radioPrimaryX_ = new QRadioButton(tr("Horizontal axis:"), pagePlanar);
    radioPrimaryX_->setObjectName("radioPrimaryX");
    radioPrimaryY_ = new QRadioButton(tr("Vertical axis:"), pagePlanar);
    radioPrimaryY_->setObjectName("radioPrimaryY");
    // The order is start and end of the horizontal axis, then start and end of the vertical one;
    // planarMatrix reads the markers by these indices.
    const char* pointNames[] = {"comboPointX0", "comboPointX1", "comboPointY0", "comboPointY1"};
    for (std::size_t i = 0; i < 4; ++i) {
        comboPoints_[i] = new QComboBox(pagePlanar);
        comboPoints_[i]->setObjectName(pointNames[i]);
    }
    planar->addWidget(new QLabel(tr("Projection plane:"), pagePlanar), 0, 0);
    planar->addWidget(comboPlane_, 0, 1, 1, 3);
    planar->addWidget(new QLabel(tr("Rotation angle:"), pagePlanar), 1, 0);
    planar->addWidget(comboRotation_, 1, 1, 1, 3);
    planar->addWidget(radioPrimaryX_, 2, 0);
    planar->addWidget(comboPoints_[0], 2, 1);
    planar->addWidget(new QLabel("->", pagePlanar), 2, 2);
    planar->addWidget(comboPoints_[1], 2, 3);
    planar->addWidget(radioPrimaryY_, 3, 0);
    planar->addWidget(comboPoints_[2], 3, 1);
    planar->addWidget(new QLabel("->", pagePlanar), 3, 2);
    planar->addWidget(comboPoints_[3], 3, 3);
    planar->setColumnMinimumWidth(0, 150);
    for (int c : {0, 1, 3}) {
        planar->setColumnStretch(c, 1);
    }
    // The page order is fixed: updateControls selects 0 for the geographic page and 1 for the
    // planar one.
    stackProjection_->addWidget(pageGeographic);
    stackProjection_->addWidget(pagePlanar);
    projection->addWidget(stackProjection_);
    layout->addWidget(groupProjection);

    // Parameters.
    auto* groupParams = new QGroupBox(tr("Parameters"), this);
    groupParams->setObjectName("groupBox");
    auto* params = new QGridLayout(groupParams);
    comboOrthoSurface_ = new QComboBox(groupParams);
    comboOrthoSurface_->setObjectName("comboOrthoSurface");
    comboBlendingMode_ = new QComboBox(groupParams);
    comboBlendingMode_->setObjectName("comboBlendingMode");
    checkColorCorrection_ = new QCheckBox(tr("Enable color correction"), groupParams);
    checkColorCorrection_->setObjectName("checkColorCorrection");
    radioResolution_ = new QRadioButton(tr("Pixel size:"), groupParams);
    radioResolution_->setObjectName("radioResolution");
    radioDimension_ = new QRadioButton(tr("Max. dimension (pix):"), groupParams);
    radioDimension_->setObjectName("radioDimension");
    editPixelSizeX_ = orthoEdit(groupParams, "editPixelSizeX");
    editPixelSizeY_ = orthoEdit(groupParams, "editPixelSizeY");
    // Made once both edits exist, as it works on these two fields. Sizes set by code go through
    // it, so that a value still as shown is read back with its full digits.
    pixelSize_ = ShownPixelSize(editPixelSizeX_, editPixelSizeY_);
    editDimension_ = orthoEdit(groupParams, "editDimension");
    params->addWidget(new QLabel(tr("Surface:"), groupParams), 0, 0);
    params->addWidget(comboOrthoSurface_, 0, 1);
    params->addWidget(new QLabel(tr("Blending mode:"), groupParams), 1, 0);
    params->addWidget(comboBlendingMode_, 1, 1);
    params->addWidget(checkColorCorrection_, 2, 0, 1, 2);
    params->addWidget(radioResolution_, 3, 0);
    params->addWidget(editPixelSizeX_, 3, 1);
    params->addWidget(new QLabel(tr("X"), groupParams), 3, 2);
    buttonMetres_ = new QPushButton(tr("Metres..."), groupParams);
    buttonMetres_->setObjectName("buttonMetres");
    buttonMetres_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    params->addWidget(buttonMetres_, 4, 0, Qt::AlignLeft);
    params->addWidget(editPixelSizeY_, 4, 1);
    params->addWidget(new QLabel(tr("Y"), groupParams), 4, 2);
    params->addWidget(radioDimension_, 5, 0);
    params->addWidget(editDimension_, 5, 1);
    params->setColumnStretch(0, 1);
    params->setColumnMinimumWidth(0, 150);
    layout->addWidget(groupParams);

    // Region.
    auto* groupRegion = new QGroupBox(tr("Region"), this);
    groupRegion->setObjectName("groupBox_4");
    auto* region = new QGridLayout(groupRegion);
    checkUserRegion_ = new QCheckBox(tr("Setup boundaries:"), groupRegion);
    checkUserRegion_->setObjectName("checkUserRegion");
    // Kept in the order of the task's region: x minimum, y minimum, x maximum, y maximum. The grid
    // below therefore puts 0 and 2 on the X row and 1 and 3 on the Y row.
    editRegion_ = {orthoEdit(groupRegion, "editRegionX0"), orthoEdit(groupRegion, "editRegionY0"),
                   orthoEdit(groupRegion, "editRegionX1"), orthoEdit(groupRegion, "editRegionY1")};
    buttonEstimateRegion_ = new QPushButton(tr("Estimate"), groupRegion);
    buttonEstimateRegion_->setObjectName("buttonEstimateRegion");
    editTotalWidth_ = orthoEdit(groupRegion, "editTotalWidth");
    editTotalWidth_->setReadOnly(true);
    editTotalHeight_ = orthoEdit(groupRegion, "editTotalHeight");
    editTotalHeight_->setReadOnly(true);
    region->addWidget(checkUserRegion_, 0, 0);
    region->addWidget(editRegion_[0], 0, 1);
    region->addWidget(new QLabel("-", groupRegion), 0, 2);
    region->addWidget(editRegion_[2], 0, 3);
    region->addWidget(new QLabel(tr("X"), groupRegion), 0, 4);
    region->addWidget(buttonEstimateRegion_, 1, 0);
    region->addWidget(editRegion_[1], 1, 1);
    region->addWidget(new QLabel("-", groupRegion), 1, 2);
    region->addWidget(editRegion_[3], 1, 3);
    region->addWidget(new QLabel(tr("Y"), groupRegion), 1, 4);
    region->addWidget(new QLabel(tr("Total size (pix):"), groupRegion), 2, 0);
    region->addWidget(editTotalWidth_, 2, 1);
    region->addWidget(new QLabel("x", groupRegion), 2, 2);
    region->addWidget(editTotalHeight_, 2, 3);
    layout->addWidget(groupRegion);

    frameGroup_ = std::make_unique<FrameRangeGroup>(this, "FrameGroup");
    layout->addWidget(frameGroup_->group);
    layout->addStretch(1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);

    // The data are the task's and planarMatrix's numbers and do not follow the list order: Right
    // YZ is 6 and comes before Left YZ, 5.
    comboPlane_->addItem(tr("Current View"), kCurrentViewPlane);
    comboPlane_->addItem(tr("Markers"), kMarkersPlane);
    comboPlane_->addItem(tr("Top XY"), 1);
    comboPlane_->addItem(tr("Bottom XY"), 2);
    comboPlane_->addItem(tr("Front XZ"), 3);
    comboPlane_->addItem(tr("Back XZ"), 4);
    comboPlane_->addItem(tr("Right YZ"), 6);
    comboPlane_->addItem(tr("Left YZ"), 5);
    for (int angle : {0, 90, 180, 270}) {
        comboRotation_->addItem(QString::number(angle), angle);
    }
    // The item data is what the task stores: the first entry is 3, not 0. Look items up with
    // findData, never by position.
    comboBlendingMode_->addItem(tr("Mosaic (default)"), 3);
    comboBlendingMode_->addItem(tr("Average"), 0);
    comboBlendingMode_->addItem(tr("Disabled"), 4);

    connect(buttonEstimateRegion_, &QPushButton::clicked, this,
            &BuildOrthomosaicDialog::onRegionEstimate);
    connect(buttonMetres_, &QPushButton::clicked, this,
            &BuildOrthomosaicDialog::onResolutionMetres);
    connect(comboCoordinates_, &internal::CoordinateSystemChoice::coordinateSystemChanged, this,
            &BuildOrthomosaicDialog::onCoordinateSystemChanged);
    connect(comboOrthoSurface_, &QComboBox::currentIndexChanged, this,
            &BuildOrthomosaicDialog::onOrthoSurfaceChanged);
    connect(comboPlane_, &QComboBox::currentIndexChanged, this,
            &BuildOrthomosaicDialog::updateControls);
    connect(comboRotation_, &QComboBox::currentIndexChanged, this,
            &BuildOrthomosaicDialog::updateControls);
    // Switching the type toggles both buttons, so onProjectionChanged runs for each; the value
    // kept by resolutionEstimate spares a second job once an estimate has succeeded.
    connect(radioPlanar_, &QRadioButton::toggled, this,
            &BuildOrthomosaicDialog::onProjectionChanged);
    connect(radioGeographic_, &QRadioButton::toggled, this,
            &BuildOrthomosaicDialog::onProjectionChanged);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             radioResolution_, radioDimension_, checkUserRegion_}) {
        connect(b, &QAbstractButton::toggled, this, &BuildOrthomosaicDialog::updateControls);
    }
    // textEdited is emitted for the user's typing but not for setText, so filling these fields
    // from code does not recompute the totals; such code calls updateTotalSize itself where it
    // needs to.
    for (QLineEdit* edit : {editPixelSizeX_, editPixelSizeY_, editDimension_, editRegion_[0],
                            editRegion_[1], editRegion_[2], editRegion_[3]}) {
        connect(edit, &QLineEdit::textEdited, this, &BuildOrthomosaicDialog::updateTotalSize);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &BuildOrthomosaicDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BuildOrthomosaicDialog::reject);
}

BuildOrthomosaicDialog::~BuildOrthomosaicDialog() = default;

// Call it before the dialog is shown: showEvent picks the projection type by whether the
// geographic button is enabled, and updateControls reads the same state when it decides if the
// surface may be chosen.
void BuildOrthomosaicDialog::setGeographicEnabled(bool enabled) {
    radioGeographic_->setEnabled(enabled);
    buttonMetres_->setEnabled(enabled);
}

// Call it before the dialog is shown. With the pixel size disabled, showEvent checks the dimension
// button whatever the task says.
void BuildOrthomosaicDialog::setResolutionEnabled(bool enabled) {
    radioResolution_->setEnabled(enabled);
}

// Fills the controls on the first show that has a task. The steps build on each other: the
// surfaces are listed first, then the projection and size buttons are set, then updateSurface
// derives the output system and pixel size from them, and the region comes after that.
void BuildOrthomosaicDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_ || !task) {
        return;  // filled once: a later show keeps the user's entries and adds no items
    }
    shown_ = true;
    const int blend = comboBlendingMode_->findData(task->blendingMode);
    comboBlendingMode_->setCurrentIndex(blend >= 0 ? blend : 0);
    checkColorCorrection_->setChecked(task->colorCorrection);
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    {
        // Adding the first surface would otherwise run updateSurface before the projection buttons
        // are set, and might start an estimate for a surface that is not the task's.
        const QSignalBlocker quiet(comboOrthoSurface_);
        if (frame && frame->hasElevation()) {
            comboOrthoSurface_->addItem(tr("DEM"), 0);
        }
        if (frame && frame->hasModel()) {
            comboOrthoSurface_->addItem(tr("Mesh"), 1);
        }
        // A surface the frame does not have gives way to the first one it has, or to no choice
        // when the list is empty.
        const int surface = comboOrthoSurface_->findData(task->orthoSurface);
        comboOrthoSurface_->setCurrentIndex(surface >= 0 ? surface
                                                         : (comboOrthoSurface_->count() ? 0 : -1));
    }
    if (frame) {
        for (const std::shared_ptr<Marker>& marker : frame->markers()) {
            // The four boxes list the same markers. The key is kept with each item, because labels
            // need not be unique and planarMatrix has to find the marker again.
            for (QComboBox* box : comboPoints_) {
                box->addItem(QString::fromStdString(marker->base()->label()),
                             QVariant::fromValue<qulonglong>(marker->base()->key));
            }
        }
        // Proposes marker 0 to 1 as the horizontal axis and 0 to 2 as the vertical one. With two
        // markers, index 2 does not exist, so the last box stays empty and planarMatrix asks for
        // more markers.
        const int initial[] = {0, 1, 0, 2};
        for (std::size_t i = 0; i < 4; ++i) {
            comboPoints_[i]->setCurrentIndex(initial[i] < comboPoints_[i]->count() ? initial[i]
                                                                                   : -1);
        }
    }
    // Planar projection needs a mesh. Without one the type is fixed to geographic and both buttons
    // are disabled.
    if (frame && frame->hasModel()) {
        (task->projectionType == 0 && radioGeographic_->isEnabled() ? radioGeographic_
                                                                    : radioPlanar_)
            ->setChecked(true);
    } else {
        radioGeographic_->setChecked(true);
        radioGeographic_->setEnabled(false);
        radioPlanar_->setEnabled(false);
    }
    (task->sizeType == 1 || !radioResolution_->isEnabled() ? radioDimension_ : radioResolution_)
        ->setChecked(true);
    pixelSize_.show(task->resolutionX, task->resolutionY);
    editDimension_->setText(QString::number(task->dimension));
    checkNorthUp_->setChecked(task->northUp);
    comboPlane_->setCurrentIndex(comboPlane_->findData(1));
    radioPrimaryX_->setChecked(true);
    // Comes after the projection and size buttons because it calls updateControls and
    // updatePixelSize, which read them.
    updateSurface();
    const auto& r = task->region;
    // An unbounded region is inverted and fails this test, so the box stays unchecked and the
    // fields empty.
    if (r[0] <= r[2] && r[1] <= r[3]) {
        checkUserRegion_->setChecked(true);
        // Read after updateSurface, which may have replaced the projection. Degrees need more
        // places than metres: 0.001 degree of latitude is about 111 m, 0.000001 about 0.11 m.
        const int decimals = task->projection.isGeographic() ? 6 : 3;
        for (std::size_t i = 0; i < 4; ++i) {
            editRegion_[i]->setText(QString::number(r[i], 'f', decimals));
        }
    }
    frameGroup_->adaptTo(chunk.get());
    resizeToContents();
}

// Fits the height to the contents and keeps the width. The layout is activated first so that the
// size hint reflects controls just shown or hidden.
void BuildOrthomosaicDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

// Makes the output system follow the surface. A DEM dictates its own system and locks the choice;
// a mesh starts from the chunk's system, which can be changed unless it is local. The system goes
// straight into the task, and the controls and pixel size are then derived from it.
void BuildOrthomosaicDialog::updateSurface() {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame || !task) {
        return;
    }
    const int surface = orthoValue(comboOrthoSurface_);
    if (surface == 0 && frame->hasElevation()) {
        if (const auto dem = frame->elevation()) {
            task->projection = dem->crs();  // the DEM fixes the output system
            comboCoordinates_->setCoordinateSystem(task->projection);
            comboCoordinates_->setEnabled(false);
        }
    } else if (surface == 1) {
        task->projection = chunk->frameBase()->crs();
        comboCoordinates_->setCoordinateSystem(task->projection);
        comboCoordinates_->setEnabled(!task->projection.isLocal());
    }
    updateControls();
    updatePixelSize();
}

// Brings the enabled and visible state in line with the choices, then refreshes the totals. It may
// change the surface, which leads through onOrthoSurfaceChanged back into this method; the nested
// call finds the surface already in place, emits nothing and so ends the recursion.
void BuildOrthomosaicDialog::updateControls() {
    if (!task) {
        return;
    }
    stackProjection_->setCurrentIndex(radioPlanar_->isChecked() ? 1 : 0);
    const int plane = orthoValue(comboPlane_);
    const int angle = orthoValue(comboRotation_);
    // The surface can be chosen for a geographic projection, or for a planar one when geographic
    // is unavailable and the plane is Top XY unturned. Turning that plane by 90 degrees already
    // forces the mesh.
    if (!radioPlanar_->isChecked() ||
        (!radioGeographic_->isEnabled() && plane == 1 && angle == 0)) {
        comboOrthoSurface_->setEnabled(true);
    } else {
        // A planar orthomosaic of a referenced chunk, or on a turned plane, is built on the mesh.
        const int mesh = comboOrthoSurface_->findData(1);
        comboOrthoSurface_->setCurrentIndex(mesh >= 0 ? mesh
                                                      : (comboOrthoSurface_->count() ? 0 : -1));
        comboOrthoSurface_->setEnabled(false);
    }
    editPixelSizeX_->setEnabled(radioResolution_->isChecked());
    editPixelSizeY_->setEnabled(radioResolution_->isChecked());
    editDimension_->setEnabled(radioDimension_->isChecked());
    const bool markers = plane == kMarkersPlane;
    for (QComboBox* box : comboPoints_) {
        box->setEnabled(markers);
    }
    radioPrimaryX_->setEnabled(markers);
    radioPrimaryY_->setEnabled(markers);
    // The markers and the current view define their directions completely, and planarMatrix
    // applies no angle to them.
    comboRotation_->setEnabled(!markers && plane != 0);
    for (QLineEdit* edit : editRegion_) {
        edit->setEnabled(checkUserRegion_->isChecked());
    }
    // The north-up option depends on the output system's projection method, so it is decided again
    // whenever the system changes.
    const int method = task->projection.projectionMethod();
    checkNorthUp_->setVisible(task->projection.isProjected() && (method == 11 || method == 16));
    updateTotalSize();
}

// Returns the estimated pixel size in metres for the chosen surface, or 0 if there is none. The
// DEM and the mesh have separate stored values, so switching between them does not repeat the job.
// 0 also marks "not estimated yet": a failed or unusable estimate is tried again on the next call.
double BuildOrthomosaicDialog::resolutionEstimate() {
    const int surface = orthoValue(comboOrthoSurface_);
    // A reference, so the result assigned at the end lands in the field of the surface chosen
    // here.
    double& cached = surface == 0 ? resolutionEstimateDem : resolutionEstimateMesh;
    if (cached != 0) {
        return cached;
    }
    double result = 0;
    try {
        TaskBuildOrthomosaic estimate;
        estimate.orthoSurface = surface;
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        runCommandJob([&](const ProgressCallback& progress) {
            progress.setStatus("Estimating resolution...");
            result = estimateOrthomosaicResolution(estimate, frame, progress);
        });
    } catch (const std::exception& e) {
        // A failure is shown to the user and the dialog goes on with 0; nothing is stored.
        commandDialogs().showFailure(e);
        return 0;
    }
    cached = std::isfinite(result) && result > 0 ? result : 0;
    return cached;
}

// Replaces the shown pixel size with the estimate in the units of the output system. For a
// geographic type the metres are divided by the metres per unit at the chunk's origin: 0.5 m at
// 100000 m per unit gives 0.000005. The two directions are scaled separately, since a degree of
// longitude shortens towards the poles.
void BuildOrthomosaicDialog::updatePixelSize() {
    if (!task) {
        return;
    }
    const double e = resolutionEstimate();
    double px = e, py = e;
    if (radioGeographic_->isChecked() && chunk) {
        const auto [mx, my] =
            task->projection.metersPerUnitAt(chunk->frameBase()->transform().translation());
        // A system without a scale at the origin gives no pixel size rather than inf.
        px = mx > 0 ? e / mx : 0;
        py = my > 0 ? e / my : 0;
    }
    // The estimate as the export dialogs show it: 6 digits, every digit kept while left as shown
    // (a geographic pixel size of 3.35546506e-07 degrees must not be built as 3.35546e-07).
    pixelSize_.show(px, py);
    // Entering metres makes sense when the fields hold degrees; the label names the unit for the
    // same reason.
    buttonMetres_->setEnabled(radioGeographic_->isChecked() && task->projection.isGeographic());
    radioResolution_->setText(radioGeographic_->isChecked() && task->projection.isGeographic()
                                  ? tr("Pixel size (deg):")
                                  : tr("Pixel size (m):"));
    updateTotalSize();
}

// Clears the totals first and fills them again if the inputs suffice, so a stale count never stays
// beside new values. An empty region field leaves them blank.
void BuildOrthomosaicDialog::updateTotalSize() {
    editTotalWidth_->clear();
    editTotalHeight_->clear();
    if (!task) {
        return;
    }
    for (const QLineEdit* edit : editRegion_) {
        if (edit->text().trimmed().isEmpty()) {
            return;
        }
    }
    const std::array<double, 4> box = typedRegionBox(editRegion_);
    auto [px, py] = pixelSize_.meant();
    // In the dimension mode the pixel size is derived from the region, using the scale at the
    // region's centre, and replaces the one from the fields. A planar result has no geographic
    // scale, hence the local system. If no size can be derived, the totals stay blank.
    if (radioDimension_->isChecked()) {
        const CoordinateSystem system =
            task->projectionType == 0 ? task->projection : CoordinateSystem("LOCAL");
        const auto [mx, my] =
            system.metersPerUnit({(box[0] + box[2]) * 0.5, (box[1] + box[3]) * 0.5});
        if (!pixelSizeForDimension(box, mx, my, editDimension_->text().trimmed().toInt(), px, py)) {
            return;
        }
    }
    showPixelCounts(box, px, py, editTotalWidth_, editTotalHeight_);
}

void BuildOrthomosaicDialog::onResolutionMetres() {
    if (!task || !radioGeographic_->isChecked()) {
        return;
    }
    const vector3<double> origin =
        chunk ? chunk->frameBase()->transform().translation() : vector3<double>{};
    const auto [mx, my] = task->projection.metersPerUnitAt(origin);
    // Written as !(mx > 0) rather than mx <= 0 so that NaN is caught too.
    if (!(mx > 0) || !(my > 0) || !std::isfinite(mx) || !std::isfinite(my)) {
        // No scale to carry metres into the system's units: the sizes would be inf or NaN.
        warnUser(this, tr("The coordinate system has no scale at the chunk's origin."));
        return;
    }
    if (askResolutionInMetres(this, editPixelSizeX_, editPixelSizeY_, mx, my,
                              tr("Invalid pixel size"))) {
        // Fields changed by code emit no textEdited, so the totals are refreshed here.
        updateTotalSize();
    }
}

void BuildOrthomosaicDialog::onProjectionChanged() {
    updateControls();
    updatePixelSize();
}

void BuildOrthomosaicDialog::onOrthoSurfaceChanged() {
    updateSurface();
}

void BuildOrthomosaicDialog::onCoordinateSystemChanged() {
    if (!task) {
        return;
    }
    // Stored before the updates below, which read the system from the task and not from the box.
    task->projection = comboCoordinates_->coordinateSystem();
    updateControls();
    updatePixelSize();
}

// Builds the matrix that carries world coordinates to the projection plane: its rows are the
// plane's horizontal, vertical and normal directions. A refusal has already been explained to the
// user when this returns false, and `out` is then untouched.
bool BuildOrthomosaicDialog::planarMatrix(std::array<double, 16>& out) {
    const int plane = orthoValue(comboPlane_);
    Matrix4x4 m = Matrix4x4::identity();
    auto setRows = [&m](const vector3<double>& x, const vector3<double>& y,
                        const vector3<double>& z) {
        const vector3<double> rows[] = {x, y, z};
        for (int r = 0; r < 3; ++r) {
            m(r, 0) = rows[r].x;
            m(r, 1) = rows[r].y;
            m(r, 2) = rows[r].z;
            m(r, 3) = 0;
        }
    };
    if (plane == kCurrentViewPlane) {
        // The screen's right and up directions in world coordinates; never turned.
        Viewpoint view;
        if (!workspaceHooks().currentViewpoint(view)) {
            warnUser(this, tr("There is no 3D view to take the projection plane from."));
            return false;
        }
        const vector3<double> x = view.xAxis(), y = view.yAxis();
        // Parallel or zero axes have no cross product, and the negated comparison below catches
        // NaN as well as zero.
        const vector3<double> z = x.cross(y);
        if (!(z.dot(z) > 0) || !std::isfinite(z.dot(z))) {
            warnUser(this, tr("The 3D view gives no projection plane."));
            return false;
        }
        setRows(x, y, z);
    } else if (plane == kMarkersPlane) {
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        std::array<std::shared_ptr<Marker>, 4> markers;
        for (std::size_t i = 0; i < 4; ++i) {
            // An empty box or a key that no longer finds a marker leaves a null pointer, and both
            // get the same message. A missing frame ends here too, so the chunk can be used
            // unchecked further down.
            if (frame && comboPoints_[i]->currentIndex() >= 0) {
                markers[i] = frame->markerByKey(comboPoints_[i]->currentData().toULongLong());
            }
            if (!markers[i]) {
                warnUser(this, tr("Not enough markers for plane definition."));
                return false;
            }
        }
        // The ends of one axis must differ, but the two axes may share a marker, as the initial
        // choice does with marker 0.
        if (markers[0] == markers[1] || markers[2] == markers[3]) {
            warnUser(this, tr("A pair of different markers for each axis is required."));
            return false;
        }
        std::array<vector3<double>, 4> p;
        const Matrix4x4 world = chunk->frameBase()->transform().matrix();
        for (std::size_t i = 0; i < 4; ++i) {
            if (!markers[i]->hasPosition()) {
                warnUser(this, tr("Location of marker %1 is undefined.")
                                   .arg(QString::fromStdString(markers[i]->base()->label())));
                return false;
            }
            const vector4<double> q = markers[i]->position();
            // Positions are homogeneous, so they are divided by w; (4, 2, 0, 2) means (2, 1, 0). A
            // w of 0 is taken as 1 to avoid dividing by zero.
            const double w = q.w != 0 ? q.w : 1;
            p[i] = transformPoint(world, {q.x / w, q.y / w, q.z / w});
        }
        vector3<double> x = normalizedOrtho(p[1] - p[0]);
        vector3<double> y = normalizedOrtho(p[3] - p[2]);
        const vector3<double> z = normalizedOrtho(x.cross(y));
        vector3<double> origin = p[0];
        // Two pairs of markers are rarely at right angles, so the checked axis is kept and the
        // other is turned within their common plane. With x = (1, 0, 0) and y = (0.71, 0.71, 0),
        // the normal is (0, 0, 1) and z cross x makes y (0, 1, 0).
        if (radioPrimaryX_->isChecked()) {
            y = z.cross(x);
        } else {
            x = y.cross(z);
            origin = p[2];
        }
        setRows(x, y, z);
        // Moves the primary axis's first marker to zero: with x = (1, 0, 0) and that marker at (5,
        // 1, 0), the entry is -5 and the marker's own x becomes 5 - 5 = 0.
        m(0, 3) = -x.dot(origin);
        m(1, 3) = -y.dot(origin);
        m(2, 3) = -z.dot(origin);
    } else {
        const auto r = localAxes(chunk);
        const vector3<double> neg0 = r[0] * -1.0, neg1 = r[1] * -1.0;
        vector3<double> x = r[0], y = r[1];
        // Picks the plane's horizontal and vertical directions from the local axes; Top XY keeps
        // the first two. The normal follows from their cross product, so Bottom XY, with y
        // reversed, looks along the opposite direction from the top.
        switch (plane) {
            case 2:
                y = neg1;
                break;
            case 3:
                y = r[2];
                break;
            case 4:
                x = neg0;
                y = r[2];
                break;
            case 6:
                x = r[1];
                y = r[2];
                break;
            case 5:
                x = neg1;
                y = r[2];
                break;
            default:
                break;
        }
        // Each turn stays within the plane and keeps the normal: for 90 degrees, y cross -x equals
        // x cross y. Changing one sign alone would mirror the image.
        switch (orthoValue(comboRotation_)) {
            case 90:
                std::swap(x, y);
                y = y * -1.0;
                break;  // (y, -x)
            case 180:
                x = x * -1.0;
                y = y * -1.0;
                break;  // (-x, -y)
            case 270:
                std::swap(x, y);
                x = x * -1.0;
                break;  // (-y, x)
            default:
                break;
        }
        setRows(x, y, x.cross(y));
    }
    std::copy(std::begin(m.m), std::end(m.m), out.begin());
    return true;
}

// Checks the entries first and writes to the task after the last check, so a refusal, which shows
// its own message, leaves the task unchanged by this call. Both accept and onRegionEstimate depend
// on that.
bool BuildOrthomosaicDialog::storeParameters() {
    bool ok = false;
    const auto [px, py] = pixelSize_.meant(&ok);
    const bool byResolution = radioResolution_->isChecked();
    // Checked when the pixel size is in use, so an unreadable value in the disabled fields does
    // not block the dimension mode. Zero passes, which is why the division further down is
    // guarded.
    if (byResolution && (!ok || !std::isfinite(px) || !std::isfinite(py) || px < 0 || py < 0)) {
        warnUser(this, tr("Invalid pixel size"));
        return false;
    }
    bool okD = false;
    const int dimension = editDimension_->text().trimmed().toInt(&okD);
    if (!byResolution &&
        (!okD || dimension < 1 || dimension > TaskBuildOrthomosaic::kMaxDimension)) {
        warnUser(this, tr("Invalid dimension"));
        return false;
    }
    // Stays inverted, meaning unbounded, unless the user sets boundaries.
    std::array<double, 4> region = {kOrthoNoBound, kOrthoNoBound, -kOrthoNoBound, -kOrthoNoBound};
    if (checkUserRegion_->isChecked()) {
        std::array<double, 4> v{};
        for (std::size_t i = 0; i < 4; ++i) {
            bool ok = false;
            v[i] = typedNumber(editRegion_[i], &ok);
            if (!ok || !std::isfinite(v[i])) {
                warnUser(this, tr("Invalid region"));
                return false;
            }
        }
        // Corners typed the wrong way round are put in order: 10 and 4 become 4 to 10.
        region = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                  std::max(v[1], v[3])};
        // Catches a pixel size too small for the region before the task runs. A width of 100 at
        // 0.5 per pixel is 200 pixels; the same width at a tiny size would pass kMaxDimension.
        if (byResolution && px > 0 && py > 0 &&
            ((region[2] - region[0]) / px > TaskBuildOrthomosaic::kMaxDimension ||
             (region[3] - region[1]) / py > TaskBuildOrthomosaic::kMaxDimension)) {
            warnUser(this, tr("Invalid pixel size"));
            return false;
        }
    }
    std::array<double, 16> planar{};
    const bool isPlanar = radioPlanar_->isChecked();
    // Built before the first write to the task, because it can still refuse.
    if (isPlanar && !planarMatrix(planar)) {
        return false;
    }
    if (radioGeographic_->isChecked()) {
        task->projectionType = 0;
    } else if (isPlanar) {
        task->projectionType = 1;
        std::copy(planar.begin(), planar.end(), task->planarProjection.m);
    }
    task->sizeType = byResolution ? 0 : 1;
    task->resolutionX = px;
    task->resolutionY = py;
    task->dimension = okD ? dimension : 0;
    if (task->dimension < 1) {
        task->dimension = 1;  // unread in the pixel size mode; the task refuses less than 1
    }
    task->northUp = checkNorthUp_->isChecked();
    task->orthoSurface = orthoValue(comboOrthoSurface_);
    task->blendingMode = orthoValue(comboBlendingMode_);
    task->colorCorrection = checkColorCorrection_->isChecked();
    task->region = region;
    return true;
}

// Stores the entries first so that the estimate uses what is in the dialog now; an invalid entry
// stops it with its message. The result fills the region fields and is written to the task by the
// next storeParameters.
void BuildOrthomosaicDialog::onRegionEstimate() {
    if (!task || !storeParameters()) {
        return;
    }
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return;
    }
    // Starts inverted, so a job that leaves it untouched counts as having found no region.
    std::array<double, 4> box = {kOrthoNoBound, kOrthoNoBound, -kOrthoNoBound, -kOrthoNoBound};
    try {
        // The job works on a copy, apart from the task the dialog goes on editing.
        const TaskBuildOrthomosaic estimate = *task;
        runCommandJob([&](const ProgressCallback& progress) {
            progress.setStatus("Estimating region...");
            box = estimateOrthomosaicRegion(estimate, frame, progress);
        });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return;
    }
    // The negated test also turns away NaN bounds. The fields are then cleared, so an earlier
    // region is not mistaken for the estimate.
    if (!(box[0] <= box[2] && box[1] <= box[3])) {
        warnUser(this, tr("Can't estimate region"));
        for (QLineEdit* edit : editRegion_) {
            edit->clear();
        }
    } else {
        showRegionBox(editRegion_, box,
                      task->projectionType == 0 && task->projection.isGeographic());
    }
    updateTotalSize();
}

void BuildOrthomosaicDialog::accept() {
    if (!task) {
        return;
    }
    std::set<std::uint64_t> chosen;
    // The frames first: a refused range must leave the task as it was.
    if (QString why; !frameGroup_->choose(chunk.get(), chosen, why)) {
        warnUser(this, why);
        return;
    }
    if (!storeParameters()) {
        return;
    }
    // Handed over after both checks have passed, so a refused OK leaves `frames` as it was and the
    // dialog open.
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
