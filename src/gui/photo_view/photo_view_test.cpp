// The photo view as a person uses it (Qt's offscreen platform): the geometry per orientation,
// a marker created by a click landing at the clicked pixel, a marker dragged beyond the photo's
// edge stored on the edge, bounded zoom, a camera without a size.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "gui/models/scene.h"
#include "gui/photo_view/photo_view.h"
#include "gui/photo_view/testing/photo_test_support.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_view_test {

class PhotoViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensurePhotoApplication();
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

}  // namespace photo_view_test
}  // namespace orb
