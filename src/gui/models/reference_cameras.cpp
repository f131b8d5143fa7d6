/*
 * Fills the table of camera references: one row for each camera of the current frame and a last
 * row for the total error. Rows are first staged with their identity, then computeValues works out
 * positions, angles and errors and keeps them in the row, from where cellValue serves them by view
 * mode. Pixel errors are the exception and come from an error cache when a cell is asked for.
 * Edits run the other way, as a changed copy of the camera's reference record that is set back on
 * the camera. Scene signals mark the values as stale, and a selection model ties table rows to the
 * selected state of the cameras.
 */
#include <QCoreApplication>

#include <cmath>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/matrix.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/reference_tables.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QString trCameras(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

constexpr AccuracyPairing kLocationPairing{0, 1, 2};  // x and y paired, z lone
constexpr AccuracyPairing kRotationPairing{1, 2, 0};  // pitch and roll paired, yaw lone
constexpr int kCameraRow = 1;
constexpr int kTotalRow = 0;
// The camera changes that can alter a value held in a row. Changes with other codes do not trigger
// a recalculation.
constexpr int kValueCodes = kCameraLabel | kCameraTransform | kCameraReference;

// Adds or takes off one turn at most, so the result lies within -180 to 180 for input from -540 to
// 540. An estimate of 179 against a reference of -179 differs by 358, which becomes -2.
double wrapDegrees(double d) {
    if (d > 180) {
        d -= 360;
    }
    if (d < -180) {
        d += 360;
    }
    return d;
}

// Returns a QVariant so that both arms of the conditionals in cellValue have the same type.
QVariant triple(const vector3<double>& v, int axis) {
    return v[axis];
}

}  // namespace

ItemModelReferenceCameras::ItemModelReferenceCameras(QObject* parent)
    : ReferenceTableModel(parent) {
    // A loaded pixel error touches one row and leaves the reference values alone, so the row is
    // announced again without marking the whole table dirty.
    connect(&cache_, &ErrorCache::errorLoaded, this,
            [this](EntityKey camera, EntityKey) { onErrorLoaded(camera); });
    // The connections are made once, here. A model built before there is a Scene does not follow
    // later changes through these signals.
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::cameraEnabled, this, [this](CameraBase*) { markDataDirty(); });
        connect(scene, &Scene::cameraModified, this, [this](CameraBase*, int code) {
            if (code & kValueCodes) {
                markDataDirty();
            }
        });
        connect(scene, &Scene::frameModified, this, [this](Frame*, int code) {
            if (code & kFramePointCloud) {
                markDataDirty();
            }
        });
    }
}

ItemModelReferenceCameras::~ItemModelReferenceCameras() = default;

// The captions stand in the order of the column cases in cellValue, so a new column needs its
// place in both. The names of the angle columns change with the view mode, as do their values.
QStringList ItemModelReferenceCameras::captions() const {
    QStringList c{trCameras("Cameras")};
    c << locationCaptions() << trCameras("Accuracy (m)") << trCameras("Error (m)");
    switch (viewMode()) {
        case kErrorsView:
            c << trCameras("Yaw err (deg)") << trCameras("Pitch err (deg)")
              << trCameras("Roll err (deg)");
            break;
        case kEstimatedView:
            c << trCameras("Yaw est (deg)") << trCameras("Pitch est (deg)")
              << trCameras("Roll est (deg)");
            break;
        default:
            c << trCameras("Yaw (deg)") << trCameras("Pitch (deg)") << trCameras("Roll (deg)");
            break;
    }
    c << trCameras("Accuracy (deg)") << trCameras("Error (deg)") << trCameras("Projections")
      << trCameras("Error (pix)");
    return c;
}

