/*
 * Drives a real, shown PhotosPane over one chunk with three cameras whose photos are plain red,
 * green and blue, and checks what the user would see: rows, pixels, action states, dialog
 * questions and the cameras' own state. The fixtures replace the process-wide dialogs and hooks
 * with scripted ones and put the former ones back afterwards. A test prepares the document, lets
 * pending events run, makes the pane, triggers actions by their untranslated text and then reads
 * the item model or the chunk. The geometry fixture adds a calibration and camera poses for the
 * filters that project points.
 */
#include "gui/panes/photos_pane.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "camera/calibration.h"
#include "commands/framework/testing/command_doubles.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "gui/models/icon_set.h"
#include "gui/models/photos_model.h"
#include "gui/panes/testing/panes_test_support.h"

namespace orb {
namespace photos_pane_test {

using testing::drainEvents;
using testing::waitUntil;

// Dialogs and hooks are process-wide, so SetUp keeps the ones it replaces and TearDown restores
// them; otherwise a later test would call into lambdas whose captured locals are gone. The base
// SetUp runs first because the cameras are added to the chunk it provides, and the base TearDown
// runs last.
class PhotosPaneTest : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        dialogs = std::make_shared<testing::ScriptedDialogs>();
        previousDialogs = installCommandDialogs(dialogs);
        previousHooks = installPhotosPaneHooks({});
        a = addCamera(chunk, {250, 0, 0});
        b = addCamera(chunk, {0, 250, 0});
        c = addCamera(chunk, {0, 0, 250});
        a->setLabel("a");
        b->setLabel("b");
        c->setLabel("c");
        drainEvents();
    }
    void TearDown() override {
        installPhotosPaneHooks(previousHooks);
        installCommandDialogs(previousDialogs);
        PanesFixture::TearDown();
    }
    // A shown pane whose list holds the three cameras.
    std::unique_ptr<PhotosPane> makePane() {
        auto pane = std::make_unique<PhotosPane>();
        pane->resize(500, 400);
        pane->show();
        // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns one. A test that makes the pane after setting a
        // filter of its own would wait in vain for three rows.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        EXPECT_TRUE(waitUntil([&] { return pane->itemModel()->rowCount() == 3; }));
        return pane;
    }
    // Gives -1 when the camera is not listed, for instance because a filter has dropped it. Tests
    // look rows up by key so that they do not depend on the order in which the model lists the
    // cameras.
    int rowOf(PhotosPane& pane, EntityKey key) {
        for (int row = 0; row < pane.itemModel()->rowCount(); ++row) {
            if (pane.itemModel()->cameraKeyAt(row) == key) {
                return row;
            }
        }
        return -1;
    }
    void selectRows(PhotosPane& pane, std::initializer_list<EntityKey> keys) {
        // Select only adds to a selection, so the old one is cleared first. The events are drained
        // at the end so that queued reactions to the new selection have run before the test goes
        // on.
        pane.selectionModel()->clearSelection();
        for (EntityKey key : keys) {
            pane.selectionModel()->select(pane.itemModel()->index(rowOf(pane, key), 0),
                                          QItemSelectionModel::Select);
        }
        drainEvents();
    }

    std::shared_ptr<testing::ScriptedDialogs> dialogs;
    std::shared_ptr<CommandDialogs> previousDialogs;
    PhotosPaneHooks previousHooks;
    std::shared_ptr<CameraBase> a, b, c;
};

TEST_F(PhotosPaneTest, ShowsEachPhotosThumbnailAndAClickSelectsItsCamera) {
    auto pane = makePane();
    QListView* list = pane->listView();
    const QModelIndex second = pane->itemModel()->index(rowOf(*pane, b->key), 0);
    // Painting loads the thumbnails; the green photo's pixels appear inside its item.
    const auto greenPixels = [&] {
        // Grabbing the viewport paints its items, and painting is what asks for the thumbnails, so
        // polling this lambda both starts the loading and notices its result. The photo is filled
        // with (0, 250, 0); the limits of 200 and 40 leave room for small shifts from compression
        // or scaling.
        const QImage shot = list->viewport()->grab().toImage();
        const QRect item = list->visualRect(second);
        int n = 0;
        for (int y = item.top(); y <= item.bottom(); ++y) {
            for (int x = item.left(); x <= item.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                n += p.green() > 200 && p.red() < 40 && p.blue() < 40 ? 1 : 0;
            }
        }
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return greenPixels() > 1000; })) << greenPixels();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    drainEvents();
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(pane->action("Enable Cameras")->isEnabled());
    EXPECT_TRUE(pane->action("Rotate Left")->isEnabled());
    // A double click opens the photo in the photo view.
    std::vector<EntityKey> opened;
    // These hooks are installed after the pane was made, so the pane has to look them up when it
    // opens a photo, not when it is built. The list must hold exactly one key: a double click that
    // opened the photo twice would fail.
    PhotosPaneHooks hooks;
    hooks.openCameraView = [&](const std::shared_ptr<CameraBase>& camera) {
        opened.push_back(camera->key);
    };
    installPhotosPaneHooks(hooks);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    EXPECT_EQ(opened, std::vector<EntityKey>{b->key});
}

