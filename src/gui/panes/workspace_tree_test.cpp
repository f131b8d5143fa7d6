/*
 * Drives a shown tree view of a two-chunk document with mouse clicks, context menus and scene
 * signals, and checks what reaches the document, the tree and the command dialogs. The fixture
 * builds the document first and the tree last; helpers then find items by the object they refer
 * to, and trigger() opens an item's menu and runs one entry. The tree updates from a posted event,
 * so a test drains the event loop between changing the document and looking at the tree. The
 * dialog double is shared by the fixture and the command framework: tests script its answers, then
 * read the questions and launches it collected.
 */
#include "gui/panes/workspace_tree.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/testing/panes_test_support.h"
#include "gui/panes/workspace_hooks.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "tasks/export/export_tasks.h"
#include "tasks/task.h"

namespace orb {
namespace workspace_tree_test {

using W = ItemModelWorkspace;

// Records what the launched commands were configured with, and cancels them.
class RecordingDialogs : public testing::ScriptedDialogs {
  public:
    // One launched command as it stood when its dialog would have opened. A chunkKey of -1 means
    // that no chunk was handed over.
    struct Launch {
        int type;
        std::int32_t chunkKey;
        ParamMap params;
    };
    std::vector<Launch> launches;

    // Copies the type, key and parameters at once, so a test can read them after the command is
    // gone. Without a task the parameters stay empty. The false returned is what stops the launch,
    // so no build runs in these tests.
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override {
        Launch l{command.type(), chunk ? chunk->key() : -1, {}};
        if (command.task()) {
            command.task()->saveParams(l.params);
        }
        launches.push_back(l);
        return false;
    }
    // The document counterpart: the key is fixed at -1, so a test tells the two scopes apart by it
    // and has to look for a chunk in the parameters.
    bool configureDocument(AbstractCommand& command, const std::shared_ptr<Workspace>&) override {
        Launch l{command.type(), -1, {}};
        if (command.task()) {
            command.task()->saveParams(l.params);
        }
        launches.push_back(l);
        return false;
    }
};

// The document the tests count on: chunk "A", active, has a0 without a group and a1 and a2 in
// `group`; chunk "B" (`other`) has b0 and b1 and no groups. Expected counts such as 3 and 2
// cameras come from here, so a change to this set-up changes them.
class WorkspaceTree : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        // The export tasks decide where their entries apply, as in the program.
        registerExportTasks();
        dialogs = std::make_shared<RecordingDialogs>();
        installCommandDialogs(dialogs);
        // This test's seam answers every dialog the rows wait for.
        for (const CommandRow& row : commandRows()) {
            // A row without a dialog name has nothing to wait for, so there is nothing to mark.
            if (row.dialog != nullptr) {
                markCommandDialogProvided(row.dialog);
            }
        }
        chunk->setLabel("A");
        for (const char* label : {"a0", "a1", "a2"}) {
            chunk->addCamera()->setLabel(label);
        }
        group = chunk->addCameraGroup();
        chunk->cameraAt(1)->setGroup(group);
        chunk->cameraAt(2)->setGroup(group);
        other = workspace->addChunk();
        other->setLabel("B");
        other->addCamera()->setLabel("b0");
        other->addCamera()->setLabel("b1");
        workspace->setActiveChunk(chunk);
        // The tree connects to the Scene installed at the time of its construction, so it is
        // created after the base set-up, and it starts from a finished document.
        tree = std::make_unique<TreeWorkspace>();
        tree->resize(400, 600);
        tree->show();
        // Item rectangles and mouse clicks need a window that is laid out and on screen. A failure
        // here ends the set-up, and the test body is then not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
        // An item under a collapsed parent has no rectangle, so a click or a menu could not be
        // aimed at it.
        tree->expandAll();
        // Lets the updates caused by the set-up run now; otherwise they would be counted by the
        // signal spies of a test.
        testing::drainEvents();
    }
    void TearDown() override {
        // The tree goes first, while the document and scene it is connected to still exist; the
        // base class takes its part down last.
        tree.reset();
        installCommandDialogs(nullptr);
        PanesFixture::TearDown();
    }

    // The first index below `parent` (depth first) whose item satisfies `match`.
    QModelIndex find(const std::function<bool(const W::Item&)>& match,
                     const QModelIndex& parent = QModelIndex()) const {
        // Walks the model, not the view, so an item under a collapsed parent is found too. An item
        // is tested before its children. The result is a plain index, which holds only until the
        // model changes, so tests look items up again after an update; an invalid index means that
        // no item matches.
        const QAbstractItemModel& m = *tree->model();
        for (int row = 0; row < m.rowCount(parent); ++row) {
            const QModelIndex i = m.index(row, 0, parent);
            if (match(*W::itemFromIndex(i))) {
                return i;
            }
            const QModelIndex below = find(match, i);
            if (below.isValid()) {
                return below;
            }
        }
        return QModelIndex();
    }
    // Compares the camera object itself, not its label, so cameras with equal labels are still
    // told apart.
    QModelIndex cameraIndex(const std::shared_ptr<CameraBase>& camera) const {
        return find([&](const W::Item& item) {
            return item.type == W::TypeCamera && item.camera.lock() == camera;
        });
    }
    QModelIndex chunkIndex(const std::shared_ptr<Chunk>& c) const {
        return find([&](const W::Item& item) {
            return item.type == W::TypeChunk && item.chunk.lock() == c;
        });
    }
    // Component items are told apart by kind and by the chunk they stand under, since the same
    // kind can occur in both chunks.
    QModelIndex kindIndex(int kind, const std::shared_ptr<Chunk>& c) const {
        return find(
            [&](const W::Item& item) { return item.type == kind && W::chunkOfItem(&item) == c; });
    }
    // Scrolls first, because an item outside the visible part has a rectangle outside the viewport
    // and a click there would miss it. The point is in viewport coordinates.
    QPoint centre(const QModelIndex& index) {
        tree->scrollTo(index);
        return tree->visualRect(index).center();
    }
    // Right-clicks the item and triggers the entry at `path`; false when it is missing or
    // disabled.
    bool trigger(const QModelIndex& index, const QStringList& path) {
        bool triggered = false;
        // The entry is triggered inside the callback, while the menu is open. Triggering a
        // disabled action does nothing, so the enabled state is tested first and the result tells
        // whether the entry really ran. An invalid index opens the menu on empty space.
        testing::withContextMenu(*tree, index, [&](QMenu& menu) {
            QAction* action = testing::menuEntry(menu, path);
            if (action && action->isEnabled()) {
                action->trigger();
                triggered = true;
            }
        });
        // Lets the tree take in what the entry changed, so callers can look at the document and
        // the tree straight away.
        testing::drainEvents();
        return triggered;
    }
    // Sends a real mouse click to the viewport, so the view's own selection rules apply: a plain
    // click replaces the selection, and Qt::ControlModifier toggles the item.
    void click(const QModelIndex& index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, centre(index));
        testing::drainEvents();
    }

    // A member, so it is constructed before SetUp marks any dialog as provided and destroyed after
    // TearDown.
    testing::RestoreProvidedDialogs providedBefore;
    std::shared_ptr<RecordingDialogs> dialogs;
    std::shared_ptr<CameraGroup> group;
    std::shared_ptr<Chunk> other;
    // Reset by hand in TearDown; left to the destructor, it would outlive the base class's
    // tear-down.
    std::unique_ptr<TreeWorkspace> tree;
};

