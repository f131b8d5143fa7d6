#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace build_tasks_test {

// A frame with tie points, a dense cloud and a model: what a rebuild would replace.
struct BuiltFrame {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();

    BuiltFrame() {
        frame->setPointCloud(std::make_shared<PointCloud>());
        frame->setDenseCloud(cloud);
        frame->setModel(model);
    }
    void expectKept(const std::string& what) const {
        EXPECT_EQ(frame->denseCloud(), cloud) << what;
        EXPECT_EQ(frame->model(), model) << what;
    }
};

// Reusing depth maps: none stored, or stored at another downscale, is refused and the dense
// cloud stays; the downscale the maps were built at is taken.
TEST(BuildDenseCloudTask, ReusedDepthMapsMustMatch) {
    BuiltFrame b;
    TaskBuildDenseCloud task;
    task.reuseDepth = true;
    EXPECT_THROW(task.applyToFrame(b.frame, ProgressCallback()), null_depth_maps);
    b.expectKept("no depth maps");
    auto depth = std::make_shared<DepthMaps>();
    depth->meta()->setValue("depth/depth_downscale", "2");
    b.frame->setDepthMaps(depth);
    try {
        task.applyToFrame(b.frame, ProgressCallback());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("downscale 2"), std::string::npos) << e.what();
    }
    b.expectKept("depth maps of downscale 2");
    EXPECT_EQ(b.frame->depthMaps(), depth);
}

// Over a frame that holds an earlier build's depth maps, a build that does not reuse them leaves
// none of those beside its cloud: without "store_depth" the frame ends with no depth maps, so a
// later build that reuses depth maps is refused instead of building from maps that did not make
// the cloud; with it the frame holds the build's own, from which a reusing build gives the same
// cloud. The earlier maps are made at another downscale, or planted at the build's own downscale
// and settings but all at one depth a unit beyond the plane (a cloud from them lies elsewhere).
TEST(BuildDenseCloudTask, ABuildOverEarlierDepthMapsLeavesOnlyItsOwn) {
    enum class Earlier { OtherDownscale, WrongDepth };
    struct Case {
        const char* name;
        Earlier earlier;
        bool storeDepth;
    };
    const Case kCases[] = {
        {"earlier at downscale 2, no store_depth", Earlier::OtherDownscale, false},
        {"earlier at a wrong depth, no store_depth", Earlier::WrongDepth, false},
        {"earlier at downscale 2, store_depth", Earlier::OtherDownscale, true},
        {"earlier at a wrong depth, store_depth", Earlier::WrongDepth, true},
    };
    constexpr double kPlaneZ = 10;
    testing::LogCapture quiet;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const auto scene = testing::denseCloudReadyScene(dir.path(), kPlaneZ, 0.05, -0.03);
        ASSERT_TRUE(scene);
        const std::shared_ptr<Frame>& frame = scene->frame;
        if (c.earlier == Earlier::OtherDownscale) {
            TaskBuildDenseCloud earlier;
            earlier.loadParams({{"downscale", Variant(2)}, {"store_depth", Variant(1)}});
            earlier.applyToFrame(frame, ProgressCallback());
        } else {
            testing::installConstantDepthMaps(*frame, static_cast<float>(kPlaneZ + 1));
        }
        const std::shared_ptr<DepthMaps> earlierMaps = frame->depthMaps();
        ASSERT_TRUE(earlierMaps);

        TaskBuildDenseCloud build;
        build.loadParams({{"downscale", Variant(1)}, {"store_depth", Variant(c.storeDepth)}});
        build.applyToFrame(frame, ProgressCallback());
        const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
        ASSERT_TRUE(cloud);
        ASSERT_GT(cloud->pointCount(), 1000u);

        TaskBuildDenseCloud reuse;
        reuse.loadParams({{"downscale", Variant(1)}, {"reuse_depth", Variant(1)}});
        if (!c.storeDepth) {
            EXPECT_FALSE(frame->depthMaps());
            EXPECT_THROW(reuse.applyToFrame(frame, ProgressCallback()), null_depth_maps);
            EXPECT_EQ(frame->denseCloud(), cloud);
            continue;
        }
        const std::shared_ptr<DepthMaps> kept = frame->depthMaps();
        ASSERT_TRUE(kept);
        EXPECT_NE(kept, earlierMaps);
        EXPECT_FALSE(kept->items().empty());
        EXPECT_EQ(kept->meta()->value(kDepthDownscaleKey), "1");
        reuse.applyToFrame(frame, ProgressCallback());
        const std::shared_ptr<DenseCloud> again = frame->denseCloud();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pointCount(), cloud->pointCount());
        EXPECT_EQ(again->meta()->value("dense_cloud/resolution"),
                  cloud->meta()->value("dense_cloud/resolution"));
        EXPECT_EQ(frame->depthMaps(), kept);
    }
}

// Camera keys reach the depth map builder as signed integers: one beyond them is refused.
TEST(BuildDenseCloudTask, CameraKeysWithinTheBuildersRange) {
    TaskBuildDenseCloud task;
    task.loadParams({{"cameras", Variant(std::vector<unsigned>{3, 2147483647u})}});
    EXPECT_EQ(task.cameras, (KeySet{3, 2147483647u}));
    try {
        task.loadParams({{"cameras", Variant(std::vector<unsigned>{3, 2147483648u})}});
        FAIL();
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "cameras");
    }
    EXPECT_EQ(task.cameras, (KeySet{3, 2147483647u}));
}

// A failing build of the model, the UV map or the texture leaves the frame's results.
TEST(BuildTasks, AFailedBuildKeepsTheResults) {
    BuiltFrame b;
    TaskBuildModel model;
    model.sourceData = DataSource::TiePoints;  // the tie points: an empty cloud cannot be meshed
    EXPECT_ANY_THROW(model.applyToFrame(b.frame, ProgressCallback()));
    b.expectKept("model");
    TaskBuildUV uv;
    EXPECT_THROW(uv.applyToFrame(b.frame, ProgressCallback()), std::runtime_error);  // unaligned
    b.expectKept("uv");
    TaskBuildTexture texture;
    EXPECT_THROW(texture.applyToFrame(b.frame, ProgressCallback()), std::runtime_error);
    b.expectKept("texture");
    // Out of range when set by code: refused before the run.
    TaskBuildTexture big;
    big.textureSize = 32769;
    EXPECT_THROW(big.applyToFrame(b.frame, ProgressCallback()), task_parameter_error);
    TaskBuildUV off;
    off.mappingMode = 0;  // does nothing
    off.applyToFrame(b.frame, ProgressCallback());
    b.expectKept("mapping mode 0");
}

}  // namespace build_tasks_test
}  // namespace orb
