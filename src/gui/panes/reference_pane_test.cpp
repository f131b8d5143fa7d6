/*
 * Drives a live pane with real clicks, key presses and context menus, then checks both the
 * document and the tables. Scripted dialogs stand in for file choosers, option dialogs, questions
 * and error boxes: a test loads answers into them, triggers an action and reads back what the pane
 * asked or reported. The fixture installs those scripts before it builds the pane and puts the old
 * ones back after destroying it. Because the pane refreshes from the event loop, tests drain
 * pending events between a change and the look at its effect. Expected coordinates come from known
 * scales, from a small geoid grid written on the fly or from the external cs2cs tool.
 */
#include "gui/panes/reference_pane.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>

#include "alignment/sfm/testing/chunk_scene.h"
#include "commands/framework/testing/command_doubles.h"
#include "crs/coordinate_system.h"
#include "crs/geoid_grid.h"
#include "crs/testing/geotiff_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/scalebar.h"
#include "document/photos/meta_data.h"
#include "gui/models/reference_tables.h"
#include "gui/panes/reference_hooks.h"
#include "gui/panes/testing/panes_test_support.h"
#include "gui/panes/workspace_hooks.h"
#include "project/loading/workspace.h"

namespace orb {
namespace reference_pane_test {

using Cameras = ItemModelReferenceCameras;
using ListAnswer = ReferenceHooks::ListAnswer;

// Dialogs answered by the test; each records what it was shown.
class ScriptedReferenceHooks : public ReferenceHooks {
  public:
    QString file;           // the chosen file; empty cancels
    QString filter;         // the chosen filter
    // One flag answers both the import and the export dialog. When it is false the fill functions
    // below are not run, so a cancelled dialog leaves the options as the pane passed them.
    bool acceptCsv = true;  // the delimited-text dialogs
    // Plays the person editing the dialog: it changes the options and the coordinate system in
    // place, and the pane reads them back once the dialog returns true.
    std::function<void(ReferenceImportOptions&, CoordinateSystem&)> fillImport;
    std::function<void(ReferenceExportOptions&)> fillExport;
    bool acceptAccuracy = true;
    AccuracyChoice accuracy;
    // What the pane proposed when it opened the accuracy dialog, kept apart from the answer in
    // accuracy so that a test can check the starting values.
    AccuracyChoice accuracyShown;
    bool rotationShown = false;
    int accuracyAsked = 0;
    CoordinateSystem chosenCrs;  // Convert's choice; invalid cancels
    // Answers are used up from the front, one per question. Once none are left the reply is
    // NoToAll, so a test that expects no questions can leave it empty and check listQuestions
    // instead.
    std::deque<ListAnswer> listAnswers;
    QStringList listQuestions;
    QStringList preview;
    int settingsShown = 0;
    // Counts how often the pane reports the document as modified, which lets tests tell a
    // cancelled import (0) from one that went past its dialog.
    int modifiedMarks = 0;

    QString openFileName(QWidget*, const QStringList&, QString& selected) override {
        // The pane decides on the format by comparing this text with its own filter list, so tests
        // take it from importFilters() or exportFilters() rather than spelling it out.
        selected = filter;
        return file;
    }
    QString saveFileName(QWidget*, const QStringList&, QString& selected) override {
        selected = filter;
        return file;
    }
    bool editCsvImport(ReferenceImportOptions& options, const QStringList& lines,
                       CoordinateSystem& crs, QWidget*) override {
        // Recorded before the answer is looked at, so the preview can be checked for a cancelled
        // import too.
        preview = lines;
        if (acceptCsv && fillImport) {
            fillImport(options, crs);
        }
        return acceptCsv;
    }
    bool editCsvExport(ReferenceExportOptions& options, QWidget*) override {
        if (acceptCsv && fillExport) {
            fillExport(options);
        }
        return acceptCsv;
    }
    bool editAccuracy(AccuracyChoice& choice, bool withRotation, QWidget*) override {
        ++accuracyAsked;
        // Must come before the assignment below, which overwrites the pane's proposal with the
        // scripted answer.
        accuracyShown = choice;
        rotationShown = withRotation;
        if (acceptAccuracy) {
            choice = accuracy;
        }
        return acceptAccuracy;
    }
    bool chooseCoordinateSystem(CoordinateSystem& crs, QWidget*) override {
        // A default-constructed system is not valid, so a test that leaves chosenCrs alone gets a
        // cancelled dialog and crs stays untouched.
        if (!chosenCrs.isValid()) {
            return false;
        }
        crs = chosenCrs;
        return true;
    }
    void showReferenceSettings(const std::shared_ptr<Chunk>&, QWidget*) override {
        ++settingsShown;
    }
    ListAnswer askList(const QString& question, QWidget*) override {
        listQuestions << question;
        if (listAnswers.empty()) {
            // The fallback ends the round of questions instead of popping from an empty queue.
            return ListAnswer::NoToAll;
        }
        const ListAnswer a = listAnswers.front();
        listAnswers.pop_front();
        return a;
    }
    void setDocumentModified() override { ++modifiedMarks; }
};

// Builds a coordinate system from its text. A text that cannot be read fails the test at this
// expectation but does not stop it, and the message names the text.
CoordinateSystem crsOf(const char* text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

// Supplies a shown pane on the active chunk with its dialogs scripted, plus helpers that act on
// table rows as a person would. The order of setup and teardown matters: the scripts have to be in
// place while the pane exists, and the pane has to go before the base fixture is torn down, since
// it borrows the Scene it was built with.
class ReferencePaneTest : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        // Done before the pane is built, so that the pane starts with an active chunk instead of
        // having to learn of one through a signal.
        workspace->setActiveChunkKey(chunk->key());
        hooks = std::make_shared<ScriptedReferenceHooks>();
        oldHooks = installReferenceHooks(hooks);
        dialogs = std::make_shared<testing::ScriptedDialogs>();
        oldDialogs = installCommandDialogs(dialogs);
        pane = std::make_unique<ReferencePane>();
        pane->resize(900, 700);
        pane->show();
        // Delivers whatever building and showing the pane has posted, so that a test which counts
        // refreshes starts from zero.
        testing::drainEvents();
    }
    void TearDown() override {
        // The pane goes first: it is connected to the Scene, which has to outlive it, and its
        // slots must not run against the dialogs restored below.
        pane.reset();
        installReferenceHooks(oldHooks);
        installCommandDialogs(oldDialogs);
        PanesFixture::TearDown();
    }

    // Adds a camera to the fixture's chunk. The label and reference are set after the camera has
    // joined the chunk, so a caller drains events before it looks for the finished row.
    std::shared_ptr<CameraBase> addCamera(const char* label, const CameraReference& ref) {
        auto camera = chunk->addCamera();
        camera->setLabel(label);
        camera->setReference(ref);
        return camera;
    }
    std::shared_ptr<MarkerBase> addMarker(const char* label, const MarkerReference& ref) {
        auto marker = chunk->addMarker();
        marker->setLabel(label);
        marker->setReference(ref);
        return marker;
    }
    // The table row showing the item of `key`.
    int rowOf(ReferenceTableModel* model, int key) {
        // Rows are searched by key because the table holds rows besides its items: one camera
        // gives two rows, for example, so an item's position in the chunk is not its row.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->keyAt(row) == key) {
                return row;
            }
        }
        // Not shown. Callers that go on to index the model with the result assert that it is at
        // least 0 where a missing row is a real possibility.
        return -1;
    }
    // Clicks a row's label (ctrl adds it to the selection), as a person selects rows.
    void clickRow(QTreeView* view, int row, bool add) {
        // The click lands 20 pixels right of the middle of the label cell, away from the check box
        // at its left edge, since hitting the box would toggle the reference instead of just
        // selecting the row.
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton,
                          add ? Qt::ControlModifier : Qt::NoModifier,
                          QPoint(rect.center().x() + 20, rect.center().y()));
        testing::drainEvents();
    }
    // Right-clicks the row (or the empty area below the rows for -1) and chooses `entry` when
    // it is enabled; returns the menu's texts ("-" separators), empty when no menu opened.
    QStringList choose(QTreeView* view, int row, const char* entry) {
        QStringList texts;
        // Stays null when no entry was asked for, no menu opened or the menu lacks the entry; in
        // those cases nothing is triggered and only the texts are returned.
        QAction* chosen = nullptr;
        const QModelIndex index = row >= 0 ? view->model()->index(row, 0) : QModelIndex();
        testing::withContextMenu(*view, index, [&](QMenu& menu) {
            texts = testing::menuTexts(menu);
            // Only noted here and triggered after the menu has closed, so that an entry which
            // opens a dialog or an editor does not run inside the menu's own event loop. This
            // relies on the actions outliving the menu.
            chosen = entry ? testing::menuEntry(menu, {QString::fromLatin1(entry)}) : nullptr;
        });
        // A disabled entry is skipped without a failure. Tests use that to show an entry is
        // disabled: they choose it and expect the document to be unchanged.
        if (chosen != nullptr && chosen->isEnabled()) {
            chosen->trigger();
        }
        testing::drainEvents();
        return texts;
    }

    std::shared_ptr<ScriptedReferenceHooks> hooks;
    // The hooks that were installed before the test, handed back in TearDown so that one test's
    // script does not leak into the next.
    std::shared_ptr<ReferenceHooks> oldHooks;
    std::shared_ptr<testing::ScriptedDialogs> dialogs;
    std::shared_ptr<CommandDialogs> oldDialogs;
    std::unique_ptr<ReferencePane> pane;
};