TEST_F(WorkspaceTree, ShowsChunksWithTheirCamerasAndFollowsTheDocument) {
    EXPECT_TRUE(chunkIndex(chunk).isValid());
    EXPECT_TRUE(chunkIndex(other).isValid());
    EXPECT_TRUE(cameraIndex(chunk->cameraAt(0)).isValid());
    // The new chunk's items are not expanded, which does not matter here because find() reads the
    // model.
    auto added = workspace->addChunk();
    added->addCamera();
    testing::drainEvents();
    EXPECT_TRUE(chunkIndex(added).isValid());
    EXPECT_TRUE(cameraIndex(added->cameraAt(0)).isValid());
    // The fixture still holds `other`, so the item must vanish because the chunk left the document
    // and not because a weak reference expired.
    workspace->removeChunk(other->key());
    testing::drainEvents();
    EXPECT_FALSE(chunkIndex(other).isValid());
}

TEST_F(WorkspaceTree, ABurstOfSignalsGivesOneUpdateOfTheHighestKind) {
    // One signal with the number of refreshes and selection syncs that a burst of it may cause.
    // Both are 0 for a change the tree does not show.
    struct Case {
        const char* what;
        std::function<void(Scene&)> emitOne;
        int refreshes;
        int syncs;
    };
    Scene& s = *scene;
    // The objects passed are null, so the handlers have to decide by the signal and its code
    // alone. For instance cameraModified with code 1 gives one refresh, while the same signal with
    // code 4 gives nothing.
    const std::vector<Case> cases = {
        {"camera selected", [](Scene& sc) { Q_EMIT sc.cameraSelected(nullptr); }, 0, 1},
        {"camera label", [](Scene& sc) { Q_EMIT sc.cameraModified(nullptr, 1); }, 1, 0},
        {"camera group code", [](Scene& sc) { Q_EMIT sc.cameraModified(nullptr, 128); }, 1, 0},
        {"camera orientation", [](Scene& sc) { Q_EMIT sc.cameraModified(nullptr, 4); }, 0, 0},
        {"camera reference", [](Scene& sc) { Q_EMIT sc.cameraModified(nullptr, 8); }, 0, 0},
        {"chunk cameras", [](Scene& sc) { Q_EMIT sc.chunkModified(nullptr, 4); }, 1, 0},
        {"chunk sensors", [](Scene& sc) { Q_EMIT sc.chunkModified(nullptr, 1); }, 0, 0},
        {"chunk region", [](Scene& sc) { Q_EMIT sc.chunkModified(nullptr, 512); }, 0, 0},
        {"chunk brightness", [](Scene& sc) { Q_EMIT sc.chunkModified(nullptr, 4096); }, 0, 0},
        {"frame masks", [](Scene& sc) { Q_EMIT sc.frameModified(nullptr, 1); }, 0, 0},
        {"frame thumbnails", [](Scene& sc) { Q_EMIT sc.frameModified(nullptr, 2); }, 0, 0},
        {"frame orthomosaic", [](Scene& sc) { Q_EMIT sc.frameModified(nullptr, 256); }, 1, 0},
        {"workspace active chunk", [](Scene& sc) { Q_EMIT sc.workspaceModified(nullptr, 2); }, 1,
         0},
        {"workspace other", [](Scene& sc) { Q_EMIT sc.workspaceModified(nullptr, 4); }, 0, 0},
        {"model code 2", [](Scene& sc) { Q_EMIT sc.modelModified(nullptr, 2); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New spies in each round, so the counts start at 0 for every case.
        QSignalSpy refreshed(tree.get(), &TreeWorkspace::refreshed);
        QSignalSpy synced(tree.get(), &TreeWorkspace::selectionSynced);
        // The event loop does not run between these signals. The first one posts the update and
        // the other 999 find it already posted, so the expected count is 1 and not 1000.
        for (int i = 0; i < 1000; ++i) {
            c.emitOne(s);
        }
        testing::drainEvents();
        EXPECT_EQ(refreshed.count(), c.refreshes);
        EXPECT_EQ(synced.count(), c.syncs);
    }
    // Mixed: selection signals and one structure change give one refresh and no sync.
    QSignalSpy refreshed(tree.get(), &TreeWorkspace::refreshed);
    QSignalSpy synced(tree.get(), &TreeWorkspace::selectionSynced);
    for (int i = 0; i < 999; ++i) {
        Q_EMIT s.markerSelected(nullptr);
    }
    // Sent last, after the selection signals have already posted the update. The kind of update
    // must therefore be chosen when it runs, not when it is posted. A refresh brings the selection
    // up to date as well, so no separate sync follows.
    Q_EMIT s.chunkModified(nullptr, 4);
    testing::drainEvents();
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(synced.count(), 0);
}

TEST_F(WorkspaceTree, ClickingSelectsInTheDocumentAndTheDocumentSelectsInTheTree) {
    auto a0 = chunk->cameraAt(0);
    click(cameraIndex(a0));
    EXPECT_TRUE(a0->selected());
    // A camera group item selects its cameras too; the click replaces the selection.
    click(find([&](const W::Item& i) { return i.cameraGroup.lock() == group; }));
    // a0 was selected by the click before, so this shows that the plain click also cleared the old
    // selection in the document.
    EXPECT_FALSE(a0->selected());
    EXPECT_TRUE(group->selected());
    EXPECT_TRUE(chunk->cameraAt(1)->selected());
    EXPECT_TRUE(chunk->cameraAt(2)->selected());
    // Ctrl-click deselects the group again, and its cameras with it.
    click(find([&](const W::Item& i) { return i.cameraGroup.lock() == group; }),
          Qt::ControlModifier);
    EXPECT_FALSE(group->selected());
    EXPECT_FALSE(chunk->cameraAt(1)->selected());

    // The document's selection reaches the tree, and is not written back.
    auto b1 = other->cameraAt(1);
    // Set on the document object and not by a click, so the change has to travel through the
    // scene's signal and the posted update to reach the tree.
    b1->setSelected(true);
    testing::drainEvents();
    EXPECT_TRUE(tree->selectionModel()->isSelected(cameraIndex(b1)));
    EXPECT_TRUE(b1->selected());
    EXPECT_FALSE(other->cameraAt(0)->selected());
}

TEST_F(WorkspaceTree, CurrentCameraGoesToThePreviewAndOtherItemsResetIt) {
    // Raw pointers, compared by address only. The last one is checked, since a click may give more
    // than one signal.
    std::vector<CameraBase*> opened;
    QObject::connect(tree.get(), &TreeWorkspace::signal_open_thumb,
                     [&](CameraBase* camera) { opened.push_back(camera); });
    QSignalSpy reset(tree.get(), &TreeWorkspace::signal_reset_thumb);
    click(cameraIndex(chunk->cameraAt(0)));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), chunk->cameraAt(0).get());
    click(chunkIndex(other));
    // A lower bound, because the number of resets is not part of what is promised.
    EXPECT_GE(reset.count(), 1);
}

