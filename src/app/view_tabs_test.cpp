// The view area of the real main window as a person uses it: photos opened in tabs beside the
// 3D view's tab "Model", closed by their tab's close button (the model tab has none), the tab
// context menu's "Close Other Tabs" and "Move to Other Tab Group" (a second group appears beside
// the first; moving its last tab back removes it), the toolbar following the active group, and
// the inactive group's selected tab drawn as disabled, checked in a picture of the area (kept as
// PNG files in the folder ORB_VIEW_TABS_SHOTS names, to look at); the ortho tab following the
// document.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/window_fixture.h"
#include "app/view_helpers.h"
#include "dem/elevation.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "gui/photo_view/ortho_view.h"
#include "gui/photo_view/photo_view.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {
namespace view_tabs_test {

using testing::drainEvents;

class ViewTabs : public testing::WindowFixture {
  protected:
    // The active chunk with cameras labelled a.jpg, b.jpg, ... (an orthomosaic where asked),
    // the document then taken as saved.
    std::shared_ptr<Chunk> chunkOfPhotos(int photos, bool orthomosaic = false) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        const std::shared_ptr<Frame> frame =
            chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        for (int i = 0; i < photos; ++i) {
            chunk->addCamera()->setLabel(std::string(1, char('a' + i)) + ".jpg");
        }
        if (orthomosaic) {
            frame->setOrthomosaic(std::make_shared<Orthomosaic>());
        }
        return settled();
    }

    ScanView& area() const { return *window->viewArea(); }
    TabGroup& group(int index) const { return *area().group(index); }

    // The tab texts of a group, in order.
    static QStringList texts(const TabGroup& g) {
        QStringList out;
        for (int i = 0; i < g.count(); ++i) {
            out << g.tabText(i);
        }
        return out;
    }

    // The tab's close button, wherever the style puts it; null when it has none.
    static QWidget* closeButton(TabGroup& g, int index) {
        const auto side = QTabBar::ButtonPosition(g.tabBar()->style()->styleHint(
            QStyle::SH_TabBar_CloseButtonPosition, nullptr, g.tabBar()));
        return g.tabBar()->tabButton(index, side);
    }

    // Clicks the tab, as a person chooses it.
    static void clickTab(TabGroup& g, int index) {
        QTest::mouseClick(g.tabBar(), Qt::LeftButton, {}, g.tabBar()->tabRect(index).center());
        drainEvents();
    }

    // The entries of the tab's context menu ("---" a separator); with `choose`, that entry is
    // clicked.
    static QStringList tabMenu(TabGroup& g, int index, const QString& choose = QString()) {
        QStringList entries;
        const bool shown = testing::withContextMenu(
            *g.tabBar(), g.tabBar()->tabRect(index).center(), [&](QMenu& menu) {
                QAction* chosen = nullptr;
                for (QAction* a : menu.actions()) {
                    entries << (a->isSeparator() ? QStringLiteral("---") : a->text());
                    if (!choose.isEmpty() && a->text() == choose) {
                        chosen = a;
                    }
                }
                if (chosen != nullptr) {
                    QTest::mouseClick(&menu, Qt::LeftButton, {},
                                      menu.actionGeometry(chosen).center());
                }
            });
        EXPECT_TRUE(shown) << "no menu on tab " << index;
        drainEvents();
        return entries;
    }

    bool onToolbar(const char* action) const {
        return window->toolbar()->actions().contains(mainActions().action(action));
    }
};