// Reads what computeRow and computeValues left in the row and calculates next to nothing itself.
// An invalid QVariant leaves the cell empty, which is how a missing value differs from a zero.
QVariant ItemModelReferenceCameras::cellValue(int rowIndex, int column, int role) const {
    const Row& r = rows_[rowIndex];
    const bool total = r.kind == kTotalRow;
    if (role == Qt::FontRole) {
        // Bold marks an accuracy set on the camera itself, as opposed to the chunk's default shown
        // in the same column.
        const bool bold = total || (column == kAccuracy && r.ownLocationAccuracy) ||
                          (column == kAccuracyYpr && r.ownRotationAccuracy);
        return bold ? boldFont_ : plainFont_;
    }
    if (role == Qt::DecorationRole) {
        if (column != kLabel || total) {
            return QVariant();
        }
        // The row does not keep its camera alive, so the camera may be gone by the time the cell
        // is painted.
        const auto camera = r.item.lock();
        if (!camera) {
            return QVariant();
        }
        return modelIcon(camera->enabled() ? QStringLiteral("photo_enabled.png")
                                           : QStringLiteral("photo_disabled.png"));
    }
    if (role == Qt::CheckStateRole) {
        return column == kLabel && !total ? QVariant(r.checkState) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return QVariant();
    }
    const int mode = viewMode();
    switch (column) {
        case kLabel:
            return r.label;
        case kX:
        case kY:
        case kZ: {
            const int axis = column - kX;
            if (mode == kSourceView) {
                // A location without an altitude still shows x and y; just the z cell stays empty.
                return r.locationPresent && !total && (column != kZ || r.altitudePresent)
                           ? triple(r.sourceLocation, axis)
                           : QVariant();
            }
            if (mode == kErrorsView) {
                // The total row is not excluded here: its locationError holds the root mean square
                // from computeValues. The source and estimated views have nothing to show for it.
                return r.locationErrorValid ? triple(r.locationError, axis) : QVariant();
            }
            return r.estimatedLocationValid && !total ? triple(r.estimatedLocation, axis)
                                                      : QVariant();
        }
        case kAccuracy:
            return r.locationPresent && !total
                       ? compactAccuracy(r.locationAccuracy, kLocationPairing, role)
                       : QVariant();
        case kError:
            return r.locationErrorValid ? QVariant(r.locationError.norm()) : QVariant();
        case kYaw:
        case kPitch:
        case kRoll: {
            const int axis = column - kYaw;
            if (mode == kSourceView) {
                return r.rotationPresent && !total ? triple(r.sourceRotation, axis) : QVariant();
            }
            if (mode == kErrorsView) {
                return r.rotationErrorValid ? triple(r.rotationError, axis) : QVariant();
            }
            return r.estimatedRotationValid && !total ? triple(r.estimatedRotation, axis)
                                                      : QVariant();
        }
        case kAccuracyYpr:
            return r.rotationPresent && !total
                       ? compactAccuracy(r.rotationAccuracy, kRotationPairing, role)
                       : QVariant();
        case kErrorYpr:
            // Length of the three angle differences taken as a vector: 1, 2 and 2 degrees give 3.
            return r.rotationErrorValid ? QVariant(r.rotationError.norm()) : QVariant();
        case kProjections:
        case kErrorPix: {
            if (total) {
                return QVariant();
            }
            const auto chunk = activeChunk();
            const auto frame = chunk ? chunk->currentFrame() : nullptr;
            const auto camera = frame ? frame->cameraByKey(static_cast<EntityKey>(r.key)) : nullptr;
            if (!camera) {
                return QVariant();
            }
            // An entry that is not valid yet leaves the cell empty. When the cache reports the
            // error as loaded, onErrorLoaded announces the row and this code runs again.
            const ErrorCache::Entry e = cache_.error(camera->base()->key, frame->key);
            if (!e.valid) {
                return QVariant();
            }
            return column == kProjections ? QVariant(static_cast<qulonglong>(e.count))
                                          : QVariant(e.error);
        }
        default:
            return QVariant();
    }
}

// Builds the new rows in staged_ and leaves rows_ as it is. The rows get a label, the camera, its
// key and their kind here; the numbers follow in computeRow. The count includes the total row, so
// it is 1 when there is no frame.
int ItemModelReferenceCameras::stageRows(const std::shared_ptr<Chunk>&,
                                         const std::shared_ptr<Frame>& frame) {
    staged_.clear();
    if (frame) {
        for (const auto& camera : frame->cameras()) {
            Row r;
            r.label = internal::fromUtf8(camera->base()->label());
            r.item = camera->base();
            r.key = static_cast<int>(camera->base()->key);
            r.kind = kCameraRow;
            staged_.push_back(std::move(r));
        }
    }
    Row total;
    total.label = trCameras("Total Error");
    total.kind = kTotalRow;
    staged_.push_back(std::move(total));
    return static_cast<int>(staged_.size());
}