TEST_F(WorkspaceTree, EmptySpaceOffersOnlyAddChunkWhichAddsAnActiveChunk) {
    QStringList texts;
    testing::withContextMenu(*tree, QModelIndex(),
                             [&](QMenu& menu) { texts = testing::menuTexts(menu); });
    EXPECT_EQ(texts, QStringList{"Add Chunk"});
    // Also the position of the chunk to come: with 2 chunks before, the new one is chunkAt(2) and
    // the count becomes 3.
    const std::size_t before = workspace->chunkCount();
    ASSERT_TRUE(trigger(QModelIndex(), {"Add Chunk"}));
    EXPECT_EQ(workspace->chunkCount(), before + 1);
    EXPECT_EQ(workspace->activeChunkNoLoad(), workspace->chunkAt(before));
}

TEST_F(WorkspaceTree, RemoveCamerasAsksWithTheCountAndOnlyYesRemoves) {
    chunk->cameraAt(0)->setSelected(true);
    group->setSelected(true);  // its two cameras count too
    other->cameraAt(0)->setSelected(true);
    testing::drainEvents();
    const QModelIndex at = cameraIndex(chunk->cameraAt(0));

    // The answer to the next question. With No the question is still asked and recorded, but both
    // chunks keep their cameras.
    dialogs->answers = {CommandDialogs::No};
    ASSERT_TRUE(trigger(at, {"Remove Cameras"}));
    ASSERT_EQ(dialogs->questions.size(), 1u);
    // The count spans chunks and counts each camera once: a0, then a1 and a2 through their group,
    // then b0, which makes 4.
    EXPECT_EQ(dialogs->questions[0], "Remove 4 cameras?");
    EXPECT_EQ(chunk->cameras().size(), 3u);
    EXPECT_EQ(other->cameras().size(), 2u);

    dialogs->answers = {CommandDialogs::Yes};
    // The index is looked up again rather than reusing `at`, which may no longer hold after the
    // first menu and its update.
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Remove Cameras"}));
    EXPECT_EQ(chunk->cameras().size(), 0u);
    // The selected group goes together with its cameras. In the other chunk b0 is removed and b1
    // stays, hence 1.
    EXPECT_TRUE(chunk->cameraGroups().empty());
    EXPECT_EQ(other->cameras().size(), 1u);
}

TEST_F(WorkspaceTree, RemoveCameraGroupsKeepsTheirCamerasUngrouped) {
    group->setSelected(true);
    testing::drainEvents();
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(find([&](const W::Item& i) { return i.cameraGroup.lock() == group; }),
                        {"Remove Camera Groups"}));
    // Counts groups, not the two cameras inside. The number is simply put into the text, so 1
    // still reads "groups".
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Remove 1 camera groups?"});
    EXPECT_TRUE(chunk->cameraGroups().empty());
    ASSERT_EQ(chunk->cameras().size(), 3u);
    // All three cameras are still there, and none of them may keep a reference to the removed
    // group.
    for (const auto& camera : chunk->cameras()) {
        EXPECT_EQ(camera->group(), nullptr);
    }
}

TEST_F(WorkspaceTree, ChunkRemovalsActOnEverySelectedChunkAfterOneQuestion) {
    chunk->addMarker();
    other->addMarker();
    chunk->setSelected(true);
    other->setSelected(true);
    testing::drainEvents();
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(chunkIndex(chunk), {"Remove", "Remove Markers"}));
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Remove markers from 2 chunks?"});
    EXPECT_TRUE(chunk->markers().empty());
    EXPECT_TRUE(other->markers().empty());
    // With no chunk selected nothing is asked.
    chunk->setSelected(false);
    other->setSelected(false);
    testing::drainEvents();
    // Drops the question recorded above, so an empty list proves that nothing new was asked.
    dialogs->questions.clear();
    // The entry is enabled and does run, but it acts on selected chunks, and the right-clicked one
    // does not count as selected. With 0 chunks it ends before the question.
    ASSERT_TRUE(trigger(chunkIndex(chunk), {"Remove", "Remove Masks"}));
    EXPECT_TRUE(dialogs->questions.empty());
}

