// The photo view of the program's own window as a person uses it: a photo opened from the
// Workspace pane, then
// - Place Marker > More... of its context menu (more markers than the submenu lists): the marker
//   choice lists the markers not yet placed in natural order, OK stays greyed out until one is
//   picked, the chosen marker lands pinned where the menu was opened and is drawn there; Cancel
//   places nothing;
// - the magic wand's drop-down on the toolbar: its button selects the wand, its arrow opens the
//   one entry "Options...", whose dialog's tolerance then widens what the next wand click takes;
//   the toolbar filled again keeps the one button.

#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWidgetAction>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/window_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_pane.h"
#include "gui/photo_view/photo_view.h"
#include "image/processing/polygon_fill.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_view_roads_test {

using testing::drainEvents;
using testing::press;
using testing::WhenShown;

constexpr int kWidth = 400, kHeight = 300;
// The photo's two parts: x below kSplit at kLeftGrey, the rest at kRightGrey. The wand's
// default tolerance (16) stays inside a part; the widest one (99) takes both.
constexpr int kSplit = 150;
constexpr unsigned char kLeftGrey = 100, kRightGrey = 125;
constexpr int kMarkers = PhotoView::kPlaceMenuLimit + 1;

typed_image<unsigned char> twoGreysPhoto() {
    typed_image<unsigned char> image(kWidth, kHeight, 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.at(std::size_t(x), std::size_t(y), c) = x < kSplit ? kLeftGrey : kRightGrey;
            }
        }
    }
    return image;
}

// Photo pixels inside the outlines (even-odd; the fill marks the pixels outside).
int pixelsInside(const PhotoView::Outlines& outlines) {
    std::vector<unsigned char> raster(std::size_t(kWidth) * kHeight, 0);
    fillPolygons(outlines, raster.data(), kWidth, kWidth, kHeight, 255);
    return int(std::count(raster.begin(), raster.end(), 0));
}

class PhotoViewRoad : public testing::WindowFixture {
  protected:
    // One camera "IMG_1.JPG" of a kWidth x kHeight sensor with the two-greys photo and
    // kMarkers markers "target N", labelled from kMarkers down to 1 in the frame's order.
    void SetUp() override {
        WindowFixture::SetUp();
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        const std::shared_ptr<Frame> frame =
            chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setLabel("IMG_1.JPG");
        base->setSensor(sensor);
        camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->setImage(twoGreysPhoto()));
        camera->setPhoto(photo, 0);
        for (int n = kMarkers; n >= 1; --n) {
            chunk->addMarker()->setLabel("target " + std::to_string(n));
        }
        (void)settled();
    }

    // Opens the photo as a person does: its row in the Workspace pane clicked, then Enter.
    PhotoView* openPhoto() {
        QTreeView& tree = *window->workspacePane()->tree();
        const QModelIndex row = testing::firstRowOfKind(tree, ItemModelWorkspace::TypeCamera);
        EXPECT_TRUE(row.isValid());
        tree.scrollTo(row);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(row).center());
        QTest::keyClick(&tree, Qt::Key_Return);
        drainEvents();
        for (PhotoView* view : window->findChildren<PhotoView*>()) {
            if (view->isVisible() && view->camera() == camera) {
                return view;
            }
        }
        ADD_FAILURE() << "no photo view shows the camera";
        return nullptr;
    }

    // Opens the photo's context menu at `at` (the event a right click there sends) and chooses
    // Place Marker > More... (the submenu's last entry, reached with the Up key, as the long
    // submenu may scroll).
    void placeMarkerMore(PhotoView& view, QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.mapToGlobal(at));
        QCoreApplication::sendEvent(&view, &event);
        QMenu* menu = view.contextMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        QAction* place = testing::menuEntry(*menu, {QStringLiteral("Place Marker")});
        ASSERT_NE(place, nullptr);
        ASSERT_TRUE(place->isEnabled());
        QMenu* sub = place->menu();
        ASSERT_NE(sub, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(place).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }));
        ASSERT_EQ(sub->actions().back()->text(), QStringLiteral("More..."));
        QTest::keyClick(sub, Qt::Key_Up);
        ASSERT_EQ(sub->activeAction(), sub->actions().back());
        QTest::keyClick(sub, Qt::Key_Return);
        drainEvents();
    }

    // The markers with a projection on the shown photo, by label.
    std::vector<std::string> placed() const {
        std::vector<std::string> labels;
        for (const std::shared_ptr<Marker>& m : camera->frame()->markers()) {
            if (m->hasProjection(*camera, 0)) {
                labels.push_back(m->base()->label());
            }
        }
        return labels;
    }

    std::shared_ptr<Camera> camera;
};