// Rebuilds the map from camera key to row index. It has to match the present row order, or
// onErrorLoaded would announce the wrong row.
void ItemModelReferenceCameras::rowsChanged() {
    rowOfKey_.clear();
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        rowOfKey_[rows_[i].key] = i;
    }
}

// Entry i of the order is the old index of the row that moves to place i: {2, 0, 1} turns A, B, C
// into C, A, B. The key map is not adjusted here and depends on rowsChanged.
void ItemModelReferenceCameras::permuteRows(const std::vector<int>& order) {
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (int i : order) {
        sorted.push_back(rows_[i]);
    }
    rows_.swap(sorted);
}

// Works out one camera's row: the camera's pose goes through the chunk transform, is moved to the
// antenna, and is then expressed in the chunk's coordinate system and compared with the reference.
// Source values and accuracies are copied even if there is no estimate.
void ItemModelReferenceCameras::computeRow(Row& r, const Chunk& chunk, const Frame& frame) const {
    const auto camera = r.item.lock();
    if (!camera || !frame.cameraByKey(static_cast<EntityKey>(r.key))) {
        return;  // gone: the row keeps its last values until the next rebuild
    }
    r.label = internal::fromUtf8(camera->label());
    const CameraReference ref = camera->reference();
    const bool hasReferenceData = ref.hasLocation || ref.hasRotation;
    const CoordinateSystem crs = chunk.frameBase()->crs();
    const ChunkTransform ct = chunk.frameBase()->transform();
    // Cleared first, so that a camera which lost its transform does not go on showing its former
    // estimate.
    r.estimatedLocationValid = r.estimatedRotationValid = false;
    r.locationErrorValid = r.rotationErrorValid = false;
    if (ct.isComplete() && camera->hasTransform(0)) {
        try {
            const Matrix4x4 t = ct.matrix() * camera->storedTransform();
            const Matrix3x3 rot = rotationPart(t);
            // The matrix is homogeneous, so the translation is divided by its last element: 10
            // with a last element of 2 means 5.
            const vector3<double> translation{t(0, 3) / t(3, 3), t(1, 3) / t(3, 3),
                                              t(2, 3) / t(3, 3)};
            Matrix3x3 orientation;
            vector3<double> p;
            if (const auto sensor = camera->sensor()) {
                // The estimate is taken at the antenna and not at the camera centre. The offset is
                // given in camera axes, so it is rotated before it is added: with no rotation,
                // offset (0, 0, 1) and centre (5, 5, 10) give (5, 5, 11).
                const Matrix4x4 a = sensor->antenna().transform();
                const vector3<double> offset{a(0, 3) / a(3, 3), a(1, 3) / a(3, 3),
                                             a(2, 3) / a(3, 3)};
                orientation = rot * rotationPart(a);
                p = rot * offset + translation;
            } else {
                // Without a sensor there is no antenna transform to apply. Turning both y and z
                // round is a half turn about x, so the product remains a rotation, which flipping
                // a single axis would not.
                Matrix3x3 flip = Matrix3x3::identity();
                flip(1, 1) = -1;
                flip(2, 2) = -1;
                orientation = rot * flip;
                p = translation;
            }
            r.estimatedLocation = crs.project(p);
            // Each flag is set after its value has been calculated, so an exception thrown on the
            // way leaves the flag false.
            r.estimatedLocationValid = true;
            const Matrix3x3 local = rotationPart(crs.localframe(p));
            r.estimatedRotation = mat2ypr(local * orientation);
            r.estimatedRotationValid = true;
            if (hasReferenceData) {
                // A position without an altitude has no 3D error to show.
                if (ref.hasLocation && ref.hasAltitude) {
                    // Both points are compared after unprojection and the difference is turned
                    // into the local axes at the estimated point. Subtracting the projected
                    // coordinates would mix units where a system uses degrees.
                    r.locationError = local * (p - crs.unproject(ref.location));
                    r.locationErrorValid = true;
                }
                if (ref.hasRotation) {
                    for (int i = 0; i < 3; ++i) {
                        // Each angle is wrapped by itself, so headings on either side of 180
                        // degrees do not show up as an error of almost a full turn.
                        r.rotationError[i] = wrapDegrees(r.estimatedRotation[i] - ref.rotation[i]);
                    }
                    r.rotationErrorValid = true;
                }
            }
        } catch (const std::exception& e) {
            // Cameras whose reference is absent or switched off fail quietly, as they have no part
            // in the totals.
            if (hasReferenceData && ref.enabled) {
                internal::printError(e);
            }
            // The estimates keep their flags: a position projected before the exception can still
            // be shown.
            r.locationErrorValid = r.rotationErrorValid = false;
        }
    }
    r.locationPresent = ref.hasLocation;
    r.altitudePresent = ref.hasLocation && ref.hasAltitude;
    r.rotationPresent = ref.hasRotation;
    r.sourceLocation = ref.location;
    r.sourceRotation = ref.rotation;
    // An enabled flag without any reference data shows as unchecked, which also keeps the camera
    // out of the totals in computeValues.
    r.checkState = hasReferenceData && ref.enabled ? Qt::Checked : Qt::Unchecked;
    if (!hasReferenceData) {
        r.locationErrorValid = r.rotationErrorValid = false;
    }
    const Accuracies acc = chunk.frameBase()->accuracies();
    r.ownLocationAccuracy = ref.hasAccuracy;
    // Without an accuracy of its own the camera shows the chunk's default. The flag beside it lets
    // cellValue tell the two apart.
    r.locationAccuracy = ref.hasAccuracy ? ref.accuracy : acc.cameras;
    r.ownRotationAccuracy = ref.hasAccuracyYpr;
    r.rotationAccuracy = ref.hasAccuracyYpr ? ref.accuracy_ypr : acc.camerasYpr;
}

