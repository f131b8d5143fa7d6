#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace align_cameras_task_test {

// An aligned chunk of two cameras with a dense cloud and a model, whose photos cannot be aligned
// again (no tie points). With `stereo` the two photos are the layers of one FUJIFILM stereo
// file.
struct AlignedChunk {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
    std::vector<Matrix4x4> poses;
    Calibration calibration;
    Region region;

    explicit AlignedChunk(bool stereo, const std::string& make = "FUJIFILM") {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(640, 480, 0);
        calibration.type = Calibration::frame;
        calibration.width = 640;
        calibration.height = 480;
        calibration.f = 512.25;
        calibration.k1 = 0.0123;
        sensor->setCalibration(calibration, 0);
        for (int i = 0; i < 2; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            Matrix4x4 t = Matrix4x4::identity();
            t.data()[3] = 0.1 * (i + 1) + 1e-13;  // a translation with bits to lose
            base->setTransform(t);
            poses.push_back(base->storedTransform());
            auto photo = Photo::create();
            photo->setPath("/nowhere/pair.mpo");
            photo->layer = stereo ? i : 0;
            photo->meta()->setValue("Exif/Make", make);
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        region.center = vector3<double>(1, 2, 3);
        region.size = vector3<double>(4, 5, 6);
        chunk->setRegion(region);
        frame->setDenseCloud(cloud);
        frame->setModel(model);
    }

    void expectUnchanged(const std::string& what) const {
        const auto cameras = chunk->cameras();
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            EXPECT_TRUE(cameras[i]->hasTransform(0)) << what;
            EXPECT_EQ(cameras[i]->storedTransform(), poses[i]) << what;
        }
        const Calibration c = chunk->sensors().front()->calibration(0);
        EXPECT_EQ(c.f, calibration.f) << what;
        EXPECT_EQ(c.k1, calibration.k1) << what;
        EXPECT_EQ(chunk->frameBase()->region().center, region.center) << what;
        EXPECT_EQ(frame->denseCloud(), cloud) << what;
        EXPECT_EQ(frame->model(), model) << what;
    }
};

// A whole-chunk alignment that fails leaves the old alignment and what was built on it.
TEST(AlignCamerasTask, AFailedAlignmentKeepsTheOldOneAndItsProducts) {
    AlignedChunk a(false);
    TaskAlignCameras task;
    ASSERT_TRUE(task.isApplicableToChunk(a.chunk));
    EXPECT_ANY_THROW(task.applyToChunk(a.chunk, ProgressCallback()));
    a.expectUnchanged("standard path");
    EXPECT_EQ(a.chunk->meta()->value("align/duration", "none"), "none");
}

// The two layers of a FUJIFILM stereo file take the two-photo path; without a recorded base
// it fails before anything changes. A make in other letter case takes the standard path.
TEST(AlignCamerasTask, AStereoPairWithoutItsBaseIsRefusedUntouched) {
    AlignedChunk a(true);
    ASSERT_TRUE(TaskAlignCameras::isStereoPhotoPair(a.chunk, a.chunk->cameraKeys()));
    TaskAlignCameras task;
    try {
        task.applyToChunk(a.chunk, ProgressCallback());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't align cameras: stereo base length missing");
    }
    a.expectUnchanged("stereo path");
    AlignedChunk other(true, "Fujifilm");
    EXPECT_FALSE(TaskAlignCameras::isStereoPhotoPair(other.chunk, other.chunk->cameraKeys()));
    AlignedChunk layers(false);
    EXPECT_FALSE(TaskAlignCameras::isStereoPhotoPair(layers.chunk, layers.chunk->cameraKeys()));
}

// A chunk of one camera cannot be aligned; two disabled cameras can be asked to.
TEST(AlignCamerasTask, ApplicableFromTwoCameras) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    TaskAlignCameras task;
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    chunk->addCamera();
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    chunk->addCamera();
    chunk->setCamerasEnabled(chunk->cameraKeys(), false);
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
}

}  // namespace align_cameras_task_test
}  // namespace orb
