// Network processing from the real main window, as a person uses it with a processing server on
// the network: the preferences' network settings name the server and the network root, and the
// window connects. Opening a project under the root first asks the server for the project's
// batch (it has none, and the project opens). Decimate Mesh, answered "Schedule processing over
// network?" with Yes, saves the project, sends its task to the server, a node decimates the
// model in the project's files, the network progress dialog follows the batch to its end, and the
// window shows the project as the node left it. A project outside the network root, which no
// batch can name, opens without asking the server. File > Append of a project the server still
// processes follows that batch first and appends the project as the batch left it.
// Batch Process sent to the server with a Run Script job that a loaded batch job file names asks
// about the script, naming it, before anything is submitted: No submits nothing.
//
// The server, its dispatch side and the node run in the test's process, on 127.0.0.1.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/registrations.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "commands/processing/batch_process_command.h"
#include "dialogs/progress/network_progress_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/network/network_connection.h"
#include "gui/network/network_settings.h"
#include "network/jobs/testing/loopback_cluster.h"
#include "network/protocol/batch_scheduler.h"
#include "network/protocol/control_server.h"
#include "network/protocol/dispatch_server.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace network_roads_test {

using testing::OfClass;
using testing::press;
using testing::WhenShown;

const char kSecret[] = "network roads secret";