TEST_F(PhotosPaneTest, ChangeViewStepsThroughTheModes) {
    auto pane = makePane();
    EXPECT_EQ(pane->viewMode(), PhotosPane::Medium);
    EXPECT_EQ(pane->listView()->iconSize(), QSize(96, 96));
    // The order is the numeric one of ViewMode, wrapping from 3 to 0: starting at Medium (1) it
    // goes 2, 3, 0, 1. Details has no icon size of its own, so the hidden list view keeps the 48
    // pixels it had in Small.
    const std::pair<int, QSize> steps[] = {{PhotosPane::Small, {48, 48}},
                                           {PhotosPane::Details, {48, 48}},
                                           {PhotosPane::Large, {192, 192}},
                                           {PhotosPane::Medium, {96, 96}}};
    for (const auto& [mode, size] : steps) {
        pane->onViewChange();
        EXPECT_EQ(pane->viewMode(), mode);
        EXPECT_EQ(pane->treeView()->isVisible(), mode == PhotosPane::Details);
        EXPECT_EQ(pane->listView()->isVisible(), mode != PhotosPane::Details);
        EXPECT_EQ(pane->listView()->iconSize(), size);
    }
}

// A filter made from no cameras lists nothing, which is different from having no filter. The row
// count goes 3, 0, 3, 2, 2, 3 through the test. It is read straight after each trigger or signal,
// with no events drained between, so the model has to be rebuilt before the call returns.
TEST_F(PhotosPaneTest, FilterBySelectionAndResetFilter) {
    auto pane = makePane();
    EXPECT_FALSE(pane->action("Reset Filter")->isEnabled());
    pane->action("Filter Photos by Selection")->trigger();  // nothing selected: no photos
    EXPECT_EQ(pane->itemModel()->rowCount(), 0);
    EXPECT_TRUE(pane->action("Reset Filter")->isEnabled());
    pane->action("Reset Filter")->trigger();
    EXPECT_EQ(pane->itemModel()->rowCount(), 3);
    selectRows(*pane, {a->key, c->key});
    pane->action("Filter Photos by Selection")->trigger();
    EXPECT_EQ(pane->itemModel()->rowCount(), 2);
    // A workspace change of the chunk list keeps the filter; one of the active chunk resets it.
    Q_EMIT scene->workspaceModified(workspace.get(), 1);
    EXPECT_EQ(pane->itemModel()->rowCount(), 2);
    Q_EMIT scene->workspaceModified(workspace.get(), 2);
    EXPECT_EQ(pane->itemModel()->rowCount(), 3);
}

TEST_F(PhotosPaneTest, SelectedTiePointsFilterAndDamagedTrackNumbersAreSkipped) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(3);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    const auto point = [](std::uint32_t track, std::uint32_t flags) {
        PointCloud::Point p;
        p.track_id = track;
        p.flags = flags;
        return p;
    };
    points->elements.push_back(point(0, 3));  // valid, selected
    points->elements.push_back(point(1, 1));  // valid only
    // This point is selected and camera b has a projection on track 7, so matching bare track
    // numbers would list b. It stays out because the cloud has three tracks, 0 to 2.
    points->elements.push_back(point(7, 3));  // beyond the tracks: ignored
    cloud->setPoints(points);
    const auto projections = [](std::vector<std::uint32_t> ids) {
        auto holder = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t id : ids) {
            PointCloud::Projection p;
            p.track_id = id;
            holder->elements.push_back(p);
        }
        return holder;
    };
    // Track 0 is the one selected track inside the cloud. Camera a projects it and is listed; b
    // has track 1, whose point is not selected, besides the two numbers out of range; c has track
    // 2, which no point refers to.
    cloud->setProjections(a->key, projections({0, 1}));
    cloud->setProjections(b->key, projections({1, 7, 1000000}));  // damaged: tracks 7, 1000000
    cloud->setProjections(c->key, projections({2}));
    chunk->currentFrame()->setPointCloud(cloud);
    drainEvents();
    auto pane = makePane();
    pane->filterBySelectedPoints();
    ASSERT_EQ(pane->itemModel()->rowCount(), 1);
    EXPECT_EQ(pane->itemModel()->cameraKeyAt(0), a->key);
}

