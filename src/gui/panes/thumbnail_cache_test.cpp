#include "gui/panes/thumbnail_cache.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "gui/panes/testing/panes_test_support.h"

namespace orb {
namespace thumbnail_cache_test {

using testing::solidImage;
using testing::waitUntil;

TEST(LoaderThreadConvert, OrientsAndFitsWithinTheThumbnailBox) {
    struct Case {
        size_t width, height;
        int channels, orientation;
        int outWidth, outHeight;
    };
    const Case cases[] = {
        {192, 144, 3, 6, 144, 192},  // a quarter turn swaps the sides
        {192, 144, 3, 8, 144, 192}, {192, 144, 3, 3, 192, 144},
        {192, 144, 3, 5, 192, 144},  // mirrored codes are shown unmirrored
        {400, 300, 3, 1, 192, 144},  // fitted, aspect kept
        {193, 193, 1, 1, 192, 192},  // one pixel over the limit is reduced
        {192, 192, 1, 1, 192, 192},  // at the limit: kept
        {100, 80, 1, 1, 100, 80},    // never enlarged
    };
    for (const Case& c : cases) {
        const QImage out = LoaderThread::convertImage(
            solidImage(c.width, c.height, c.channels, {10, 20, 30}), c.orientation);
        EXPECT_EQ(out.size(), QSize(c.outWidth, c.outHeight))
            << c.width << "x" << c.height << " code " << c.orientation;
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
    }
    EXPECT_EQ(LoaderThread::convertImage(solidImage(4, 4, 1, {77, 0, 0}), 1).pixel(2, 2),
              qRgb(77, 77, 77));
    EXPECT_EQ(LoaderThread::convertImage(solidImage(4, 4, 3, {1, 2, 3}), 1).pixel(0, 3),
              qRgb(1, 2, 3));
    EXPECT_TRUE(LoaderThread::convertImage(typed_image<unsigned char>(), 1).isNull());
    EXPECT_TRUE(LoaderThread::convertImage(solidImage(4, 4, 2, {1, 2, 3}), 1).isNull());
}

// The reduction is bicubic: a step from 100 to 200 rings on both sides of the edge, where an area
// average would stay between the two levels.
TEST(LoaderThreadConvert, ReducesWithBicubicResampling) {
    auto image = solidImage(400, 300, 1, {100, 0, 0});
    for (size_t y = 0; y < 300; ++y) {
        for (size_t x = 200; x < 400; ++x) {
            image.at(x, y, 0) = 200;
        }
    }
    const QImage out = LoaderThread::convertImage(image, 1);
    ASSERT_EQ(out.size(), QSize(192, 144));
    int lowest = 255, highest = 0;
    for (int x = 0; x < 192; ++x) {
        lowest = std::min(lowest, qRed(out.pixel(x, 70)));
        highest = std::max(highest, qRed(out.pixel(x, 70)));
    }
    EXPECT_LT(lowest, 100);
    EXPECT_GT(highest, 200);
    EXPECT_EQ(qRed(out.pixel(10, 70)), 100);
    EXPECT_EQ(qRed(out.pixel(180, 70)), 200);
}

TEST(LoaderThreadConvert, TurnsThePixelsWithTheOrientation) {
    // A 3 x 2 image, red in its top-left pixel: code 6 (90 clockwise) puts it top-right.
    auto image = solidImage(3, 2, 3, {0, 0, 0});
    image.at(0, 0, 0) = 255;
    const QImage turned = LoaderThread::convertImage(image, 6);
    ASSERT_EQ(turned.size(), QSize(2, 3));
    EXPECT_EQ(turned.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(turned.pixel(0, 0), qRgb(0, 0, 0));
    const QImage half = LoaderThread::convertImage(image, 3);
    EXPECT_EQ(half.pixel(2, 1), qRgb(255, 0, 0));
}

class ThumbnailCacheTest : public testing::PanesFixture {
  protected:
    EntityKey frameKey(const std::shared_ptr<Chunk>& c) { return c->currentFrame()->key; }
};

TEST_F(ThumbnailCacheTest, LoadsThePhotoAndStoresItsThumbnail) {
    auto red = addCamera(chunk, {250, 0, 0});
    auto bad = addCamera(chunk, {0, 0, 0}, false);
    testing::drainEvents();  // the cameras' own notifications, which reset the cache
    ThumbnailCache cache;
    cache.reset();
    QSignalSpy loaded(&cache, &ThumbnailProvider::thumbnailLoaded);
    const EntityKey frame = frameKey(chunk);
    EXPECT_TRUE(cache.thumbnail(red->key, frame).isNull()) << "never requested";
    cache.request(red->key, frame);
    EXPECT_TRUE(cache.thumbnail(red->key, frame).isNull()) << "not loaded yet";
    cache.request(bad->key, frame);
    ASSERT_TRUE(waitUntil([&] { return !cache.thumbnail(red->key, frame).isNull(); }));
    const QImage pixels = cache.thumbnail(red->key, frame).toImage();
    EXPECT_EQ(pixels.size(), QSize(64, 48));
    const QColor centre = pixels.pixelColor(32, 24);
    EXPECT_NEAR(centre.red(), 250, 3);  // stored as JPEG: close, not exact
    EXPECT_LE(centre.green(), 4);
    EXPECT_NE(chunk->currentFrame()->thumbnails()->thumbnail(red->key, 0), nullptr)
        << "the generated thumbnail becomes part of the document";
    // The mask part is loaded too: no mask gives the placeholder.
    EXPECT_FALSE(cache.mask(red->key, frame).isNull());
    // The unreadable photo gives the placeholder, grey text on transparent black.
    ASSERT_TRUE(waitUntil([&] { return !cache.thumbnail(bad->key, frame).isNull(); }));
    const QImage placeholder = cache.thumbnail(bad->key, frame).toImage();
    EXPECT_EQ(placeholder.size(), QSize(192, 192));
    EXPECT_EQ(qAlpha(placeholder.pixel(0, 0)), 0);
    int grey = 0;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 192; ++x) {
            grey += placeholder.pixelColor(x, y) == QColor(192, 192, 192) ? 1 : 0;
        }
    }
    EXPECT_GT(grey, 100) << "the text is drawn";
    EXPECT_GE(loaded.count(), 2);
}

TEST_F(ThumbnailCacheTest, EvictsTheLeastRecentlyRequested) {
    ThumbnailCache cache;  // no chunk: nothing loads, the entries stay
    for (EntityKey k = 0; k < ThumbnailCache::kCapacity; ++k) {
        cache.request(k, 0);
    }
    EXPECT_EQ(cache.size(), ThumbnailCache::kCapacity);
    cache.request(0, 0);     // renewed: protected from the next eviction
    cache.request(5000, 0);  // one more distinct key
    EXPECT_EQ(cache.size(), ThumbnailCache::kCapacity);
    EXPECT_TRUE(cache.contains(0, 0));
    EXPECT_FALSE(cache.contains(1, 0)) << "the least recently requested goes";
    EXPECT_TRUE(cache.contains(5000, 0));
}

TEST_F(ThumbnailCacheTest, ServesTheLatestRequestsFirst) {
    ThumbnailCache cache;
    std::mutex mutex;
    std::vector<EntityKey> taken;
    cache.setTakeObserver([&](EntityKey camera, EntityKey) {
        std::lock_guard<std::mutex> lock(mutex);
        taken.push_back(camera);
    });
    cache.setHeld(true);
    for (EntityKey k : {3, 7, 5, 9}) {
        cache.request(k, 0);
    }
    cache.request(5, 0);  // painted again: on screen now
    cache.setHeld(false);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return taken.size() == 4;
    }));
    EXPECT_EQ(taken, (std::vector<EntityKey>{5, 9, 7, 3}));
}

