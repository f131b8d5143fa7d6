// Align Photos and Align Cameras driven headless on photos of the rendered ring: the result of
// a run, the alignment kept when a run is cancelled, the question before an alignment is
// replaced, the network records and a refused empty selection.

#include <gtest/gtest.h>

#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"

namespace orb {
namespace align_photos_command_test {

using testing::CancelAfterSubrange;
using testing::InstalledDoubles;
using testing::ScratchSettings;

// The poses of the chunk's cameras (empty for an unaligned one), in camera order.
std::vector<std::vector<double>> posesOf(const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::vector<double>> poses;
    for (const auto& camera : chunk->cameras()) {
        std::vector<double> pose;
        if (camera->hasTransform(0)) {
            const Matrix4x4 m = camera->transform(0);
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    pose.push_back(m(r, c));
                }
            }
        }
        poses.push_back(pose);
    }
    return poses;
}

// The ring chunk aligned once by the command, as a user starts from it.
std::shared_ptr<Workspace> alignedRing() {
    std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    CommandAlignPhotos align;
    align.matching.downscale = 2;
    align.processChunk(w->chunkAt(0), ProgressCallback());
    return w;
}

TEST(AlignPhotos, AlignsTheChunkAndReportsItsTwoStagesInOrder) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    CommandAlignPhotos align;
    align.matching.downscale = 2;
    CancelAfterSubrange watch(-1);  // never cancels
    align.processChunk(chunk, watch);
    EXPECT_GE(chunk->alignedCameraCount(), 5u);
    EXPECT_TRUE(chunk->hasPointCloud());
    ASSERT_GE(watch.subranges.size(), 2u);
    EXPECT_EQ(watch.subranges.front(), std::make_pair(0.0, 75.0));
    EXPECT_NE(
        std::find(watch.subranges.begin(), watch.subranges.end(), std::make_pair(75.0, 100.0)),
        watch.subranges.end());
}

// Run as the menu runs it (executeChunk, headless) the command gives the poses of its two
// tasks run one after the other with the same parameters.
TEST(AlignPhotos, GivesThePosesOfItsTasksRunOneByOne) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    const std::shared_ptr<Workspace> byCommand = testing::ringPhotosWorkspace();
    const std::shared_ptr<Workspace> byTasks = byCommand->copyAll();
    CommandAlignPhotos align;
    align.setParameters({{"downscale", Variant(2)}});
    ASSERT_TRUE(align.executeChunk(byCommand->chunkAt(0)));
    TaskMatchPhotos match;
    match.downscale = 2;
    match.applyToChunk(byTasks->chunkAt(0), ProgressCallback());
    TaskAlignCameras cameras;
    cameras.applyToChunk(byTasks->chunkAt(0), ProgressCallback());
    const auto poses = posesOf(byCommand->chunkAt(0));
    EXPECT_FALSE(poses.front().empty());
    EXPECT_EQ(poses, posesOf(byTasks->chunkAt(0)));
}

// Cancelled in the matching or in the alignment, a second run leaves the first alignment, its
// tie points and the region as they were (the chunk was never emptied up front).
TEST(AlignPhotos, ACancelledRunKeepsTheEarlierAlignmentAndTiePoints) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const std::shared_ptr<Workspace> w = alignedRing();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    const auto poses = posesOf(chunk);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    for (double stage : {0.0, 75.0}) {
        CommandAlignPhotos again;
        again.matching.downscale = 2;
        const CancelAfterSubrange cancel(stage);
        EXPECT_THROW(again.processChunk(chunk, cancel), aborted) << stage;
        EXPECT_EQ(chunk->frameAt(0)->pointCloud(), cloud) << stage;
        EXPECT_EQ(posesOf(chunk), poses) << stage;
    }
}

TEST(AlignPhotos, AsksBeforeReplacingAnAlignmentAndACancelChangesNothing) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    InstalledDoubles doubles;
    const std::shared_ptr<Workspace> w = alignedRing();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    CommandAlignPhotos align;
    doubles.dialogs->answers = {CommandDialogs::Cancel};
    EXPECT_FALSE(align.executeChunk(chunk));
    ASSERT_EQ(doubles.dialogs->questions.size(), 1u);
    EXPECT_EQ(doubles.dialogs->questions[0], CommandAlignPhotos::replaceQuestion());
    EXPECT_EQ(chunk->frameAt(0)->pointCloud(), cloud);
    // Nothing accepted: the dialog's values are not remembered.
    EXPECT_FALSE(QSettings().contains("main/match_downscale"));
}

