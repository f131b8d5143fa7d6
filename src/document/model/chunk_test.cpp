/*
 * Tests the Chunk as the owner of cameras, markers, scale bars, sensors, groups and frames: how
 * edits set the modified flag and send signal codes, how keys and labels are given out, how
 * removal cascades, and how copying and saving behave. An entity created or removed on the chunk
 * is mirrored in its frames, so many tests check both sides. A SignalRecorder is usually made
 * after the setup, so that it holds just the codes of the step under test. Signals and the project
 * storage are process-wide, and the tests that set them undo it before they end.
 */
#include "document/model/chunk.h"

#include <gtest/gtest.h>

#include <functional>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/project_storage.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/model/testing/fake_components.h"
#include "document/model/testing/signal_recorder.h"
#include "document/photos/meta_data.h"
#include "foundation/angles.h"
#include "foundation/testing/processor_time.h"

namespace orb {
namespace chunk_test {

using testing::SignalRecorder;

// Returns the labels in list order, so that a comparison covers the order as well as the content.
std::vector<std::string> cameraLabels(const Chunk& chunk) {
    std::vector<std::string> out;
    for (const auto& c : chunk.cameras()) {
        out.push_back(c->label());
    }
    return out;
}

// Reads the frame's own list, which can show an order or a gap that the chunk's list would not.
std::vector<EntityKey> frameCameraKeys(const Frame& frame) {
    std::vector<EntityKey> out;
    for (const auto& c : frame.cameras()) {
        out.push_back(c->key);
    }
    return out;
}

TEST(Chunk, NewChunkIsLoadedModifiedAndEmpty) {
    auto chunk = Chunk::create();
    // The key stays -1 while the chunk has not been given one.
    EXPECT_EQ(chunk->key(), -1);
    EXPECT_EQ(chunk->index(), 0u);
    EXPECT_EQ(chunk->label(), "");
    EXPECT_TRUE(chunk->enabled());
    EXPECT_FALSE(chunk->selected());
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_TRUE(chunk->modifiedFlag());
    EXPECT_EQ(chunk->frameCount(), 0u);
    EXPECT_EQ(chunk->currentFrame(), nullptr);
    // A frame that does not exist also gives 0, so the result alone does not prove that there is a
    // frame.
    EXPECT_EQ(chunk->frameIndex(3), 0u);
    ASSERT_NE(chunk->meta(), nullptr);
    EXPECT_EQ(chunk->meta()->size(), 0u);
    EXPECT_EQ(chunk->frameBase()->masterChannel(), -1);
    EXPECT_EQ(chunk->frameBase()->imageBrightness(), 1);
    EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
    EXPECT_EQ(chunk->frameBase()->region(), Region());
    EXPECT_EQ(chunk->frameBase()->rasterTransform(), nullptr);
    // An empty chunk still counts as one unit of work.
    EXPECT_EQ(chunk->saveWorkload(), 1u);
    EXPECT_FALSE(chunk->hasDenseCloud());
}

TEST(Chunk, EveryEditASaveKeepsMarksModifiedAndAnnouncesItsCode) {
    auto chunk = Chunk::create();
    auto group = chunk->addCameraGroup();
    auto camera = chunk->addCamera();
    auto bar = chunk->addCameraScalebar(camera, chunk->addCamera());
    (void)chunk->addFrame();
    // The edits run one after another on the same chunk. An empty code list means that the edit
    // must mark the chunk modified without sending a chunk signal. Edits of a group, camera or
    // scale bar are included because they are saved with the chunk and so have to reach its flag.
    const struct {
        const char* name;
        std::function<void()> edit;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {"label", [&] { chunk->setLabel("a"); }, {32}},
        {"meta", [&] { chunk->setMeta(std::make_shared<MetaData>()); }, {128}},
        {"current frame", [&] { chunk->setCurrentFrame(5); }, {64}},
        {"region", [&] { chunk->setRegion(Region()); }, {512}},
        {"crs", [&] { chunk->setCrs(chunk->frameBase()->crs()); }, {1024}},
        {"transform", [&] { chunk->setTransform(ChunkTransform()); }, {1024}},
        {"master channel", [&] { chunk->setMasterChannel(2); }, {2048}},
        {"brightness", [&] { chunk->setImageBrightness(1.5); }, {4096}},
        {"raster", [&] { chunk->setRasterTransform(makeColorTransform({})); }, {8192}},
        {"cir", [&] { chunk->setCirCalibration(makeCirCalibration({})); }, {8192}},
        {"accuracies", [&] { chunk->setAccuracies(Accuracies{}); }, {}},
        {"enabled", [&] { chunk->setEnabled(false); }, {}},
        {"group label", [&] { group->setLabel("g"); }, {}},
        {"group type", [&] { group->setType(CameraGroup::Station); }, {}},
        {"sort", [&] { chunk->sortCameras(); }, {4}},
        {"camera meta", [&] { camera->setMeta(std::make_shared<MetaData>()); }, {}},
        {"scale bar meta", [&] { bar->setMeta(std::make_shared<MetaData>()); }, {}},
    };
    for (const auto& c : cases) {
        // The flag is cleared and a new recorder made for each case, so an edit cannot pass on the
        // effect of the one before. Setting the region or the coordinate system to an equal value
        // still counts as an edit.
        chunk->setModifiedFlag(false);
        SignalRecorder rec;
        c.edit();
        EXPECT_TRUE(chunk->modifiedFlag()) << c.name;
        EXPECT_EQ(rec.chunkCodes(), c.codes) << c.name;
    }
}

TEST(Chunk, SelectionAndUnchangedValuesChangeNothing) {
    auto chunk = Chunk::create();
    chunk->setModifiedFlag(false);
    SignalRecorder rec;
    // Both values are the current ones, so the setters leave without marking or announcing
    // anything.
    chunk->setEnabled(true);
    chunk->setCurrentFrame(0);
    // This does change the chunk, but selection does not count as a change to be saved.
    chunk->setSelected(true);
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_TRUE(rec.chunk.empty());
    // Blocking silences the signals only: the label still changes and the flag is still set.
    chunk->blockNotifications(true);
    chunk->setLabel("quiet");
    // The call returns the state it replaces, which lets a caller restore it afterwards.
    EXPECT_TRUE(chunk->blockNotifications(false));
    EXPECT_TRUE(rec.chunk.empty());
    EXPECT_EQ(chunk->label(), "quiet");
    EXPECT_TRUE(chunk->modifiedFlag());
}

TEST(Chunk, NewEntitiesGetKeysAndDefaultLabels) {
    auto chunk = Chunk::create();
    EXPECT_EQ(chunk->addCameraGroup()->label(), "Group 1");
    EXPECT_EQ(chunk->addCameraGroup()->label(), "Group 2");
    // An explicit key raises the counter past it, so the next group gets key 11. The label number
    // is the key plus one, hence Group 12, and does not depend on how many groups there are.
    ASSERT_NE(chunk->addCameraGroupWithKey(10), nullptr);
    auto g = chunk->addCameraGroup();
    EXPECT_EQ(g->key, 11u);
    EXPECT_EQ(g->label(), "Group 12");
    EXPECT_EQ(chunk->addCameraGroupWithKey(10), nullptr);  // taken: refused
    // Two groups with automatic keys, the one with key 10 and the one with key 11; the refused
    // call added none.
    EXPECT_EQ(chunk->cameraGroupCount(), 4u);
}

TEST(Chunk, NewMarkersAreNumberedAfterTheLargestPointLabel) {
    // The word must match in lower case and be followed by a number. A negative number does not
    // count, while text after the digits is ignored, so "point 7x" counts as 7 and the next label
    // is "point 8". Other words such as "target" have no influence even with a larger number.
    const struct {
        std::vector<std::string> labels;
        std::string next;
    } cases[] = {
        {{"point 3", "point 10", "target 40"}, "point 11"},
        {{"Point 5", "point"}, "point 1"},
        {{"point -4"}, "point 1"},
        {{"point 7x", "point  2"}, "point 8"},
        {{}, "point 1"},
    };
    for (const auto& c : cases) {
        auto chunk = Chunk::create();
        for (const auto& l : c.labels) {
            // Markers are made by key and then named, because the automatic naming of addMarker is
            // what the check below examines.
            chunk->addMarkerWithKey(chunk->nextMarkerKey())->setLabel(l);
        }
        EXPECT_EQ(chunk->addMarker()->label(), c.next);
    }
}

// The numbers behind the next label follow every way a label changes or a marker goes: a
// rename, a removal (after which the removed marker's renames no longer count), a copy of the
// chunk, and the removal of every marker.
TEST(Chunk, NewMarkerLabelsFollowRenamesRemovalsAndCopies) {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker();  // point 1
    auto b = chunk->addMarker();  // point 2
    EXPECT_EQ(b->label(), "point 2");
    b->setLabel("point 40");
    EXPECT_EQ(chunk->addMarker()->label(), "point 41");
    b->setLabel("tower");
    // Renaming the second marker takes 40 out of the count, but the third marker still holds 41.
    EXPECT_EQ(chunk->addMarker()->label(), "point 42");  // point 41 is still there
    auto c = chunk->markerAt(2);
    // This removes the markers labelled 41 and 42. What remains is "point 1" and "tower", so the
    // numbering falls back to 2.
    chunk->removeMarkers({c->key, chunk->markerAt(3)->key});
    EXPECT_EQ(chunk->addMarker()->label(), "point 2");
    // The test still holds a pointer to the removed marker, so its label can change, but the chunk
    // must no longer follow it.
    c->setLabel("point 900");  // no longer in the chunk
    EXPECT_EQ(chunk->addMarker()->label(), "point 3");
    // The number is 2^63 - 1, and adding one would overflow a signed 64-bit integer. The label is
    // therefore repeated instead of raised.
    a->setLabel("point 9223372036854775807");  // the largest number stays the next one
    EXPECT_EQ(chunk->addMarker()->label(), "point 9223372036854775807");
    a->setLabel("point 70");
    auto copy = chunk->copy();
    // The copy was taken while the last added marker still carried the largest number, so it goes
    // on from there although the first marker is now at 70.
    EXPECT_EQ(copy->addMarker()->label(), "point 9223372036854775807");
    // Takes away the chunk's last holder of the largest number. The labels left are 70, 2 and 3,
    // so 71 comes next.
    chunk->removeMarkers({chunk->markerAt(chunk->markerCount() - 1)->key});
    EXPECT_EQ(chunk->addMarker()->label(), "point 71");
    // The copy keeps its own count, which the removal in the source has not touched.
    EXPECT_EQ(copy->addMarker()->label(), "point 9223372036854775807");
    chunk->removeAllMarkers();
    EXPECT_EQ(chunk->addMarker()->label(), "point 1");
}

// 30,000 markers added one by one: each finds its label in one look-up. A scan of the labels
// before it took a quarter of a minute for 20,000; the bound is a hundred times what the
// look-ups need.
TEST(Chunk, ManyNewMarkersAreLabelledInLinearTime) {
    constexpr int kMarkers = 30000;
    auto chunk = Chunk::create();
    // With a frame present, the time also covers mirroring each marker into it.
    chunk->addFrame();
    const testing::ProcessorStopwatch work;
    for (int i = 0; i < kMarkers; ++i) {
        ASSERT_NE(chunk->addMarker(), nullptr);
    }
    EXPECT_LT(work.seconds(), 10.0);
    // The last label equals the number of markers, so no number was skipped or given twice on the
    // way.
    EXPECT_EQ(chunk->markerAt(kMarkers - 1)->label(), "point " + std::to_string(kMarkers));
}

TEST(Chunk, ScalebarsAreLabelledByTheirEnds) {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    a->setLabel("A");
    b->setLabel("B");
    // The label is put together from the labels of the two ends, joined by an underscore, so the
    // ends have to be named before the bar is made.
    EXPECT_EQ(chunk->addMarkerScalebar(a, b)->label(), "A_B");
    auto c1 = chunk->addCamera();
    auto c2 = chunk->addCamera();
    c1->setLabel("IMG_1");
    c2->setLabel("IMG_2");
    auto bar = chunk->addCameraScalebar(c1, c2);
    EXPECT_EQ(bar->label(), "IMG_1_IMG_2");
    // A camera bar has null marker ends, so code that handles both kinds has to test which ends
    // are set.
    EXPECT_EQ(bar->point0Marker(), nullptr);
    EXPECT_EQ(bar->point0Camera(), c1);
}

TEST(Chunk, AddedFrameMirrorsTheEntities) {
    // The new frame gets its components from this factory; without it there would be no fake
    // thumbnails to find below.
    testing::installFakeComponentFactory();
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera();
    }
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    chunk->addMarkerScalebar(m0, m1);
    SignalRecorder rec;
    // The entities exist before the frame, so the frame has to build its own counterparts of all
    // of them when it is created.
    auto frame = chunk->addFrameWithKey(4);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->cameraCount(), 3u);
    EXPECT_EQ(frame->markerCount(), 2u);
    ASSERT_EQ(frame->scalebarCount(), 1u);
    // The bar in the frame must point at the frame's own marker, found by key, and not at the
    // marker of the chunk.
    EXPECT_EQ(frame->scalebarAt(0)->point1Marker(), frame->markerByKey(m1->key));
    EXPECT_NE(frame->thumbnailsNoLoad<ThumbnailsSlot>(), nullptr);
    // Six entities are mirrored, yet only the added frame itself is announced.
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{256}));
    EXPECT_EQ(chunk->nextFrameKey(), 5u);
    // The key is in use, so no second frame is made.
    EXPECT_EQ(chunk->addFrameWithKey(4), nullptr);
    // Entities created later reach every frame.
    auto c = chunk->addCamera();
    EXPECT_NE(frame->cameraByKey(c->key), nullptr);
}

