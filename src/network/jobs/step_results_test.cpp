#include "network/jobs/network_jobs.h"

#include "document/components/component_registry.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/dispatch_server.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A step of several records (Build Texture's UV map and texture) run by a real dispatch server
// and processing nodes on 127.0.0.1, in the test's process, on a saved project of one model: the
// step's earlier record holds what it makes beside the frame's archive and leaves the project's
// files as they were; the last takes that up and saves the whole step's change at once; a step
// whose later record fails leaves the project byte for byte as it was once its batch's leftovers
// are gone. The records are the model editing tasks, which need no photos: a decimation whose
// new model a smoothing takes up, or a UV mapping that fails for want of a camera.

namespace orb {
namespace step_results_test {

namespace fs = std::filesystem;
using testing::eventually;
using testing::NodeThread;

const std::string kSecret = "step results secret";

// A flat grid of 10 x 10 cells, two triangles each: 200 faces.
std::shared_ptr<MeshModel> gridModel() {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::gridMesh(10));
    return model;
}

// Every file below `folder` (its path from there) with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

// The names of the files of `files` below `prefix`.
std::vector<std::string> namesBelow(const std::map<std::string, std::string>& files,
                                    const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

NetworkTask onChunk(const std::string& name, const ParamMap& params, bool continuesStep) {
    NetworkTask t(name, params);
    t.chunks = {0};
    t.continuesStep = continuesStep;
    return t;
}

NetworkTask onFrame(const std::string& name, const ParamMap& params, bool continuesStep) {
    NetworkTask t(name, params);
    t.frames = {{0, {0}}};
    t.continuesStep = continuesStep;
    return t;
}

class StepResults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
        registerNetworkJobs();
        registerExportTasks();
    }

    void SetUp() override {
        auto document = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = document->addChunk();
        chunk->currentFrame()->setModel(gridModel());
        ASSERT_TRUE(document->saveAll(root / "p.orx", ProgressCallback()));
        before = filesBelow(root.path());
        server.setSecret(kSecret);
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5841));
        server.start();
    }
    void TearDown() override { server.stop(); }

    // The model of the saved project's frame, read.
    std::shared_ptr<MeshModel> savedModel() {
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / "p.orx"));
        const std::shared_ptr<MeshModel> model = reopened->chunkByKey(0)->frameAt(0)->model();
        EXPECT_TRUE(model && model->load(ProgressCallback()));
        return model;
    }

    // Waits for the batch's end and for the removal of its leftovers.
    void waitForTheEnd(const std::shared_ptr<Batch>& batch) {
        ASSERT_TRUE(eventually([&] { return batch->statusCode() >= Completed; }, 60000));
        ASSERT_TRUE(eventually([&] { return scheduler.pendingLeftoverSweeps() == 0; }, 60000));
    }

    ScratchDirectory root;
    std::map<std::string, std::string> before;
    std::shared_ptr<Workspace> reopened;
    BatchScheduler scheduler;
    DispatchServer server{&scheduler};
};

