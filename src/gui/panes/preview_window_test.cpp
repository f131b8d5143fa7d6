/*
 * Puts two-colour thumbnails into a real chunk, opens a camera in the preview window and checks
 * the loaded entries and the pixels that a grab of the widget shows. Photos go in before the
 * opening that should show them; the tests then poll until the background loader has finished and
 * run the pending events before grabbing. The conversion of a thumbnail is also checked directly,
 * without a window. Further tests cover the loader's start and end, the link from the workspace
 * tree to the preview, and the switch of frames.
 */
#include "gui/panes/preview_window.h"

#include <QTest>

#include <gtest/gtest.h>

#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "gui/panes/testing/panes_test_support.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "image/core/image.h"

namespace orb {
namespace preview_window_test {

// An RGB image whose left half is `left` and right half `right`.
typed_image<unsigned char> halves(std::size_t w, std::size_t h, QRgb left, QRgb right) {
    typed_image<unsigned char> image(w, h, 3);
    EXPECT_TRUE(image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB)));
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // The halving is in whole numbers, so an odd width gives its extra column to the right
            // colour: at w = 2049, columns 0 to 1023 are left and 1024 to 2048 right.
            const QRgb c = x < w / 2 ? left : right;
            image.at(x, y, 0) = static_cast<unsigned char>(qRed(c));
            image.at(x, y, 1) = static_cast<unsigned char>(qGreen(c));
            image.at(x, y, 2) = static_cast<unsigned char>(qBlue(c));
        }
    }
    return image;
}

