// The shell's in-process parts: error display and job runners, the application object's event
// guard and unit texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>

#include "app/application.h"
#include "app/error_display.h"
#include "app/job_runners.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace shell_test {

using ::testing::HasSubstr;
using testing::LogCapture;

// ---- Error display and job runners ----------------------------------------------------------

TEST(ErrorDisplay, BoxTextsFollowTheExactType) {
    // Pairs a throwing action with the text expected in the box; the action throws the concrete
    // type itself, so no conversion to a base class happens before the catch below.
    struct Case {
        std::function<void()> raise;
        const char* text;
    };
    // The rows tell fixed texts from passed-on messages: a plain runtime_error shows its own
    // what(), while disk_io_error("Can't read x") shows "Error reading project" and its message is
    // dropped. Types without a text of their own, here null_chunk and bad_function_call, end at
    // "Unexpected error".
    const Case cases[] = {
        {[] { throw aborted(); }, "Aborted by user"},
        {[] { throw std::bad_alloc(); }, "Not enough memory"},
        {[] { throw std::runtime_error("Can't read project: /p.orx"); },
         "Can't read project: /p.orx"},
        {[] { throw opencl_not_found(); }, "OpenCL not supported"},
        {[] { throw disk_io_error("Can't read x"); }, "Error reading project"},
        {[] { throw vertical_datum_missing(); }, "Unsupported vertical datum"},
        {[] { throw vertical_datum_range(); }, "Vertical datum out of range"},
        {[] { throw null_chunk(); }, "Unexpected error"},
        {[] { throw std::bad_function_call(); }, "Unexpected error"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            // The catch is by reference, so errorBoxText still sees the thrown type; a copy into
            // std::exception would lose it.
            EXPECT_EQ(errorBoxText(e), c.text);
        }
    }
}

TEST(ErrorDisplay, ShowErrorPrintsAndShowsTheBox) {
    std::string shown;
    // The box is replaced by a lambda that writes to a local string. The previous one is kept and
    // put back at the end, since the lambda's reference to that string dies with this test.
    const WarningBox previous = installWarningBox([&](const std::string& t) { shown = t; });
    LogCapture log;
    showError(disk_io_error("Can't read /p/a.zip"));
    // One error gives two texts: the terminal gets the exception's own message, the box the text
    // chosen by its type.
    EXPECT_EQ(log.err(), "Error: Can't read /p/a.zip\n");
    EXPECT_EQ(shown, "Error reading project");
    (void)installWarningBox(previous);
}