// The decimation holds its model, the project's files unchanged; the smoothing takes it up and
// saves the step's model, the model it replaced gone with that save; once the batch has ended
// nothing of the step is left beside the frame.
TEST_F(StepResults, TheLastRecordTakesWhatTheEarlierHeldAndSavesTheStepAtOnce) {
    auto batch = scheduler.createBatch(
        "p.orx", {onFrame("DecimateModel", {{"target_face_count", Variant(100)}}, false),
                  onFrame("SmoothModel", {}, true)});
    batch->resume();
    {
        testing::HandNode hand(server.port(), kSecret);
        ASSERT_TRUE(hand.ok());
        std::shared_ptr<NetworkJobParams> request;
        ASSERT_TRUE(hand.nextRun(request, 20000));
        ASSERT_EQ(request->taskName, "DecimateModel");
        ASSERT_TRUE(request->step.holdsResults);
        const std::shared_ptr<NetworkJob> job = createNetworkJob(request, root.path());
        ASSERT_TRUE(job && job->run(ProgressCallback()));
        const std::map<std::string, std::string> held = filesBelow(root.path());
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(held.count(name) ? held.at(name) : "(gone)", bytes) << name;
        }
        const std::string step = "p.files/0/0/step.tmp/" + request->step.token + "/";
        EXPECT_EQ(namesBelow(held, "p.files/0/0/step.tmp"),
                  std::vector<std::string>{step + "model/model.zip"});
        EXPECT_EQ(savedModel()->mesh()->faces.size(), 200u);
        ASSERT_TRUE(hand.finish(*request));
        hand.leave();
    }
    NodeThread node(server.port(), root.path(), kSecret);
    waitForTheEnd(batch);
    ASSERT_EQ(batch->statusCode(), Completed)
        << (batch->lastError() ? batch->lastError()->message : "");
    const std::size_t faces = savedModel()->mesh()->faces.size();
    EXPECT_GT(faces, 0u);
    EXPECT_LE(faces, 100u);
    const std::map<std::string, std::string> after = filesBelow(root.path());
    EXPECT_THAT(namesBelow(after, "p.files/0/0/"),
                ::testing::ElementsAre("p.files/0/0/frame.zip", "p.files/0/0/model.1/model.zip",
                                       "p.files/0/0/thumbnails/thumbnails.zip"));
}

// The camera mapping that carries on the step, given no camera, fails on every node: the batch ends
// aborted with its message, and once its leftovers are gone the project's files are the ones it
// had.
TEST_F(StepResults, AStepWhoseLaterRecordFailsLeavesTheProjectAsItWas) {
    NodeThread node(server.port(), root.path(), kSecret);
    auto batch = scheduler.createBatch(
        "p.orx", {onFrame("DecimateModel", {{"target_face_count", Variant(100)}}, false),
                  onFrame("BuildUV", {{"mapping_mode", Variant(4)}}, true)});
    batch->resume();
    waitForTheEnd(batch);
    EXPECT_EQ(batch->statusCode(), Aborted);
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message,
                ::testing::HasSubstr("the camera mapping needs a camera"));
    EXPECT_EQ(filesBelow(root.path()), before);
    EXPECT_EQ(savedModel()->mesh()->faces.size(), 200u);
}

// The removal of leftovers before a first request of a step's record keeps what its own step
// holds (a later record's request would take it up) and removes what other steps left; a removal
// after a batch, which belongs to no step, removes them all.
TEST_F(StepResults, TheRemovalOfLeftoversKeepsOnlyTheResultsOfItsOwnStep) {
    const std::string own = newRunToken();
    const std::string other = newRunToken();
    const std::string step = root / "p.files/0/0/step.tmp";
    for (const std::string& token : {own, other}) {
        fs::create_directories(step + "/" + token + "/model");
        std::ofstream(step + "/" + token + "/model/model.zip") << token;
    }
    NetworkJobParams request;
    request.path = "p.orx";
    request.chunk = 0;
    request.frame = 0;
    request.taskName = "DecimateModel";
    request.step.token = own;
    request.step.holdsResults = true;
    EXPECT_EQ(removeJobLeftovers(openJobProject(request, root.path()), request), 1u);
    EXPECT_TRUE(fs::exists(step + "/" + own + "/model/model.zip"));
    EXPECT_FALSE(fs::exists(step + "/" + other));
    request.step = StepShare();
    EXPECT_EQ(removeJobLeftovers(openJobProject(request, root.path()), request), 1u);
    EXPECT_FALSE(fs::exists(step));
    EXPECT_EQ(filesBelow(root.path()), before);
}