// A camera reference with a location and nothing else: no accuracy and no rotation. The enabled
// flag keeps its default, which shows as a checked box in the table. For a geographic system x is
// the longitude and y the latitude.
CameraReference located(double x, double y, double z) {
    CameraReference r;
    r.location = {x, y, z};
    r.hasLocation = true;
    return r;
}

MarkerReference markerAt(double x, double y, double z) {
    MarkerReference r;
    r.location = {x, y, z};
    r.hasLocation = true;
    return r;
}

// --- Structure, refresh and actions ---

TEST_F(ReferencePaneTest, ToolbarHoldsTheActionsInOrder) {
    QAction optimize("Optimize Cameras");
    // Set after the pane was built, so the expected order below also shows that the action is
    // inserted between Convert and Update rather than appended at the end.
    pane->setOptimizeAction(&optimize);
    QStringList texts;
    for (QAction* a : pane->toolbar()->actions()) {
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    EXPECT_EQ(texts.join('|').toStdString(),
              "Import|Export|Import EXIF|-|Convert|Optimize Cameras|Update|-|View Source|View "
              "Errors|View Estimated|-|Settings");
    EXPECT_EQ(pane->windowTitle().toStdString(), "Reference");
    EXPECT_EQ(pane->toolbar()->windowTitle().toStdString(), "Actions");
}

// Checks the coalescing of refreshes: however many notifications arrive before the event loop
// runs, the pane has posted just one refresh, and refreshed is emitted once when that runs.
TEST_F(ReferencePaneTest, ABurstOfChangesGivesOneRefresh) {
    QSignalSpy spy(pane.get(), &ReferencePane::refreshed);
    for (int i = 0; i < 1000; ++i) {
        chunk->notifyModified(4);
    }
    // The refresh is posted with zero delay, so it runs here and not inside the loop above;
    // without this call the spy would still be empty.
    testing::drainEvents();
    EXPECT_EQ(spy.count(), 1);
    // A workspace change of neither the chunk list nor the active chunk does nothing; the active
    // chunk's change refreshes.
    Q_EMIT scene->workspaceModified(workspace.get(), 4);
    testing::drainEvents();
    EXPECT_EQ(spy.count(), 1);
    Q_EMIT scene->workspaceModified(workspace.get(), 2);
    testing::drainEvents();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ReferencePaneTest, ActionsFollowTheChunkAndItsSystem) {
    struct Case {
        const char* crs;  // null: no active chunk
        bool document, convert;
    };
    // The case without a chunk has to stay last: it removes the fixture's chunk from the
    // workspace, and the cases before it need that chunk.
    const Case cases[] = {
        {"LOCAL", true, false},
        {"EPSG::4326", true, true},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        if (c.crs) {
            chunk->setCrs(crsOf(c.crs));
        } else {
            workspace->removeChunk(chunk->key());
        }
        testing::drainEvents();
        for (QAction* a : {pane->importAction(), pane->exportAction(), pane->importExifAction(),
                           pane->updateAction(), pane->settingsAction()}) {
            EXPECT_EQ(a->isEnabled(), c.document) << a->text().toStdString();
        }
        // Convert needs more than a chunk: with LOCAL there is no known system to convert from, so
        // it stays disabled there while Import and Export are enabled.
        EXPECT_EQ(pane->convertAction()->isEnabled(), c.convert) << (c.crs ? c.crs : "none");
        for (QAction* a :
             {pane->viewSourceAction(), pane->viewErrorsAction(), pane->viewEstimatedAction()}) {
            // Switching between source, errors and estimates only changes what the tables display,
            // so these stay enabled even without a chunk.
            EXPECT_TRUE(a->isEnabled());
        }
    }
}

TEST_F(ReferencePaneTest, ViewModesSwitchAllTablesAndOneCheck) {
    pane->viewErrorsAction()->trigger();
    // Triggered a second time on purpose. A checkable action would normally turn itself off on the
    // second trigger, yet the mode must stay at errors with its check mark in place.
    pane->viewErrorsAction()->trigger();
    EXPECT_EQ(pane->camerasModel()->viewMode(), 2);
    EXPECT_EQ(pane->markersModel()->viewMode(), 2);
    EXPECT_EQ(pane->scalebarsModel()->viewMode(), 2);
    EXPECT_TRUE(pane->viewErrorsAction()->isChecked());
    pane->viewSourceAction()->trigger();
    EXPECT_FALSE(pane->viewErrorsAction()->isChecked());
    EXPECT_TRUE(pane->viewSourceAction()->isChecked());
    // Errors is mode 2 and source is mode 1. All three tables share the mode, so checking one of
    // them is enough after the three checks above.
    EXPECT_EQ(pane->scalebarsModel()->viewMode(), 1);
}

// An empty chunk has no references at all, so the message ends without the colon and reason that a
// failed fit adds.
TEST_F(ReferencePaneTest, UpdateWithoutReferencesSaysSo) {
    pane->updateAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_EQ(dialogs->errors[0], "Not enough reference data");
}

// Markers of an aligned chunk referenced at `world` of their tie points; returns the markers.
std::vector<std::shared_ptr<MarkerBase>> referenceMarkers(
    testing::ChunkScene& scene,
    const std::function<vector3<double>(const std::array<double, 3>&)>& world) {
    std::vector<std::shared_ptr<MarkerBase>> markers;
    // Every seventh tie point is a candidate, which spreads the markers over the scene. If each
    // candidate is seen often enough, points 0, 7, 14 and 21 are taken. The scene can run out of
    // points before four are found, so callers assert the size of the result.
    for (std::size_t t = 0; t < scene.points.size() && markers.size() < 4; t += 7) {
        // A marker's position in the chunk is triangulated from its projections, which takes at
        // least two cameras.
        if (scene.views(t) < 2) {
            continue;
        }
        auto marker = scene.chunk->addMarker();
        // The reference belongs to the chunk's marker but the projections belong to the marker of
        // the frame; the two are matched by key.
        auto inFrame = scene.frame->markerByKey(marker->key);
        for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
            float x = 0;
            float y = 0;
            // Cameras that do not see the point get no projection. The projections are exact, so
            // the only error left in a fit comes from the references.
            if (scene.project(k, scene.points[t], x, y)) {
                inFrame->setProjectionByKey(scene.cameras[k]->key, {{x, y}, false}, 0);
            }
        }
        const vector3<double> at = world(scene.points[t]);
        marker->setReference(markerAt(at.x, at.y, at.z));
        markers.push_back(marker);
    }
    return markers;
}

TEST_F(ReferencePaneTest, UpdateGeoreferencesASmallSiteInMapCoordinates) {
    // Markers half a metre apart at a UTM northing.
    testing::ChunkScene scene(5, 40);
    // The chunk has to be in the workspace before its key can be made the active one.
    ASSERT_TRUE(workspace->insertChunk(scene.chunk));
    workspace->setActiveChunkKey(scene.chunk->key());
    // The local scene hides the fixture's member of the same name, hence this->. The signal is
    // sent by hand to tell the pane that the active chunk changed.
    Q_EMIT this->scene->workspaceModified(workspace.get(), 2);
    const double scale = 0.05;
    auto world = [&](const std::array<double, 3>& X) {
        // At this scale, points 10 units apart lie 0.5 m apart, while the northing is 5,000,000 m.
        // The offset is ten million times the spread, so a fit that does not keep the two apart
        // loses the scale to rounding.
        return vector3<double>{500000 + scale * X[0], 5000000 + scale * X[1], 200 + scale * X[2]};
    };
    ASSERT_EQ(referenceMarkers(scene, world).size(), 4u);
    testing::drainEvents();
    pane->updateAction()->trigger();
    EXPECT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
    ASSERT_TRUE(hasCompleteTransform(scene.chunk.get()));
    // A tolerance of 1e-6 on a scale of 0.05 is two parts in 100,000, tight enough to notice
    // digits lost to the large offsets.
    EXPECT_NEAR(scene.chunk->frameBase()->transform().scale_, scale, 1e-6);
}

