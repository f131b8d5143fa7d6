// Run Script on its three roads: the interactive run of the script the dialog chose, a batch job
// that runs the script the user set and asks about one a batch file gave, and a network record
// sent only with the path inside the network root.

#include "commands/processing/run_script_command.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/processing/testing/processing_doubles.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"
#include "tasks/script_runner.h"
#include "tasks/task_params.h"
#include "tasks/testing/recording_script_runner.h"

namespace orb {
namespace run_script_command_test {

// Installs the runner and a network root folder for one test.
class ScriptStage {
  public:
    ScriptStage() : runner(std::make_shared<testing::RecordingScriptRunner>()) {
        previous = installScriptRunner(runner);
        std::ofstream(dir / "job.py") << "print('hi')\n";
    }
    ~ScriptStage() {
        installScriptRunner(previous);
        setNetworkBasePath("");
    }
    ScriptStage(const ScriptStage&) = delete;
    ScriptStage& operator=(const ScriptStage&) = delete;
    ScratchDirectory dir;
    std::shared_ptr<testing::RecordingScriptRunner> runner;
    std::shared_ptr<ScriptRunner> previous;
};

TEST(CommandRunScript, TheDialogsScriptRunsWithItsArgumentsAndAFailureIsShownOnce) {
    testing::ProcessingDoubles doubles;
    ScriptStage stage;
    auto workspace = std::make_shared<Workspace>();
    const std::string script = stage.dir / "job.py";
    doubles.dialogs->onConfigure = [&](AbstractCommand& c) {
        auto& run = dynamic_cast<CommandRunScript&>(c);
        run.scriptPath() = script;
        run.arguments() = "-v \"a b\"";
        return true;
    };
    CommandRunScript command;
    ASSERT_TRUE(command.executeDocument(workspace));
    ASSERT_EQ(stage.runner->runs.size(), 1u);
    EXPECT_EQ(stage.runner->runs[0], (std::vector<std::string>{script, "-v", "a b"}));
    EXPECT_TRUE(doubles.dialogs->scriptsAsked.empty());  // the dialog was the user's choice

    stage.runner->succeed = false;
    CommandRunScript failing;
    EXPECT_FALSE(failing.executeDocument(workspace));
    EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{"Can't run script"}));

    // A cancelled dialog runs nothing and says nothing.
    doubles.dialogs->onConfigure = [](AbstractCommand&) { return false; };
    EXPECT_FALSE(CommandRunScript().executeDocument(workspace));
    EXPECT_EQ(stage.runner->runs.size(), 2u);
    EXPECT_EQ(doubles.dialogs->errors.size(), 1u);
}