TEST_F(WorkspaceTree, CameraMenuListsEveryChunkAndMovesAfterYes) {
    auto third = workspace->addChunk();
    third->setLabel("C");
    testing::drainEvents();
    QList<QAction*> entries;
    testing::withContextMenu(*tree, cameraIndex(chunk->cameraAt(0)), [&](QMenu& menu) {
        QAction* chunks = testing::menuEntry(menu, {"Move Cameras", "Chunks"});
        ASSERT_NE(chunks, nullptr);
        for (QAction* a : chunks->menu()->actions()) {
            EXPECT_EQ(a->isEnabled(), a->text() != "A") << a->text().toStdString();
            // entries.size() is the number of entries seen so far, so it serves as the position of
            // this one: the menu must list the chunks in document order, each carrying its own
            // key.
            EXPECT_EQ(a->data().toUInt(),
                      static_cast<unsigned>(workspace->chunkAt(entries.size())->key()));
            // Added after the check above, which uses the size as an index.
            entries << a;
        }
    });
    // The chunk the camera is in is listed too, though disabled, so all 3 chunks appear. Just the
    // size is used here, as the menu that held the actions is closed.
    EXPECT_EQ(entries.size(), 3);

    chunk->cameraAt(0)->setSelected(true);
    testing::drainEvents();
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Move Cameras", "Chunks", "B"}));
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Move 1 cameras?"});
    // One camera changes sides: A goes from 3 to 2 and B from 2 to 3.
    EXPECT_EQ(chunk->cameras().size(), 2u);
    EXPECT_EQ(other->cameras().size(), 3u);
}

TEST_F(WorkspaceTree, NewCameraGroupTakesTheSelectedCamerasOfTheContextChunkOnly) {
    chunk->cameraAt(0)->setSelected(true);
    other->cameraAt(0)->setSelected(true);
    testing::drainEvents();
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Move Cameras", "New Camera Group"}));
    ASSERT_EQ(chunk->cameraGroups().size(), 2u);
    // A new group is added at the end, after the one from the set-up. b0 was selected as well but
    // lies in the other chunk, so no group may appear there.
    EXPECT_EQ(chunk->cameraAt(0)->group(), chunk->cameraGroups().back());
    EXPECT_TRUE(other->cameraGroups().empty());
    EXPECT_TRUE(dialogs->questions.empty());
}

TEST_F(WorkspaceTree, GroupMenuTicksItsTypeAndEnablesPanoramaForStations) {
    // A panorama is made from the aligned cameras of a station.
    chunk->cameraAt(1)->setTransform(Matrix4x4::identity());
    // Looked up anew for each menu, because a change of type can rebuild the items and leave an
    // older index behind.
    const auto groupIndex = [&] {
        return find([&](const W::Item& i) { return i.cameraGroup.lock() == group; });
    };
    // A group type with the expected tick marks and the expected state of the panorama entry.
    struct Case {
        std::int32_t type;
        bool folder, station, panorama;
    };
    for (const Case c : {Case{CameraGroup::Folder, true, false, false},
                         Case{CameraGroup::Station, false, true, true}}) {
        group->setType(c.type);
        testing::drainEvents();
        testing::withContextMenu(*tree, groupIndex(), [&](QMenu& menu) {
            EXPECT_EQ(testing::menuEntry(menu, {"Set Group Type", "Folder"})->isChecked(),
                      c.folder);
            EXPECT_EQ(testing::menuEntry(menu, {"Set Group Type", "Station"})->isChecked(),
                      c.station);
            // The aligned camera is there in both cases, so the group type alone makes the
            // difference: off for Folder, on for Station.
            EXPECT_EQ(testing::menuEntry(menu, {"Export Panorama..."})->isEnabled(), c.panorama);
            // No camera is selected: the entries that need one are off.
            EXPECT_FALSE(testing::menuEntry(menu, {"Reset Camera Alignment"})->isEnabled());
        });
    }
    // A camera menu opened afterwards enables them again.
    testing::withContextMenu(*tree, cameraIndex(chunk->cameraAt(0)), [&](QMenu& menu) {
        // No camera is selected here either. In a camera's own menu the entry is on regardless, so
        // the disabled state set for the group menu must not carry over.
        EXPECT_TRUE(testing::menuEntry(menu, {"Reset Camera Alignment"})->isEnabled());
    });
}

TEST_F(WorkspaceTree, CreateScaleBarNeedsExactlyTwoSelectedCameras) {
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        for (int i = 0; i < 3; ++i) {
            // Selects the first n cameras and deselects the rest: for n = 2, a0 and a1 are on and
            // a2 is off.
            chunk->cameraAt(i)->setSelected(i < n);
        }
        testing::drainEvents();
        // Taken anew in each round, since the scale bar made for n = 2 is still there for n = 3.
        // The counts go 0 to 0, 0 to 1, then 1 to 1.
        const std::size_t before = chunk->scalebars().size();
        const bool enabled = trigger(cameraIndex(chunk->cameraAt(0)), {"Create Scale Bar"});
        EXPECT_EQ(enabled, n == 2);
        EXPECT_EQ(chunk->scalebars().size(), before + (n == 2 ? 1 : 0));
    }
}