TEST_F(ReferencePaneTest, UpdateSaysWhyTheReferencesFixNoTransform) {
    // Every marker referenced at one point.
    testing::ChunkScene scene(5, 40);
    ASSERT_TRUE(workspace->insertChunk(scene.chunk));
    workspace->setActiveChunkKey(scene.chunk->key());
    Q_EMIT this->scene->workspaceModified(workspace.get(), 2);
    // The argument is ignored, so four markers at different tie points all claim the same place.
    // There are enough references by count, but no scale or rotation follows from them.
    auto one = [](const std::array<double, 3>&) { return vector3<double>{500000, 5000000, 200}; };
    ASSERT_EQ(referenceMarkers(scene, one).size(), 4u);
    testing::drainEvents();
    pane->updateAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    // A match at position 0 means the message starts with this prefix. The reason after it is
    // checked loosely, by one word, so that its wording can change.
    EXPECT_EQ(dialogs->errors[0].rfind("Not enough reference data: ", 0), 0u) << dialogs->errors[0];
    EXPECT_NE(dialogs->errors[0].find("coincide"), std::string::npos) << dialogs->errors[0];
}

// The settings hook returns nothing, so the pane cannot tell a cancelled dialog from an accepted
// one and has to rebuild its tables in both cases.
TEST_F(ReferencePaneTest, CancelledSettingsStillRebuildTheTables) {
    addCamera("a", located(1, 2, 3));
    testing::drainEvents();
    // One camera makes two rows; the count after the rebuild therefore has to be three.
    ASSERT_EQ(pane->camerasModel()->rowCount(), 2);
    // A change the tables have not seen yet shows only after a rebuild.
    chunk->blockNotifications(true);
    (void)chunk->addCamera();
    chunk->blockNotifications(false);
    // The scripted dialog changes nothing. The camera added while notifications were blocked shows
    // up only if the pane rebuilds afterwards.
    pane->settingsAction()->trigger();
    EXPECT_EQ(hooks->settingsShown, 1);
    EXPECT_EQ(pane->camerasModel()->rowCount(), 3);
}

// --- Editing in the tables ---

