/*
 * Exercises a frame through its chunk: the entities are added to the chunk, then looked up or
 * changed in the frame. Fake components stand in for the model, dense cloud and masks, so that
 * loading, failure, workload and metadata can be set by hand. A signal recorder is built after the
 * set-up it should not count. Many cases clear the modified flag first, because a new frame starts
 * out modified. The later cases share a wall model and a pair of cameras whose geometry is simple
 * enough to check by hand.
 */
#include "document/model/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/marker.h"
#include "document/model/project_storage.h"
#include "document/model/sensor.h"
#include "document/model/testing/fake_components.h"
#include "document/model/testing/signal_recorder.h"
#include "foundation/exceptions.h"

namespace orb {
namespace frame_test {

namespace fs = std::filesystem;
using testing::FakeDenseCloud;
using testing::FakeMasks;
using testing::FakeModel;
using testing::SignalRecorder;

// A temporary folder removed at the end of the test.
struct TempDir {
    TempDir() {
        // The process id separates test programs running at once and the counter separates folders
        // within one, giving names that end in _0, _1 and so on.
        path = fs::temp_directory_path() /
               ("orb_frame_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // A component folder holding one file, with the archive path inside it.
    std::string componentArchive(const std::string& name) const {
        const fs::path dir = path / name;
        fs::create_directories(dir);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(dir / (name + ".zip")) << "x";
        return (dir / (name + ".zip")).string();
    }
    fs::path path;
    static inline int counter = 0;
};

TEST(Frame, NewFrameIsEmptyLoadedAndModified) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    EXPECT_TRUE(frame->isLoaded());
    EXPECT_TRUE(frame->modifiedFlag());
    EXPECT_FALSE(frame->hasModel());
    EXPECT_FALSE(frame->hasDenseCloud());
    EXPECT_EQ(frame->model<MeshModelSlot>(), nullptr);
    // An index past the end gives null and does not throw; the frame has no cameras here.
    EXPECT_EQ(frame->cameraAt(0), nullptr);
    // Returns the earlier state, false, and blocks from here on. That is why setModified(32) below
    // sets the flag but records no signal.
    EXPECT_FALSE(frame->blockNotifications(true));
    frame->setModifiedFlag(false, 0);
    SignalRecorder rec;
    frame->setModified(32);
    EXPECT_TRUE(frame->modifiedFlag());
    EXPECT_TRUE(rec.frame.empty());
}

TEST(Frame, InstallingAnnouncesOnceAndOnlyChanges) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto other = chunk->addFrame();
    auto cloud = std::make_shared<FakeDenseCloud>();
    SignalRecorder rec;
    frame->setDenseCloud(cloud);
    // The same cloud again is no change, and neither is removing a model that was never there. Of
    // the three calls only the first announces, with code 16.
    frame->setDenseCloud(cloud);
    frame->removeModel();
    EXPECT_EQ(rec.frameCodes(), (std::vector<std::uint32_t>{16}));
    EXPECT_EQ(cloud->frame(), frame);
    // A component of another live frame is not taken.
    other->setDenseCloud(cloud);
    EXPECT_FALSE(other->hasDenseCloud());
    EXPECT_EQ(frame->denseCloudNoLoad<testing::FakeDenseCloud>(), cloud);
    // Removal clears the cloud's link to its frame, which is what lets the other frame take it two
    // lines later.
    frame->removeDenseCloud();
    EXPECT_EQ(cloud->frame(), nullptr);
    other->setDenseCloud(cloud);
    EXPECT_TRUE(other->hasDenseCloud());
    // Inserting a camera marks the frame modified without an announcement.
    other->setModifiedFlag(false, 0);
    rec.clear();
    chunk->addCamera();
    EXPECT_TRUE(other->modifiedFlag());
    EXPECT_TRUE(rec.frame.empty());
}

TEST(Frame, LoadingAMissingArchiveThrowsAndRetries) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // The model starts out not loaded, so the first typed access has to load it.
    auto model = std::make_shared<FakeModel>("/nowhere/model/model.zip", false);
    model->failLoad = true;
    frame->setModel(model);
    // Asking whether there is a model does not load it; otherwise this line would already throw.
    EXPECT_TRUE(frame->hasModel());
    try {
        (void)frame->model<testing::FakeModel>();
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't read project: /nowhere/model/model.zip");
    }
    // A failed load is not remembered: the second access tries again, which brings the count to 2,
    // and throws the same kind of error.
    EXPECT_THROW((void)frame->model<testing::FakeModel>(), disk_io_error);
    EXPECT_EQ(model->loads, 2);
    model->failLoad = false;
    // Once loading works, the frame returns the very object that was installed, so the failures
    // did not drop it.
    EXPECT_EQ(frame->model<testing::FakeModel>(), model);
    EXPECT_TRUE(model->isLoaded());
}

TEST(Frame, UnreadableFrameArchiveThrowsWithItsPath) {
    // With no storage installed there is nothing to read the frame's archive with, so each load
    // fails.
    setProjectStorage(nullptr);
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setPath("/p/0/1/frame.zip");
    // A new frame counts as loaded; without this line frameAt would have nothing to read and would
    // not throw.
    frame->setLoaded(false);
    EXPECT_THROW((void)chunk->frameAt(0), disk_io_error);
    try {
        frame->load(ProgressCallback());
    } catch (const disk_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't read project: /p/0/1/frame.zip");
    }
    // The failed read must leave the frame not loaded, so that a later access tries again.
    EXPECT_FALSE(frame->isLoaded());
}

TEST(Frame, ComponentFoldersAreQueuedAsUnsavedOrObsolete) {
    TempDir tmp;
    const std::string written = tmp.componentArchive("model");
    const std::string fresh = tmp.componentArchive("model.1");
    const std::string other = tmp.componentArchive("shapes");
    {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        frame->setModel(std::make_shared<FakeModel>(written));
        frame->forgetFolders();  // as after reading the frame: the folder is the project's
        // Replacing the model queues both folders: the project's one as obsolete, to go only once
        // the frame is saved, and the new one as unsaved.
        frame->setModel(std::make_shared<FakeModel>(fresh));
        EXPECT_EQ(frame->obsoleteFolders(),
                  (std::vector<std::string>{fs::path(written).parent_path().string()}));
        EXPECT_EQ(frame->unsavedFolders(),
                  (std::vector<std::string>{fs::path(fresh).parent_path().string()}));
    }
    // The frame died unsaved: the fresh folder went, the project's folder stayed.
    EXPECT_TRUE(fs::exists(written));
    // Checked after the inner block, because the unsaved folder is deleted when the frame dies
    // with the block.
    EXPECT_FALSE(fs::exists(fresh));
    {
        // A component removed and installed again is not deleted with the frame's leftovers,
        // and its folder is not queued as obsolete.
        auto chunk = Chunk::create();
        auto frame = chunk->addFrame();
        // Kept in a variable, since the same object has to be installed a second time below.
        auto model = std::make_shared<FakeModel>(other);
        frame->setModel(model);
        frame->forgetFolders();
        frame->removeModel();
        // Removing the model queues its folder as obsolete; installing it again must take that
        // entry back out.
        EXPECT_EQ(frame->obsoleteFolders().size(), 1u);
        frame->setModel(model);
        EXPECT_TRUE(frame->obsoleteFolders().empty());
        // Empties the unsaved list too, so that the frame's end has no folder to delete.
        frame->forgetFolders();  // written
    }
    EXPECT_TRUE(fs::exists(other));
}

// A step that replaces a component and, failing later, puts the project's one back (the same
// object, or one read again from the same archive) leaves its folder the project's: the frame
// dying unsaved deletes only the replacement's folder, and nothing is queued as obsolete.
TEST(Frame, AComponentPutBackKeepsTheProjectsFolderWhenTheFrameDiesUnsaved) {
    struct Case {
        const char* what;
        bool sameObject;
    };
    for (const Case c : {Case{"the same object", true}, Case{"read again", false}}) {
        // Names the running case in a failure message, since both share the same checks.
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string written = tmp.componentArchive("model");
        const std::string fresh = tmp.componentArchive("model.1");
        {
            auto chunk = Chunk::create();
            auto frame = chunk->addFrame();
            const auto saved = std::make_shared<FakeModel>(written);
            frame->setModel(saved);
            frame->forgetFolders();  // as after reading the frame: the folder is the project's
            frame->setModel(std::make_shared<FakeModel>(fresh));
            // The second arm builds a new object on the same archive path, so the folder must be
            // recognised by its path and not by the object.
            frame->setModel(c.sameObject ? saved : std::make_shared<FakeModel>(written));
            EXPECT_TRUE(frame->obsoleteFolders().empty());
            // The replacement is no longer installed, yet its folder stays queued, and that is
            // what gets it deleted when the frame dies.
            EXPECT_EQ(frame->unsavedFolders(),
                      (std::vector<std::string>{fs::path(fresh).parent_path().string()}));
        }
        EXPECT_TRUE(fs::exists(written));
        EXPECT_FALSE(fs::exists(fresh));
    }
}

TEST(Frame, SumsAskEveryComponent) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // Thumbnails are removed so that the model is the one component that adds to the sums.
    frame->removeThumbnails();
    frame->setModifiedFlag(false, 0);
    auto model = std::make_shared<FakeModel>("", false);
    model->modified = 7;
    model->workload = 40;
    frame->setModel(model);
    // Installing the model set the frame's own flag; cleared here, so that the 7 comes from the
    // model alone.
    frame->setModifiedFlag(false, 0);
    EXPECT_EQ(frame->isModified(), 7u);
    // One unit beyond the model's own 40.
    EXPECT_EQ(frame->saveWorkload(), 1u + 40u);
    // The model was built not loaded, so the sums must have loaded it in order to ask it.
    EXPECT_TRUE(model->isLoaded());
    EXPECT_TRUE(chunk->isModified());
}