TEST(Chunk, RemovalCascadesInOrder) {
    auto chunk = Chunk::create();
    (void)chunk->addFrame();
    auto group = chunk->addCameraGroup();
    auto c1 = chunk->addCamera();
    auto c2 = chunk->addCamera();
    auto c3 = chunk->addCamera();
    c1->setGroup(group);
    c2->setGroup(group);
    // This bar joins a camera inside the group to one outside it, so removing the group has to
    // take the bar but leave the third camera.
    chunk->addCameraScalebar(c1, c3);
    auto m = chunk->addMarker();
    auto m2 = chunk->addMarker();
    chunk->addMarkerScalebar(m, m2);
    // The same two markers the other way round, so the removed marker is once the first end and
    // once the second.
    chunk->addMarkerScalebar(m2, m);
    {
        SignalRecorder rec;
        chunk->removeMarker(m->key);
        // The bars go first and the marker after them, so a bar does not outlive its end. Both
        // marker bars are removed under a single code, and the camera bar is the one left.
        EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{16, 8}));
        EXPECT_EQ(chunk->scalebarCount(), 1u);
    }
    {
        SignalRecorder rec;
        chunk->removeCameraGroup(group->key);
        // Removing a group removes its member cameras too, again with the dependents first: scale
        // bars, then cameras, then the group.
        EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{16, 4, 2}));
    }
    EXPECT_EQ(chunk->cameraKeys(), (KeySet{c3->key}));
    EXPECT_EQ(chunk->scalebarCount(), 0u);
    // The frame has followed both cascades and keeps one camera and one marker.
    EXPECT_EQ(chunk->frameAt(0)->cameraCount(), 1u);
    EXPECT_EQ(chunk->frameAt(0)->scalebarCount(), 0u);
    EXPECT_EQ(chunk->frameAt(0)->markerCount(), 1u);
}

