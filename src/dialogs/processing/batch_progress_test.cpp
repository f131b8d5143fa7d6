#include "dialogs/processing/batch_progress.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/framework/testing/queued_call_watch.h"
#include "commands/processing/run_script_command.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/component_registry.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/script_runner.h"
#include "tasks/testing/recording_script_runner.h"

namespace orb {
namespace batch_progress_test {

// A chunk job whose step the test writes.
class ScriptedStep : public AbstractCommand {
  public:
    std::function<void(const std::shared_ptr<Chunk>&, const ProgressCallback&)> step;
    int type() const override { return 9; }  // titled "Build Dense Cloud"
    int scope() const override { return ChunkCommand; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override {
        step(chunk, progress);
    }
};

// Waits (running the event loop) until `done` holds; false after a minute, a cutoff for what
// never comes.
bool waitForBatch(const std::function<bool()>& done) {
    QElapsedTimer cutoff;
    cutoff.start();
    while (!done() && cutoff.elapsed() < 60000) {
        QTest::qWait(5);
    }
    return done();
}

// Waits without running events (on any thread) until `done` holds; false after a minute.
bool waitWithoutEvents(const std::function<bool()>& done) {
    const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < cutoff) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class BatchProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            workspace->addChunk();
        }
        shared.list.entries.push_back({step, TargetAll, {}});
    }
    // Saves the document at `path` and opens it from there: the batch runs on the project as
    // the window has it open.
    void saveAndReopen(const std::string& path) {
        TaskSaveProject save;
        save.path = path;
        save.applyToDocument(workspace, ProgressCallback());
        workspace = std::make_shared<Workspace>();
        std::string reason;
        ASSERT_TRUE(workspace->openProject(path, &reason)) << reason;
        (void)workspace->chunks();  // loaded, as the steps' own work would load them
    }

    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<ScriptedStep> step = std::make_shared<ScriptedStep>();
    SharedBatchList shared;
};

TEST_F(BatchProgressTest, RowsCountEachStepAndTheFailedOne) {
    const std::int32_t failing = workspace->chunkAt(1)->key();
    step->step = [failing](const std::shared_ptr<Chunk>& chunk, const ProgressCallback& p) {
        p.setProgress(50);
        if (chunk->key() == failing) {
            throw std::runtime_error("no photos");
        }
    };
    bool checked = false;
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        EXPECT_TRUE(waitForBatch([&d] { return d.windowTitle() == "Processing finished"; }));
        QTreeWidgetItem* row = d.findChild<QTreeWidget*>("treeJobs")->topLevelItem(0);
        EXPECT_EQ(row->text(0), "Build Dense Cloud");
        EXPECT_EQ(row->text(1), "3/3");
        EXPECT_EQ(row->text(2), "1");
        EXPECT_EQ(row->data(0, Qt::UserRole).toString(), ":/images/icon16_error.png");
        auto* close = d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
        EXPECT_EQ(close->text(), "Close");
        checked = true;
        QTest::mouseClick(close, Qt::LeftButton);  // closes without a question
    });
    const std::vector<BatchJobCount> counts = runBatchWithProgress(nullptr, shared, workspace);
    EXPECT_TRUE(checked);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].done, 2u);
    EXPECT_EQ(counts[0].failed, 1u);
}

