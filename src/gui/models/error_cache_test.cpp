#include "gui/models/error_cache.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "gui/models/reference_tables.h"
#include "gui/models/testing/model_fixture.h"

namespace orb {
namespace error_cache_test {

using testing::drainEvents;

class ErrorCacheTest : public testing::ModelFixture {
  protected:
    // Waits until the worker has handed back `count` results not yet delivered (a minute only
    // ends a wait for what never comes).
    static void waitForResults(const ErrorCache& cache, std::size_t count) {
        const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (cache.waitingResults() < count && std::chrono::steady_clock::now() < cutoff) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(cache.waitingResults(), count) << "the worker did not finish in time";
    }
    // Delivers results until `done` holds (a minute only ends a wait for what never comes).
    template <class Done>
    static void deliverUntil(Done done) {
        const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < cutoff) {
            drainEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        drainEvents();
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
    deliverUntil([&] { return loaded.count() >= 3; });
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
    waitForResults(cache, 4);  // the first chunk's results wait for the interface thread
    cache.reset(other);
    waitForResults(cache, 8);
    drainEvents();
    EXPECT_EQ(loaded.count(), 4) << "only the current chunk's results are stored";
}

// One aligned camera looking along +z through a 1000 x 1000 frame sensor (f 500) at a tie point
// 10 units ahead, measured 3 and 4 pixels off: a reprojection error of 5 pixels.
struct OnePointSurvey {
    explicit OnePointSurvey(const std::shared_ptr<Chunk>& chunk) {
        auto sensor = chunk->addSensor();
        sensor->setSize(1000, 1000, 0);
        Calibration c;
        c.type = Calibration::frame;
        c.width = 1000;
        c.height = 1000;
        c.f = 500;
        sensor->setCalibration(c, 0);
        camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(Matrix4x4::identity());
        auto cloud = std::make_shared<PointCloud>();
        auto points = std::make_shared<PointCloud::Points>();
        PointCloud::Point p;
        p.coord[0] = 0;
        p.coord[1] = 0;
        p.coord[2] = 10;
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = 0;
        points->elements.push_back(p);
        const vector2<double> px = c.project({0, 0, 10});
        auto projections = std::make_shared<PointCloud::Projections>();
        PointCloud::Projection q;
        q.coord[0] = float(px.x - 3);
        q.coord[1] = float(px.y - 4);
        q.size = 1;
        q.track_id = 0;
        projections->elements.push_back(q);
        cloud->setProjections(camera->key, projections, 0);
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(1);
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        chunk->currentFrame()->setPointCloud(cloud);
    }
    std::shared_ptr<CameraBase> camera;
};

TEST_F(ErrorCacheTest, TheNewestResultOfAPairWins) {
    OnePointSurvey survey(chunk);
    drainEvents();
    ErrorCache cache;
    const EntityKey frame = chunk->currentFrame()->key;
    cache.reset(chunk);
    waitForResults(cache, 1);  // the first result waits for the interface thread
    Matrix4x4 moved = Matrix4x4::identity();
    // One unit to the side: the point now lands at x 450, 47 pixels from the measurement.
    moved(0, 3) = 1;
    survey.camera->setTransform(moved);
    // Only the Scene's drain: the cache queues the camera again while the first result waits.
    QCoreApplication::sendPostedEvents(scene.get(), QEvent::MetaCall);
    waitForResults(cache, 2);
    drainEvents();
    const ErrorCache::Entry e = cache.error(survey.camera->key, frame);
    ASSERT_TRUE(e.valid);
    EXPECT_EQ(e.count, 1u);
    EXPECT_NEAR(e.error, std::hypot(47.0, 4.0), 1e-3) << "the result of the moved camera";
}

TEST_F(ErrorCacheTest, CameraTableShowsTheCachedErrors) {
    OnePointSurvey survey(chunk);
    drainEvents();
    ItemModelReferenceCameras model;
    testing::ModelChecker checker(&model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    scene->notifyWorkspaceLoaded();
    drainEvents();
    ASSERT_EQ(model.rowCount(), 2);
    deliverUntil([&] {
        return model.data(model.index(0, ItemModelReferenceCameras::kErrorPix), Qt::DisplayRole)
            .isValid();
    });
    // The arriving value repaints its own row (the whole row, not the whole table).
    bool rowRepainted = false;
    for (const auto& args : changed) {
        const auto from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
        rowRepainted = rowRepainted || (from.row() == 0 && to.row() == 0 && from.column() == 0 &&
                                        to.column() == ItemModelReferenceCameras::kErrorPix);
    }
    EXPECT_TRUE(rowRepainted);
    using C = ItemModelReferenceCameras;
    EXPECT_EQ(model.data(model.index(0, C::kProjections), Qt::DisplayRole).toULongLong(), 1u);
    EXPECT_NEAR(model.data(model.index(0, C::kErrorPix), Qt::DisplayRole).toDouble(), 5, 1e-3);
    EXPECT_FALSE(model.data(model.index(1, C::kErrorPix), Qt::DisplayRole).isValid());
    EXPECT_TRUE(checker.failures().isEmpty()) << checker.failures().join('\n').toStdString();
}

// Choosing another chunk as the active one, and nothing else, rebuilds the cache for it: the
// same camera and frame keys then carry the new chunk's errors.
TEST_F(ErrorCacheTest, ChangingOnlyTheActiveChunkRebuildsTheCache) {
    OnePointSurvey here(chunk);  // 5 pixels
    const std::shared_ptr<Chunk> other = workspace->addChunk();
    OnePointSurvey there(other);
    Matrix4x4 moved = Matrix4x4::identity();
    moved(0, 3) = 1;  // the point lands 47 and 4 pixels from its measurement
    there.camera->setTransform(moved);
    ASSERT_EQ(here.camera->key, there.camera->key);
    ASSERT_EQ(chunk->currentFrame()->key, other->currentFrame()->key);
    const EntityKey camera = here.camera->key;
    const EntityKey frame = chunk->currentFrame()->key;
    workspace->setActiveChunk(chunk);
    drainEvents();
    ErrorCache cache;
    scene->notifyWorkspaceLoaded();
    deliverUntil([&] { return cache.error(camera, frame).valid; });
    ASSERT_NEAR(cache.error(camera, frame).error, 5, 1e-3);
    workspace->setActiveChunk(other);
    // The rebuilt cache holds the pair unset (error 0) until the new chunk's result arrives.
    deliverUntil([&] {
        const ErrorCache::Entry e = cache.error(camera, frame);
        return e.valid && std::abs(e.error - 5) > 1;
    });
    EXPECT_NEAR(cache.error(camera, frame).error, std::hypot(47.0, 4.0), 1e-3);
}

TEST_F(ErrorCacheTest, TransformChangesQueueTheCameraAgain) {
    auto camera = chunk->addCamera();
    drainEvents();
    ErrorCache cache;
    QSignalSpy loaded(&cache, &ErrorCache::errorLoaded);
    cache.reset(chunk);
    deliverUntil([&] { return loaded.count() >= 1; });
    loaded.clear();
    camera->setLabel("x");  // code 1: nothing to recompute
    drainEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drainEvents();
    EXPECT_EQ(loaded.count(), 0);
    camera->setTransform(Matrix4x4::identity());
    drainEvents();
    deliverUntil([&] { return loaded.count() >= 1; });
    EXPECT_EQ(loaded.count(), 1);
}

}  // namespace error_cache_test
}  // namespace orb
