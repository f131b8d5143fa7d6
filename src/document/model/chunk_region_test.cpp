/*
 * Checks how a Chunk derives its region and bounding box from tie points and aligned cameras, and
 * how it loads itself and its frames. Each test builds a small chunk, puts a fake point cloud on
 * its frames and adds cameras through addCamera, then compares the result with hand-worked values.
 * A SignalRecorder is created only after the setup, so it holds just the codes of the call under
 * test. The loading test swaps an in-memory storage into the process-wide slot and has to take it
 * out again at the end.
 */
#include <gtest/gtest.h>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/project_storage.h"
#include "document/model/testing/fake_components.h"
#include "document/model/testing/signal_recorder.h"
#include "foundation/exceptions.h"

namespace orb {
namespace chunk_region_test {

using testing::FakePointCloud;

// Points evenly spread over a 20 x 10 x 2 box centred at (5, 5, 1).
std::shared_ptr<FakePointCloud> boxCloud() {
    auto cloud = std::make_shared<FakePointCloud>();
    for (int i = 0; i <= 20; ++i) {
        for (int j = 0; j <= 10; ++j) {
            for (int k = 0; k <= 4; ++k) {
                // The steps give x from -5 to 15, y from 0 to 10 and z from 0 to 2, which is 21 *
                // 11 * 5 = 1155 points.
                cloud->points.push_back({-5 + i * 1.0, j * 1.0, k * 0.5});
            }
        }
    }
    return cloud;
}

// An aligned camera at height 30 looking along -z (or +z).
void addCamera(Chunk& chunk, bool down) {
    Matrix4x4 m = Matrix4x4::identity();
    if (down) {
        // Negating both y and z is a half turn about x, so the matrix stays a proper rotation;
        // negating z alone would mirror the camera.
        m(1, 1) = -1;
        m(2, 2) = -1;
    }
    m(2, 3) = 30;
    chunk.addCamera()->setTransform(m);
}

TEST(ChunkRegion, ResetFromTiePointsIsUprightWithMargins) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto cloud = boxCloud();
    frame->setPointCloud(cloud);
    addCamera(*chunk, true);
    testing::SignalRecorder rec;
    chunk->resetRegion();
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{512}));
    const Region r = chunk->frameBase()->region();
    EXPECT_EQ(r.rot, Matrix3x3::identity());
    // The percentile extents plus 0.3 of each and 0.2 of their mean on both sides.
    const Box3 b = cloud->bounds(Matrix4x4::identity(), Region());
    // Box3 holds the three minima first and then the three maxima, hence the offset of 3. The cut
    // shortens x from 20 to 16 and y from 10 to 8, while z keeps its full 2 because each of its
    // five levels holds a fifth of the points.
    const vector3<double> e(b[3] - b[0], b[4] - b[1], b[5] - b[2]);
    EXPECT_EQ(e, vector3<double>(16, 8, 2));
    const double m = (e.x + e.y + e.z) / 3;
    for (int i = 0; i < 3; ++i) {
        // With e = (16, 8, 2) the mean is 26 / 3, about 8.667. The x size is then 16 + 2 * (4.8 +
        // 1.733) = 29.067 and the z size 2 + 2 * (0.6 + 1.733) = 6.667, so the shared mean term
        // keeps a flat cloud from getting a thin region.
        EXPECT_NEAR(r.size[i], e[i] + 2 * (0.3 * e[i] + 0.2 * m), 1e-9) << i;
        EXPECT_NEAR(r.center[i], (b[i] + b[i + 3]) / 2, 1e-9) << i;
    }
}

TEST(ChunkRegion, ThirdAxisPointsTowardsTheCameras) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setPointCloud(boxCloud());
    addCamera(*chunk, false);  // looking up: the region turns over
    chunk->resetRegion();
    const Region r = chunk->frameBase()->region();
    // What counts is the direction of view, not the position: the camera is still at height 30,
    // yet the axis points down because it looks up. The y axis turns along with it, which keeps
    // the rotation proper.
    EXPECT_EQ(r.rot(2, 2), -1);
    EXPECT_EQ(r.rot(1, 1), -1);
    EXPECT_EQ(r.rot(0, 0), 1);
}

TEST(ChunkRegion, TooFewPointsOrNoFrameClearTheRegion) {
    auto chunk = Chunk::create();
    Region some;
    some.size = {1, 1, 1};
    chunk->setRegion(some);
    testing::SignalRecorder rec;
    chunk->resetRegion();
    // Without a frame there are no points at all, so the old region is replaced by the default
    // one, and the change is still announced.
    EXPECT_EQ(chunk->frameBase()->region(), Region());
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{512}));
    auto frame = chunk->addFrame();
    auto cloud = std::make_shared<FakePointCloud>();
    // A single point has no extent to build a region from, so the reset ends in the same default
    // region.
    cloud->points = {{0, 0, 0}};
    frame->setPointCloud(cloud);
    chunk->setRegion(some);
    chunk->resetRegion();
    EXPECT_EQ(chunk->frameBase()->region(), Region());
}