TEST_F(ThumbnailCacheTest, AResultOfTheOldChunkNeverLandsInTheNewOne) {
    auto red = addCamera(chunk, {250, 0, 0});
    auto other = workspace->addChunk();
    auto blue = addCamera(other, {0, 0, 250});
    ASSERT_EQ(red->key, blue->key) << "keys repeat across chunks";
    ASSERT_EQ(frameKey(chunk), frameKey(other));
    const EntityKey camera = red->key;
    const EntityKey frame = frameKey(chunk);
    workspace->setActiveChunk(chunk);
    testing::drainEvents();  // the cameras' own notifications, which reset the cache
    ThumbnailCache cache;
    cache.reset();
    std::atomic<int> results{0};
    QObject::connect(
        &cache, &ThumbnailCache::updatedIcon, &cache, [&] { ++results; }, Qt::DirectConnection);
    cache.request(camera, frame);
    // The red result waits in the result list (no events processed meanwhile).
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // a cutoff
    while (results == 0 && std::chrono::steady_clock::now() < cutoff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(results, 1);
    workspace->setActiveChunk(other);
    cache.setHeld(true);
    cache.reset();
    cache.request(camera, frame);  // the new chunk's entry, same key
    QSignalSpy loaded(&cache, &ThumbnailProvider::thumbnailLoaded);
    cache.updateIcon();
    EXPECT_EQ(loaded.count(), 0) << "the stale result is dropped";
    EXPECT_TRUE(cache.thumbnail(camera, frame).isNull());
    testing::drainEvents();        // the document's own notice of the switch resets once more
    cache.request(camera, frame);  // as the next paint does
    cache.setHeld(false);
    ASSERT_TRUE(waitUntil([&] { return !cache.thumbnail(camera, frame).isNull(); }));
    const QColor centre = cache.thumbnail(camera, frame).toImage().pixelColor(32, 24);
    EXPECT_NEAR(centre.blue(), 250, 3);
    EXPECT_LE(centre.red(), 4);
}

TEST_F(ThumbnailCacheTest, FrameSignalsReloadOnlyWhatChanged) {
    auto a = addCamera(chunk, {250, 0, 0});
    auto b = addCamera(chunk, {0, 250, 0});
    testing::drainEvents();  // the cameras' own notifications, which reset the cache
    ThumbnailCache cache;
    cache.reset();
    std::mutex mutex;
    std::vector<EntityKey> taken;
    cache.setTakeObserver([&](EntityKey camera, EntityKey) {
        std::lock_guard<std::mutex> lock(mutex);
        taken.push_back(camera);
    });
    cache.setHeld(true);
    Frame* frame = chunk->currentFrame().get();
    cache.onFrameModified(frame, 0);  // no picture code: nothing queued
    cache.onFrameModified(frame, 1);
    cache.onChunkModified(chunk.get(), 16);  // no display code
    cache.onCameraModified(a.get(), 8);      // not orientation, photo or mask
    cache.setHeld(false);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return taken.size() == 2;
    }));
    QTest::qWait(150);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(taken.size(), 2u) << "one reload per camera of the frame";
    (void)b;
}

TEST_F(ThumbnailCacheTest, ARotatedCameraReloadsItsThumbnailTurned) {
    auto camera = addCamera(chunk, {250, 0, 0});
    testing::drainEvents();
    ThumbnailCache cache;
    const EntityKey frame = frameKey(chunk);
    cache.request(camera->key, frame);
    ASSERT_TRUE(waitUntil([&] { return !cache.thumbnail(camera->key, frame).isNull(); }));
    EXPECT_EQ(cache.thumbnail(camera->key, frame).size(), QSize(64, 48));
    camera->rotateRight();  // orientation 6: the document announces it, the cache reloads
    ASSERT_TRUE(waitUntil([&] {
        return cache.thumbnail(camera->key, frame).size() == QSize(48, 64);
    })) << "the old picture stays until the new one arrives, then turns";
}

}  // namespace thumbnail_cache_test
}  // namespace orb