TEST(AlignPhotos, AChunkOfOneCameraIsRefusedBeforeAnythingChanges) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = w->addChunk();
    chunk->addCamera();
    CommandAlignPhotos align;
    EXPECT_FALSE(align.executeChunk(chunk));  // silently: the menu action is off
    EXPECT_TRUE(doubles.dialogs->errors.empty());
    try {
        align.processChunk(chunk, ProgressCallback());
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Operation not applicable: the chunk has fewer than two cameras");
    }
}

TEST(AlignPhotos, SubmitsMatchingOfEveryFrameThenTheAlignmentOfTheChunk) {
    auto w = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = w->addChunk();
    while (chunk->frameCount() < 3) {
        chunk->addFrame();
    }
    CommandAlignPhotos align;
    align.matching.networkDistribute = true;
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(align.createChunkTasks(tasks, {chunk}));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].name, "MatchPhotos");
    EXPECT_EQ(tasks[1].name, "AlignCameras");
    ASSERT_EQ(tasks[0].frames.size(), 1u);
    EXPECT_EQ(tasks[0].frames.begin()->second.size(), 3u);
    EXPECT_EQ(tasks[1].chunks.size(), 1u);
    // One map for both tasks in a batch file: the shared flag reaches both.
    ParamMap params;
    align.parameters(params);
    EXPECT_EQ(params.count("network_distribute"), 1u);
    CommandAlignPhotos loaded;
    loaded.setParameters(params);
    EXPECT_TRUE(loaded.matching.networkDistribute);
    EXPECT_TRUE(loaded.alignment.networkDistribute);
    // A refused map changes neither task.
    EXPECT_THROW(loaded.setParameters({{"downscale", Variant(-3)}, {"match_level", Variant(7)}}),
                 std::exception);
    EXPECT_EQ(loaded.alignment.matchLevel, 10);
}

TEST(AlignPhotos, BatchValuesSurviveLoadSettingsWhileHiddenOnesFollowTheStore) {
    const ScratchSettings settings;
    QSettings s;
    s.setValue("main/match_downscale", 8);
    s.setValue("main/match_trees", 3);
    s.setValue("main/network/parallel_align_cameras", true);
    CommandAlignPhotos align;
    align.matching.downscale = 4;
    align.matching.blobThreshold = 0.5f;
    align.loadSettings(s);
    EXPECT_EQ(align.matching.downscale, 4);
    EXPECT_EQ(align.matching.treeCount, 3);
    EXPECT_EQ(align.matching.blobThreshold, 0.0f);
    EXPECT_TRUE(align.alignment.networkDistribute);
    // Properties handed out and applied without edits change nothing; "Highest" is 0.
    const auto props = align.properties();
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0]->children[0]->valueForLabel("Highest").toInt(), 0);
    align.applyProperties();
    EXPECT_EQ(align.matching.downscale, 4);
    EXPECT_EQ(align.properties()[1]->children.size(), 4u);  // refilled, not grown
}

// Built from a pane's empty selection the command refuses, where an empty camera list would
// realign (and wipe) the whole chunk.
TEST(AlignCameras, AnEmptySelectionIsRefusedAndTheChunkKeepsItsAlignment) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    InstalledDoubles doubles;
    const std::shared_ptr<Workspace> w = alignedRing();
    const std::shared_ptr<Chunk> chunk = w->chunkAt(0);
    const auto poses = posesOf(chunk);
    CommandAlignCameras align(chunk->selectedCameraKeys());
    ASSERT_TRUE(chunk->selectedCameraKeys().empty());
    EXPECT_FALSE(align.executeChunk(chunk));
    EXPECT_EQ(doubles.dialogs->errors,
              std::vector<std::string>{CommandAlignCameras::noSelectionMessage()});
    EXPECT_THROW(align.processChunk(chunk, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(posesOf(chunk), poses);
}

TEST(AlignCameras, ASelectionIsAlignedWithAdaptiveFittingWhateverTheSetting) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    QSettings().setValue("main/align_adaptive_fitting", 0);
    auto w = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = w->addChunk();
    CommandAlignCameras align(KeySet{3, 4});
    align.embeddedTask.adaptiveFitting = false;
    ASSERT_TRUE(align.configureChunk(chunk));
    EXPECT_TRUE(align.embeddedTask.adaptiveFitting);
    EXPECT_EQ(align.embeddedTask.cameras, (KeySet{3, 4}));
    // A batch job without cameras is the whole chunk, as before.
    registerProcessingCommands();
    const auto job = createCommandByName("AlignCameras");
    ASSERT_TRUE(std::dynamic_pointer_cast<CommandAlignCameras>(job));
    EXPECT_TRUE(job->configureChunk(chunk));
}

}  // namespace align_photos_command_test
}  // namespace orb