// Runs in two passes, because the total row needs the errors of all checked cameras and is found
// by its kind, wherever it stands. Location and rotation errors are gathered separately, since a
// camera may have one without the other.
void ItemModelReferenceCameras::computeValues(const std::shared_ptr<Chunk>& chunk) {
    const auto frame = chunk->currentFrame();
    std::vector<vector3<double>> locationErrors, rotationErrors;
    for (Row& r : rows_) {
        if (r.kind != kCameraRow) {
            continue;
        }
        if (frame) {
            computeRow(r, *chunk, *frame);
        }
        if (r.checkState == Qt::Checked) {
            if (r.locationErrorValid) {
                locationErrors.push_back(r.locationError);
            }
            if (r.rotationErrorValid) {
                rotationErrors.push_back(r.rotationError);
            }
        }
    }
    for (Row& r : rows_) {
        if (r.kind == kTotalRow) {
            r.locationErrorValid = rootMeanSquare(locationErrors, r.locationError);
            r.rotationErrorValid = rootMeanSquare(rotationErrors, r.rotationError);
        }
    }
}

// The loaded error may belong to a camera that is not in the table, in which case there is nothing
// to announce. Otherwise the views ask for the row again and cellValue reads the new entry from
// the cache.
void ItemModelReferenceCameras::onErrorLoaded(EntityKey camera) {
    const auto it = rowOfKey_.find(static_cast<int>(camera));
    if (it == rowOfKey_.end()) {
        return;
    }
    Q_EMIT dataChanged(index(it->second, 0), index(it->second, kColumnCount - 1));
}

bool ItemModelReferenceCameras::itemSelected(int row) const {
    const auto camera = rows_[row].item.lock();
    return camera && camera->selected();
}

bool ItemModelReferenceCameras::setItemEnabled(int row, bool enabled) {
    const auto camera = rows_[row].item.lock();
    if (!camera) {
        return false;
    }
    CameraReference ref = camera->reference();
    ref.enabled = enabled;
    camera->setReference(ref);
    // The row is updated directly as well, so the check box is right before the next
    // recalculation.
    rows_[row].checkState = enabled ? Qt::Checked : Qt::Unchecked;
    return true;
}

void ItemModelReferenceCameras::setItemLabel(int row, const std::string& label) {
    if (const auto camera = rows_[row].item.lock()) {
        camera->setLabel(label);
    }
}