// Only jobs that write what they make through the frame's save can hold it for the step's next
// record: any other is refused before it does anything, naming its task, and the project is left
// as it was. Tie points (the matching job) and a frame task's model are held.
TEST_F(StepResults, AJobThatCannotHoldItsResultsIsRefusedBeforeItRuns) {
    struct Case {
        const char* task;
        const char* failure;  // the job's failure when run holding its results
    };
    const Case cases[] = {
        {"BuildDem", "Can't hold the results of BuildDem for the step's next record"},
        {"BuildDenseCloud", "Can't hold the results of BuildDenseCloud for the step's next record"},
        {"AlignCameras", "Can't hold the results of AlignCameras for the step's next record"},
        {"TriangulatePoints",
         "Can't hold the results of TriangulatePoints for the step's next record"},
        {"MatchPhotos", "Not enough cameras"},  // run, and failed for a reason of its own
        {"DecimateModel", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        auto request = std::make_shared<NetworkJobParams>();
        request->path = "p.orx";
        request->chunk = 0;
        request->frame = 0;
        request->taskName = c.task;
        request->taskParams = {{"network_distribute", Variant(0)}};
        if (std::string(c.task) == "DecimateModel") {
            request->taskParams = {{"target_face_count", Variant(100)}};
        }
        request->step.token = newRunToken();
        request->step.holdsResults = true;
        const std::shared_ptr<NetworkJob> job = createNetworkJob(request, root.path());
        ASSERT_TRUE(job);
        std::string failure;
        try {
            EXPECT_TRUE(job->run(ProgressCallback()));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        const std::map<std::string, std::string> now = filesBelow(root.path());
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(now.count(name) ? now.at(name) : "(gone)", bytes) << name;
        }
    }
}

// A project of three cameras with tie points and a model (the export tests' scene), saved, and
// an omega-phi-kappa file that stands every camera somewhere else.
class ChunkStepResults : public StepResults {
  protected:
    void SetUp() override {
        StepResults::SetUp();
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->insertChunk(export_test::sceneChunk()));
        ASSERT_TRUE(document->saveAll(root / "c.orx", ProgressCallback()));
        writePoses(0);
        project = filesBelow(root.path());
    }

    // The file, its cameras `shift` metres further east than at 0.
    void writePoses(int shift) {
        std::ofstream out(root / "poses.opk", std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 3; ++i) {
            out << "IMG_000" << i + 1 << ".JPG\t" << 100 + 2 * i + shift << "\t" << 50 + i
                << "\t20\t0\t0\t0\n";
        }
    }

    // The camera import, then the triangulation carrying on its step.
    std::shared_ptr<Batch> importBatch() {
        auto batch = scheduler.createBatch(
            "c.orx",
            {onChunk("ImportCameras",
                     {{"path", Variant(std::string("poses.opk"))}, {"format", Variant(6)}}, false),
             onChunk("TriangulatePoints", {}, true)});
        batch->resume();
        return batch;
    }

    // The import's record run by hand, holding its results: the project's files as they were,
    // the task alone held beside the chunk's archive.
    void runTheImportByHand() {
        testing::HandNode hand(server.port(), kSecret);
        ASSERT_TRUE(hand.ok());
        std::shared_ptr<NetworkJobParams> request;
        ASSERT_TRUE(hand.nextRun(request, 20000));
        ASSERT_EQ(request->taskName, "ImportCameras");
        ASSERT_TRUE(request->step.holdsResults);
        const std::shared_ptr<NetworkJob> job = createNetworkJob(request, root.path());
        ASSERT_TRUE(job && job->run(ProgressCallback()));
        const std::map<std::string, std::string> held = filesBelow(root.path());
        for (const auto& [name, bytes] : project) {
            EXPECT_EQ(held.count(name) ? held.at(name) : "(gone)", bytes) << name;
        }
        EXPECT_EQ(namesBelow(held, "c.files/0/step.tmp"),
                  std::vector<std::string>{"c.files/0/step.tmp/" + request->step.token +
                                           "/chunk_tasks.json"});
        // A later record of the step opens the project with the import made again.
        NetworkJobParams later = *request;
        later.taskName = "TriangulatePoints";
        later.step.holdsResults = false;
        later.step.takesResults = true;
        const JobProject opened = openJobProject(later, root.path());
        const std::shared_ptr<Chunk> chunk = jobChunk(opened, later);
        // The import keeps the centres about their mean (102 m east) until references place it.
        EXPECT_NEAR(chunk->cameras().at(2)->storedTransform()(0, 3), 2, 1e-9);
        EXPECT_FALSE(chunk->frames().at(0)->model());
        ASSERT_TRUE(hand.finish(*request));
        hand.leave();
    }

    // The saved project's cameras' east coordinates in the chunk's frame; -1 for a camera without
    // a pose.
    std::vector<double> savedEastings() {
        reopened = std::make_shared<Workspace>();
        EXPECT_TRUE(reopened->openProject(root / "c.orx"));
        std::vector<double> east;
        for (const auto& camera : reopened->chunkByKey(0)->cameras()) {
            east.push_back(camera->hasTransform() ? camera->storedTransform()(0, 3) : -1);
        }
        return east;
    }

    std::map<std::string, std::string> project;
};

