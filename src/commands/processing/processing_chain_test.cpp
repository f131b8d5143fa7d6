// Commands run headless on the aligned ring as the menus run them (executeChunk) give the
// products of their tasks run with the same parameters; the dense cloud edits and their
// questions; the network road's records.

#include <gtest/gtest.h>

#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_model_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"

namespace orb {
namespace processing_chain_test {

using testing::InstalledDoubles;
using testing::ScratchSettings;

// The aligned ring with a dense cloud built by the command at the lowest quality, and the same
// built by the task on a copy of the chunk.
struct DenseRing {
    std::shared_ptr<Workspace> byCommand;
    std::shared_ptr<Workspace> byTask;
};

const DenseRing& denseRing() {
    static const DenseRing ring = [] {
        registerDocumentComponents();
        registerDenseCloudComponent();
        DenseRing r;
        r.byCommand = testing::ringPhotosWorkspace();
        CommandAlignPhotos align;
        align.processChunk(r.byCommand->chunkAt(0), ProgressCallback());
        r.byTask = r.byCommand->copyAll();
        CommandBuildDenseCloud dense;
        dense.setParameters({{"downscale", Variant(4)}});
        if (!dense.executeChunk(r.byCommand->chunkAt(0))) {
            return r;
        }
        TaskBuildDenseCloud task;
        task.downscale = 4;
        task.applyToChunk(r.byTask->chunkAt(0), ProgressCallback());
        return r;
    }();
    return ring;
}

TEST(ProcessingChain, TheDenseCloudCommandGivesTheTasksCloud) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    const DenseRing& ring = denseRing();
    const auto mine = currentDenseCloud(ring.byCommand->chunkAt(0));
    const auto theirs = currentDenseCloud(ring.byTask->chunkAt(0));
    ASSERT_TRUE(mine);
    ASSERT_TRUE(theirs);
    EXPECT_GT(mine->pointCount(), 100u);
    EXPECT_EQ(mine->pointCount(), theirs->pointCount());
}

// Mesh and texture by the commands as the menus run them, beside the tasks with the same
// parameters; a texture size of 0 from a batch map is refused before anything changes.
TEST(ProcessingChain, MeshAndTextureCommandsGiveTheTasksProducts) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    const DenseRing& ring = denseRing();
    const std::shared_ptr<Workspace> mine = ring.byCommand->copyAll();
    const std::shared_ptr<Workspace> theirs = ring.byTask->copyAll();
    const std::shared_ptr<Chunk> chunk = mine->chunkAt(0);
    CommandBuildModel model;
    // From the tie points, which mesh in a fraction of the dense cloud's time.
    model.setParameters({{"face_count", Variant(1)}, {"source_data", Variant(0)}});
    ASSERT_TRUE(model.executeChunk(chunk));
    TaskBuildModel modelTask;
    modelTask.faceCount = 1;
    modelTask.sourceData = DataSource::TiePoints;
    modelTask.applyToChunk(theirs->chunkAt(0), ProgressCallback());
    const auto meshMine = chunk->frameAt(0)->model();
    const auto meshTheirs = theirs->chunkAt(0)->frameAt(0)->model();
    ASSERT_TRUE(meshMine);
    ASSERT_TRUE(meshTheirs);
    EXPECT_GT(meshMine->faceCount(), 0u);
    EXPECT_EQ(meshMine->faceCount(), meshTheirs->faceCount());
    CommandBuildTexture texture;
    EXPECT_THROW(texture.setParameters({{"texture_size", Variant(0)}}), task_parameter_error);
    EXPECT_EQ(texture.texture.textureSize, 4096);
    texture.setParameters({{"texture_size", Variant(256)}});
    // A remembered "Keep uv" on a mesh without texture coordinates becomes the generic mapping.
    QSettings().setValue("main/texture_mapping_mode", 0);
    ASSERT_TRUE(texture.executeChunk(chunk));
    EXPECT_EQ(texture.uv.mappingMode, 1);
    EXPECT_TRUE(chunk->frameAt(0)->model()->hasUV());
    EXPECT_TRUE(chunk->frameAt(0)->model()->hasTexture());
}

TEST(ProcessingChain, PointClassEditsAskFirstAndChangeTheCurrentCloud) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    InstalledDoubles doubles;
    const std::shared_ptr<Chunk> chunk = denseRing().byTask->chunkAt(0);
    const auto cloud = currentDenseCloud(chunk);
    ASSERT_TRUE(cloud);
    const std::uint64_t all = cloud->pointCount();
    // No selection: assigning is not offered and a batch step says why.
    CommandAssignPointClass assign;
    EXPECT_FALSE(assign.executeChunk(chunk));
    EXPECT_THROW(assign.processChunk(chunk, ProgressCallback()), null_dense_cloud_selection);
    // Every class back to 0.
    CommandResetPointClasses reset;
    ASSERT_TRUE(reset.executeChunk(chunk));
    EXPECT_EQ(cloud->classCounts()[0], all);
    // Removed points come back only when the user says Yes.
    cloud->removePoints({}, ProgressCallback());
    ASSERT_EQ(cloud->pointCount(), 0u);
    CommandRestoreDenseCloud restore;
    doubles.dialogs->answers = {CommandDialogs::No};
    EXPECT_FALSE(restore.executeChunk(chunk));
    EXPECT_EQ(cloud->pointCount(), 0u);
    doubles.dialogs->answers = {CommandDialogs::Yes};
    EXPECT_TRUE(restore.executeChunk(chunk));
    EXPECT_EQ(cloud->pointCount(), all);
    EXPECT_EQ(doubles.dialogs->questions.back(), "Restore removed dense cloud points?");
    CommandCompactDenseCloud compact;
    doubles.dialogs->answers = {CommandDialogs::No};
    EXPECT_FALSE(compact.executeChunk(chunk));
    EXPECT_EQ(currentDenseCloud(chunk), cloud);
}

