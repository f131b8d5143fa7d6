// The batch process command: a saving run never writes a failed step's wreckage onto the
// project, counts per job, the shared list forgetting removed chunks, and the refusals.

#include <gtest/gtest.h>

#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/save_project_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"

#include <QCoreApplication>
#include <QSettings>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace orb {
namespace batch_process_command_test {

using testing::InstalledDoubles;
using testing::ScratchSettings;

// A job that relabels the chunk, and then fails when asked to, leaving its change behind.
class RelabelCommand : public AbstractCommand {
  public:
    RelabelCommand(std::string label, bool fail) : label_(std::move(label)), fail_(fail) {}
    int type() const override { return 1001; }
    int scope() const override { return ChunkCommand; }
    void processChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) override {
        chunk->setLabel(label_);
        if (fail_) {
            throw std::runtime_error("step failed");
        }
    }

  private:
    std::string label_;
    bool fail_;
};

BatchJob relabelJob(const std::string& label, bool fail) {
    BatchJob job;
    job.command = std::make_shared<RelabelCommand>(label, fail);
    return job;
}

// The chunk labels of the project file as a fresh document reads them.
std::vector<std::string> labelsOnDisk(const std::string& path) {
    auto w = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = path;
    load.applyToDocument(w, ProgressCallback());
    std::vector<std::string> labels;
    for (const auto& chunk : w->chunks()) {
        labels.push_back(chunk->label());
    }
    return labels;
}

TEST(BatchProcess, ASavingRunKeepsTheFailedStepsWreckageOffTheProject) {
    registerDocumentComponents();
    const ScratchSettings settings;
    auto made = std::make_shared<Workspace>();
    made->addChunk()->setLabel("start");
    const std::string path = settings.dir() / "project.orx";
    TaskSaveProject save;
    save.path = path;
    save.applyToDocument(made, ProgressCallback());
    auto w = std::make_shared<Workspace>();  // the project as the user opened it
    TaskLoadProject open;
    open.path = path;
    open.applyToDocument(w, ProgressCallback());
    SharedBatchList shared;
    shared.list.save_project = true;
    shared.list.entries = {relabelJob("first", false), relabelJob("wreck", true),
                           relabelJob("third", false)};
    const BatchRunResult run = runBatch(w, shared);
    EXPECT_FALSE(run.saved);  // the document holds more than the file
    const std::vector<BatchJobCount>& counts = run.counts;
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].done, 1u);
    EXPECT_EQ(counts[1].failed, 1u);
    EXPECT_EQ(counts[2].done, 1u);
    EXPECT_EQ(w->chunkAt(0)->label(), "third");  // the run went on
    // The file holds the last state in which every step had succeeded.
    EXPECT_EQ(labelsOnDisk(path), std::vector<std::string>{"first"});
}

TEST(BatchProcess, AStepThatFailsOnOneChunkLeavesTheOthersDone) {
    auto w = std::make_shared<Workspace>();
    for (int i = 0; i < 3; ++i) {
        w->addChunk();
    }
    w->chunkAt(1)->addCamera();  // marks the chunk the job fails on
    class FailOnSecond : public AbstractCommand {
      public:
        int type() const override { return 1002; }
        int scope() const override { return ChunkCommand; }
        void processChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) override {
            if (chunk->cameraCount() > 0) {
                throw std::runtime_error("second");
            }
        }
    };
    SharedBatchList shared;
    BatchJob job;
    job.command = std::make_shared<FailOnSecond>();
    shared.list.entries = {job};
    const auto counts = runBatch(w, shared).counts;
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].done, 2u);
    EXPECT_EQ(counts[0].failed, 1u);
    EXPECT_EQ(counts[0].total, 3u);
}

TEST(BatchProcess, ListJobsForgetRemovedChunks) {
    auto w = std::make_shared<Workspace>();
    const auto a = w->addChunk();
    const auto b = w->addChunk();
    SharedBatchList shared;
    BatchJob job = relabelJob("x", false);
    job.target = TargetList;
    job.chunkKeys = {a->key(), b->key()};
    shared.list.entries = {job};
    w->removeChunk(b->key());
    shared.updateChunks(w);
    EXPECT_EQ(shared.list.entries[0].chunkKeys, (std::set<std::int32_t>{a->key()}));
    w->removeChunk(a->key());
    shared.updateChunks(w);
    EXPECT_TRUE(shared.list.entries[0].chunkKeys.empty());
    EXPECT_TRUE(runBatch(w, shared).counts[0].total == 0);
}

