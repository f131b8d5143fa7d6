/*
 * Exercises the capture of output streams end to end: text goes in through an ordinary
 * std::ostream over a std::stringbuf, and the tests compare what takeText() returns, what the real
 * buffer holds and what the crash log received. The crash log appender is one setting for the
 * whole process, so the tests that install it empty the shared string first and set the appender
 * back to null at the end. The later tests cover moving a capture to another stream, std::cout,
 * parallel block writes, and threads that keep writing through the capturing buffer after its
 * Interceptor is destroyed.
 */
#include "scripting/host/interceptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orb {
namespace interceptor_test {

// Guards crashLog, because the appender runs on whichever thread flushes the captured stream.
std::mutex crashMutex;
std::string crashLog;

void appendToCrashLog(std::string_view text) {
    std::lock_guard<std::mutex> lock(crashMutex);
    crashLog.append(text);
}

// Returns the copied text and empties the string, so a call whose result is ignored serves as a
// reset at the start of a test.
std::string takeCrashLog() {
    std::lock_guard<std::mutex> lock(crashMutex);
    std::string text;
    text.swap(crashLog);
    return text;
}

TEST(Interceptor, CollectsFlushedTextOnceAndGivesTheBufferBack) {
    setCrashLogAppender(&appendToCrashLog);
    (void)takeCrashLog();
    std::stringbuf targetText;
    std::ostream target(&targetText);
    std::streambuf* original = target.rdbuf();
    int received = 0;
    {
        Interceptor capture;
        // The callback runs inside the flush on the writing thread, so a plain int is enough here,
        // where a single thread writes.
        capture.setReceived([&] { ++received; });
        EXPECT_FALSE(capture.isActive());
        capture.initialize(target);
        EXPECT_TRUE(capture.isActive());
        target << "first " << 42;
        EXPECT_EQ(capture.takeText(), "");  // not flushed yet
        target << std::endl;
        EXPECT_EQ(received, 1);
        EXPECT_EQ(capture.takeText(), "first 42\n");
        EXPECT_EQ(capture.takeText(), "");
        // Neither \xff nor \xc3 followed by a space is valid UTF-8, so each becomes one U+FFFD (EF
        // BF BD) in the collected text.
        target << "bad \xff\xc3 end" << std::flush;
        // The explicit length 8 keeps the zero byte in the string. The collected text of this
        // flush stops before it, at "cut", while later flushes are unaffected.
        target << std::string("cut\0here", 8) << std::flush;
        EXPECT_EQ(capture.takeText(),
                  "bad \xEF\xBF\xBD\xEF\xBF\xBD end"
                  "cut");
        target << "lost";  // never flushed: dropped when the capture ends
    }
    EXPECT_EQ(target.rdbuf(), original);
    EXPECT_EQ(targetText.str(), "");  // the real buffer saw nothing
    // The crash log gets each batch before repair and before the cut at the zero byte, so the raw
    // bytes and "here" are expected. "lost" is absent because finish() discards what was not
    // flushed.
    EXPECT_EQ(takeCrashLog(),
              std::string("first 42\nbad \xff\xc3 end") + std::string("cut\0here", 8));
    target << "after";
    EXPECT_EQ(targetText.str(), "after");
    setCrashLogAppender(nullptr);
}

// In pass-through mode the capturing buffer gets a separate owner without a callback, which is why
// neither the counter nor takeText() sees the text.
TEST(Interceptor, PassThroughReachesTheStreamAndCollectsNothing) {
    setCrashLogAppender(&appendToCrashLog);
    (void)takeCrashLog();
    std::stringbuf targetText;
    std::ostream target(&targetText);
    Interceptor capture;
    int received = 0;
    capture.setReceived([&] { ++received; });
    capture.initialize(target, true);
    target << "node line";
    EXPECT_EQ(targetText.str(), "node line");  // at once, before any flush
    target << std::endl;
    EXPECT_EQ(received, 0);
    EXPECT_EQ(capture.takeText(), "");
    // The crash log is filled by the flush, not by the write, so the line and its newline arrive
    // as one batch.
    EXPECT_EQ(takeCrashLog(), "node line\n");
    capture.finish();
    setCrashLogAppender(nullptr);
}

TEST(Interceptor, InitialisingAgainRestoresTheFirstStream) {
    std::stringbuf firstText;
    std::ostream first(&firstText);
    std::stringbuf secondText;
    std::ostream second(&secondText);
    std::streambuf* firstBuffer = first.rdbuf();
    std::streambuf* secondBuffer = second.rdbuf();
    Interceptor capture;
    capture.initialize(first);
    // The second call finishes the first capture before it installs a new buffer, so "a" goes to
    // the first stream's own buffer and only "b" is collected.
    capture.initialize(second);
    EXPECT_EQ(first.rdbuf(), firstBuffer);
    EXPECT_NE(second.rdbuf(), secondBuffer);
    first << "a" << std::flush;
    second << "b" << std::flush;
    EXPECT_EQ(firstText.str(), "a");
    EXPECT_EQ(capture.takeText(), "b");
    capture.finish();
    capture.finish();  // inactive: nothing
    EXPECT_EQ(second.rdbuf(), secondBuffer);
}

TEST(Interceptor, CapturesStandardOutput) {
    Interceptor capture;
    capture.initialize(std::cout);
    std::cout << "to the console pane" << std::endl;
    capture.finish();
    // The text is kept by the Interceptor's shared state and not by the stream buffer, so it can
    // still be taken after finish().
    EXPECT_EQ(capture.takeText(), "to the console pane\n");
}

TEST(Interceptor, BlockWritesOfTwoThreadsNeverInterleave) {
    std::stringbuf targetText;
    std::ostream target(&targetText);
    Interceptor capture;
    capture.initialize(target);
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    auto writer = [&](const std::string& line) {
        // The newline is part of the block: line and line end must go out in one write, since the
        // lock is held per call and another thread could get in between two calls.
        const std::string block = line + "\n";
        for (int i = 0; i < 200; ++i) {
            target.write(block.data(), static_cast<std::streamsize>(block.size()));
            // Flushes now and then, so that batches are handed over while the other thread is
            // writing. A batch may hold blocks of both threads, but only whole ones.
            if (i % 7 == 0) {
                target.flush();
            }
        }
        target.flush();
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    std::istringstream lines(capture.takeText());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(line == a || line == b) << line.substr(0, 40);
    }
    // Two threads with 200 blocks each.
    EXPECT_EQ(count, 400);
}

TEST(Interceptor, WorkersWritingAtShutdownNeverTouchAFreedBuffer) {
    std::stringbuf targetText;
    std::ostream target(&targetText);
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::vector<std::thread> workers;
    std::streambuf* captured = nullptr;
    {
        auto capture = std::make_unique<Interceptor>();
        // Counts flushes rather than lines: one flush can carry several workers' lines, and a
        // flush of an empty buffer calls back too.
        capture->setReceived([&] { lines.fetch_add(1); });
        capture->initialize(target);
        captured = target.rdbuf();  // what a worker fetched before the capture ends
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&, captured] {
                while (!stop.load()) {
                    captured->sputn("worker line\n", 12);
                    captured->pubsync();
                }
                // One more after the interceptor is gone, as a late logger would.
                captured->sputn("late line\n", 10);
                captured->pubsync();
            });
        }
        // Waits until the workers are really writing, so that the capture ends in the middle of
        // their work.
        while (lines.load() < 100) {
            std::this_thread::yield();
        }
        capture.reset();  // the capture ends while the workers still write
    }
    // Can be read right after the reset: detaching takes the same lock under which the callback
    // runs, so no callback is still running or can start later.
    const int atEnd = lines.load();
    stop.store(true);
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(lines.load(), atEnd);  // nothing reached the destroyed interceptor
    // After the capture the workers' text goes on to the real buffer, whole lines only.
    std::istringstream rest(targetText.str());
    int late = 0;
    for (std::string line; std::getline(rest, line);) {
        ASSERT_TRUE(line == "worker line" || line == "late line") << line;
        late += line == "late line";
    }
    // Each of the four workers writes its late line after stop is set, hence after the capture
    // ended, so all four are forwarded to the real buffer.
    EXPECT_EQ(late, 4);
}

}  // namespace interceptor_test
}  // namespace orb
