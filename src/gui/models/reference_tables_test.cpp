/*
 * Exercises the camera, marker and scale bar tables through Qt's model interface against the
 * fixture's chunk: a test fills the document, lets a model build its rows and compares the cells
 * with the items' records. Document changes reach a table when the event loop runs, so a test
 * calls drainEvents() to let the scheduled refresh happen, or updateRows() to rebuild at once.
 * Edits travel the other way through setData and are read back from the item without draining.
 * Where a ModelChecker is attached, it is created before the changes it watches, and its failure
 * list must be empty at the end.
 */
#include "gui/models/reference_tables.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "camera/calibration.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "gui/models/icon_set.h"
#include "gui/models/testing/model_fixture.h"

namespace orb {
namespace reference_tables_test {

using testing::drainEvents;
using testing::ModelChecker;
using Cameras = ItemModelReferenceCameras;

// A record with its parts present and different numbers in them, so that a write to the wrong
// member shows. The triples suit the two pairings: {5, 5, 10} has x and y equal and z alone and
// shortens to 5/10; {10, 2, 2} has yaw alone and pitch and roll equal and shortens to 10/2. The
// reference is disabled because a fresh record is enabled: an edit that rebuilt the record from
// defaults would be noticed.
CameraReference fullReference() {
    CameraReference r;
    r.location = {1, 2, 3};
    r.rotation = {10, 20, 30};
    r.hasLocation = r.hasRotation = true;
    r.accuracy = {5, 5, 10};
    r.accuracy_ypr = {10, 2, 2};
    r.hasAccuracy = r.hasAccuracyYpr = true;
    r.enabled = false;
    return r;
}

// Two icons made here differ in their cacheKey(), which is what the decoration checks compare;
// QIcon itself has no equality operator.
QIcon solidIcon(Qt::GlobalColor colour) {
    QPixmap p(4, 4);
    p.fill(colour);
    return QIcon(p);
}

class ReferenceTables : public testing::ModelFixture {
  protected:
    // Adds to the fixture's chunk. The tests count on unsorted rows following the order of these
    // calls, so the first camera added is row 0.
    std::shared_ptr<CameraBase> addCamera(const char* label) {
        auto camera = chunk->addCamera();
        camera->setLabel(label);
        return camera;
    }
};

// Takes one model through growth, sorting, a change of view mode, removal of an item and loss of
// the chunk, with the checker listening throughout.
TEST_F(ReferenceTables, CameraTableKeepsTheModelRules) {
    Cameras model;
    ModelChecker checker(&model);
    for (int i = 0; i < 5; ++i) {
        auto camera = addCamera(("cam" + std::to_string(i)).c_str());
        CameraReference r = fullReference();
        // x runs 5, 4, 3, 2, 1 in the order of adding, so the ascending sort below has to reverse
        // the rows instead of finding them already in order.
        r.location.x = 5 - i;
        camera->setReference(r);
    }
    // One drain covers the five additions and edits. The count then is 5 cameras plus 1 total row.
    drainEvents();
    EXPECT_EQ(model.rowCount(), 6);
    model.sort(Cameras::kX, Qt::AscendingOrder);
    model.setViewMode(ReferenceTableModel::kErrorsView);
    // cameraAt() counts in the chunk, not in the sorted table. The sort column is still set, so
    // the refresh after this removal has to rebuild and sort again.
    chunk->removeCamera(chunk->cameraAt(1)->key);
    drainEvents();
    EXPECT_EQ(model.rowCount(), 5);
    workspace->removeChunk(chunk->key());
    drainEvents();
    EXPECT_EQ(model.rowCount(), 0) << "no active chunk: not even the total row";
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// Row 0 is a camera with a full, disabled reference, row 1 one without reference data, row 2 the
// total row. Neither camera is aligned, so the error cells must be empty.
TEST_F(ReferenceTables, CameraCellsByRole) {
    const QIcon enabledIcon = solidIcon(Qt::green), disabledIcon = solidIcon(Qt::red);
    setModelIcon("photo_enabled.png", enabledIcon);
    setModelIcon("photo_disabled.png", disabledIcon);
    auto camera = addCamera("cam0");
    camera->setReference(fullReference());
    auto bare = addCamera("bare");
    // This is the camera's own enabled state, which picks the icon; the check box shows the
    // enabled flag of the reference. The two are independent: row 0 has the enabled icon with an
    // unticked box.
    bare->setEnabled(false);
    Cameras model;
    model.updateRows();
    ASSERT_EQ(model.rowCount(), 3);
    const auto cell = [&](int row, int column, int role) {
        return model.data(model.index(row, column), role);
    };
    struct Case {
        int row, column, role;
        QVariant expected;
    };
    // The display form of {5, 5, 10}: the pair's value, then the lone z. The same cell gives the
    // text "5/10" for editing, and the yaw, pitch, roll triple {10, 2, 2} gives "10/2", the lone
    // yaw coming first in the record.
    const QVariantList compact{5.0, 10.0};
    // An expected QVariant() stands for a cell with nothing to show. That is distinct from a
    // number 0, which would read as a measured value.
    const Case cases[] = {
        {0, Cameras::kLabel, Qt::DisplayRole, QString("cam0")},
        {0, Cameras::kLabel, Qt::EditRole, QString("cam0")},
        {0, Cameras::kLabel, Qt::CheckStateRole, int(Qt::Unchecked)},  // reference disabled
        {0, Cameras::kX, Qt::DisplayRole, 1.0},
        {0, Cameras::kZ, Qt::EditRole, 3.0},
        {0, Cameras::kAccuracy, Qt::DisplayRole, compact},
        {0, Cameras::kAccuracy, Qt::EditRole, QString("5/10")},
        {0, Cameras::kAccuracyYpr, Qt::EditRole, QString("10/2")},
        {0, Cameras::kYaw, Qt::DisplayRole, 10.0},
        {0, Cameras::kError, Qt::DisplayRole, QVariant()},        // not aligned
        {0, Cameras::kProjections, Qt::DisplayRole, QVariant()},  // not computed
        {0, Cameras::kX, Qt::ToolTipRole, QVariant()},
        {1, Cameras::kX, Qt::DisplayRole, QVariant()},  // no reference
        {1, Cameras::kAccuracy, Qt::DisplayRole, QVariant()},
        {1, Cameras::kLabel, Qt::CheckStateRole, int(Qt::Unchecked)},
        {2, Cameras::kLabel, Qt::DisplayRole, QString("Total Error")},
        {2, Cameras::kLabel, Qt::CheckStateRole, QVariant()},
        {2, Cameras::kLabel, Qt::DecorationRole, QVariant()},
        {2, Cameras::kError, Qt::DisplayRole, QVariant()},  // no checked camera with an error
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell(c.row, c.column, c.role), c.expected)
            << "row " << c.row << " column " << c.column << " role " << c.role;
    }
    // Bold marks an accuracy that belongs to the item itself, and the total rows. Row 1 has no
    // accuracy of its own, so its accuracy cell stays plain.
    const struct {
        int row, column;
        bool bold;
    } fonts[] = {{0, Cameras::kAccuracy, true}, {0, Cameras::kAccuracyYpr, true},
                 {0, Cameras::kX, false},       {1, Cameras::kAccuracy, false},
                 {2, Cameras::kLabel, true},    {2, Cameras::kErrorPix, true}};
    for (const auto& f : fonts) {
        EXPECT_EQ(cell(f.row, f.column, Qt::FontRole).value<QFont>().bold(), f.bold)
            << f.row << "," << f.column;
    }
    // Copies of a QIcon share their cacheKey(), so an equal key shows that the model handed out
    // the very icon registered above.
    EXPECT_EQ(cell(0, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), enabledIcon.cacheKey());
    EXPECT_EQ(cell(1, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), disabledIcon.cacheKey());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Cameras");
    // Section 9 is the rotation accuracy, hence degrees. Section 13 below equals kColumnCount, one
    // past the last column, and must give an invalid variant.
    EXPECT_EQ(model.headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), "Accuracy (deg)");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight));
    EXPECT_FALSE(model.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(13, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.cameraKeyAt(0), static_cast<int>(camera->key));
    // Row 2 exists but is the total row; rows 3 and -1 are out of range. The three answer -1
    // alike, so a caller can't tell them apart by the key.
    EXPECT_EQ(model.cameraKeyAt(2), -1);
    EXPECT_EQ(model.cameraKeyAt(3), -1);
    EXPECT_EQ(model.cameraKeyAt(-1), -1);
    // What a cell that can't be edited carries. The error column has these flags because it is
    // computed, the total row because it has no item behind it; its label cell has no check-box
    // flag either.
    const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    EXPECT_EQ(model.flags(model.index(0, Cameras::kX)), base | Qt::ItemIsEditable);
    EXPECT_EQ(model.flags(model.index(0, Cameras::kError)), base);
    EXPECT_EQ(model.flags(model.index(2, Cameras::kLabel)), base);
    // No drain is needed: the flags follow the view mode as soon as it is set. x loses its
    // editable flag here, while the accuracy keeps it.
    model.setViewMode(ReferenceTableModel::kEstimatedView);
    EXPECT_EQ(model.flags(model.index(0, Cameras::kX)), base)
        << "values edit in the source view only";
    EXPECT_EQ(model.flags(model.index(0, Cameras::kAccuracy)), base | Qt::ItemIsEditable);
}

