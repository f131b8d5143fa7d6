// Frame's insert, remove and reorder of its entity tables share one private helper each; these
// cases pin down what every one of them does to the table, the modified flag and the signals.

#include <gtest/gtest.h>

#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/testing/signal_recorder.h"

namespace orb {
namespace frame_table_edits_test {

// Members are built in the order they are declared, so the chunk exists before the frame, and both
// cameras before the scale bar that joins them. The cases below count on this making two cameras,
// one marker and one scale bar in the frame.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<CameraBase> c0 = chunk->addCamera();
    std::shared_ptr<CameraBase> c1 = chunk->addCamera();
    std::shared_ptr<MarkerBase> m0 = chunk->addMarker();
    std::shared_ptr<ScalebarBase> s0 = chunk->addCameraScalebar(c0, c1);
};

// Reads the keys in table order, without sorting, so that a reorder shows up in the result.
std::vector<EntityKey> cameraOrder(const Frame& frame) {
    std::vector<EntityKey> out;
    for (const auto& c : frame.cameras()) {
        out.push_back(c->key);
    }
    return out;
}

TEST(FrameTableEdits, InsertingATakenKeyGivesNothingAndLeavesTheFlag) {
    Scene s;
    // Built after the scene, so that signals sent while the chunk is being filled are not counted.
    testing::SignalRecorder rec;
    s.frame->setModifiedFlag(false, 0);
    EXPECT_EQ(s.frame->insertCamera(s.c0), nullptr);
    EXPECT_EQ(s.frame->insertMarker(s.m0), nullptr);
    EXPECT_EQ(s.frame->insertCameraScalebar(s.s0, s.c0, s.c1), nullptr);
    EXPECT_FALSE(s.frame->modifiedFlag());
    EXPECT_EQ(s.frame->cameraCount(), 2u);
    EXPECT_EQ(s.frame->markerCount(), 1u);
    EXPECT_EQ(s.frame->scalebarCount(), 1u);
    EXPECT_TRUE(rec.frame.empty());
}

TEST(FrameTableEdits, InsertingANewKeyMarksModifiedWithoutASignal) {
    Scene s;
    auto other = Chunk::create();
    // Key 7 is free in the scene, so both inserts are accepted; the entities come from another
    // chunk, since adding them to the scene's chunk would already put them in this frame.
    other->setNextCameraKey(7);
    other->setNextMarkerKey(7);
    auto camera = other->addCamera();
    auto marker = other->addMarker();
    testing::SignalRecorder rec;
    s.frame->setModifiedFlag(false, 0);
    auto inserted = s.frame->insertCamera(camera);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->frame(), s.frame);
    EXPECT_EQ(s.frame->cameraByKey(7), inserted);
    EXPECT_TRUE(s.frame->modifiedFlag());
    // Cleared again, so that the second check speaks for the marker alone and not for the camera
    // before it.
    s.frame->setModifiedFlag(false, 0);
    auto m = s.frame->insertMarker(marker);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->base(), marker);
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_TRUE(rec.frame.empty());
}

TEST(FrameTableEdits, RemovalMarksModifiedEvenWhenNothingMatches) {
    Scene s;
    testing::SignalRecorder rec;
    s.frame->setModifiedFlag(false, 0);
    // No marker has key 99: the table keeps its one row, yet the flag is set.
    s.frame->removeMarkers({99});
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_EQ(s.frame->markerCount(), 1u);
    s.frame->setModifiedFlag(false, 0);
    s.frame->removeScalebars({s.s0->key});
    s.frame->removeMarkers({s.m0->key});
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_EQ(s.frame->markerCount(), 0u);
    EXPECT_EQ(s.frame->scalebarCount(), 0u);
    EXPECT_TRUE(rec.frame.empty());
}

TEST(FrameTableEdits, ReorderChangesNothingUnlessTheOrderFits) {
    Scene s;
    testing::SignalRecorder rec;
    s.frame->setModifiedFlag(false, 0);
    // Three orders that do not fit: one key for two cameras, an unknown key for the one marker,
    // and an empty list for the one scale bar. Each is refused with false.
    EXPECT_FALSE(s.frame->reorderCameras({s.c1->key}));
    EXPECT_FALSE(s.frame->reorderMarkers({5}));
    EXPECT_FALSE(s.frame->reorderScalebars({}));
    EXPECT_FALSE(s.frame->modifiedFlag());
    EXPECT_EQ(cameraOrder(*s.frame), (std::vector<EntityKey>{s.c0->key, s.c1->key}));
    EXPECT_TRUE(s.frame->reorderCameras({s.c1->key, s.c0->key}));
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_EQ(cameraOrder(*s.frame), (std::vector<EntityKey>{s.c1->key, s.c0->key}));
    s.frame->setModifiedFlag(false, 0);
    // An order equal to the present one still counts as a reorder: it returns true and sets the
    // flag.
    EXPECT_TRUE(s.frame->reorderMarkers({s.m0->key}));
    EXPECT_TRUE(s.frame->reorderScalebars({s.s0->key}));
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_TRUE(rec.frame.empty());
}

}  // namespace frame_table_edits_test
}  // namespace orb