// The run's end line gives its exit code as a process would: 0 only when every step of every
// job succeeded; a failed step, however many others worked, makes it 1.
TEST_F(BatchProgressTest, TheEndLineGivesTheExitCodeOfAFailedStep) {
    struct Case {
        const char* named;
        int failing;  // how many of the three chunks fail
        const char* code;
    };
    for (const Case c : {Case{"every step done", 0, "0"}, Case{"one of three failed", 1, "1"},
                         Case{"every step failed", 3, "1"}}) {
        SCOPED_TRACE(c.named);
        int run = 0;
        step->step = [&](const std::shared_ptr<Chunk>&, const ProgressCallback& p) {
            p.setProgress(50);
            if (run++ < c.failing) {
                throw std::runtime_error("no photos");
            }
        };
        testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
            EXPECT_TRUE(waitForBatch([&d] { return d.windowTitle() == "Processing finished"; }));
            testing::press(d, QDialogButtonBox::Cancel);  // "Close"
        });
        testing::LogCapture log;
        const std::vector<BatchJobCount> counts = runBatchWithProgress(nullptr, shared, workspace);
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0].failed, std::size_t(c.failing));
        std::smatch end;
        const std::string out = log.out();
        ASSERT_TRUE(std::regex_search(
            out, end, std::regex("Finished processing in [0-9.e+-]+ sec \\(exit code ([01])\\)\n")))
            << out;
        EXPECT_EQ(end[1].str(), c.code);
    }
}

TEST_F(BatchProgressTest, PauseResumeAndACancelWhilePausedStopTheBatch) {
    std::atomic<int> reports{0};
    step->step = [&reports](const std::shared_ptr<Chunk>&, const ProgressCallback& p) {
        for (;;) {  // a step that only an abort ends
            p.setProgress(reports++ % 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        auto* pause = d.findChild<QPushButton*>("buttonPause");
        ASSERT_TRUE(waitForBatch([&] { return reports > 3; }));
        QTest::mouseClick(pause, Qt::LeftButton);
        EXPECT_FALSE(pause->isEnabled());  // until the worker stops
        ASSERT_TRUE(waitForBatch([&] { return pause->text() == "Resume" && pause->isEnabled(); }));
        const int stoppedAt = reports;
        QTest::qWait(50);
        EXPECT_EQ(reports, stoppedAt);  // the worker waits
        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(waitForBatch([&] { return pause->text() == "Pause" && pause->isEnabled(); }));
        EXPECT_TRUE(waitForBatch([&] { return reports > stoppedAt + 3; }));
        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(waitForBatch([&] { return pause->text() == "Resume"; }));
        testing::answerNextMessageBox(QMessageBox::Yes);  // the cancel question
        testing::press(
            d, QDialogButtonBox::Cancel);  // the dialog closes itself once the run has ended
    });
    const std::vector<BatchJobCount> counts = runBatchWithProgress(nullptr, shared, workspace);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].done, 0u);
    EXPECT_EQ(counts[0].failed, 3u);  // the paused step and the two after it
}

// The project is saved after each step only while every step so far succeeded: after a failed
// step the file keeps the last state in which all had worked, though later steps succeed.
TEST_F(BatchProgressTest, AfterAFailedStepTheFileKeepsTheLastStateThatFullyWorked) {
    registerDocumentComponents();
    const std::string path = settings.dir() / "batch.orx";
    ASSERT_NO_FATAL_FAILURE(saveAndReopen(path));
    int calls = 0;
    step->step = [&](const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) {
        ++calls;
        if (calls == 2) {
            throw std::runtime_error("the second step fails");
        }
        chunk->setLabel("after step " + std::to_string(calls));
    };
    shared.list.save_project = true;
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        EXPECT_TRUE(waitForBatch([&d] { return d.windowTitle() == "Processing finished"; }));
        testing::press(d, QDialogButtonBox::Cancel);
    });
    bool saved = true;
    const std::vector<BatchJobCount> counts =
        runBatchWithProgress(nullptr, shared, workspace, nullptr, &saved);
    EXPECT_FALSE(saved);  // the document holds more than the file
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].done, 2u);
    EXPECT_EQ(counts[0].failed, 1u);
    EXPECT_EQ(workspace->chunkAt(2)->label(), "after step 3");  // in memory, the step ran
    auto reopened = std::make_shared<Workspace>();
    std::string reason;
    ASSERT_TRUE(reopened->openProject(path, &reason)) << reason;
    const std::vector<std::shared_ptr<Chunk>> chunks = reopened->chunks();  // loaded
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]->label(), "after step 1");
    EXPECT_NE(chunks[2]->label(), "after step 3");
}