// Each channel may differ by up to the tolerance, inclusive, because stored thumbnails do not
// return exact colours. (240, 12, 8) still counts as red, since it is off by 15, 12 and 8, while
// an even blend of red and blue such as (128, 0, 128) matches neither.
bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The bounding box of the pixels near `colour`.
QRect areaOf(const QImage& image, QRgb colour) {
    // A default QRect is null, and uniting it with a rectangle gives that rectangle, so the first
    // match starts the box. With no match the box stays null: isEmpty() is true and the width is
    // 0.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixel(x, y), colour)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Adds a sensor and one camera to the chunk inherited from PanesFixture. The camera's key finds
// its counterpart in every frame, so a test can give any existing frame its own photo and
// thumbnail.
class Preview : public testing::PanesFixture {
  protected:
    void SetUp() override {
        PanesFixture::SetUp();
        sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        base = chunk->addCamera();
        base->setSensor(sensor);
    }
    // Gives the camera a photo and a thumbnail in frame i.
    void addPhoto(std::size_t i, const typed_image<unsigned char>& thumbnail) {
        // Frame i must exist already: a test that needs more than the first one calls addFrame
        // beforehand.
        auto frame = chunk->frameAt(i);
        auto camera = frame->cameraByKey(base->key);
        auto photo = std::make_shared<Photo>();
        photo->setPath("/photos/IMG_" + std::to_string(i) + ".JPG");
        photo->setImageSize(kWidth, kHeight);
        photo->meta()->setValue("Exif/DateTime", "2024:05:06 07:08:09");
        camera->setPhoto(photo, 0);
        // The store is created only when the frame has none, so thumbnails already set for other
        // cameras of the frame are not discarded.
        if (!frame->thumbnails()) {
            frame->resetThumbnails();
        }
        auto t = std::make_shared<Thumbnail>();
        t->setImage(Image(thumbnail));
        frame->thumbnails()->setThumbnail(base->key, 0, t);
    }
    // Checks the loader as well as the entries, because the last entry can be done shortly before
    // the loader is marked stopped. With no entries the loop finds nothing to wait for, so a
    // caller expecting a preview must also check that there are some.
    static bool allDone(const PreviewWindow& window) {
        for (const PreviewEntry& e : window.entries()) {
            if (!e.done) {
                return false;
            }
        }
        return !window.loaderRunning();
    }

    static constexpr int kWidth = 40;
    static constexpr int kHeight = 30;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<CameraBase> base;
};

TEST_F(Preview, AGrabbedWindowShowsThePhotosPixelsCentredAndNotEnlarged) {
    addPhoto(0, halves(kWidth, kHeight, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    PreviewWindow window;
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.openThumb(base.get());
    ASSERT_TRUE(testing::waitUntil([&] { return allDone(window); }));
    // The wait reads the window's state directly, whereas updatedThumb is a queued signal; running
    // the events delivers it before the grab.
    testing::drainEvents();
    ASSERT_EQ(window.entries().size(), 1u);
    EXPECT_FALSE(window.entries()[0].image.isNull());

    const QImage shot = window.grab().toImage();
    const QRect red = areaOf(shot, qRgb(255, 0, 0));
    const QRect blue = areaOf(shot, qRgb(0, 0, 255));
    // Drawn at its own size (JPEG blurs the seam by a pixel or two), red left of blue.
    EXPECT_NEAR(red.width() + blue.width(), kWidth, 3);
    EXPECT_NEAR(red.height(), kHeight, 2);
    EXPECT_LT(red.right(), blue.left() + 2);
    // In a window 300 wide, a centred 40 pixel picture covers columns 130 to 169, whose middle is
    // 149.5.
    EXPECT_NEAR((red.left() + blue.right()) / 2.0, 150, 4);
}

TEST_F(Preview, OrientationTurnsAndLargeThumbnailsAreReduced) {
    const QRgb r = qRgb(255, 0, 0), b = qRgb(0, 0, 255);
    struct Case {
        int orientation;
        QSize size;
        QRgb topLeft, bottomRight;
    };
    // 4 x 2, red left, blue right. 90 clockwise puts the left column on top.
    const Case cases[] = {
        {1, {4, 2}, r, b}, {2, {4, 2}, r, b}, {4, {4, 2}, r, b}, {5, {4, 2}, r, b},
        {7, {4, 2}, r, b}, {3, {4, 2}, b, r}, {6, {2, 4}, r, b}, {8, {2, 4}, b, r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // No stored thumbnail is involved here, so the colours are compared exactly. Code 8 brings
        // the right column to the top, hence blue first, and code 3 swaps the two ends without
        // changing the size.
        const QImage out = PreviewWindow::previewImage(halves(4, 2, r, b), c.orientation);
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(out.pixel(0, 0), c.topLeft);
        EXPECT_EQ(out.pixel(out.width() - 1, out.height() - 1), c.bottomRight);
    }
    struct Size {
        std::size_t w, h;
        QSize expected;
    };
    // The factor is rounded up and the resulting sides down. 2048 keeps factor 1; 2049 needs 2,
    // giving 1024 x 5; 4097 needs 3, giving 1365 x 33.
    for (const Size& s : {Size{2048, 10, {2048, 10}}, Size{2049, 10, {1024, 5}},
                          Size{4000, 3000, {2000, 1500}}, Size{4097, 100, {1365, 33}}}) {
        EXPECT_EQ(PreviewWindow::previewImage(halves(s.w, s.h, r, b), 1).size(), s.expected)
            << s.w << " x " << s.h;
    }
    EXPECT_TRUE(PreviewWindow::previewImage(typed_image<unsigned char>(), 1).isNull());
}

TEST_F(Preview, FramesWithoutAPhotoAreDoneAtOnceAndACameraWithoutOneShowsNothing) {
    chunk->addFrame();
    chunk->addFrame();
    ASSERT_EQ(chunk->frameCount(), 3u);
    PreviewWindow window;
    // No photo in the current frame: no entries, no loader.
    window.openThumb(base.get());
    EXPECT_TRUE(window.entries().empty());
    EXPECT_FALSE(window.loaderRunning());

    addPhoto(0, halves(8, 8, qRgb(255, 0, 0), qRgb(255, 0, 0)));
    addPhoto(2, halves(8, 8, qRgb(0, 255, 0), qRgb(0, 255, 0)));
    // Opening the camera already shown does nothing, so the window is reset first for the new
    // photos to be picked up.
    window.resetThumb();
    window.openThumb(base.get());
    ASSERT_TRUE(testing::waitUntil([&] { return allDone(window); }));
    const auto entries = window.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].image.isNull());
    // The middle frame still has its entry, done but with a null image, which keeps the entries in
    // step with the frame indexes.
    EXPECT_TRUE(entries[1].image.isNull());
    EXPECT_FALSE(entries[2].image.isNull());
    EXPECT_TRUE(near(entries[2].image.pixel(4, 4), qRgb(0, 255, 0)));
}

TEST_F(Preview, EveryOpeningEndsLoadedHoweverItMeetsAnEndingLoader) {
    // Openings land at every moment of the loader's life, including just as it ends; each must
    // still be loaded (never a placeholder left waiting for a loader that is gone).
    addPhoto(0, halves(64, 48, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    // The second camera lets the rounds alternate, as opening the same one again would be ignored.
    // Its thumbnail goes into the store that addPhoto has just created for frame 0.
    auto second = chunk->addCamera();
    second->setSensor(sensor);
    auto frame = chunk->frameAt(0);
    {
        auto photo = std::make_shared<Photo>();
        photo->setPath("/photos/second.JPG");
        frame->cameraByKey(second->key)->setPhoto(photo, 0);
        auto t = std::make_shared<Thumbnail>();
        t->setImage(Image(halves(64, 48, qRgb(0, 255, 0), qRgb(0, 255, 0))));
        frame->thumbnails()->setThumbnail(second->key, 0, t);
    }
    PreviewWindow window;
    for (int round = 0; round < 300; ++round) {
        window.openThumb((round % 2 ? second : base).get());
        // Let the loader get to a different point of its run each time.
        for (volatile int spin = 0; spin < (round % 17) * 2000;) {
            spin = spin + 1;
        }
        const auto entries = window.entries();
        ASSERT_EQ(entries.size(), 1u);
        // An entry that is already done is not waited for, so the next round may open while the
        // loader is just ending, which is the moment under test.
        if (!entries[0].done) {
            ASSERT_TRUE(testing::waitUntil([&] { return allDone(window); }, 2000))
                << "round " << round << " stayed loading";
        }
        EXPECT_FALSE(window.entries()[0].image.isNull()) << "round " << round;
    }
}

TEST_F(Preview, AWindowDestroyedWhileLoadingWaitsForItsLoader) {
    // The large picture gives the loader enough work to be still running when the window is
    // destroyed; a tiny one could be finished by then.
    addPhoto(0, halves(1800, 1200, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    for (int round = 0; round < 5; ++round) {
        auto window = std::make_unique<PreviewWindow>();
        window->openThumb(base.get());
        EXPECT_TRUE(window->loaderRunning());
        window.reset();  // must not free the entries under a running loader
    }
    testing::drainEvents();
}

TEST_F(Preview, ThePaneConnectsTheTreesCurrentCameraToThePreview) {
    addPhoto(0, halves(kWidth, kHeight, qRgb(255, 0, 0), qRgb(255, 0, 0)));
    base->setLabel("IMG_0");
    WorkspacePane pane;
    EXPECT_EQ(pane.windowTitle(), "Workspace");
    EXPECT_EQ(pane.toggleViewAction()->statusTip(), "Show or hide Workspace pane");
    pane.resize(300, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    TreeWorkspace& tree = *pane.tree();
    tree.expandAll();
    testing::drainEvents();
    QModelIndex cameraIndex;
    // The lambda calls itself for the children of each row, which needs a named std::function
    // captured by reference. It starts from the invalid index, the root of the model.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree.model()->rowCount(parent); ++row) {
            const QModelIndex i = tree.model()->index(row, 0, parent);
            if (tree.model()->data(i, Qt::DisplayRole).toString().startsWith("IMG_0")) {
                cameraIndex = i;
            }
            walk(i);
        }
    };
    walk(QModelIndex());
    ASSERT_TRUE(cameraIndex.isValid());
    // The click is sent to viewport coordinates, so the row must be expanded and scrolled into
    // view before its rectangle is taken.
    tree.scrollTo(cameraIndex);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(cameraIndex).center());
    // Before the click has taken effect there are no entries and allDone alone would already be
    // true, hence the extra check.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return !pane.preview()->entries().empty() && allDone(*pane.preview()); }));
    testing::drainEvents();
    const QRect red = areaOf(pane.preview()->grab().toImage(), qRgb(255, 0, 0));
    EXPECT_NEAR(red.width(), kWidth, 2);
    // Another item resets the preview.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      tree.visualRect(tree.model()->index(0, 0)).center());
    testing::drainEvents();
    EXPECT_TRUE(pane.preview()->entries().empty());
}

TEST_F(Preview, SwitchingTheCurrentFrameShowsThatFramesPreview) {
    chunk->addFrame();
    addPhoto(0, halves(kWidth, kHeight, qRgb(255, 0, 0), qRgb(255, 0, 0)));
    addPhoto(1, halves(kWidth, kHeight, qRgb(0, 255, 0), qRgb(0, 255, 0)));
    PreviewWindow window;
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.openThumb(base.get());
    ASSERT_TRUE(testing::waitUntil([&] { return allDone(window); }));
    testing::drainEvents();
    EXPECT_NEAR(areaOf(window.grab().toImage(), qRgb(255, 0, 0)).width(), kWidth, 2);
    // Both frames were loaded by the one opening, so the switch needs neither another openThumb
    // nor a wait for the loader, only the pending events.
    chunk->setCurrentFrame(1);
    testing::drainEvents();
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(areaOf(shot, qRgb(255, 0, 0)).isEmpty());
    EXPECT_NEAR(areaOf(shot, qRgb(0, 255, 0)).width(), kWidth, 2);
}

}  // namespace preview_window_test
}  // namespace orb