TEST_F(ReferencePaneTest, ClickingARowsBoxUnchecksItsReference) {
    auto camera = addCamera("a", located(1, 2, 3));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    const int row = rowOf(pane->camerasModel(), camera->key);
    ASSERT_GE(row, 0);
    const QModelIndex label = pane->camerasModel()->index(row, 0);
    ASSERT_EQ(label.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The check box has no widget of its own, so its place is asked of the style, with an option
    // filled in much as the view would do it.
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(label);
    // The style lays out a check box only for an item that claims to have one; without this flag
    // there would be no rectangle to click.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box =
        view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    testing::drainEvents();
    // The click has to travel through the view and the model into the document, and the last check
    // below makes sure that the table shows the new state as well.
    EXPECT_FALSE(camera->reference().enabled);
    EXPECT_TRUE(camera->reference().hasLocation) << "only the flag changes";
    EXPECT_EQ(pane->camerasModel()->index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// A coordinate typed into the cell is read whole, as an imported field is: a decimal comma, with
// or without three digits after it (which a thousands separator took for 47500), a tail of
// letters or hexadecimal leave the reference as it was; a number with blanks around it and a
// quotient are taken.
TEST_F(ReferencePaneTest, ATypedCoordinateIsReadWhole) {
    struct Case {
        const char* typed;
        double y;  // the latitude after the edit (2: unchanged)
    };
    // The value 2 is the latitude the camera starts with, so it stands for a refused edit. Among
    // the accepted texts, 95/2 is evaluated to 47.5 and -4.75e1 is read as -47.5. 1e999 is too
    // large for a double and is refused rather than stored as infinity.
    const Case cases[] = {{"47,5", 2},    {"47,500", 2},     {"47.5abc", 2}, {"0x10", 2},
                          {"nan", 2},     {"1e999", 2},      {"1e5x", 2},    {" 47.5 ", 47.5},
                          {"95/2", 47.5}, {"-4.75e1", -47.5}};
    auto camera = addCamera("a", located(1, 2, 3));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    // The editor is found through the application's focus widget below, which requires the pane's
    // window to be active.
    pane->activateWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starts each case from the same reference; otherwise an accepted value would remain and a
        // refused one after it could not be recognised by the 2.
        camera->setReference(located(1, 2, 3));
        testing::drainEvents();
        const int row = rowOf(pane->camerasModel(), camera->key);
        view->setFocus();
        view->setCurrentIndex(pane->camerasModel()->index(row, Cameras::kY));
        QTest::keyClick(view, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the edit key opens a line edit";
        editor->selectAll();
        QTest::keyClicks(editor, c.typed);
        // Return commits the text. A text the model refuses leaves the reference as it was and the
        // editor is closed, so the next case can open its own.
        QTest::keyClick(editor, Qt::Key_Return);
        testing::drainEvents();
        // The whole location is compared, so an edit of y that disturbs x or z fails too.
        EXPECT_EQ(camera->reference().location, (vector3<double>{1, c.y, 3}));
    }
}

TEST_F(ReferencePaneTest, EditingACoordinateGoesThroughTheDelegatesLineEdit) {
    auto camera = addCamera("a", located(1, 2, 3));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    const int row = rowOf(pane->camerasModel(), camera->key);
    const QModelIndex x = pane->camerasModel()->index(row, Cameras::kX);
    pane->activateWindow();
    view->setFocus();
    view->setCurrentIndex(x);
    QTest::keyClick(view, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "the edit key opens a line edit";
    editor->selectAll();
    QTest::keyClicks(editor, "12.3456789");
    QTest::keyClick(editor, Qt::Key_Return);
    testing::drainEvents();
    // The document keeps every digit typed; the rounding to six decimals below belongs to the
    // display alone, so 12.3456789 is stored and 12.345679 is drawn.
    EXPECT_DOUBLE_EQ(camera->reference().location.x, 12.3456789);
    // Drawn with the coordinate columns' six digits.
    const QModelIndex shown = pane->camerasModel()->index(row, Cameras::kX);
    QStyleOptionViewItem option;
    // Fixed to the C locale so that the expected text has a decimal point on every machine.
    option.locale = QLocale::c();
    option.index = shown;
    // Sound only while the pane's delegate derives from QStyledItemDelegate; a delegate of another
    // base would need a different way to get at the text.
    auto* delegate = static_cast<QStyledItemDelegate*>(view->itemDelegate());
    // The view's own delegate styles the cell (its formatting step is protected).
    struct Open : QStyledItemDelegate {
        // Naming the protected member through the derived struct is allowed and yields a pointer
        // to the base class's member. Since the function is virtual, calling it on d still runs
        // the view's own override.
        static void style(QStyledItemDelegate* d, QStyleOptionViewItem* o, const QModelIndex& i) {
            (d->*(&Open::initStyleOption))(o, i);
        }
    };
    Open::style(delegate, &option, shown);
    EXPECT_EQ(option.text.toStdString(), "12.345679");
}

TEST_F(ReferencePaneTest, CheckAndUncheckActOnTheSelectedRows) {
    auto a = addCamera("a", located(1, 2, 3));
    auto b = addCamera("b", located(4, 5, 6));
    auto c = addCamera("c", located(7, 8, 9));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    clickRow(view, rowOf(pane->camerasModel(), a->key), false);
    // The middle row b stays unselected, so the checks show that the entry follows the selection
    // and not the range of rows between a and c.
    clickRow(view, rowOf(pane->camerasModel(), c->key), true);
    choose(view, rowOf(pane->camerasModel(), a->key), "Uncheck");
    EXPECT_FALSE(a->reference().enabled);
    EXPECT_TRUE(b->reference().enabled);
    EXPECT_FALSE(c->reference().enabled);
    // Opened on c this time: the right click on a selected row keeps the selection, so a is
    // checked again along with it.
    choose(view, rowOf(pane->camerasModel(), c->key), "Check");
    EXPECT_TRUE(a->reference().enabled);
    EXPECT_TRUE(c->reference().enabled);
}

TEST_F(ReferencePaneTest, MenusOfEachTable) {
    auto camera = addCamera("a", located(1, 2, 3));
    auto marker = addMarker("m", markerAt(1, 2, 3));
    testing::drainEvents();
    EXPECT_EQ(choose(pane->camerasView(), rowOf(pane->camerasModel(), camera->key), nullptr)
                  .join('|')
                  .toStdString(),
              "Enable Cameras|Disable Cameras|Rename...|Remove Cameras|-|Reset Camera "
              "Alignment|Align Selected Cameras|Create Scale Bar|Filter Photos by "
              "Selection|Invert Selection|Look Through|Show Info...|-|Set "
              "Accuracy...|Check|Uncheck|Clear");
    // The empty area offers nothing for cameras and scale bars. For markers it still opens a menu,
    // because a marker can be created without an existing row.
    EXPECT_TRUE(choose(pane->camerasView(), -1, nullptr).isEmpty()) << "no menu off the rows";
    EXPECT_TRUE(choose(pane->scalebarsView(), -1, nullptr).isEmpty());
    EXPECT_EQ(choose(pane->markersView(), -1, nullptr).join('|').toStdString(), "Create Marker");
    // Compared as a difference because the chunk already holds the marker made above.
    const std::size_t before = chunk->markers().size();
    choose(pane->markersView(), -1, "Create Marker");
    EXPECT_EQ(chunk->markers().size(), before + 1);
    EXPECT_EQ(choose(pane->markersView(), rowOf(pane->markersModel(), marker->key), nullptr)
                  .join('|')
                  .toStdString(),
              "Create Marker|Create Scale Bar|-|Rename...|Remove Markers|Filter Photos by "
              "Markers|Invert Selection|Show Info...|-|Set Accuracy...|Check|Uncheck|Clear");
}

TEST_F(ReferencePaneTest, ClearEmptiesReferencesThatHoldValues) {
    CameraReference rotationOnly;
    rotationOnly.rotation = {10, 20, 30};
    rotationOnly.hasRotation = true;
    // Starts disabled so that the test can see Clear put the flag back: a cleared reference equals
    // a default one with enabled set.
    rotationOnly.enabled = false;
    auto a = addCamera("a", rotationOnly);
    // Holds an accuracy but neither a location nor a rotation. An accuracy alone does not count as
    // reference values, so Clear has to leave it and its cleared flag as they are.
    CameraReference none;
    none.accuracy = {1, 1, 1};
    none.hasAccuracy = true;
    none.enabled = false;
    auto b = addCamera("b", none);
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    clickRow(view, rowOf(pane->camerasModel(), a->key), false);
    clickRow(view, rowOf(pane->camerasModel(), b->key), true);
    choose(view, rowOf(pane->camerasModel(), a->key), "Clear");
    CameraReference empty;
    empty.enabled = true;
    EXPECT_EQ(a->reference(), empty) << "a rotation alone is reference data too";
    EXPECT_EQ(b->reference(), none) << "nothing to clear: unchanged";
}

TEST_F(ReferencePaneTest, SetAccuracyStartsFromTheEntryAndWritesTheSelection) {
    CameraReference own = located(1, 2, 3);
    own.accuracy = {0.5, 0.5, 1};
    own.hasAccuracy = true;
    auto a = addCamera("a", own);
    auto b = addCamera("b", located(4, 5, 6));
    CameraReference none;
    auto c = addCamera("c", none);
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    for (auto& camera : {a, b, c}) {
        // The click on a is a plain one and starts the selection; those on b and c hold ctrl and
        // extend it.
        clickRow(view, rowOf(pane->camerasModel(), camera->key), camera != a);
    }
    // The answer the dialog will give: accuracy of the location, accuracy of the rotation, and
    // whether to reset to the chunk's defaults.
    hooks->accuracy = {{2, 2, 3}, {4, 5, 6}, false};
    choose(view, rowOf(pane->camerasModel(), a->key), "Set Accuracy...");
    ASSERT_EQ(hooks->accuracyAsked, 1);
    EXPECT_TRUE(hooks->rotationShown);
    EXPECT_EQ(hooks->accuracyShown.location, own.accuracy) << "the entry's own accuracy";
    // Camera a has an accuracy for its location but none for its rotation, so the dialog falls
    // back to the chunk's default for that half only.
    EXPECT_EQ(hooks->accuracyShown.rotation, chunk->frameBase()->accuracies().camerasYpr);
    for (auto& camera : {a, b}) {
        EXPECT_TRUE(camera->reference().hasAccuracy && camera->reference().hasAccuracyYpr);
        EXPECT_EQ(camera->reference().accuracy, (vector3<double>{2, 2, 3}));
        EXPECT_EQ(camera->reference().accuracy_ypr, (vector3<double>{4, 5, 6}));
    }
    EXPECT_EQ(c->reference(), none) << "no reference values: skipped";
    // With reset set, the numbers in the answer do not matter: the entries lose their own
    // accuracies, and their locations have to survive.
    hooks->accuracy.reset = true;
    // Opened on b instead of a, and a must be reset as well, since the whole selection is written.
    choose(view, rowOf(pane->camerasModel(), b->key), "Set Accuracy...");
    EXPECT_FALSE(a->reference().hasAccuracy || a->reference().hasAccuracyYpr);
    EXPECT_EQ(a->reference().location, own.location);
    EXPECT_EQ(c->reference(), none);
}

TEST_F(ReferencePaneTest, ScalebarAccuracyStartsFromItsOwnOrTheDefault) {
    auto m1 = addMarker("m1", markerAt(0, 0, 0));
    auto m2 = addMarker("m2", markerAt(1, 0, 0));
    auto bar = chunk->addMarkerScalebar(m1, m2);
    ScalebarReference ref;
    ref.distance = 1;
    ref.hasDistance = true;
    bar->setReference(ref);
    testing::drainEvents();
    // The dialog is cancelled throughout, so the first opening cannot write an accuracy that would
    // change what the second one starts from.
    hooks->acceptAccuracy = false;
    QTreeView* view = pane->scalebarsView();
    const int row = rowOf(pane->scalebarsModel(), bar->key);
    choose(view, row, "Set Accuracy...");
    const double d = chunk->frameBase()->accuracies().scalebars;
    // A scale bar has one accuracy while the dialog edits three, so the single default is proposed
    // for each of them.
    EXPECT_EQ(hooks->accuracyShown.location, (vector3<double>{d, d, d}));
    EXPECT_FALSE(hooks->rotationShown);
    ref.accuracy = 0.02;
    ref.hasAccuracy = true;
    bar->setReference(ref);
    testing::drainEvents();
    choose(view, row, "Set Accuracy...");
    // Now the bar has an accuracy of its own, which takes precedence over the chunk's default.
    EXPECT_EQ(hooks->accuracyShown.location.x, 0.02);
}

TEST_F(ReferencePaneTest, RemoveAsksWithTheCount) {
    auto a = addCamera("a", located(1, 2, 3));
    auto b = addCamera("b", located(4, 5, 6));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    clickRow(view, rowOf(pane->camerasModel(), a->key), false);
    // The first answer is No: the question must be asked with the right count and both cameras
    // must still be there afterwards.
    dialogs->answers = {CommandDialogs::No};
    choose(view, rowOf(pane->camerasModel(), a->key), "Remove Cameras");
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0], "Remove 1 cameras?");
    EXPECT_EQ(chunk->cameras().size(), 2u);
    // Adds b to a selection that still holds a, so this also relies on the refused removal leaving
    // the selection alone; the count in the next question is therefore 2.
    clickRow(view, rowOf(pane->camerasModel(), b->key), true);
    dialogs->answers = {CommandDialogs::Yes};
    choose(view, rowOf(pane->camerasModel(), a->key), "Remove Cameras");
    EXPECT_EQ(dialogs->questions.back(), "Remove 2 cameras?");
    EXPECT_TRUE(chunk->cameras().empty());
}

TEST_F(ReferencePaneTest, TwoSelectedMarkersMakeAScaleBar) {
    auto m1 = addMarker("m1", markerAt(0, 0, 0));
    auto m2 = addMarker("m2", markerAt(1, 0, 0));
    auto m3 = addMarker("m3", markerAt(2, 0, 0));
    testing::drainEvents();
    QTreeView* view = pane->markersView();
    for (auto& m : {m1, m2, m3}) {
        clickRow(view, rowOf(pane->markersModel(), m->key), m != m1);
    }
    // A scale bar joins two markers, so with three selected the entry is disabled and choose
    // triggers nothing.
    choose(view, rowOf(pane->markersModel(), m1->key), "Create Scale Bar");
    EXPECT_TRUE(chunk->scalebars().empty()) << "three selected: disabled";
    clickRow(view, rowOf(pane->markersModel(), m3->key), true);  // deselects m3
    choose(view, rowOf(pane->markersModel(), m1->key), "Create Scale Bar");
    ASSERT_EQ(chunk->scalebars().size(), 1u);
    // The label is made from the labels of both markers, joined by an underscore.
    EXPECT_EQ(chunk->scalebars()[0]->label(), "m1_m2");
}

TEST_F(ReferencePaneTest, AReferenceTypedInTheTableReachesTheGeoreferencing) {
    // An aligned chunk whose markers sit at known tie points; the references put them at 2.5
    // times their distances, shifted.
    testing::ChunkScene scene(5, 40);
    ASSERT_TRUE(workspace->insertChunk(scene.chunk));
    workspace->setActiveChunkKey(scene.chunk->key());
    Q_EMIT this->scene->workspaceModified(workspace.get(), 2);
    const double scale = 2.5;
    // The chunk's origin maps to this point, so with the correct fit the transform's translation
    // has to equal it, which the end of the test checks.
    const vector3<double> shift{1000, -2000, 300};
    auto world = [&](const std::array<double, 3>& X) {
        return vector3<double>{shift.x + scale * X[0], shift.y + scale * X[1],
                               shift.z + scale * X[2]};
    };
    std::vector<std::shared_ptr<MarkerBase>> markers;
    // Remembers which tie point each marker sits on, so that its true position can be worked out
    // again when the third reference is corrected.
    std::vector<std::size_t> tracks;
    // Picks its points as referenceMarkers does, but sets no references yet, because one of the
    // four must be wrong at first.
    for (std::size_t t = 0; t < scene.points.size() && markers.size() < 4; t += 7) {
        if (scene.views(t) < 2) {
            continue;
        }
        auto marker = scene.chunk->addMarker();
        auto inFrame = scene.frame->markerByKey(marker->key);
        for (std::size_t k = 0; k < scene.cameras.size(); ++k) {
            float x = 0;
            float y = 0;
            // Only cameras that see the point get a projection; at least two do, as the check
            // above made sure.
            if (scene.project(k, scene.points[t], x, y)) {
                inFrame->setProjectionByKey(scene.cameras[k]->key, {{x, y}, false}, 0);
            }
        }
        markers.push_back(marker);
        tracks.push_back(t);
    }
    ASSERT_EQ(markers.size(), 4u);
    for (int i : {0, 1, 3}) {
        const vector3<double> at = world(scene.points[tracks[i]]);
        markers[i]->setReference(markerAt(at.x, at.y, at.z));
    }
    // The third one is 40 m off: the fit is not the truth.
    const vector3<double> off = world(scene.points[tracks[2]]);
    markers[2]->setReference(markerAt(off.x + 40, off.y, off.z));
    testing::drainEvents();
    pane->updateAction()->trigger();
    ASSERT_TRUE(dialogs->errors.empty());
    ASSERT_TRUE(hasCompleteTransform(scene.chunk.get()));
    // Makes sure the wrong marker really bends the fit. Without this the final check could pass on
    // the first transform alone and say nothing about the typed values.
    EXPECT_GT(std::abs(scene.chunk->frameBase()->transform().scale_ - scale), 1e-3);

    // The third reference typed into the markers table, cell by cell.
    QTreeView* view = pane->markersView();
    const int row = rowOf(pane->markersModel(), markers[2]->key);
    ASSERT_GE(row, 0);
    const vector3<double> typed = world(scene.points[tracks[2]]);
    // The three values go into columns 1 to 3 of the marker table, x, y and z in that order;
    // column 0 is the label.
    const double values[] = {typed.x, typed.y, typed.z};
    for (int axis = 0; axis < 3; ++axis) {
        view->setFocus();
        view->setCurrentIndex(pane->markersModel()->index(row, 1 + axis));
        QTest::keyClick(view, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        // Nine decimals leave a rounding error of at most 5e-10, far below the tolerances at the
        // end.
        QTest::keyClicks(editor, QString::number(values[axis], 'f', 9));
        QTest::keyClick(editor, Qt::Key_Return);
        testing::drainEvents();
    }
    ASSERT_TRUE(markers[2]->reference().hasLocation);
    EXPECT_NEAR(markers[2]->reference().location.z, typed.z, 1e-6);

    // Runs the same action again on the corrected references. The new transform has to replace the
    // bent one, so scale and shift now come out as chosen above.
    pane->updateAction()->trigger();
    EXPECT_TRUE(dialogs->errors.empty());
    const ChunkTransform t = scene.chunk->frameBase()->transform();
    ASSERT_TRUE(t.isComplete());
    EXPECT_NEAR(t.scale_, scale, 1e-6);
    EXPECT_NEAR(t.translation_.x, shift.x, 1e-4);
    EXPECT_NEAR(t.translation_.z, shift.z, 1e-4);
}

// Records the views the pane asks the main window for.
class RecordingWorkspaceHooks : public WorkspaceHooks {
  public:
    // Labels are stored instead of cameras so that expectations read as plain lists, including the
    // order and number of calls.
    std::vector<std::string> opened;
    std::vector<std::string> lookedThrough;
    void openCameraView(const std::shared_ptr<CameraBase>& camera) override {
        opened.push_back(camera->label());
    }
    void resetViewToCamera(const std::shared_ptr<CameraBase>& camera) override {
        lookedThrough.push_back(camera->label());
    }
};

TEST_F(ReferencePaneTest, ActivatingACameraOpensItsPhotoAndLookThroughUsesTheMenusRow) {
    auto views = std::make_shared<RecordingWorkspaceHooks>();
    // The workspace hooks are not part of the fixture, so this test installs its own and puts the
    // previous ones back at its end.
    auto previous = installWorkspaceHooks(views);
    auto a = addCamera("a", located(1, 2, 3));
    auto b = addCamera("b", located(4, 5, 6));
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    const QModelIndex label = pane->camerasModel()->index(rowOf(pane->camerasModel(), b->key), 0);
    pane->activateWindow();
    view->setFocus();
    view->setCurrentIndex(label);
    QTest::keyClick(view, Qt::Key_Return);
    testing::drainEvents();
    EXPECT_EQ(views->opened, std::vector<std::string>{"b"});
    // An open editor would be the widget of that cell, so a null here shows that Return opened the
    // photo without also starting an edit of the label.
    EXPECT_EQ(view->indexWidget(label), nullptr) << "activation does not edit";
    // Camera b is still the current row from above while the menu opens on a, so the recorded
    // label tells which of the two the entry uses.
    choose(view, rowOf(pane->camerasModel(), a->key), "Look Through");
    EXPECT_EQ(views->lookedThrough, std::vector<std::string>{"a"});
    installWorkspaceHooks(previous);
}

TEST_F(ReferencePaneTest, RenameEditsTheRowOfTheLastMenu) {
    auto camera = addCamera("cam", located(1, 2, 3));
    auto marker = addMarker("m", markerAt(1, 2, 3));
    testing::drainEvents();
    // Opens the marker menu first without choosing anything. If the pane held on to this earlier
    // row, the rename below would start in the wrong table or on the wrong item.
    choose(pane->markersView(), rowOf(pane->markersModel(), marker->key), nullptr);
    choose(pane->camerasView(), rowOf(pane->camerasModel(), camera->key), "Rename...");
    QTreeView* view = pane->camerasView();
    // The label column is the one to edit, whichever column was current before.
    EXPECT_EQ(view->currentIndex().column(), 0);
    EXPECT_EQ(pane->camerasModel()->keyAt(view->currentIndex().row()), camera->key);
    // The view keeps an open editor as the widget of its cell, so it can be fetched without
    // relying on the keyboard focus.
    auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(view->currentIndex()));
    ASSERT_NE(editor, nullptr) << "the label is being edited";
    EXPECT_EQ(editor->text().toStdString(), "cam");
    editor->selectAll();
    QTest::keyClicks(editor, "renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    testing::drainEvents();
    EXPECT_EQ(camera->label(), "renamed");
    EXPECT_EQ(marker->label(), "m");
}

TEST_F(ReferencePaneTest, CameraEntriesActOnTheSelection) {
    auto a = addCamera("a", located(1, 2, 3));
    auto b = addCamera("b", located(4, 5, 6));
    // A camera counts as aligned once it has a transform; the identity is enough here, since only
    // its presence matters for the reset.
    for (auto& camera : {a, b}) {
        camera->setTransform(Matrix4x4::identity());
    }
    testing::drainEvents();
    QTreeView* view = pane->camerasView();
    clickRow(view, rowOf(pane->camerasModel(), a->key), false);
    choose(view, rowOf(pane->camerasModel(), a->key), "Disable Cameras");
    EXPECT_FALSE(a->enabled());
    EXPECT_TRUE(b->enabled());
    choose(view, rowOf(pane->camerasModel(), a->key), "Enable Cameras");
    EXPECT_TRUE(a->enabled());

    dialogs->answers = {CommandDialogs::No};
    choose(view, rowOf(pane->camerasModel(), a->key), "Reset Camera Alignment");
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0], "Reset alignment for 1 cameras?");
    // Both transforms must still be there, since the question was declined.
    EXPECT_EQ(chunk->alignedCameraKeys().size(), 2u) << "answered No";
    dialogs->answers = {CommandDialogs::Yes};
    choose(view, rowOf(pane->camerasModel(), a->key), "Reset Camera Alignment");
    // Only a was selected, so b keeps its alignment.
    EXPECT_EQ(chunk->alignedCameraKeys(), KeySet{b->key});

    // Inverting the selection selects b alone.
    choose(view, rowOf(pane->camerasModel(), a->key), "Invert Selection");
    // Read from the chunk and not from the view: the tables' selection has to reach the document,
    // where other panes can see it.
    EXPECT_EQ(chunk->selectedCameraKeys(), KeySet{b->key});
}

// Translates the pane's own words by marking them, to see a language change reach every text.
class MarkingTranslator : public QTranslator {
  public:
    // The base class reports itself empty as long as no file is loaded, and Qt sends no language
    // change for an empty translator, so the pane would not be told to retranslate.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Texts of other contexts are left alone; the null string returned for them makes Qt fall
        // back to the source text.
        const std::string c = context;
        if (c == "ReferencePane" || c == "CameraActions") {
            return QStringLiteral("<") + QString::fromUtf8(source) + QStringLiteral(">");
        }
        return QString();
    }
};