TEST(ChunkRegion, BoundingBoxOfOneAlignedCameraIsItsPosition) {
    auto chunk = Chunk::create();
    addCamera(*chunk, true);
    EXPECT_EQ(chunk->boundingBox(), (Box3{0, 0, 30, 0, 0, 30}));
    Region r;
    r.size = {2, 2, 2};
    chunk->setRegion(r);
    // The region spans -1 to 1 on each axis and is joined with the camera at (0, 0, 30), so only
    // the upper z limit comes from the camera.
    EXPECT_EQ(chunk->boundingBox(), (Box3{-1, -1, -1, 1, 1, 30}));
}

TEST(ChunkRegion, RemovingCamerasCleansTheTiePointsOfEveryFrame) {
    auto chunk = Chunk::create();
    auto a = chunk->addFrame();
    auto b = chunk->addFrame();
    auto ca = std::make_shared<FakePointCloud>();
    auto cb = std::make_shared<FakePointCloud>();
    a->setPointCloud(ca);
    b->setPointCloud(cb);
    addCamera(*chunk, true);
    // An empty key set selects no camera here, not all of them, so neither cloud is cleaned.
    chunk->resetCameraTransforms({}, ProgressCallback());
    EXPECT_EQ(ca->cleanups, 0);
    chunk->resetCameraTransforms({0}, ProgressCallback());
    EXPECT_EQ(chunk->alignedCameraCount(), 0u);
    // One cleanup for each of the two frames.
    EXPECT_EQ(ca->cleanups + cb->cleanups, 2);
    chunk->removeCamera(0);
    // The camera had already lost its transform, but removing it cleans both clouds once more,
    // giving 2 + 2.
    EXPECT_EQ(ca->cleanups + cb->cleanups, 4);
    EXPECT_EQ(a->cameraCount(), 0u);
}

// A storage that fills chunks and frames from memory, or fails.
class MemoryStorage : public ProjectStorage {
  public:
    bool readChunk(const std::shared_ptr<Chunk>& chunk) override {
        ++chunkReads;
        if (fail) {
            return false;
        }
        // The label is set with notifications blocked so that loading stays silent. The earlier
        // state is put back instead of a plain false, which keeps a block set by the caller in
        // force.
        const bool blocked = chunk->blockNotifications(true);
        chunk->setLabel("from archive");
        chunk->blockNotifications(blocked);
        chunk->setLoaded(true);
        // This has to come after setLabel, which marks the chunk modified.
        chunk->setModifiedFlag(false);
        return true;
    }
    bool readFrame(const std::shared_ptr<Frame>& frame) override {
        ++frameReads;
        if (fail) {
            return false;
        }
        frame->setLoaded(true);
        frame->setModifiedFlag(false, 0);
        return true;
    }
    bool writeChunk(const std::shared_ptr<Chunk>&, const std::string&,
                    const ProgressCallback&) override {
        return false;
    }
    bool writeFrame(const std::shared_ptr<Frame>&, const std::string&,
                    const ProgressCallback&) override {
        return false;
    }
    bool fail = false;
    int chunkReads = 0;
    int frameReads = 0;
};

TEST(ChunkLoading, LoadsThroughTheStorageOnceAndReportsFailures) {
    auto storage = std::make_shared<MemoryStorage>();
    setProjectStorage(storage);
    auto chunk = Chunk::create();
    chunk->setPath("/p/0/chunk.zip");
    chunk->load(ProgressCallback());  // a new chunk is loaded: nothing read
    EXPECT_EQ(storage->chunkReads, 0);
    chunk->setLoaded(false);
    // A failed load must empty this queue, as checked below, so that dropping a chunk that was
    // never read deletes no folder.
    chunk->addFolderRemovedOnDestruction("/never/deleted");
    storage->fail = true;
    try {
        chunk->load(ProgressCallback());
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't read project: /p/0/chunk.zip");
    }
    EXPECT_FALSE(chunk->isLoaded());
    EXPECT_TRUE(chunk->foldersRemovedOnDestruction().empty());
    storage->fail = false;
    testing::SignalRecorder rec;
    chunk->load(ProgressCallback());
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_EQ(chunk->label(), "from archive");
    // Nothing is recorded because the storage blocked notifications around its setLabel call.
    EXPECT_TRUE(rec.chunk.empty());
    // Frames load on first access through the chunk, once.
    auto frame = chunk->addFrame();
    frame->setLoaded(false);
    (void)chunk->frameAt(0);
    (void)chunk->frameByKey(frame->key);
    // frameAt triggers the read and the storage marks the frame as loaded, so frameByKey finds
    // nothing left to do.
    EXPECT_EQ(storage->frameReads, 1);
    // The storage is global, so it is taken out before other tests run.
    setProjectStorage(nullptr);
}

}  // namespace chunk_region_test

}  // namespace orb
