/*
 * Runs the dense cloud builder on a small in-memory scene of nine cameras with analytic depth
 * maps, so results can be scored against known geometry. SceneFrame supplies the inputs, and each
 * test makes its own builder because selection, volumes and caches stay in the builder between
 * calls. Some tests go through the full build and check the cloud, the console lines and the
 * failures. Others call the stages one by one and must hand over state themselves: selectCameras
 * sets the resolution, but volumes and depth maps reach the builder through setters. Tests that
 * change the OpenMP thread count put the old value back.
 */
#include "dense/building/dense_cloud_builder.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/building/testing/synthetic_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace dense_cloud_builder_test {

using V3 = vector3<double>;

// A frame whose nine cameras look at the synthetic scene, with their analytic depth maps and
// one-colour photos (in memory).
struct SceneFrame {
    // The chunk is declared before the frame because members initialise in declaration order and
    // the frame is created from it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DepthMaps> depthMaps = std::make_shared<DepthMaps>();
    orb::testing::SyntheticScene scene;

    // Without photos the cameras and depth maps are still complete, which separates failures of
    // the loading stage from failures of camera selection.
    explicit SceneFrame(bool withPhotos = true) {
        auto sensor = chunk->addSensor();
        sensor->setSize(160, 120, 0);
        Calibration cal;
        cal.width = 160;
        cal.height = 120;
        cal.f = 150;
        sensor->setCalibration(cal, 0);
        // A binary PPM: the text header, then three bytes per pixel. The photo has the sensor's
        // 160x120 size, since the builder rejects a photo of another size.
        std::string ppm = "P6\n160 120\n255\n";
        for (int i = 0; i < 160 * 120; ++i) {
            ppm += std::string{char(200), char(100), char(50)};
        }
        // The y loop is the outer one, so camera 0 stands at (-4, -4), camera 4 at (0, 0) and
        // camera 8 at (4, 4), all at height 15. Tests that pick cameras by index rely on this
        // order.
        for (double y : {-4.0, 0.0, 4.0}) {
            for (double x : {-4.0, 0.0, 4.0}) {
                // Each camera aims at half its own offset, so the outer ones look inwards at an
                // angle and the views overlap.
                auto depth = orb::testing::renderDepth(scene, V3(x, y, 15), V3(x / 2, y / 2, 0),
                                                       160, 120, 150);
                auto camera = frame->addCamera();
                camera->base()->setSensor(sensor);
                // The pose comes from the rendered depth image, so the camera and its depth map
                // agree exactly.
                camera->base()->setTransform(depth->transform);
                if (withPhotos) {
                    auto photo = Photo::create();
                    photo->setData(ppm);
                    camera->setPhoto(photo, 0);
                }
                auto map = std::make_shared<DepthMap>();
                typed_image<float> image(160, 120, 1);
                std::copy(depth->data, depth->data + depth->pixelCount(), image.data);
                map->setImage(image);
                map->calibration = cal;
                // Depth maps are found by camera key, so the map is stored under the key the frame
                // gave this camera.
                depthMaps->setDepthMap(camera->key, map);
            }
        }
        // Only this one "depth/..." key is set; the absent filter mode lets the build test check
        // that a missing key is not copied.
        depthMaps->meta()->setValue("depth/depth_downscale", "2");
    }

    // The box spans -6 to 6 in x and y and -1 to 3 in z, so the ground at height 0 lies inside it
    // and not on its face. Density stays at its default of 100, which makes the working cell size
    // equal to the resolution.
    DenseCloudBuilder builder() const {
        DenseCloudBuilder b;
        b.region.center = V3(0, 0, 1);
        b.region.size = V3(12, 12, 4);
        return b;
    }
};