TEST(JobRunners, CarryTheJobsExceptionAsAcrossThreads) {
    struct Case {
        std::function<void()> raise;
        const char* arrivesAs;  // the caught type's box text
        const char* what;
    };
    // The box text reveals which type came through. null_chunk gives "Null chunk" here but
    // "Unexpected error" when caught directly, so its type was lost and only the message kept;
    // opencl_not_found still gives a text that differs from its what(), so its type survived.
    const Case cases[] = {
        {[] { throw null_chunk(); }, "Null chunk", "Null chunk"},  // a plain runtime_error now
        {[] { throw disk_io_error("Can't write x"); }, "Error reading project", "Can't write x"},
        {[] { throw opencl_not_found(); }, "OpenCL not supported", "OpenCL not found"},
        {[] { throw aborted(); }, "Aborted by user", "Aborted by user"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the end line of an earlier job can't satisfy the check
        // below.
        LogCapture log;
        try {
            runWithProgress([&](const ProgressCallback&) { c.raise(); }, {});
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(errorBoxText(e), c.arrivesAs);
            EXPECT_STREQ(e.what(), c.what);
        }
        // The end line is printed for a failed job too, with exit code 1, before the exception
        // reaches the caller.
        EXPECT_THAT(log.out(), HasSubstr(" sec (exit code 1)\n"));
    }
}

TEST(JobRunners, ReportProgressToTheTerminalAndTheObserver) {
    LogCapture log;
    std::vector<double> seen;
    runWithProgress(
        [](const ProgressCallback& p) {
            p.setStatus("Building model...");
            // From here the job's 0 to 100 is mapped onto 50 to 100 of the whole: 50 becomes 50 +
            // 50 * 0.5 = 75, and 100 stays 100.
            p.setSubrange(50, 100);
            p.setProgress(50);
            p.setProgress(100);
        },
        [&](double percent) { seen.push_back(percent); });
    // The exact list also shows that setting the status or the subrange doesn't call the observer.
    EXPECT_EQ(seen, (std::vector<double>{75, 100}));
    EXPECT_THAT(log.out(), HasSubstr("Building model...\n"));
    EXPECT_THAT(log.out(), HasSubstr("Building model... 100%\n"));
    EXPECT_THAT(log.out(), HasSubstr("Finished processing in "));
    EXPECT_THAT(log.out(), HasSubstr(" sec (exit code 0)\n"));
    // An observer that raises stops the job.
    EXPECT_THROW(runWithProgress([](const ProgressCallback& p) { p.checkAborted(); },
                                 [](double) { throw aborted(); }),
                 aborted);
}

TEST(JobRunners, GuardedActionsTurnFailuresIntoFalse) {
    LogCapture log;
    EXPECT_TRUE(runGuarded([] { return true; }));
    EXPECT_FALSE(runGuarded([] { return false; }));
    // A thrown exception and a plain false look the same to the caller; only the logged message,
    // checked at the end, tells them apart.
    EXPECT_FALSE(runGuarded([]() -> bool { throw std::runtime_error("bad"); }));
    EXPECT_FALSE(runGuarded(std::function<bool()>()));  // an empty action
    // An int is not a std::exception, so this passes only if the guard also catches foreign types.
    EXPECT_FALSE(runGuarded([]() -> bool { throw 42; }));
    EXPECT_THAT(log.err(), HasSubstr("Error: bad\n"));
}

// ---- The application object ---------------------------------------------------------------

class ThrowingObject : public QObject {
  public:
    int delivered = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            // Counted before the throw, so the number shows deliveries even though no handler call
            // completes.
            ++delivered;
            throw std::runtime_error("handler failed");
        }
        return QObject::event(e);
    }
};

// Posts two events whose handler throws, then leaves the loop; prints what it saw and exits.
[[noreturn]] void runThrowingLoop() {
    testing::useScratchSettings();
    // Qt keeps references to argc and argv, so both are locals that outlive the application
    // object; the name is a writable array because argv takes char*.
    int argc = 1;
    char name[] = "app_test";
    char* argv[] = {name, nullptr};
    CoreApplication app(argc, argv);
    const bool named = QCoreApplication::organizationName() == "Kestrin" &&
                       QCoreApplication::applicationName() == "Orbisculp Pro" &&
                       QSettings().format() == QSettings::IniFormat;
    ThrowingObject target;
    // Posted events must be on the heap: the queue takes ownership and deletes them after
    // delivery.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // The zero timer ends the loop from inside once it is running; 7 can't be mistaken for the 0
    // of an ordinary exit.
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(7); });
    const int code = app.exec();  // 7 when the loop survived both
    std::fprintf(stderr, "named %d, loop %d, delivered %d\n", named ? 1 : 0, code,
                 target.delivered);
    // _Exit runs no destructors and need not flush streams, so the line the parent matches is
    // flushed first.
    std::fflush(stderr);
    std::_Exit(0);
}

// In a child process: a second application object would take the place of the one the window
// tests of this program share, and leave them none once it is gone.
TEST(Application, AnExceptionFromAHandlerIsReportedAndTheLoopGoesOn) {
    // The "threadsafe" style starts the test program anew for the child instead of continuing from
    // a fork of this process, so the child doesn't inherit the application object already living
    // here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr; its middle part spans lines, which leaves
    // room for the second event's report before the final line.
    EXPECT_EXIT(runThrowingLoop(), ::testing::ExitedWithCode(0),
                "Error sending QEvent to orb::shell_test::ThrowingObject: handler failed\n"
                "(.|\n)*named 1, loop 7, delivered 2\n");
}

}  // namespace shell_test
}  // namespace orb