TEST_F(PhotosPaneTest, NextAndPreviousWrapRoundTheList) {
    std::vector<EntityKey> opened;
    PhotosPaneHooks hooks;
    hooks.openCameraView = [&](const std::shared_ptr<CameraBase>& camera) {
        opened.push_back(camera->key);
    };
    installPhotosPaneHooks(hooks);
    auto pane = makePane();
    const auto row = [&](int r) { return pane->itemModel()->cameraKeyAt(r); };
    // With rows 0 to 2, the row after 2 is 0 and the row before 0 is 2. The key 9999 belongs to no
    // camera, so next falls back to row 0 and previous to row 2. The last call therefore opens row
    // 2, which is why the selection is checked there.
    pane->openNextPhoto(row(2));
    pane->openPreviousPhoto(row(0));
    pane->openNextPhoto(row(0));
    pane->openNextPhoto(9999);  // not listed: the first
    pane->openPreviousPhoto(9999);
    EXPECT_EQ(opened, (std::vector<EntityKey>{row(0), row(2), row(1), row(0), row(2)}));
    EXPECT_TRUE(chunk->cameraByKey(row(2))->selected()) << "the opened camera alone is selected";
    EXPECT_FALSE(chunk->cameraByKey(row(0))->selected());
}

TEST_F(PhotosPaneTest, ToolbarActionsEditTheSelectedCameras) {
    auto pane = makePane();
    selectRows(*pane, {a->key, b->key});
    pane->action("Disable Cameras")->trigger();
    EXPECT_FALSE(a->enabled());
    EXPECT_FALSE(b->enabled());
    EXPECT_TRUE(c->enabled());
    pane->action("Enable Cameras")->trigger();
    EXPECT_TRUE(a->enabled());
    // Orientation 1 is upright and 6 a quarter turn clockwise, so a goes from 1 to 6 and back to
    // 1.
    a->setOrientation(1);
    b->setOrientation(5);  // mirrored: becomes 6
    pane->action("Rotate Right")->trigger();
    EXPECT_EQ(a->orientation(), 6);
    EXPECT_EQ(b->orientation(), 6);
    pane->action("Rotate Left")->trigger();
    EXPECT_EQ(a->orientation(), 1);
    // Remove asks first; No keeps the cameras.
    dialogs->answers = {CommandDialogs::No, CommandDialogs::Yes};
    pane->action("Remove Cameras")->trigger();
    EXPECT_EQ(chunk->cameraCount(), 3u);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0], "Remove 2 cameras?");
    pane->action("Remove Cameras")->trigger();
    EXPECT_EQ(chunk->cameraCount(), 1u);
    EXPECT_NE(chunk->cameraByKey(c->key), nullptr);
}

TEST_F(PhotosPaneTest, MovingCamerasToANewChunk) {
    auto pane = makePane();
    selectRows(*pane, {a->key, b->key, c->key});
    // The question has to come before the new chunk is created, or declining would leave an empty
    // chunk behind. After Yes the cameras are moved, not copied: the new chunk holds three and the
    // old one none.
    dialogs->answers = {CommandDialogs::No};
    pane->action("New Chunk")->trigger();
    EXPECT_EQ(workspace->chunks().size(), 1u) << "declined: no chunk made";
    dialogs->answers = {CommandDialogs::Yes};
    pane->action("New Chunk")->trigger();
    EXPECT_EQ(dialogs->questions.back(), "Move 3 cameras?");
    ASSERT_EQ(workspace->chunks().size(), 2u);
    EXPECT_EQ(workspace->chunks()[1]->cameraCount(), 3u);
    EXPECT_EQ(chunk->cameraCount(), 0u);
}

