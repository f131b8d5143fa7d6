/*
 * Checks photo matching from image files to the tie points stored in a frame. Synthetic photos of
 * one textured wall, each seen a little further along, give the matcher real overlap without test
 * data on disk. The fixture also puts a tagged old cloud in the frame and keeps a pointer to it,
 * so tests can tell by identity whether it was replaced. A successful run must swap the cloud and
 * record its settings; a failed or cancelled one must leave the old cloud in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/image_codecs.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "tasks/editing_tasks.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace match_photos_task_test {

using testing::AbortingProgress;

constexpr int kWidth = 360;
constexpr int kHeight = 280;

// A grey texture of soft blobs seen through a window shifted right by `shift` pixels: the views
// of a camera moving along a textured wall.
std::string wallPhoto(int shift) {
    typed_image<unsigned char> image(kWidth, kHeight, 1);
    std::uint32_t seed = 12345;
    auto next = [&] {
        // The seed is fixed and the unsigned arithmetic wraps, so each call draws the same blobs.
        // That makes the photos views of one wall rather than unrelated textures.
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the result is at least 0 and below 1.
        return static_cast<double>(seed >> 8) / double(1u << 24);
    };
    struct Blob {
        double x, y, r, v;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 700; ++i) {
        // The wall is 560 pixels wide. The largest shift used, 120, shows columns up to 479, so
        // each view is filled with blobs. Braces evaluate the draws left to right, which keeps
        // their order fixed.
        blobs.push_back({next() * (kWidth + 200), next() * kHeight, 2 + 5 * next(), next()});
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double value = 0.5;
            for (const Blob& b : blobs) {
                const double dx = x + shift - b.x;
                const double dy = y - b.y;
                const double d2 = dx * dx + dy * dy;
                // Blobs are cut at four times their radius, where the factor has fallen to
                // exp(-8), about 0.0003: far less than one grey level.
                if (d2 < 16 * b.r * b.r) {
                    value += (b.v - 0.5) * std::exp(-d2 / (2 * b.r * b.r));
                }
            }
            // Overlapping blobs can push the sum outside 0..1, so it is clamped before the cast to
            // a byte.
            image.at(x, y, 0) =
                static_cast<unsigned char>(std::lround(255 * std::min(1.0, std::max(0.0, value))));
        }
    }
    std::string encoded;
    EXPECT_TRUE(encodeImage(encoded, Image(image), ImageFormat::PNG));
    return encoded;
}

class MatchPhotos : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerDocumentComponents(); }

    // Three cameras whose photos are views of one wall (paths under `dir`, written only when
    // `write`), and old tie points tagged "old".
    void makeChunk(const ScratchDirectory& dir, bool write) {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(kWidth, kHeight, 0);
        for (int i = 0; i < 3; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            base->setLabel("v" + std::to_string(i));
            const std::string path = dir / ("v" + std::to_string(i) + ".png");
            if (write) {
                // The views are shifted by 0, 60 and 120 pixels. The temporary stream closes at
                // the end of the statement, so the file is complete before a task reads it.
                std::ofstream(path, std::ios::binary) << wallPhoto(60 * i);
            }
            auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        old = std::make_shared<PointCloud>();
        old->meta()->setValue("test/which", "old");
        frame->setPointCloud(old);
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PointCloud> old;
};

TEST_F(MatchPhotos, MatchedTiePointsReplaceTheOldOnesWithTheirSettings) {
    ScratchDirectory dir;
    makeChunk(dir, true);
    TaskMatchPhotos task;
    task.applyToFrame(frame, ProgressCallback());
    const auto cloud = frame->pointCloud();
    // Compares pointers: a new cloud object is required, not merely other contents.
    ASSERT_NE(cloud, old);
    EXPECT_GT(cloud->trackCount(), 20u);
    const auto meta = cloud->meta();
    EXPECT_EQ(meta->value("match/match_downscale"), "1");
    EXPECT_EQ(meta->value("match/match_select_pairs"), "0");
    EXPECT_EQ(meta->value("match/match_filter_mask"), "false");
    EXPECT_EQ(meta->value("match/match_point_limit"), "40000");
    EXPECT_EQ(meta->value("match/match_tiepoint_limit"), "4000");
    // The fallback of -1 makes a missing duration fail the check.
    EXPECT_GE(std::stod(meta->value("match/duration", "-1")), 0.0);
}

// The old tie points used to be dropped before any step that could fail: every failure now
// leaves them in place.
TEST_F(MatchPhotos, FailedOrCancelledMatchingKeepsTheOldTiePoints) {
    ScratchDirectory dir;
    makeChunk(dir, true);
    // Stops the run at different depths. The same frame serves all three rounds, because each must
    // leave it with the old cloud.
    for (int after : {0, 2, 10}) {
        TaskMatchPhotos task;
        EXPECT_THROW(task.applyToFrame(frame, AbortingProgress(after)), aborted) << after;
        EXPECT_EQ(frame->pointCloud(), old) << after;
    }
    // Photos that cannot be read.
    ScratchDirectory empty;
    // Builds a new chunk whose photo paths lead to files that were not written; `frame` and `old`
    // now belong to it.
    makeChunk(empty, false);
    TaskMatchPhotos task;
    EXPECT_THROW(task.applyToFrame(frame, ProgressCallback()), std::exception);
    EXPECT_EQ(frame->pointCloud(), old);
    // No pair left: two cameras disabled.
    chunk->setCamerasEnabled({chunk->cameraAt(0)->key, chunk->cameraAt(1)->key}, false);
    try {
        task.applyToFrame(frame, ProgressCallback());
        ADD_FAILURE() << "matched one camera";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty pairs list");
    }
    EXPECT_EQ(frame->pointCloud(), old);
}

TEST_F(MatchPhotos, OneCameraIsNotEnough) {
    // The camera has neither sensor nor photo: the count check must refuse it before either is
    // needed.
    auto lone = Chunk::create();
    auto f = lone->addFrame();
    lone->addCamera();
    TaskMatchPhotos task;
    EXPECT_FALSE(task.isApplicableToFrame(f));
    try {
        task.applyToFrame(f, ProgressCallback());
        ADD_FAILURE() << "matched one camera";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough cameras");
    }
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

}  // namespace match_photos_task_test
}  // namespace orb
