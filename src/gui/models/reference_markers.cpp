/*
 * Fills the table of marker references: one row for each marker of the current frame, followed by
 * a heading and two summary rows for control and check points. Rows are staged first; computeRow
 * then finds a marker's position and pixel error, and computeValues combines these into the
 * summaries. The check box decides which summary a marker belongs to, so checking or unchecking
 * one changes both. Cell edits change a copy of the marker's reference record and set it back, and
 * marker signals from the Scene mark the values as stale.
 */
#include <QCoreApplication>

#include <cmath>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/matrix.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/reference_tables.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QString trMarkers(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

constexpr AccuracyPairing kMarkerPairing{0, 1, 2};
// Row kinds: 0 to 2 are the summary rows and 3 is a marker. Check boxes, icons and source values
// are given to kind 3 alone.
constexpr int kMarkerRowKind = 3;
constexpr int kMarkerHeadingKind = 0;
constexpr int kMarkerControlKind = 1;
constexpr int kMarkerCheckKind = 2;

// Turns a homogeneous point into a plain one: (2, 4, 6, 2) becomes (1, 2, 3). With w = 0 there is
// nothing to divide by, and the direction is returned as it is.
vector3<double> pointOf(const vector4<double>& x) {
    return x.w != 0 ? vector3<double>{x.x / x.w, x.y / x.w, x.z / x.w}
                    : vector3<double>{x.x, x.y, x.z};
}

}  // namespace

ItemModelReferenceMarkers::ItemModelReferenceMarkers(QObject* parent)
    : ReferenceTableModel(parent) {
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::markerModified, this, [this](MarkerBase*) { markDataDirty(); });
    }
}

QStringList ItemModelReferenceMarkers::captions() const {
    QStringList c{trMarkers("Markers")};
    c << locationCaptions() << trMarkers("Accuracy (m)") << trMarkers("Error (m)")
      << trMarkers("Projections") << trMarkers("Error (pix)");
    return c;
}

// Errors are shown by their valid flags alone, so the control and check rows can fill those cells
// too. Source, estimated and accuracy cells also require a marker row.
QVariant ItemModelReferenceMarkers::cellValue(int rowIndex, int column, int role) const {
    const Row& r = rows_[rowIndex];
    const bool item = r.kind == kMarkerRowKind;
    if (role == Qt::FontRole) {
        const bool bold = r.kind == kMarkerHeadingKind || (column == kAccuracy && r.ownAccuracy);
        return bold ? boldFont_ : plainFont_;
    }
    if (role == Qt::DecorationRole) {
        return column == kLabel && item ? QVariant(modelIcon(QStringLiteral("marker.png")))
                                        : QVariant();
    }
    if (role == Qt::CheckStateRole) {
        return column == kLabel && item ? QVariant(r.checkState) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return QVariant();
    }
    switch (column) {
        case kLabel:
            return r.label;
        case kX:
        case kY:
        case kZ: {
            const int axis = column - kX;
            switch (viewMode()) {
                case kSourceView:
                    return r.locationPresent && item ? QVariant(r.sourceLocation[axis])
                                                     : QVariant();
                case kErrorsView:
                    return r.errorValid ? QVariant(r.locationError[axis]) : QVariant();
                default:
                    return r.estimatedValid && item ? QVariant(r.estimatedLocation[axis])
                                                    : QVariant();
            }
        }
        case kAccuracy:
            return r.locationPresent && item ? compactAccuracy(r.accuracy, kMarkerPairing, role)
                                             : QVariant();
        case kError:
            return r.errorValid ? QVariant(r.locationError.norm()) : QVariant();
        case kProjections:
            // The number of projections is shown for markers but not for the summary rows,
            // although computeValues stores a sum there.
            return item && r.pixelErrorValid ? QVariant(r.projections) : QVariant();
        case kErrorPix:
            return r.pixelErrorValid ? QVariant(r.pixelError) : QVariant();
        default:
            return QVariant();
    }
}

// Without a frame the three summary rows are still staged, so the count returned is at least 3.
// The numbers are filled in later by computeValues.
int ItemModelReferenceMarkers::stageRows(const std::shared_ptr<Chunk>&,
                                         const std::shared_ptr<Frame>& frame) {
    staged_.clear();
    if (frame) {
        for (const auto& marker : frame->markers()) {
            Row r;
            r.label = internal::fromUtf8(marker->base()->label());
            r.item = marker->base();
            r.key = static_cast<int>(marker->key);
            r.kind = kMarkerRowKind;
            staged_.push_back(std::move(r));
        }
    }
    // The indent sets the two groups visibly under the heading, as the table itself is flat.
    const QString indent = QStringLiteral("    ");
    const std::pair<int, QString> totals[] = {
        {kMarkerHeadingKind, trMarkers("Total Error")},
        {kMarkerControlKind, indent + trMarkers("Control points")},
        {kMarkerCheckKind, indent + trMarkers("Check points")}};
    for (const auto& [kind, label] : totals) {
        Row r;
        r.kind = kind;
        r.label = label;
        staged_.push_back(std::move(r));
    }
    return static_cast<int>(staged_.size());
}

