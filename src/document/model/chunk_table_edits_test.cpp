// Chunk's creation with a key and its reorders share one private helper each; these cases pin
// down, for every entity kind, what reaches the FrameBase, every frame, the counter and the signal.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/testing/signal_recorder.h"

namespace orb {
namespace chunk_table_edits_test {

// A chunk with two frames, two cameras and two markers.
struct Scene {
    // Members are initialised in the order they are declared, so the chunk must stay first. Each
    // kind numbers its entities from zero, which gives every pair here the keys 0 and 1; the cases
    // below rely on that.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> f0 = chunk->addFrame();
    std::shared_ptr<Frame> f1 = chunk->addFrame();
    std::shared_ptr<CameraBase> c0 = chunk->addCamera();
    std::shared_ptr<CameraBase> c1 = chunk->addCamera();
    std::shared_ptr<MarkerBase> m0 = chunk->addMarker();
    std::shared_ptr<MarkerBase> m1 = chunk->addMarker();
};

// One row describes how to create an entity of one kind with a given key and where to look for the
// effects. The functions take the scene or chunk as an argument and capture nothing, so a row can
// be run against any number of fresh scenes.
struct AddCase {
    const char* name;
    std::function<bool(Scene&, EntityKey)> add;            // true when something was made
    std::function<bool(const Frame&, EntityKey)> inFrame;  // the frame holds the key
    std::function<EntityKey(const Chunk&)> next;           // the kind's counter
    // The single code that the creation must send.
    std::uint32_t code;
};

const std::vector<AddCase>& addCases() {
    static const std::vector<AddCase> cases = {
        {"camera", [](Scene& s, EntityKey k) { return s.chunk->addCameraWithKey(k) != nullptr; },
         [](const Frame& f, EntityKey k) { return f.cameraByKey(k) != nullptr; },
         [](const Chunk& c) { return c.nextCameraKey(); }, kChunkCameras},
        {"marker", [](Scene& s, EntityKey k) { return s.chunk->addMarkerWithKey(k) != nullptr; },
         [](const Frame& f, EntityKey k) { return f.markerByKey(k) != nullptr; },
         [](const Chunk& c) { return c.nextMarkerKey(); }, kChunkMarkers},
        {"marker scale bar",
         [](Scene& s, EntityKey k) {
             // The ends are the chunk's own markers; the frame has to find its counterparts by
             // key.
             return s.chunk->addMarkerScalebarWithKey(k, s.m0, s.m1) != nullptr;
         },
         [](const Frame& f, EntityKey k) {
             auto bar = f.scalebarByKey(k);
             // Both ends must resolve inside the frame, and the second must be the marker with key
             // 1, so a bar with missing or swapped ends is caught.
             return bar && bar->point0Marker() && bar->point1Marker() &&
                    bar->point1Marker()->key == 1;
         },
         [](const Chunk& c) { return c.nextScalebarKey(); }, kChunkScalebars},
        {"camera scale bar",
         [](Scene& s, EntityKey k) {
             return s.chunk->addCameraScalebarWithKey(k, s.c0, s.c1) != nullptr;
         },
         [](const Frame& f, EntityKey k) {
             auto bar = f.scalebarByKey(k);
             // The same check for camera ends, which are kept apart from the marker ends.
             return bar && bar->point0Camera() && bar->point1Camera() &&
                    bar->point1Camera()->key == 1;
         },
         [](const Chunk& c) { return c.nextScalebarKey(); }, kChunkScalebars},
    };
    return cases;
}

TEST(ChunkTableEdits, CreationWithAKeyReachesEveryFrameRaisesTheCounterAndAnnounces) {
    for (const auto& c : addCases()) {
        SCOPED_TRACE(c.name);
        // Every case needs a new scene. The two scale bar rows share one table and one counter, so
        // in a common scene the second of them would find key 20 taken.
        Scene s;
        testing::SignalRecorder rec;
        // The setup has already marked the chunk modified, so the flag is cleared to make the
        // creation's own effect visible.
        s.chunk->setModifiedFlag(false);
        ASSERT_TRUE(c.add(s, 20));
        EXPECT_TRUE(c.inFrame(*s.f0, 20));
        EXPECT_TRUE(c.inFrame(*s.f1, 20));
        // Key 20 lies beyond the next free key 2, so the counter jumps to 21 and the keys 2 to 19
        // stay unused.
        EXPECT_EQ(c.next(*s.chunk), 21u);
        EXPECT_TRUE(s.chunk->modifiedFlag());
        EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{c.code}));
    }
}

TEST(ChunkTableEdits, CreationWithATakenKeyChangesNothing) {
    for (const auto& c : addCases()) {
        SCOPED_TRACE(c.name);
        Scene s;
        ASSERT_TRUE(c.add(s, 20));
        // The recorder starts after the first creation, so a code seen below could only come from
        // the refused one.
        testing::SignalRecorder rec;
        s.chunk->setModifiedFlag(false);
        EXPECT_FALSE(c.add(s, 20));
        // A refusal must not use up a key: the counter stays at 21.
        EXPECT_EQ(c.next(*s.chunk), 21u);
        EXPECT_FALSE(s.chunk->modifiedFlag());
        EXPECT_TRUE(rec.chunk.empty());
    }
}

// Works for the lists of a chunk and of a frame alike, since it needs only pointers to elements
// with a key.
template <class List>
std::vector<EntityKey> keysOf(const List& list) {
    std::vector<EntityKey> out;
    for (const auto& e : list) {
        out.push_back(e->key);
    }
    return out;
}

TEST(ChunkTableEdits, ReordersReachEveryFrameOnlyWhenTheOrderFits) {
    Scene s;
    s.chunk->addCameraScalebar(s.c0, s.c1);
    // Camera and marker bars sit in one list, so these two have the keys 0 and 1 and are reordered
    // together.
    s.chunk->addMarkerScalebar(s.m0, s.m1);
    testing::SignalRecorder rec;
    // Three ways of not fitting: a list that is too short, one of the right length that repeats a
    // key, and one that names an unknown key. Each is refused before anything is announced.
    EXPECT_FALSE(s.chunk->reorderCameras({1}));
    EXPECT_FALSE(s.chunk->reorderMarkers({1, 1}));
    EXPECT_FALSE(s.chunk->reorderScalebars({0, 5}));
    EXPECT_TRUE(rec.chunk.empty());
    const std::vector<EntityKey> reversed{1, 0};
    ASSERT_TRUE(s.chunk->reorderCameras({1, 0}));
    ASSERT_TRUE(s.chunk->reorderMarkers({1, 0}));
    ASSERT_TRUE(s.chunk->reorderScalebars({1, 0}));
    // One code for each accepted call, in call order; the two frames add none of their own.
    EXPECT_EQ(rec.chunkCodes(),
              (std::vector<std::uint32_t>{kChunkCameras, kChunkMarkers, kChunkScalebars}));
    EXPECT_EQ(keysOf(s.chunk->cameras()), reversed);
    EXPECT_EQ(keysOf(s.chunk->markers()), reversed);
    EXPECT_EQ(keysOf(s.chunk->scalebars()), reversed);
    // The frames keep their own lists, so each must be checked separately from the chunk's.
    for (const auto& f : {s.f0, s.f1}) {
        EXPECT_EQ(keysOf(f->cameras()), reversed);
        EXPECT_EQ(keysOf(f->markers()), reversed);
        EXPECT_EQ(keysOf(f->scalebars()), reversed);
    }
}

}  // namespace chunk_table_edits_test
}  // namespace orb
