#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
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