// The order lists old row indices by new position, so each index has to occur exactly once; a
// missing one would lose its row.
void ItemModelReferenceMarkers::permuteRows(const std::vector<int>& order) {
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (int i : order) {
        sorted.push_back(rows_[i]);
    }
    rows_.swap(sorted);
}

// Calculates two independent results for one marker: its place in the chunk's coordinate system
// with the error against the reference, and its pixel error over the cameras that see it. The
// second does not need the chunk transform, so it is available for a chunk without one.
void ItemModelReferenceMarkers::computeRow(Row& r, const Chunk& chunk, const Frame& frame) const {
    const auto base = r.item.lock();
    const auto marker = frame.markerByKey(static_cast<EntityKey>(r.key));
    if (!base || !marker) {
        // The row keeps its last values when its marker is gone.
        return;
    }
    r.label = internal::fromUtf8(base->label());
    const MarkerReference ref = base->reference();
    const CoordinateSystem crs = chunk.frameBase()->crs();
    const ChunkTransform ct = chunk.frameBase()->transform();
    r.estimatedValid = r.errorValid = false;
    const bool hasPosition = marker->hasPosition();
    if (ct.isComplete() && hasPosition) {
        try {
            const vector3<double> p = transformPoint(ct.matrix(), pointOf(marker->position()));
            r.estimatedLocation = crs.project(p);
            const Matrix3x3 local = rotationPart(crs.localframe(p));
            // Set before the reference is unprojected, so a reference that cannot be converted
            // costs the error but not the estimate.
            r.estimatedValid = true;
            if (ref.hasLocation) {
                r.locationError = local * (p - crs.unproject(ref.location));
                r.errorValid = true;
            }
        } catch (const std::exception& e) {
            // A failure is reported just for a marker whose reference is in use.
            if (ref.hasLocation && ref.enabled) {
                internal::printError(e);
            }
            r.errorValid = false;
        }
    }
    r.locationPresent = ref.hasLocation;
    r.sourceLocation = ref.location;
    r.checkState = ref.hasLocation && ref.enabled ? Qt::Checked : Qt::Unchecked;
    r.projections = 0;
    r.pixelError = 0;
    r.pixelErrorValid = false;
    try {
        if (hasPosition || marker->hasSingleView()) {
            // The position stays homogeneous here and is passed on undivided, unlike the one used
            // for the location above.
            const vector4<double> x = marker->position();
            double sum = 0;
            int n = 0;
            for (const auto& [cameraKey, plane] : marker->projectionMap()) {
                const auto camera = frame.cameraByKey(cameraKey);
                // A projection counts if its camera is in this frame and has a transform for that
                // plane. Others have no pose to project with and would distort the mean.
                if (!camera || !camera->base()->hasTransform(plane)) {
                    continue;
                }
                const MarkerProjection m = marker->projectionByKey(cameraKey, plane);
                const vector2<double> pixel{m.coord.x, m.coord.y};
                // Squares are added up and the root is taken at the end: errors of 3 and 4 pixels
                // give sqrt(25 / 2), about 3.54.
                sum += camera->base()->error(x, pixel, plane).norm2();
                ++n;
            }
            r.projections = n;
            // Without a counted projection there is no pixel error to show, not a perfect 0.
            r.pixelErrorValid = n > 0;
            r.pixelError = n > 0 ? std::sqrt(sum / n) : 0;
        }
    } catch (const std::exception& e) {
        internal::printError(e);
        r.pixelErrorValid = false;
    }
    // A marker without a counted projection shows no location error either, which also keeps it
    // out of the summary rows.
    if (r.projections == 0) {
        r.errorValid = false;
    }
    r.ownAccuracy = ref.hasAccuracy;
    r.accuracy = ref.hasAccuracy ? ref.accuracy : chunk.frameBase()->accuracies().markers;
}

// Sorts the markers into two groups: checked ones are control points and all others check points,
// including those without a reference, which can add a pixel error but no location error. The
// summary rows are filled afterwards, when both groups are complete. The heading row gets no
// values.
void ItemModelReferenceMarkers::computeValues(const std::shared_ptr<Chunk>& chunk) {
    const auto frame = chunk->currentFrame();
    struct Group {
        std::vector<vector3<double>> errors;
        double weighted = 0;
        long long projections = 0;
    } control, check;
    for (Row& r : rows_) {
        if (r.kind != kMarkerRowKind) {
            continue;
        }
        if (frame) {
            computeRow(r, *chunk, *frame);
        }
        Group& g = r.checkState == Qt::Checked ? control : check;
        if (r.errorValid) {
            g.errors.push_back(r.locationError);
        }
        if (r.pixelErrorValid) {
            g.projections += r.projections;
            // Squaring a marker's error and multiplying by its projections restores its sum of
            // squares, so each projection weighs the same. An error of 2 over 3 projections and
            // one of 1 over a single projection give sqrt((12 + 1) / 4), about 1.80, and not the
            // plain mean of 1.5.
            g.weighted += r.pixelError * r.pixelError * r.projections;
        }
    }
    for (Row& r : rows_) {
        if (r.kind != kMarkerControlKind && r.kind != kMarkerCheckKind) {
            continue;
        }
        const Group& g = r.kind == kMarkerControlKind ? control : check;
        r.errorValid = rootMeanSquare(g.errors, r.locationError);
        // An empty group has no projections, so its cell stays empty and the division below is
        // skipped.
        r.pixelErrorValid = g.projections > 0;
        r.projections = static_cast<int>(g.projections);
        r.pixelError = g.projections > 0 ? std::sqrt(g.weighted / g.projections) : 0;
    }
}