// What a node's progress knows of a stop: asked for, the run of the task tells the node to stop
// the moment it returns; told, every later check of the progress throws.
struct StopAfterTheTask {
    bool asked = false;
    bool told = false;
    int checksAfter = 0;  // the checks of the progress once told
};

// The task of that class, which tells the node to stop (when asked to) the moment its own run
// returns: after its last check of the progress, before the job saves what it changed.
template <class Task>
class StopsAsItReturns : public Task {
  public:
    explicit StopsAsItReturns(std::shared_ptr<StopAfterTheTask> stop) : stop_(std::move(stop)) {}
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override {
        Task::applyToFrame(frame, progress);
        stop_->told = stop_->asked;
    }
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override {
        Task::applyToChunk(chunk, progress);
        stop_->told = stop_->asked;
    }
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override {
        Task::applyToDocument(document, progress);
        stop_->told = stop_->asked;
    }

  private:
    std::shared_ptr<StopAfterTheTask> stop_;
};

template <class Task>
std::shared_ptr<AbstractTask> stopping(const std::shared_ptr<StopAfterTheTask>& stop) {
    return std::make_shared<StopsAsItReturns<Task>>(stop);
}

// A node told to stop once its task has passed its last check (while it makes its change, which
// it never stops) saves nothing, whatever the task's scope: the job stops at its first check
// after the task, before the save, and the project's files are as they were; told nothing, the
// same job saves the task's change. A task given a chunk of frames is told after its first frame.
TEST_F(ChunkStepResults, AJobToldToStopAfterItsTasksLastCheckSavesNothing) {
    {
        // Two frames of a model each, and two chunks of the camera scene.
        auto frames = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = frames->addChunk();
        chunk->currentFrame()->setModel(gridModel());
        chunk->addFrame()->setModel(gridModel());
        ASSERT_TRUE(frames->saveAll(root / "f.orx", ProgressCallback()));
        auto chunks = std::make_shared<Workspace>();
        ASSERT_TRUE(chunks->insertChunk(export_test::sceneChunk()));
        ASSERT_TRUE(chunks->insertChunk(export_test::sceneChunk()));
        ASSERT_TRUE(chunks->saveAll(root / "m.orx", ProgressCallback()));
    }
    // What each task changes, seen in the saved project.
    const auto decimated = [](const Workspace& saved) {
        for (const std::shared_ptr<Frame>& frame : saved.chunkByKey(0)->frames()) {
            const std::shared_ptr<MeshModel> model = frame->model();
            if (!model || !model->load(ProgressCallback()) || model->mesh()->faces.size() > 100) {
                return false;
            }
        }
        return true;
    };
    const auto merged = [](const Workspace& saved) { return saved.chunkCount() == 3; };
    const auto imported = [](const Workspace& saved) {
        // The import keeps the centres about their mean (102 m east): the third camera, without
        // a pose before, stands 2 m east of it.
        const auto cameras = saved.chunkByKey(0)->cameras();
        return cameras.size() == 3 && cameras[2]->hasTransform() &&
               std::abs(cameras[2]->storedTransform()(0, 3) - 2) < 1e-9;
    };
    const ParamMap decimation = {{"target_face_count", Variant(100)}};
    const ParamMap poses = {{"path", Variant(std::string("poses.opk"))}, {"format", Variant(6)}};
    struct Case {
        const char* scope;
        std::shared_ptr<AbstractTask> (*task)(const std::shared_ptr<StopAfterTheTask>&);
        const char* project;
        int frame;  // -1: the chunk given
        ParamMap params;
        std::function<bool(const Workspace&)> applied;  // to the saved project
    };
    const Case cases[] = {
        {"over each frame in turn", &stopping<TaskDecimateModel>, "f.orx", -1, decimation,
         decimated},
        {"over one frame", &stopping<TaskDecimateModel>, "p.orx", 0, decimation, decimated},
        {"over the document", &stopping<TaskMergeChunks>, "m.orx", -1, {}, merged},
        {"over the chunk", &stopping<TaskImportCameras>, "c.orx", -1, poses, imported},
    };
    const auto applied = [&](const Case& c) {
        const auto saved = std::make_shared<Workspace>();
        EXPECT_TRUE(saved->openProject(root / c.project));
        return c.applied(*saved);
    };
    for (const bool stop : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("a task ") + c.scope +
                         (stop ? ", told to stop" : ", told nothing"));
            auto request = std::make_shared<NetworkJobParams>();
            request->path = c.project;
            request->chunk = 0;
            request->frame = c.frame;
            request->taskParams = c.params;
            auto told = std::make_shared<StopAfterTheTask>();
            told->asked = stop;
            const std::shared_ptr<AbstractTask> task = c.task(told);
            request->taskName = task->name();
            // The job a node makes of such a request, run with the task that tells the stop.
            ASSERT_TRUE(std::dynamic_pointer_cast<TaskJob>(createNetworkJob(request, root.path())));
            TaskJob job(task, request, root.path());
            // A node's progress: a stop it is told throws at the next check.
            struct NodeProgress : ProgressCallback {
                std::shared_ptr<StopAfterTheTask> stop;
                void checkAborted() const override {
                    if (stop->told) {
                        ++stop->checksAfter;
                        throw aborted();
                    }
                }
            } progress;
            progress.stop = told;
            const std::map<std::string, std::string> was = filesBelow(root.path());
            if (stop) {
                EXPECT_THROW((void)job.run(progress), aborted);
                EXPECT_EQ(told->checksAfter, 1) << "stopped elsewhere than before the save";
                EXPECT_TRUE(filesBelow(root.path()) == was) << "the project changed";
                EXPECT_FALSE(applied(c)) << "the task's change was saved";
            } else {
                EXPECT_TRUE(job.run(progress));
                EXPECT_TRUE(applied(c)) << "the task's change was not saved";
            }
        }
    }
}