TEST_F(PhotosPaneTest, ContextMenuOfEmptySpaceAndOfACamera) {
    // Declared before the pane and the menus so that it is destroyed after them; the menu on empty
    // space shows this very action, not a copy of it.
    QAction addPhotos("Add Photos...");
    PhotosPaneHooks hooks;
    hooks.addPhotosAction = &addPhotos;
    installPhotosPaneHooks(hooks);
    auto pane = makePane();
    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> empty(pane->buildContextMenu(QModelIndex()));
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_EQ(empty->actions()[0], &addPhotos);
    std::unique_ptr<QMenu> menu(pane->buildContextMenu(pane->itemModel()->index(0, 0)));
    QMenu* move = nullptr;
    for (QAction* entry : menu->actions()) {
        if (entry->menu() && entry->text() == "Move Cameras") {
            move = entry->menu();
        }
    }
    ASSERT_NE(move, nullptr);
    QMenu* chunks = nullptr;
    for (QAction* entry : move->actions()) {
        if (entry->menu() && entry->text() == "Chunks") {
            chunks = entry->menu();
        }
    }
    ASSERT_NE(chunks, nullptr);
    ASSERT_EQ(chunks->actions().size(), 1);
    EXPECT_FALSE(chunks->actions()[0]->isEnabled()) << "the active chunk's own entry";
    // An empty exportDepthApplicable hook counts as "does not apply", so the action must be
    // disabled even with a camera under the menu.
    EXPECT_FALSE(pane->action("Export Depth...")->isEnabled()) << "no applicability hook";
}

// Three cameras 1 apart on the x axis looking along +z (f = 50 px on 64 x 48 images) see the
// point (0, 0, 5): camera a at x = -1 at pixel (42, 24), b at (32, 24), c at (22, 24).
class PhotosPaneGeometry : public PhotosPaneTest {
  protected:
    void SetUp() override {
        PhotosPaneTest::SetUp();
        Calibration calibration;
        calibration.type = Calibration::frame;
        calibration.width = 64;
        calibration.height = 48;
        calibration.f = 50;
        chunk->sensors().front()->setCalibration(calibration, 0);
        // The fourth column of the pose is the camera's position, which puts a, b and c at x = -1,
        // 0 and 1. The pixel column of the point (0, 0, 5) is 32 + 50 * (0 - x) / 5, which gives
        // 42, 32 and 22. The tests need all three cameras to use the sensor calibrated above.
        double x = -1;
        for (const auto& camera : {a, b, c}) {
            Matrix4x4 pose = Matrix4x4::identity();
            pose(0, 3) = x;
            camera->setTransform(pose);
            x += 1;
        }
        drainEvents();
    }
    // Returns a set, so the tests compare which cameras are listed and not their row order.
    KeySet listed(PhotosPane& pane) {
        KeySet keys;
        for (int row = 0; row < pane.itemModel()->rowCount(); ++row) {
            keys.insert(pane.itemModel()->cameraKeyAt(row));
        }
        return keys;
    }
};

TEST_F(PhotosPaneGeometry, FilterByPointDropsCamerasTheModelHidesOnlyWhenAsked) {
    auto mesh = std::make_shared<Mesh>();
    // A small triangle at z = 3 on b's line of sight only.
    for (const vector3<float>& p : {vector3<float>{-0.2f, -0.2f, 3}, vector3<float>{0.2f, -0.2f, 3},
                                    vector3<float>{0, 0.3f, 3}}) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
    }
    // At z = 3 the lines of sight to (0, 0, 5) pass x = -0.4 for a, 0 for b and 0.4 for c, all at
    // y = 0. There the triangle reaches only from -0.12 to 0.12, so it hides the point from b
    // alone. Depth 3 against 5 is far beyond the 1 % tolerance.
    Mesh::Face face;
    face.v = {0, 1, 2};
    mesh->faces.push_back(face);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    chunk->currentFrame()->setModel(model);
    drainEvents();
    auto pane = makePane();
    pane->filterByPoint({0, 0, 5}, false);
    EXPECT_EQ(listed(*pane), (KeySet{a->key, b->key, c->key}));
    pane->filterByPoint({0, 0, 5}, true);
    EXPECT_EQ(listed(*pane), (KeySet{a->key, c->key}));
    // The projection formula alone would still give pixels inside the image here, 22 for a, 32 for
    // b and 42 for c, so the filter has to reject points of negative depth itself.
    pane->filterByPoint({0, 0, -5}, false);  // behind every camera
    EXPECT_EQ(listed(*pane), KeySet{});
}

