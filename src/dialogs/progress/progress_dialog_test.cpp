#include "dialogs/progress/progress_dialog.h"

#include "dialogs/progress/format_duration.h"
#include "dialogs/progress/progress_worker.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

// The worker, the dialog and their driver as a person uses them: a real job on a worker thread,
// the buttons clicked and the keys pressed on the real dialog.

namespace orb {
namespace progress_dialog_test {

using ::testing::HasSubstr;

QPushButton* buttonWithText(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

TEST(FormatDuration, WritesHoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case kCases[] = {{0, "00:00:00"},
                           {65, "00:01:05"},
                           {59.999, "00:00:59"},
                           {3600, "01:00:00"},
                           {360000, "100:00:00"},
                           {-5, "00:00:00"},
                           {std::nan(""), "00:00:00"},
                           {1e300, "277777777777:46:40"}};
    for (const Case& c : kCases) {
        EXPECT_EQ(formatDuration(c.seconds).toStdString(), c.text) << c.seconds;
    }
}

TEST(FormatErrorStamp, ShortTodayLongOnAnotherDay) {
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0, 0));
    const QDateTime earlier(QDate(2026, 3, 14), QTime(9, 41, 7));
    EXPECT_EQ(formatErrorStamp(earlier.toSecsSinceEpoch(), now).toStdString(), "[09:41:07]");
    EXPECT_EQ(formatErrorStamp(earlier.addDays(-1).toSecsSinceEpoch(), now).toStdString(),
              "[13.03.2026 09:41:07]");
}

// A batch's last error names the task of the work item that failed, under its title (its name
// without one), with the item's chunk and frame where it has them; an error that names no task
// (an older server's) is its stamp and message.
TEST(FormatBatchError, NamesTheFailedTaskAndItsChunkAndFrame) {
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0, 0));
    ControlClient::BatchStatus s;
    s.errorTime = static_cast<unsigned int>(
        QDateTime(QDate(2026, 3, 14), QTime(9, 41, 7)).toSecsSinceEpoch());
    s.errorMessage = "Nothing to export";
    struct Case {
        const char* task;
        int chunk;
        int frame;
        const char* title;
        const char* line;
    };
    const Case cases[] = {
        {"", -1, -1, "", "[09:41:07] Nothing to export"},
        {"ExportPanorama", 0, -1, "Export Panorama",
         "[09:41:07] Export Panorama on chunk 0: Nothing to export"},
        {"ExportPanorama", 2, 5, "Export Panorama",
         "[09:41:07] Export Panorama on chunk 2 frame 5: Nothing to export"},
        {"NewTask", -1, -1, "", "[09:41:07] NewTask: Nothing to export"},
    };
    for (const Case& c : cases) {
        s.errorTask = c.task;
        s.errorChunk = c.chunk;
        s.errorFrame = c.frame;
        EXPECT_EQ(formatBatchError(s, QString::fromUtf8(c.title), now).toStdString(), c.line);
    }
}

TEST(ProgressWorker, PassesReportsOnWhenTheWholePercentChanges) {
    testing::ensureApplication();
    ProgressWorker worker;
    std::vector<double> overall;
    worker.progressObserver = [&](double p) { overall.push_back(p); };
    worker.job = [](const ProgressCallback& p) {
        for (double v : {0.0, 12.3, 12.9, 13.0}) {
            p.setProgress(v);
        }
        p.setSubrange(50, 100);
        p.setProgress(50);
    };
    QSignalSpy progress(&worker, &ProgressWorker::progressChanged);
    QSignalSpy finished(&worker, &ProgressWorker::finished);
    worker.run();
    ASSERT_EQ(progress.count(), 4);
    EXPECT_EQ(progress[0][0].toDouble(), 0.0);  // the first 0 passes: the last starts at -1
    EXPECT_EQ(progress[1][0].toDouble(), 12.3);
    EXPECT_EQ(progress[2][0].toDouble(), 13.0);
    EXPECT_EQ(progress[3][0].toDouble(), 50.0);
    EXPECT_EQ(overall.back(), 75.0);  // half of the sub-range 50..100
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(worker.result);
    EXPECT_GE(worker.elapsed, 0.0);
}