TEST_F(ReferencePaneTest, ALanguageChangeRetranslatesThePaneAndItsMenus) {
    auto camera = addCamera("a", located(1, 2, 3));
    testing::drainEvents();
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    testing::drainEvents();
    // The texts are copied while the translator is installed and compared only after it has been
    // removed, so that a failing check does not leave the application in the marked language.
    const std::string title = pane->windowTitle().toStdString();
    const std::string update = pane->updateAction()->text().toStdString();
    const QStringList menu =
        choose(pane->camerasView(), rowOf(pane->camerasModel(), camera->key), nullptr);
    // Removing it is a language change as well, which lets the last check confirm that the pane
    // goes back to its source texts.
    QCoreApplication::removeTranslator(&translator);
    testing::drainEvents();
    EXPECT_EQ(title, "<Reference>");
    EXPECT_EQ(update, "<Update>");
    EXPECT_TRUE(menu.contains("<Check>")) << menu.join('|').toStdString();
    EXPECT_EQ(pane->windowTitle().toStdString(), "Reference") << "and back";
}

// --- Import, export, Import EXIF and Convert ---

// A file of the test's temporary folder with the given lines.
QString writeLines(const QTemporaryDir& dir, const char* name, const QStringList& lines) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    // Binary mode keeps the line ends at a single newline on every platform. The stream is flushed
    // and closed on return, so the import finds the complete file, which disappears with the
    // caller's temporary folder.
    std::ofstream out(path.toStdString(), std::ios::binary);
    for (const QString& line : lines) {
        out << line.toStdString() << "\n";
    }
    return path;
}

