// The photo view as a person uses it (Qt's offscreen platform): the geometry per orientation,
// a marker created by a click landing at the clicked pixel, a marker dragged beyond the photo's
// edge stored on the edge, bounded zoom, a camera without a size.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <sstream>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/photo_view.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_view_test {

class PhotoViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerDocumentComponents();
        workspace = std::make_shared<Workspace>();
        chunk = workspace->addChunk();
        frame = chunk->currentFrame();
        if (!frame) {
            frame = chunk->addFrame();
        }
        camera = frame->addCamera();
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setSize(400, 200, 0);
        camera->base()->setSensor(sensor);
    }

    // A shown 400 x 200 view of the camera at zoom 1: widget pixel = photo pixel.
    PhotoView& makeView(int w = 400, int h = 200) {
        view = std::make_unique<PhotoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(w, h);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setCamera(camera);
        view->onResetView();
        return *view;
    }

    // Opens the context menu at a widget point and triggers the entry named `text`.
    bool triggerContext(QPoint at, const QString& text) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view.get(), &e);
        for (QAction* a : view->contextMenu()->actions()) {
            if (a->text() == text && a->isEnabled()) {
                view->contextMenu()->hide();
                a->trigger();
                return true;
            }
        }
        view->contextMenu()->hide();
        return false;
    }

    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Camera> camera;
    std::unique_ptr<PhotoView> view;
};

TEST_F(PhotoViewTest, WidgetAndPhotoPointsRoundTripInEveryOrientation) {
    PhotoView& v = makeView();
    struct Case {
        int orientation;
        QPointF photo;     // the photo point ...
        QPointF expected;  // ... at this widget point (photo centre at the widget centre)
    };
    // The photo centre (200, 100) lies at the widget centre (200, 100); +10 photo x goes right,
    // left, down and up on the screen for codes 1, 3, 6 and 8.
    const Case cases[] = {
        {1, {210, 100}, {210.5, 100.5}},
        {3, {210, 100}, {190.5, 100.5}},
        {6, {210, 100}, {200.5, 110.5}},
        {8, {210, 100}, {200.5, 90.5}},
    };
    for (const auto& c : cases) {
        v.setOrientation(c.orientation);
        const QPointF w = v.imageToWidget(c.photo);
        EXPECT_NEAR(w.x(), c.expected.x(), 1e-4) << c.orientation;
        EXPECT_NEAR(w.y(), c.expected.y(), 1e-4) << c.orientation;
        const QPointF back = v.widgetToImage(QPointF(std::floor(w.x()), std::floor(w.y())));
        EXPECT_NEAR(back.x(), c.photo.x(), 1e-4) << c.orientation;
        EXPECT_NEAR(back.y(), c.photo.y(), 1e-4) << c.orientation;
    }
}

TEST_F(PhotoViewTest, AMarkerCreatedByAClickLandsAtTheClickedPixel) {
    PhotoView& v = makeView();
    ASSERT_FLOAT_EQ(v.zoom(), 1.0f);
    const QPoint click(123, 45);
    ASSERT_TRUE(triggerContext(click, "Create Marker"));
    const auto markers = frame->markers();
    ASSERT_EQ(markers.size(), 1u);
    ASSERT_TRUE(markers[0]->hasProjection(*camera, 0));
    const MarkerProjection p = markers[0]->projection(*camera, 0);
    EXPECT_TRUE(p.pinned);
    EXPECT_FLOAT_EQ(p.coord.x, 123);
    EXPECT_FLOAT_EQ(p.coord.y, 45);
    // Zoomed in twice about the centre, a second click still lands under the pointer.
    v.onZoomIn();
    v.onZoomIn();
    const QPoint second(300, 150);
    ASSERT_TRUE(triggerContext(second, "Create Marker"));
    const auto again = frame->markers();
    ASSERT_EQ(again.size(), 2u);
    const MarkerProjection q = again[1]->projection(*camera, 0);
    const QPointF w = v.imageToWidget(QPointF(q.coord.x, q.coord.y));
    EXPECT_LE(std::abs(w.x() - second.x()), 1.0);
    EXPECT_LE(std::abs(w.y() - second.y()), 1.0);
    // The marker under the pointer is found within 3 pixels and not at 5.
    EXPECT_EQ(v.markerAt(second + QPoint(2, -2)), again[1]);
    EXPECT_EQ(v.markerAt(second + QPoint(5, 0)), nullptr);
}

