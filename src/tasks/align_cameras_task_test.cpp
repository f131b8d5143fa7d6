#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "numeric/testing/large_coordinates.h"
#include "tasks/internal/alignment_report.h"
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

// A FUJIFILM two-layer photo with its base and convergence recorded: the two-photo path places
// the second camera the base away from the first and turned by the convergence.
TEST(AlignCamerasTask, AStereoPairIsAlignedAtItsBase) {
    constexpr double kWidth = 1000, kHeight = 800, kFocal = 1000;
    constexpr double kConvergence = 0.06;  // radians
    constexpr double kBase = 0.077;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int k = 0; k < 2; ++k) {
        auto sensor = chunk->addSensor();
        sensor->setSize(1000, 800, 0);
        Calibration c;
        c.width = 1000;
        c.height = 800;
        c.f = kFocal;
        sensor->setUserCalibration(c, 0);
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        auto photo = Photo::create();
        photo->setPath("/nowhere/pair.mpo");
        photo->layer = k;
        photo->meta()->setValue("Exif/Make", "FUJIFILM");
        photo->meta()->setValue("MPF/BaselineLength", "0.077");
        photo->meta()->setValue("MPF/ConvergenceAngle", "3.43774677");  // 0.06 rad in degrees
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        cameras.push_back(camera);
    }
    // Points in front of the rig (photo 2 at (1, 0, 0), turned about y), seen without noise.
    auto p1 = std::make_shared<PointCloud::Projections>();
    auto p2 = std::make_shared<PointCloud::Projections>();
    const double cc = std::cos(kConvergence), sc = std::sin(kConvergence);
    std::uint32_t track = 0;
    for (int i = 0; i < 20 && track < 200; ++i) {
        for (int j = 0; j < 15; ++j) {
            const double X[3] = {-3 + 0.35 * i, -2.2 + 0.3 * j, 6 + 0.37 * ((i * 7 + j * 3) % 11)};
            const double q[3] = {X[0] - 1, X[1], X[2]};
            const double c2[3] = {cc * q[0] + sc * q[2], q[1], -sc * q[0] + cc * q[2]};
            const double u1 = kFocal * X[0] / X[2] + kWidth / 2,
                         v1 = kFocal * X[1] / X[2] + kHeight / 2;
            const double u2 = kFocal * c2[0] / c2[2] + kWidth / 2,
                         v2 = kFocal * c2[1] / c2[2] + kHeight / 2;
            if (u1 < 0 || u1 > kWidth || u2 < 0 || u2 > kWidth || v1 < 0 || v1 > kHeight ||
                v2 < 0 || v2 > kHeight) {
                continue;
            }
            PointCloud::Projection a, b;
            a.coord[0] = static_cast<float>(u1);
            a.coord[1] = static_cast<float>(v1);
            b.coord[0] = static_cast<float>(u2);
            b.coord[1] = static_cast<float>(v2);
            a.track_id = b.track_id = track++;
            p1->elements.push_back(a);
            p2->elements.push_back(b);
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(track);
    cloud->setTracks(tracks);
    cloud->setProjections(cameras[0]->key, p1, 0);
    cloud->setProjections(cameras[1]->key, p2, 0);
    frame->setPointCloud(cloud);
    ASSERT_TRUE(TaskAlignCameras::isStereoPhotoPair(chunk, chunk->cameraKeys()));
    TaskAlignCameras task;
    {
        testing::LogCapture quiet;
        task.applyToChunk(chunk, ProgressCallback());
    }
    ASSERT_TRUE(cameras[0]->hasTransform(0));
    ASSERT_TRUE(cameras[1]->hasTransform(0));
    const vector3<double> a = cameras[0]->center(0), b = cameras[1]->center(0);
    const double base = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                  (a.z - b.z) * (a.z - b.z));
    EXPECT_NEAR(base, kBase, 1e-4 * kBase);
    // The angle between the two cameras' axes is the convergence.
    const Matrix4x4 t1 = cameras[0]->transform(0), t2 = cameras[1]->transform(0);
    double trace = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            trace += t1(r, c) * t2(r, c);  // rotation blocks with unit columns
        }
    }
    EXPECT_NEAR(std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)), kConvergence, 1e-3);
    EXPECT_FALSE(chunk->meta()->value("align/duration", "").empty());
}

// After an alignment the log names each camera it could not place, and counts them; cameras
// outside the working set are not counted. The list stops at its bound, just past it.
TEST(AlignCamerasTask, TheLogNamesTheCamerasLeftUnaligned) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    KeySet working;
    for (int i = 0; i < 4; ++i) {
        auto camera = chunk->addCamera();
        camera->setLabel("IMG_" + std::to_string(i) + ".JPG");
        if (i != 2) {
            working.insert(camera->key);
        }
        if (i == 0) {
            camera->setTransform(Matrix4x4::identity());
        }
    }
    {
        testing::LogCapture log;
        EXPECT_EQ(internal::reportUnalignedCameras(*chunk, working), 2u);
        EXPECT_EQ(log.out(),
                  "camera \"IMG_1.JPG\" was not aligned\ncamera \"IMG_3.JPG\" was not aligned\n"
                  "aligned 1 of 3 cameras\n");
    }
    for (std::size_t n : {internal::kListedUnaligned, internal::kListedUnaligned + 1}) {
        auto many = Chunk::create();
        many->addFrame();
        for (std::size_t i = 0; i < n; ++i) {
            many->addCamera();
        }
        testing::LogCapture log;
        EXPECT_EQ(internal::reportUnalignedCameras(*many, many->cameraKeys()), n);
        const std::string text = log.out();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  static_cast<long>(std::min(n, internal::kListedUnaligned) + 1 +
                                    (n > internal::kListedUnaligned ? 1 : 0)));
        EXPECT_EQ(text.find("more cameras not aligned") != std::string::npos,
                  n > internal::kListedUnaligned);
    }
}