// A save the run was asked for and could not make is shown, and the run ends as a failure although
// every step was done: the file does not hold what the run did.
TEST_F(BatchProgressTest, AFailedSaveIsShownAsFailed) {
    step->step = [](const std::shared_ptr<Chunk>&, const ProgressCallback&) {};
    shared.list.save_project = true;
    workspace->setPath((settings.dir() / "missing-folder/project.orz"));
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        EXPECT_TRUE(waitForBatch([&d] { return d.windowTitle() == "Processing finished"; }));
        EXPECT_TRUE(d.findChild<QLabel*>("labelStatus")->text().startsWith("Can't save project"))
            << d.findChild<QLabel*>("labelStatus")->text().toStdString();
        testing::press(d, QDialogButtonBox::Cancel);
    });
    bool saved = true;
    const testing::LogCapture log;
    const std::vector<BatchJobCount> counts =
        runBatchWithProgress(nullptr, shared, workspace, nullptr, &saved);
    EXPECT_FALSE(saved);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].done, 3u);
    EXPECT_EQ(counts[0].failed, 0u);
    EXPECT_TRUE(std::regex_search(
        log.out(), std::regex("Finished processing in [0-9.e+-]+ sec \\(exit code 1\\)\n")))
        << log.out();
}

// Every step done and saved: the file holds the document as the run left it, and the run says
// so (the interface then clears its modified flag); without saving it never says so.
TEST_F(BatchProgressTest, ASavingRunThatEndsWellSaysTheFileHoldsTheDocument) {
    registerDocumentComponents();
    const std::string path = settings.dir() / "done.orx";
    ASSERT_NO_FATAL_FAILURE(saveAndReopen(path));
    int calls = 0;
    step->step = [&](const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) {
        chunk->setLabel("step " + std::to_string(++calls));
    };
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "saving" : "not saving");
        shared.list.save_project = saving;
        testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
            EXPECT_TRUE(waitForBatch([&d] { return d.windowTitle() == "Processing finished"; }));
            testing::press(d, QDialogButtonBox::Cancel);
        });
        bool saved = !saving;
        (void)runBatchWithProgress(nullptr, shared, workspace, nullptr, &saved);
        EXPECT_EQ(saved, saving);
    }
    auto reopened = std::make_shared<Workspace>();
    std::string reason;
    ASSERT_TRUE(reopened->openProject(path, &reason)) << reason;
    const std::vector<std::shared_ptr<Chunk>> chunks = reopened->chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2]->label(), "step 3");  // the saving run's last step, not the later run's
}

// Batch Process as the interface runs it: the command goes through the installed dialog, the
// user pauses, resumes and cancels; the cancelled step stops the batch (the job after it, which
// reports no progress and so could not be stopped once started, never starts) and the command
// ends with "Aborted by user".
TEST_F(BatchProgressTest, TheBatchCommandRunsUnderTheDialogUntilTheUserAborts) {
    QSettings().setValue("main/batch_save_project", 0);
    testing::InstalledDoubles doubles;
    struct Restore {
        BatchRunner previous;
        ~Restore() { (void)installBatchRunner(previous); }
    } restore{installBatchProgress(nullptr)};
    std::atomic<int> reports{0};
    step->step = [&reports](const std::shared_ptr<Chunk>&, const ProgressCallback& p) {
        // Only an abort ends it; the minute only ends a test whose abort never comes.
        const auto cutoff = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < cutoff) {
            p.setProgress(reports++ % 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto later = std::make_shared<ScriptedStep>();
    std::atomic<int> laterSteps{0};
    later->step = [&laterSteps](const std::shared_ptr<Chunk>&, const ProgressCallback&) {
        ++laterSteps;
    };
    const std::shared_ptr<SharedBatchList> list = SharedBatchList::instance();
    {
        const auto held = list->lock();
        list->list.entries = {{step, TargetAll, {}}, {later, TargetAll, {}}};
    }
    bool driven = false;
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        auto* tree = d.findChild<QTreeWidget*>("treeJobs");
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        auto* pause = d.findChild<QPushButton*>("buttonPause");
        ASSERT_TRUE(waitForBatch([&] { return reports > 3; }));
        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(waitForBatch([&] { return pause->text() == "Resume" && pause->isEnabled(); }));
        const int stoppedAt = reports;
        QTest::qWait(50);
        EXPECT_EQ(reports, stoppedAt);
        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(waitForBatch([&] { return reports > stoppedAt + 3; }));
        testing::answerNextMessageBox(QMessageBox::Yes);  // the cancel question
        testing::press(d, QDialogButtonBox::Cancel);
        driven = true;
    });
    CommandBatchProcess batch;
    EXPECT_FALSE(batch.executeDocument(workspace));
    {
        const auto held = list->lock();
        list->list.entries.clear();
    }
    EXPECT_TRUE(driven);
    EXPECT_EQ(doubles.dialogs->errors, std::vector<std::string>{"Aborted by user"});
    EXPECT_EQ(laterSteps, 0);
    ASSERT_EQ(batch.lastCounts().size(), 2u);
    EXPECT_EQ(batch.lastCounts()[0].failed, 3u);
    EXPECT_EQ(batch.lastCounts()[1].failed, 3u);
}