TEST_F(ViewTabs, PhotoTabsCloseByTheirButtonAndTheModelTabHasNone) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(2);
    // A photo chosen in the Photos pane and opened with Enter comes up in a tab; the pane's
    // "Open in New Tab" opens the second beside it.
    QListView& photos = *window->photosPane()->listView();
    const QModelIndex first = photos.model()->index(0, 0);
    ASSERT_TRUE(first.isValid());
    QTest::mouseClick(photos.viewport(), Qt::LeftButton, {}, photos.visualRect(first).center());
    QTest::keyClick(&photos, Qt::Key_Return);
    drainEvents();
    ASSERT_EQ(currentPhotoViewCamera(), chunk->cameraAt(0));
    showCameraInNewTab(chunk->cameraAt(1));
    drainEvents();
    ASSERT_EQ(area().groupCount(), 1);
    ASSERT_EQ(texts(group(0)), (QStringList{"Model", "a.jpg", "b.jpg"}));
    EXPECT_EQ(currentPhotoViewCamera(), chunk->cameraAt(1));
    EXPECT_TRUE(onToolbar("actionPhotoZoomIn"));

    EXPECT_EQ(group(0).tabBar()->tabButton(0, QTabBar::LeftSide), nullptr);
    EXPECT_EQ(group(0).tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    QWidget* close = closeButton(group(0), 1);
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    const QPointer<QWidget> closed = group(0).widget(1);
    QTest::mouseClick(close, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "b.jpg"}));
    // Deleted later, as the event loop does once the click's event has returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << "a closed photo's view is deleted";
    EXPECT_EQ(area().findPhotoView(chunk->cameraAt(0)), nullptr);
    // Opening it again makes a view anew.
    workspaceHooks().openCameraView(chunk->cameraAt(0));
    drainEvents();
    EXPECT_EQ(group(0).count(), 2) << "the photo tab in front is reused";
    EXPECT_EQ(currentPhotoViewCamera(), chunk->cameraAt(0));
    expectNoMessage();
}

TEST_F(ViewTabs, CloseOtherTabsClosesThePhotosAndSparesTheModelAndOrthoTabs) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(3, true);
    for (int i = 0; i < 3; ++i) {
        showCameraInNewTab(chunk->cameraAt(i));
    }
    workspaceHooks().openComponentView(ItemModelWorkspace::TypeOrthomosaic, chunk);
    drainEvents();
    ASSERT_EQ(texts(group(0)), (QStringList{"Model", "a.jpg", "b.jpg", "c.jpg", "Ortho"}));
    EXPECT_EQ(area().currentView(), area().orthoView());
    EXPECT_TRUE(onToolbar("actionOrthoZoomIn"));

    // The model tab's menu offers no move.
    EXPECT_EQ(tabMenu(group(0), 0), QStringList{"Close Other Tabs"});
    const QStringList offered = tabMenu(group(0), 2, "Close Other Tabs");
    EXPECT_EQ(offered, (QStringList{"Close Other Tabs", "---", "Move to Other Tab Group"}));
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "b.jpg", "Ortho"}));
    EXPECT_EQ(currentPhotoViewCamera(), chunk->cameraAt(1)) << "the tab of the menu is in front";
    // From the model tab it closes the photos, never the ortho tab.
    tabMenu(group(0), 0, "Close Other Tabs");
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "Ortho"}));
    // The ortho tab closes by its button.
    QWidget* close = closeButton(group(0), 1);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(texts(group(0)), QStringList{"Model"});
    EXPECT_EQ(area().orthoView(), nullptr);
    expectNoMessage();
}

TEST_F(ViewTabs, MovingATabMakesASecondGroupAndMovingItsLastTabBackRemovesIt) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(2);
    showCameraInNewTab(chunk->cameraAt(0));
    showCameraInNewTab(chunk->cameraAt(1));
    drainEvents();
    ASSERT_EQ(texts(group(0)), (QStringList{"Model", "a.jpg", "b.jpg"}));

    EXPECT_EQ(tabMenu(group(0), 1, "Move to Other Tab Group"),
              (QStringList{"Close Other Tabs", "---", "Move to Other Tab Group"}));
    ASSERT_EQ(area().groupCount(), 2);
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "b.jpg"}));
    EXPECT_EQ(texts(group(1)), QStringList{"a.jpg"});
    EXPECT_EQ(area().activeGroup(), &group(1));
    EXPECT_EQ(currentPhotoViewCamera(), chunk->cameraAt(0));
    // The groups stand side by side, the new one at the right.
    EXPECT_GT(group(1).mapTo(&area(), QPoint(0, 0)).x(), group(0).width() - 1);
    EXPECT_TRUE(group(1).isVisible());

    // A click on the first group's model tab makes that group active: the toolbar is the 3D
    // view's again.
    clickTab(group(0), 0);
    EXPECT_EQ(area().activeGroup(), &group(0));
    EXPECT_EQ(area().currentView(), group(0).widget(0));
    EXPECT_FALSE(onToolbar("actionPhotoZoomIn"));
    // Opening the camera shown in the second group focuses it there; nothing new is made.
    workspaceHooks().openCameraView(chunk->cameraAt(0));
    drainEvents();
    EXPECT_EQ(area().activeGroup(), &group(1));
    EXPECT_EQ(group(0).count() + group(1).count(), 3);
    EXPECT_TRUE(onToolbar("actionPhotoZoomIn"));

    // Moving a second photo over, then both back: the emptied group goes.
    tabMenu(group(0), 1, "Move to Other Tab Group");
    ASSERT_EQ(area().groupCount(), 2);
    EXPECT_EQ(texts(group(1)), (QStringList{"a.jpg", "b.jpg"}));
    tabMenu(group(1), 0, "Move to Other Tab Group");
    ASSERT_EQ(area().groupCount(), 2);
    tabMenu(group(1), 0, "Move to Other Tab Group");
    ASSERT_EQ(area().groupCount(), 1) << "the emptied group is removed";
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "a.jpg", "b.jpg"}));
    EXPECT_TRUE(group(0).active);
    EXPECT_EQ(currentPhotoViewCamera(), chunk->cameraAt(1)) << "the tab moved last is in front";
    // One group left: a move has nowhere to go but a new group.
    tabMenu(group(0), 2, "Move to Other Tab Group");
    EXPECT_EQ(area().groupCount(), 2);
    expectNoMessage();
}

