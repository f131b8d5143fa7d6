/*
 * Checks inverting and resetting of masks on a small chunk built afresh for each test. The fixture
 * gives two of three cameras uniform masks, so one sampled pixel stands for a whole mask and the
 * frame's state can be written as a short string. The tests run a task on the frame or chunk, then
 * compare that string with the expected one, which shows changed and untouched cameras together.
 * Damaged masks, cancelled runs and null frames must end in an exception, with the masks as they
 * were.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace mask_tasks_test {

using testing::AbortingProgress;

class MaskTasks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerDocumentComponents(); }

    // One frame, three cameras "c0".."c2"; c0 and c1 carry uniform masks of 10 and 200.
    void SetUp() override {
        chunk = Chunk::create();
        chunk->addFrame();
        for (int i = 0; i < 3; ++i) {
            chunk->addCamera()->setLabel("c" + std::to_string(i));
        }
        frame = chunk->frameAt(0);
        camera(0)->setMask(mask_test::uniformMask(10), 0);
        camera(1)->setMask(mask_test::uniformMask(200), 0);
    }

    // The index is a position in the chunk's camera list; its key then finds the frame's own
    // camera object, which is the one that holds masks.
    std::shared_ptr<Camera> camera(int i) const {
        return frame->camerasByKeys({chunk->cameraAt(static_cast<std::size_t>(i))->key}).at(0);
    }

    // Each camera's mask value, "-" without a mask, "?" for one that does not decode.
    std::string values() const {
        std::string out;
        for (int i = 0; i < 3; ++i) {
            const auto mask = camera(i)->mask(0);
            const auto image = mask ? mask->image() : typed_image<unsigned char>();
            // The missing mask is tested first, because it too leaves an empty image of width 0.
            out += !mask ? "-" : image.width == 0 ? "?" : std::to_string(image.at(1, 1, 0));
            out += " ";
        }
        return out;
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

TEST_F(MaskTasks, InvertingTurnsChosenMasksIntoTheirNegatives) {
    TaskInvertMasks all;
    all.applyToFrame(frame, ProgressCallback());
    // Inverting is 255 minus the value: 10 gives 245 and 200 gives 55. The camera without a mask
    // gains none.
    EXPECT_EQ(values(), "245 55 - ");
    all.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(values(), "10 200 - ");

    TaskInvertMasks some;
    // Only c1 can change here: c2 has no mask and 999 is no camera's key, and neither is an error.
    some.cameras = {chunk->cameraAt(1)->key, chunk->cameraAt(2)->key, 999};
    some.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(values(), "10 55 - ");
}

// A mask whose bytes do not decode used to be replaced by "no mask", losing it: it is reported
// with its camera, and no mask of the frame changes.
TEST_F(MaskTasks, AMaskThatDoesNotDecodeIsReportedNotDeleted) {
    auto damaged = std::make_shared<Mask>();
    damaged->data = "not an image";
    camera(1)->setMask(damaged, 0);
    ASSERT_EQ(values(), "10 ? - ");
    TaskInvertMasks task;
    try {
        task.applyToFrame(frame, ProgressCallback());
        ADD_FAILURE() << "a damaged mask was inverted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't decode mask of camera c1");
    }
    // c0 is intact as well: 10, not 245, though its own mask decodes.
    EXPECT_EQ(values(), "10 ? - ");
    EXPECT_EQ(camera(1)->mask(0)->data, "not an image");
}

TEST_F(MaskTasks, ResettingRemovesChosenMasksAndACancelRemovesNone) {
    TaskResetMasks cancelled;
    EXPECT_THROW(cancelled.applyToFrame(frame, AbortingProgress(2)), aborted);
    EXPECT_EQ(values(), "10 200 - ");
    TaskResetMasks one;
    one.cameras = {chunk->cameraAt(0)->key, chunk->cameraAt(2)->key};
    one.applyToFrame(frame, ProgressCallback());
    EXPECT_EQ(values(), "- 200 - ");
}

TEST_F(MaskTasks, ChunksAreEditedFrameByFrame) {
    auto second = chunk->addFrame();
    auto inSecond = second->camerasByKeys({chunk->cameraAt(0)->key}).at(0);
    // The second frame gets its own mask for c0, so 254 (255 - 1) below proves that the task went
    // past the first frame.
    inSecond->setMask(mask_test::uniformMask(1), 0);
    TaskInvertMasks task;
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(values(), "245 55 - ");
    EXPECT_EQ(inSecond->mask(0)->image().at(0, 0, 0), 254);
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

}  // namespace mask_tasks_test
}  // namespace orb