bool ItemModelReferenceMarkers::itemSelected(int row) const {
    const auto marker = rows_[row].item.lock();
    return marker && marker->selected();
}

bool ItemModelReferenceMarkers::setItemEnabled(int row, bool enabled) {
    const auto marker = rows_[row].item.lock();
    if (!marker) {
        return false;
    }
    MarkerReference ref = marker->reference();
    ref.enabled = enabled;
    marker->setReference(ref);
    // Keeps the check box in step at once. The summary rows change when computeValues next runs.
    rows_[row].checkState = enabled ? Qt::Checked : Qt::Unchecked;
    return true;
}

void ItemModelReferenceMarkers::setItemLabel(int row, const std::string& label) {
    if (const auto marker = rows_[row].item.lock()) {
        marker->setLabel(label);
    }
}

// Clearing x, y or z drops the whole location, as a single flag stands for all three. Columns
// other than these and the accuracy leave the record equal to its copy, so nothing is set on the
// marker.
void ItemModelReferenceMarkers::clearCell(int row, int column) {
    const auto marker = rows_[row].item.lock();
    if (!marker) {
        return;
    }
    MarkerReference ref = marker->reference();
    const MarkerReference before = ref;
    if (column >= kX && column <= kZ) {
        ref.hasLocation = false;  // the own accuracy and the enabled state stay
    } else if (column == kAccuracy) {
        ref.hasAccuracy = false;
    }
    if (!(ref == before)) {
        marker->setReference(ref);
    }
}

// Returns false if the marker is gone or the text does not parse, and in both cases nothing is
// stored. Other columns return true without a change.
bool ItemModelReferenceMarkers::editCell(int row, int column, const QVariant& value) {
    const auto marker = rows_[row].item.lock();
    if (!marker) {
        return false;
    }
    MarkerReference ref = marker->reference();
    if (column >= kX && column <= kZ) {
        double v = 0;
        if (!internal::parseEditedNumber(value, v)) {
            return false;
        }
        // A new location starts from zero, so 7 typed into z gives (0, 0, 7) and no coordinate
        // survives from a location cleared earlier.
        if (!ref.hasLocation) {
            ref.location = {0, 0, 0};
        }
        ref.location[column - kX] = v;
        ref.hasLocation = true;
    } else if (column == kAccuracy) {
        if (!parseAccuracy(value, kMarkerPairing, ref.accuracy)) {
            return false;
        }
        ref.hasAccuracy = true;
    } else {
        return true;
    }
    marker->setReference(ref);
    return true;
}

// Applies to the markers selected in the chunk. Those without a location are skipped, since their
// box shows as unchecked whatever the flag says.
void ItemModelReferenceMarkers::setSelectedChecked(bool checked) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    for (const auto& marker :
         chunk->frameBase()->markersByKeys(chunk->frameBase()->selectedMarkerKeys())) {
        MarkerReference ref = marker->reference();
        if (!ref.hasLocation) {
            continue;
        }
        ref.enabled = checked;
        marker->setReference(ref);
    }
    // One request after the loop covers all the markers changed and brings the summary rows up to
    // date as well.
    markDataDirty();
}

SelectionModelReferenceMarkers::SelectionModelReferenceMarkers(ItemModelReferenceMarkers* model,
                                                               QObject* parent)
    : ReferenceSelectionModel(model, parent) {
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::markerSelected, this, [this](MarkerBase*) {
            // Without this test, selecting markers from the table would schedule an update of the
            // table in return.
            if (!mirroring()) {
                scheduleUpdate();
            }
        });
    }
}

KeySet SelectionModelReferenceMarkers::selectedKeys(const Frame& frame) const {
    return frame.selectedMarkerKeys();
}

void SelectionModelReferenceMarkers::setItemSelected(const Frame& frame, EntityKey key,
                                                     bool selected) {
    // The key may belong to a marker that the frame no longer has; it is then ignored.
    if (const auto marker = frame.markerByKey(key)) {
        marker->base()->setSelected(selected);
    }
}

}  // namespace orb