TEST(Chunk, RemovingASensorLeavesNoCameraPointingAtIt) {
    auto chunk = Chunk::create();
    auto s1 = chunk->addSensor();
    auto s2 = chunk->addSensor();
    auto a = chunk->addCamera();
    auto b = chunk->addCamera();
    a->setSensor(s1);
    b->setSensor(s2);
    SignalRecorder rec;
    chunk->removeSensor(s1->key);
    EXPECT_EQ(chunk->sensorCount(), 1u);
    // The camera stays and only loses its sensor; a camera with another sensor is left alone.
    EXPECT_EQ(a->sensor(), nullptr);
    EXPECT_EQ(b->sensor(), s2);
    EXPECT_EQ(chunk->cameraCount(), 2u);
    // Both changes travel in one combined code, so a listener has to test the bits and not compare
    // for equality.
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{kChunkSensors | kChunkCameras}));
}

TEST(Chunk, RemovingFramesQueuesTheirFoldersAndResetsTheCurrentFrame) {
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        // The path names the archive inside the frame's folder. It is the folder that gets queued
        // when the frame is removed.
        chunk->addFrame()->setPath("/project/data/0/" + std::to_string(i) + "/frame.zip");
    }
    chunk->setCurrentFrame(2);
    SignalRecorder rec;
    chunk->removeFrame(1);
    EXPECT_EQ(chunk->frameKeyList(), (std::vector<EntityKey>{0, 2}));
    // The current frame falls back to the first one, even though the frame with key 2 that was
    // current still exists, now at index 1.
    EXPECT_EQ(chunk->currentFrameIndex(), 0u);
    // The folder is only queued at this point, as the project on disk still refers to it until the
    // next save.
    EXPECT_EQ(chunk->foldersRemovedAfterSaving(), (std::vector<std::string>{"/project/data/0/1"}));
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{64, 256}));
    // The arguments are positions; 5 is out of range and is skipped without an error.
    EXPECT_EQ(chunk->frameKeysAt({0, 5}), (KeySet{0}));
}