TEST_F(ReferencePaneTest, AFailedTextImportKeepsTheChunksSystem) {
    const CoordinateSystem wgs84 = crsOf("EPSG::4326");
    chunk->setCrs(wgs84);
    auto camera = addCamera("IMG_1.JPG", located(15, 50, 100));
    QTemporaryDir dir;
    hooks->file = writeLines(dir, "ref.txt", {"m1\t1\t2\t3"});
    hooks->filter = ReferencePane::importFilters()[0];
    hooks->fillImport = [](ReferenceImportOptions& options, CoordinateSystem& crs) {
        // The dialog is accepted with options that cannot work, so the failure comes after the
        // person has already chosen a new system. That is the moment at which relabelling the
        // chunk too early would do harm.
        options.delimiter.clear();  // the reader refuses it
        crs = crsOf("EPSG::32633");
    };
    pane->importAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_EQ(dialogs->errors[0], "Can't import reference data: Can't read reference data from " +
                                      hooks->file.toStdString());
    // Had the chunk been labelled UTM before the rows were read, the camera's 15 and 50 degrees
    // would now be taken for metres.
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84) << "the old references keep their system";
    EXPECT_EQ(camera->reference(), located(15, 50, 100));
    // Once the dialog is accepted the document is marked as modified even when reading fails; the
    // cancelled import in the next test gives 0.
    EXPECT_EQ(hooks->modifiedMarks, 1);
}

TEST_F(ReferencePaneTest, ACancelledTextImportChangesNothing) {
    chunk->setCrs(crsOf("EPSG::4326"));
    QTemporaryDir dir;
    QStringList lines;
    // Fourteen lines are more than the preview takes, so the count of 11 below shows the limit and
    // not the length of the file.
    for (int i = 0; i < 14; ++i) {
        lines << QString("p%1\t1\t2\t3").arg(i);
    }
    hooks->file = writeLines(dir, "ref.txt", lines);
    hooks->filter = ReferencePane::importFilters()[0];
    hooks->acceptCsv = false;
    pane->importAction()->trigger();
    EXPECT_EQ(hooks->preview.size(), 11) << "the first 11 lines are previewed";
    EXPECT_TRUE(chunk->frameBase()->crs() == crsOf("EPSG::4326"));
    EXPECT_TRUE(chunk->markers().empty());
    EXPECT_EQ(hooks->modifiedMarks, 0);
    EXPECT_TRUE(dialogs->errors.empty());
}

// An import whose numbers do not all read whole still imports what reads, and says in the
// warning box how many rows and fields it could not read, naming the first: a row (an XML file's
// entry) whose location is no number is left out, one whose yaw is none keeps its location. A
// file that reads whole says nothing.
TEST_F(ReferencePaneTest, AnImportSaysWhichFieldsAreNoNumber) {
    struct Case {
        int filter;
        const char* name;
        QStringList lines;
        const char* said;  // "" nothing
    };
    const Case cases[] = {
        {0,
         "ref.txt",
         {"P1.JPG\t8,5\t47.5\t300\t1\t2\t3", "P2.JPG\t8.5\t47.5\t300\tnan\t2\t3"},
         "Not all reference data could be read: 1 row and 2 fields could not be read, the first "
         "on line 1: \"8,5\" is no number"},
        {3,
         "ref.tel",
         {"version=1", "P1\tt\t1e5x\t47.5\t300", "P2\tt\t8.5\t47.5\t300\t2\t3\tNA"},
         "Not all reference data could be read: 1 row and 2 fields could not be read, the first "
         "on line 2: \"1e5x\" is no number"},
        {1,
         "ref.xml",
         {"<reference><cameras><camera label=\"P1.JPG\"><reference x=\"8,5\" y=\"47.5\" "
          "z=\"300\"/></camera><camera label=\"P2.JPG\"><reference x=\"8.5\" y=\"47.5\" "
          "z=\"300\" yaw=\"NA\" pitch=\"2\" roll=\"3\"/></camera></cameras></reference>"},
         "Not all reference data could be read: 1 entry and 2 values could not be read, the first "
         "at camera \"P1.JPG\", attribute \"x\": \"8,5\" is no number"},
        {0, "good.txt", {"P1.JPG\t9\t47.5\t300\t1\t2\t3", "P2.JPG\t8.5\t47.5\t300\t1\t2\t3"}, ""},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chunk is shared by all cases, so markers and cameras of the previous one are removed
        // first; otherwise a row could match an old camera of the same name.
        chunk->removeAllMarkers();
        KeySet keys;
        for (const auto& camera : chunk->cameras()) {
            keys.insert(camera->key);
        }
        chunk->removeCameras(keys, ProgressCallback());
        chunk->setCrs(crsOf("EPSG::4326"));
        const auto frame = chunk->frameAt(0);
        std::vector<std::shared_ptr<CameraBase>> cameras;
        for (const char* path : {"/d/P1.JPG", "/d/P2.JPG"}) {
            // Skipping three characters drops the folder, so /d/P1.JPG gives the label P1.JPG.
            // Label and photo then carry the same name that the rows use.
            auto camera = addCamera(path + 3, CameraReference());
            const auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(camera->key)->setPhoto(photo, 0);
            cameras.push_back(camera);
        }
        // Errors pile up over the cases, and each one expects its own message alone.
        dialogs->errors.clear();
        hooks->file = writeLines(dir, c.name, c.lines);
        hooks->filter = ReferencePane::importFilters()[c.filter];
        hooks->fillImport = [](ReferenceImportOptions&, CoordinateSystem& crs) {
            crs = crsOf("EPSG::4326");
        };
        pane->importAction()->trigger();
        testing::drainEvents();
        // Tests for an empty text, which stands for a file that is read whole and must bring up no
        // message.
        if (*c.said == 0) {
            EXPECT_TRUE(dialogs->errors.empty());
            EXPECT_TRUE(cameras[0]->reference().hasLocation);
            continue;
        }
        ASSERT_EQ(dialogs->errors.size(), 1U);
        EXPECT_EQ(dialogs->errors[0], c.said);
        // The first row or entry has an unreadable x and is left out as a whole: its good y and z
        // do not make half a location.
        EXPECT_FALSE(cameras[0]->reference().hasLocation);
        const CameraReference p2 = cameras[1]->reference();
        EXPECT_EQ(p2.location, (vector3<double>{8.5, 47.5, 300}));
        // Pitch and roll were readable as 2 and 3, but without a yaw the rotation is incomplete
        // and is dropped, while the location stays.
        EXPECT_FALSE(p2.hasRotation);
    }
}