TEST(DenseCloudBuilder, BuildsTheSceneIntoOneInMemoryTileWithMetaAndConsoleLines) {
    SceneFrame s;
    DenseCloudBuilder builder = s.builder();
    auto cloud = std::make_shared<DenseCloud>();
    ::orb::testing::LogCapture log;
    builder.build(s.frame, s.depthMaps.get(), cloud.get(), ProgressCallback());
    // Footprint depth / 150: 0.1 on the ground straight below a camera, less on the box top,
    // more on oblique ground.
    EXPECT_GT(builder.resolution(), 0.085);
    // A camera at height 15 with focal length 150 sees the ground below it at 15 / 150 = 0.1 per
    // pixel, and the bounds bracket the mean over all nine.
    EXPECT_LT(builder.resolution(), 0.11);
    ASSERT_EQ(cloud->tiles().size(), 1u);
    const auto tile = cloud->firstTile();
    ASSERT_TRUE(tile->points);
    EXPECT_TRUE(tile->path.empty() && tile->data.empty());
    EXPECT_TRUE(tile->points->hasColours);
    EXPECT_EQ(cloud->meta()->value("dense_cloud/depth_downscale"), "2");
    EXPECT_FALSE(cloud->meta()->contains("dense_cloud/depth_filter_mode"));
    // The value is read back from text as a float, so the builder's double is narrowed before the
    // comparison.
    EXPECT_EQ(stringToFloat(cloud->meta()->value("dense_cloud/resolution")),
              float(builder.resolution()));
    EXPECT_GE(stringToFloat(cloud->meta()->value("dense_cloud/duration")), 0.0f);
    const std::string out = log.out();
    const char* lines[] = {
        "selected 9 cameras in ",  "working volume: 1",         "tiles: 1x1x1",
        "selected 9 cameras\n",    "preloading data... done",   "filtering depth maps... done",
        "preloading data... done", "accumulating data... done", "building point cloud... done",
        " points extracted\n"};
    // The search resumes just after the start of the previous match, which checks order as well as
    // presence. It also makes the second "preloading data... done" match a later line than the
    // first.
    std::size_t at = 0;
    for (const char* line : lines) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found + 1;
    }
    const auto points = orb::testing::leafPositions(*tile->points);
    const auto score = orb::testing::scoreFusion(s.scene, points, 0.3, 0.15, 0.2, 5.5);
    EXPECT_LT(score.meanDistance, 0.03);
    EXPECT_LT(score.outlierShare, 0.001);
    EXPECT_GT(score.completeness, 0.94);
    // The photos' colour reaches the points.
    const DenseTree::Point& p = tile->points->points[tile->points->firstPoint.back()];
    // Every photo has the same single colour, so blending several cameras cannot change it and
    // exact values can be expected.
    EXPECT_EQ(p.colour[0], 200);
    EXPECT_EQ(p.colour[1], 100);
    EXPECT_EQ(p.colour[2], 50);
}