// A job that counts its runs and fails with `aborted` when asked to (a cancel at a progress
// report); it reports no progress, so nothing but the batch itself keeps it from running.
class AbortingCommand : public AbstractCommand {
  public:
    explicit AbortingCommand(bool abort) : abort_(abort) {}
    int type() const override { return 1004; }
    int scope() const override { return ChunkCommand; }
    void processChunk(const std::shared_ptr<Chunk>&, const ProgressCallback&) override {
        ++runs;
        if (abort_) {
            throw aborted();
        }
    }
    int runs = 0;

  private:
    bool abort_;
};

// Fills the process-wide list for one test and empties it after.
struct SharedJobs {
    explicit SharedJobs(std::vector<BatchJob> jobs) {
        const auto held = list->lock();
        list->list.entries = std::move(jobs);
    }
    ~SharedJobs() {
        const auto held = list->lock();
        list->list.entries.clear();
    }
    std::shared_ptr<SharedBatchList> list = SharedBatchList::instance();
};

TEST(BatchProcess, AnAbortedStepEndsTheRunAndTheCommandSaysSo) {
    const ScratchSettings settings;
    QSettings().setValue("main/batch_save_project", 0);
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    for (int i = 0; i < 2; ++i) {
        w->addChunk();
    }
    auto stops = std::make_shared<AbortingCommand>(true);
    auto later = std::make_shared<AbortingCommand>(false);
    BatchJob first, second;
    first.command = stops;
    second.command = later;
    const SharedJobs jobs({first, second});
    CommandBatchProcess batch;
    EXPECT_FALSE(batch.executeDocument(w));
    EXPECT_EQ(doubles.dialogs->errors, std::vector<std::string>{"Aborted by user"});
    EXPECT_EQ(stops->runs, 1);  // its second chunk is not started
    EXPECT_EQ(later->runs, 0);
    ASSERT_EQ(batch.lastCounts().size(), 2u);
    EXPECT_EQ(batch.lastCounts()[0].failed, 2u);
    EXPECT_EQ(batch.lastCounts()[1].failed, 2u);
    EXPECT_EQ(batch.lastCounts()[1].done, 0u);
}

TEST(BatchProcess, ALocalRunGoesThroughTheInstalledBatchRunner) {
    const ScratchSettings settings;
    QSettings().setValue("main/batch_save_project", 0);
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    auto job = std::make_shared<AbortingCommand>(false);
    BatchJob entry;
    entry.command = job;
    const SharedJobs jobs({entry});
    int calls = 0;
    struct Restore {
        BatchRunner previous;
        ~Restore() { (void)installBatchRunner(previous); }
    } restore{installBatchRunner([&](SharedBatchList& shared, const std::shared_ptr<Workspace>& d) {
        ++calls;
        EXPECT_EQ(&shared, jobs.list.get());
        EXPECT_EQ(d, w);
        BatchRunResult result;
        result.counts.resize(1);
        result.counts[0].done = 7;  // only the runner says so
        return result;
    })};
    CommandBatchProcess batch;
    EXPECT_TRUE(batch.executeDocument(w));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(job->runs, 0);  // the runner, not the generic loop, ran the batch
    ASSERT_EQ(batch.lastCounts().size(), 1u);
    EXPECT_EQ(batch.lastCounts()[0].done, 7u);
    // A runner that reports an abort ends the command as an aborted job does.
    (void)installBatchRunner([](SharedBatchList&, const std::shared_ptr<Workspace>&) {
        BatchRunResult result;
        result.aborted = true;
        return result;
    });
    EXPECT_FALSE(batch.executeDocument(w));
    EXPECT_EQ(doubles.dialogs->errors, std::vector<std::string>{"Aborted by user"});
    // Uninstalled: the generic loop runs the job.
    (void)installBatchRunner(nullptr);
    EXPECT_TRUE(batch.executeDocument(w));
    EXPECT_EQ(job->runs, 1);
}

