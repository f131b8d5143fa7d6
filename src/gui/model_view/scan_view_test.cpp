// The view area as the main window drives it, with stand-in photo and ortho views behind the
// hooks: photo tabs reused, created and focused; tabs moved between groups and emptied groups
// removed; close requests and the tab context menu; stale tabs closed when their camera or frame
// goes; the model tab kept or replaced for a stereo mode; the action refresh now or queued.

#include <gtest/gtest.h>

#include <QMenu>
#include <QTabBar>
#include <QTest>

#include <memory>

#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/scan_view.h"
#include "gui/model_view/testing/view_test_support.h"
#include "gui/models/scene.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace scan_view_test {

class StandInPhoto : public QWidget {
  public:
    StandInPhoto() { setAttribute(Qt::WA_DeleteOnClose); }
    std::shared_ptr<CameraBase> camera;
};

class StandInOrtho : public QWidget {
  public:
    StandInOrtho() { setAttribute(Qt::WA_DeleteOnClose); }
    std::shared_ptr<Frame> frame;
    std::vector<int> layers;
};

class StandInHooks : public ScanViewHooks {
  public:
    QWidget* createPhotoView() override { return new StandInPhoto; }
    bool isPhotoView(const QWidget* w) const override {
        return dynamic_cast<const StandInPhoto*>(w) != nullptr;
    }
    std::shared_ptr<CameraBase> photoCamera(const QWidget* w) const override {
        const auto* p = dynamic_cast<const StandInPhoto*>(w);
        return p ? p->camera : nullptr;
    }
    void setPhotoCamera(QWidget* w, const std::shared_ptr<CameraBase>& camera) override {
        dynamic_cast<StandInPhoto*>(w)->camera = camera;
    }
    QWidget* createOrthoView() override {
        auto* o = new StandInOrtho;
        o->frame = orthoFrameToShow;
        return o;
    }
    bool isOrthoView(const QWidget* w) const override {
        return dynamic_cast<const StandInOrtho*>(w) != nullptr;
    }
    std::shared_ptr<Frame> orthoFrame(QWidget* w) override {
        const auto* o = dynamic_cast<const StandInOrtho*>(w);
        return o ? o->frame : nullptr;
    }
    void showOrthoLayer(QWidget* w, const std::shared_ptr<Frame>& shown,
                        OrthoLayer layer) override {
        auto* o = dynamic_cast<StandInOrtho*>(w);
        if (shown) {
            o->frame = shown;
        }
        o->layers.push_back(layer);
    }
    int toolbarActionCount() const override { return toolbarActions; }
    void refreshActions(QWidget* current) override {
        ++refreshes;
        refreshedFor = current;
    }

    std::shared_ptr<Frame> orthoFrameToShow;
    int toolbarActions = 0;
    int refreshes = 0;
    QWidget* refreshedFor = nullptr;
};

class ScanViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::ensureViewApplication()) {
            GTEST_SKIP() << testing::displayReason();
        }
        testing::useScratchSettings();
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        for (auto& c : cameras) {
            c = frame->addCamera()->base();
        }
        cameras[0]->setLabel("a.jpg");
        cameras[1]->setLabel("b.jpg");
        cameras[2]->setLabel("c.jpg");
        hooks = std::make_shared<StandInHooks>();
        ScanView::setHooks(hooks);
        area = std::make_unique<ScanView>(nullptr);
        area->resize(400, 300);
        area->recreateModelView(0);
        area->show();
        testing::drainEvents();
    }
    void TearDown() override {
        area.reset();
        testing::drainEvents();
        ScanView::setHooks(nullptr);
        Scene::setInstance(nullptr);
        scene.reset();
    }
    TabGroup& first() { return *area->group(0); }

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<CameraBase> cameras[3];
    std::shared_ptr<StandInHooks> hooks;
    std::unique_ptr<ScanView> area;
};