TEST_F(WorkspaceTree, ProcessingEntriesFollowApplicabilityAndRunOnTheRightClickedChunk) {
    // Nothing aligned: the builds that need aligned cameras are off.
    testing::withContextMenu(*tree, chunkIndex(other), [&](QMenu& menu) {
        EXPECT_TRUE(testing::menuEntry(menu, {"Process", "Align Photos..."})->isEnabled());
        EXPECT_FALSE(testing::menuEntry(menu, {"Process", "Build Dense Cloud..."})->isEnabled());
    });
    // Aligned, with tie points: the dense cloud's own test holds.
    other->cameraAt(0)->setTransform(Matrix4x4::identity());
    other->currentFrame()->setPointCloud(std::make_shared<PointCloud>());
    testing::drainEvents();
    ASSERT_TRUE(trigger(chunkIndex(other), {"Process", "Build Dense Cloud..."}));
    ASSERT_EQ(dialogs->launches.size(), 1u);
    EXPECT_EQ(dialogs->launches[0].type, CommandTypeBuildDenseCloud);
    EXPECT_EQ(dialogs->launches[0].chunkKey, other->key());
    // The command ran on B while A was the active chunk; launching must not switch the active
    // chunk.
    EXPECT_EQ(workspace->activeChunkNoLoad(), chunk);
}

// The chunk's command entries follow their commands' own tests (here the rows' generic commands,
// whose tasks decide) as a chunk gains photos, an alignment with tie points, a mesh and a DEM:
// every entry of the chunk's menus is enabled exactly where its command applies.
TEST_F(WorkspaceTree, ChunkEntriesAreOfferedExactlyWhereTheirCommandsApply) {
    // A chunk without cameras, because the table starts from an empty one and both chunks of the
    // fixture already have some.
    const std::shared_ptr<Chunk> third = workspace->addChunk();
    third->setLabel("C");
    struct Case {
        QStringList entry;
        bool empty, photos, aligned, meshed, withDem;  // each step adds to the one before
    };
    const Case cases[] = {
        {{"Process", "Align Photos..."}, false, true, true, true, true},
        {{"Process", "Build Dense Cloud..."}, false, false, true, true, true},
        {{"Process", "Build Mesh..."}, false, false, true, true, true},
        {{"Process", "Build Texture..."}, false, false, false, true, true},
        {{"Export", "Export Model..."}, false, false, false, true, true},
        {{"Export", "Export DEM", "Export TIFF/BIL/XYZ..."}, false, false, false, false, true},
    };
    // One row per table entry, filled with one value at each of the five steps.
    std::vector<std::vector<bool>> seen(std::size(cases));
    int entries = 0;
    // Opens the menu and notes the state of the listed entries, then compares every chunk entry of
    // the command rows with the command's own test. An ASSERT in here leaves just the lambda; a
    // step cut short leaves `seen` with too few values, and the comparison at the end fails.
    const auto record = [&] {
        testing::drainEvents();
        ASSERT_TRUE(testing::withContextMenu(*tree, chunkIndex(third), [&](QMenu& menu) {
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                QAction* entry = testing::menuEntry(menu, cases[i].entry);
                ASSERT_NE(entry, nullptr) << cases[i].entry.join("/").toStdString();
                seen[i].push_back(entry->isEnabled());
            }
            for (const CommandRow& row : commandRows()) {
                for (const CommandTreeEntry& e : row.tree) {
                    // A "starts with" test: "chunk#process" passes, while a place in another
                    // item's menu is skipped.
                    if (std::string(e.menu).rfind("chunk#", 0) != 0) {
                        continue;
                    }
                    // Read while the menu is open, because the entries get their enabled state
                    // when it is filled.
                    const QAction* entry = tree->actionSet(e.set)->action(e.shownText(row));
                    EXPECT_EQ(entry->isEnabled(), rowCommandApplies(row, third))
                        << e.shownText(row);
                    ++entries;
                }
            }
        }));
    };
    record();
    third->addCamera();
    third->addCamera();
    record();
    third->cameraAt(0)->setTransform(Matrix4x4::identity());
    third->currentFrame()->setPointCloud(std::make_shared<PointCloud>());
    record();
    third->currentFrame()->setModel(std::make_shared<MeshModel>());
    record();
    third->currentFrame()->setElevation(std::make_shared<Elevation>());
    record();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Compares the whole course of an entry at once. "Build Mesh..." must read off, off, on,
        // on, on: it comes on with the aligned camera and tie points and stays on afterwards.
        EXPECT_EQ(seen[i], (std::vector<bool>{c.empty, c.photos, c.aligned, c.meshed, c.withDem}))
            << c.entry.join("/").toStdString();
    }
    // Guards against a loop that skipped everything: five menus with more than 20 entries each
    // must have been compared, so more than 100 in total.
    EXPECT_GT(entries, 5 * 20);
}

// A command's entry waits for its dialog, as the menus' entries do: while nothing provides the
// dialog its row names, the entry stays off where its command applies, and a click does nothing;
// it comes on once the dialog is provided. An entry whose row names no dialog follows its
// command alone.
TEST_F(WorkspaceTree, AnEntryStaysOffWhileNothingProvidesItsDialog) {
    // Gives the chunk an aligned camera and tie points, so that the dense cloud command applies
    // and the missing dialog is the one reason left for its entry to be off.
    other->cameraAt(0)->setTransform(Matrix4x4::identity());
    other->currentFrame()->setPointCloud(std::make_shared<PointCloud>());
    // Undoes the marking done in SetUp: from here on no dialog counts as provided.
    restoreProvidedCommandDialogs({});
    testing::drainEvents();
    // Counts the entries that are off for want of a dialog alone. Without it the comparison could
    // pass on entries whose commands do not apply anyway.
    int waiting = 0;
    ASSERT_TRUE(testing::withContextMenu(*tree, chunkIndex(other), [&](QMenu&) {
        for (const CommandRow& row : commandRows()) {
            for (const CommandTreeEntry& e : row.tree) {
                if (std::string(e.menu).rfind("chunk#", 0) != 0) {
                    continue;
                }
                const bool applies = rowCommandApplies(row, other);
                const QAction* entry = tree->actionSet(e.set)->action(e.shownText(row));
                EXPECT_EQ(entry->isEnabled(), applies && row.dialog == nullptr) << e.shownText(row);
                waiting += applies && row.dialog != nullptr ? 1 : 0;
            }
        }
    }));
    EXPECT_GE(waiting, 3);
    const CommandRow* dense = findCommandRow(CommandTypeBuildDenseCloud);
    ASSERT_NE(dense, nullptr);
    ASSERT_NE(dense->dialog, nullptr);
    EXPECT_FALSE(trigger(chunkIndex(other), {"Process", "Build Dense Cloud..."}));
    EXPECT_TRUE(dialogs->launches.empty());
    // Marks this one dialog and leaves the tree alone. The next menu must pick the change up by
    // itself, as entries are tested each time a menu opens.
    markCommandDialogProvided(dense->dialog);
    ASSERT_TRUE(trigger(chunkIndex(other), {"Process", "Build Dense Cloud..."}));
    ASSERT_EQ(dialogs->launches.size(), 1u);
    EXPECT_EQ(dialogs->launches[0].chunkKey, other->key());
}

