/*
 * Checks how argument text is split and which script path and words the run-script task hands to
 * its runner. The task tests share a fixture that swaps a recording runner into the process-wide
 * slot, so they inspect recorded runs and no interpreter is needed. Refusal cases expect a
 * parameter error on "path" and an empty record, which shows that the check comes before the run.
 * The network root and the installed runner are global state, so each of these tests starts by
 * setting both and ends by putting the earlier runner back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/script_runner.h"
#include "tasks/task_registry.h"
#include "tasks/testing/recording_script_runner.h"

namespace orb {
namespace run_script_task_test {

namespace fs = std::filesystem;

// Installs a recording runner and a network root for one test, and removes both after.
class RunScriptTask : public ::testing::Test {
  protected:
    // Runs before each test, so a failure or root left by one test does not carry into the next.
    void SetUp() override {
        runner = std::make_shared<testing::RecordingScriptRunner>();
        previous = installScriptRunner(runner);
        setNetworkBasePath("");
    }
    // GoogleTest calls this even after a fatal assertion in the test body, so the recording runner
    // does not stay installed.
    void TearDown() override {
        installScriptRunner(previous);
        setNetworkBasePath("");
    }
    std::shared_ptr<testing::RecordingScriptRunner> runner;
    // What the slot held before SetUp, possibly null; installing null again simply leaves no
    // runner.
    std::shared_ptr<ScriptRunner> previous;
};

TEST(ScriptArguments, SplitAtBlanksOutsideQuotes) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // The C++ escapes hide the real text: the fifth case reads a "b c" d\"e, where the quoted
    // blank joins b and c and the escaped quote stays as a character. A pair of quotes with
    // nothing between them adds no word, because empty words are not stored.
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {"  a \t b  ", {"a", "b"}},
        {"a \"b c\" d\\\"e", {"a", "b c", "d\"e"}},
        {"\"\"", {}},
        {"x\\y", {"x\\y"}},  // a backslash before anything but a quote stays
        {"\"open quote", {"open quote"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitScriptArguments(c.text), c.words) << c.text;
    }
}

TEST_F(RunScriptTask, RunsTheExpandedPathWithItsWords) {
    ScratchDirectory dir;
    auto document = std::make_shared<Workspace>();
    // The file name supplies both fields: its folder replaces {projectfolder}, and "site" without
    // the extension replaces {projectname}, giving post_site.py.
    document->setPath(dir / "site.orx");
    TaskRunScript task;
    task.path = "{projectfolder}/post_{projectname}.py";
    task.args = "a \"b c\"";
    task.applyToDocument(document, ProgressCallback());
    // Fatal on purpose: the next check indexes runs[0], which must exist.
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0],
              (std::vector<std::string>{
                  document->path().substr(0, document->path().rfind('/')) + "/post_site.py", "a",
                  "b c"}));
    // The runner must get the very same document object, not a copy.
    EXPECT_EQ(runner->document, document);
}

// A task record may name any script, so with a network root set the expanded path must stay
// under it: the template fields cannot lead a node to a script elsewhere.
TEST_F(RunScriptTask, ScriptsOutsideTheNetworkRootAreRefusedBeforeRunning) {
    ScratchDirectory dir;
    fs::create_directories(dir / "root/scripts");
    fs::create_directories(dir / "outside");
    // The link's own path lies under the root while its target does not, so a purely textual
    // prefix check would let link/a.py pass.
    fs::create_directory_symlink(dir / "outside", dir / "root/link");  // a way out of the root
    setNetworkBasePath(dir / "root");
    auto document = std::make_shared<Workspace>();
    document->setPath(dir / "root/site.orx");
    struct Case {
        std::string path;
        bool runs;
    };
    // Relative paths resolve against the root. For scripts/../../root/a.py the two steps up leave
    // scripts and then the root, and "root" leads back in, so the resolved place counts rather
    // than the steps to it.
    const std::vector<Case> cases = {
        {"scripts/a.py", true},
        {"{projectfolder}/scripts/a.py", true},
        {"{projectfolder}/../a.py", false},
        {"../a.py", false},
        {"/etc/a.py", false},
        {"scripts/../../root/a.py", true},  // back inside: allowed
        {"link/a.py", false},               // through a link that leaves the root
    };
    for (const Case& c : cases) {
        // The recorder is shared by the cases; without clearing it, an earlier run would spoil the
        // count of one or the empty check below.
        runner->runs.clear();
        TaskRunScript task;
        task.path = c.path;
        if (c.runs) {
            task.applyToDocument(document, ProgressCallback());
            ASSERT_EQ(runner->runs.size(), 1u) << c.path;
            // rfind with start position 0 can match only at the front, so a result of 0 means the
            // script path begins with the root. The root is made canonical first, since the
            // scratch folder may itself be reached through a symbolic link.
            EXPECT_EQ(runner->runs[0][0].rfind(fs::canonical(dir / "root").string(), 0), 0u)
                << runner->runs[0][0];
        } else {
            try {
                task.applyToDocument(document, ProgressCallback());
                // Reached only if the task did not throw; an exception of another type escapes the
                // handler and fails the test too.
                ADD_FAILURE() << c.path << " ran";
            } catch (const task_parameter_error& e) {
                EXPECT_EQ(e.key(), "path");
            }
            EXPECT_TRUE(runner->runs.empty()) << c.path;
        }
    }
}

// Without a network root the expansion was run unchecked: "../" after a field, or a field that
// expands to nothing, led a task (also one loaded under a root) to a script anywhere. The
// expanded path must now stay in the folder the path names; a path the user typed without
// fields still runs where it points.
TEST_F(RunScriptTask, FieldsCannotLeadOutOfTheFolderThePathNames) {
    ScratchDirectory dir;
    fs::create_directories(dir / "root/scripts");
    fs::create_directories(dir / "site");
    auto site = std::make_shared<Workspace>();
    site->setPath(dir / "site/site.orx");
    auto unsaved = std::make_shared<Workspace>();
    auto dotted = std::make_shared<Workspace>();  // a project file "...orx": its name is ".."
    // With plain text substitution, scripts/{projectname}/{projectname}/post.py would become
    // scripts/../../post.py and leave the scripts folder. The two cases using this document expect
    // it to run instead.
    dotted->setPath(dir / "site/...orx");
    struct Case {
        const char* name;
        std::shared_ptr<Workspace> document;
        std::string path;
        bool loadUnderRoot;
        bool runs;
    };
    // Two refusals traced: {projectfolder}/../post.py resolves to post.py beside the site folder,
    // outside the folder the field names. In scripts/{projectname}/../../post.py the name adds one
    // level and the two steps up remove it and scripts as well.
    const std::vector<Case> cases = {
        {"in the project's folder", site, "{projectfolder}/post.py", false, true},
        {"below the project's folder", site, "{projectfolder}/scripts/{projectname}.py", false,
         true},
        {"a typed path", site, dir / "elsewhere/post.py", false, true},
        {"a name from the document in a typed folder", site, dir / "scripts/{projectname}.py",
         false, true},
        {"climbing out of the project's folder", site, "{projectfolder}/../post.py", false, false},
        {"climbing out of a typed folder", site, dir / "scripts/{projectname}/../../post.py", false,
         false},
        {"an unsaved document's empty folder", unsaved, "{projectfolder}/post.py", false, false},
        {"under a root, inside it", site, "scripts/{projectname}.py", true, true},
        {"a project named \"..\" stays a name", dotted,
         dir / "scripts/{projectname}/{projectname}/post.py", false, true},
        {"under a root, a project named \"..\"", dotted,
         "scripts/{projectname}/{projectname}/post.py", true, true},
    };
    for (const Case& c : cases) {
        runner->runs.clear();
        TaskRunScript task;
        if (c.loadUnderRoot) {
            // The root is given to loadParams here, not set as the network root, so these cases
            // cover a path confined at load time and then expanded when the task is applied.
            task.loadParams(ParamMap{{"path", Variant(c.path)}}, PathRoot{dir / "root"});
        } else {
            task.path = c.path;
        }
        if (c.runs) {
            EXPECT_NO_THROW(task.applyToDocument(c.document, ProgressCallback())) << c.name;
            // Not fatal, so the remaining cases are still tried after a mismatch.
            EXPECT_EQ(runner->runs.size(), 1u) << c.name;
        } else {
            try {
                task.applyToDocument(c.document, ProgressCallback());
                ADD_FAILURE() << c.name << ": ran " << runner->runs.at(0).at(0);
            } catch (const task_parameter_error& e) {
                EXPECT_EQ(e.key(), "path") << c.name;
            }
            EXPECT_TRUE(runner->runs.empty()) << c.name;
        }
    }
}

TEST_F(RunScriptTask, FailuresAreReported) {
    auto document = std::make_shared<Workspace>();
    TaskRunScript empty;
    // The path is left empty, so the task throws before it looks for a runner.
    EXPECT_THROW(empty.applyToDocument(document, ProgressCallback()), task_parameter_error);
    TaskRunScript task;
    task.path = "/tmp/x.py";
    // Makes the recorder's runScript report failure, which the task must turn into an exception.
    runner->succeed = false;
    try {
        task.applyToDocument(document, ProgressCallback());
        ADD_FAILURE() << "a failed script was not reported";
    } catch (const std::runtime_error& e) {
        // The exact text matters: a missing interpreter also raises a runtime_error, but with a
        // longer message.
        EXPECT_STREQ(e.what(), "Can't run script");
    }
    // Empties the slot for the last check; TearDown installs the earlier runner afterwards, so
    // nothing needs restoring here.
    installScriptRunner(nullptr);
    EXPECT_THROW(task.applyToDocument(document, ProgressCallback()), std::runtime_error);
}

// Goes through the registry and loadParams instead of setting fields directly, so it also covers
// the task's registered name and its "path" and "args" keys. The single text "one two" must reach
// the runner as two words after the script path.
TEST_F(RunScriptTask, IsCreatableByName) {
    const auto task = createTask("RunScript");
    ASSERT_NE(task, nullptr);
    task->loadParams(ParamMap{{"path", Variant("/tmp/s.py")}, {"args", Variant("one two")}});
    task->applyToDocument(std::make_shared<Workspace>(), ProgressCallback());
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0], (std::vector<std::string>{"/tmp/s.py", "one", "two"}));
}

}  // namespace run_script_task_test
}  // namespace orb