// The ortho tab follows the document: another project loaded keeps it only for the new active
// chunk's raster (photo tabs of the old document close), the shown chunk removed hands it to the
// active chunk's raster, and a frame left without a raster closes it.
TEST_F(ViewTabs, TheOrthoTabFollowsTheDocumentAndClosesWithoutARaster) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(1, true);
    showCameraInNewTab(chunk->cameraAt(0));
    workspaceHooks().openComponentView(ItemModelWorkspace::TypeOrthomosaic, chunk);
    drainEvents();
    ASSERT_EQ(texts(group(0)), (QStringList{"Model", "a.jpg", "Ortho"}));
    auto* ortho = qobject_cast<OrthoView*>(area().orthoView());
    ASSERT_NE(ortho, nullptr);
    EXPECT_EQ(ortho->frame(), chunk->currentFrame());

    // Another document whose active chunk (the first, named by none) has an orthomosaic.
    auto next = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> kept = next->addChunk();
    kept->currentFrame()->setOrthomosaic(std::make_shared<Orthomosaic>());
    const std::shared_ptr<Chunk> second = next->addChunk();
    second->currentFrame()->setOrthomosaic(std::make_shared<Orthomosaic>());
    scene->setWorkspace(next);
    drainEvents();
    EXPECT_EQ(texts(group(0)), (QStringList{"Model", "Ortho"})) << "the old photos are gone";
    ASSERT_EQ(area().orthoView(), ortho);
    EXPECT_EQ(ortho->frame(), kept->currentFrame());

    // The shown chunk removed: the ortho tab shows the chunk that is active now.
    next->setActiveChunk(second);
    next->removeChunk(kept->key());
    drainEvents();
    ASSERT_EQ(area().orthoView(), ortho);
    EXPECT_EQ(ortho->frame(), second->currentFrame());

    // Its orthomosaic removed, the frame has no raster left: the tab closes.
    second->currentFrame()->removeOrthomosaic();
    drainEvents();
    EXPECT_EQ(area().orthoView(), nullptr);
    EXPECT_EQ(texts(group(0)), QStringList{"Model"});
}

// A DEM shown again, then its tab moved to a narrower second group, is still fitted to the view
// (showing the frame the view shows already leaves its layers, and so its fit, alone).
TEST_F(ViewTabs, TheOrthoTabStaysFittedWhenItsRasterIsShownAgainAndTheTabMoves) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(0);
    // 1024 x 128 cells of 1 m, no tile stored: its width decides the fit.
    auto dem = std::make_shared<Elevation>();
    dem->setSize(1024, 128);
    dem->setTileSize(256, 128);
    dem->setLevelCount(1);
    dem->setExtent({0, 128}, {1024, 0});
    dem->setRange(0, 100);
    chunk->currentFrame()->setElevation(dem);
    unmodified();
    const auto fit = [](const OrthoView& v) {
        return std::min(v.width() / 1024.0, v.height() / 128.0);
    };
    workspaceHooks().openComponentView(ItemModelWorkspace::TypeElevation, chunk);
    drainEvents();
    auto* ortho = qobject_cast<OrthoView*>(area().currentView());
    ASSERT_NE(ortho, nullptr);
    ASSERT_EQ(ortho->shownLayer(), OrthoView::LayerElevation);
    EXPECT_DOUBLE_EQ(ortho->zoom(), fit(*ortho));
    workspaceHooks().openComponentView(ItemModelWorkspace::TypeElevation, chunk);
    drainEvents();
    const int wide = ortho->width();
    tabMenu(group(0), 1, "Move to Other Tab Group");
    ASSERT_EQ(area().groupCount(), 2);
    ASSERT_LT(ortho->width(), wide);
    EXPECT_DOUBLE_EQ(ortho->zoom(), fit(*ortho));
    expectNoMessage();
}