TEST_F(WorkspaceTree, AlignSelectedCamerasPassesTheContextChunksSelection) {
    // The camera selected is not the one right-clicked, and B has a selected camera too. The
    // command must receive a2 alone: neither a0 from the click nor b0 from the other chunk.
    chunk->cameraAt(2)->setSelected(true);
    other->cameraAt(0)->setSelected(true);
    testing::drainEvents();
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Align Selected Cameras"}));
    ASSERT_EQ(dialogs->launches.size(), 1u);
    EXPECT_EQ(commandTypeClassName(dialogs->launches[0].type), "CommandAlignCameras");
    EXPECT_EQ(dialogs->launches[0].chunkKey, chunk->key());
    const Variant cameras = dialogs->launches[0].params.at("cameras");
    // Both lists are compared in their text form, which covers the number of keys as well as their
    // values.
    EXPECT_EQ(cameras.toString(),
              Variant(std::vector<unsigned>{chunk->cameraAt(2)->key}).toString());
}

TEST_F(WorkspaceTree, RenameAfterAMenuOnEmptySpaceDoesNothing) {
    // A menu on a chunk, then one on empty space: the latter's (invalid) index holds.
    testing::withContextMenu(*tree, chunkIndex(chunk), [](QMenu&) {});
    testing::withContextMenu(*tree, QModelIndex(), [](QMenu&) {});
    // The slot is private, so it is called by name through Qt's meta-object system. It stands for
    // a rename with no valid item behind it.
    QMetaObject::invokeMethod(tree.get(), "onContextRename");
    EXPECT_EQ(tree->findChildren<QLineEdit*>().size(), 0);
    // On the chunk, renaming starts an editor on it.
    ASSERT_TRUE(trigger(chunkIndex(chunk), {"Rename..."}));
    // The item editor is a line edit among the tree's descendants, so counting line edits shows
    // whether editing has begun.
    EXPECT_EQ(tree->findChildren<QLineEdit*>().size(), 1);
    EXPECT_EQ(tree->currentIndex(), chunkIndex(chunk));
}

TEST_F(WorkspaceTree, ActivatingAChunkMakesItActive) {
    const QModelIndex index = chunkIndex(other);
    tree->setCurrentIndex(index);
    // Emitted directly, because the gesture that activates an item, such as a single or double
    // click, depends on the platform.
    Q_EMIT tree->activated(index);
    testing::drainEvents();
    EXPECT_EQ(workspace->activeChunkNoLoad(), other);
}

TEST_F(WorkspaceTree, ShapeLayerMenuAndItsEntriesActOnTheSelectedLayers) {
    auto shapes = std::make_shared<Shapes>();
    chunk->currentFrame()->setShapes(shapes);
    auto defaultLayer = shapes->defaultGroup();
    auto roads = shapes->addGroup();
    roads->setLabel("roads");
    auto rivers = shapes->addGroup();
    rivers->setLabel("rivers");
    // addShape() takes no group, so the active layer decides where a shape goes: `road` lands in
    // roads, and `river` in rivers after the next switch.
    shapes->setActiveGroup(roads);
    auto road = shapes->addShape();
    shapes->setActiveGroup(rivers);
    auto river = shapes->addShape();
    shapes->setActiveGroup(nullptr);
    river->setSelected(true);
    // Signals the new shape layers by hand, so that the update below brings their items into the
    // tree.
    Q_EMIT scene->frameModified(chunk->currentFrame().get(), 512);
    testing::drainEvents();
    // New items start collapsed, and a menu needs an item with a visible rectangle.
    tree->expandAll();
    const auto layer = [&](const std::shared_ptr<ShapeGroup>& g) {
        return find([&](const W::Item& i) { return i.shapeGroup.lock() == g; });
    };
    ASSERT_TRUE(layer(roads).isValid());
    ASSERT_TRUE(layer(defaultLayer).isValid());

    struct Case {
        std::shared_ptr<ShapeGroup> clicked;
        std::vector<std::shared_ptr<ShapeGroup>> selected;
        bool remove, rename;
    };
    // Removal depends on the selection, renaming on the layer clicked. With the default layer
    // alone selected there is nothing to remove; adding roads turns removal on, but renaming stays
    // off because the click is still on the default layer.
    const Case cases[] = {
        {defaultLayer, {defaultLayer}, false, false},
        {defaultLayer, {defaultLayer, roads}, true, false},
        {roads, {roads}, true, true},
    };
    for (const Case& c : cases) {
        for (const auto& g : shapes->groups()) {
            // Sets every layer, on or off, so nothing remains selected from the case before.
            g->setSelected(std::find(c.selected.begin(), c.selected.end(), g) != c.selected.end());
        }
        testing::withContextMenu(*tree, layer(c.clicked), [&](QMenu& menu) {
            EXPECT_EQ(testing::menuEntry(menu, {"Remove Layers"})->isEnabled(), c.remove);
            EXPECT_EQ(testing::menuEntry(menu, {"Rename..."})->isEnabled(), c.rename);
        });
    }
    // Select Shapes: the shapes of the selected layers only.
    for (const auto& g : shapes->groups()) {
        g->setSelected(g == roads);
    }
    ASSERT_TRUE(trigger(layer(roads), {"Select Shapes"}));
    EXPECT_TRUE(road->selected);
    // `river` was selected before the command, so this shows that the entry replaces the shape
    // selection and does not add to it.
    EXPECT_FALSE(river->selected);
    // Disable Layers deselects their shapes; Enable Layers leaves the selection alone.
    ASSERT_TRUE(trigger(layer(roads), {"Disable Layers"}));
    EXPECT_FALSE(roads->enabled());
    EXPECT_FALSE(road->selected);
    // Selected again by hand, since disabling the layer cleared it; otherwise there would be no
    // selection for Enable Layers to leave alone.
    road->setSelected(true);
    ASSERT_TRUE(trigger(layer(roads), {"Enable Layers"}));
    EXPECT_TRUE(roads->enabled());
    EXPECT_TRUE(road->selected);
    // Remove Layers asks, and takes the shapes with the layers.
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(layer(roads), {"Remove Layers"}));
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Remove 1 layers including shapes?"});
    // Looked up by id, as the test still holds the removed layer and shape and their pointers stay
    // valid. `river` lies in a layer that was not selected and must survive.
    EXPECT_EQ(shapes->group(roads->id), nullptr);
    EXPECT_EQ(shapes->shape(road->id), nullptr);
    EXPECT_NE(shapes->shape(river->id), nullptr);
}

