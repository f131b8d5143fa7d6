/*
 * Checks that a log message arrives whole, once, at whichever sink is installed, and reads the
 * same under other locales and threads. A LogCapture stands in as the sink for the duration of a
 * scope and collects both streams, while the tests on standard output and on a throwing sink work
 * without one. The sink is shared by the whole process, so a test has to leave it as it found it,
 * or the next one writes to the wrong place.
 */
#include "foundation/log.h"

#include "foundation/testing/log_capture.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <locale>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orb {
namespace log_test {

TEST(Log, AMessageReachesTheSinkWholeWhenItsStatementEnds) {
    testing::LogCapture log;
    {
        LogMessage message(LogStream::out);
        message << "matches found in " << std::fixed << std::setprecision(3) << 1.5 << " sec";
        EXPECT_EQ(log.out(), "");
        // The endl only adds a line end to the message's own string stream; the text leaves when
        // the block closes and destroys the message.
        message << std::endl;
    }
    logErr() << "photo 3: "
             << "unreadable" << std::endl;
    logOut() << "adjusting: " << std::flush;
    logOut() << "x";
    EXPECT_EQ(log.out(), "matches found in 1.500 sec\nadjusting: x");
    EXPECT_EQ(log.err(), "photo 3: unreadable\n");
    // The combined text keeps the order in which statements ended, across both streams.
    EXPECT_EQ(log.all(), "matches found in 1.500 sec\nphoto 3: unreadable\nadjusting: x");
}

TEST(Log, CapturesNestAndRestoreTheSinkTheyReplaced) {
    testing::LogCapture outer;
    {
        testing::LogCapture inner;
        logOut() << "inner";
        EXPECT_EQ(inner.out(), "inner");
    }
    logOut() << "outer";
    EXPECT_EQ(outer.out(), "outer");
}

TEST(Log, WithoutASinkTheTextGoesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    logOut() << "start..." << 7 << " done";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "start...7 done");
}

TEST(Log, NumbersReadTheSameWhateverTheGlobalLocale) {
    // A host that sets the user's locale globally (thousands grouped, decimal comma) must not
    // change the numbers the library prints.
    struct Grouping : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // Under this locale a plain string stream would print 1.234.567 and 2,5. The locale owns the
    // new facet and deletes it.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    testing::LogCapture log;
    logOut() << 1234567 << " points, " << 2.5 << " px";
    std::locale::global(previous);
    EXPECT_EQ(log.out(), "1234567 points, 2.5 px");
}

TEST(Log, ASinkThatThrowsDoesNotStopTheCaller) {
    struct Throwing : LogSink {
        void write(LogStream, std::string_view) override { throw std::runtime_error("full"); }
    };
    auto previous = installLogSink(std::make_shared<Throwing>());
    // The sink is called from LogMessage's destructor, which is implicitly noexcept: an exception
    // leaving it would end the program, not merely fail this check.
    EXPECT_NO_THROW(logOut() << "lost" << std::endl);
    installLogSink(previous);
}

TEST(Log, MessagesOfConcurrentThreadsNeverInterleave) {
    testing::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                logOut() << "thread " << t << " item " << i << '\n';
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(log.out());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line.rfind("thread ", 0) == 0 && line.find(" item ") != std::string::npos)
            << line;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace log_test

}  // namespace orb