// The dialog closed by the program while a Run Script job waits for the interface thread: the
// run stops while the interface thread waits for it, running no events, so the job's hand-off
// is withdrawn; delivered once events run again, it runs no script.
TEST_F(BatchProgressTest, AScriptJobWaitingAsTheDialogClosesNeverRunsItsScriptLater) {
    auto runner = std::make_shared<testing::RecordingScriptRunner>();
    struct Restore {
        std::shared_ptr<ScriptRunner> previous;
        ~Restore() { (void)installScriptRunner(previous); }
    } restore{installScriptRunner(runner)};
    std::atomic<bool> held{false};
    std::atomic<int> steps{0};
    std::atomic<bool> handedOver{false};  // the script job's call is queued to this thread
    const testing::ScopedQueuedCallWatch watch([&] { handedOver = handedOver || steps == 3; });
    step->step = [&](const std::shared_ptr<Chunk>&, const ProgressCallback&) {
        (void)waitWithoutEvents([&] { return held.load(); });
        ++steps;
    };
    const ScratchDirectory dir;
    auto script = std::make_shared<CommandRunScript>();
    const std::vector<CommandProperty*> props = script->properties();
    // Set in the job dialog: the user's choice, run without a question.
    props[0]->setValue(QString::fromStdString(dir.write("job.py", "print('late')\n")));
    script->applyProperties();
    shared.list.entries.push_back({script, TargetAll, {}});
    bool closed = false;
    testing::onNextModal("BatchProgressDialog", [&](QDialog& d) {
        held = true;  // from here this thread runs no events
        // The steps end, then the script job hands its call over to this thread.
        closed = waitWithoutEvents([&] { return steps == 3 && handedOver; });
        d.done(QDialog::Rejected);  // closed by the program: no question
    });
    testing::LogCapture log;
    bool stopped = false;
    const std::vector<BatchJobCount> counts =
        runBatchWithProgress(nullptr, shared, workspace, &stopped);
    testing::drainEvents();  // the withdrawn call comes
    EXPECT_TRUE(closed);
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_TRUE(stopped);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].done, 3u);
    EXPECT_EQ(counts[1].failed, 1u);
    // The job had started (it was not skipped for the stop) and its wait ended by the stop.
    EXPECT_NE(log.all().find("Error: Job 2 (Run Script): Aborted by user"), std::string::npos)
        << log.all();
}

TEST(BatchProgressDialog, WritesTimesAsHoursMinutesSeconds) {
    EXPECT_EQ(BatchProgressDialog::timeText(7.9), "00:00:07");
    EXPECT_EQ(BatchProgressDialog::timeText(3723), "01:02:03");
    EXPECT_EQ(BatchProgressDialog::timeText(123 * 3600), "123:00:00");
}

}  // namespace batch_progress_test
}  // namespace orb
