/*
 * Fills the reference pane's scale bar table and carries edits back to the document. Rows are
 * staged from the current frame, computeValues then works out estimated distances and errors and
 * folds the errors into the control and check totals, and cellValue only reads what was cached in
 * rows_. The cached values therefore have to be computed before cells are read. Edits run the
 * other way: a copy of the bar's reference is changed and set back as a whole. Rows refer to their
 * bars through links that must be locked first, so a bar that has gone is skipped. The selection
 * model adds the scale bar part of keeping the pane's selection and the document's in step.
 */
#include <QCoreApplication>

#include <cmath>
#include <optional>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/reference_tables.h"
#include "gui/models/scene.h"

namespace orb {

namespace {

QString trScalebars(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

// The kind tells real scale bars from the three totals rows; only rows of this kind get an icon, a
// check box and values from computeRow.
constexpr int kScalebarRowKind = 3;
constexpr int kScalebarHeadingKind = 0;
constexpr int kScalebarControlKind = 1;
constexpr int kScalebarCheckKind = 2;

// The point of one end in chunk coordinates: a marker's defined position, else an aligned
// camera's centre; none otherwise.
std::optional<vector3<double>> endPoint(const Frame& frame, const std::shared_ptr<MarkerBase>& m,
                                        const std::shared_ptr<CameraBase>& c) {
    // A marker takes precedence even when it has no position: the result is then empty and the
    // camera is not tried.
    if (m) {
        const auto marker = frame.markerByKey(m->key);
        if (marker && marker->hasPosition()) {
            const vector4<double> x = marker->position();
            // Marker positions are homogeneous, so (2, 4, 6, 2) becomes the point (1, 2, 3). With
            // w at 0 the division is skipped and the raw coordinates are used.
            return x.w != 0 ? vector3<double>{x.x / x.w, x.y / x.w, x.z / x.w}
                            : vector3<double>{x.x, x.y, x.z};
        }
        return std::nullopt;
    }
    if (c && c->hasTransform(0)) {
        return c->center(0);
    }
    return std::nullopt;
}

}  // namespace

ItemModelReferenceScalebars::ItemModelReferenceScalebars(QObject* parent)
    : ReferenceTableModel(parent) {
    if (Scene* scene = Scene::instance()) {
        // A modified bar needs its values recomputed but no new rows; computeRow rereads the label
        // too, so a rename is covered.
        connect(scene, &Scene::scalebarModified, this, [this](ScalebarBase*) { markDataDirty(); });
    }
}

QStringList ItemModelReferenceScalebars::captions() const {
    QStringList c{trScalebars("Scale Bars")};
    switch (viewMode()) {
        case kErrorsView:
            c << trScalebars("Distance err (m)");
            break;
        case kEstimatedView:
            c << trScalebars("Distance est (m)");
            break;
        default:
            c << trScalebars("Distance (m)");
            break;
    }
    c << trScalebars("Accuracy (m)") << trScalebars("Error (m)");
    return c;
}

QVariant ItemModelReferenceScalebars::cellValue(int rowIndex, int column, int role) const {
    const Row& r = rows_[rowIndex];
    const bool item = r.kind == kScalebarRowKind;
    if (role == Qt::FontRole) {
        // Bold marks an accuracy set on the bar itself; a plain one is the chunk's default filled
        // in by computeRow.
        const bool bold = r.kind == kScalebarHeadingKind || (column == kAccuracy && r.ownAccuracy);
        return bold ? boldFont_ : plainFont_;
    }
    if (role == Qt::DecorationRole) {
        return column == kLabel && item ? QVariant(modelIcon(QStringLiteral("scalebar.png")))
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
        case kDistance:
            // The distance column follows the view mode, while the error column further down shows
            // the error in every mode. An invalid value gives an empty cell rather than a zero.
            switch (viewMode()) {
                case kSourceView:
                    return r.sourceValid ? QVariant(r.sourceDistance) : QVariant();
                case kErrorsView:
                    return r.errorValid ? QVariant(r.error) : QVariant();
                default:
                    return r.estimateValid ? QVariant(r.estimatedDistance) : QVariant();
            }
        case kAccuracy:
            return r.sourceValid ? QVariant(r.accuracy) : QVariant();
        case kError:
            return r.errorValid ? QVariant(r.error) : QVariant();
        default:
            return QVariant();
    }
}

int ItemModelReferenceScalebars::stageRows(const std::shared_ptr<Chunk>&,
                                           const std::shared_ptr<Frame>& frame) {
    // Only staged_ is touched here, so rows_ still matches what the view has been told while the
    // new rows are being prepared.
    staged_.clear();
    if (frame) {
        for (const auto& scalebar : frame->scalebars()) {
            Row r;
            r.label = internal::fromUtf8(scalebar->base()->label());
            r.item = scalebar->base();
            r.key = static_cast<int>(scalebar->key);
            r.kind = kScalebarRowKind;
            staged_.push_back(std::move(r));
        }
    }
    const QString indent = QStringLiteral("    ");
    // The totals are appended last because sorting reorders only the rows ahead of them. They are
    // added even when there is no frame or no scale bar.
    const std::pair<int, QString> totals[] = {
        {kScalebarHeadingKind, trScalebars("Total Error")},
        {kScalebarControlKind, indent + trScalebars("Control scale bars")},
        {kScalebarCheckKind, indent + trScalebars("Check scale bars")}};
    for (const auto& [kind, label] : totals) {
        Row r;
        r.kind = kind;
        r.label = label;
        staged_.push_back(std::move(r));
    }
    return static_cast<int>(staged_.size());
}

void ItemModelReferenceScalebars::permuteRows(const std::vector<int>& order) {
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    // order[i] is the old row that moves to place i: {2, 0, 1} puts old row 2 first, then 0, then
    // 1. It must name each row exactly once, or rows are lost or doubled.
    for (int i : order) {
        sorted.push_back(rows_[i]);
    }
    rows_.swap(sorted);
}

void ItemModelReferenceScalebars::computeRow(Row& r, const Chunk& chunk, const Frame& frame) const {
    const auto base = r.item.lock();
    if (!base || !frame.scalebarByKey(static_cast<EntityKey>(r.key))) {
        return;
    }
    r.label = internal::fromUtf8(base->label());
    const ChunkTransform ct = chunk.frameBase()->transform();
    r.estimateValid = false;
    // Without a scale the chunk's own units cannot be turned into a real distance, so the estimate
    // stays invalid, and with it the error.
    if (ct.hasScale) {
        const auto a = endPoint(frame, base->point0Marker(), base->point0Camera());
        const auto b = endPoint(frame, base->point1Marker(), base->point1Camera());
        if (a && b) {
            // The end points are in chunk units. Ends 2.5 units apart with a scale of 4 give an
            // estimate of 10.
            r.estimatedDistance = (*a - *b).norm() * ct.scale();
            r.estimateValid = true;
        }
    }
    const ScalebarReference ref = base->reference();
    r.sourceValid = ref.hasDistance;
    r.errorValid = false;
    if (ref.hasDistance) {
        r.sourceDistance = ref.distance;
        // The box reflects the enabled flag only while a reference distance exists; without one it
        // is shown unchecked whatever the flag says.
        r.checkState = ref.enabled ? Qt::Checked : Qt::Unchecked;
        if (r.estimateValid) {
            // The error is signed: an estimate of 10.02 against a reference of 10 gives +0.02, a
            // positive value meaning the model is too long.
            r.error = r.estimatedDistance - r.sourceDistance;
            r.errorValid = true;
        }
    } else {
        r.checkState = Qt::Unchecked;
    }
    r.ownAccuracy = ref.hasAccuracy;
    r.accuracy = ref.hasAccuracy ? ref.accuracy : chunk.frameBase()->accuracies().scalebars;
}

void ItemModelReferenceScalebars::computeValues(const std::shared_ptr<Chunk>& chunk) {
    const auto frame = chunk->currentFrame();
    double controlSum = 0, checkSum = 0;
    int controlCount = 0, checkCount = 0;
    for (Row& r : rows_) {
        if (r.kind != kScalebarRowKind) {
            continue;
        }
        if (frame) {
            computeRow(r, *chunk, *frame);
        }
        if (!r.errorValid) {
            continue;
        }
        // Checked bars count as control and unchecked ones as check. Bars without a valid error
        // were passed over above, so they do not dilute either mean.
        if (r.checkState == Qt::Checked) {
            controlSum += r.error * r.error;
            ++controlCount;
        } else {
            checkSum += r.error * r.error;
            ++checkCount;
        }
    }
    for (Row& r : rows_) {
        if (r.kind == kScalebarControlKind || r.kind == kScalebarCheckKind) {
            const bool control = r.kind == kScalebarControlKind;
            const int n = control ? controlCount : checkCount;
            // This is a root mean square: errors of 1 and 7 give sqrt(50 / 2) = 5. With no bars in
            // the group the cell is left empty and the division by zero is avoided.
            r.errorValid = n > 0;
            r.error = n > 0 ? std::sqrt((control ? controlSum : checkSum) / n) : 0;
        }
    }
}

bool ItemModelReferenceScalebars::itemSelected(int row) const {
    const auto scalebar = rows_[row].item.lock();
    return scalebar && scalebar->selected();
}

bool ItemModelReferenceScalebars::setItemEnabled(int row, bool enabled) {
    const auto scalebar = rows_[row].item.lock();
    if (!scalebar) {
        return false;
    }
    // The whole reference is read and written back, so the distance and accuracy survive a change
    // of the flag.
    ScalebarReference ref = scalebar->reference();
    ref.enabled = enabled;
    scalebar->setReference(ref);
    rows_[row].checkState = enabled ? Qt::Checked : Qt::Unchecked;
    return true;
}

void ItemModelReferenceScalebars::setItemLabel(int row, const std::string& label) {
    if (const auto scalebar = rows_[row].item.lock()) {
        scalebar->setLabel(label);
    }
}

void ItemModelReferenceScalebars::clearCell(int row, int column) {
    const auto scalebar = rows_[row].item.lock();
    if (!scalebar) {
        return;
    }
    ScalebarReference ref = scalebar->reference();
    const ScalebarReference before = ref;
    if (column == kDistance) {
        ref.hasDistance = false;  // the own accuracy and the enabled state stay
    } else if (column == kAccuracy) {
        ref.hasAccuracy = false;
    }
    // Setting an equal reference is avoided, so clearing a cell that is already empty, or a column
    // without a stored value, does not touch the document.
    if (!(ref == before)) {
        scalebar->setReference(ref);
    }
}

bool ItemModelReferenceScalebars::editCell(int row, int column, const QVariant& value) {
    const auto scalebar = rows_[row].item.lock();
    if (!scalebar) {
        return false;
    }
    ScalebarReference ref = scalebar->reference();
    double v = 0;
    // The number is parsed before the reference changes, so rejected text leaves the bar as it
    // was.
    if (column == kDistance || column == kAccuracy) {
        if (!internal::parseEditedNumber(value, v)) {
            return false;
        }
    }
    if (column == kDistance) {
        ref.distance = v;
        ref.hasDistance = true;
    } else if (column == kAccuracy) {
        ref.accuracy = v;
        ref.hasAccuracy = true;
    } else {
        // Other columns have nothing to store; the edit is reported as accepted without changing
        // the bar.
        return true;
    }
    scalebar->setReference(ref);
    return true;
}

void ItemModelReferenceScalebars::setSelectedChecked(bool checked) {
    const auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    for (const auto& scalebar :
         chunk->frameBase()->scalebarsByKeys(chunk->frameBase()->selectedScalebarKeys())) {
        ScalebarReference ref = scalebar->reference();
        // A bar without a reference distance always shows an unchecked box, so the bulk change
        // leaves its stored flag alone.
        if (!ref.hasDistance) {
            continue;
        }
        ref.enabled = checked;
        scalebar->setReference(ref);
    }
    // The totals depend on which bars are checked, so the values are recomputed, once for the
    // whole batch.
    markDataDirty();
}

SelectionModelReferenceScalebars::SelectionModelReferenceScalebars(
    ItemModelReferenceScalebars* model, QObject* parent)
    : ReferenceSelectionModel(model, parent) {
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::scalebarSelected, this, [this](ScalebarBase*) {
            // While the table's own selection is being written to the document, these signals are
            // only its echo and must not start another update.
            if (!mirroring()) {
                scheduleUpdate();
            }
        });
    }
}

KeySet SelectionModelReferenceScalebars::selectedKeys(const Frame& frame) const {
    return frame.selectedScalebarKeys();
}

void SelectionModelReferenceScalebars::setItemSelected(const Frame& frame, EntityKey key,
                                                       bool selected) {
    // The row's key may no longer exist in this frame; then there is nothing to select.
    if (const auto scalebar = frame.scalebarByKey(key)) {
        scalebar->base()->setSelected(selected);
    }
}

}  // namespace orb
