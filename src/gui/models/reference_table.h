#pragma once

// What the three tables of the Reference pane (cameras, markers, scale bars) share: the item
// model base `ReferenceTableModel` and the selection model base `ReferenceSelectionModel`.
//
// A table lists the items of the current frame of the Scene's active chunk, one row per item,
// followed by its total rows; it shows source (reference) values, estimated values and their
// errors by view mode (1 source, 2 errors, 3 estimated), accuracies and error statistics. Values
// are returned as numbers (the pane's delegate formats them). Document signals only set a dirty
// flag and start one zero-delay timer; its slot rebuilds the rows or refreshes the values,
// re-sorts and repaints the table. Edits go straight into the document through the items'
// setters; the document's notifications bring the refresh back.
//
// Editing rules: a value or accuracy cell accepts a number (a numeric variant, or text read whole
// as a reference file's field is: the C locale, a quotient a/b, no thousands separators); text
// that is not a finite number ("47,5", "1,500", "12m") is refused (setData returns false and the
// record is unchanged). Clearing a cell (empty text) clears only what that cell shows: the
// location's, the rotation's, the distance's or the accuracy's presence flag; the rest of the
// item's reference record (other parts, its own accuracies, its enabled state) stays.
//
// Accuracy triples are shown compactly: two paired members and a lone one; when the pair differs
// all three values, when only the lone member differs the pair's value and the lone value in
// record order ("5/10"), when all equal one value. One value is a number, several are a list of
// numbers for display and text joined by "/" for editing; the edit text is read back the same way
// (one part sets all three, two parts the two groups in record order, three the members).
//
// Sorting is by the display value of the sort column (typed sort values, sort_value.h); the
// trailing total rows never move.
//
// Owns: its rows (weak references to the items). Borrows: the Scene (for its signals).
// Threads: interface thread only. Fails: a model never throws out of data(), setData() or its
// refresh; a refresh that fails is logged and leaves the table as far as it got, and the next
// document signal schedules a new attempt.

#include <QAbstractItemModel>
#include <QFont>
#include <QIcon>
#include <QItemSelectionModel>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/entity_table.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class Frame;
class Workspace;

// The common head of every table's row record.
struct ReferenceRowHead {
    QString label;
    int key = -1;        // the item's key in the chunk; -1 for total rows
    int kind = 0;        // item row or a kind of total row (numbers per table)
    int checkState = 0;  // Qt::Checked or Qt::Unchecked
};

// An accuracy triple's compact form: which two members are paired.
struct AccuracyPairing {
    int pairA, pairB, lone;
};