// The import's record holds the task; the triangulation's takes it up, and its save writes the
// imported cameras, the products built on the old poses gone, nothing of the step left.
TEST_F(ChunkStepResults, TheCameraImportIsHeldAndSavedWithTheStepsLastRecord) {
    const std::vector<double> old = savedEastings();
    auto batch = importBatch();
    runTheImportByHand();
    EXPECT_EQ(savedEastings(), old);
    NodeThread node(server.port(), root.path(), kSecret);
    waitForTheEnd(batch);
    ASSERT_EQ(batch->statusCode(), Completed)
        << (batch->lastError() ? batch->lastError()->message : "");
    EXPECT_EQ(savedEastings(), (std::vector<double>{-2, 0, 2}));
    EXPECT_FALSE(reopened->chunkByKey(0)->frames().at(0)->model());
    EXPECT_TRUE(namesBelow(filesBelow(root.path()), "c.files/0/step.tmp").empty());
}

// A camera file changed after the import's record read it: the triangulation's record fails,
// naming it, and the project's files are the ones it had once the batch's leftovers are gone.
TEST_F(ChunkStepResults, ACameraFileChangedBeforeTheStepsLastRecordLeavesTheProjectAsItWas) {
    auto batch = importBatch();
    runTheImportByHand();
    writePoses(1000);  // another size too: a time of change may repeat within a tick
    NodeThread node(server.port(), root.path(), kSecret);
    waitForTheEnd(batch);
    EXPECT_EQ(batch->statusCode(), Aborted);
    ASSERT_TRUE(batch->lastError());
    EXPECT_THAT(batch->lastError()->message,
                ::testing::HasSubstr("poses.opk changed since the step's first record read it"));
    std::map<std::string, std::string> now = filesBelow(root.path());
    now.erase("poses.opk");
    std::map<std::string, std::string> was = project;
    was.erase("poses.opk");
    EXPECT_EQ(now, was);
}