TEST_F(PhotoViewTest, AMarkerDraggedBeyondThePhotoIsStoredOnItsEdge) {
    PhotoView& v = makeView(600, 300);  // the 400 x 200 photo at zoom 1.5 fills the widget
    auto marker = frame->addMarker();
    MarkerProjection start;
    start.coord = {380, 20};
    marker->setProjection(*camera, start, 0);
    const QPoint beyond(599, 0);  // right of and above the photo after the pan below
    v.centerOn(390, 10);          // the photo's corner near the widget centre
    const QPoint from = v.imageToWidget(QPointF(380, 20)).toPoint();
    QTest::mouseMove(&v, from);
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_EQ(v.dragState(), PhotoView::DragMarker);
    QTest::mouseMove(&v, beyond);
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, beyond);
    const QPointF raw = v.widgetToImage(QPointF(beyond));
    ASSERT_GT(raw.x(), 400) << "the drop must lie beyond the right edge";
    ASSERT_LT(raw.y(), 0) << "and above the top edge";
    const MarkerProjection p = marker->projection(*camera, 0);
    EXPECT_FLOAT_EQ(p.coord.x, 400);
    EXPECT_FLOAT_EQ(p.coord.y, 0);
    EXPECT_TRUE(p.pinned);
    // Just inside, the drop is stored as it is.
    const QPoint inside = v.imageToWidget(QPointF(399, 1)).toPoint();
    QTest::mouseMove(&v, v.imageToWidget(QPointF(400, 0)).toPoint());
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier,
                      v.imageToWidget(QPointF(400, 0)).toPoint());
    QTest::mouseMove(&v, inside);
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, inside);
    const MarkerProjection q = marker->projection(*camera, 0);
    const QPointF expected = v.widgetToImage(QPointF(inside));
    EXPECT_FLOAT_EQ(q.coord.x, float(expected.x()));
    EXPECT_FLOAT_EQ(q.coord.y, float(expected.y()));
    EXPECT_LT(q.coord.x, 400);
    EXPECT_GT(q.coord.y, 0);
}

// A photo view gets its first camera before its tab lays it out (at 100 x 30 pixels): it still
// opens with the photo filling the view, the limiting side edge to edge and the other centred,
// and stays fitted through resizes until the user zooms.
TEST_F(PhotoViewTest, APhotoShownBeforeItsTabIsLaidOutOpensFittedToTheView) {
    auto sensor = chunk->addSensor();
    sensor->setSize(640, 480, 0);
    camera->base()->setSensor(sensor);
    typed_image<unsigned char> pixels(640, 480, 3);
    for (std::size_t y = 0; y < 480; ++y) {
        for (std::size_t x = 0; x < 640; ++x) {
            pixels.at(x, y, 0) = 200, pixels.at(x, y, 1) = 60, pixels.at(x, y, 2) = 40;
        }
    }
    (void)pixels.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream png;
    ASSERT_TRUE(writeImageU8(png, ImageFormat::PNG, pixels, TagMap()));
    auto photo = Photo::create();
    photo->setData(png.str());
    camera->setPhoto(photo, 0);
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* v = new PhotoView(&tab);
    v->setCamera(camera);
    layout->addWidget(v);
    tab.resize(800, 500);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ASSERT_EQ(v->size(), QSize(800, 500));
    EXPECT_NEAR(v->zoom(), 500 / 480.f, 1e-5);
    // The photo, 666.7 pixels wide, spans x 66.7 .. 733.3 and every row.
    const QImage shot = v->grab().toImage();
    auto isPhoto = [&](int x, int y) { return shot.pixel(x, y) == qRgb(200, 60, 40); };
    EXPECT_TRUE(isPhoto(400, 0));
    EXPECT_TRUE(isPhoto(400, 499));
    EXPECT_TRUE(isPhoto(68, 250));
    EXPECT_TRUE(isPhoto(732, 250));
    EXPECT_FALSE(isPhoto(65, 250));
    EXPECT_FALSE(isPhoto(735, 250));
    // The view's zoom is judged once the layout has given it the tab's new size.
    tab.resize(600, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->size() == QSize(600, 900); }, 60000));
    EXPECT_NEAR(v->zoom(), 600 / 640.f, 1e-5) << "a fitted photo follows the view's size";
    v->onZoomIn();
    const float zoomed = v->zoom();
    tab.resize(700, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->size() == QSize(700, 700); }, 60000));
    EXPECT_EQ(v->zoom(), zoomed) << "the user's zoom is kept";
}