TEST(Chunk, ReorderRefusesWhatIsNotAPermutationAndFramesFollowOtherwise) {
    auto chunk = Chunk::create();
    (void)chunk->addFrame();
    for (int i = 0; i < 3; ++i) {
        chunk->addCamera();
    }
    chunk->setModifiedFlag(false);
    SignalRecorder rec;
    // The first list has the right length but an unknown key, the second is too short. The whole
    // list is checked before anything moves, so a refusal leaves order, flag and signals as they
    // were.
    EXPECT_FALSE(chunk->reorderCameras({2, 7, 0}));
    EXPECT_FALSE(chunk->reorderCameras({2, 0}));
    EXPECT_EQ(chunk->cameraKeys().size(), 3u);
    EXPECT_EQ(frameCameraKeys(*chunk->frameAt(0)), (std::vector<EntityKey>{0, 1, 2}));
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_TRUE(rec.chunk.empty());
    // The list gives the keys in their new order: the camera with key 2 comes first.
    EXPECT_TRUE(chunk->reorderCameras({2, 0, 1}));
    EXPECT_EQ(frameCameraKeys(*chunk->frameAt(0)), (std::vector<EntityKey>{2, 0, 1}));
    EXPECT_EQ(chunk->cameraAt(0)->key, 2u);
    EXPECT_TRUE(chunk->modifiedFlag());
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{4}));
}

TEST(Chunk, SortUsesNaturalOrder) {
    auto chunk = Chunk::create();
    for (const char* l : {"IMG_10", "IMG_9", "IMG_100", "IMG_1"}) {
        chunk->addCamera()->setLabel(l);
    }
    chunk->sortCameras();
    // Runs of digits compare as numbers, so 9 comes before 10. A plain comparison of characters
    // would put IMG_9 last.
    EXPECT_EQ(cameraLabels(*chunk),
              (std::vector<std::string>{"IMG_1", "IMG_9", "IMG_10", "IMG_100"}));
}

