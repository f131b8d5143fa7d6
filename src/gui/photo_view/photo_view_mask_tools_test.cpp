// The photo view's mask tools as a person uses them (Qt's offscreen platform, QTest clicks):
// the magic wand on a uniform region, the intelligent scissors around a square (straight and
// edge-following), intelligent paint, Escape and Space.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "gui/models/testing/gui_test_support.h"
#include "gui/photo_view/photo_view.h"
#include "image/processing/polygon_fill.h"

namespace orb {
namespace photo_view_mask_tools_test {

constexpr int kWidth = 400, kHeight = 200;
// The square of the test photo: [kLeft, kRight) x [kTop, kBottom), dark on a light page.
constexpr int kLeft = 100, kRight = 200, kTop = 50, kBottom = 150;

bool inSquare(int x, int y) {
    return x >= kLeft && x < kRight && y >= kTop && y < kBottom;
}

typed_image<unsigned char> squarePhoto() {
    typed_image<unsigned char> img(kWidth, kHeight, 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                img.at(std::size_t(x), std::size_t(y), c) = inSquare(x, y) ? 40 : 200;
            }
        }
    }
    return img;
}

// Pixels inside outlines (even-odd), as a raster of 0 (inside) and 255.
std::vector<unsigned char> rasterOf(const PhotoView::Outlines& outlines) {
    std::vector<unsigned char> r(std::size_t(kWidth) * kHeight);
    fillPolygons(outlines, r.data(), kWidth, kWidth, kHeight, 255);
    return r;
}

// Pixels where the raster's inside differs from the square.
int mismatchWithSquare(const std::vector<unsigned char>& r) {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bad += (r[std::size_t(y) * kWidth + x] == 0) != inSquare(x, y);
        }
    }
    return bad;
}

class PhotoMaskTools : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerDocumentComponents();
        chunk = Chunk::create();
        frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        ASSERT_TRUE(photo->setImage(squarePhoto()));
        camera->setPhoto(photo, 0);
        // At zoom 1 with a widget of the photo's size, widget pixel = photo pixel.
        view = std::make_unique<PhotoView>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kWidth, kHeight);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setCamera(camera);
        view->onResetView();
        ASSERT_FLOAT_EQ(view->zoom(), 1.0f);
    }

    void click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(view.get(), Qt::LeftButton, modifiers, at);
    }

    // The camera's stored mask as 0 (masked) / 255 values, row-major; empty without a mask.
    std::vector<unsigned char> storedMask() const {
        const auto m = camera->mask(0);
        if (!m) {
            return {};
        }
        const auto img = m->image();
        std::vector<unsigned char> out(img.width * img.height);
        for (std::size_t y = 0; y < img.height; ++y) {
            for (std::size_t x = 0; x < img.width; ++x) {
                out[y * img.width + x] = img.at(x, y, 0);
            }
        }
        return out;
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Camera> camera;
    std::unique_ptr<PhotoView> view;
};

TEST_F(PhotoMaskTools, WandClickOnUniformRegionMasksExactlyThatRegion) {
    view->onToolWand();
    click({150, 100});
    ASSERT_FALSE(view->selection().empty());
    EXPECT_EQ(mismatchWithSquare(rasterOf(view->selection())), 0);
    view->onSelectionAdd();
    const auto mask = storedMask();
    ASSERT_EQ(mask.size(), std::size_t(kWidth) * kHeight);
    EXPECT_EQ(mismatchWithSquare(mask), 0);
    EXPECT_TRUE(view->selection().empty());
    // Undo gives the photo back without its mask.
    view->onEditUndo();
    EXPECT_FALSE(camera->mask(0));
}

TEST_F(PhotoMaskTools, WandWithCtrlAddsAndWithoutReplaces) {
    view->onToolWand();
    click({150, 100});
    // The page around the square, added with Ctrl: the selection covers the whole photo.
    click({10, 10}, Qt::ControlModifier);
    const auto both = rasterOf(view->selection());
    EXPECT_EQ(std::count(both.begin(), both.end(), 0), kWidth * kHeight);
    // Without Ctrl the page alone: everything but the square.
    click({10, 10});
    const auto page = rasterOf(view->selection());
    EXPECT_EQ(mismatchWithSquare(page), kWidth * kHeight);
    // Outside the photo (the widget is wider than the photo here) the selection empties.
    view->resize(kWidth + 100, kHeight);
    view->onResetView();
    const QPointF outside = view->imageToWidget(QPointF(-20, 100));
    ASSERT_GE(outside.x(), 0);
    click(outside.toPoint());
    EXPECT_TRUE(view->selection().empty());
}