TEST_F(PhotoViewTest, ZoomStaysWithinItsBounds) {
    PhotoView& v = makeView();
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(200, 100), v.mapToGlobal(QPointF(200, 100)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
    };
    for (int i = 0; i < 20; ++i) {
        wheel(1200);
    }
    EXPECT_EQ(v.zoom(), PhotoView::kMaxZoom);
    for (int i = 0; i < 40; ++i) {
        wheel(-1200);
    }
    EXPECT_EQ(v.zoom(), PhotoView::kMinZoom);
    EXPECT_GE(v.offsetX(), -1);
    EXPECT_LE(v.offsetX(), 1);
}

TEST_F(PhotoViewTest, ACameraWithoutASizeMapsToTheOriginAndAcceptsInput) {
    camera->base()->setSensor(nullptr);
    PhotoView& v = makeView();
    EXPECT_EQ(v.imageWidth(), 0);
    EXPECT_EQ(v.widgetToImage(QPointF(10, 10)), QPointF(0, 0));
    EXPECT_EQ(v.imageToWidget(QPointF(10, 10)), QPointF(0, 0));
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    v.onZoomIn();
    v.repaint();
    EXPECT_TRUE(std::isfinite(v.zoom()));
    EXPECT_FALSE(triggerContext(QPoint(10, 10), "Create Marker"));
    EXPECT_TRUE(frame->markers().empty());
}

// The stored mask as rows of bytes, empty without one.
typed_image<unsigned char> storedMask(const Camera& camera) {
    const auto m = camera.mask(0);
    return m ? m->image() : typed_image<unsigned char>();
}

// True when the mask is 0 exactly on the pixels of the rectangles [x0, x1) x [y0, y1).
bool masksExactly(const typed_image<unsigned char>& m, std::vector<QRect> masked) {
    if (m.width != 400 || m.height != 200) {
        return false;
    }
    for (std::size_t y = 0; y < m.height; ++y) {
        for (std::size_t x = 0; x < m.width; ++x) {
            bool in = false;
            for (const QRect& r : masked) {
                in = in || r.contains(int(x), int(y));
            }
            if (m.at(x, y, 0) != (in ? 0 : 255)) {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(m.at(x, y, 0));
                return false;
            }
        }
    }
    return true;
}

void dragRect(PhotoView& v, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseMove(&v, from);
    QTest::mousePress(&v, Qt::LeftButton, mods, from);
    QTest::mouseMove(&v, to);
    QTest::mouseRelease(&v, Qt::LeftButton, mods, to);
}

TEST_F(PhotoViewTest, ARectangleSelectionMasksExactlyTheSelectedPixels) {
    PhotoView& v = makeView();
    v.onToolSelectRect();
    // Widget pixel = photo pixel: the drag from (50, 40) to (150, 90) selects columns 50..149
    // and rows 40..89.
    dragRect(v, {50, 40}, {150, 90});
    ASSERT_FALSE(v.selection().empty());
    v.onSelectionAdd();
    EXPECT_TRUE(v.selection().empty());
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(50, 40, 100, 50)}));
    // A second rectangle with Ctrl joins the first selection; Subtract takes both out again
    // where they overlap the masked area.
    dragRect(v, {300, 10}, {320, 30});
    dragRect(v, {100, 60}, {120, 190}, Qt::ControlModifier);
    v.onSelectionAdd();
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(50, 40, 100, 50), QRect(300, 10, 20, 20),
                                                   QRect(100, 60, 20, 130)}));
    dragRect(v, {-5, -5}, {405, 50});  // (QTest reads (0, 0) as the centre)
    v.onSelectionSubtract();
    EXPECT_TRUE(
        masksExactly(storedMask(*camera), {QRect(50, 50, 100, 40), QRect(100, 60, 20, 130)}));
    // Undo brings the masks back one by one; Redo takes the subtraction again.
    v.onEditUndo();
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(50, 40, 100, 50), QRect(300, 10, 20, 20),
                                                   QRect(100, 60, 20, 130)}));
    v.onEditUndo();
    v.onEditUndo();
    EXPECT_EQ(camera->mask(0), nullptr);
    EXPECT_FALSE(v.canUndo());
    v.onEditRedo();
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(50, 40, 100, 50)}));
}