// The rows of the marker choice, in the order shown.
std::vector<std::string> listed(QDialog& dialog) {
    std::vector<std::string> rows;
    if (auto* list = dialog.findChild<QListWidget*>("listMarkers")) {
        for (int i = 0; i < list->count(); ++i) {
            rows.push_back(list->item(i)->text().toStdString());
        }
    }
    return rows;
}

// Clicks the row of that label.
void pickMarker(QDialog& dialog, const char* label) {
    auto* list = dialog.findChild<QListWidget*>("listMarkers");
    ASSERT_NE(list, nullptr);
    const QList<QListWidgetItem*> found =
        list->findItems(QString::fromLatin1(label), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << label;
    list->scrollToItem(found.front());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found.front()).center());
}

bool okEnabled(QDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    return box != nullptr && box->button(QDialogButtonBox::Ok)->isEnabled();
}

TEST_F(PhotoViewRoad, MoreOpensTheMarkerChoiceAndPlacesTheChosenMarkerWhereClicked) {
    PhotoView* view = openPhoto();
    ASSERT_NE(view, nullptr);
    const QPointF target(120, 80);  // photo pixels
    const QPoint at = view->imageToWidget(target).toPoint();
    const QPointF clicked = view->widgetToImage(at);

    // Cancel: nothing placed.
    std::vector<std::string> rows;
    bool okBeforePick = true;
    {
        WhenShown choice("SelectMarkerDialog", [&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Select Marker");
            EXPECT_EQ(d.parentWidget(), view);
            rows = listed(d);
            okBeforePick = okEnabled(d);
            press(d, QDialogButtonBox::Cancel);
        });
        ASSERT_NO_FATAL_FAILURE(placeMarkerMore(*view, at));
        EXPECT_EQ(choice.seen, 1);
    }
    ASSERT_EQ(rows.size(), std::size_t(kMarkers));
    // Natural order: 2 before 10, whatever the frame's order.
    EXPECT_EQ(rows[0], "target 1");
    EXPECT_EQ(rows[1], "target 2");
    EXPECT_EQ(rows[9], "target 10");
    EXPECT_EQ(rows.back(), "target " + std::to_string(kMarkers));
    EXPECT_FALSE(okBeforePick);
    EXPECT_TRUE(placed().empty());
    EXPECT_FALSE(window->documentModified());

    // OK with "target 7": pinned at the point the menu was opened on.
    bool okAfterPick = false;
    {
        WhenShown choice("SelectMarkerDialog", [&](QDialog& d) {
            pickMarker(d, "target 7");
            okAfterPick = okEnabled(d);
            press(d, QDialogButtonBox::Ok);
        });
        ASSERT_NO_FATAL_FAILURE(placeMarkerMore(*view, at));
        EXPECT_EQ(choice.seen, 1);
    }
    EXPECT_TRUE(okAfterPick);
    ASSERT_EQ(placed(), std::vector<std::string>{"target 7"});
    std::shared_ptr<Marker> seven;
    for (const std::shared_ptr<Marker>& m : camera->frame()->markers()) {
        if (m->base()->label() == "target 7") {
            seven = m;
        }
    }
    ASSERT_NE(seven, nullptr);
    const MarkerProjection projection = seven->projection(*camera, 0);
    EXPECT_TRUE(projection.pinned);
    EXPECT_NEAR(projection.coord.x, clicked.x(), 1e-3);
    EXPECT_NEAR(projection.coord.y, clicked.y(), 1e-3);
    EXPECT_TRUE(window->documentModified());
    expectNoMessage();

    // On the screen: the pinned marker's green mark beside the point.
    drainEvents();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint mark = view->mapTo(window.get(), at + QPoint(4, 0));
    EXPECT_EQ(shot.pixel(mark), qRgb(0, 255, 0)) << std::hex << shot.pixel(mark);
    const QPoint away = view->mapTo(window.get(), at + QPoint(-40, 40));
    EXPECT_NE(shot.pixel(away), qRgb(0, 255, 0));
}

