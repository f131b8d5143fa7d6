/*
 * Provides the shared machinery of the reference tables: a flat Qt item model and a selection
 * model that mirrors the document's selection. Document signals only set dirty flags and start a
 * zero timer; the timer's slot then either rebuilds the rows or just recomputes the values, and
 * both paths end in a sort and a change signal. Derived tables supply the rows, values and edits
 * through hooks such as stageRows, computeValues and cellValue. The flags rebuilding_, selectLock_
 * and mirroring_ keep the two models and the document from answering their own changes. Helpers
 * for captions, accuracy text and error means serve the derived tables.
 */
#include "gui/models/reference_table.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/scene.h"
#include "gui/models/sort_value.h"
#include "gui/models/unit_names.h"

namespace orb {

namespace {

// The reference pane's texts, in the context the other reference tables use: inside the model's
// members a plain tr() would be QObject::tr, of the model's own context.
QString paneText(const char* text) {
    return QCoreApplication::translate("ReferencePane", text);
}

constexpr int kRowsDirtyWorkspaceCodes = kWorkspaceChunks | kWorkspaceActiveChunk;
// These changes can add, remove or replace items, so they call for new rows.
constexpr int kRowsDirtyChunkCodes = kChunkCameras | kChunkMarkers | kChunkScalebars;
// These changes leave the set of rows alone, so recomputing the cached values is enough.
constexpr int kDataDirtyChunkCodes = kChunkSensors | kChunkCurrentFrame | kChunkTransform;
constexpr int kSelectionChunkCodes = kChunkCameras | kChunkCurrentFrame;

}  // namespace

ReferenceTableModel::ReferenceTableModel(QObject* parent)
    : QAbstractItemModel(parent), crs_("LOCAL") {
    boldFont_.setBold(true);
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::workspaceLoaded, this, &ReferenceTableModel::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &ReferenceTableModel::onWorkspaceModified);
        connect(scene, &Scene::chunkModified, this, &ReferenceTableModel::onChunkModified);
    }
}

QModelIndex ReferenceTableModel::index(int row, int column, const QModelIndex& parent) const {
    // The table is flat: no cell has children, and a position outside the current rows and columns
    // yields an invalid index.
    if (parent.isValid() || row < 0 || column < 0 || row >= rows() || column >= columns()) {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex ReferenceTableModel::parent(const QModelIndex&) const {
    return QModelIndex();
}

int ReferenceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows();
}

int ReferenceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns();
}

QVariant ReferenceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows()) {
        return QVariant();
    }
    // Exceptions must not pass into Qt's event handling, so a failing cell is logged and shown
    // empty.
    try {
        return cellValue(index.row(), index.column(), role);
    } catch (const std::exception& e) {
        internal::printError(e);
        return QVariant();
    }
}

bool ReferenceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    const int row = index.row();
    const int column = index.column();
    try {
        // A negative key marks a row without a document item, such as a total; those cannot be
        // edited. The item itself may also have gone since the rows were built.
        if (!activeChunk() || row < 0 || row >= rows() || head(row).key < 0 || !itemAlive(row)) {
            return false;
        }
        if (role == Qt::CheckStateRole) {
            if (column != 0) {
                return false;
            }
            const int state = value.toInt();
            if (state == Qt::PartiallyChecked) {
                return false;
            }
            // Ticking a selected row applies to the whole selection, while ticking an unselected
            // row changes that row alone.
            if (itemSelected(row)) {
                setSelectedChecked(state == Qt::Checked);
            } else if (!setItemEnabled(row, state == Qt::Checked)) {
                return false;
            }
            // While this is set, the selection model ignores select() calls for a single index, so
            // the tick does not disturb the selection. onUpdateUI clears it.
            selectLock_ = true;
            refreshAfterEdit();
            return true;
        }
        if (role == Qt::EditRole) {
            if (column == 0) {
                setItemLabel(row, internal::toUtf8(value.toString()));
                return true;  // the document's own signal refreshes the table
            }
            // Clearing is tested before parsing, since an edit that empties the cell would
            // otherwise be handed to editCell as a value.
            if (internal::isClearingEdit(value)) {
                clearCell(row, column);
            } else if (!editCell(row, column, value)) {
                return false;
            }
            refreshAfterEdit();
            return true;
        }
        refreshAfterEdit();
        return true;
    } catch (const std::exception& e) {
        internal::printError(e);
        return false;
    }
}