// Listeners run without any document lock held: one that reads and edits the chunk from inside
// the call must not deadlock, whichever operation announced the change.
TEST(Chunk, ListenersMayEditTheChunkFromInsideTheirCall) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    std::vector<std::shared_ptr<CameraBase>> cams;
    for (int i = 0; i < 4; ++i) {
        cams.push_back(chunk->addCamera());
        cams.back()->setSensor(sensor);
        cams.back()->setTransform(Matrix4x4::identity());
    }
    sensor->setCalibration(Calibration(), 0);
    // Its address serves as the identity under which all four listeners are connected and later
    // disconnected.
    int owner = 0;
    int calls = 0;
    cameraEnabledSignal.connect(&owner, [&](CameraBase* c) {
        ++calls;
        // The listener adds a camera on each call, so the first call sees 4 cameras and the second
        // sees 5. The operation that sends the signal must cope with the list growing while it is
        // still announcing.
        EXPECT_EQ(chunk->cameraCount(), 4u + std::size_t(calls - 1));
        EXPECT_NE(chunk->cameraByKey(c->key), nullptr);
        chunk->addCamera();  // takes the FrameBase's mutex
    });
    cameraModifiedSignal.connect(&owner, [&](CameraBase*, std::uint32_t) {
        ++calls;
        (void)chunk->alignedCameraKeys();
        // Sends a chunk signal from inside a camera signal, so the chunk listener below runs
        // nested in this one.
        chunk->setLabel("edited from a listener");
    });
    sensorModifiedSignal.connect(&owner, [&](Sensor*, std::uint32_t) {
        ++calls;
        (void)chunk->sensorCount();
    });
    chunkModifiedSignal.connect(&owner, [&](Chunk* c, std::uint32_t code) {
        // Reads the chunk only for the label code, which is the one sent from the camera listener.
        if (code == kChunkLabel) {
            (void)c->frames();
            (void)c->label();
        }
    });
    chunk->setCamerasEnabled({0, 1}, false);
    EXPECT_EQ(calls, 2);
    chunk->resetAlignment();
    // The reset adds one call for the sensor and four for the cameras with a transform. The two
    // cameras made by the listener have none, so they send nothing.
    EXPECT_EQ(calls, 2 + 1 + 4);
    // The listeners hold references to local variables while the signals live on, so a connection
    // left behind would call into a dead stack frame.
    cameraEnabledSignal.disconnect(&owner);
    cameraModifiedSignal.disconnect(&owner);
    sensorModifiedSignal.disconnect(&owner);
    chunkModifiedSignal.disconnect(&owner);
    EXPECT_EQ(chunk->cameraCount(), 6u);
    EXPECT_EQ(chunk->alignedCameraCount(), 0u);
    EXPECT_EQ(chunk->label(), "edited from a listener");
}

// --- Copying ---

Matrix4x4 poseOf(int i) {
    // The pose depends on the index alone, so every run builds the same chunk. For i = 30 the
    // angles are 30, 5 and 2 degrees and the translation is (15, -7.5, 104).
    const Matrix3x3 r = ypr2mat({double(i % 360), double(i % 50) - 25, double(i % 7)});
    Matrix4x4 m;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            m(a, b) = r(a, b);
        }
    }
    m(0, 3) = i * 0.5;
    m(1, 3) = -i * 0.25;
    m(2, 3) = 100 + i % 13;
    m(3, 3) = 1;
    return m;
}