TEST(ProgressWorker, ResetAfterAnAbortRunsAgain) {
    testing::ensureApplication();
    ExceptionHolder first;
    ProgressWorker worker;
    worker.exceptionHolder = &first;
    worker.resultJob = [](const ProgressCallback& p) {
        p.setProgress(1);
        return true;
    };
    worker.abort();
    worker.run();
    EXPECT_EQ(first.kind.load(), ExceptionHolder::Aborted);
    EXPECT_FALSE(worker.result);
    ExceptionHolder second;
    worker.exceptionHolder = &second;
    worker.reset();
    worker.run();
    EXPECT_FALSE(second.failed());
    EXPECT_TRUE(worker.result);
}

TEST(ProgressDialog, StatusTextOutlivesTheJobsBuffer) {
    testing::ensureApplication();
    testing::LogCapture log;
    auto* worker = new ProgressWorker;
    worker->job = [&](const ProgressCallback& p) {
        std::string text = "Stage one";
        p.setStatus(text.c_str());
        text.assign("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");  // the job's buffer changes at once
    };
    ProgressDialog dialog;
    connectProgress(&dialog, worker);
    QThread thread;
    QObject::connect(&thread, &QThread::started, worker, &ProgressWorker::run);
    QObject::connect(worker, &ProgressWorker::finished, &thread, &QThread::quit,
                     Qt::DirectConnection);  // the test thread waits below, without a loop
    worker->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(thread.wait(60000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog.findChild<QLabel*>("labelStatus")->text().toStdString(), "Stage one");
    EXPECT_THAT(log.out(), HasSubstr("Stage one\n"));
    delete worker;
}

// The dialogs made while it lives count their times on this clock, which moves only when the
// test moves it.
struct SetClock {
    SetClock() : old(ProgressDialog::setClock([this] { return now; })) {}
    ~SetClock() { (void)ProgressDialog::setClock(std::move(old)); }
    double now = 1000;
    ProgressDialog::Clock old;
};

TEST(ProgressDialog, ShowsStageAndOverallProgressAndTimes) {
    testing::ensureApplication();
    SetClock clock;
    ProgressDialog dialog;
    auto* partial = dialog.findChild<QProgressBar*>("progressPartial");
    auto* overall = dialog.findChild<QProgressBar*>("progressOverall");
    auto* time = dialog.findChild<QLabel*>("labelTime");
    EXPECT_EQ(time->text().toStdString(), "0% done, 00:00:00 elapsed");
    dialog.setSubrange(40, 60);
    EXPECT_EQ(partial->value(), 0);
    EXPECT_EQ(overall->value(), 40);
    clock.now += 2;
    dialog.setProgress(50.9);
    EXPECT_EQ(partial->value(), 50);
    EXPECT_EQ(overall->value(), 50);  // 40 + 20 x 50.9 %, truncated
    // 2 s for 50.9 %: 3.93 s in all, 1.93 left.
    EXPECT_EQ(time->text().toStdString(), "50% done, 00:00:02 elapsed, 00:00:01 left");
    clock.now += 30;
    dialog.setSubrange(60, 100);  // a new stage: its clocks start again, no estimate until a
    dialog.setProgress(0);        // report above 0
    EXPECT_EQ(dialog.timeText().toStdString(), "0% done, 00:00:00 elapsed");
    clock.now += 60;
    dialog.setProgress(1);  // 1 % after a minute: 99 minutes left
    EXPECT_EQ(dialog.timeText().toStdString(), "1% done, 00:01:00 elapsed, 01:39:00 left");
    EXPECT_EQ(time->text(), dialog.timeText());
    // Paused time is not the stage's: the times stand still and go on from there.
    dialog.pause();
    clock.now += 3600;
    EXPECT_EQ(dialog.timeText().toStdString(), "1% done, 00:01:00 elapsed, 01:39:00 left");
    dialog.resume();
    clock.now += 60;
    dialog.setProgress(2);
    EXPECT_EQ(dialog.timeText().toStdString(), "2% done, 00:02:00 elapsed, 01:38:00 left");
    // Nothing is left once the estimate is the time so far.
    dialog.setProgress(100);
    EXPECT_EQ(dialog.timeText().toStdString(), "100% done, 00:02:00 elapsed");
}

// A job that reports until it is aborted, counting its reports.
struct EndlessJob {
    std::atomic<int> reports{0};
    void operator()(const ProgressCallback& p) {
        for (;;) {
            p.setProgress(reports.fetch_add(1) % 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST(ProgressDialog, PausesResumesAndCancelsARunningJob) {
    testing::ensureApplication();
    testing::LogCapture log;
    SetClock clock;
    EndlessJob job;
    bool checked = false;
    testing::onNextModal<ProgressDialog>([&](ProgressDialog& modal) {
        auto* dialog = &modal;
        QPushButton* pause = buttonWithText(dialog, "Pause");
        ASSERT_NE(pause, nullptr);
        ASSERT_TRUE(testing::waitUntil([&] { return job.reports.load() > 5; }));

        clock.now += 5;  // of running, then an hour of the pause
        QTest::mouseClick(pause, Qt::LeftButton);
        EXPECT_FALSE(pause->isEnabled());  // until the job has stopped at the gate
        ASSERT_TRUE(testing::waitUntil([&] { return pause->text() == "Resume"; }));
        EXPECT_TRUE(pause->isEnabled());
        const int held = job.reports.load();
        const QString timeWhilePaused = dialog->timeText();
        EXPECT_THAT(timeWhilePaused.toStdString(), HasSubstr("00:00:05 elapsed"));
        clock.now += 3600;
        QTest::qWait(150);
        EXPECT_EQ(job.reports.load(), held);  // the job waits at the gate
        EXPECT_EQ(dialog->timeText().toStdString(), timeWhilePaused.toStdString());

        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil(
            [&] { return pause->text() == "Pause" && job.reports.load() > held + 5; }));

        // Enter does not close it; Escape asks, and No changes nothing.
        QTest::keyClick(dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        testing::answerNextMessageBox(QMessageBox::No);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        const int running = job.reports.load();
        ASSERT_TRUE(testing::waitUntil([&] { return job.reports.load() > running + 5; }));

        // Pause again, then cancel while paused: the job passes the gate and stops.
        QTest::mouseClick(pause, Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] { return pause->text() == "Resume"; }));
        QPushButton* cancel = buttonWithText(dialog, "Cancel");
        ASSERT_NE(cancel, nullptr);
        testing::answerNextMessageBox(QMessageBox::Yes);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_FALSE(cancel->isEnabled());
        checked = true;
    });
    EXPECT_THROW(runWithProgressDialog(nullptr, std::ref(job)), aborted);
    EXPECT_TRUE(checked);
    EXPECT_THAT(log.out(), HasSubstr("(exit code 1)"));
}

// A job of `steps` reports, then its end (the product "installed"). Before report `waitAt` it
// waits until the cancel question is open (`asked`; at most a minute), so that the question
// always comes while the job runs, however late a busy machine brings it.
struct FiniteJob {
    int steps = 400;
    int waitAt = 5;
    std::atomic<int> reports{0};
    std::atomic<bool> asked{false};
    std::atomic<bool> installed{false};
    std::atomic<QThread*> thread{nullptr};
    void operator()(const ProgressCallback& p) {
        thread = QThread::currentThread();
        for (int i = 0; i <= steps; ++i) {
            if (i == waitAt) {
                waitForTheQuestion();
            }
            if (i == steps) {
                break;
            }
            p.setProgress(100.0 * i / steps);
            reports.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        installed = true;
    }
    void waitForTheQuestion() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!asked && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The job has returned and its thread has ended (its end is posted to the dialog).
    bool ended() const {
        QThread* t = thread.load();
        return installed && t != nullptr && t->isFinished();
    }
};

// Cancel as a person presses it: while the question is open the job waits at its next report,
// so a Yes stops it there and a No lets it finish; a job that ends while the question is open
// (it made no report meanwhile) leaves the dialog up until the question is answered.
TEST(ProgressDialog, ACancelHoldsTheJobWhileItAsks) {
    testing::ensureApplication();
    testing::LogCapture log;
    struct Case {
        const char* named;
        bool yes;
        bool endsWhileAsked;  // the job's last report came before the question, its end after
        bool held;            // the job made no report while asked
        bool stopped;         // runWithProgressDialog threw aborted
    };
    const Case cases[] = {
        {"Yes stops it", true, false, true, true},
        {"No lets it finish", false, false, true, false},
        {"it ends while asked", true, true, true, false},
    };
    for (const Case& c : cases) {
        FiniteJob job;
        if (c.endsWhileAsked) {
            job.steps = 10;
            job.waitAt = job.steps;
        }
        int atAsk = -1;
        int afterWait = -1;
        bool visibleWhileAsked = false;
        bool endedWhileAsked = false;
        ProgressDialog* shown = nullptr;
        const ProgressDialog::Question before =
            ProgressDialog::setQuestion([&](QWidget*, const QString& text) {
                EXPECT_THAT(text.toStdString(), HasSubstr("cancel processing"));
                atAsk = job.reports.load();
                job.asked = true;
                // Until the job is held at the gate (the dialog offers "Resume"), or has ended
                // and its end has reached the dialog.
                EXPECT_TRUE(testing::waitUntil(
                    [&] { return buttonWithText(shown, "Resume") != nullptr || job.ended(); },
                    60000))
                    << c.named;
                QCoreApplication::sendPostedEvents();
                afterWait = job.reports.load();
                endedWhileAsked = job.installed.load();
                visibleWhileAsked = shown != nullptr && shown->isVisible();
                return c.yes;
            });
        testing::onNextModal<ProgressDialog>([&](ProgressDialog& modal) {
            shown = &modal;
            ASSERT_TRUE(testing::waitUntil([&] { return job.reports.load() == job.waitAt; }));
            QTest::mouseClick(buttonWithText(shown, "Cancel"), Qt::LeftButton);
        });
        bool threw = false;
        try {
            runWithProgressDialog(nullptr, std::ref(job));
        } catch (const aborted&) {
            threw = true;
        }
        (void)ProgressDialog::setQuestion(before);
        EXPECT_EQ(threw, c.stopped) << c.named;
        EXPECT_EQ(afterWait == atAsk, c.held) << c.named << " " << atAsk << " " << afterWait;
        EXPECT_EQ(job.installed.load(), !c.stopped) << c.named;
        EXPECT_TRUE(visibleWhileAsked) << c.named;
        EXPECT_EQ(endedWhileAsked, c.endsWhileAsked) << c.named;
    }
}

// Without a question installed the cancel question is the program's own box: its title and a
// No as the default, so that Enter keeps the job running.
TEST(ProgressDialog, TheCancelQuestionIsTitledAsEveryBoxOfTheProgram) {
    testing::ensureApplication();
    const ProgressDialog::Question installed = ProgressDialog::setQuestion({});
    QString title;
    bool noIsDefault = false;
    testing::onNextModal<QMessageBox>([&](QMessageBox& box) {
        title = box.windowTitle();
        noIsDefault = box.defaultButton() == box.button(QMessageBox::No);
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_FALSE(ProgressDialog::askCancel(nullptr, "Cancel?"));
    (void)ProgressDialog::setQuestion(installed);
    EXPECT_EQ(title, QStringLiteral("Kestrin Orbisculp"));
    EXPECT_TRUE(noIsDefault);
}

TEST(RunWithProgressDialog, RethrowsEveryKindOfFailure) {
    testing::ensureApplication();
    auto run = [](std::function<void()> fail) {
        runWithProgressDialog(nullptr, [fail](const ProgressCallback&) { fail(); });
    };
    EXPECT_THROW(run([] { throw std::out_of_range("index 7"); }), std::runtime_error);
    try {
        run([] { throw std::out_of_range("index 7"); });
        ADD_FAILURE() << "other standard exceptions must come back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "index 7");
    }
    EXPECT_THROW(run([] { throw 42; }), std::runtime_error);
    EXPECT_THROW(run([] { throw disk_io_error("Can't write x"); }), disk_io_error);
    testing::LogCapture log;
    EXPECT_NO_THROW(run([] {}));
    EXPECT_THAT(log.out(), HasSubstr("sec (exit code 0)"));
}

}  // namespace progress_dialog_test
}  // namespace orb