Qt::ItemFlags ReferenceTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const int row = index.row();
    // Rows without an item stay selectable but get neither editing nor a check box, which matches
    // what setData refuses.
    if (row < 0 || row >= rows() || head(row).key < 0) {
        return f;
    }
    const int column = index.column();
    if (column == 0) {
        // Other columns depend on the view: those showing source values are editable in the source
        // view only, unless the table declares them always editable.
        f |= Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    } else if (alwaysEditable(column) || (viewMode_ == kSourceView && sourceEditable(column))) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

QVariant ReferenceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        const QStringList list = captions();
        return section >= 0 && section < list.size() ? QVariant(list.at(section)) : QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(int(section == 0 ? Qt::AlignLeft : Qt::AlignRight));
    }
    return QVariant();
}

void ReferenceTableModel::sort(int column, Qt::SortOrder order) {
    // The choice is kept because refreshValues sorts again after each recomputation, when changed
    // values may have moved rows.
    sortColumn_ = column;
    sortOrder_ = order;
    try {
        applySort();
    } catch (const std::exception& e) {
        internal::printError(e);
    }
}

void ReferenceTableModel::setViewMode(int mode) {
    if (mode == viewMode_) {
        return;
    }
    viewMode_ = mode;
    try {
        // The cached values and the sort keys can both depend on the mode, so they are renewed
        // before the header is told to change its captions.
        refreshValues();
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columns() - 1);
}

void ReferenceTableModel::setCoordinateSystem(const CoordinateSystem& crs) {
    if (crs == crs_) {
        return;
    }
    crs_ = crs;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columns() - 1);
}

int ReferenceTableModel::keyAt(int row) const {
    return row < 0 || row >= rows() ? -1 : head(row).key;
}

std::shared_ptr<Chunk> ReferenceTableModel::activeChunk() const {
    Scene* scene = Scene::instance();
    return scene ? scene->activeChunk() : nullptr;
}

void ReferenceTableModel::updateRows() {
    try {
        // The base of the deferred path too: onUpdateUI calls rebuildRows directly and does its
        // own catching, so that its flags are reset in either case.
        rebuildRows();
    } catch (const std::exception& e) {
        internal::printError(e);  // the table stays as far as the rebuild got
    }
}

void ReferenceTableModel::rebuildRows() {
    const auto chunk = activeChunk();
    const auto frame = chunk ? chunk->currentFrame() : nullptr;
    // Staged before anything is announced; no active chunk: no rows at all, not even totals.
    const int count = chunk ? stageRows(chunk, frame) : 0;
    if (rows() > 0) {
        // Removing rows makes Qt drop them from the selection. Without this flag the selection
        // model would take that for a user's action and deselect the items in the document.
        rebuilding_ = true;
        beginRemoveRows(QModelIndex(), 0, rows() - 1);
        clearRows();
        endRemoveRows();
        rebuilding_ = false;
    }
    if (count > 0) {
        beginInsertRows(QModelIndex(), 0, count - 1);
        commitRows();
        endInsertRows();
    }
    // The new rows carry no computed values yet; refreshValues fills them, sorts them and tells
    // the view.
    rowsChanged();
    refreshValues();
}

void ReferenceTableModel::refreshValues() {
    const auto chunk = activeChunk();
    if (chunk) {
        computeValues(chunk);
    }
    applySort();
    // Every cell may have changed; Qt's contract wants a valid range rather than two invalid
    // indexes.
    if (rows() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rows() - 1, columns() - 1));
    }
}

void ReferenceTableModel::applySort() {
    const int totals = totalRowCount();
    // The totals sit at the end and take no part in sorting. With 10 rows of which 3 are totals,
    // only rows 0 to 6 are reordered.
    const int sorted = rows() - totals;
    if (sortColumn_ < 0 || sortColumn_ >= columns() || sorted <= 0) {
        return;
    }
    // The keys are computed before the layout change is announced: nothing that can fail runs
    // between layoutAboutToBeChanged and layoutChanged.
    std::vector<SortValue> keys;
    keys.reserve(sorted);
    for (int row = 0; row < sorted; ++row) {
        keys.push_back(SortValue::fromVariant(cellValue(row, sortColumn_, Qt::DisplayRole)));
    }
    // The order starts as the identity over all rows, so the totals keep their places when it is
    // applied.
    std::vector<int> order(rows());
    std::iota(order.begin(), order.end(), 0);
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    std::sort(order.begin(), order.begin() + sorted, [&](int a, int b) {
        // Descending order swaps the arguments instead of negating the result; a negated "less"
        // would call equal keys less than each other, which std::sort does not allow. Rows with
        // equal keys may change places.
        return descending ? sortValueLess(keys[b], keys[a]) : sortValueLess(keys[a], keys[b]);
    });
    Q_EMIT layoutAboutToBeChanged();
    std::vector<int> newRowOf(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // This inverts the order: {2, 0, 1} lists old rows by new place, so old row 2 maps to 0,
        // old row 0 to 1 and old row 1 to 2.
        newRowOf[order[i]] = static_cast<int>(i);
    }
    permuteRows(order);
    // The list is read after layoutAboutToBeChanged because selection models and views may create
    // persistent indexes in answer to that signal. Each one must be moved along with its row, or
    // selection and current cell would end up on other items.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.push_back(index.row() < static_cast<int>(newRowOf.size())
                            ? createIndex(newRowOf[index.row()], index.column())
                            : QModelIndex());
    }
    changePersistentIndexList(before, after);
    rowsChanged();
    Q_EMIT layoutChanged();
}

