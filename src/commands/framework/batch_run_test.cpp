// A batch of processing jobs saved, read back and run headless gives the products of the same
// jobs run one by one, on photos of the rendered ring scene.

#include <gtest/gtest.h>

#include <filesystem>

#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "project/loading/workspace.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {
namespace batch_run_test {

namespace fs = std::filesystem;

const testing::RenderedScene& ringScene() {
    static const testing::RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

// A workspace of one chunk holding six photos of the ring, 24 degrees apart, with the scene's
// calibration fixed, as a user prepares a chunk before a batch.
std::shared_ptr<Workspace> preparedWorkspace() {
    const testing::RenderedScene& scene = ringScene();
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    std::string names;
    for (std::size_t k = 0; k < 12; k += 2) {
        names += fs::path(scene.views.at(k).path).filename().string() + "\n";
    }
    std::shared_ptr<AbstractTask> add = createTask("AddPhotos");
    add->loadParams({{"paths", Variant(names)}}, PathRoot{scene.directory});
    add->applyToChunk(chunk, ProgressCallback());
    const auto sensor = chunk->sensors().front();
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = static_cast<std::uint64_t>(scene.width);
    cal.height = static_cast<std::uint64_t>(scene.height);
    cal.f = scene.focal;
    cal.cx = scene.cx - 0.5 * scene.width;
    cal.cy = scene.cy - 0.5 * scene.height;
    sensor->setUserCalibration(cal, 0);
    sensor->setFixed(true, 0);
    return workspace;
}

// The jobs: analyse the photos, then align them with matching settings of the user's own.
std::vector<BatchJob> processingJobs() {
    BatchJob analyze;
    analyze.command = createCommandByType(3);
    BatchJob align;
    align.command = createCommandByType(CommandTypeAlignPhotos);
    align.command->setParameters({{"downscale", Variant(2)}, {"keypoint_limit", Variant(6000)}});
    return {analyze, align};
}

struct Products {
    std::vector<std::string> quality;
    std::vector<std::array<double, 12>> poses;
    std::size_t aligned = 0;
    std::uint64_t tiePoints = 0;
};

Products productsOf(const std::shared_ptr<Workspace>& workspace) {
    Products p;
    const std::shared_ptr<Frame> frame = workspace->chunkAt(0)->frames().at(0);
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const auto meta = camera->photo(0) ? camera->photo(0)->meta() : nullptr;
        p.quality.push_back(meta ? meta->value("Image/Quality", "") : std::string());
        if (camera->base()->hasTransform(0)) {
            ++p.aligned;
            p.poses.push_back(camera->base()->pose(0));
        }
    }
    if (const auto cloud = frame->pointCloud()) {
        p.tiePoints = static_cast<std::uint64_t>(cloud->pointCount());
    }
    return p;
}

TEST(BatchRun, ReloadedBatchGivesTheProductsOfTheJobsRunOneByOne) {
    ORB_REQUIRE_RENDERED_SCENE(ringScene());
    // One by one, as the menu actions run them.
    const std::shared_ptr<Workspace> single = preparedWorkspace();
    for (const BatchJob& job : processingJobs()) {
        job.command->processChunk(single->chunkAt(0), ProgressCallback());
    }
    // As a batch: saved, read back into a new list, run without dialogs.
    BatchList list;
    list.entries = processingJobs();
    const std::string path =
        (fs::temp_directory_path() / ("orb_batch_run_" + std::to_string(::getpid()) + ".xml"))
            .string();
    std::string error;
    ASSERT_TRUE(list.save(path, &error)) << error;
    BatchList loaded;
    ASSERT_TRUE(loaded.load(path, &error)) << error;
    fs::remove(path);
    ASSERT_EQ(loaded.entries.size(), 2u);
    const std::shared_ptr<Workspace> batch = preparedWorkspace();
    const BatchRunResult run = loaded.runLocal(batch);
    EXPECT_TRUE(run.succeeded());

    const Products a = productsOf(single);
    const Products b = productsOf(batch);
    ASSERT_EQ(a.quality.size(), 6u);
    for (const std::string& q : a.quality) {
        EXPECT_FALSE(q.empty());  // every photo analysed
    }
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_GE(a.aligned, 5u);
    EXPECT_GT(a.tiePoints, 100u);
    EXPECT_EQ(a.aligned, b.aligned);
    EXPECT_EQ(a.tiePoints, b.tiePoints);
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (std::size_t i = 0; i < a.poses.size(); ++i) {
        for (std::size_t j = 0; j < 12; ++j) {
            EXPECT_NEAR(a.poses[i][j], b.poses[i][j], 1e-9) << i << " " << j;
        }
    }
}

}  // namespace batch_run_test
}  // namespace orb