TEST_F(PhotoMaskTools, StraightScissorsAroundSquareSelectIt) {
    view->onToolScissors();
    const QPoint corners[] = {{kLeft, kTop}, {kRight, kTop}, {kRight, kBottom}, {kLeft, kBottom}};
    for (const QPoint& p : corners) {
        click(p);
    }
    EXPECT_EQ(view->scissorsPoints().size(), 4u);
    EXPECT_EQ(view->dragState(), PhotoView::DragScissors);
    // Within 4 widget pixels of the first point (3 away): closes.
    click({kLeft + 3, kTop - 3});
    EXPECT_TRUE(view->scissorsPoints().empty());
    EXPECT_EQ(view->dragState(), PhotoView::DragNone);
    ASSERT_EQ(view->selection().size(), 1u);
    EXPECT_EQ(mismatchWithSquare(rasterOf(view->selection())), 0);
}

TEST_F(PhotoMaskTools, ScissorsCloseOnlyWithThreePointsAndNearTheFirst) {
    view->onToolScissors();
    click({kLeft, kTop});
    click({kRight, kTop});
    // Two points: a click on the first adds a third instead of closing.
    click({kLeft + 1, kTop + 1});
    EXPECT_EQ(view->scissorsPoints().size(), 3u);
    EXPECT_TRUE(view->selection().empty());
    // Four widget pixels away is not near enough.
    click({kLeft + 4, kTop});
    EXPECT_EQ(view->scissorsPoints().size(), 4u);
    // Escape turns the outline of at least 3 points into the selection.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->scissorsPoints().empty());
    EXPECT_EQ(view->selection().size(), 1u);
    // A tool change drops an unfinished outline but keeps the selection.
    click({10, 10});
    click({20, 10});
    view->onToolWand();
    EXPECT_TRUE(view->scissorsPoints().empty());
}

TEST_F(PhotoMaskTools, EdgeFollowingScissorsTraceTheSquareFromRoughClicks) {
    view->onToolScissors();
    // Clicks a few pixels off the square's corners; with Ctrl the segments follow its edges.
    const QPoint clicks[] = {{kLeft - 3, kTop + 2},
                             {kRight + 2, kTop - 3},
                             {kRight - 2, kBottom + 3},
                             {kLeft + 3, kBottom - 2}};
    for (const QPoint& p : clicks) {
        click(p, Qt::ControlModifier);
    }
    click(clicks[0] + QPoint(1, 1), Qt::ControlModifier);
    ASSERT_EQ(view->selection().size(), 1u);
    const auto r = rasterOf(view->selection());
    // The outline runs along the square's borders: a couple of pixels off at most per side,
    // far less than the straight polygon through the clicks would be.
    EXPECT_LT(mismatchWithSquare(r), 4 * 100 * 2);
    int inside = 0;
    for (int y = kTop + 3; y < kBottom - 3; ++y) {
        for (int x = kLeft + 3; x < kRight - 3; ++x) {
            inside += r[std::size_t(y) * kWidth + x] == 0;
        }
    }
    EXPECT_EQ(inside, (kRight - kLeft - 6) * (kBottom - kTop - 6));
}

TEST_F(PhotoMaskTools, PaintAddsRegionsUnderTheStrokeAndCtrlRemoves) {
    view->onToolPaint();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, {150, 100});
    QTest::mouseMove(view.get(), {160, 110});
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, {160, 110});
    ASSERT_FALSE(view->selection().empty());
    const auto r = rasterOf(view->selection());
    // Regions are edge-bounded: the stroke stays inside the square.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (r[std::size_t(y) * kWidth + x] == 0) {
                ASSERT_TRUE(inSquare(x, y)) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(r[100 * kWidth + 150], 0);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ControlModifier, {150, 100});
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ControlModifier, {150, 100});
    const auto after = rasterOf(view->selection());
    EXPECT_NE(after[100 * kWidth + 150], 0);
}

TEST_F(PhotoMaskTools, SpaceSwitchesBetweenMoveAndTheLastTool) {
    view->onToolWand();
    view->onToolMove();
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_EQ(view->tool(), PhotoView::ToolWand);
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_EQ(view->tool(), PhotoView::ToolMove);
}

TEST_F(PhotoMaskTools, ToolsWithoutPhotoPixelsSelectNothing) {
    camera->removePhoto(0);
    view->setCamera(camera);
    EXPECT_EQ(view->selectionTools(), nullptr);
    EXPECT_EQ(view->scissorsTool(), nullptr);
    view->onToolWand();
    click({150, 100});
    EXPECT_TRUE(view->selection().empty());
}

}  // namespace photo_view_mask_tools_test
}  // namespace orb