TEST_F(PhotoViewTest, ARectangleOfFourPixelsOrLessSelectsNothing) {
    PhotoView& v = makeView();
    v.onToolSelectRect();
    struct Case {
        QPoint to;
        bool selects;
    };
    // From (100, 100): 5 pixels in x and y is just enough; 4 in either is not.
    for (const Case c :
         {Case{{105, 105}, true}, Case{{104, 120}, false}, Case{{120, 104}, false}}) {
        dragRect(v, {100, 100}, c.to);
        EXPECT_EQ(!v.selection().empty(), c.selects) << c.to.x() << ", " << c.to.y();
    }
}

TEST_F(PhotoViewTest, AFailedCombinationKeepsTheOldMask) {
    PhotoView& v = makeView();
    v.onToolSelectRect();
    dragRect(v, {10, 10}, {60, 60});
    v.onSelectionAdd();
    ASSERT_TRUE(masksExactly(storedMask(*camera), {QRect(10, 10, 50, 50)}));
    // Rasters that cannot be allocated: the combination reports failure with no outlines.
    v.combineOutlines = [](const PhotoView::Outlines&, const PhotoView::Outlines&,
                           PhotoView::Outlines& out, int, vector2<int>, vector2<int>) {
        out.clear();
        return false;
    };
    dragRect(v, {200, 100}, {250, 150});
    for (auto command : {&PhotoView::onSelectionAdd, &PhotoView::onSelectionSubtract}) {
        (v.*command)();
        EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(10, 10, 50, 50)}));
        EXPECT_FALSE(v.selection().empty());
    }
    EXPECT_EQ(v.maskOutlines().size(), 1u);
}

TEST_F(PhotoViewTest, AStoredMaskOfAnotherSizeIsNeverOverwritten) {
    typed_image<unsigned char> small(10, 10, 1);
    for (std::size_t i = 0; i < 100; ++i) {
        small.at(i % 10, i / 10, 0) = (i % 3) ? 255 : 0;
    }
    auto mask = std::make_shared<Mask>();
    mask->setImage(small);
    camera->setMask(mask, 0);
    PhotoView& v = makeView();
    EXPECT_TRUE(v.maskSizeMismatch());
    EXPECT_TRUE(v.maskOutlines().empty());
    v.onToolSelectRect();
    dragRect(v, {10, 10}, {60, 60});
    v.onSelectionAdd();
    v.onInvertMask();
    v.onResetMask();
    const auto kept = storedMask(*camera);
    ASSERT_EQ(kept.width, 10u);
    ASSERT_EQ(kept.height, 10u);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(kept.at(i % 10, i / 10, 0), (i % 3) ? 255 : 0);
    }
    EXPECT_FALSE(v.canUndo());
}

TEST_F(PhotoViewTest, InvertMaskTwiceGivesTheSameMaskedPixels) {
    PhotoView& v = makeView();
    v.onInvertMask();  // no mask: the whole photo becomes masked
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(0, 0, 400, 200)}));
    v.onResetMask();
    v.onToolSelectRect();
    dragRect(v, {-5, -5}, {80, 205});
    v.onSelectionAdd();
    v.onInvertMask();
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(80, 0, 320, 200)}));
    v.onInvertMask();
    EXPECT_TRUE(masksExactly(storedMask(*camera), {QRect(0, 0, 80, 200)}));
}