// The darkest grey of the pixels inside `r` of the image.
int darkest(const QImage& image, const QRect& r) {
    int d = 255;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            d = std::min(d, qGray(image.pixel(x, y)));
        }
    }
    return d;
}

TEST_F(ViewTabs, TheInactiveGroupsSelectedTabIsDrawnDisabled) {
    const std::shared_ptr<Chunk> chunk = chunkOfPhotos(3);
    for (int i = 0; i < 3; ++i) {
        showCameraInNewTab(chunk->cameraAt(i));
    }
    drainEvents();
    // c.jpg and b.jpg moved to a second group, b.jpg in front there; a.jpg in front of the
    // first, which is active.
    tabMenu(group(0), 3, "Move to Other Tab Group");
    tabMenu(group(0), 2, "Move to Other Tab Group");
    ASSERT_EQ(area().groupCount(), 2);
    ASSERT_EQ(texts(group(1)), (QStringList{"c.jpg", "b.jpg"}));
    clickTab(group(0), 1);
    ASSERT_EQ(area().activeGroup(), &group(0));
    group(1).setCurrentIndex(1);
    drainEvents();
    ASSERT_EQ(area().activeGroup(), &group(0));

    // The text of a tab, as the picture of the whole area shows it: the darkest pixel of its
    // label's middle (the tab less its close button and margins).
    const auto label = [&](const QImage& shot, TabGroup& g, int index) {
        QRect r = g.tabBar()->tabRect(index);
        if (QWidget* button = closeButton(g, index)) {
            r.setRight(button->geometry().left() - 1);
        }
        r = r.adjusted(4, r.height() / 4, -4, -r.height() / 4);
        r.translate(g.tabBar()->mapTo(&area(), QPoint(0, 0)));
        const qreal ratio = shot.devicePixelRatio();
        return darkest(shot, QRect(r.topLeft() * ratio, r.size() * ratio));
    };
    struct Shot {
        int activeSelected;    // the active group's selected tab
        int inactiveSelected;  // the inactive group's selected tab
        int inactiveOther;     // a tab of the inactive group that is not selected
    };
    const auto take = [&](TabGroup& active, TabGroup& inactive, int inactiveOther) {
        const QImage shot = area().grab().toImage();
        if (const char* keep = std::getenv("ORB_VIEW_TABS_SHOTS")) {
            static int n = 0;
            shot.save(QString::fromUtf8(keep) + QStringLiteral("/area%1.png").arg(n++));
        }
        return Shot{label(shot, active, active.currentIndex()),
                    label(shot, inactive, inactive.currentIndex()),
                    label(shot, inactive, inactiveOther)};
    };
    const Shot first = take(group(0), group(1), 0);
    // Normal text is dark, disabled text light; every other tab is drawn as usual.
    EXPECT_LT(first.activeSelected, 100);
    EXPECT_GT(first.inactiveSelected, first.activeSelected + 40);
    EXPECT_LT(first.inactiveOther, 100);

    // A click on the second group's tab bar swaps the drawings.
    clickTab(group(1), 1);
    ASSERT_EQ(area().activeGroup(), &group(1));
    const Shot swapped = take(group(1), group(0), 0);
    EXPECT_LT(swapped.activeSelected, 100);
    EXPECT_GT(swapped.inactiveSelected, swapped.activeSelected + 40);
    EXPECT_LT(swapped.inactiveOther, 100);
}

}  // namespace view_tabs_test
}  // namespace orb