// One flag covers all three coordinates and another all three angles, so clearing a single cell
// empties its whole group. The old numbers stay in the record behind the flag, and editCell resets
// them when a value is typed again.
void ItemModelReferenceCameras::clearCell(int row, int column) {
    const auto camera = rows_[row].item.lock();
    if (!camera) {
        return;
    }
    CameraReference ref = camera->reference();
    const CameraReference before = ref;
    // Only what the cell shows is cleared: the rest of the record (the other part, the own
    // accuracies, the enabled state) stays.
    if (column >= kX && column <= kZ) {
        ref.hasLocation = false;
    } else if (column >= kYaw && column <= kRoll) {
        ref.hasRotation = false;
    } else if (column == kAccuracy) {
        ref.hasAccuracy = false;
    } else if (column == kAccuracyYpr) {
        ref.hasAccuracyYpr = false;
    }
    // Clearing a cell that is already empty does not touch the camera, so it does not count as a
    // change.
    if (!(ref == before)) {
        camera->setReference(ref);
    }
}

// All changes are made on a copy of the record. Text that cannot be parsed returns false before
// setReference, so the camera keeps its old reference as a whole.
bool ItemModelReferenceCameras::editCell(int row, int column, const QVariant& value) {
    const auto camera = rows_[row].item.lock();
    if (!camera) {
        return false;
    }
    CameraReference ref = camera->reference();
    if (column >= kX && column <= kZ) {
        double v = 0;
        if (!internal::parseEditedNumber(value, v)) {
            return false;
        }
        // The first coordinate typed creates the location. The others start from zero and not from
        // numbers left by an earlier clear: 5 typed into y gives (0, 5, 0), with the altitude
        // counted as given.
        if (!ref.hasLocation) {
            ref.location = {0, 0, 0};
            ref.hasAltitude = true;
        }
        ref.location[column - kX] = v;
        ref.hasLocation = true;
        ref.hasAltitude = ref.hasAltitude || column == kZ;  // an altitude given at last
    } else if (column >= kYaw && column <= kRoll) {
        double v = 0;
        if (!internal::parseEditedNumber(value, v)) {
            return false;
        }
        if (!ref.hasRotation) {
            ref.rotation = {0, 0, 0};
        }
        ref.rotation[column - kYaw] = v;
        ref.hasRotation = true;
    } else if (column == kAccuracy) {
        if (!parseAccuracy(value, kLocationPairing, ref.accuracy)) {
            return false;
        }
        ref.hasAccuracy = true;
    } else if (column == kAccuracyYpr) {
        if (!parseAccuracy(value, kRotationPairing, ref.accuracy_ypr)) {
            return false;
        }
        ref.hasAccuracyYpr = true;
    } else {
        return true;  // nothing editable here
    }
    camera->setReference(ref);
    return true;
}

bool ItemModelReferenceCameras::alwaysEditable(int column) const {
    return column == kAccuracy || column == kAccuracyYpr;
}

// These columns show estimates or errors in the other view modes, and those are results that
// cannot be typed in.
bool ItemModelReferenceCameras::sourceEditable(int column) const {
    return (column >= kX && column <= kZ) || (column >= kYaw && column <= kRoll);
}

// Works on the cameras selected in the chunk, not on table rows. Cameras with neither location nor
// rotation are passed over, since computeRow would show them as unchecked in any case.
void ItemModelReferenceCameras::setSelectedChecked(bool checked) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    for (const auto& camera : chunk->camerasByKeys(chunk->selectedCameraKeys())) {
        CameraReference ref = camera->reference();
        if (!ref.hasLocation && !ref.hasRotation) {
            continue;
        }
        ref.enabled = checked;
        camera->setReference(ref);
    }
    markDataDirty();
}

SelectionModelReferenceCameras::SelectionModelReferenceCameras(ItemModelReferenceCameras* model,
                                                               QObject* parent)
    : ReferenceSelectionModel(model, parent) {
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::cameraSelected, this, [this](CameraBase*) {
            // Selection changes that arrive while this model is itself mirroring are ignored, so
            // the table and the scene do not keep triggering each other.
            if (!mirroring()) {
                scheduleUpdate();
            }
        });
    }
}

KeySet SelectionModelReferenceCameras::selectedKeys(const Frame& frame) const {
    return frame.selectedCameraKeys();
}

void SelectionModelReferenceCameras::setItemSelected(const Frame& frame, EntityKey key,
                                                     bool selected) {
    if (const auto camera = frame.cameraByKey(key)) {
        // The selected state belongs to the base camera, which is reached here through the frame's
        // camera.
        camera->base()->setSelected(selected);
    }
}

}  // namespace orb