TEST_F(PhotoViewTest, TheMaskedAreaIsShadedAndAnotherPhotoForgetsTheHistory) {
    PhotoView& v = makeView();
    v.onToolSelectRect();
    dragRect(v, {100, 50}, {200, 150});
    v.onSelectionAdd();
    QImage shot = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grey page of a photo without pixels, darkened by half inside the masked area.
    const int outside = qRed(shot.pixel(50, 20));
    const int inside = qRed(shot.pixel(150, 100));
    EXPECT_NEAR(inside, outside / 2, 2);
    EXPECT_EQ(qRed(shot.pixel(98, 100)), outside);
    v.showMask = false;
    shot = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(qRed(shot.pixel(150, 100)), outside);
    ASSERT_TRUE(v.canUndo());
    v.setCamera(camera);
    EXPECT_FALSE(v.canUndo());
    EXPECT_EQ(v.maskOutlines().size(), 1u);  // the stored mask is shown again
}

// The menu entries of a context request at a widget point, by text, and the submenu's entries.
struct MenuEntries {
    std::map<QString, QAction*> top;
    std::vector<QAction*> place;  // the "Place Marker" submenu
};

MenuEntries openMenu(PhotoView& v, QPoint at) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, v.mapToGlobal(at));
    QApplication::sendEvent(&v, &e);
    v.contextMenu()->hide();
    MenuEntries out;
    for (QAction* a : v.contextMenu()->actions()) {
        if (a->text().isEmpty()) {
            continue;
        }
        out.top[a->text()] = a;
        if (a->menu()) {
            for (QAction* s : a->menu()->actions()) {
                out.place.push_back(s);
            }
        }
    }
    return out;
}

TEST_F(PhotoViewTest, TheMarkerMenuOffersWhatTheProjectionAllows) {
    PhotoView& v = makeView();
    auto marker = frame->addMarker();
    MarkerProjection pr;
    pr.coord = {100, 50};
    pr.pinned = true;
    marker->setProjection(*camera, pr, 0);
    // Pinned: Remove and Unpin; unpinning offers Pin.
    auto menu = openMenu(v, {100, 50});
    EXPECT_TRUE(menu.top.count("Remove Marker"));
    ASSERT_TRUE(menu.top.count("Unpin Marker"));
    EXPECT_FALSE(menu.top.count("Pin Marker"));
    menu.top["Unpin Marker"]->trigger();
    EXPECT_FALSE(marker->projection(*camera, 0).pinned);
    menu = openMenu(v, {103, 47});  // 3 pixels away: still the marker
    ASSERT_TRUE(menu.top.count("Pin Marker"));
    menu.top["Pin Marker"]->trigger();
    EXPECT_TRUE(marker->projection(*camera, 0).pinned);
    EXPECT_FLOAT_EQ(marker->projection(*camera, 0).coord.x, 100);
    // Rename: the entered text becomes the label; cancelling keeps it.
    v.askText = [](const QString& title, const QString&, QString& text) {
        EXPECT_EQ(title, "Rename Marker");
        text = "gcp 7";
        return true;
    };
    openMenu(v, {100, 50}).top["Rename..."]->trigger();
    EXPECT_EQ(marker->base()->label(), "gcp 7");
    v.askText = [](const QString&, const QString&, QString& text) {
        text = "lost";
        return false;
    };
    openMenu(v, {100, 50}).top["Rename..."]->trigger();
    EXPECT_EQ(marker->base()->label(), "gcp 7");
    // 4 pixels away: the menu without a marker; Clear Markers removes the projection only.
    menu = openMenu(v, {104, 50});
    EXPECT_TRUE(menu.top.count("Create Marker"));
    menu.top["Clear Markers"]->trigger();
    EXPECT_FALSE(marker->hasProjection(*camera, 0));
    EXPECT_EQ(frame->markers().size(), 1u);
}

