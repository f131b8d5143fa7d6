#include "gui/models/error_cache.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "document/model/camera_base.h"
#include "gui/models/testing/model_fixture.h"

namespace orb {
namespace error_cache_test {

using testing::drainEvents;

class ErrorCacheTest : public testing::ModelFixture {
  protected:
    // Waits until the worker has taken every request and had time to hand its results back.
    static void waitForWorker(const ErrorCache& cache) {
        for (int i = 0; i < 400 && cache.pendingRequests() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_F(ErrorCacheTest, EveryPairOfTheActiveChunkIsComputedAndAnnounced) {
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera();
    }
    drainEvents();  // the cameras' own notifications would rebuild the cache again
    ErrorCache cache;
    QSignalSpy loaded(&cache, &ErrorCache::errorLoaded);
    const ErrorCache::Entry before = cache.error(0, 0);
    EXPECT_FALSE(before.valid);
    EXPECT_EQ(before.count, 0u);
    scene->notifyWorkspaceLoaded();
    waitForWorker(cache);
    drainEvents();
    EXPECT_EQ(loaded.count(), 3);
    // No tie point cloud: computed, but with nothing to measure.
    EXPECT_FALSE(cache.error(chunk->cameraAt(0)->key, chunk->frameAt(0)->key).valid);
}

TEST_F(ErrorCacheTest, LateResultsOfAnEarlierChunkAreDropped) {
    for (int i = 0; i < 4; ++i) {
        chunk->addCamera();
    }
    auto other = workspace->addChunk();  // the same camera and frame keys
    for (int i = 0; i < 4; ++i) {
        other->addCamera();
    }
    ErrorCache cache;
    drainEvents();
    QSignalSpy loaded(&cache, &ErrorCache::errorLoaded);
    cache.reset(chunk);
    waitForWorker(cache);  // the first chunk's results wait for the interface thread
    cache.reset(other);
    waitForWorker(cache);
    drainEvents();
    EXPECT_EQ(loaded.count(), 4) << "only the current chunk's results are stored";
}

TEST_F(ErrorCacheTest, TransformChangesQueueTheCameraAgain) {
    auto camera = chunk->addCamera();
    drainEvents();
    ErrorCache cache;
    cache.reset(chunk);
    waitForWorker(cache);
    drainEvents();
    QSignalSpy loaded(&cache, &ErrorCache::errorLoaded);
    camera->setLabel("x");  // code 1: nothing to recompute
    drainEvents();
    waitForWorker(cache);
    drainEvents();
    EXPECT_EQ(loaded.count(), 0);
    camera->setTransform(Matrix4x4::identity());
    drainEvents();
    waitForWorker(cache);
    drainEvents();
    EXPECT_EQ(loaded.count(), 1);
}

}  // namespace error_cache_test
}  // namespace orb