TEST_F(PhotosPaneGeometry, FilterByMarkersListsPlacedAndProjectedPhotos) {
    const auto base = chunk->addMarker();
    const auto marker = chunk->currentFrame()->markerByKey(base->key);
    ASSERT_NE(marker, nullptr);
    // The two projections fix the marker's position: the ray of a is x = -1 + 0.2 z and that of b
    // is x = 0, and they meet at (0, 0, 5). Camera c has no projection of its own, but the
    // position falls on its pixel (22, 24), inside the image, so it is listed too.
    marker->setProjectionByKey(a->key, {{42, 24}, true}, 0);
    marker->setProjectionByKey(b->key, {{32, 24}, true}, 0);
    ASSERT_TRUE(marker->hasPosition());
    drainEvents();
    auto pane = makePane();
    pane->filterByMarkers({base->key});
    EXPECT_EQ(listed(*pane), (KeySet{a->key, b->key, c->key})) << "c sees the marker's position";
    pane->filterByMarkers({base->key + 100});  // no such marker: no photos
    EXPECT_EQ(listed(*pane), KeySet{});
}

TEST_F(PhotosPaneTest, TheDelegateStacksStatusIconsFromTheBottomLeft) {
    const auto icon = [](QColor colour) {
        QPixmap pixmap(16, 16);
        pixmap.fill(colour);
        return QIcon(pixmap);
    };
    // The delegate copies its icons when it is constructed, so the coloured ones must be in the
    // set before makePane.
    setModelIcon("tick.png", icon(Qt::yellow));
    setModelIcon("disable.png", icon(Qt::magenta));
    setModelIcon("marker_pinned.png", icon(Qt::cyan));
    a->setTransform(Matrix4x4::identity());
    a->setEnabled(false);
    const auto marker = chunk->currentFrame()->markerByKey(chunk->addMarker()->key);
    marker->setProjectionByKey(a->key, {{10, 10}, true}, 0);
    drainEvents();
    auto pane = makePane();
    QListView* list = pane->listView();
    const QModelIndex item = pane->itemModel()->index(rowOf(*pane, a->key), 0);
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    drainEvents();
    const QImage shot = list->viewport()->grab().toImage();
    const QRect r = list->visualRect(item);
    // Icon i covers left + 2 to left + 17 and bottom - 17 - 16 * i to bottom - 2 - 16 * i, so the
    // sample lies near its middle. The depth map comes between disabled and pinned marker in the
    // delegate's order but is not set here; cyan directly above magenta shows that it leaves no
    // gap.
    const QColor expected[] = {Qt::yellow, Qt::magenta, Qt::cyan};  // from the bottom up
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shot.pixelColor(r.left() + 9, r.bottom() - 9 - 16 * i), expected[i]) << i;
    }
    EXPECT_NE(shot.pixelColor(r.left() + 9, r.bottom() - 9 - 16 * 3), Qt::cyan)
        << "no gap, no more";
    // The icon set is shared with other tests, so the coloured icons are taken out again.
    for (const char* name : {"tick.png", "disable.png", "marker_pinned.png"}) {
        setModelIcon(name, QIcon());
    }
}

TEST_F(PhotosPaneTest, ResetAlignmentAsksAndRunsBehindTheRunner) {
    a->setTransform(Matrix4x4::identity());
    b->setTransform(Matrix4x4::identity());
    a->setSelected(true);
    drainEvents();
    int runs = 0;
    // Runs the job at once on the calling thread and counts the runs, so the results can be
    // checked straight after the trigger. A declined question must not reach the runner at all,
    // which is why the count is still 0 after No.
    const CommandRunner previousRunner = installCommandRunner([&](const CommandResultJob& job) {
        ++runs;
        return job(testing::SilentProgressForTests());
    });
    auto pane = makePane();
    dialogs->answers = {CommandDialogs::No, CommandDialogs::Yes};
    pane->action("Reset Camera Alignment")->trigger();
    EXPECT_TRUE(a->hasTransform(0)) << "declined";
    EXPECT_EQ(runs, 0);
    pane->action("Reset Camera Alignment")->trigger();
    EXPECT_EQ(dialogs->questions.back(), "Reset alignment for 1 cameras?");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(a->hasTransform(0));
    EXPECT_TRUE(b->hasTransform(0)) << "only the chunk's selected cameras";
    // A failing run is reported, not thrown out of the slot.
    installCommandRunner(
        [](const CommandResultJob&) -> bool { throw std::runtime_error("disk full"); });
    // The runner now throws in place of running the job. Qt does not support exceptions leaving a
    // slot, so the pane has to catch this one and pass its text to the dialogs.
    b->setSelected(true);
    dialogs->answers = {CommandDialogs::Yes};
    pane->action("Reset Camera Alignment")->trigger();
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_EQ(dialogs->errors[0], "disk full");
    installCommandRunner(previousRunner);
}

}  // namespace photos_pane_test
}  // namespace orb