// Over the network the command saves the project, hands the server its records and reads the
// project back: the records carry the task and the parameters of the local run.
TEST(ProcessingChain, OverTheNetworkTheDenseCloudJobCarriesItsParameters) {
    const ScratchSettings settings;
    registerDocumentComponents();
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    TaskSaveProject save;
    save.path = settings.dir() / "net.orx";
    save.applyToDocument(w, ProgressCallback());
    auto opened = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = save.path;
    load.applyToDocument(opened, ProgressCallback());
    doubles.network->basePath = settings.dir().path();
    doubles.dialogs->answers = {CommandDialogs::Yes};  // "Schedule processing over network?"
    class AlwaysApplicable : public CommandBuildDenseCloud {
      public:
        bool configureChunk(const std::shared_ptr<Chunk>&) override { return true; }
    } dense;
    dense.setParameters({{"downscale", Variant(16)}});
    QSettings().setValue("main/network/parallel_build_dense_cloud", true);
    ASSERT_TRUE(dense.executeChunk(opened->chunkAt(0)))
        << ::testing::PrintToString(doubles.dialogs->errors);
    ASSERT_EQ(doubles.network->batches.size(), 1u);
    const std::vector<NetworkTask>& tasks = doubles.network->batches[0];
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "BuildDenseCloud");
    EXPECT_EQ(tasks[0].params.at("downscale").toInt(), 16);
    EXPECT_TRUE(tasks[0].params.at("network_distribute").toBool());
}

// How many cameras of the document carry a sharpness score.
std::size_t scoredCameras(const std::shared_ptr<Workspace>& w) {
    std::size_t scored = 0;
    for (const auto& chunk : w->chunks()) {
        for (const auto& frame : chunk->frames()) {
            for (const auto& camera : frame->cameras()) {
                const auto photo = camera->photo(0);
                scored += photo && photo->meta() && photo->meta()->contains("Image/Quality");
            }
        }
    }
    return scored;
}

// "Entire workspace" analyses every chunk, locally and in the network record alike; a frame
// choice beyond the chunk's frames analyses nothing.
TEST(AnalyzePhotos, TheWholeWorkspaceAndTheFrameChoiceReachBothRoads) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    const std::shared_ptr<Chunk> second = w->addChunk();
    testing::addRingPhotos(second, 1, 1);
    CommandAnalyzePhotos beyond;
    beyond.setFramePositions({3});
    beyond.processChunk(w->chunkAt(0), ProgressCallback());
    EXPECT_EQ(scoredCameras(w), 0u);
    CommandAnalyzePhotos analyze;
    analyze.wholeWorkspace = true;
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(analyze.createChunkTasks(tasks, {w->chunkAt(0)}));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].frames.size(), 2u);  // both chunks
    analyze.processChunk(w->chunkAt(0), ProgressCallback());
    EXPECT_EQ(scoredCameras(w), 7u);
}

TEST(ProcessingCommands, TheFactoriesMakeTheClassesOfThisLibrary) {
    registerProcessingCommands();
    struct Case {
        const char* name;  // the job name, "" for a class found by type only
        int type;
    };
    const Case cases[] = {{"AlignCameras", 0},
                          {"AlignChunks", 1},
                          {"AlignPhotos", 2},
                          {"AnalyzePhotos", 3},
                          {"BuildDem", 8},
                          {"BuildDenseCloud", 9},
                          {"BuildModel", 10},
                          {"BuildOrthomosaic", 11},
                          {"", 12},
                          {"BuildTexture", 13},
                          {"ClassifyGroundPoints", 16},
                          {"SaveProject", 66},
                          {"", 5},
                          {"", 62}};
    for (const Case& c : cases) {
        const std::shared_ptr<AbstractCommand> byType = createCommandByType(c.type);
        ASSERT_TRUE(byType) << c.type;
        EXPECT_EQ(byType->type(), c.type);
        EXPECT_FALSE(dynamic_cast<TaskCommand*>(byType.get())) << c.type;
        EXPECT_EQ(byType->name(), c.name) << c.type;
        if (c.name[0] != '\0') {
            const auto byName = createCommandByName(c.name);
            ASSERT_TRUE(byName) << c.name;
            EXPECT_EQ(typeid(*byName), typeid(*byType)) << c.name;
        }
    }
}

}  // namespace processing_chain_test
}  // namespace orb