// A text import that located no camera and leaves no row to become a marker says why: rows that
// end before the z column the import reads (a phone's sheet without altitudes), rows without
// altitudes that name no camera. The same sheet read without a z column locates its cameras,
// without altitudes, and says nothing.
TEST_F(ReferencePaneTest, AnImportThatLocatedNothingSaysWhy) {
    struct Case {
        const char* named;
        QStringList lines;
        bool withoutZ;     // the import reads no z column
        const char* said;  // "" nothing; else after "No row of the file located ...: "
    };
    // The rows of the first two cases have three columns and so end before column 4. Those of the
    // third end in a tab, which gives them an empty fourth column: they reach z, only without a
    // value. The reason reported there is therefore that no name matches.
    const Case cases[] = {
        {"a sheet without altitudes read with a z column",
         {"P1.JPG\t8.5\t47.5", "P2.JPG\t8.5\t47.625"},
         false,
         "its 2 rows with an x and a y end before the z column (column 4); a sheet without "
         "altitudes is read without a z column"},
        {"the same sheet read without one", {"P1.JPG\t8.5\t47.5", "P2.JPG\t8.5\t47.625"}, true, ""},
        {"rows without altitudes of other photos",
         {"X1.JPG\t8.5\t47.5\t", "X2.JPG\t8.5\t47.625\t"},
         false,
         "none of its 2 rows names a camera's photo or a marker of the chunk"},
    };
    QTemporaryDir dir;
    const auto frame = chunk->frameAt(0);
    // The cameras are created once for all cases; only their references are emptied at the start
    // of each.
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const char* path : {"/d/P1.JPG", "/d/P2.JPG"}) {
        auto camera = addCamera(path + 3, CameraReference());
        const auto photo = Photo::create();
        photo->setPath(path);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        cameras.push_back(camera);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const auto& camera : cameras) {
            camera->setReference(CameraReference());
        }
        dialogs->errors.clear();
        hooks->file = writeLines(dir, "phone.txt", c.lines);
        hooks->filter = ReferencePane::importFilters()[0];
        // Copied so that the function below, which stays in the hooks after this pass of the loop,
        // holds its own value instead of a reference into the loop.
        const bool withoutZ = c.withoutZ;
        hooks->fillImport = [withoutZ](ReferenceImportOptions& options, CoordinateSystem& crs) {
            if (withoutZ) {
                // A column of -1 tells the reader that the file has no such column.
                options.zColumn = -1;
            }
            crs = crsOf("EPSG::4326");
        };
        pane->importAction()->trigger();
        testing::drainEvents();
        EXPECT_TRUE(hooks->listQuestions.empty()) << "no row is offered as a marker";
        if (*c.said == 0) {
            EXPECT_TRUE(dialogs->errors.empty());
            const CameraReference p2 = cameras[1]->reference();
            // A missing altitude is marked by its own flag, since the z of 0 that is stored with
            // it could also be a real height.
            EXPECT_TRUE(p2.hasLocation && !p2.hasAltitude);
            EXPECT_EQ(p2.location, (vector3<double>{8.5, 47.625, 0}));
            continue;
        }
        ASSERT_EQ(dialogs->errors.size(), 1U);
        EXPECT_EQ(dialogs->errors[0],
                  std::string("No row of the file located a camera or marker: ") + c.said);
        EXPECT_FALSE(cameras[0]->reference().hasLocation);
    }
}

TEST_F(ReferencePaneTest, UnmatchedRowsBecomeMarkersAsAnswered) {
    struct Case {
        std::deque<ListAnswer> answers;
        std::vector<std::string> created;
        int questions;
    };
    // In the first case a is accepted and NoToAll at b ends the round, so c is not asked about and
    // 2 questions were shown. The second answers each entry singly, giving 3. The third settles
    // everything with its first answer.
    const Case cases[] = {
        {{ListAnswer::Yes, ListAnswer::NoToAll}, {"a"}, 2},
        {{ListAnswer::No, ListAnswer::Yes, ListAnswer::No}, {"b"}, 3},
        {{ListAnswer::YesToAll}, {"a", "b", "c"}, 1},
    };
    QTemporaryDir dir;
    // The rows stand in the order b, a, c so that a first question about a can only come from
    // sorting by label.
    const QString file = writeLines(dir, "ref.txt", {"b\t1\t2\t3", "a\t4\t5\t6", "c\t7\t8\t9"});
    for (const Case& c : cases) {
        // Leaves no markers from the case before, which would otherwise match rows of the file and
        // cut down the questions.
        chunk->removeAllMarkers();
        chunk->setCrs(crsOf("LOCAL"));
        testing::drainEvents();
        hooks->file = file;
        hooks->filter = ReferencePane::importFilters()[0];
        hooks->listAnswers = c.answers;
        hooks->listQuestions.clear();
        hooks->fillImport = [](ReferenceImportOptions& options, CoordinateSystem& crs) {
            // The rows have only a label and three coordinates, so the reader must not look for
            // rotation columns.
            options.hasRotation = false;
            crs = crsOf("EPSG::32633");
        };
        pane->importAction()->trigger();
        testing::drainEvents();
        ASSERT_EQ(hooks->listQuestions.size(), c.questions);
        EXPECT_EQ(hooks->listQuestions[0].toStdString(),
                  "Can't find match for 'a' entry. Create new marker?")
            << "entries are offered in label order";
        std::vector<std::string> labels;
        for (const auto& m : chunk->markers()) {
            labels.push_back(m->label());
            EXPECT_TRUE(m->reference().enabled && m->reference().hasLocation);
        }
        // The chunk's own order of markers is not what is tested here, so the labels are sorted
        // before the comparison.
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, c.created);
        // The system of the file is taken over in every case, even when most of the rows were
        // declined, because the rows themselves were read.
        EXPECT_TRUE(chunk->frameBase()->crs() == crsOf("EPSG::32633"));
        // The new markers reach the table.
        EXPECT_EQ(pane->markersModel()->rowCount(), static_cast<int>(c.created.size()) + 3);
    }
}