class ReferenceTableModel : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum ViewMode : int { kSourceView = 1, kErrorsView = 2, kEstimatedView = 3 };

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    int viewMode() const { return viewMode_; }
    // Another mode refreshes the values and re-announces every header; the same does nothing.
    void setViewMode(int mode);
    const CoordinateSystem& coordinateSystem() const { return crs_; }
    // A different system re-announces every header (values untouched); an equal one does nothing.
    void setCoordinateSystem(const CoordinateSystem& crs);
    // Rebuilds the rows now (then refreshes the values).
    void updateRows();
    // Sets the reference enabled flag of every selected item of the active chunk that has
    // reference data, then schedules a refresh.
    virtual void setSelectedChecked(bool checked) = 0;
    // The item key of the row; -1 for total rows and rows out of range.
    int keyAt(int row) const;
    // Set by a check-box edit until the next refresh: the selection model then ignores
    // single-index selections, so that the click does not select the row.
    bool selectLock() const { return selectLock_; }
    // True while the rows are being rebuilt: the rows going away are not deselected items, so
    // the selection model must not echo their deselection into the document.
    bool rebuilding() const { return rebuilding_; }
    // True while a refresh is scheduled.
    bool updatePending() const { return updatePending_; }

  protected:
    explicit ReferenceTableModel(QObject* parent);

    // --- Per table ---
    virtual int columns() const = 0;
    // The number of trailing total rows (left out of sorting).
    virtual int totalRowCount() const = 0;
    virtual QStringList captions() const = 0;
    virtual int rows() const = 0;
    virtual const ReferenceRowHead& head(int row) const = 0;
    virtual QVariant cellValue(int row, int column, int role) const = 0;
    // Builds the new rows aside: those of the frame (none without one) followed by the total
    // rows; returns their number. commitRows puts them in place of the (removed) old rows.
    virtual int stageRows(const std::shared_ptr<Chunk>& chunk,
                          const std::shared_ptr<Frame>& frame) = 0;
    virtual void commitRows() = 0;
    virtual void clearRows() = 0;
    // Computes every item row and the totals.
    virtual void computeValues(const std::shared_ptr<Chunk>& chunk) = 0;
    // Puts the rows in the order given (order[i] is the old row now at i).
    virtual void permuteRows(const std::vector<int>& order) = 0;
    virtual void rowsChanged() {}
    // Whether the row's item still exists (its weak reference locks).
    virtual bool itemAlive(int row) const = 0;
    virtual bool itemSelected(int row) const = 0;
    virtual bool setItemEnabled(int row, bool enabled) = 0;
    virtual void setItemLabel(int row, const std::string& label) = 0;
    // Clears what the cell shows; false when the column has nothing to clear.
    virtual void clearCell(int row, int column) = 0;
    // Stores an edited value. Fails: false (nothing stored) for a refused value.
    [[nodiscard]] virtual bool editCell(int row, int column, const QVariant& value) = 0;
    // Columns editable in every view (accuracies) and in the source view only (values).
    virtual bool alwaysEditable(int column) const = 0;
    virtual bool sourceEditable(int column) const = 0;
    // After a successful edit (not of a label): refresh now, or schedule it.
    virtual void refreshAfterEdit() { refreshValues(); }

    // --- Shared machinery ---
    // updateRows without its failure handler. Fails: disk_io_error from loading the chunk.
    void rebuildRows();
    void refreshValues();
    void applySort();
    void markRowsDirty();
    void markDataDirty();
    void scheduleUpdate();
    std::shared_ptr<Chunk> activeChunk() const;

    // The location captions of the view mode and coordinate system.
    QStringList locationCaptions() const;
    static QVariant compactAccuracy(const vector3<double>& a, const AccuracyPairing& p, int role);
    // Reads an edited accuracy text into a triple (unchanged on failure).
    [[nodiscard]] static bool parseAccuracy(const QVariant& value, const AccuracyPairing& p,
                                            vector3<double>& accuracy);
    // Per-axis root mean squares of the valid error vectors; false when there are none.
    static bool rootMeanSquare(const std::vector<vector3<double>>& errors, vector3<double>& out);

    QFont plainFont_;
    QFont boldFont_;
    bool selectLock_ = false;
    bool rebuilding_ = false;

  private Q_SLOTS:
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onChunkModified(Chunk* chunk, int code);
    void onUpdateUI();

  private:
    int viewMode_ = kSourceView;
    CoordinateSystem crs_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool updatePending_ = false;
    bool rowsDirty_ = false;
    bool dataDirty_ = false;
};

// The selection model of a reference table: mirrors the document's selected flags of the items
// of the current frame in both directions, with a guard flag against echoing its own changes.
// Only a change of the view's selection reaches the document: rows that leave while the table
// rebuilds (another active chunk, items added or removed) deselect nothing there, and the view
// selection is taken from the document again once new rows are in.
// Threads: interface thread only.
class ReferenceSelectionModel : public QItemSelectionModel {
    Q_OBJECT

  public:
    // Ignored while the table's select lock is set (a check-box click).
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    using QItemSelectionModel::select;
    // Rebuilds the view selection from the document now.
    void selectFromChunk();

  protected:
    ReferenceSelectionModel(ReferenceTableModel* model, QObject* parent);
    // The selected item keys of the frame, and the setter of one item's selected flag.
    virtual KeySet selectedKeys(const Frame& frame) const = 0;
    virtual void setItemSelected(const Frame& frame, EntityKey key, bool selected) = 0;
    void scheduleUpdate();
    bool mirroring() const { return mirroring_; }

  private Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int code);
    void onChunkModified(Chunk* chunk, int code);
    void onUpdateSelection();

  private:
    std::shared_ptr<Frame> currentFrame() const;

    ReferenceTableModel* table_;
    bool mirroring_ = false;
    bool updatePending_ = false;
};

}  // namespace orb