// The interface edits the shared list while a run goes on (a job removed a chunk, the user
// changed the list): the run keeps working on the jobs it started with, and the edit neither
// waits for the run nor reaches it.
TEST(BatchProcess, ARunWorksOnTheJobsItStartedWith) {
    auto w = std::make_shared<Workspace>();
    const auto a = w->addChunk();
    const auto b = w->addChunk();
    SharedBatchList shared;
    class EditsTheList : public AbstractCommand {
      public:
        explicit EditsTheList(SharedBatchList& shared) : shared_(shared) {}
        int type() const override { return 1003; }
        int scope() const override { return ChunkCommand; }
        void processChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) override {
            ++runs;
            const std::shared_ptr<Workspace> owner = workspaceOf(chunk);
            owner->removeChunk(chunk->key());
            shared_.updateChunks(owner);  // taken here without waiting for the run
            const auto held = shared_.lock();
            shared_.list.entries.clear();
        }
        int runs = 0;

      private:
        SharedBatchList& shared_;
    };
    auto edits = std::make_shared<EditsTheList>(shared);
    BatchJob job;
    job.command = edits;
    job.target = TargetList;
    job.chunkKeys = {a->key(), b->key()};
    shared.list.entries = {job, relabelJob("second job", false)};
    const auto counts = runBatch(w, shared).counts;
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(edits->runs, 2);       // both chunks chosen when the job started
    EXPECT_EQ(counts[1].total, 0u);  // no chunk left for the second job
    EXPECT_TRUE(shared.list.entries.empty());
}

// The application's store under another application name, holding `text` as a settings file
// does when the program starts: a store this process has not read before.
std::string startWithStore(const ScratchSettings& settings, const std::string& name,
                           const std::string& text) {
    QCoreApplication::setApplicationName(QString::fromStdString(name));
    const std::string path =
        settings.settingsFolder() / ("ProcessingCommandsTest/" + name + ".ini");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
}

// The save-project switch is stored as 0 or 1 and reads back after a restart, also from a store
// in which an earlier version wrote it as the text "true" (which read back as off).
TEST(BatchProcess, TheSaveProjectSwitchReadsBackAfterARestart) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    CommandBatchProcess batch;
    auto runWithStore = [&](const std::string& name, const std::string& text) {
        const std::string path = startWithStore(settings, name, text);
        {
            const auto held = batch.shared()->lock();
            batch.shared()->list.entries.clear();
            batch.shared()->list.save_project = !batch.shared()->list.save_project;
        }
        // The dialog is accepted; the empty list is refused after the switch is stored.
        EXPECT_FALSE(batch.configureDocument(w));
        QSettings().sync();
        return std::make_pair(batch.shared()->list.save_project, slurp(path));
    };
    struct Case {
        const char* stored;
        bool on;
    };
    const Case kCases[] = {{"true", true}, {"false", false}, {"1", true}, {"0", false}};
    // Counted for the process: the settings folder is the process's, and a repeated run must
    // still start from stores never read.
    static int store = 0;
    for (const Case& c : kCases) {
        const auto [on, text] =
            runWithStore("Store" + std::to_string(++store),
                         std::string("[main]\nbatch_save_project=") + c.stored + "\n");
        EXPECT_EQ(on, c.on) << c.stored;
        EXPECT_NE(text.find(std::string("batch_save_project=") + (c.on ? "1" : "0")),
                  std::string::npos)
            << text;
        // What was written, read as the next start reads it.
        const auto [again, unused] = runWithStore("Store" + std::to_string(++store), text);
        EXPECT_EQ(again, c.on) << c.stored;
    }
    QCoreApplication::setApplicationName("ProcessingCommandsTest");
}

TEST(BatchProcess, RefusesAnEmptyListAndLocalOnlyJobsOverTheNetwork) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    auto w = std::make_shared<Workspace>();
    CommandBatchProcess batch;
    {
        const auto held = batch.shared()->lock();
        batch.shared()->list.entries.clear();
    }
    EXPECT_FALSE(batch.configureDocument(w));
    EXPECT_EQ(doubles.dialogs->errors, std::vector<std::string>{"No jobs created"});
    EXPECT_TRUE(batch.shared()->list.save_project);  // "main/batch_save_project" absent: on
    BatchJob save;
    save.command = std::make_shared<CommandSaveProject>();
    {
        const auto held = batch.shared()->lock();
        batch.shared()->list.entries = {save};
    }
    std::vector<NetworkTask> tasks;
    EXPECT_FALSE(batch.createDocumentTasks(tasks, w));
    EXPECT_EQ(doubles.dialogs->errors.back(),
              "Some jobs are not supported in network mode: Save Project");
    EXPECT_TRUE(tasks.empty());
    // A saving run of a project without a file runs nothing.
    EXPECT_FALSE(batch.runLocalDocument(w));
    const auto held = batch.shared()->lock();
    batch.shared()->list.entries.clear();
}