// Each edit of one cell changes exactly what the cell shows; refused text changes nothing.
TEST_F(ReferenceTables, CameraEditsChangeOnlyTheirCell) {
    auto camera = addCamera("cam0");
    Cameras model;
    model.updateRows();
    using Change = std::function<void(CameraReference&)>;
    // One edit and the change it may make. `change` is applied to a copy of the starting record,
    // and the outcome is compared as a whole record.
    struct Case {
        const char* what;
        int column;
        QVariant value;
        bool accepted;
        Change change;
    };
    // For refused values: the expected record stays equal to the starting one, so a partial write
    // before the refusal would fail the case.
    const Change none = [](CameraReference&) {};
    // The accepted texts trace as follows: " -1.25e1 " loses its blanks and gives -12.5, and "1/4"
    // gives 0.25. "47,500" must be refused, not taken as 47500 with a thousands separator, and
    // "1e999" because it overflows a double. Text of blanks alone counts as empty and clears the
    // cell's part, so it is accepted where "abc" is not.
    const Case cases[] = {
        {"easting text", Cameras::kX, QString("7"), true, [](auto& r) { r.location.x = 7; }},
        {"northing number", Cameras::kY, 7.5, true, [](auto& r) { r.location.y = 7.5; }},
        {"C locale", Cameras::kZ, QString(" -1.25e1 "), true,
         [](auto& r) { r.location.z = -12.5; }},
        {"not a number", Cameras::kY, QString("abc"), false, none},
        {"trailing junk", Cameras::kX, QString("12m"), false, none},
        {"decimal comma", Cameras::kY, QString("47,5"), false, none},
        {"decimal comma before three digits", Cameras::kY, QString("47,500"), false, none},
        {"exponent with a tail", Cameras::kZ, QString("1e5x"), false, none},
        {"hexadecimal", Cameras::kYaw, QString("0x10"), false, none},
        {"past a double", Cameras::kX, QString("1e999"), false, none},
        {"quotient", Cameras::kX, QString("1/4"), true, [](auto& r) { r.location.x = 0.25; }},
        {"nan", Cameras::kPitch, QString("nan"), false, none},
        {"infinite", Cameras::kX, QString("inf"), false, none},
        {"clear northing", Cameras::kY, QString(""), true, [](auto& r) { r.hasLocation = false; }},
        {"clear blank", Cameras::kX, QString("  "), true, [](auto& r) { r.hasLocation = false; }},
        {"clear pitch", Cameras::kPitch, QString(""), true, [](auto& r) { r.hasRotation = false; }},
        {"roll", Cameras::kRoll, QString("-4"), true, [](auto& r) { r.rotation.z = -4; }},
        {"accuracy one", Cameras::kAccuracy, QString("3"), true,
         [](auto& r) {
             // A single part goes to the three members.
             r.accuracy = {3, 3, 3};
         }},
        {"accuracy two", Cameras::kAccuracy, QString("1/2"), true,
         [](auto& r) {
             // Two parts are spread by the pairing: 1 goes to the paired x and y, 2 to the lone z.
             r.accuracy = {1, 1, 2};
         }},
        {"accuracy four", Cameras::kAccuracy, QString("1/2/3/4"), true,
         [](auto& r) {
             // The first three parts fill the members in order; a fourth is ignored and does not
             // cause a refusal.
             r.accuracy = {1, 2, 3};
         }},
        {"accuracy empty part", Cameras::kAccuracy, QString("5/"), false, none},
        {"accuracy text", Cameras::kAccuracy, QString("abc"), false, none},
        {"clear accuracy", Cameras::kAccuracy, QString(""), true,
         [](auto& r) { r.hasAccuracy = false; }},
        {"ypr accuracy two", Cameras::kAccuracyYpr, QString("7/1"), true,
         [](auto& r) {
             // The same two-part form with the other pairing: the first part goes to the lone yaw,
             // the second to both pitch and roll.
             r.accuracy_ypr = {7, 1, 1};
         }},
        {"clear ypr accuracy", Cameras::kAccuracyYpr, QString(""), true,
         [](auto& r) { r.hasAccuracyYpr = false; }},
    };
    for (const auto& c : cases) {
        // Each case starts from the same record, so its result doesn't depend on the cases before
        // it. The drain then brings the row up to date before the cell is edited.
        camera->setReference(fullReference());
        drainEvents();
        CameraReference expected = fullReference();
        c.change(expected);
        // The index is made after the drain, since a refresh may rebuild the rows and an index
        // from before would no longer be valid.
        EXPECT_EQ(model.setData(model.index(0, c.column), c.value, Qt::EditRole), c.accepted)
            << c.what;
        // Comparing whole records also catches damage beside the cell, such as a lost enabled
        // state or a cleared flag of another part.
        EXPECT_EQ(camera->reference(), expected) << c.what;
    }
    // A rotation typed where none was: the other angles are 0.
    CameraReference noRotation = fullReference();
    // Only the flag is cleared; the record still holds the angles {10, 20, 30}. Typing a pitch of
    // 15 must give {0, 15, 0}, so numbers left behind a cleared flag must not come back as {10,
    // 15, 30}.
    noRotation.hasRotation = false;
    camera->setReference(noRotation);
    EXPECT_TRUE(model.setData(model.index(0, Cameras::kPitch), QString("15"), Qt::EditRole));
    EXPECT_TRUE(camera->reference().hasRotation);
    EXPECT_EQ(camera->reference().rotation, (vector3<double>{0, 15, 0}));
    EXPECT_TRUE(model.setData(model.index(0, Cameras::kLabel), QString("renamed"), Qt::EditRole));
    EXPECT_EQ(camera->label(), "renamed");
    // The index is valid, but with one camera row 1 is the total row, which has no record to write
    // to.
    EXPECT_FALSE(model.setData(model.index(1, Cameras::kX), QString("1"), Qt::EditRole))
        << "total row";
    EXPECT_FALSE(model.setData(QModelIndex(), QString("1"), Qt::EditRole));
}