// Fills a chunk so that neighbouring cameras differ in nearly every field, which makes a copy that
// mixes up entries or drops a field show. It needs at least two cameras, because the camera scale
// bar at the end uses the first two.
std::shared_ptr<Chunk> buildChunk(int cameras) {
    auto chunk = Chunk::create();
    chunk->setLabel("big");
    chunk->meta()->setValue("dem/resolution", "0.25");
    // The frame comes before the cameras and markers, so that each new one has a counterpart in it
    // to carry photos and projections.
    auto frame = chunk->addFrame();
    std::vector<std::shared_ptr<Sensor>> sensors;
    for (int s = 0; s < 8; ++s) {
        auto sensor = chunk->addSensor();
        sensor->setLabel("sensor " + std::to_string(s));
        // Size, focal length and distortion all depend on the sensor's number, so no two sensors
        // can be exchanged unnoticed.
        sensor->setSize(4000 + s, 3000, 0);
        sensor->setFocalLength(4.5 + s, 0);
        sensor->setPixelSize({0.0015, 0.0016}, 0);
        Calibration cal = sensor->initialCalibration(0);
        cal.k1 = 0.01 * s;
        sensor->setCalibration(cal, 0);
        Antenna ant;
        ant.location_ref = {0.1 * s, 0, 0.2};
        sensor->setAntenna(ant);
        sensors.push_back(sensor);
    }
    std::vector<std::shared_ptr<CameraGroup>> groups;
    for (int g = 0; g < 4; ++g) {
        groups.push_back(chunk->addCameraGroup());
        groups.back()->setType(g % 2);
    }
    chunk->frameBase()->setAccuracies(Accuracies{0.5, {1, 2, 3}, {4, 5, 6}, {0.1, 0.2, 0.3}, 2, 3});
    for (int i = 0; i < cameras; ++i) {
        auto c = chunk->addCamera();
        c->setLabel("IMG_" + std::to_string(i));
        c->setSensor(sensors[i % sensors.size()]);
        // The divisors differ from field to field so that the combinations vary. Camera 12, for
        // example, has sensor 4, no group and no transform, is enabled but not selected, and
        // carries both a reference location and a rotation.
        if (i % 3 != 0) {
            c->setGroup(groups[i % groups.size()]);
        }
        c->setEnabled(i % 5 != 0);
        c->setSelected(i % 7 == 0);
        if (i % 4 != 0) {
            c->setTransform(poseOf(i));
        }
        CameraReference ref;
        ref.location = {10.0 + i, 50.0 - i * 1e-4, 200};
        ref.hasLocation = i % 2 == 0;
        ref.rotation = {double(i % 360), 1, 2};
        ref.hasRotation = i % 3 == 0;
        ref.enabled = i % 11 != 0;
        c->setReference(ref);
        c->setOrientation(1 + i % 8);
        c->meta()->setValue("Exif/Model", "cam" + std::to_string(i % 8));
        auto photo = Photo::create();
        photo->setPath("/photos/IMG_" + std::to_string(i) + ".jpg");
        photo->layer = i % 2;
        // The photo belongs to the camera in the frame, not to the chunk's camera, so it is
        // reached by key.
        frame->cameraByKey(c->key)->setPhoto(photo, 0);
    }
    for (int m = 0; m < 20; ++m) {
        auto marker = chunk->addMarker();
        MarkerReference ref;
        ref.location = {1.0 * m, 2, 3};
        ref.hasLocation = true;
        marker->setReference(ref);
        auto fm = frame->markerByKey(marker->key);
        for (int k = 0; k < 5; ++k) {
            // Spreads the five projections of a marker over distant cameras. Marker 2 is seen by
            // the cameras 74, 175, 276, 377 and 478 when there are enough of them, and the
            // remainder keeps the key valid when there are not.
            fm->setProjectionByKey(EntityKey((m * 37 + k * 101) % cameras),
                                   {{float(m + k), float(k)}, k % 2 == 0}, 0);
        }
    }
    // The marker bar comes first and the camera bar second; the copy test addresses them by these
    // positions.
    chunk->addMarkerScalebar(chunk->markerAt(0), chunk->markerAt(1));
    chunk->addCameraScalebar(chunk->cameraAt(0), chunk->cameraAt(1));
    chunk->scalebarAt(0)->setReference({1.5, 0.01, true, true, true});
    return chunk;
}

void expectSameCamera(const CameraBase& a, const CameraBase& b) {
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.label(), b.label());
    EXPECT_EQ(a.enabled(), b.enabled());
    EXPECT_EQ(a.selected(), b.selected());
    EXPECT_EQ(a.hasTransform(), b.hasTransform());
    EXPECT_EQ(a.storedTransform(), b.storedTransform());
    EXPECT_EQ(a.reference(), b.reference());
    EXPECT_EQ(a.orientation(), b.orientation());
    // The copy must have equal metadata in an object of its own, otherwise an edit in one chunk
    // would show in the other.
    ASSERT_NE(a.meta(), b.meta());
    EXPECT_EQ(*a.meta(), *b.meta());
    // Sensors of two chunks are different objects, so they are compared by key. Using -1 for none
    // keeps a missing sensor apart from the one with key 0.
    EXPECT_EQ(a.sensor() ? int(a.sensor()->key) : -1, b.sensor() ? int(b.sensor()->key) : -1);
    EXPECT_EQ(a.group() ? int(a.group()->key) : -1, b.group() ? int(b.group()->key) : -1);
}