TEST(Frame, CamerasByKeysAreInKeyOrder) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // Added out of key order on purpose, to tell key order from table order.
    for (EntityKey k : {5u, 2u, 9u}) {
        chunk->addCameraWithKey(k);
    }
    // Key 7 does not exist and is left out; the other two come back as 5, 9 although they were
    // asked for as 9, 5.
    const auto some = frame->camerasByKeys({9, 5, 7});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0]->key, 5u);
    EXPECT_EQ(some[1]->key, 9u);
    // The table itself keeps the order of adding, so key 5 is first and not key 2.
    EXPECT_EQ(frame->cameras()[0]->key, 5u);
    // Three cameras have indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(frame->cameraAt(3), nullptr);
}

TEST(Frame, MaskOfACameraCreatesTheMasksComponent) {
    // The mask setter has to create a masks component here, so the factory must be installed
    // before it is called.
    testing::installFakeComponentFactory();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    chunk->addCamera();
    auto camera = frame->cameraAt(0);
    SignalRecorder rec;
    // Clearing a mask where there are no masks creates no component and announces nothing.
    camera->setMask(nullptr, 0);
    EXPECT_FALSE(frame->hasMasks());
    EXPECT_TRUE(rec.camera.empty());
    camera->setMask(std::make_shared<Mask>(3), 0);
    ASSERT_TRUE(frame->hasMasks());
    EXPECT_EQ(std::static_pointer_cast<Mask>(camera->mask(0))->value, 3);
    // Creating the component announces code 1 on the frame, and storing the mask announces 32 on
    // the camera, once each.
    EXPECT_EQ(rec.frameCodes(), (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(rec.camera.size(), 1u);
    EXPECT_EQ(rec.camera[0].second, 32u);
    // Removing the camera drops its mask and projections.
    auto marker = chunk->addMarker();
    // Gives the marker a projection in this camera first, so that the empty set at the end proves
    // the removal dropped it.
    frame->markerByKey(marker->key)->setProjectionByKey(camera->key, {{1, 2}, false}, 0);
    chunk->removeCamera(camera->key);
    // The camera object is still held by the test, so it can be asked after its removal.
    EXPECT_EQ(camera->mask(0), nullptr);
    EXPECT_TRUE(frame->markerByKey(marker->key)->projections().empty());
}

TEST(Frame, AddMarkerAtPointProjectsIntoCamerasThatSeeIt) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(1000, 800, 0);
    auto seeing = chunk->addCamera();
    auto away = chunk->addCamera();
    auto unaligned = chunk->addCamera();
    // All three get the sensor, so the third is left out only for want of a transform.
    for (auto& c : {seeing, away, unaligned}) {
        c->setSensor(sensor);
    }
    Matrix4x4 t = Matrix4x4::identity();
    seeing->setTransform(t);
    // Negating both x and z is a half turn about y, so the matrix stays a rotation; negating z
    // alone would make it a mirror image.
    t(0, 0) = -1;
    t(2, 2) = -1;  // looking along -z
    away->setTransform(t);
    // The point lies at depth 10 in front of the first camera and behind the second.
    auto marker = frame->addMarkerAtPoint({0.1, 0.05, 10}, true);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->projections(), (KeySet{seeing->key}));
    EXPECT_EQ(marker->base()->label(), "point 1");
    const auto p = marker->projectionByKey(seeing->key, 0);
    vector2<double> px;
    // The expected pixel comes from the camera's own projection, in double, and is narrowed to
    // float because the marker stores floats.
    ASSERT_TRUE(seeing->project({0.1, 0.05, 10, 1}, px, 0));
    EXPECT_FLOAT_EQ(p.coord.x, float(px.x));
    EXPECT_FALSE(p.pinned);
}