// A GPS position without an altitude shows its longitude and latitude, ticked, with the
// altitude empty (no made-up 0); an edit of another cell keeps it without one, and typing the
// altitude makes it a whole reference.
TEST_F(ReferenceTables, APositionWithoutAnAltitudeShowsNoneUntilOneIsTyped) {
    auto camera = addCamera("cam0");
    CameraReference fix;
    // The third member is 0 because the vector needs some number there. The hasAltitude flag below
    // tells that it is no altitude; a fresh record has that flag set, which is why fullReference()
    // can leave it alone.
    fix.location = {19.9375, 50.0625, 0};
    fix.hasLocation = true;
    fix.hasAltitude = false;
    camera->setReference(fix);
    Cameras model;
    model.updateRows();
    drainEvents();
    EXPECT_EQ(model.data(model.index(0, Cameras::kX), Qt::DisplayRole).toDouble(), 19.9375);
    EXPECT_EQ(model.data(model.index(0, Cameras::kY), Qt::DisplayRole).toDouble(), 50.0625);
    EXPECT_FALSE(model.data(model.index(0, Cameras::kZ), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(model.index(0, Cameras::kLabel), Qt::CheckStateRole).toInt(),
              int(Qt::Checked));

    // An edit of x writes the location back, yet the flag has to survive it. Otherwise the
    // placeholder 0 would turn into a real altitude.
    EXPECT_TRUE(model.setData(model.index(0, Cameras::kX), QString("19.875"), Qt::EditRole));
    EXPECT_FALSE(camera->reference().hasAltitude);
    drainEvents();
    EXPECT_FALSE(model.data(model.index(0, Cameras::kZ), Qt::DisplayRole).isValid());

    EXPECT_TRUE(model.setData(model.index(0, Cameras::kZ), QString("231.5"), Qt::EditRole));
    const CameraReference typed = camera->reference();
    EXPECT_TRUE(typed.hasAltitude);
    // x comes from the edit before, y from the first record and z from this edit, so the two edits
    // built on each other.
    EXPECT_EQ(typed.location, (vector3<double>{19.875, 50.0625, 231.5}));
    drainEvents();
    EXPECT_EQ(model.data(model.index(0, Cameras::kZ), Qt::DisplayRole).toDouble(), 231.5);
}

// a and b have disabled references and c has none. The test covers the rule that a click on an
// unselected row changes that item alone, while a click on a selected row changes the selected
// items together.
TEST_F(ReferenceTables, CheckBoxesEnableTheReference) {
    auto a = addCamera("a");
    auto b = addCamera("b");
    auto c = addCamera("c");
    for (const auto& camera : {a, b}) {
        camera->setReference(fullReference());
    }
    Cameras model;
    SelectionModelReferenceCameras selection(&model);
    model.updateRows();
    // Two refusals: a reference is either enabled or not, so the partial state is no answer, and
    // the check box belongs to the label column, not to column 1.
    EXPECT_FALSE(model.setData(model.index(0, 0), int(Qt::PartiallyChecked), Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(0, 1), int(Qt::Checked), Qt::CheckStateRole));
    // An unselected camera: only that one.
    EXPECT_TRUE(model.setData(model.index(0, 0), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_TRUE(a->reference().enabled);
    EXPECT_FALSE(b->reference().enabled);
    // Read before any drain: the table shows the new state right after the edit.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_TRUE(model.selectLock());
    // This is the single-index overload, which a click in a view calls and which the lock makes a
    // no-op. The lock lasts until the refresh in the drain below.
    selection.select(model.index(1, 0), QItemSelectionModel::Select);
    EXPECT_FALSE(selection.isSelected(model.index(1, 0))) << "a check-box click selects nothing";
    drainEvents();
    EXPECT_FALSE(model.selectLock());
    // A selected camera: every selected camera with reference data.
    b->setSelected(true);
    // c is selected but has no reference data, so the group edits must pass it over; its box is
    // still unticked at the end.
    c->setSelected(true);
    a->setSelected(true);
    // The selection was set in the document and not drained, so the edit has to see the items'
    // flags as they are now.
    EXPECT_TRUE(model.setData(model.index(1, 0), int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_TRUE(b->reference().enabled);
    // The click is on b, but a was enabled earlier and ends up disabled too; that shows the edit
    // reached the whole selection.
    EXPECT_TRUE(model.setData(model.index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    drainEvents();
    EXPECT_FALSE(a->reference().enabled);
    EXPECT_FALSE(b->reference().enabled);
    EXPECT_EQ(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
}

TEST_F(ReferenceTables, SelectionMirrorsTheDocumentBothWays) {
    auto a = addCamera("a");
    auto b = addCamera("b");
    auto c = addCamera("c");
    Cameras model;
    SelectionModelReferenceCameras selection(&model);
    model.updateRows();
    b->setSelected(true);
    c->setSelected(true);
    // From document to view the change is deferred, so the view's selection is right only after
    // the drain.
    drainEvents();
    EXPECT_FALSE(selection.isRowSelected(0));
    EXPECT_TRUE(selection.isRowSelected(1));
    EXPECT_TRUE(selection.isRowSelected(2));
    EXPECT_FALSE(selection.isRowSelected(3)) << "the total row";
    // The overload taking a QItemSelection doesn't consult the select lock. The Rows flag widens
    // one cell to its row, which isRowSelected() needs, and ClearAndSelect makes b and c leave the
    // selection.
    selection.select(QItemSelection(model.index(0, 0), model.index(0, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // From view to document the change is immediate: a gained its flag and b and c lost theirs
    // with no drain between.
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_FALSE(c->selected());
    // The document's notifications now come back to the selection model. They must leave the view
    // as it is and not undo the choice.
    drainEvents();
    EXPECT_TRUE(selection.isRowSelected(0));
    EXPECT_FALSE(selection.isRowSelected(1));
}

// Rows leaving in a rebuild are not a deselection: neither another active chunk (whose items
// share the old rows' keys) nor a new item of the same chunk clears a selected flag.
TEST_F(ReferenceTables, ARebuildOfTheRowsKeepsTheDocumentsSelection) {
    auto a = addCamera("a");
    auto b = addCamera("b");
    Cameras model;
    SelectionModelReferenceCameras selection(&model);
    a->setSelected(true);
    drainEvents();
    // The test needs a selected row that a rebuild can take away; without one, the checks below
    // would pass for nothing.
    ASSERT_TRUE(selection.isRowSelected(0));
    auto c = addCamera("c");  // same chunk: every row is rebuilt
    drainEvents();
    EXPECT_TRUE(a->selected());
    EXPECT_TRUE(selection.isRowSelected(0)) << "taken from the document again";
    EXPECT_FALSE(selection.isRowSelected(2));
    const std::shared_ptr<Chunk> other = workspace->addChunk();
    const std::shared_ptr<CameraBase> first = other->addCamera();
    // The keys must coincide for the test to mean anything: a deselection of the old row 0, passed
    // on by key after the switch, would land on this camera and clear its flag.
    ASSERT_EQ(first->key, a->key) << "the fixture needs keys shared across chunks";
    first->setSelected(true);
    workspace->setActiveChunk(other);
    drainEvents();
    EXPECT_TRUE(first->selected()) << "the old chunk's rows left; the new chunk's item stays";
    // a is now in a chunk that isn't active and must keep its flag as well. The selected row 0
    // checked next is the new chunk's camera.
    EXPECT_TRUE(a->selected());
    EXPECT_TRUE(selection.isRowSelected(0));
    (void)b;
    (void)c;
}

// NaN sort keys and mixed empty cells keep a strict weak ordering; totals stay last.
TEST_F(ReferenceTables, SortingWithNaNKeysKeepsTotalsLast) {
    // NaN compares false with every number, so under a plain less-than it would count as equal to
    // each of them while they differ among themselves. A sort given such an order has undefined
    // behaviour.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> xs;
    for (int i = 0; i < 60; ++i) {
        // Every third value is NaN; the others lie in 0..22 in scrambled order, for example 14 for
        // i = 1 and 5 for i = 2.
        xs.push_back(i % 3 == 0 ? nan : (i * 37) % 23);
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
        auto camera = addCamera(("c" + std::to_string(i)).c_str());
        // Nine of the 60 cameras are skipped (i = 3, 10, ... 59). That leaves 17 NaN cells and 34
        // numbers out of 23 possible values, so equal keys occur too.
        if (i % 7 == 3) {
            continue;  // no reference: an empty cell (text key)
        }
        CameraReference r;
        r.location = {xs[i], 0, 0};
        r.hasLocation = true;
        // The NaN goes in through the record because setData refuses the text "nan"; a record set
        // directly can still hold one.
        camera->setReference(r);
    }
    Cameras model;
    ModelChecker checker(&model);
    model.updateRows();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model.sort(Cameras::kX, order);
        // The number of item rows and, since there is one total row, also the index of that row.
        const int n = model.rowCount() - 1;
        EXPECT_EQ(model.data(model.index(n, 0), Qt::DisplayRole).toString(), "Total Error");
        // Empty cells first (ascending), then numbers ascending, then NaN.
        std::vector<int> rank;
        for (int row = 0; row < n; ++row) {
            const QVariant v = model.data(model.index(row, Cameras::kX), Qt::DisplayRole);
            // 0 is an empty cell, 1 a number, 2 a NaN. For descending order the rank is mirrored
            // (a NaN gets 2 - 2 = 0), so the ranks must be non-decreasing in both directions.
            const int r = !v.isValid() ? 0 : std::isnan(v.toDouble()) ? 2 : 1;
            rank.push_back(order == Qt::AscendingOrder ? r : 2 - r);
        }
        EXPECT_TRUE(std::is_sorted(rank.begin(), rank.end()));
        // A start value outside 0..22 on the proper side, so the first number always passes. Equal
        // neighbours are allowed because the values repeat.
        double last = order == Qt::AscendingOrder ? -1e300 : 1e300;
        for (int row = 0; row < n; ++row) {
            const QVariant v = model.data(model.index(row, Cameras::kX), Qt::DisplayRole);
            if (v.isValid() && !std::isnan(v.toDouble())) {
                EXPECT_TRUE(order == Qt::AscendingOrder ? v.toDouble() >= last
                                                        : v.toDouble() <= last);
                last = v.toDouble();
            }
        }
    }
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// m0 has a full, disabled reference and m1 none. With 2 markers the totals take rows 2 to 4:
// heading, control points, check points.
TEST_F(ReferenceTables, MarkerTableEditsAndTotals) {
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    MarkerReference r;
    r.location = {4, 5, 6};
    // x and y are equal and z differs, so the edit text is the pair's 0.1 and then 0.3.
    r.accuracy = {0.1, 0.1, 0.3};
    r.hasLocation = r.hasAccuracy = true;
    r.enabled = false;
    m0->setReference(r);
    ItemModelReferenceMarkers model;
    ModelChecker checker(&model);
    model.updateRows();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.data(model.index(3, 0), Qt::DisplayRole).toString(), "    Control points");
    EXPECT_EQ(
        model.data(model.index(0, ItemModelReferenceMarkers::kAccuracy), Qt::EditRole).toString(),
        "0.1/0.3");
    EXPECT_FALSE(
        model.data(model.index(0, ItemModelReferenceMarkers::kErrorPix), Qt::DisplayRole).isValid())
        << "a marker without projections has no pixel error";
    EXPECT_FALSE(model.setData(model.index(0, 1), QString("x1"), Qt::EditRole));
    EXPECT_EQ(m0->reference(), r);
    EXPECT_TRUE(model.setData(model.index(0, 1), QString(""), Qt::EditRole));
    MarkerReference cleared = r;
    cleared.hasLocation = false;
    EXPECT_EQ(m0->reference(), cleared) << "own accuracy and enabled state kept";
    // Column 2 is y. m1 had no location, so typing one coordinate creates it with the other two at
    // 0: {0, 9, 0}.
    EXPECT_TRUE(model.setData(model.index(1, 2), QString("9"), Qt::EditRole));
    EXPECT_TRUE(m1->reference().hasLocation);
    EXPECT_EQ(m1->reference().location, (vector3<double>{0, 9, 0}));
    // The marker table only schedules its refresh after an edit, unlike the camera and scale bar
    // tables, so the edits must be drained before the sort.
    drainEvents();
    // Sorting the labels downwards must leave the three total rows in place, so the heading is
    // still at row 2.
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(model.data(model.index(2, 0), Qt::DisplayRole).toString(), "Total Error");
    EXPECT_EQ(model.markerKeyAt(4), -1);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// One bar and three total rows. A scale bar's accuracy is one number, so there is no compact form
// and the cell gives 0.01 itself.
TEST_F(ReferenceTables, ScalebarTableEdits) {
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    auto bar = chunk->addMarkerScalebar(a, b);
    ScalebarReference r;
    r.distance = 2;
    r.accuracy = 0.01;
    r.hasDistance = r.hasAccuracy = true;
    r.enabled = false;
    bar->setReference(r);
    ItemModelReferenceScalebars model;
    ModelChecker checker(&model);
    model.updateRows();
    ASSERT_EQ(model.rowCount(), 4);
    using S = ItemModelReferenceScalebars;
    EXPECT_EQ(model.data(model.index(0, S::kDistance), Qt::DisplayRole), QVariant(2.0));
    EXPECT_EQ(model.data(model.index(0, S::kAccuracy), Qt::DisplayRole), QVariant(0.01));
    EXPECT_TRUE(model.data(model.index(0, S::kAccuracy), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model.setData(model.index(0, S::kAccuracy), QString("1,5"), Qt::EditRole));
    EXPECT_EQ(bar->reference(), r);
    // Clearing drops the flag and nothing else: the expected record still holds the distance 2 and
    // its own accuracy.
    EXPECT_TRUE(model.setData(model.index(0, S::kDistance), QString(""), Qt::EditRole));
    ScalebarReference cleared = r;
    cleared.hasDistance = false;
    EXPECT_EQ(bar->reference(), cleared);
    EXPECT_TRUE(model.setData(model.index(0, S::kDistance), QString("3.5"), Qt::EditRole));
    EXPECT_EQ(bar->reference().distance, 3.5);
    // The accuracy outlived both the clearing of the distance and the typing of a new one.
    EXPECT_EQ(bar->reference().accuracy, 0.01);
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// A task on a worker thread changes the document; the table learns of it on the interface thread,
// after the Scene's drain and its own deferred refresh.
TEST_F(ReferenceTables, WorkerThreadChangesReachTheTable) {
    auto camera = addCamera("cam0");
    Cameras model;
    ModelChecker checker(&model);
    model.updateRows();
    // Brings the table to rest first, so that the signals recorded below belong to the worker's
    // changes.
    drainEvents();
    const Qt::HANDLE interfaceThread = QThread::currentThreadId();
    std::vector<Qt::HANDLE> threads;
    // Connected without a context object, so the lambda runs directly in whichever thread emits
    // the signal. With a receiver in the interface thread the call could be queued there and the
    // recorded id would prove nothing.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&] { threads.push_back(QThread::currentThreadId()); });
    std::thread worker([&] {
        CameraReference r;
        r.location = {7, 8, 9};
        r.hasLocation = true;
        camera->setReference(r);
        for (int i = 0; i < 20; ++i) {
            chunk->addCamera()->setLabel("new" + std::to_string(i));
        }
    });
    // The worker has finished its changes before anything is read, so the checks don't race with
    // it.
    worker.join();
    EXPECT_EQ(model.rowCount(), 2) << "nothing changes before the interface thread runs";
    EXPECT_FALSE(model.data(model.index(0, Cameras::kX), Qt::DisplayRole).isValid());
    drainEvents();
    // cam0, the 20 new cameras and the total row.
    EXPECT_EQ(model.rowCount(), 22);
    EXPECT_EQ(model.data(model.index(0, Cameras::kX), Qt::DisplayRole), QVariant(7.0));
    // With no signal recorded, the loop below would pass without checking anything.
    ASSERT_FALSE(threads.empty());
    for (Qt::HANDLE t : threads) {
        EXPECT_EQ(t, interfaceThread);
    }
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// A chunk whose archive cannot be read: the rebuild is logged, throws nothing, and the table
// refreshes again at the next document signal.
TEST_F(ReferenceTables, UnreadableChunkLeavesTheTableWorking) {
    addCamera("cam0");
    Cameras model;
    model.updateRows();
    ASSERT_EQ(model.rowCount(), 2);
    // The bad path has an effect only because the chunk is also marked as not loaded: asking for
    // the active chunk then tries to read it and throws.
    chunk->setPath("/nonexistent/chunk.zip");
    chunk->setLoaded(false);
    EXPECT_ANY_THROW(workspace->activeChunk()) << "the fixture's chunk must fail to load";
    // The public updateRows() has to catch the load error that the direct call above let through.
    EXPECT_NO_THROW(model.updateRows());
    scene->notifyWorkspaceLoaded();
    EXPECT_TRUE(model.updatePending());
    drainEvents();
    EXPECT_FALSE(model.updatePending()) << "a failed refresh clears its flags";
    // The path is still bad, but a chunk marked as loaded isn't read again, so its camera returns
    // to the table: one row and the total row.
    chunk->setLoaded(true);
    scene->notifyWorkspaceLoaded();
    drainEvents();
    EXPECT_EQ(model.rowCount(), 2);
}

// Sets the three presence flags that make the chunk georeferenced and leaves rotation and
// translation at their defaults. It is an identity for scale 1 only; with scale 2, distances in
// the chunk come out doubled.
ChunkTransform identityTransform(double scale) {
    ChunkTransform t;
    t.scale_ = scale;
    t.hasRotation = t.hasTranslation = t.hasScale = true;
    return t;
}

// An unrotated camera with its centre at the given point: the translation is the fourth column.
// With no rotation, a point in the camera's own frame is simply the point minus the centre.
Matrix4x4 poseAt(double x, double y, double z) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// An aligned camera of a georeferenced (local) chunk: estimates, errors per view mode, wrapped
// rotation errors and the total over the checked cameras.
TEST_F(ReferenceTables, CameraEstimatesAndErrors) {
    chunk->setTransform(identityTransform(1));
    auto camera = addCamera("cam0");
    camera->setTransform(poseAt(1, 2, 3));
    Cameras model;
    model.updateRows();
    // The camera has no reference yet: estimates need the alignment and the chunk's transform, not
    // a source value.
    model.setViewMode(ReferenceTableModel::kEstimatedView);
    const auto value = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::DisplayRole);
    };
    EXPECT_EQ(value(0, Cameras::kX), QVariant(1.0));
    EXPECT_EQ(value(0, Cameras::kZ), QVariant(3.0));
    // The angles are read from the model, so the test doesn't depend on how an unrotated pose maps
    // to yaw, pitch and roll.
    const double yaw = value(0, Cameras::kYaw).toDouble();
    const double pitch = value(0, Cameras::kPitch).toDouble();
    const double roll = value(0, Cameras::kRoll).toDouble();
    CameraReference r;
    // x and y match the pose and z is 0.5 lower, so estimated minus source is {0, 0, 0.5} and its
    // length 0.5.
    r.location = {1, 2, 2.5};
    r.rotation = {yaw - 350, pitch + 10, roll};  // 350 degrees off reads as -10
    r.hasLocation = r.hasRotation = true;
    camera->setReference(r);
    model.setViewMode(ReferenceTableModel::kErrorsView);
    model.updateRows();
    EXPECT_NEAR(value(0, Cameras::kZ).toDouble(), 0.5, 1e-9);
    EXPECT_NEAR(value(0, Cameras::kError).toDouble(), 0.5, 1e-9);
    EXPECT_NEAR(value(0, Cameras::kYaw).toDouble(), -10, 1e-9);
    EXPECT_NEAR(value(0, Cameras::kPitch).toDouble(), -10, 1e-9);
    // The yaw error of 350 is wrapped to -10, the pitch error is -10 and the roll error 0, so the
    // length is the root of 100 + 100 + 0.
    EXPECT_NEAR(value(0, Cameras::kErrorYpr).toDouble(), std::sqrt(200.0), 1e-9);
    // With one checked camera the root mean square is that camera's own error.
    EXPECT_NEAR(value(1, Cameras::kError).toDouble(), 0.5, 1e-9) << "total over checked cameras";
    EXPECT_NEAR(value(1, Cameras::kZ).toDouble(), 0.5, 1e-9);
    // Unchecking removes the camera from the total at once.
    EXPECT_TRUE(model.setData(model.index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    // With no checked camera left the total is empty, not 0, which would read as a perfect fit.
    EXPECT_FALSE(value(1, Cameras::kError).isValid());
    // Without the chunk's scale there are no estimates.
    ChunkTransform noScale = identityTransform(1);
    // The rotation and translation flags stay set, so the missing scale alone has to take the
    // estimates away.
    noScale.hasScale = false;
    chunk->setTransform(noScale);
    model.updateRows();
    EXPECT_FALSE(value(0, Cameras::kError).isValid());
    model.setViewMode(ReferenceTableModel::kEstimatedView);
    EXPECT_FALSE(value(0, Cameras::kX).isValid());
}

// Markers seen by aligned cameras: projection counts, pixel errors, estimates and their totals.
TEST_F(ReferenceTables, MarkerPixelErrorsAndEstimates) {
    // Three markers: one seen by both cameras, one seen by a only and one with a reference but no
    // projection. Their rows are 0, 1 and 2; the heading and the two totals follow at 3, 4 and 5.
    chunk->setTransform(identityTransform(1));
    auto sensor = chunk->addSensor();
    sensor->setSize(1000, 1000, 0);
    Calibration calibration;
    calibration.type = Calibration::frame;
    calibration.width = calibration.height = 1000;
    calibration.f = 500;
    sensor->setCalibration(calibration, 0);
    auto a = addCamera("a");
    auto b = addCamera("b");
    // The cameras stand 1 unit apart on the x axis, which gives the two rays to a marker the angle
    // needed to fix its depth.
    for (const auto& [camera, x] : {std::pair{a, 0.0}, std::pair{b, 1.0}}) {
        camera->setSensor(sensor);
        camera->setTransform(poseAt(x, 0, 0));
    }
    const vector3<double> truth{0.5, 0, 10};
    auto frame = chunk->currentFrame();
    const auto place = [&](const std::shared_ptr<MarkerBase>& m,
                           const std::shared_ptr<CameraBase>& c) {
        // Subtracting the centre is enough to enter the camera's frame because poseAt() doesn't
        // rotate.
        const vector2<double> px = calibration.project(truth - c->center(0));
        // The projections are exact except for the rounding to float, which is why results that
        // rest on them are compared to 1e-3 and not to 1e-9.
        frame->markerByKey(m->key)->setProjectionByKey(c->key, {{float(px.x), float(px.y)}, false},
                                                       0);
    };
    auto twoViews = chunk->addMarker();
    place(twoViews, a);
    place(twoViews, b);
    auto oneView = chunk->addMarker();
    place(oneView, a);
    auto none = chunk->addMarker();
    MarkerReference reference;
    reference.location = {0.5, 0, 9.5};
    reference.hasLocation = true;
    oneView->setReference(reference);
    none->setReference(reference);  // a position from its reference, but nothing to reproject
    ItemModelReferenceMarkers model;
    using M = ItemModelReferenceMarkers;
    const auto value = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::DisplayRole);
    };
    model.updateRows();
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(value(0, M::kProjections), QVariant(2));
    EXPECT_NEAR(value(0, M::kErrorPix).toDouble(), 0, 1e-3);
    EXPECT_EQ(value(1, M::kProjections), QVariant(1));
    // No counted projection: no pixel error (not a perfect 0) and no location error.
    EXPECT_FALSE(value(2, M::kProjections).isValid());
    EXPECT_FALSE(value(2, M::kErrorPix).isValid());
    EXPECT_FALSE(value(2, M::kError).isValid());
    model.setViewMode(ReferenceTableModel::kEstimatedView);
    // This marker has no reference, so its position can come only from the two projections; it has
    // to return the point they were made from.
    EXPECT_NEAR(value(0, M::kX).toDouble(), 0.5, 1e-3);
    EXPECT_NEAR(value(0, M::kZ).toDouble(), 10, 1e-3);
    EXPECT_NEAR(value(2, M::kZ).toDouble(), 9.5, 1e-9) << "estimated from its reference";
    // The one-view marker has a reference: checked, a control point, with its pixel error.
    EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // oneView and none are both checked, but none has no counted projection, so the pixel error of
    // this row comes from oneView.
    EXPECT_TRUE(value(4, M::kErrorPix).isValid()) << "control points";
    EXPECT_FALSE(value(4, M::kProjections).isValid()) << "no count on total rows";
    // twoViews has no reference, so it isn't a checked marker and its pixel error belongs to the
    // check points.
    EXPECT_TRUE(value(5, M::kErrorPix).isValid()) << "check points";
    EXPECT_FALSE(value(3, M::kErrorPix).isValid()) << "the heading shows only its label";
}

TEST_F(ReferenceTables, ScalebarEstimateBetweenAlignedCameras) {
    chunk->setTransform(identityTransform(2));
    auto a = addCamera("a");
    auto b = addCamera("b");
    a->setTransform(poseAt(0, 0, 0));
    b->setTransform(poseAt(3, 4, 0));
    auto bar = chunk->addCameraScalebar(a, b);
    ScalebarReference r;
    r.distance = 9;
    r.hasDistance = true;
    bar->setReference(r);
    // The same two cameras in reverse order, so the estimated length must be the same as for the
    // first bar.
    auto other = chunk->addCameraScalebar(b, a);
    ScalebarReference own;
    own.accuracy = 0.5;
    own.hasAccuracy = true;  // an accuracy but no distance
    other->setReference(own);
    ItemModelReferenceScalebars model;
    model.updateRows();
    using S = ItemModelReferenceScalebars;
    const auto value = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::DisplayRole);
    };
    EXPECT_NEAR(value(0, S::kError).toDouble(), 1, 1e-9);  // 5 units at scale 2, less 9
    EXPECT_FALSE(value(1, S::kAccuracy).isValid()) << "no distance: no accuracy shown";
    EXPECT_NEAR(value(3, S::kError).toDouble(), 1, 1e-9) << "control scale bars";
    // The second bar has no source distance and therefore no error, so this row has nothing to
    // average and stays empty.
    EXPECT_FALSE(value(4, S::kError).isValid()) << "no check scale bar with an error";
    model.setViewMode(ReferenceTableModel::kEstimatedView);
    // The centres are (0, 0, 0) and (3, 4, 0), 5 apart in the chunk and 10 at scale 2. The second
    // bar shows it too: an estimate needs no source distance.
    EXPECT_NEAR(value(0, S::kDistance).toDouble(), 10, 1e-9);
    EXPECT_NEAR(value(1, S::kDistance).toDouble(), 10, 1e-9);
    // Each direction must leave the total rows in the same places and in the same order, not
    // reversed along with the bars.
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model.sort(S::kLabel, order);
        EXPECT_EQ(value(2, 0).toString(), "Total Error");
        EXPECT_EQ(value(3, 0).toString(), "    Control scale bars");
        EXPECT_EQ(value(4, 0).toString(), "    Check scale bars");
    }
}

// The modes are source, errors and estimated. The systems are a local one, a geographic one and a
// projected one, each with its own names for the axes.
TEST_F(ReferenceTables, CaptionsFollowModeAndSystem) {
    Cameras model;
    struct Case {
        const char* crs;
        int mode;
        const char* x;
        const char* z;
    };
    const Case cases[] = {
        {"LOCAL", 1, "X (m)", "Z (m)"},
        {"LOCAL", 2, "X err (m)", "Z err (m)"},
        {"LOCAL", 3, "X est (m)", "Z est (m)"},
        {"EPSG::4326", 1, "Longitude", "Altitude (m)"},
        {"EPSG::4326", 2, "Long. err (m)", "Alt. err (m)"},
        {"EPSG::32633", 1, "Easting (m)", "Altitude (m)"},
        {"EPSG::32633", 3, "East est", "Alt. est"},
    };
    for (const auto& c : cases) {
        CoordinateSystem crs;
        ASSERT_TRUE(crs.init(c.crs)) << c.crs;
        model.setCoordinateSystem(crs);
        // For the first case the mode is already 1 and this call does nothing, so the captions
        // have to come out right from the coordinate system alone.
        model.setViewMode(c.mode);
        EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), c.x)
            << c.crs << c.mode;
        EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), c.z)
            << c.crs << c.mode;
    }
}

// The location captions come from the reference pane's translation context, as every other text
// of the reference tables does.
TEST_F(ReferenceTables, CaptionsAreTranslatedInThePanesContext) {
    // Translates one source text in one context. Any other request gets a null string, on which Qt
    // falls back to the source text, so a caption looked up in another context stays in English.
    class PaneTranslator : public QTranslator {
      public:
        QString translate(const char* context, const char* source, const char* = nullptr,
                          int = -1) const override {
            return QByteArray(context) == "ReferencePane" && QByteArray(source) == "Easting"
                       ? QStringLiteral("Rechtswert")
                       : QString();
        }
        // A translator with no catalogue loaded reports itself as empty, and installTranslator()
        // returns false for an empty one, which would fail the ASSERT below.
        bool isEmpty() const override { return false; }
    };
    PaneTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    Cameras model;
    CoordinateSystem crs;
    ASSERT_TRUE(crs.init("EPSG::32633"));
    model.setCoordinateSystem(crs);
    model.setViewMode(1);
    // The caption is fetched while the translator is installed, and the translator is removed
    // before the check: it applies to the whole application and would otherwise affect texts
    // looked up later.
    const QString caption = model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString();
    QCoreApplication::removeTranslator(&translator);
    // Only the beginning is compared because the unit follows the translated word in the caption.
    EXPECT_TRUE(caption.startsWith("Rechtswert")) << caption.toStdString();
}

}  // namespace reference_tables_test
}  // namespace orb