TEST(ChunkCopy, TenThousandCamerasCopyWithEveryFieldEqual) {
    auto source = buildChunk(10000);
    auto copy = source->copy();
    EXPECT_EQ(copy->label(), source->label());
    EXPECT_EQ(*copy->meta(), *source->meta());
    EXPECT_NE(copy->meta(), source->meta());
    // The counters are copied as well, so new entities in the copy get the same keys as they would
    // in the source.
    EXPECT_EQ(copy->nextCameraKey(), source->nextCameraKey());
    EXPECT_EQ(copy->nextMarkerKey(), source->nextMarkerKey());
    EXPECT_EQ(copy->nextFrameKey(), source->nextFrameKey());
    EXPECT_EQ(copy->frameBase()->accuracies(), source->frameBase()->accuracies());
    ASSERT_EQ(copy->sensorCount(), source->sensorCount());
    for (std::size_t i = 0; i < source->sensorCount(); ++i) {
        auto a = source->sensorAt(i);
        auto b = copy->sensorAt(i);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->key, b->key);
        EXPECT_EQ(a->label(), b->label());
        EXPECT_EQ(a->width(0), b->width(0));
        EXPECT_EQ(a->pixelSize(0), b->pixelSize(0));
        EXPECT_FALSE(calibrationDiffers(a->calibration(0), b->calibration(0)));
        EXPECT_EQ(a->antenna(), b->antenna());
        // Each copied sensor has to refer back to the copy, not to the chunk it was copied from.
        EXPECT_EQ(b->chunk(), copy);
    }
    ASSERT_EQ(copy->cameraCount(), 10000u);
    const auto sa = source->cameras();
    const auto ca = copy->cameras();
    for (std::size_t i = 0; i < sa.size(); ++i) {
        expectSameCamera(*sa[i], *ca[i]);
        // A fatal check ends the test at the first wrong camera instead of reporting up to 10,000
        // of them.
        ASSERT_EQ(ca[i]->chunk(), copy);
        if (auto s = ca[i]->sensor()) {
            // The sensor must be the very object held by the copy; an equal key alone would also
            // be true of a pointer left on the source's sensor.
            ASSERT_EQ(s, copy->sensorByKey(s->key));
        }
    }
    EXPECT_EQ(copy->cameraGroupKeys(), source->cameraGroupKeys());
    EXPECT_EQ(copy->stationKeys(), source->stationKeys());
    ASSERT_EQ(copy->scalebarCount(), 2u);
    EXPECT_EQ(copy->scalebarAt(0)->reference(), source->scalebarAt(0)->reference());
    // The ends of both bars have to be re-linked to the copy's own marker and camera.
    EXPECT_EQ(copy->scalebarAt(0)->point1Marker(), copy->markerAt(1));
    EXPECT_EQ(copy->scalebarAt(1)->point0Camera(), copy->cameraAt(0));
    auto sf = source->frameAt(0);
    auto cf = copy->frameAt(0);
    ASSERT_EQ(cf->cameraCount(), sf->cameraCount());
    for (const auto& c : sf->cameras()) {
        auto p = c->photo(0);
        auto q = cf->cameraByKey(c->key)->photo(0);
        ASSERT_NE(q, nullptr);
        // The photo is a new object with the same path and layer, so it can be changed without
        // affecting the source.
        EXPECT_NE(p, q);
        EXPECT_EQ(p->path(), q->path());
        EXPECT_EQ(p->layer, q->layer);
    }
    for (const auto& m : sf->markers()) {
        auto n = cf->markerByKey(m->key);
        ASSERT_NE(n, nullptr);
        // Equal maps come first, since the loop below takes its camera and plane pairs from the
        // source only and would miss extra entries in the copy.
        ASSERT_EQ(n->projectionMap(), m->projectionMap());
        for (const auto& [cam, plane] : m->projectionMap()) {
            EXPECT_EQ(n->projectionByKey(cam, plane), m->projectionByKey(cam, plane));
        }
        EXPECT_EQ(n->base()->reference(), m->base()->reference());
    }
    // The copy is independent.
    copy->cameraAt(0)->setLabel("changed");
    EXPECT_EQ(source->cameraAt(0)->label(), "IMG_0");
}

TEST(ChunkCopy, CopyFramesKeepsTheChosenFramesAndKeys) {
    auto chunk = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        (void)chunk->addFrame();
    }
    chunk->addCamera();
    auto copy = chunk->copyFrames({0, 2});
    EXPECT_EQ(copy->frameKeyList(), (std::vector<EntityKey>{0, 2}));
    // Leaving out a frame neither renumbers the others nor lowers the counter: the keys stay 0 and
    // 2, and the next one is 3.
    EXPECT_EQ(copy->nextFrameKey(), 3u);
    EXPECT_EQ(copy->frameAt(1)->cameraCount(), 1u);
}

TEST(ChunkCopy, CamerasCopiedIntoAnotherChunkShareOneNewSensorAndAreUnaligned) {
    testing::installFakeComponentFactory();
    auto source = Chunk::create();
    for (int i = 0; i < 3; ++i) {
        (void)source->addFrame();
    }
    auto sensor = source->addSensor();
    sensor->setSize(100, 80, 0);
    sensor->setLabel("cam");
    auto a = source->addCamera();
    auto b = source->addCamera();
    // The labels run against the order of creation, so that the result shows whether the target's
    // cameras end up sorted.
    a->setLabel("B");
    b->setLabel("A");
    a->setSensor(sensor);
    b->setSensor(sensor);
    // One camera is aligned in the source, which makes the loss of the transform in the target
    // visible.
    a->setTransform(Matrix4x4::identity());
    auto target = Chunk::create();
    (void)target->addFrame();
    SignalRecorder rec;
    source->copyCamerasTo({a->key, b->key}, target, nullptr);
    // The target had one frame and the source three, so two were added to give every copied camera
    // its place.
    EXPECT_EQ(target->frameCount(), 3u);
    EXPECT_EQ(target->sensorCount(), 1u);
    EXPECT_EQ(cameraLabels(*target), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(target->alignedCameraCount(), 0u);
    // The new frames send no code of their own. The last code, 5, joins the bits for sensors and
    // cameras, so both arrive as one change.
    EXPECT_EQ(rec.chunkCodes(), (std::vector<std::uint32_t>{1024, 5}));
    // A sensor with another label is not the same sensor.
    auto other = Chunk::create();
    auto s2 = other->addSensor();
    s2->setSize(100, 80, 0);
    s2->setLabel("different");
    // The size agrees with the existing sensor but the label does not, so the copy brings its own
    // sensor along.
    source->copyCamerasTo({a->key}, other, nullptr);
    EXPECT_EQ(other->sensorCount(), 2u);
}

}  // namespace chunk_test

}  // namespace orb