// Runs events until the network progress dialog's Cancel button turns into Close (the batch
// ended), for two minutes at the most.
void waitForTheEnd(const QPushButton* close) {
    QElapsedTimer clock;
    clock.start();
    while (close->text() != QStringLiteral("Close") && clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The network progress dialog followed to the end of its batch, then closed as a person does.
void closeAtTheEnd(QDialog& d) {
    QPushButton* close =
        d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
    waitForTheEnd(close);
    close->click();
}

// A flat grid of 10 x 10 cells, two triangles each: 200 faces.
std::shared_ptr<MeshModel> gridModel() {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::gridMesh(10));
    return model;
}

// The face count of the model of the first chunk's current frame, -1 without one.
long modelFaces(const std::shared_ptr<Workspace>& document) {
    const std::shared_ptr<Chunk> chunk =
        document && document->chunkCount() > 0 ? document->chunkAt(0) : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    if (!model || !model->load(ProgressCallback())) {
        return -1;
    }
    return model->mesh() ? long(model->mesh()->faces.size()) : -1;
}

class NetworkRoadsTest : public testing::FileDialogFixture {
  protected:
    NetworkRoadsTest() : FileDialogFixture({"open"}) {}

    void SetUp() override {
        registerNodeJobs();
        FileDialogFixture::SetUp();
        control.setSecret(kSecret);
        dispatch.setSecret(kSecret);
        ASSERT_TRUE(control.bind("127.0.0.1:0", 5840));
        ASSERT_TRUE(dispatch.bind("127.0.0.1:0", 5841));
        control.start();
        dispatch.start();
        node = std::make_unique<testing::NodeThread>(dispatch.port(), root.path(), kSecret);
        ASSERT_TRUE(node->thread.joinable());
        previousInterval = NetworkProgressDialog::setStatusInterval(50);
    }

    void TearDown() override {
        FileDialogFixture::TearDown();
        (void)NetworkProgressDialog::setStatusInterval(previousInterval);
        node.reset();
        control.stop();
        dispatch.stop();
    }

    // What the preferences' network page stores, read by the window's connection as after the
    // preferences dialog closed; true once connected.
    bool connectToServer() {
        QSettings settings;
        setting::kNetworkEnable.setValue(settings, true);
        setting::kNetworkHost.setValue(settings, QStringLiteral("127.0.0.1"));
        setting::kNetworkPort.setValue(settings, control.port());
        setting::kNetworkBasePath.setValue(settings, QString::fromStdString(root.path()));
        settings.sync();
        NetworkConnection* connection = window->networkConnection();
        connection->loadSettings();
        QElapsedTimer clock;
        clock.start();
        while (!connection->isConnected() && clock.elapsed() < 60000) {  // a cutoff
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return connection->isConnected();
    }

    // A project of one chunk with the grid model, saved at `path`.
    static void saveProject(const std::string& path) {
        auto document = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = document->addChunk();
        ASSERT_TRUE(chunk->currentFrame());
        chunk->currentFrame()->setModel(gridModel());
        ASSERT_TRUE(document->saveAll(path, ProgressCallback()));
    }

    // File > Open of `path`, the file dialog answered with it.
    void openProject(const std::string& path) {
        files->answer(path);
        clickMenu("menuFile", QStringLiteral("&Open..."));
        testing::drainEvents();
    }

    // The batches the server was given, running or finished.
    std::size_t submitted() const {
        return scheduler.batches().size() + scheduler.finishedBatches().size();
    }

    // In the batch dialog: the batch job file `file` loaded, no saving after each step, OK.
    void runLoadedBatch(QDialog& d, const std::string& file) {
        files->answer(file);
        testing::click(d, "buttonLoad");
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    }

    // The secret the window's connection and the servers prove to each other.
    testing::ScopedEnv secret{"ORB_NETWORK_SECRET", kSecret};
    ScratchDirectory root;
    BatchScheduler scheduler;
    ControlServer control{&scheduler};
    DispatchServer dispatch{&scheduler};
    std::unique_ptr<testing::NodeThread> node;
    int previousInterval = 1000;
};

TEST_F(NetworkRoadsTest, DecimateMeshSentToTheServerComesBackDecimated) {
    ASSERT_TRUE(connectToServer());
    const std::string project = root / "site.orx";
    saveProject(project);

    // Opening asks the server for the project's batch; it has none, and the project opens.
    openProject(project);
    expectNoMessage();
    ASSERT_EQ(document()->path(), project);
    ASSERT_EQ(modelFaces(document()), 200);

    // Decimate Mesh to 50 faces, sent to the server: the dialog follows the batch until it has
    // completed, and the person closes it.
    WhenShown decimate(OfClass{"orb::DecimateModelDialog"}, [](QDialog& d) {
        testing::typeInto(d, "editDecimateTarget", QStringLiteral("50"));
        press(d, QDialogButtonBox::Ok);
    });
    int jobs = 0;
    WhenShown follow("NetworkProgressDialog", [&](QDialog& d) {
        QPushButton* close =
            d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
        waitForTheEnd(close);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Processing finished"));
        const auto* list = d.findChild<QListWidget*>("listJobs");
        jobs = list->count();
        close->click();
    });
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuTools", "menuMesh", QStringLiteral("Decimate Mesh..."));
    testing::drainEvents();
    EXPECT_FALSE(window->documentModified());

    EXPECT_EQ(decimate.seen, 1);
    EXPECT_EQ(follow.seen, 1);
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Schedule processing over network?"});
    // The window shows the project as read back after the batch, decimated by the node, and
    // holds it unmodified: it is what the project's files hold.
    EXPECT_EQ(document()->path(), project);
    const long faces = modelFaces(document());
    EXPECT_GT(faces, 0);
    EXPECT_LE(faces, 50);
}

// A project outside the network root: no batch of the server names it, so it opens at once,
// with no network dialog; a project under the root with no batch opens after the dialog found
// none, with no message.
TEST_F(NetworkRoadsTest, ProjectsOpenWhetherOrNotTheServerHasTheirBatch) {
    ASSERT_TRUE(connectToServer());
    ScratchDirectory elsewhere;
    const std::string outside = elsewhere / "local.orx";
    const std::string inside = root / "shared.orx";
    saveProject(outside);
    saveProject(inside);

    {
        // Met, the dialog would be left open: the test fails.
        WhenShown none("NetworkProgressDialog", [](QDialog&) {});
        openProject(outside);
        EXPECT_EQ(none.seen, 0);
    }
    expectNoMessage();
    EXPECT_EQ(document()->path(), outside);
    EXPECT_EQ(modelFaces(document()), 200);

    openProject(inside);
    expectNoMessage();
    EXPECT_EQ(document()->path(), inside);
    EXPECT_EQ(modelFaces(document()), 200);
}

// File > Append... of a project under the network root while the server holds a batch of it:
// the append first follows that batch in the network dialog, as opening does, and reads the
// project once the batch has ended, as the node left it. An archive, which no batch writes, is
// appended at once without asking the server, though a batch of its name waits there.
TEST_F(NetworkRoadsTest, AppendFollowsTheServersBatchOfTheProjectBeforeReadingIt) {
    ASSERT_TRUE(connectToServer());
    const std::string other = root / "other.orx";
    saveProject(other);
    // The batch waits on the server until a node comes: none is there now.
    node.reset();
    TaskDecimateModel decimate;
    decimate.targetFaceCount = 50;
    ParamMap params;
    decimate.saveParams(params);
    std::shared_ptr<Batch> batch;
    {
        auto reading = std::make_shared<Workspace>();
        ASSERT_TRUE(reading->openProject(other));
        batch = scheduler.createBatch(
            "other.orx", {NetworkTask("DecimateModel", params,
                                      std::vector<std::shared_ptr<Chunk>>{reading->chunkAt(0)})});
    }
    ASSERT_TRUE(batch);
    batch->resume();
    WhenShown choose(OfClass{"orb::AppendProjectDialog"},
                     [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    {
        std::string title;
        WhenShown follow("NetworkProgressDialog", [&](QDialog& d) {
            // A node comes while the dialog follows the batch, which then runs to its end.
            node = std::make_unique<testing::NodeThread>(dispatch.port(), root.path(), kSecret);
            QPushButton* close =
                d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
            waitForTheEnd(close);
            title = d.windowTitle().toStdString();
            close->click();
        });
        files->answer(other);
        clickMenu("menuFile", QStringLiteral("Append..."));
        testing::drainEvents();
        EXPECT_EQ(follow.seen, 1);
        EXPECT_EQ(title, "Processing finished");
    }
    expectNoMessage();
    EXPECT_EQ(choose.seen, 1);
    ASSERT_EQ(document()->chunkCount(), 1u);
    const long faces = modelFaces(document());
    EXPECT_GT(faces, 0);
    EXPECT_LE(faces, 50) << "appended before the server's batch had decimated it";

    // An archive of the same project, and a batch of its name that no node may start.
    const std::string archive = root / "other.orz";
    {
        auto reading = std::make_shared<Workspace>();
        ASSERT_TRUE(reading->openProject(other));
        TaskSaveProject save;
        save.path = archive;
        save.applyToDocument(reading, ProgressCallback());
    }
    ASSERT_TRUE(scheduler.createBatch("other.orz", {NetworkTask("DecimateModel", params)}));
    {
        WhenShown none("NetworkProgressDialog", [](QDialog& d) { d.reject(); });
        files->answer(archive);
        clickMenu("menuFile", QStringLiteral("Append..."));
        testing::drainEvents();
        EXPECT_EQ(none.seen, 0);
    }
    expectNoMessage();
    EXPECT_EQ(choose.seen, 2);
    EXPECT_EQ(document()->chunkCount(), 2u);
}

// Batch Process over the network with a batch job file's Run Script job: after "Schedule
// processing over network?" the window asks about the script the file names; No shows why and
// submits nothing, Yes sends the script's task to the server.
TEST_F(NetworkRoadsTest, ABatchFilesScriptIsAskedAboutBeforeItIsSent) {
    ASSERT_TRUE(connectToServer());
    const std::string project = root / "site.orx";
    saveProject(project);
    openProject(project);
    expectNoMessage();
    const std::string script = root.write("job.py", "print('sent to a node')\n");
    const std::string batchFile = root.write("jobs.xml",
                                             "<?xml version=\"1.0\"?><batchjobs version=\"1.2.0\">"
                                             "<job name=\"RunScript\" target=\"all\" type=\"65\">"
                                             "<param name=\"path\" value=\"" +
                                                 script + "\"/></job></batchjobs>");
    testing::clearBatchJobs();
    WhenShown batch(OfClass{"orb::BatchProcessDialog"},
                    [&](QDialog& d) { runLoadedBatch(d, batchFile); });
    WhenShown follow("NetworkProgressDialog", closeAtTheEnd);
    const std::string network = "Schedule processing over network?";
    const std::string question = "The batch job file names the script\n" + script + "\nRun it?";

    boxes.answers = {QMessageBox::Yes, QMessageBox::No};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(),
              (std::vector<std::string>{network, question, "Script not confirmed: " + script}));
    EXPECT_EQ(follow.seen, 0);
    EXPECT_EQ(submitted(), 0u);

    boxes.answers = {QMessageBox::Yes, QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    const std::vector<std::string> shown = takeBoxes();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], network);
    EXPECT_EQ(shown[1], question);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), question), 1);  // asked once
    EXPECT_EQ(follow.seen, 1);
    ASSERT_EQ(submitted(), 1u);
    std::vector<std::shared_ptr<Batch>> all = scheduler.batches();
    for (const std::shared_ptr<Batch>& b : scheduler.finishedBatches()) {
        all.push_back(b);
    }
    const BatchStatusInfo sent = all.front()->status();
    ASSERT_EQ(sent.tasks.size(), 1u);
    EXPECT_EQ(sent.tasks[0].name, "RunScript");
    EXPECT_EQ(sent.tasks[0].params.at("path").toString(), "job.py");
    testing::clearBatchJobs();
}