// A script set in the batch job dialog (its properties) is the user's choice and runs; one a
// batch file gave (setParameters), also when the dialog kept it unchanged, runs only once the
// user confirmed it, asked once per path.
TEST(CommandRunScript, ABatchJobAsksOnlyAboutAScriptTheUserDidNotChoose) {
    testing::ProcessingDoubles doubles;
    ScriptStage stage;
    auto workspace = std::make_shared<Workspace>();
    const std::string script = stage.dir / "job.py";
    CommandRunScript job;
    const std::vector<CommandProperty*> props = job.properties();
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0]->name.toStdString(), "Path");
    EXPECT_TRUE(props[0]->isPath);
    EXPECT_EQ(props[0]->filter.toStdString(), "Python Scripts (*.py);;All Files (*.*)");
    EXPECT_EQ(props[1]->name.toStdString(), "Arguments");
    EXPECT_TRUE(props[0]->value.toString().isEmpty() && props[1]->value.toString().isEmpty());
    props[0]->setValue(QString::fromStdString(script));
    props[1]->setValue("x");
    job.applyProperties();
    job.processDocument(workspace, ProgressCallback());
    ASSERT_EQ(stage.runner->runs.size(), 1u);
    EXPECT_EQ(stage.runner->runs[0], (std::vector<std::string>{script, "x"}));
    EXPECT_TRUE(doubles.dialogs->scriptsAsked.empty());
    // A failing script fails the job.
    stage.runner->succeed = false;
    EXPECT_THROW(job.processDocument(workspace, ProgressCallback()), std::runtime_error);
    stage.runner->succeed = true;
    stage.runner->runs.clear();

    // As a batch file gives it, then shown in the job dialog and accepted unchanged.
    CommandRunScript loaded;
    loaded.setParameters({{"path", Variant(script)}});
    (void)loaded.properties();
    loaded.applyProperties();
    const auto refused = [&] {
        try {
            loaded.processDocument(workspace, ProgressCallback());
            return std::string("ran");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(refused(), "Script not confirmed: " + script);
    EXPECT_TRUE(stage.runner->runs.empty());
    EXPECT_EQ(doubles.dialogs->scriptsAsked, (std::vector<std::string>{script}));

    doubles.dialogs->confirmedScripts.push_back(script);
    loaded.processDocument(workspace, ProgressCallback());
    loaded.processDocument(workspace, ProgressCallback());
    EXPECT_EQ(stage.runner->runs.size(), 2u);
    EXPECT_EQ(doubles.dialogs->scriptsAsked.size(), 2u);  // a Yes holds for that path
    // Another path from a file is asked about again.
    const std::string other = stage.dir / "other.py";
    loaded.setParameters({{"path", Variant(other)}});
    EXPECT_EQ(refused(), "Script not confirmed: " + other);
    EXPECT_EQ(doubles.dialogs->scriptsAsked.back(), other);
    EXPECT_EQ(stage.runner->runs.size(), 2u);
}

// A batch stopped while its Run Script job waits for the interface thread (busy: this thread
// runs no events) withdraws the job's question and script: delivered after the job ended, they
// do nothing.
TEST(CommandRunScript, ABatchStoppedBeforeTheInterfaceThreadTookTheJobRunsNothingLater) {
    using namespace std::chrono_literals;
    testing::ProcessingDoubles doubles;
    ScriptStage stage;
    static int argc = 1;
    static char name[] = "run_script_command_test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;  // makes this thread the interface thread
    if (QCoreApplication::instance() == nullptr) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    auto workspace = std::make_shared<Workspace>();
    const std::string script = stage.dir / "job.py";
    doubles.dialogs->confirmedScripts.push_back(script);  // a Yes, were it asked
    CommandRunScript job;
    job.setParameters({{"path", Variant(script)}});
    testing::StoppableProgress progress;
    auto done = std::async(std::launch::async, [&] {
        try {
            job.processDocument(workspace, progress);
            return std::string("ran");
        } catch (const aborted&) {
            return std::string("withdrawn");
        }
    });
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);  // waits for this thread
    progress.stop = true;
    const bool withdrawnInTime = done.wait_for(5s) == std::future_status::ready;
    QCoreApplication::sendPostedEvents();  // the handed-over call comes, too late
    EXPECT_TRUE(withdrawnInTime);
    EXPECT_EQ(done.get(), "withdrawn");
    EXPECT_TRUE(doubles.dialogs->scriptsAsked.empty());
    EXPECT_TRUE(stage.runner->runs.empty());
}

TEST(CommandRunScript, NetworkRecordsNeedARootAndAPathInsideIt) {
    testing::ProcessingDoubles doubles;
    ScriptStage stage;
    auto workspace = std::make_shared<Workspace>();
    CommandRunScript command;
    command.scriptPath() = stage.dir / "job.py";
    doubles.dialogs->confirmedScripts.push_back(command.scriptPath());
    std::vector<NetworkTask> records;
    // No root: a node would run whatever file the path names.
    EXPECT_THROW(command.createDocumentTasks(records, workspace), std::runtime_error);
    EXPECT_TRUE(records.empty());

    ScratchDirectory elsewhere;
    setNetworkBasePath(elsewhere.path());
    EXPECT_THROW(command.createDocumentTasks(records, workspace), task_parameter_error);
    EXPECT_TRUE(records.empty());

    setNetworkBasePath(stage.dir.path());
    ASSERT_TRUE(command.createDocumentTasks(records, workspace));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "RunScript");
    EXPECT_EQ(records[0].params.at("path").toString(), "job.py");
    EXPECT_TRUE(stage.runner->runs.empty());

    // An unconfirmed script is not sent either.
    CommandRunScript other;
    other.scriptPath() = stage.dir / "other.py";
    std::vector<NetworkTask> more;
    EXPECT_THROW(other.createDocumentTasks(more, workspace), std::runtime_error);
    EXPECT_TRUE(more.empty());
}

}  // namespace run_script_command_test
}  // namespace orb