// Six cameras on a 3 x 2 grid looking along +z at points in front of them, matched without noise
// (tie points and projections only, no photo), and referenced at their positions in a site of
// half a metre and of five kilometres across, at a UTM northing and at geocentric magnitudes: after
// the alignment the chunk is georeferenced and every camera stands on its reference.
TEST(AlignCamerasTask, GeoreferencesSmallAndLargeSitesAtLargeCoordinates) {
    // The ends of the range (a whole alignment each); the sizes between are those of the update
    // and similarity tables.
    const double sizes[] = {0.5, 5000};
    constexpr double kFocal = 1000, kWidth = 1000, kHeight = 800;
    const std::vector<vector3<double>> centres = {{0, 0, 0},    {4, 0, 0.3}, {8, 0, 0},
                                                  {0, 3, -0.3}, {4, 3, 0},   {8, 3, 0.3}};
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : sizes) {
            SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(size) + " m");
            const double scale = size / 8;  // the grid is 8 units across
            auto chunk = Chunk::create();
            auto frame = chunk->addFrame();
            auto sensor = chunk->addSensor();
            sensor->setSize(static_cast<int>(kWidth), static_cast<int>(kHeight), 0);
            Calibration c;
            c.type = Calibration::frame;
            c.width = static_cast<int>(kWidth);
            c.height = static_cast<int>(kHeight);
            c.f = kFocal;
            sensor->setCalibration(c, 0);
            std::vector<std::shared_ptr<CameraBase>> cameras;
            auto cloud = std::make_shared<PointCloud>();
            std::vector<std::shared_ptr<PointCloud::Projections>> projections;
            for (const vector3<double>& centre : centres) {
                auto camera = chunk->addCamera();
                camera->setSensor(sensor);
                CameraReference ref;
                ref.location = {o.at.x + scale * centre.x, o.at.y + scale * centre.y,
                                o.at.z + scale * centre.z};
                ref.hasLocation = true;
                ref.accuracy = {0.01 * size, 0.01 * size, 0.01 * size};
                ref.hasAccuracy = true;
                camera->setReference(ref);
                cameras.push_back(camera);
                projections.push_back(std::make_shared<PointCloud::Projections>());
            }
            std::uint32_t track = 0;
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 12; ++j) {
                    const double X[3] = {-2 + 0.75 * i, -2 + 0.6 * j,
                                         14 + 0.9 * ((i * 7 + j * 3) % 11)};
                    int seen = 0;
                    PointCloud::Projection p[6];
                    bool in[6] = {};
                    for (std::size_t k = 0; k < centres.size(); ++k) {
                        const double v[3] = {X[0] - centres[k].x, X[1] - centres[k].y,
                                             X[2] - centres[k].z};
                        const double u = kFocal * v[0] / v[2] + kWidth / 2;
                        const double w = kFocal * v[1] / v[2] + kHeight / 2;
                        if (u > 0 && u < kWidth && w > 0 && w < kHeight) {
                            p[k].coord[0] = static_cast<float>(u);
                            p[k].coord[1] = static_cast<float>(w);
                            p[k].size = 1.5f;
                            in[k] = true;
                            ++seen;
                        }
                    }
                    if (seen < 2) {
                        continue;
                    }
                    for (std::size_t k = 0; k < centres.size(); ++k) {
                        if (in[k]) {
                            p[k].track_id = track;
                            projections[k]->elements.push_back(p[k]);
                        }
                    }
                    ++track;
                }
            }
            auto tracks = std::make_shared<PointCloud::Tracks>();
            tracks->elements.resize(track);
            cloud->setTracks(tracks);
            for (std::size_t k = 0; k < cameras.size(); ++k) {
                cloud->setProjections(cameras[k]->key, projections[k], 0);
            }
            frame->setPointCloud(cloud);

            TaskAlignCameras task;
            {
                testing::LogCapture quiet;
                task.applyToChunk(chunk, ProgressCallback());
            }
            const ChunkTransform t = chunk->frameBase()->transform();
            ASSERT_TRUE(t.isComplete());
            for (const auto& camera : cameras) {
                ASSERT_TRUE(camera->hasTransform(0));
                const vector3<double> world = transformPoint(t.matrix(), camera->center(0));
                const vector3<double> want = camera->reference().location;
                EXPECT_LT((world - want).norm(), 1e-4 * size);
            }
        }
    }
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