TEST_F(ReferencePaneTest, ExportWritesOnlyAfterItsDialog) {
    addMarker("m1", markerAt(1, 2, 3));
    QTemporaryDir dir;
    hooks->file = dir.filePath("out.txt");
    hooks->filter = ReferencePane::exportFilters()[0];
    // The file name is already chosen when the options dialog is cancelled, so this catches an
    // export that creates its file before the dialog has been accepted.
    hooks->acceptCsv = false;
    pane->exportAction()->trigger();
    EXPECT_FALSE(QFile::exists(hooks->file)) << "cancelled: no file";
    hooks->acceptCsv = true;
    hooks->fillExport = [](ReferenceExportOptions& options) {
        options.items = ReferenceItems::Markers;
    };
    pane->exportAction()->trigger();
    ASSERT_TRUE(QFile::exists(hooks->file));
    QFile written(hooks->file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The default delimiter is a tab, and coordinates without a geographic system are written with
    // six decimals.
    EXPECT_TRUE(written.readAll().contains("m1\t1.000000\t2.000000\t3.000000"));
    hooks->file = dir.filePath("out.xml");
    hooks->filter = ReferencePane::exportFilters()[1];
    pane->exportAction()->trigger();
    EXPECT_TRUE(QFile::exists(hooks->file));
    EXPECT_TRUE(dialogs->errors.empty());
}

// An export pointed at a camera's photo says why and leaves the photo as it was.
TEST_F(ReferencePaneTest, ExportOntoAPhotoIsRefused) {
    QTemporaryDir dir;
    const auto camera = addCamera("a", located(1, 2, 3));
    const QString photoPath = dir.filePath("a.jpg");
    {
        // Held in a block of its own so that the file is flushed and closed before the export
        // looks at it.
        QFile photo(photoPath);
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write("photo");
    }
    const auto photo = Photo::create();
    photo->setPath(photoPath.toStdString());
    // The refusal rests on the path known to the document, so the photo must belong to a camera of
    // the frame; a mere file on disk would not do.
    chunk->frameAt(0)->cameraByKey(camera->key)->setPhoto(photo, 0);
    hooks->file = photoPath;
    hooks->filter = ReferencePane::exportFilters()[1];  // XML: no options dialog
    pane->exportAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    // The message names the export target first and then the photo it would replace; here both are
    // the same path.
    EXPECT_EQ(dialogs->errors[0], "\"" + photoPath.toStdString() +
                                      "\" would write over the photo \"" + photoPath.toStdString() +
                                      "\"");
    // The file is read again because an error message alone would not prove that it had not been
    // emptied first.
    QFile kept(photoPath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("photo"));
}

// cs2cs's projection of longitude, latitude and height into UTM zone 33 (WGS 84), as the
// oracle of the conversions; false when PROJ's tool is missing.
bool cs2csUtm33(const vector3<double>& lonLat, vector3<double>& out) {
    QProcess proc;
    // The source is given as a plain longlat projection, which takes longitude before latitude,
    // matching the x and y of the references. Six decimals of a metre are well below the 1 mm to
    // which the results are compared.
    proc.start("cs2cs", {"-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+to", "+proj=utm",
                         "+zone=33", "+datum=WGS84", "+units=m"});
    if (!proc.waitForStarted(5000)) {
        return false;
    }
    proc.write(QString("%1 %2 %3\n")
                   .arg(lonLat.x, 0, 'g', 17)
                   .arg(lonLat.y, 0, 'g', 17)
                   .arg(lonLat.z, 0, 'g', 17)
                   .toUtf8());
    // The tool reads until its input ends; with the channel left open it would keep waiting and
    // the call below would run into its time limit.
    proc.closeWriteChannel();
    if (!proc.waitForFinished(10000) || proc.exitCode() != 0) {
        return false;
    }
    const QStringList parts =
        QString::fromUtf8(proc.readAllStandardOutput()).simplified().split(' ');
    if (parts.size() < 3) {
        return false;
    }
    out = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
    return true;
}

TEST_F(ReferencePaneTest, ConvertAgreesWithCs2cs) {
    chunk->setCrs(crsOf("EPSG::4326"));
    CameraReference cr = located(15.2, 50.3, 250);
    cr.rotation = {10, 20, 30};
    cr.hasRotation = true;
    auto camera = addCamera("c", cr);
    auto marker = addMarker("m", markerAt(14.7, 49.9, 310));
    MarkerReference noLocation;
    noLocation.accuracy = {1, 1, 1};
    // Has an accuracy but no location, so there is nothing to convert and the reference must come
    // through unchanged.
    noLocation.hasAccuracy = true;
    auto bare = addMarker("bare", noLocation);
    testing::drainEvents();
    ASSERT_TRUE(pane->convertAction()->isEnabled());
    hooks->chosenCrs = crsOf("EPSG::32633");
    pane->convertAction()->trigger();
    ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
    EXPECT_TRUE(chunk->frameBase()->crs() == crsOf("EPSG::32633"));
    EXPECT_EQ(camera->reference().rotation, cr.rotation) << "angles are never converted";
    EXPECT_EQ(bare->reference(), noLocation);
    vector3<double> expected;
    if (!cs2csUtm33(cr.location, expected)) {
        // Everything checked up to here needs no outside tool and has already run; only the
        // comparison of coordinates is skipped.
        GTEST_SKIP() << "PROJ's cs2cs is missing (Debian package proj-bin)";
    }
    EXPECT_NEAR(camera->reference().location.x, expected.x, 1e-3);
    EXPECT_NEAR(camera->reference().location.y, expected.y, 1e-3);
    EXPECT_NEAR(camera->reference().location.z, expected.z, 1e-3);
    // The tool was found a moment ago, so a failure now is an error and not a reason to skip.
    ASSERT_TRUE(cs2csUtm33(vector3<double>{14.7, 49.9, 310}, expected));
    EXPECT_NEAR(marker->reference().location.x, expected.x, 1e-3);
    EXPECT_NEAR(marker->reference().location.y, expected.y, 1e-3);
}

// Registers, once per process, an EGM96 geoid grid covering 10 to 20 E and 45 to 55 N only, so
// that heights convert inside it and are refused outside it.
bool registerSmallGeoid() {
    // A static initialised by a function runs once, on first use, and keeps its result. A failed
    // registration is kept as well and is not tried again.
    static const bool registered = [] {
        // Static so that the folder, and the grid file in it, lasts until the process ends and not
        // just until the registration returns.
        static QTemporaryDir dir;
        geotiff_fixture::Page page;
        page.width = page.height = 10;
        // TIFF tiles have sides that are multiples of 16, so the grid of 10 by 10 samples sits in
        // a single, partly used tile.
        page.tileWidth = page.tileHeight = 16;
        page.description = "VERT_DATUM[\"EGM96 geoid\",2005,AUTHORITY[\"EPSG\",\"5171\"]]";
        // Ties the upper left corner to 10 E, 55 N. With 10 samples of one degree each, the grid
        // reaches to 10 + 10 = 20 E and down to 55 - 10 = 45 N.
        page.tiepoint = {0, 0, 0, 10, 55, 0};
        page.scale = {1, 1, 0};
        CoordinateSystem wgs84;
        if (!wgs84.initFromEpsg("EPSG::4326") ||
            !wgs84.toGeoKeys(page.keys, page.doubles, page.ascii)) {
            return false;
        }
        page.hasNoData = true;  // without it 0 would mark a missing sample
        page.noData = "-9999";
        // One hundred samples, 10 by 10, all of 40 m, so a height above the ellipsoid becomes a
        // height above the geoid by subtracting 40 anywhere inside the grid.
        page.pixels = geotiff_fixture::floatPixels(std::vector<float>(100, 40.0f));
        const std::string path = dir.filePath("egm96_small.tif").toStdString();
        // The grid is registered only if the file was written; either failure makes the result
        // false, which the calling test asserts on.
        return geotiff_fixture::write(path, {page}) && registerGeoid(path);
    }();
    return registered;
}

TEST_F(ReferencePaneTest, AConvertThatFailsPartWayChangesNothing) {
    ASSERT_TRUE(registerSmallGeoid());
    const CoordinateSystem wgs84 = crsOf("EPSG::4326");
    chunk->setCrs(wgs84);
    const CoordinateSystem withHeights = crsOf("EPSG::32633+5773");
    // The camera and the first marker convert; the last marker lies outside the geoid grid.
    auto camera = addCamera("c", located(15, 50, 100));
    auto good = addMarker("good", markerAt(15.1, 50.1, 200));
    // Latitude 30 lies south of the grid's edge at 45, so this height cannot be converted.
    auto beyond = addMarker("beyond", markerAt(15, 30, 100));
    // Both assumptions of the test are checked directly first: a point inside the grid converts
    // and one outside throws. If either stopped holding, the checks below would pass or fail for
    // the wrong reason.
    ASSERT_NO_THROW((void)CoordinateSystem::transform({15, 50, 100}, wgs84, withHeights));
    ASSERT_ANY_THROW((void)CoordinateSystem::transform({15, 30, 100}, wgs84, withHeights));
    testing::drainEvents();
    hooks->chosenCrs = withHeights;
    pane->convertAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    // The message has to name the marker that could not be converted, so that a person can find it
    // in the table.
    EXPECT_NE(dialogs->errors[0].find("beyond"), std::string::npos) << dialogs->errors[0];
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
    EXPECT_EQ(camera->reference(), located(15, 50, 100)) << "converted first, yet not kept";
    EXPECT_EQ(good->reference(), markerAt(15.1, 50.1, 200));
    EXPECT_EQ(beyond->reference(), markerAt(15, 30, 100));
    // Without the one outside, everything converts, heights above the geoid included.
    beyond->setReference(MarkerReference());
    pane->convertAction()->trigger();
    // Still the one error from the first attempt; the second has added none.
    EXPECT_EQ(dialogs->errors.size(), 1u);
    EXPECT_TRUE(chunk->frameBase()->crs() == withHeights);
    EXPECT_NEAR(camera->reference().location.z, 60, 1e-6) << "100 m above the ellipsoid, 40 "
                                                             "m geoid";
}

TEST_F(ReferencePaneTest, ImportExifConvertsMarkersIntoWgs84) {
    const CoordinateSystem wgs84 = crsOf("EPSG::4326");
    const CoordinateSystem utm = crsOf("EPSG::32633");
    chunk->setCrs(utm);
    auto base = chunk->addCamera();
    base->setLabel("IMG_1.JPG");
    // The photo is kept by the camera of the frame, while the reference to be filled belongs to
    // the chunk's camera; both share one key.
    auto frameCamera = chunk->currentFrame()->cameraByKey(base->key);
    ASSERT_TRUE(frameCamera);
    vector3<double> markerUtm;
    // The marker's metres come from an independent tool. Had the project's own conversion made
    // them, an error in it could cancel itself out on the way back.
    if (!cs2csUtm33({15.1, 50.1, 200}, markerUtm)) {
        GTEST_SKIP() << "PROJ's cs2cs is missing (Debian package proj-bin)";
    }
    auto marker = addMarker("m", markerAt(markerUtm.x, markerUtm.y, markerUtm.z));
    testing::drainEvents();

    // No camera has a photo yet, so there is nothing to import: the pane reports it and does not
    // go on to ask.
    pane->importExifAction()->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_EQ(dialogs->errors[0], "GPS meta data not found");

    auto photo = std::make_shared<Photo>();
    auto meta = std::make_shared<MetaData>();
    // Metadata values are texts; the pane has to read them as numbers.
    meta->setValue("Exif/GPSLatitude", "50");
    meta->setValue("Exif/GPSLongitude", "15");
    meta->setValue("Exif/GPSAltitude", "100");
    photo->setMeta(meta);
    frameCamera->setPhoto(photo, 0);
    dialogs->answers = {CommandDialogs::No};
    pane->importExifAction()->trigger();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0], "Import GPS data from EXIF for 1 cameras?");
    EXPECT_TRUE(chunk->frameBase()->crs() == utm) << "answered No: unchanged";

    dialogs->answers = {CommandDialogs::Yes};
    pane->importExifAction()->trigger();
    testing::drainEvents();
    // EXIF positions are in WGS 84, so the chunk takes over that system together with them.
    EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
    // Longitude goes into x and latitude into y, so 15 comes before 50 although the metadata above
    // was set with the latitude first.
    EXPECT_NEAR(base->reference().location.x, 15, 1e-9);
    EXPECT_NEAR(base->reference().location.y, 50, 1e-9);
    // The marker measured in UTM now holds longitude and latitude, not metres.
    EXPECT_NEAR(marker->reference().location.x, 15.1, 1e-6);
    // A millionth of a degree is about 0.1 m on the ground. A marker that was merely relabelled
    // would still hold a northing in the millions here.
    EXPECT_NEAR(marker->reference().location.y, 50.1, 1e-6);
    EXPECT_NEAR(marker->reference().location.z, 200, 1e-3);
    EXPECT_TRUE(pane->convertAction()->isEnabled());
}

}  // namespace reference_pane_test
}  // namespace orb