TEST_F(ScanViewTest, PhotoTabsAreReusedCreatedAndFocused) {
    ASSERT_EQ(first().count(), 1);
    EXPECT_EQ(first().tabText(0), "Model");
    EXPECT_EQ(first().tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    // The model tab is current: a first photo tab is added.
    area->openPhoto(cameras[0]);
    ASSERT_EQ(first().count(), 2);
    EXPECT_EQ(first().tabText(1), "a.jpg");
    EXPECT_EQ(area->currentView(), first().widget(1));
    // The photo tab is current: it is reused, retitled.
    area->openPhoto(cameras[1]);
    ASSERT_EQ(first().count(), 2);
    EXPECT_EQ(first().tabText(1), "b.jpg");
    EXPECT_EQ(hooks->photoCamera(first().widget(1)), cameras[1]);
    // Back on the model tab, opening reuses the group's first photo tab too.
    first().setCurrentIndex(0);
    area->openPhoto(cameras[0]);
    EXPECT_EQ(first().count(), 2);
    EXPECT_EQ(first().tabText(1), "a.jpg");
    // A new tab on request; a camera already shown is focused, nothing created.
    area->openPhotoInNewTab(cameras[2]);
    ASSERT_EQ(first().count(), 3);
    area->openPhoto(cameras[0]);
    EXPECT_EQ(first().count(), 3);
    EXPECT_EQ(area->currentView(), area->findPhotoView(cameras[0]));
    // Closing the camera's photo closes its tab.
    area->closePhoto(cameras[2]);
    testing::drainEvents();
    EXPECT_EQ(first().count(), 2);
    EXPECT_EQ(area->findPhotoView(cameras[2]), nullptr);
}

TEST_F(ScanViewTest, MovingTabsMakesAndRemovesTheSecondGroup) {
    // The only tab of the only group stays.
    area->moveTab(&first(), 0);
    testing::drainEvents();
    EXPECT_EQ(area->groupCount(), 1);
    area->openPhoto(cameras[0]);
    area->openPhotoInNewTab(cameras[1]);
    // The move menu is offered on photo tabs only.
    QMenu modelMenu, photoMenu;
    first().fillContextMenu(modelMenu, 0);
    EXPECT_EQ(modelMenu.actions().size(), 1);
    EXPECT_EQ(modelMenu.actions()[0]->text(), "Close Other Tabs");
    first().fillContextMenu(photoMenu, 2);
    ASSERT_EQ(photoMenu.actions().size(), 3);
    EXPECT_EQ(photoMenu.actions()[2]->text(), "Move to Other Tab Group");
    photoMenu.actions()[2]->trigger();
    testing::drainEvents();
    ASSERT_EQ(area->groupCount(), 2);
    TabGroup* second = area->group(1);
    EXPECT_EQ(second->count(), 1);
    EXPECT_EQ(second->tabText(0), "b.jpg");
    EXPECT_EQ(area->activeGroup(), second);
    EXPECT_FALSE(first().active);
    // Opening a camera shown in the other group focuses it there.
    area->setActiveGroup(&first());
    area->openPhoto(cameras[1]);
    EXPECT_EQ(area->activeGroup(), second);
    // Moving the last tab back removes the emptied group.
    area->moveTab(second, 0);
    testing::drainEvents();
    ASSERT_EQ(area->groupCount(), 1);
    EXPECT_EQ(first().count(), 3);
    EXPECT_TRUE(first().active);
}

TEST_F(ScanViewTest, CloseRequestsAndCloseOtherTabsSpareTheModelTab) {
    area->openPhoto(cameras[0]);
    area->openPhotoInNewTab(cameras[1]);
    area->openPhotoInNewTab(cameras[2]);
    area->showOrthoView();
    ASSERT_EQ(first().count(), 5);
    first().onTabCloseRequested(0);
    testing::drainEvents();
    EXPECT_EQ(first().count(), 5) << "the model tab cannot be closed";
    // Close Other Tabs from the second photo: the other photos go, model and ortho stay.
    QMenu menu;
    first().fillContextMenu(menu, 2);
    menu.actions()[0]->trigger();
    testing::drainEvents();
    ASSERT_EQ(first().count(), 3);
    EXPECT_NE(first().modelView(), nullptr);
    EXPECT_NE(first().orthoView(), nullptr);
    EXPECT_NE(area->findPhotoView(cameras[1]), nullptr);
    first().onTabCloseRequested(first().indexOf(first().orthoView()));
    testing::drainEvents();
    EXPECT_EQ(first().count(), 2);
    EXPECT_EQ(area->orthoView(), nullptr);
}

TEST_F(ScanViewTest, StaleTabsCloseWhenTheirCameraOrFrameGoes) {
    hooks->orthoFrameToShow = frame;
    area->openPhoto(cameras[0]);
    auto mosaic = std::make_shared<Orthomosaic>();
    frame->setOrthomosaic(mosaic);
    // Shapes bring the ortho view up showing the mosaic first, since it was created for them.
    area->showShapes(nullptr);
    auto* ortho = dynamic_cast<StandInOrtho*>(area->orthoView());
    ASSERT_NE(ortho, nullptr);
    EXPECT_EQ(ortho->layers,
              (std::vector<int>{ScanViewHooks::ShowMosaic, ScanViewHooks::ShowShapes}));
    area->onWorkspaceModified();
    EXPECT_NE(area->orthoView(), nullptr) << "the frame has an orthomosaic";
    EXPECT_NE(area->findPhotoView(cameras[0]), nullptr);
    // The orthomosaic removed: the ortho tab closes (at once, deletions delivered).
    frame->setOrthomosaic(std::shared_ptr<Orthomosaic>());
    area->onFrameModified(frame.get(), 256);
    EXPECT_EQ(area->orthoView(), nullptr);
    // The chunk removed: its cameras' photo tabs close.
    workspace->removeChunk(chunk->key());
    area->onWorkspaceModified();
    EXPECT_EQ(area->findPhotoView(cameras[0]), nullptr);
    EXPECT_EQ(first().count(), 1);
}

TEST_F(ScanViewTest, TheModelTabIsKeptOrReplacedForAStereoMode) {
    ModelView* before = area->modelView();
    ASSERT_NE(before, nullptr);
    area->recreateModelView(0);
    EXPECT_EQ(area->modelView(), before) << "anaglyph runs on any widget";
    area->openPhoto(cameras[0]);
    // Mesa offers no stereo buffers: quad-buffer needs a new widget, again at index 0.
    area->recreateModelView(1);
    testing::drainEvents();
    ModelView* after = area->modelView();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(first().widget(0), after);
    EXPECT_EQ(first().tabText(0), "Model");
    EXPECT_EQ(first().tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(first().count(), 2);
}

TEST_F(ScanViewTest, ActionRefreshRunsAtOnceOnAnEmptyToolbarElseAfterTheEvent) {
    hooks->refreshes = 0;
    hooks->toolbarActions = 0;
    area->updateActions();
    EXPECT_EQ(hooks->refreshes, 1);
    EXPECT_EQ(hooks->refreshedFor, area->modelView());
    hooks->toolbarActions = 5;
    area->updateActions();
    area->updateActions();
    EXPECT_EQ(hooks->refreshes, 1);
    testing::drainEvents();
    EXPECT_EQ(hooks->refreshes, 3) << "calls are not merged";
    // A model view that stops being current gives its actions up.
    QAction action("Show Grid");
    ModelView* v = area->modelView();
    v->connectActions(
        [&](const char* text) { return std::string(text) == "Show Grid" ? &action : nullptr; });
    area->openPhoto(cameras[0]);
    testing::drainEvents();
    const bool grid = v->showGrid;
    action.trigger();
    EXPECT_EQ(v->showGrid, grid);
}

TEST_F(ScanViewTest, AReplacedModelTabStaysInFrontAndTheOldViewLetsItsActionsGo) {
    area->openPhoto(cameras[0]);
    first().setCurrentIndex(0);
    ModelView* before = area->modelView();
    QAction action("Show Grid");
    before->connectActions(
        [&](const char* text) { return std::string(text) == "Show Grid" ? &action : nullptr; });
    const bool grid = before->showGrid;
    area->recreateModelView(1);  // no stereo buffers under Mesa: a new widget
    ModelView* after = area->modelView();
    ASSERT_NE(after, before);
    EXPECT_EQ(area->currentView(), after) << "the model tab in front before is in front after";
    action.trigger();
    EXPECT_EQ(before->showGrid, grid) << "the closed view no longer answers the actions";
    // Behind a photo tab, the new view stays behind it.
    area->openPhoto(cameras[0]);
    area->recreateModelView(1);
    EXPECT_EQ(area->currentView(), area->findPhotoView(cameras[0]));
}

TEST_F(ScanViewTest, ShowingAProductMakesItsChunkActiveWithoutSettingAStandingOneAgain) {
    frame->setModel(std::make_shared<MeshModel>());
    const std::shared_ptr<Chunk> other = workspace->addChunk();
    const std::shared_ptr<Frame> otherFrame = other->currentFrame();
    otherFrame->setModel(std::make_shared<MeshModel>());
    ASSERT_EQ(workspace->activeChunkNoLoad(), chunk) << "the first chunk stands for none named";
    int activations = 0;
    ::orb::workspaceModified.connect(this, [&](Workspace*, int code) {
        activations += (code & kWorkspaceActiveChunk) != 0 ? 1 : 0;
    });
    area->openPhoto(cameras[0]);
    area->showModel(frame->modelNoLoad().get());
    EXPECT_EQ(activations, 0) << "showing is no edit of the document";
    EXPECT_EQ(area->currentView(), area->modelView());
    area->showModel(otherFrame->modelNoLoad().get());
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(workspace->activeChunkNoLoad(), other);
    ::orb::workspaceModified.disconnect(this);
}

TEST_F(ScanViewTest, ShapesComeUpInTheOrthoTabOnlyWhereARasterKeepsItOpen) {
    auto shapes = std::make_shared<Shapes>();
    frame->setShapes(shapes);
    area->openPhoto(cameras[0]);
    // Neither a DEM nor an orthomosaic: the model view shows the shapes, no ortho tab is made.
    area->showShapes(shapes.get());
    EXPECT_EQ(area->orthoView(), nullptr);
    EXPECT_EQ(area->currentView(), area->modelView());
    // With an orthomosaic the ortho tab comes up on the shapes' frame, the mosaic shown first.
    frame->setOrthomosaic(std::make_shared<Orthomosaic>());
    area->showShapes(shapes.get());
    auto* ortho = dynamic_cast<StandInOrtho*>(area->orthoView());
    ASSERT_NE(ortho, nullptr);
    EXPECT_EQ(area->currentView(), ortho);
    EXPECT_EQ(ortho->frame, frame);
    EXPECT_EQ(ortho->layers,
              (std::vector<int>{ScanViewHooks::ShowMosaic, ScanViewHooks::ShowShapes}));
    area->onWorkspaceModified();
    EXPECT_EQ(area->orthoView(), ortho) << "the frame's raster keeps the tab";
}

TEST_F(ScanViewTest, APressOnTheOtherGroupsTabBarActivatesItAndTheGroupsShareTheWidth) {
    area->openPhoto(cameras[0]);
    area->openPhotoInNewTab(cameras[1]);
    area->moveTab(&first(), 2);
    testing::drainEvents();
    ASSERT_EQ(area->groupCount(), 2);
    TabGroup* second = area->group(1);
    EXPECT_NEAR(second->width(), first().width(), area->handleWidth() + 1);
    ASSERT_EQ(area->activeGroup(), second);
    // The first group's current tab: its choice gives no focus, the press activates the group.
    hooks->refreshes = 0;
    QTest::mousePress(first().tabBar(), Qt::LeftButton, {},
                      first().tabBar()->tabRect(first().currentIndex()).center());
    QTest::mouseRelease(first().tabBar(), Qt::LeftButton, {},
                        first().tabBar()->tabRect(first().currentIndex()).center());
    testing::drainEvents();
    EXPECT_EQ(area->activeGroup(), &first());
    EXPECT_FALSE(second->active);
    EXPECT_GE(hooks->refreshes, 1);
    EXPECT_EQ(hooks->refreshedFor, first().currentWidget());
}

}  // namespace scan_view_test
}  // namespace orb
