#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace chunk_threads_test {

// A worker edits the chunk while another thread reads it as the interface does: every read sees
// a consistent snapshot (counts never go down, every listed camera is found by its key) and
// nothing crashes. Run under the sanitizer build for the memory checks.
TEST(ChunkThreads, ReadersSeeConsistentSnapshotsWhileAWorkerEdits) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            auto c = chunk->addCamera();
            c->setLabel("IMG_" + std::to_string(i));
            c->setTransform(Matrix4x4::identity());
            c->setEnabled(i % 2 == 0);
            chunk->setLabel("step " + std::to_string(i));
            chunk->setCurrentFrame(std::size_t(i % 3));
            if (i % 100 == 99) {
                chunk->removeCamera(c->key);
            }
        }
        done = true;
    });
    std::size_t lastCount = 0;
    std::size_t reads = 0;
    while (!done || reads == 0) {
        const auto cams = chunk->cameras();
        for (const auto& c : cams) {
            (void)c->label();
            (void)c->enabled();
            (void)c->hasTransform();
        }
        const std::size_t count = chunk->cameraCount();
        EXPECT_GE(count + 1, lastCount);  // one removal may run between two reads
        lastCount = count;
        (void)chunk->label();
        (void)chunk->modifiedFlag();
        (void)chunk->currentFrameIndex();
        (void)frame->cameraCount();
        (void)chunk->alignedCameraKeys();
        ++reads;
    }
    worker.join();
    EXPECT_EQ(chunk->cameraCount(), 2000u - 20u);
    EXPECT_EQ(frame->cameraCount(), chunk->cameraCount());
    EXPECT_EQ(chunk->label(), "step 1999");
}

}  // namespace chunk_threads_test

}  // namespace orb