// Takes raw pointers so that tests can pass null for either one. The message of the thrown
// exception is the result.
std::string failure(SceneFrame& s, DenseCloudBuilder& b, DepthMaps* maps, DenseCloud* cloud) {
    try {
        b.build(s.frame, maps, cloud, ProgressCallback());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// All attempts share one cloud, so the single check at the end covers each of them.
TEST(DenseCloudBuilder, FailuresLeaveTheCloudWithoutATile) {
    SceneFrame s;
    auto cloud = std::make_shared<DenseCloud>();
    DenseCloudBuilder b = s.builder();
    EXPECT_EQ(failure(s, b, s.depthMaps.get(), nullptr), "Null dense cloud");
    EXPECT_EQ(failure(s, b, nullptr, cloud.get()), "Null depth maps");
    // A region no camera sees.
    b.region.center = V3(100, 0, 1);
    EXPECT_EQ(failure(s, b, s.depthMaps.get(), cloud.get()), "Zero resolution");
    // A fresh builder restores the visible region; otherwise the zero resolution would be reported
    // again and hide the density failure.
    b = s.builder();
    b.density = 0;
    EXPECT_EQ(failure(s, b, s.depthMaps.get(), cloud.get()), "Invalid density");
    // Cameras without photos: their depth maps are not loaded, so the tile has no depth image.
    ::orb::testing::LogCapture log;
    SceneFrame bare(false);
    DenseCloudBuilder c = bare.builder();
    // Selection needs only the depth maps and succeeds here. Loading then yields no image for a
    // camera without a photo, and accumulation is the stage that throws.
    EXPECT_EQ(failure(bare, c, bare.depthMaps.get(), cloud.get()), "Null depth image");
    EXPECT_TRUE(cloud->tiles().empty());
}

TEST(DenseCloudBuilder, MissingInputsThrowTheirOwnExceptionTypes) {
    // Callers and the scripting layer tell these apart by type, not by message.
    SceneFrame s;
    auto cloud = std::make_shared<DenseCloud>();
    DenseCloudBuilder b = s.builder();
    // Each call has exactly one null argument, so the expected type does not depend on the order
    // in which build checks them.
    EXPECT_THROW(b.build(s.frame, s.depthMaps.get(), nullptr, ProgressCallback()),
                 null_dense_cloud);
    EXPECT_THROW(b.build(s.frame, nullptr, cloud.get(), ProgressCallback()), null_depth_maps);
    EXPECT_THROW(b.build(nullptr, s.depthMaps.get(), cloud.get(), ProgressCallback()), null_frame);
    DensePoints octree;
    // With empty camera and colour lists, the null depth maps are the only input left to reject.
    // The octree has not been initialised, so the check must come before any use of it.
    EXPECT_THROW(b.accumulateStoredTile({}, nullptr, {}, Region(), octree, Matrix4x4::identity(),
                                        ProgressCallback()),
                 null_depth_maps);
    EXPECT_TRUE(cloud->tiles().empty());
}

TEST(DenseCloudBuilder, CameraSelectionSkipsDisabledAndUnalignedCameras) {
    SceneFrame s;
    s.frame->cameraAt(0)->base()->setEnabled(false);
    s.frame->cameraAt(1)->base()->resetTransform();
    DenseCloudBuilder b = s.builder();
    DenseCloudBuilder::Volumes volumes;
    b.selectCameras(s.frame, *s.depthMaps, volumes, ProgressCallback());
    // Nine cameras less the disabled one and the one without a transform.
    EXPECT_EQ(volumes.size(), 7u);
    EXPECT_FALSE(volumes.count(s.frame->cameraAt(0)->key));
    EXPECT_FALSE(volumes.count(s.frame->cameraAt(1)->key));
    // The overlap search reads the builder's own volumes, not the local map, so they have to be
    // set first.
    b.setCameraVolumes(volumes);
    const auto all = s.frame->cameras();
    // All nine cameras are passed in. Cameras 0 and 1 have no volume and drop out, and so does the
    // reference, which leaves six.
    const auto neighbours = b.findOverlappingCameras(all, all[4]);
    EXPECT_EQ(neighbours.size(), 6u);  // the other selected cameras, never itself
    for (const auto& n : neighbours) {
        EXPECT_NE(n, all[4]);
    }
}

// The resolution adds the cameras' coverage in camera order, so it is the same bits at every
// thread count and in every run (added as threads finished, it moved in its last bits, and the
// cloud's cells with it).
TEST(DenseCloudBuilder, TheResolutionIsTheSameBitsAtEveryThreadCount) {
    SceneFrame s;
    const int saved = omp_get_max_threads();
    double reference = 0;
    {
        omp_set_num_threads(1);
        DenseCloudBuilder b = s.builder();
        DenseCloudBuilder::Volumes volumes;
        b.selectCameras(s.frame, *s.depthMaps, volumes, ProgressCallback());
        reference = b.resolution();
    }
    bool same = true;
    for (int run = 0; run < 24 && same; ++run) {
        // Cycles through 2 to 8 threads, at least three times each over the 24 runs, since an
        // order-dependent sum may differ only in some runs.
        omp_set_num_threads(2 + run % 7);
        DenseCloudBuilder b = s.builder();
        DenseCloudBuilder::Volumes volumes;
        b.selectCameras(s.frame, *s.depthMaps, volumes, ProgressCallback());
        const double r = b.resolution();
        // Compares the bytes, the strictest form of equality for a double.
        same = std::memcmp(&reference, &r, sizeof r) == 0;
        EXPECT_TRUE(same) << run;
    }
    omp_set_num_threads(saved);
    // Rules out the trivial agreement in which no camera was accepted and every run gave 0.
    EXPECT_GT(reference, 0.0);
}

// The distributed job filters a group of a tile's cameras against all of them: filtered several
// at once (two threads, at least two cameras a thread) or one by one on one thread, each image
// is the same to the bit, and the group's images come out in key order.
TEST(DenseCloudBuilder, CamerasFilteredSeveralAtOnceAreTheOnesFilteredOneByOne) {
    SceneFrame s;
    const int saved = omp_get_max_threads();
    DenseCloudBuilder b = s.builder();
    DenseCloudBuilder::Volumes volumes;
    b.selectCameras(s.frame, *s.depthMaps, volumes, ProgressCallback());
    b.setCameraVolumes(volumes);
    // build normally sets these; a stage called directly needs them before preloadData can load
    // anything.
    b.setDepthMaps(s.depthMaps.get());
    const KeySet all = s.frame->enabledCameraKeys();
    ASSERT_EQ(all.size(), 9u);
    KeySet group;
    // Takes the five lowest keys. With two threads that is more than two cameras per thread, which
    // allows filtering several at once.
    for (const EntityKey key : all) {
        if (group.size() < 5) {
            group.insert(key);
        }
    }
    // Loads all nine cameras, because those outside the group still serve as neighbours.
    b.preloadData(s.frame, all);
    omp_set_num_threads(1);
    std::vector<std::vector<float>> oneByOne;
    for (const EntityKey key : group) {
        const auto image = b.filterDepthMap(s.frame, all, key);
        ASSERT_TRUE(image);
        // Keeps a copy of the pixels, independent of any image the builder holds.
        oneByOne.emplace_back(image->data, image->data + image->pixelCount());
    }
    for (const int threads : {1, 2}) {
        omp_set_num_threads(threads);
        const auto images = b.filterDepthMaps(s.frame, all, group, ProgressCallback());
        ASSERT_EQ(images.size(), group.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            ASSERT_TRUE(images[i]) << threads << " " << i;
            const std::vector<float> got(images[i]->data,
                                         images[i]->data + images[i]->pixelCount());
            EXPECT_TRUE(got == oneByOne[i]) << "threads " << threads << ", camera " << i;
        }
    }
    omp_set_num_threads(saved);
}

// Asks to stop at the n-th progress report.
class AbortingProgress : public ProgressCallback {
  public:
    explicit AbortingProgress(int n) : left_(n) {}
    // The counter is mutable because this override is const. With n = 1 the first report already
    // throws, and every report after the n-th would throw too.
    void setProgress(double) const override {
        if (--left_ <= 0) {
            throw aborted();
        }
    }

  private:
    mutable int left_;
};

TEST(DenseCloudBuilder, AnAbortAnywhereLeavesTheCloudWithoutATile) {
    SceneFrame s;
    // Selection reports 9 accepted cameras and 100, then filtering one report per camera.
    for (int n : {1, 10, 14}) {
        DenseCloudBuilder b = s.builder();
        auto cloud = std::make_shared<DenseCloud>();
        ::orb::testing::LogCapture log;
        try {
            b.build(s.frame, s.depthMaps.get(), cloud.get(), AbortingProgress(n));
            ADD_FAILURE() << "no abort at report " << n;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Aborted by user") << n;
        }
        EXPECT_TRUE(cloud->tiles().empty());
        EXPECT_FALSE(cloud->meta()->contains("dense_cloud/resolution"));
    }
}

TEST(DenseCloudBuilder, StoredTileAccumulatesStoredDepthMaps) {
    SceneFrame s;
    DenseCloudBuilder b = s.builder();
    DenseCloudBuilder::Volumes volumes;
    // Called for the resolution it sets, from which accumulation derives its cell size.
    b.selectCameras(s.frame, *s.depthMaps, volumes, ProgressCallback());
    auto cameras = s.frame->cameras();
    // A stored map without pixels leaves its camera out.
    s.depthMaps->setDepthMap(cameras[8]->key, std::make_shared<DepthMap>());
    // Null colour images stand for black, but the list must still be as long as the camera list.
    std::vector<std::shared_ptr<typed_image<std::uint8_t>>> colours(cameras.size());
    Box3 box = emptyBox();
    for (const auto& corner : boxCorners(b.region)) {
        addToBox(box, corner);
    }
    // The octree needs its bounds before points are added, and they enclose all corners of the
    // region.
    DensePoints octree;
    octree.init(box, 0.25 * b.resolution());
    ::orb::testing::LogCapture log;
    b.accumulateStoredTile(cameras, s.depthMaps.get(), colours, b.region, octree,
                           Matrix4x4::identity(), ProgressCallback());
    const auto points = orb::testing::leafPositions(octree);
    const auto score = orb::testing::scoreFusion(s.scene, points, 0.3, 0.15, 0.2, 5.5);
    EXPECT_LT(score.meanDistance, 0.03);
    EXPECT_GT(score.completeness, 0.94);
    // A camera without a stored map fails the tile.
    auto empty = std::make_shared<DepthMaps>();
    // Here the container exists but holds no entry for the cameras, which is an error, unlike the
    // entry without pixels above.
    try {
        b.accumulateStoredTile(cameras, empty.get(), colours, b.region, octree,
                               Matrix4x4::identity(), ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Null depth map");
    }
}

}  // namespace dense_cloud_builder_test
}  // namespace orb