namespace orb {
namespace chunk_test {

TEST(ChunkCopy, SettingsAreCopiedAndColourSettingsAreNewObjects) {
    auto chunk = Chunk::create();
    Region r;
    r.size = {1, 2, 3};
    chunk->setRegion(r);
    ChunkTransform t;
    t.setMatrix(Matrix4x4::identity());
    chunk->setTransform(t);
    chunk->setMasterChannel(3);
    chunk->setImageBrightness(1.25);
    // This object is shared by pointer, so a plain copy of the settings would leave both chunks
    // editing the same formula.
    auto raster = makeColorTransform(ColorTransform());
    raster->formula = "b1";
    chunk->setRasterTransform(raster);
    auto copy = chunk->copy();
    EXPECT_EQ(copy->frameBase()->region(), r);
    EXPECT_EQ(copy->frameBase()->transform(), t);
    EXPECT_EQ(copy->frameBase()->masterChannel(), 3);
    EXPECT_EQ(copy->frameBase()->imageBrightness(), 1.25);
    ASSERT_NE(copy->frameBase()->rasterTransform(), nullptr);
    EXPECT_NE(copy->frameBase()->rasterTransform(), raster);
    EXPECT_EQ(copy->frameBase()->rasterTransform()->formula, "b1");
    // A setting that was never made stays null in the copy and is not replaced by a default
    // object.
    EXPECT_EQ(copy->frameBase()->cirCalibration(), nullptr);
    // The copy has not been written anywhere yet, so it starts as modified, and without a key of
    // its own.
    EXPECT_TRUE(copy->modifiedFlag());
    EXPECT_EQ(copy->key(), -1);
}

}  // namespace chunk_test

}  // namespace orb

namespace orb {
namespace chunk_test {

// A storage that answers every write with a fixed result and counts the calls.
class CountingStorage : public ProjectStorage {
  public:
    explicit CountingStorage(bool result) : result_(result) {}
    bool readChunk(const std::shared_ptr<Chunk>&) override { return false; }
    bool readFrame(const std::shared_ptr<Frame>&) override { return false; }
    bool writeChunk(const std::shared_ptr<Chunk>&, const std::string&,
                    const ProgressCallback&) override {
        // Chunk and frame writes share one counter, which goes up whether or not the write is
        // reported as successful.
        ++writes;
        return result_;
    }
    bool writeFrame(const std::shared_ptr<Frame>&, const std::string&,
                    const ProgressCallback&) override {
        ++writes;
        return result_;
    }
    int writes = 0;

  private:
    bool result_;
};

TEST(ChunkSave, FailsWithoutStorageOrSharedOwnerAndKeepsTheQueueOnFailure) {
    // With no storage set, saving a chunk or a frame reports failure and does not throw.
    setProjectStorage(nullptr);
    auto chunk = Chunk::create();
    EXPECT_FALSE(chunk->saveTo("/nowhere/0/chunk.zip", ProgressCallback()));
    auto frame = chunk->addFrame();
    EXPECT_FALSE(frame->saveTo("/nowhere/0/0/frame.zip", ProgressCallback()));
    // Saving passes the chunk on as a shared pointer. An object on the stack has no shared owner,
    // so obtaining one throws std::bad_weak_ptr.
    Chunk plain({}, -1);
    EXPECT_THROW((void)plain.saveTo("/nowhere/chunk.zip", ProgressCallback()), std::bad_weak_ptr);

    // The frame needs a path before its removal, because the queued folder is derived from it.
    frame->setPath("/nowhere/0/0/frame.zip");
    chunk->removeFrames({frame->key});
    auto failing = std::make_shared<CountingStorage>(false);
    setProjectStorage(failing);
    EXPECT_FALSE(chunk->saveTo("/nowhere/0/chunk.zip", ProgressCallback()));
    // Only the chunk is written, since its single frame has been removed.
    EXPECT_EQ(failing->writes, 1);
    // The queue has to survive a failed save: the old project on disk still uses the folder, and
    // the next attempt needs the entry.
    EXPECT_EQ(chunk->foldersRemovedAfterSaving(), std::vector<std::string>{"/nowhere/0/0"});
    setProjectStorage(std::make_shared<CountingStorage>(true));
    EXPECT_TRUE(chunk->saveTo("/nowhere/0/chunk.zip", ProgressCallback()));
    // Once a save has succeeded the queue is emptied, so a later save does not handle the same
    // folder again.
    EXPECT_TRUE(chunk->foldersRemovedAfterSaving().empty());
    setProjectStorage(nullptr);
}

}  // namespace chunk_test

}  // namespace orb