void ReferenceTableModel::markRowsDirty() {
    rowsDirty_ = true;
    scheduleUpdate();
}

void ReferenceTableModel::markDataDirty() {
    dataDirty_ = true;
    scheduleUpdate();
}

void ReferenceTableModel::scheduleUpdate() {
    // Many changes in a row share one pending update, which runs once control is back in the event
    // loop.
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    QTimer::singleShot(0, this, &ReferenceTableModel::onUpdateUI);
}

void ReferenceTableModel::onUpdateUI() {
    try {
        // A rebuild ends in refreshValues, so it also covers a pending data change.
        if (rowsDirty_) {
            rebuildRows();
        } else if (dataDirty_) {
            refreshValues();
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    // The flags are reset after a failure as well; otherwise updatePending_ would block later
    // updates and selectLock_ would keep the selection frozen.
    rowsDirty_ = false;
    dataDirty_ = false;
    updatePending_ = false;
    selectLock_ = false;
}

void ReferenceTableModel::onWorkspaceLoaded(Workspace*) {
    markRowsDirty();
}

void ReferenceTableModel::onWorkspaceModified(Workspace*, int code) {
    if (code & kRowsDirtyWorkspaceCodes) {
        markRowsDirty();
    }
}

void ReferenceTableModel::onChunkModified(Chunk*, int code) {
    if (code & kRowsDirtyChunkCodes) {
        // Rows take precedence when a code carries both sorts of change, since the rebuild
        // recomputes the values anyway.
        markRowsDirty();
    } else if (code & kDataDirtyChunkCodes) {
        markDataDirty();
    }
}

QStringList ReferenceTableModel::locationCaptions() const {
    QStringList c;
    const int mode = viewMode_;
    const int method = crs_.projectionMethod();
    // Coordinates of these two projection methods grow to the west and south, so the captions must
    // name those directions instead of east and north.
    const bool southWest =
        crs_.isProjected() &&
        (method == static_cast<int>(ProjectionMethod::TransverseMercatorSouthOrientated) ||
         method == static_cast<int>(ProjectionMethod::Krovak));
    if (crs_.isProjected() && southWest) {
        c = mode == kErrorsView ? QStringList{paneText("West err (m)"), paneText("South err (m)"),
                                              paneText("Alt. err (m)")}
            : mode == kEstimatedView
                ? QStringList{paneText("West est"), paneText("South est"), paneText("Alt. est")}
                : QStringList{paneText("Westing"), paneText("Southing"), paneText("Altitude")};
    } else if (crs_.isProjected()) {
        c = mode == kErrorsView ? QStringList{paneText("East err (m)"), paneText("North err (m)"),
                                              paneText("Alt. err (m)")}
            : mode == kEstimatedView
                ? QStringList{paneText("East est"), paneText("North est"), paneText("Alt. est")}
                : QStringList{paneText("Easting"), paneText("Northing"), paneText("Altitude")};
    } else if (crs_.isGeographic()) {
        c = mode == kErrorsView ? QStringList{paneText("Long. err (m)"), paneText("Lat. err (m)"),
                                              paneText("Alt. err (m)")}
            : mode == kEstimatedView
                ? QStringList{paneText("Long. est"), paneText("Lat. est"), paneText("Alt. est")}
                : QStringList{paneText("Longitude"), paneText("Latitude"), paneText("Altitude")};
    } else {
        c = mode == kErrorsView
                ? QStringList{paneText("X err (m)"), paneText("Y err (m)"), paneText("Z err (m)")}
            : mode == kEstimatedView
                ? QStringList{paneText("X est (m)"), paneText("Y est (m)"), paneText("Z est (m)")}
                : QStringList{paneText("X"), paneText("Y"), paneText("Z")};
    }
    // Units are appended in the source view only. A unit shown as "m" turns "Altitude" into
    // "Altitude (m)", and an empty unit name adds no brackets.
    if (mode == kSourceView) {
        const auto suffix = [](const QString& unit) {
            return unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QStringLiteral(")");
        };
        c[2] += suffix(unitDisplayName(crs_.distanceUnit().epsgCode()));
        // For a geographic system the first two captions stay without a unit; the altitude has
        // received its own above.
        if (!crs_.isGeographic()) {
            const QString u = suffix(unitDisplayName(crs_.coordinateUnit().epsgCode()));
            c[0] += u;
            c[1] += u;
        }
    }
    return c;
}

// Shortens three axis accuracies to as few numbers as carry the same information. With axes 0 and
// 1 as the pair and 2 alone, {5, 5, 5} gives 5, {5, 5, 10} gives 5 and 10, and {5, 6, 10} keeps
// all three.
QVariant ReferenceTableModel::compactAccuracy(const vector3<double>& a, const AccuracyPairing& p,
                                              int role) {
    // "Differ" counts a NaN as different from everything, itself included.
    const auto differ = [](double x, double y) { return !(x == y); };
    QList<double> values;
    if (differ(a[p.pairA], a[p.pairB])) {
        values = {a[0], a[1], a[2]};
    } else if (differ(a[p.pairA], a[p.lone])) {
        // The two numbers follow axis order. If axis 0 is the lone one, {10, 5, 5} is shown as 10
        // and then 5; parseAccuracy relies on the same order.
        if (p.lone < p.pairA) {
            values = {a[p.lone], a[p.pairA]};
        } else {
            values = {a[p.pairA], a[p.lone]};
        }
    } else {
        return a[p.pairA];
    }
    // The editor gets text such as "5/10", which parseAccuracy can read back, rounded to six
    // significant digits. Other roles get the unrounded numbers as a list.
    if (role == Qt::EditRole) {
        QStringList parts;
        for (double v : values) {
            parts << QString::number(v, 'g', 6);
        }
        return parts.join(QLatin1Char('/'));
    }
    QVariantList list;
    for (double v : values) {
        list << v;
    }
    return list;
}

// The reverse of compactAccuracy: one number sets all axes, two set the pair and the lone axis,
// three set each axis. The output is written only once every part read has parsed, so a refused
// edit leaves it unchanged.
bool ReferenceTableModel::parseAccuracy(const QVariant& value, const AccuracyPairing& p,
                                        vector3<double>& accuracy) {
    // Empty parts are kept so that "5/" reaches the number parser as two parts and is refused. A
    // value that is not a string counts as a single part.
    const QStringList parts = value.typeId() == QMetaType::QString
                                  ? value.toString().split(QLatin1Char('/'), Qt::KeepEmptyParts)
                                  : QStringList{value.toString()};
    std::vector<double> numbers;
    for (int i = 0; i < parts.size() && i < 3; ++i) {
        double v = 0;
        if (!internal::parseEditedNumber(parts.at(i), v)) {
            return false;  // "abc" or "5/" would otherwise become an exact 0
        }
        numbers.push_back(v);
    }
    vector3<double> result = accuracy;
    if (numbers.size() == 1) {
        result = {numbers[0], numbers[0], numbers[0]};
    } else if (numbers.size() == 2) {
        // The lone axis's position decides which number is whose: with the pair on axes 0 and 1,
        // "5/10" becomes {5, 5, 10}; with axis 0 alone, "10/5" becomes {10, 5, 5}.
        const double pairValue = p.lone < p.pairA ? numbers[1] : numbers[0];
        const double loneValue = p.lone < p.pairA ? numbers[0] : numbers[1];
        result[p.pairA] = pairValue;
        result[p.pairB] = pairValue;
        result[p.lone] = loneValue;
    } else {
        // The list of parts is never empty, so this branch is reached with exactly three numbers.
        result = {numbers[0], numbers[1], numbers[2]};
    }
    accuracy = result;
    return true;
}

bool ReferenceTableModel::rootMeanSquare(const std::vector<vector3<double>>& errors,
                                         vector3<double>& out) {
    // No errors means no mean: the caller gets false, out is left untouched and a division by zero
    // is avoided.
    if (errors.empty()) {
        return false;
    }
    vector3<double> sum{0, 0, 0};
    for (const auto& e : errors) {
        for (int i = 0; i < 3; ++i) {
            // Each axis is averaged on its own: errors of 2 and 14 on one axis give sqrt(200 / 2)
            // = 10 there.
            sum[i] += e[i] * e[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = std::sqrt(sum[i] / static_cast<double>(errors.size()));
    }
    return true;
}

// --- Selection model ---

ReferenceSelectionModel::ReferenceSelectionModel(ReferenceTableModel* model, QObject* parent)
    : QItemSelectionModel(model, parent), table_(model) {
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::chunkModified, this, &ReferenceSelectionModel::onChunkModified);
        connect(scene, &Scene::workspaceLoaded, this, &ReferenceSelectionModel::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this,
                &ReferenceSelectionModel::onWorkspaceModified);
    }
    connect(this, &QItemSelectionModel::selectionChanged, this,
            &ReferenceSelectionModel::onSelectionChanged);
    // New rows come unselected; the document says which of them are.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            &ReferenceSelectionModel::scheduleUpdate);
}

void ReferenceSelectionModel::select(const QModelIndex& index,
                                     QItemSelectionModel::SelectionFlags command) {
    // Only this overload honours the lock. selectFromChunk passes a QItemSelection to the base
    // class, so mirroring the document still works while the lock is set.
    if (table_->selectLock()) {
        return;
    }
    QItemSelectionModel::select(index, command);
}

std::shared_ptr<Frame> ReferenceSelectionModel::currentFrame() const {
    Scene* scene = Scene::instance();
    const auto chunk = scene ? scene->activeChunk() : nullptr;
    return chunk ? chunk->currentFrame() : nullptr;
}

void ReferenceSelectionModel::selectFromChunk() {
    // The table's selection is being written to the document at this moment; replacing it halfway
    // would undo part of the user's change.
    if (mirroring_) {
        return;
    }
    KeySet keys;
    try {
        if (const auto frame = currentFrame()) {
            keys = selectedKeys(*frame);
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    QItemSelection selection;
    const int count = table_->rowCount();
    int runStart = -1;
    // Neighbouring selected rows are joined into ranges. The loop runs one step past the last row,
    // where the key counts as -1, to close a run that reaches the end: selected rows 1, 2 and 4 of
    // 5 give the ranges 1 to 2 and 4 to 4.
    for (int row = 0; row <= count; ++row) {
        const int key = row < count ? table_->keyAt(row) : -1;
        const bool in = key >= 0 && keys.count(static_cast<EntityKey>(key)) != 0;
        if (in && runStart < 0) {
            runStart = row;
        } else if (!in && runStart >= 0) {
            selection.select(table_->index(runStart, 0), table_->index(row - 1, 0));
            runStart = -1;
        }
    }
    // With the flag set, the selectionChanged raised by this call is not written back to the
    // document it came from.
    mirroring_ = true;
    QItemSelectionModel::select(selection,
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mirroring_ = false;
}

void ReferenceSelectionModel::onSelectionChanged(const QItemSelection& selected,
                                                 const QItemSelection& deselected) {
    // Skips changes that did not come from the user: those mirrored from the document and those
    // caused by rows being removed in a rebuild.
    if (mirroring_ || table_->rebuilding()) {
        return;
    }
    // Selecting items makes the document emit signals of its own; the flag lets their handlers
    // recognise the echo.
    mirroring_ = true;
    try {
        const auto frame = currentFrame();
        if (frame) {
            const auto apply = [&](const QItemSelection& ranges, bool value) {
                for (const QItemSelectionRange& range : ranges) {
                    for (int row = range.top(); row <= range.bottom(); ++row) {
                        const int key = table_->keyAt(row);
                        // Totals have no item behind them, so selecting them changes nothing in
                        // the document.
                        if (key >= 0) {
                            setItemSelected(*frame, static_cast<EntityKey>(key), value);
                        }
                    }
                }
            };
            apply(selected, true);
            apply(deselected, false);
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    // Reached after an exception too, since the handler above does not rethrow; a flag left set
    // would stop the mirroring in both directions.
    mirroring_ = false;
}

void ReferenceSelectionModel::scheduleUpdate() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    // Waiting for the event loop merges bursts of document signals into one pass. It also lets an
    // insertion that triggered the update finish before the selection is set.
    QTimer::singleShot(0, this, &ReferenceSelectionModel::onUpdateSelection);
}

void ReferenceSelectionModel::onUpdateSelection() {
    selectFromChunk();
    updatePending_ = false;
}

void ReferenceSelectionModel::onWorkspaceLoaded(Workspace*) {
    scheduleUpdate();
}

void ReferenceSelectionModel::onWorkspaceModified(Workspace*, int code) {
    if (code & kRowsDirtyWorkspaceCodes) {
        scheduleUpdate();
    }
}

void ReferenceSelectionModel::onChunkModified(Chunk*, int code) {
    // The current frame matters because the selected keys are read from it; a switch of frame can
    // change them without any change to the rows.
    if (code & kSelectionChunkCodes) {
        scheduleUpdate();
    }
}

}  // namespace orb