// Batch Process sent to the server with a batch job file's Export Model job on "All Chunks" of a
// project of two chunks: a path that gives both chunks one file (no field, or an unclosed one) is
// refused before anything is submitted, the message naming the job, the parameter, the chunks
// and the file; with "{chunklabel}" the batch is sent and the node writes each chunk's model to
// a file of its own.
TEST_F(NetworkRoadsTest, AnExportJobOnTwoChunksIsSentOnlyWhenItsPathNamesTheChunk) {
    ASSERT_TRUE(connectToServer());
    const std::string project = root / "site.orx";
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"north", "south"}) {
            const std::shared_ptr<Chunk> chunk = document->addChunk();
            chunk->setLabel(label);
            chunk->currentFrame()->setModel(gridModel());
        }
        ASSERT_TRUE(document->saveAll(project, ProgressCallback()));
    }
    openProject(project);
    expectNoMessage();
    std::filesystem::create_directories(root / "out");
    const auto batchFile = [&](const std::string& name) {
        return root.write("jobs.xml",
                          "<?xml version=\"1.0\"?><batchjobs version=\"1.2.0\">"
                          "<job name=\"ExportModel\" target=\"all\" type=\"30\">"
                          "<param name=\"path\" value=\"" +
                              (root / "out/") + name + "\"/></job></batchjobs>");
    };
    std::string file;
    WhenShown batch(OfClass{"orb::BatchProcessDialog"},
                    [&](QDialog& d) { runLoadedBatch(d, file); });
    WhenShown follow("NetworkProgressDialog", closeAtTheEnd);
    const std::string network = "Schedule processing over network?";

    testing::clearBatchJobs();
    file = batchFile("model.obj");
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(), (std::vector<std::string>{
                               network,
                               "Job 1 (Export Model): Invalid parameter \"path\": the chunks "
                               "\"north\" and \"south\" both write \"" +
                                   (root / "out/model.obj") + "\""}));
    EXPECT_EQ(follow.seen, 0);
    EXPECT_EQ(submitted(), 0u);

    // An unclosed field stays as written, the same name for both.
    testing::clearBatchJobs();
    file = batchFile("m{chunklabel:.obj");
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(), (std::vector<std::string>{
                               network,
                               "Job 1 (Export Model): Invalid parameter \"path\": the chunks "
                               "\"north\" and \"south\" both write \"" +
                                   (root / "out/m{chunklabel:.obj") + "\""}));
    EXPECT_EQ(follow.seen, 0);
    EXPECT_EQ(submitted(), 0u);

    testing::clearBatchJobs();
    file = batchFile("{chunklabel}.obj");
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{network});
    EXPECT_EQ(follow.seen, 1);
    EXPECT_EQ(submitted(), 1u);
    for (const char* name : {"north.obj", "south.obj"}) {
        EXPECT_TRUE(std::filesystem::exists(root / (std::string("out/") + name))) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "out/model.obj"));
    testing::clearBatchJobs();
}