// The tab of that text, clicked in its tab bar.
void clickTab(QWidget& window, const QString& text) {
    for (QTabBar* bar : window.findChildren<QTabBar*>()) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabText(i) == text && bar->isVisible()) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
                drainEvents();
                return;
            }
        }
    }
    ADD_FAILURE() << "no tab " << text.toStdString();
}

TEST_F(PhotoViewRoad, TheWandsDropDownSelectsTheToolAndItsOptionsWidenWhatItTakes) {
    PhotoView* view = openPhoto();
    ASSERT_NE(view, nullptr);
    QToolBar& bar = *window->toolbar();
    QAction* wand = mainActions().action("actionPhotoToolWand");
    // The wand is on the toolbar only as its drop-down.
    EXPECT_FALSE(bar.actions().contains(wand));
    auto* dropDown = bar.findChild<QWidgetAction*>("wandWidgetAction");
    ASSERT_NE(dropDown, nullptr);
    EXPECT_TRUE(bar.actions().contains(dropDown));
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(dropDown));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(button->iconSize(), bar.iconSize());

    // The button itself: the wand tool; a click on the left part takes that part.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    drainEvents();
    EXPECT_EQ(view->tool(), PhotoView::ToolWand);
    EXPECT_TRUE(wand->isChecked());
    const QPoint left = view->imageToWidget(QPointF(50, 150)).toPoint();
    QTest::mouseClick(view, Qt::LeftButton, {}, left);
    EXPECT_NEAR(pixelsInside(view->selection()), kSplit * kHeight, kHeight * 2);

    // Its arrow: the menu of the one entry "Options...", whose dialog sets the widest tolerance.
    QStringList entries;
    int dialogs = 0;
    int widest = -1;
    // The room its window leaves beside the title, in the title bar's font.
    int titleRoom = -1;
    const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    WhenShown options(testing::OfClass{"orb::MagicWandDialog"}, [&](QDialog& d) {
        ++dialogs;
        EXPECT_EQ(d.windowTitle(), "Magic Wand Options");
        titleRoom = d.width() - titleFont.horizontalAdvance(d.windowTitle());
        auto* slider = d.findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->value(), PhotoView::kDefaultWandTolerance);
        widest = slider->maximum();
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_End);
        press(d, QDialogButtonBox::Ok);
    });
    const bool opened = testing::withPopupMenu(
        [&] {
            QTest::mouseClick(button, Qt::LeftButton, {},
                              QPoint(button->width() - 3, button->height() / 2));
        },
        [&](QMenu& menu) {
            entries = testing::menuTexts(menu);
            ASSERT_EQ(menu.actions().size(), 1);
            QTest::mouseClick(&menu, Qt::LeftButton, {},
                              menu.actionGeometry(menu.actions().front()).center());
        });
    ASSERT_TRUE(opened) << "the arrow opened no menu";
    EXPECT_EQ(entries, QStringList{QStringLiteral("Options...")});
    EXPECT_EQ(dialogs, 1);
    // A title bar shows the whole title only with room for its icon and close button beside it
    // (each about a line high): a narrower window gets it cut ("Magic... ptions").
    EXPECT_GE(titleRoom, 3 * titleFont.height()) << "title font height " << titleFont.height();
    EXPECT_EQ(widest, 99);
    EXPECT_EQ(view->wandTolerance, widest);
    EXPECT_EQ(view->tool(), PhotoView::ToolWand);
    QTest::mouseClick(view, Qt::LeftButton, {}, left);
    EXPECT_EQ(pixelsInside(view->selection()), kWidth * kHeight);

    // Away to the 3D view and back: the photo toolbar again, with the same one drop-down.
    clickTab(*window, QStringLiteral("Model"));
    EXPECT_FALSE(button->isVisible());
    clickTab(*window, QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(bar.findChildren<QToolButton*>("wandToolButton").size(), 1);
    EXPECT_EQ(bar.findChildren<QMenu*>("wandMenu").size(), 1);
    EXPECT_EQ(bar.widgetForAction(dropDown), button);
    EXPECT_TRUE(button->isVisible());
    expectNoMessage();
}

}  // namespace photo_view_roads_test
}  // namespace orb