TEST_F(WorkspaceTree, ModelItemRemovalAsksAndTextureEntryNeedsATexture) {
    auto model = std::make_shared<MeshModel>();
    chunk->currentFrame()->setModel(model);
    Q_EMIT scene->frameModified(chunk->currentFrame().get(), 32);
    testing::drainEvents();
    tree->expandAll();
    const QModelIndex item = kindIndex(W::TypeModel, chunk);
    ASSERT_TRUE(item.isValid());
    testing::withContextMenu(*tree, item, [&](QMenu& menu) {
        // The exact list in order, with "-" for a separator, so an added, lost or moved entry
        // fails here.
        EXPECT_EQ(testing::menuTexts(menu),
                  (QStringList{"Remove Model", "Remove Texture", "Export Model...", "-",
                               "Change Color..."}));
        EXPECT_FALSE(testing::menuEntry(menu, {"Remove Texture"})->isEnabled());
        EXPECT_TRUE(testing::menuEntry(menu, {"Export Model..."})->isEnabled());
    });
    // Change Color: the chosen colour lands red in the low byte; a cancel changes nothing.
    struct Chooser : WorkspaceHooks {
        QColor answer;
        QColor chooseColor(const QColor&, QWidget*) override { return answer; }
    };
    auto chooser = std::make_shared<Chooser>();
    installWorkspaceHooks(chooser);
    chooser->answer = QColor(10, 20, 30);
    ASSERT_TRUE(trigger(kindIndex(W::TypeModel, chunk), {"Change Color..."}));
    // Worked out for (10, 20, 30): 10 + 20 * 256 + 30 * 65536 = 0x1E140A, with blue in the third
    // byte. The mask leaves the top byte out of the comparison.
    EXPECT_EQ(model->color() & 0xffffffu, 10u | 20u << 8 | 30u << 16);
    chooser->answer = QColor();
    ASSERT_TRUE(trigger(kindIndex(W::TypeModel, chunk), {"Change Color..."}));
    EXPECT_EQ(model->color() & 0xffffffu, 10u | 20u << 8 | 30u << 16);
    // The hooks are installed for the whole program, so they are taken out again before other code
    // can meet this chooser.
    installWorkspaceHooks(nullptr);

    dialogs->answers = {CommandDialogs::No};
    ASSERT_TRUE(trigger(kindIndex(W::TypeModel, chunk), {"Remove Model"}));
    EXPECT_TRUE(chunk->currentFrame()->hasModel());
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(kindIndex(W::TypeModel, chunk), {"Remove Model"}));
    // The question appears twice, once for the No and once for the Yes: a refusal is not
    // remembered.
    EXPECT_EQ(dialogs->questions, (std::vector<std::string>{"Remove model?", "Remove model?"}));
    EXPECT_FALSE(chunk->currentFrame()->hasModel());
    // The item has left the tree as well; trigger() has already let the update run.
    EXPECT_FALSE(kindIndex(W::TypeModel, chunk).isValid());
}

TEST_F(WorkspaceTree, MarkerScaleBarAndResetAlignmentCountOnlyWhatIsSelected) {
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    m0->setSelected(true);
    m1->setSelected(true);
    testing::drainEvents();
    tree->expandAll();
    // Matches by the marker object; items that refer to no marker give a null pointer and cannot
    // equal m0.
    const QModelIndex marker = find([&](const W::Item& i) { return i.marker.lock() == m0; });
    ASSERT_TRUE(trigger(marker, {"Create Scale Bar"}));
    EXPECT_EQ(chunk->scalebars().size(), 1u);

    // A selected group whose cameras are not selected themselves counts 0: nothing is asked.
    group->setSelected(true);
    testing::drainEvents();
    // Unlike Remove Cameras, this entry does not count cameras through a selected group. Setting
    // the group's flag in the document leaves the flags of a1 and a2 alone, so the count is 0 even
    // though the entry is enabled.
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Reset Camera Alignment"}));
    EXPECT_TRUE(dialogs->questions.empty());
    chunk->cameraAt(0)->setSelected(true);
    testing::drainEvents();
    dialogs->answers = {CommandDialogs::No};
    ASSERT_TRUE(trigger(cameraIndex(chunk->cameraAt(0)), {"Reset Camera Alignment"}));
    // The group is still selected, yet a0 is the one camera counted: 1, not 3.
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Reset alignment for 1 cameras?"});
}

TEST_F(WorkspaceTree, DuplicateRunsAtDocumentScopeNamingTheChunkByKey) {
    ASSERT_TRUE(trigger(chunkIndex(other), {"Duplicate..."}));
    ASSERT_EQ(dialogs->launches.size(), 1u);
    EXPECT_EQ(commandTypeClassName(dialogs->launches[0].type), "CommandDuplicateChunk");
    EXPECT_EQ(dialogs->launches[0].chunkKey, -1);  // document scope
    // With no chunk handed over, the parameter is what names the chunk to copy. It holds the key,
    // here of B and not of the active chunk.
    EXPECT_EQ(dialogs->launches[0].params.at("chunk").toString(), std::to_string(other->key()));
}