TEST_F(PhotoViewTest, PlaceMarkerListsFiftyMarkersThenMoreAndPinsAtTheClick) {
    PhotoView& v = makeView();
    std::vector<std::shared_ptr<Marker>> markers;
    for (int i = 0; i < 51; ++i) {
        markers.push_back(frame->addMarker());
    }
    auto menu = openMenu(v, {30, 40});
    // 50 markers, a separator and "More...".
    ASSERT_EQ(menu.place.size(), 52u);
    EXPECT_EQ(menu.place[0]->text(), QString::fromStdString(markers[0]->base()->label()));
    EXPECT_EQ(menu.place.back()->text(), "More...");
    menu.place[1]->trigger();
    ASSERT_TRUE(markers[1]->hasProjection(*camera, 0));
    EXPECT_TRUE(markers[1]->projection(*camera, 0).pinned);
    EXPECT_FLOAT_EQ(markers[1]->projection(*camera, 0).coord.x, 30);
    EXPECT_FLOAT_EQ(markers[1]->projection(*camera, 0).coord.y, 40);
    // "More..." asks among all 50 still without a projection here.
    std::size_t offered = 0;
    v.chooseMarker = [&](const std::vector<std::shared_ptr<Marker>>& open) {
        offered = open.size();
        return open.back();
    };
    menu = openMenu(v, {60, 70});
    ASSERT_EQ(menu.place.size(), 50u);  // now exactly 50 qualify: no "More..."
    v.contextMenu()->hide();
    frame->addMarker();
    menu = openMenu(v, {60, 70});
    ASSERT_EQ(menu.place.back()->text(), "More...");
    menu.place.back()->trigger();
    EXPECT_EQ(offered, 51u);
    EXPECT_TRUE(frame->markers().back()->hasProjection(*camera, 0));
    // Outside the photo the submenu and Create Marker are disabled; on its edge enabled.
    v.resize(500, 200);
    v.onResetView();
    const QPoint outside = v.imageToWidget(QPointF(-10, 100)).toPoint();
    menu = openMenu(v, outside);
    EXPECT_FALSE(menu.top["Create Marker"]->isEnabled());
    EXPECT_FALSE(menu.top["Place Marker"]->isEnabled());
}

TEST_F(PhotoViewTest, MarkersAreDrawnWithTheirLabelsByState) {
    PhotoView& v = makeView();
    auto pinned = frame->addMarker();
    pinned->setProjection(*camera, {{100, 100}, true}, 0);
    auto automatic = frame->addMarker();
    automatic->setProjection(*camera, {{300, 100}, false}, 0);
    const QImage shot = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(104, 100), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(304, 100), qRgb(0, 128, 255));
    // The label box starts 20 pixels right of the marker, above it.
    const auto labelFill = [&](int x0, int y0) {
        int n = 0;
        for (int y = y0 - 20; y < y0; ++y) {
            for (int x = x0 + 18; x < x0 + 40; ++x) {
                n += shot.pixel(x, y) == qRgb(255, 255, 220);
            }
        }
        return n;
    };
    EXPECT_GT(labelFill(100, 100), 20);
    EXPECT_GT(labelFill(300, 100), 20);
    EXPECT_EQ(labelFill(200, 150), 0);
}

TEST_F(PhotoViewTest, NextAndPreviousMarkerWrapAround) {
    PhotoView& v = makeView();
    const float xs[] = {50, 200, 350};
    std::vector<std::shared_ptr<Marker>> markers;
    for (float x : xs) {
        auto m = frame->addMarker();
        MarkerProjection pr;
        pr.coord = {x, 100};
        m->setProjection(*camera, pr, 0);
    }
    v.centerOn(350, 100);
    v.onMarkerNext();
    EXPECT_FLOAT_EQ(v.offsetX(), 1 - 2 * 50 / 400.f);
    v.onMarkerPrev();
    EXPECT_FLOAT_EQ(v.offsetX(), 1 - 2 * 350 / 400.f);
    v.onMarkerPrev();
    EXPECT_FLOAT_EQ(v.offsetX(), 1 - 2 * 200 / 400.f);
}

TEST_F(PhotoViewTest, TheMaskMenuOffersTheToolsAndMaskCommands) {
    PhotoView& v = makeView();
    v.onToolWand();
    auto menu = openMenu(v, {30, 40});
    for (const char* text : {"Add Selection", "Subtract Selection", "Invert Selection",
                             "Navigation", "Rectangle Selection", "Intelligent Scissors",
                             "Intelligent Paint", "Magic Wand", "Invert Mask", "Reset Mask"}) {
        EXPECT_TRUE(menu.top.count(text)) << text;
    }
    EXPECT_FALSE(menu.top.count("Create Marker"));
    EXPECT_TRUE(menu.top["Magic Wand"]->isChecked());
    EXPECT_FALSE(menu.top["Add Selection"]->isEnabled());
    menu.top["Intelligent Scissors"]->trigger();
    EXPECT_EQ(v.tool(), PhotoView::ToolScissors);
}

}  // namespace photo_view_test
}  // namespace orb