TEST(Frame, BoundingBoxCoversCentresAndEnabledReferences) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto a = chunk->addCamera();
    auto b = chunk->addCamera();
    // Cameras with neither a transform nor a reference add nothing, so the box is the empty one
    // and not a point at the origin.
    EXPECT_TRUE(isEmptyBox(frame->boundingBox()));
    CameraReference ref;
    ref.location = {3, 4, 5};
    ref.hasLocation = true;
    b->setReference(ref);
    EXPECT_EQ(frame->boundingBox(), (Box3{3, 4, 5, 3, 4, 5}));
    Matrix4x4 t = Matrix4x4::identity();
    // Moves the centre to (-1, 0, 0). Together with the reference (3, 4, 5) this gives the box
    // from (-1, 0, 0) to (3, 4, 5).
    t(0, 3) = -1;
    a->setTransform(t);
    EXPECT_EQ(frame->boundingBox(), (Box3{-1, 0, 0, 3, 4, 5}));
    // A disabled reference no longer counts, so the box shrinks to the one aligned centre.
    ref.enabled = false;
    b->setReference(ref);
    EXPECT_EQ(chunk->boundingBox(), (Box3{-1, 0, 0, -1, 0, 0}));
}

TEST(Frame, ResolutionComesFromTheComponentsMetadata) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // With no component to ask, the resolution is 0.
    EXPECT_EQ(frame->resolution(ProgressCallback()), 0);
    auto dense = std::make_shared<FakeDenseCloud>();
    dense->meta_->setValue("dense_cloud/resolution", "0.02");
    // A downscale of 0 rules the dense cloud out, so the model decides: 0.1 / 2 = 0.05.
    dense->meta_->setValue("dense_cloud/depth_downscale", "0");
    frame->setDenseCloud(dense);
    auto model = std::make_shared<FakeModel>();
    model->meta_->setValue("model/resolution", "0.1");
    model->meta_->setValue("model/depth_downscale", "2");
    frame->setModel(model);
    EXPECT_DOUBLE_EQ(frame->resolution(ProgressCallback()), 0.05);
    // Now the dense cloud counts and gives 0.02 / 4 = 0.005, in place of the model's 0.05.
    dense->meta_->setValue("dense_cloud/depth_downscale", "4");
    EXPECT_DOUBLE_EQ(frame->resolution(ProgressCallback()), 0.005);
}

}  // namespace frame_test

}  // namespace orb