// A saving run of a project that has no file asks where to save it before any step: cancelled,
// nothing runs; saved, the run goes on in the document the save left (the project reopened from
// its new file) and saves each step there; a save that leaves the project without a file after
// all runs nothing either, saying so.
TEST(BatchProcess, ASavingRunOfANeverSavedProjectAsksForItsFileFirst) {
    registerDocumentComponents();
    struct Case {
        const char* name;
        bool saves;         // the user chooses a file (else cancels)
        bool leavesNoPath;  // the document handed back has no file all the same
        bool runs;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"cancelled", false, false, false, {}},
        {"saved", true, false, true, {}},
        {"saved nowhere", true, true, false, {"Please save project before processing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchSettings settings;
        QSettings().setValue("main/batch_save_project", 1);
        InstalledDoubles doubles;
        auto w = std::make_shared<Workspace>();
        w->addChunk()->setLabel("start");
        const SharedJobs jobs({relabelJob("first", false), relabelJob("second", false)});
        const std::string path = settings.dir() / "chosen.orx";
        std::shared_ptr<Workspace> reopened;
        if (c.saves) {
            doubles.dialogs->saveAs = [&](const std::shared_ptr<Workspace>& given) {
                EXPECT_EQ(given, w);
                EXPECT_EQ(given->chunkAt(0)->label(), "start");  // before any step
                TaskSaveProject save;
                save.path = path;
                save.applyToDocument(given, ProgressCallback());
                reopened = std::make_shared<Workspace>();
                if (!c.leavesNoPath) {
                    TaskLoadProject open;
                    open.path = path;
                    open.applyToDocument(reopened, ProgressCallback());
                }
                return reopened;
            };
        }
        CommandBatchProcess batch;
        EXPECT_EQ(batch.executeDocument(w), c.runs);
        EXPECT_EQ(doubles.dialogs->saveAsAsked, 1);
        EXPECT_EQ(doubles.dialogs->errors, c.errors);
        EXPECT_EQ(w->chunkAt(0)->label(), "start");  // the old document is never processed
        if (c.runs) {
            ASSERT_EQ(reopened->chunkCount(), 1u);
            EXPECT_EQ(reopened->chunkAt(0)->label(), "second");
            EXPECT_EQ(labelsOnDisk(path), std::vector<std::string>{"second"});
        } else if (!c.saves) {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// A batch file of processing jobs reads back as the same command classes with their values
// (Build Points, which has no job name, by its type) and runs headless to their products.
TEST(BatchProcess, AFileOfProcessingJobsReloadsAndRuns) {
    ORB_REQUIRE_RENDERED_SCENE(testing::processingRingScene());
    const ScratchSettings settings;
    registerProcessingCommands();
    BatchList written;
    BatchJob align;
    align.command = createCommandByType(CommandTypeAlignPhotos);
    align.command->setParameters(
        {{"downscale", Variant(2)}, {"network_distribute", Variant(true)}});
    BatchJob points;
    points.command = createCommandByType(CommandTypeBuildPoints);
    points.command->setParameters({{"downscale", Variant(2)}, {"min_image", Variant(3)}});
    written.entries = {align, points};
    const std::string file = settings.dir() / "jobs.xml";
    std::string error;
    ASSERT_TRUE(written.save(file, &error)) << error;
    SharedBatchList shared;
    ASSERT_TRUE(shared.list.load(file, &error)) << error;
    ASSERT_EQ(shared.list.entries.size(), 2u);
    const auto* readAlign = dynamic_cast<CommandAlignPhotos*>(shared.list.entries[0].command.get());
    const auto* readPoints =
        dynamic_cast<CommandBuildPoints*>(shared.list.entries[1].command.get());
    ASSERT_TRUE(readAlign);
    ASSERT_TRUE(readPoints);
    EXPECT_EQ(readAlign->matching.downscale, 2);
    EXPECT_TRUE(readAlign->alignment.networkDistribute);
    EXPECT_EQ(readPoints->matching.downscale, 2);
    EXPECT_EQ(readPoints->triangulation.minImages, 3);
    const std::shared_ptr<Workspace> w = testing::ringPhotosWorkspace();
    const auto counts = runBatch(w, shared).counts;
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].done, 1u);
    EXPECT_EQ(counts[1].done, 1u);
    EXPECT_GE(w->chunkAt(0)->alignedCameraCount(), 5u);
    EXPECT_TRUE(w->chunkAt(0)->hasPointCloud());
}

}  // namespace batch_process_command_test
}  // namespace orb