// A held list that is no list of tasks, or names a task that never holds itself, fails the
// later record that reads it, naming the file; nothing is applied.
TEST_F(ChunkStepResults, AHeldListThatIsNoneOfOursIsRefused) {
    const std::string token = newRunToken();
    const std::string file = root / ("c.files/0/step.tmp/" + token + "/chunk_tasks.json");
    fs::create_directories(fs::path(file).parent_path());
    const char* const texts[] = {
        "not json",
        "{\"tasks\": 3}",
        "{\"tasks\": [{\"name\": \"ExportModel\", \"params\": {}, \"inputs\": []}]}",
        "{\"tasks\": [{\"name\": \"ImportCameras\", \"params\": {\"path\": \"poses.opk\", "
        "\"format\": 6}, \"inputs\": []}]}",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::ofstream(file, std::ios::trunc) << text;
        NetworkJobParams request;
        request.path = "c.orx";
        request.chunk = 0;
        request.taskName = "TriangulatePoints";
        request.step.token = token;
        request.step.takesResults = true;
        std::string failure;
        try {
            (void)openJobProject(request, root.path());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_THAT(failure, ::testing::HasSubstr("Can't read step results: " + file));
    }
}

// The check a server makes of a batch when it comes: a record may carry on the step only of one
// whose results the nodes can hold. A batch's first record continues nothing.
TEST(StepRefusal, ARecordCarriesOnOnlyTheStepOfOneWhoseResultsTheNodesHold) {
    const auto records = [](std::vector<std::pair<const char*, bool>> names) {
        std::vector<NetworkTask> tasks;
        for (const auto& [name, continues] : names) {
            tasks.emplace_back(name, ParamMap());
            tasks.back().continuesStep = continues;
        }
        return tasks;
    };
    struct Case {
        std::vector<NetworkTask> tasks;
        const char* refusal;
    };
    const Case cases[] = {
        {records({{"BuildUV", false}, {"BuildTexture", true}}), ""},
        {records({{"MatchPhotos", false}, {"AlignCameras", true}}), ""},
        {records({{"MatchPhotos", false}, {"DecimateModel", true}, {"TriangulatePoints", true}}),
         ""},
        {records({{"BuildTexture", true}}), ""},
        {records({{"ImportCameras", false}, {"MatchPhotos", true}, {"TriangulatePoints", true}}),
         ""},
        {records({{"ImportShapes", false}, {"TriangulatePoints", true}}),
         "Can't hold the results of ImportShapes for the step's next record (task "
         "TriangulatePoints carries on its step)"},
        {records({{"BuildDem", false}, {"BuildTexture", false}}), ""},
        {records({{"BuildDem", false}, {"BuildTexture", true}}),
         "Can't hold the results of BuildDem for the step's next record (task BuildTexture "
         "carries on its step)"},
        {records({{"BuildUV", false}, {"AlignCameras", true}, {"BuildDenseCloud", true}}),
         "Can't hold the results of AlignCameras for the step's next record (task "
         "BuildDenseCloud carries on its step)"},
        {records({{"TriangulatePoints", false}, {"BuildUV", true}}),
         "Can't hold the results of TriangulatePoints for the step's next record (task BuildUV "
         "carries on its step)"},
        // A frame's task that writes the photos' metadata, which saveJobFrame does not hold.
        {records({{"AnalyzePhotos", false}, {"BuildUV", true}}),
         "Can't hold the results of AnalyzePhotos for the step's next record (task BuildUV "
         "carries on its step)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tasks.front().name + " " + c.tasks.back().name);
        EXPECT_EQ(stepRefusal(c.tasks), c.refusal);
    }
}

}  // namespace step_results_test
}  // namespace orb