namespace orb {
namespace frame_test {

// A square wall in the plane z = 5 spanning [-1, 1] in x and y.
std::shared_ptr<testing::FakeModel> wall(float z) {
    // The plane lies at the given z. The two triangles share the diagonal from corner 0 to corner
    // 2, so together they cover the square without a gap.
    auto m = std::make_shared<testing::FakeModel>();
    m->vertices = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
    m->faces = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// Two aligned cameras that share one sensor and both look along +z, 30 units apart in x. With f =
// 500 on 1000 pixels, a point 30 to the side at depth 10 falls 1500 pixels off centre, so neither
// camera sees what lies in front of the other.
struct TwoCameras {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<CameraBase> a = chunk->addCamera();
    std::shared_ptr<CameraBase> b = chunk->addCamera();
    TwoCameras() {
        auto sensor = chunk->addSensor();
        sensor->setSize(1000, 1000, 0);
        Calibration cal = sensor->initialCalibration(0);
        cal.f = 500;
        sensor->setCalibration(cal, 0);
        Matrix4x4 t = Matrix4x4::identity();  // at the origin, looking along +z
        a->setSensor(sensor);
        a->setTransform(t);
        t(0, 3) = 30;  // beside the wall
        b->setSensor(sensor);
        b->setTransform(t);
    }
};

TEST(Frame, OcclusionByTheModelHidesThePointFromCamerasBehindAWall) {
    TwoCameras s;
    s.frame->setModel(wall(5));
    // The ray from camera a crosses z = 5 at (0.1, 0.05), inside the wall, and camera b has the
    // point out of view, so no projection is left.
    auto hidden = s.frame->addMarkerAtPoint({0.2, 0.1, 10}, true);
    EXPECT_TRUE(hidden->projections().empty());
    // The same point without the occlusion test: camera a gets its projection although the wall is
    // in between.
    auto unchecked = s.frame->addMarkerAtPoint({0.2, 0.1, 10}, false);
    EXPECT_EQ(unchecked->projections(), (KeySet{s.a->key}));
    // A point on the wall itself is not hidden by the wall (hit within the last 1 %).
    auto onWall = s.frame->addMarkerAtPoint({0.2, 0.1, 5}, true);
    EXPECT_EQ(onWall->projections(), (KeySet{s.a->key}));
    // The ray from camera b stays between x = 30 and 30.2, while the wall ends at x = 1, so the
    // occlusion test lets it through.
    auto beside = s.frame->addMarkerAtPoint({30.2, 0.1, 10}, true);
    EXPECT_EQ(beside->projections(), (KeySet{s.b->key}));
}

TEST(Frame, ResolutionIsEstimatedFromTheModelAndTheAlignedCameras) {
    TwoCameras s;
    auto model = std::make_shared<testing::FakeModel>();
    // Vertices straight ahead of camera a (and one behind it), none ahead of camera b.
    model->vertices = {{0.1f, 0.1f, 4}, {0.2f, 0.2f, 6}, {0, 0, -3}};
    // Differs from the estimate on purpose, so that the checks below can tell which of the two was
    // returned.
    model->ownResolution = 0.7;
    s.frame->setModel(model);
    double r = 0;
    ASSERT_TRUE(s.frame->estimateModelResolution(ProgressCallback(), *model, r));
    // The depths are 4 and 6, mean 5, so r = 5 / 500 = 0.01; the vertex at z = -3 would lower the
    // mean if it were counted.
    EXPECT_DOUBLE_EQ(r, 5.0 / 500);  // mean depth 5 times 1/f, camera b gives no value
    // The model has no resolution in its metadata, so the frame falls back to the estimate, while
    // modelResolution gives the model's own 0.7.
    EXPECT_DOUBLE_EQ(s.frame->resolution(ProgressCallback()), 5.0 / 500);
    EXPECT_DOUBLE_EQ(s.frame->modelResolution(ProgressCallback()), 0.7);
    // Without aligned cameras there is no depth to measure: the estimate reports false and the
    // resolution is 0.
    s.chunk->resetAlignment();
    EXPECT_FALSE(s.frame->estimateModelResolution(ProgressCallback(), *model, r));
    EXPECT_EQ(s.frame->resolution(ProgressCallback()), 0);
}

// A progress callback that aborts on its first report.
class AbortingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
};

TEST(Frame, AnAbortDuringTheResolutionEstimateReachesTheCaller) {
    TwoCameras s;
    auto model = wall(5);
    s.frame->setModel(model);
    double r = 0;
    // The abort must come out as an exception; swallowed into a false result, it would look like a
    // model that cannot be estimated.
    EXPECT_THROW((void)s.frame->estimateModelResolution(AbortingProgress(), *model, r), aborted);
}

}  // namespace frame_test

}  // namespace orb
