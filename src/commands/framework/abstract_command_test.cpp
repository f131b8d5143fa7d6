// The run road of a command: frames chosen by position, the mode question, the local run through
// the installed runner, the network records and the submission with its reload.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/task.h"

namespace orb {
namespace abstract_command_test {

// A frame task that records the frames it ran on.
class TaskRecordFrames : public TaskOf<TaskRecordFrames> {
  public:
    static constexpr const char* kName = "RecordFrames";
    static constexpr int kScope = FrameScope;
    // The vector hangs on a shared pointer, so a copy of the task records into the same place; the
    // test can read it from the command's own task even if the run worked on a copy.
    std::shared_ptr<std::vector<std::int32_t>> seen = std::make_shared<std::vector<std::int32_t>>();
    void applyToFrame(const std::shared_ptr<Frame>& frame, const ProgressCallback&) override {
        seen->push_back(static_cast<std::int32_t>(frame->key));
    }
    // Accepts whatever frame it is given, so a frame missing from the record was left out by the
    // command's choice and not by the task.
    bool isApplicableToFrame(const std::shared_ptr<Frame>&) const override { return true; }
};

// A chunk command around a frame task, with the positions open to the test. An empty set means no
// choice was made, which is different from a set in which no position exists.
class FrameCommand : public AbstractCommand {
  public:
    int type() const override { return 1000; }
    int scope() const override { return ChunkCommand; }
    // The command owns the task as a member, so the pointer is good for as long as the command
    // lives.
    AbstractTask* task() override { return &task_; }
    std::set<std::uint64_t> framePositions() const override { return positions; }
    std::set<std::uint64_t> positions;
    TaskRecordFrames task_;
};

// Adds a chunk and fills it up to `frames` frames.
std::shared_ptr<Chunk> chunkWithFrames(const std::shared_ptr<Workspace>& workspace, int frames) {
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // Counting starts from the frames the new chunk already holds, so that a frame it comes with
    // is part of the total and not one too many.
    for (int i = static_cast<int>(chunk->frames().size()); i < frames; ++i) {
        chunk->addFrame();
    }
    return chunk;
}

// A workspace of one chunk of one frame saved at `project` and opened again from disk, as a
// project that runs over the network is.
std::shared_ptr<Workspace> savedAndReopened(const std::string& project) {
    auto workspace = std::make_shared<Workspace>();
    chunkWithFrames(workspace, 1);
    TaskSaveProject save;
    save.path = project;
    save.applyToDocument(workspace, ProgressCallback());
    workspace = std::make_shared<Workspace>();
    TaskLoadProject open;
    open.path = project;
    open.applyToDocument(workspace, ProgressCallback());
    return workspace;
}

// Positions are indices into the chunk's frames, counted from zero, while the record holds frame
// keys; the test turns one into the other through the frame list.
TEST(AbstractCommand, FramePositionsChooseTheFramesItRunsOn) {
    struct Case {
        std::set<std::uint64_t> positions;
        std::vector<std::size_t> frames;  // indices of the frames that run
    };
    const Case cases[] = {
        {{}, {0, 1}},   // no choice: every frame
        {{0, 2}, {0}},  // positions beyond the last frame are dropped
        {{1}, {1}},     //
        {{2, 5}, {}},   // nothing that exists: no frame, never every frame
    };
    for (const Case& c : cases) {
        auto workspace = std::make_shared<Workspace>();
        std::shared_ptr<Chunk> chunk = chunkWithFrames(workspace, 2);
        const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
        FrameCommand command;
        command.positions = c.positions;
        ASSERT_TRUE(command.executeChunk(chunk));
        // The expectation is an ordered list, so the comparison also fails on a frame that ran
        // twice or out of turn. With positions 0 and 2 on two frames it holds the key of frame 0
        // alone.
        std::vector<std::int32_t> expected;
        for (std::size_t i : c.frames) {
            expected.push_back(static_cast<std::int32_t>(frames[i]->key));
        }
        EXPECT_EQ(*command.task_.seen, expected) << c.positions.size();
    }
}

// The answers are queued in the dialog double before the call, and the count of questions shows
// whether the user was asked at all.
TEST(AbstractCommand, ModeFollowsTheProjectAndTheConnection) {
    struct Case {
        const char* what;
        bool saved;
        bool enabled;
        bool connected;
        std::vector<CommandDialogs::Answer> answers;
        int mode;
        std::size_t questions;
    };
    // The first two rows are settled without a question although the connection is up. In the last
    // two the connection is down: a Yes then leads to a local run, while Cancel still cancels.
    const Case cases[] = {
        {"never saved", false, true, true, {}, LocalMode, 0},
        {"network off", true, false, true, {}, LocalMode, 0},
        {"connected, yes", true, true, true, {CommandDialogs::Yes}, NetworkMode, 1},
        {"connected, no", true, true, true, {CommandDialogs::No}, LocalMode, 1},
        {"connected, cancel", true, true, true, {CommandDialogs::Cancel}, CancelMode, 1},
        {"disconnected, yes", true, true, false, {CommandDialogs::Yes}, LocalMode, 1},
        {"disconnected, cancel", true, true, false, {CommandDialogs::Cancel}, CancelMode, 1},
    };
    for (const Case& c : cases) {
        // A new set of doubles in each round starts with no questions counted and no answers left
        // over from the round before.
        testing::InstalledDoubles doubles;
        doubles.network->enabled = c.enabled;
        doubles.network->connected = c.connected;
        doubles.dialogs->answers.assign(c.answers.begin(), c.answers.end());
        auto workspace = std::make_shared<Workspace>();
        if (c.saved) {
            // Setting the data path is enough for the project to count as saved here; nothing is
            // written to disk.
            workspace->setDataPath("/projects/p.files");
        }
        FrameCommand command;
        EXPECT_EQ(command.selectMode(workspace), c.mode) << c.what;
        EXPECT_EQ(doubles.dialogs->questions.size(), c.questions) << c.what;
    }
    FrameCommand command;
    // Without a workspace there is nothing to run on, so the mode is a cancel and not a local run.
    EXPECT_EQ(command.selectMode(nullptr), CancelMode);
}

// Turning down the configuration gives false just as an error does; the empty error list is what
// tells the two apart.
TEST(AbstractCommand, CancelledDialogRunsNothing) {
    testing::InstalledDoubles doubles;
    doubles.dialogs->acceptConfiguration = false;
    auto workspace = std::make_shared<Workspace>();
    FrameCommand command;
    EXPECT_FALSE(command.executeChunk(chunkWithFrames(workspace, 1)));
    EXPECT_TRUE(command.task_.seen->empty());
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

// The runner receives the whole job as a function and must hand back its result, since that
// becomes the result of executeChunk.
TEST(AbstractCommand, LocalRunGoesThroughTheInstalledRunner) {
    int runs = 0;
    // Installing returns the runner that was there before. The new one holds `runs` by reference,
    // so it must not stay installed once this test has returned.
    const CommandRunner old = installCommandRunner([&](const CommandResultJob& job) {
        ++runs;
        return job(ProgressCallback());
    });
    auto workspace = std::make_shared<Workspace>();
    FrameCommand command;
    EXPECT_TRUE(command.executeChunk(chunkWithFrames(workspace, 1)));
    EXPECT_EQ(runs, 1);
    // The checks above are EXPECT and not ASSERT, so a failed one still lets control reach this
    // line and put the old runner back.
    installCommandRunner(old);
}

TEST(AbstractCommand, ErrorsAreShownAndGiveFalse) {
    testing::InstalledDoubles doubles;
    // Gives a scope but no task, so the chunk is accepted and the run stops at the missing task.
    class NoTask : public AbstractCommand {
      public:
        int scope() const override { return ChunkCommand; }
    };
    auto workspace = std::make_shared<Workspace>();
    NoTask command;
    EXPECT_FALSE(command.executeChunk(chunkWithFrames(workspace, 1)));
    // The exact count shows that the message is given once, and as an ASSERT it guards the index
    // in the next line.
    ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_EQ(doubles.dialogs->errors[0], "Null task");
    // A document task on a chunk.
    std::shared_ptr<AbstractCommand> save = createCommandByType(CommandTypeSaveProject);
    EXPECT_FALSE(save->executeChunk(workspace->chunkAt(0)));
    EXPECT_EQ(doubles.dialogs->errors.back(), "Not implemented");
}

// Without dialogs (the script and node modes) each error is a line of its own on the error
// stream: two in a row never run together, nor with what follows.
TEST(AbstractCommand, HeadlessErrorsEachEndTheirLine) {
    class NoTask : public AbstractCommand {
      public:
        int scope() const override { return ChunkCommand; }
    };
    auto workspace = std::make_shared<Workspace>();
    // No doubles are installed in this test, so the messages go to the stream that this object
    // captures. It has to exist before the first command runs.
    const testing::LogCapture log;
    NoTask command;
    EXPECT_FALSE(command.executeChunk(chunkWithFrames(workspace, 1)));
    EXPECT_FALSE(createCommandByType(CommandTypeSaveProject)->executeChunk(workspace->chunkAt(0)));
    // The whole text is compared, which fixes the order of the messages and the single line end
    // after each.
    EXPECT_EQ(log.err(), "Null task\nNot implemented\n");
}

// A record names its work in one of two ways: a command with chosen frames lists them under the
// chunk's key and leaves the chunk set empty, and a command without such a choice lists the chunk
// keys and leaves the frames empty.
TEST(AbstractCommand, NetworkRecordsCarryChunksOrFrames) {
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> first = chunkWithFrames(workspace, 2);
    std::shared_ptr<Chunk> second = chunkWithFrames(workspace, 1);
    FrameCommand frames;
    frames.positions = {0, 1};
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(frames.createChunkTasks(tasks, {first}));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(tasks[0].chunks.empty());
    ASSERT_EQ(tasks[0].frames.size(), 1u);
    // Positions 0 and 1 both exist in the chunk of two frames, so both are in the record.
    EXPECT_EQ(tasks[0].frames.at(first->key()).size(), 2u);

    std::shared_ptr<AbstractCommand> align = createCommandByType(0);
    // The create methods add to the vector they are given, so it is emptied before the next count.
    tasks.clear();
    ASSERT_TRUE(align->createChunkTasks(tasks, {first, second}));
    ASSERT_EQ(tasks.size(), 1u);
    // Two chunks share one record; the number of records does not follow the number of chunks.
    EXPECT_EQ(tasks[0].chunks, (std::set<int>{first->key(), second->key()}));
    EXPECT_TRUE(tasks[0].frames.empty());
    tasks.clear();
    // A chunk command refuses the document road by returning false, and the vector must stay as it
    // was.
    EXPECT_FALSE(align->createDocumentTasks(tasks, workspace));
    EXPECT_TRUE(tasks.empty());
    // A document task gives a record without chunks; local-only commands give none.
    std::shared_ptr<AbstractCommand> merge = createCommandByType(53);
    ASSERT_TRUE(merge->createDocumentTasks(tasks, workspace));
    EXPECT_TRUE(tasks.back().chunks.empty() && tasks.back().frames.empty());
    EXPECT_FALSE(merge->createChunkTasks(tasks, {first}));
    EXPECT_FALSE(
        createCommandByType(CommandTypeSaveProject)->createDocumentTasks(tasks, workspace));
}

// Follows a command over the network road: the one question is answered Yes, the network double
// plays the batch, and the workspace is then loaded again from the project file.
TEST(AbstractCommand, SubmissionReloadsAndAFailedReloadIsAFailure) {
    const ScratchDirectory folder;
    struct Case {
        const char* what;
        bool batchRuns;
        bool damageProject;
        bool result;
    };
    const Case cases[] = {
        {"batch ran, project reloads", true, false, true},
        {"batch ran, project damaged", true, true, false},
        {"batch failed", false, false, false},
    };
    for (const Case& c : cases) {
        testing::InstalledDoubles doubles;
        doubles.dialogs->answers = {CommandDialogs::Yes};
        const std::string project = folder / "project.oxz";
        // The project is saved afresh in each round, so the file damaged in the second case does
        // not reach the third.
        const std::shared_ptr<Workspace> workspace = savedAndReopened(project);
        doubles.network->onBatch = [&](const std::string& path) {
            EXPECT_EQ(path, project);
            if (c.damageProject) {
                // Overwrites the project while the batch is supposedly running, so the batch
                // itself reports success and the later reload is what fails.
                std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a project";
            }
            return c.batchRuns;
        };
        std::shared_ptr<AbstractCommand> align = createCommandByType(0);
        EXPECT_EQ(align->executeChunk(workspace->chunkAt(0)), c.result) << c.what;
        EXPECT_EQ(doubles.dialogs->questions.size(), 1u) << c.what;
        // An error is shown for the failed reload alone; a batch that returned false gives a false
        // result without a message from this dialog.
        EXPECT_EQ(!doubles.dialogs->errors.empty(), c.damageProject) << c.what;
        ASSERT_EQ(doubles.network->batches.size(), 1u) << c.what;
        EXPECT_EQ(doubles.network->batches[0].at(0).name, "AlignCameras");
        if (c.result) {
            // One chunk after the reload means that the loaded document took the place of the old
            // one and was not added to it.
            EXPECT_EQ(workspace->chunkCount(), 1u) << c.what;
        }
    }
}

// The network's root confines the records of a submission only: a local run after it, as when
// the next question is answered No, takes its paths as given.
TEST(AbstractCommand, TheNetworkRootHoldsForItsSubmissionOnly) {
    const ScratchDirectory folder;
    testing::InstalledDoubles doubles;
    doubles.network->basePath = folder.path();
    const std::string project = folder / "project.oxz";
    const std::shared_ptr<Workspace> workspace = savedAndReopened(project);
    // Read before the submission, since the last check compares against it.
    const std::string before = networkBasePath();
    std::string rootSubmitted;
    doubles.network->onBatch = [&](const std::string&) {
        // The root has to be sampled inside the callback, the moment at which the submission is
        // under way; afterwards it has been put back.
        rootSubmitted = networkBasePath();
        return true;
    };
    doubles.dialogs->answers = {CommandDialogs::Yes};
    ASSERT_TRUE(createCommandByType(0)->executeChunk(workspace->chunkAt(0)));
    ASSERT_EQ(doubles.network->batches.size(), 1u);
    EXPECT_EQ(rootSubmitted, folder.path());
    EXPECT_EQ(networkBasePath(), before);
}

// A job of two tasks that keeps a path of its own, as Load Project keeps its project.
class TwoStepsAndAPath : public AbstractCommand {
  public:
    AbstractTask* task() override { return &matching; }
    // The second task is reached through this list, and the job's parameters cover both tasks.
    std::vector<AbstractTask*> followingTasks() override { return {&triangulation}; }
    TaskMatchPhotos matching;
    TaskTriangulatePoints triangulation;
    std::string path;

  protected:
    // Adds the command's own key to those of its tasks, so one visit describes the whole job.
    void visitOwnParams(ParamVisitor& visitor) override { visitSinglePath(visitor, "path", path); }
};

// The job's one description names the keys of both tasks and the command's own; its parameters
// are written from it and read back into it, and a map that one part refuses changes no part.
TEST(AbstractCommand, AJobsParametersAreItsTasksAndItsOwnAndChangeWholeOrNotAtAll) {
    // Visiting needs no parameters set beforehand; the job as constructed already describes its
    // keys.
    TwoStepsAndAPath job;
    const std::set<std::string> keys = paramKeys([&](ParamVisitor& v) { job.visitParams(v); });
    for (const char* key : {"downscale", "keypoint_limit", "min_image", "path"}) {
        EXPECT_EQ(keys.count(key), 1u) << key;
    }
    ParamMap none;
    job.parameters(none);
    EXPECT_TRUE(none.empty());  // defaults, and no path: nothing to write

    job.setParameters(
        {{"downscale", Variant(2)}, {"min_image", Variant(3)}, {"path", Variant("/data/p.orx")}});
    ParamMap written;
    job.parameters(written);
    // Three values that differ from their defaults were set and three come back, so
    // keypoint_limit, still at its default, is not written.
    EXPECT_EQ(written.size(), 3u);
    TwoStepsAndAPath read;
    read.setParameters(written);
    EXPECT_EQ(read.matching.downscale, 2);
    EXPECT_EQ(read.triangulation.minImages, 3);
    EXPECT_EQ(read.path, "/data/p.orx");

    struct Case {
        const char* what;
        ParamMap params;
        const char* key;
    };
    // Most rows pair the refused value with good ones for other parts. In the third, downscale 4
    // is fine for the first task and min_image 1 is refused by the second; if the first task had
    // already taken its value, the 4 would show below.
    const Case cases[] = {
        {"the own path no text", {{"downscale", Variant(4)}, {"path", Variant(7)}}, "path"},
        {"two paths", {{"downscale", Variant(4)}, {"path", Variant("/a.orx\n/b.orx")}}, "path"},
        {"the second task refuses",
         {{"downscale", Variant(4)}, {"path", Variant("/other.orx")}, {"min_image", Variant(1)}},
         "min_image"},
        {"the first task refuses",
         {{"downscale", Variant(-1)}, {"path", Variant("/other.orx")}, {"min_image", Variant(5)}},
         "downscale"},
    };
    // `read` is shared by the rounds and still holds 2, 3 and the path from above, so a value that
    // slipped in would also upset the rounds after it.
    for (const Case& c : cases) {
        try {
            read.setParameters(c.params);
            // Reached only when the map was accepted, which is itself the failure.
            ADD_FAILURE() << c.what << ": taken";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), c.key) << c.what;
        }
        ParamMap kept;
        read.parameters(kept);
        EXPECT_EQ(kept.at("downscale").toInt(), 2) << c.what;
        EXPECT_EQ(kept.at("min_image").toInt(), 3) << c.what;
        EXPECT_EQ(kept.at("path").toString(), "/data/p.orx") << c.what;
    }
}

}  // namespace abstract_command_test
}  // namespace orb