TEST_F(WorkspaceTree, ALanguageChangeRetranslatesAndRefreshes) {
    QSignalSpy refreshed(tree.get(), &TreeWorkspace::refreshed);
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, and the refresh is expected without draining the event loop: a
    // change of language refreshes directly instead of posting an update.
    QCoreApplication::sendEvent(tree.get(), &change);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(tree->addChunkAction()->statusTip(), "Create a new chunk");
}

TEST_F(WorkspaceTree, GenerateContoursChoosesTheSourceOfTheItemRightClicked) {
    auto frame = chunk->currentFrame();
    frame->setElevation(std::make_shared<Elevation>());
    frame->setOrthomosaic(std::make_shared<Orthomosaic>());
    // One signal reports both new components, with the codes joined as bits: 128 | 256 = 384.
    Q_EMIT scene->frameModified(frame.get(), 128 | 256);
    testing::drainEvents();
    tree->expandAll();
    ASSERT_TRUE(trigger(kindIndex(W::TypeElevation, chunk), {"Generate Contours..."}));
    // The orthomosaic's entry needs a raster transform of the chunk.
    QAction* orthoContours = nullptr;
    testing::withContextMenu(*tree, kindIndex(W::TypeOrthomosaic, chunk), [&](QMenu& menu) {
        // The pointer is kept for use after the menu has closed. That works because the action
        // belongs to the tree's action sets and not to the menu.
        orthoContours = testing::menuEntry(menu, {"Generate Contours..."});
        ASSERT_NE(orthoContours, nullptr);
        EXPECT_FALSE(orthoContours->isEnabled());
    });
    // Triggered anyway (as a shortcut could), it builds with the orthomosaic as source.
    orthoContours->setEnabled(true);
    // Had to be enabled first, since trigger() on a disabled action does nothing. The launch
    // happens inside this call, so the record can be read right after it.
    orthoContours->trigger();
    ASSERT_EQ(dialogs->launches.size(), 2u);
    for (const auto& l : dialogs->launches) {
        EXPECT_EQ(commandTypeClassName(l.type), "CommandBuildContours");
        EXPECT_EQ(l.chunkKey, chunk->key());
    }
    // Saved parameters hold what differs from the defaults: the DEM is the default source.
    EXPECT_EQ(dialogs->launches[0].params.count("source_data"), 0u);
    // The value that marks the orthomosaic as source. It is saved because it differs from the
    // default, while the launch from the DEM item has no such parameter.
    EXPECT_EQ(dialogs->launches[1].params.at("source_data").toString(), "1");
}

TEST_F(WorkspaceTree, RemoveContoursOfTheItemTakesTheCurrentFrameOnly) {
    auto first = chunk->currentFrame();
    // Adding a frame does not make it current: `first` stays the current frame, and the item's
    // entry acts on that one.
    auto second = chunk->addFrame();
    first->setContours(std::make_shared<Contours>());
    second->setContours(std::make_shared<Contours>());
    Q_EMIT scene->frameModified(first.get(), 1024);
    testing::drainEvents();
    tree->expandAll();
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(kindIndex(W::TypeContours, chunk), {"Remove Contours"}));
    EXPECT_EQ(dialogs->questions, std::vector<std::string>{"Remove contour lines?"});
    EXPECT_FALSE(first->hasContours());
    EXPECT_TRUE(second->hasContours());
    // The chunk menu's entry takes every frame of every selected chunk.
    first->setContours(std::make_shared<Contours>());
    // The chunk menu's removals work on selected chunks, so the right click alone would not be
    // enough. `first` has been given contours again, so both frames have some to lose.
    chunk->setSelected(true);
    testing::drainEvents();
    dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(trigger(chunkIndex(chunk), {"Remove", "Remove Contours"}));
    EXPECT_FALSE(first->hasContours());
    EXPECT_FALSE(second->hasContours());
}

TEST_F(WorkspaceTree, AddPhotosOfAGroupPutsTheChosenPhotosIntoIt) {
    const std::string folder = ::testing::TempDir() + "workspace_tree_add_photos/";
    QDir().mkpath(QString::fromStdString(folder));
    QStringList files;
    for (const char* name : {"p1.png", "p2.png"}) {
        // Small but real image files, so that adding them as photos has something to read.
        QImage image(16, 12, QImage::Format_RGB888);
        image.fill(Qt::gray);
        const QString path = QString::fromStdString(folder + name);
        ASSERT_TRUE(image.save(path));
        files << path;
    }
    struct Chooser : WorkspaceHooks {
        // Empty until the test fills it. An empty list is what a cancelled file dialog gives, and
        // the first trigger relies on that.
        QStringList files;
        QStringList choosePhotoFiles(QWidget*) override { return files; }
    };
    auto chooser = std::make_shared<Chooser>();
    installWorkspaceHooks(chooser);
    // Cancelled: nothing changes.
    ASSERT_TRUE(trigger(find([&](const W::Item& i) { return i.cameraGroup.lock() == group; }),
                        {"Add Photos..."}));
    EXPECT_EQ(chunk->cameras().size(), 3u);
    chooser->files = files;
    ASSERT_TRUE(trigger(find([&](const W::Item& i) { return i.cameraGroup.lock() == group; }),
                        {"Add Photos..."}));
    installWorkspaceHooks(nullptr);
    ASSERT_EQ(chunk->cameras().size(), 5u);
    // New cameras are appended after the 3 of the set-up, so the two photos are at positions 3 and
    // 4, and both must be in the group whose menu was used.
    EXPECT_EQ(chunk->cameras()[3]->group(), group);
    EXPECT_EQ(chunk->cameras()[4]->group(), group);
    EXPECT_TRUE(dialogs->errors.empty());
    QDir(QString::fromStdString(folder)).removeRecursively();
}

}  // namespace workspace_tree_test
}  // namespace orb