// Batch Process sent to the server with two Export Model jobs added in the batch dialog, one on
// each chunk of a project of two: the window judges the batch as a whole before anything is sent,
// so jobs that each write files of their own but one file between them are refused, the message
// naming both jobs, the parameter, the chunks and the file, and nothing is submitted; jobs whose
// files differ are sent and the node writes each.
TEST_F(NetworkRoadsTest, TwoJobsWritingOneFileForTwoChunksAreNotSent) {
    ASSERT_TRUE(connectToServer());
    const std::string project = root / "site.orx";
    {
        auto document = std::make_shared<Workspace>();
        for (const char* label : {"north", "south"}) {
            const std::shared_ptr<Chunk> chunk = document->addChunk();
            chunk->setLabel(label);
            chunk->currentFrame()->setModel(gridModel());
        }
        ASSERT_TRUE(document->saveAll(project, ProgressCallback()));
    }
    openProject(project);
    expectNoMessage();
    std::filesystem::create_directories(root / "out");
    const std::string shared = root / "out/model.obj";
    std::string second;  // the second job's file
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        testing::addJobOnChunk(d, "Export Model", 0, shared);
        testing::addJobOnChunk(d, "Export Model", 1, second);
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    WhenShown follow("NetworkProgressDialog", closeAtTheEnd);
    const std::string network = "Schedule processing over network?";

    testing::clearBatchJobs();
    second = shared;
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(),
              (std::vector<std::string>{network,
                                        "Job 2 (Export Model): Invalid parameter \"path\": chunk "
                                        "\"north\" in Job 1 (Export Model) and chunk \"south\" "
                                        "in Job 2 (Export Model) both write \"" +
                                            shared + "\""}));
    EXPECT_EQ(follow.seen, 0);
    EXPECT_EQ(submitted(), 0u);
    EXPECT_FALSE(std::filesystem::exists(shared));

    testing::clearBatchJobs();
    second = root / "out/south.obj";
    boxes.answers = {QMessageBox::Yes};
    clickMenu("menuWorkflow", QStringLiteral("&Batch Process..."));
    testing::drainEvents();
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{network});
    EXPECT_EQ(follow.seen, 1);
    EXPECT_EQ(submitted(), 1u);
    EXPECT_TRUE(std::filesystem::exists(shared));
    EXPECT_TRUE(std::filesystem::exists(second));
    testing::clearBatchJobs();
}

}  // namespace network_roads_test
}  // namespace orb
