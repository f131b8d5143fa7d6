// Work handed from a worker to the interface thread: it runs there while the worker waits, its
// exception comes back with its type, a stop before it started withdraws it (also when the
// interface thread no longer runs events), and a started call is waited for to its end, also one
// that started while the worker looked for a stop.

#include "commands/framework/interface_thread_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/framework/testing/command_doubles.h"
#include "commands/framework/testing/queued_call_watch.h"
#include "foundation/exceptions.h"

namespace orb {
namespace interface_thread_call_test {

using namespace std::chrono_literals;

// The application object of this test program, whose thread is the interface thread.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "interface_thread_call_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);  // lives as long as the program
    }
    return *QCoreApplication::instance();
}

// Runs events until `done` is ready or `limit` passed; whether it became ready.
template <class T>
bool runEventsUntil(std::future<T>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(CallOnInterfaceThread, RunsThereWhileTheWorkerWaitsAndGivesBackItsException) {
    QCoreApplication& app = application();
    const ProgressCallback quiet;
    // On the interface thread itself: at once.
    QThread* ranOn = nullptr;
    callOnInterfaceThread([&] { ranOn = QThread::currentThread(); }, quiet);
    EXPECT_EQ(ranOn, app.thread());

    struct Case {
        const char* name;
        std::function<void()> throwing;  // empty: the call ends normally
        std::string expected;            // what the worker sees
    };
    const Case cases[] = {
        {"ends", {}, "ended"},
        {"runtime error", [] { throw std::runtime_error("Can't run script"); },
         "runtime: Can't run script"},
        {"aborted", [] { throw aborted(); }, "aborted: Aborted by user"},
    };
    for (const Case& c : cases) {
        ranOn = nullptr;
        std::atomic<bool> workerWaited{false};
        auto done = std::async(std::launch::async, [&] {
            try {
                callOnInterfaceThread(
                    [&] {
                        ranOn = QThread::currentThread();
                        std::this_thread::sleep_for(20ms);
                        workerWaited = true;
                        if (c.throwing) {
                            c.throwing();
                        }
                    },
                    quiet);
                return std::string(workerWaited ? "ended" : "left early");
            } catch (const aborted& e) {
                return std::string("aborted: ") + e.what();
            } catch (const std::runtime_error& e) {
                return std::string("runtime: ") + e.what();
            }
        });
        ASSERT_TRUE(runEventsUntil(done, 60s)) << c.name;
        EXPECT_EQ(done.get(), c.expected) << c.name;
        EXPECT_EQ(ranOn, app.thread()) << c.name;
    }
}

// The withdrawn call is still queued after its caller left: once delivered it does nothing.
TEST(CallOnInterfaceThread, AStopBeforeItStartedWithdrawsItEvenWithNoEventsRunning) {
    (void)application();
    testing::StoppableProgress progress;
    std::atomic<int> ran{0};
    // Outlives its caller here, so that a late run shows as a count, not as a call through a
    // function that is gone.
    const std::function<void()> call = [&] { ++ran; };
    std::atomic<bool> queued{false};
    const testing::ScopedQueuedCallWatch watch([&] { queued = true; });
    auto done = std::async(std::launch::async, [&] {
        try {
            callOnInterfaceThread(call, progress);
            return std::string("ran");
        } catch (const aborted&) {
            return std::string("withdrawn");
        }
    });
    // The interface thread runs no events (it waits for the worker, as after an abort): the
    // call is queued, and its worker waits. The minutes only end waits for what never comes.
    const auto cutoff = std::chrono::steady_clock::now() + 1min;
    while (!queued && std::chrono::steady_clock::now() < cutoff) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(queued);
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    progress.stop = true;
    const bool withdrawnInTime = done.wait_for(1min) == std::future_status::ready;
    if (!withdrawnInTime) {
        (void)runEventsUntil(done, 1min);  // lets a worker that kept waiting end
    }
    EXPECT_TRUE(withdrawnInTime);
    EXPECT_EQ(done.get(), "withdrawn");
    QCoreApplication::sendPostedEvents();  // the queued call comes too late and does nothing
    EXPECT_EQ(ran, 0);
}

TEST(CallOnInterfaceThread, AStartedCallIsWaitedForToItsEndAfterAStop) {
    (void)application();
    testing::StoppableProgress progress;
    std::atomic<bool> finished{false};
    auto done = std::async(std::launch::async, [&] {
        try {
            callOnInterfaceThread(
                [&] {
                    progress.stop = true;  // the user stops the batch while the call runs
                    std::this_thread::sleep_for(100ms);
                    finished = true;
                },
                progress);
            return std::string(finished ? "waited" : "left early");
        } catch (const aborted&) {
            return std::string(finished ? "aborted after the end" : "aborted while it ran");
        }
    });
    ASSERT_TRUE(runEventsUntil(done, 60s));
    EXPECT_EQ(done.get(), "waited");
}

// The events of a call that starts while its worker looks for a stop.
struct StartDuringTheStopCheck {
    std::promise<void> checking;  // the worker asks for a stop, the call not yet started
    std::promise<void> started;   // the call runs
    std::promise<void> handled;   // the worker is done with the stop's exception
    std::atomic<int> stops{0};    // copies of that exception alive
    std::atomic<bool> left{false};
};

// The stop's exception: once the last copy is gone, the worker has dealt with it (withdrawn the
// call and left, or gone back to waiting).
class TracedStop : public aborted {
  public:
    explicit TracedStop(StartDuringTheStopCheck& events) : events_(events) { ++events_.stops; }
    TracedStop(const TracedStop& other) : aborted(other), events_(other.events_) {
        ++events_.stops;
    }
    ~TracedStop() override {
        if (--events_.stops == 0) {
            events_.handled.set_value();
        }
    }

  private:
    StartDuringTheStopCheck& events_;
};

// A stop that the user asks for just as the call starts: the abort check waits until the call
// runs, then throws, so the call starts between the worker's look at `started` and its next one.
class StopAsTheCallStarts : public ProgressCallback {
  public:
    explicit StopAsTheCallStarts(StartDuringTheStopCheck& events) : events_(events) {}
    void checkAborted() const override {
        if (asked_.exchange(true)) {
            return;
        }
        events_.checking.set_value();
        if (events_.started.get_future().wait_for(10s) == std::future_status::ready) {
            throw TracedStop(events_);
        }
    }

  private:
    StartDuringTheStopCheck& events_;
    mutable std::atomic<bool> asked_{false};
};

// The call began before the worker took its lock again: it runs to its end on what the worker
// lent it, so the worker must wait for that end rather than withdraw it and leave.
TEST(CallOnInterfaceThread, ACallThatStartsDuringTheStopCheckIsWaitedFor) {
    (void)application();
    StartDuringTheStopCheck events;
    std::future<void> handled = events.handled.get_future();
    const StopAsTheCallStarts progress(events);
    std::atomic<bool> leftWhileItRan{false};
    std::atomic<bool> ended{false};
    // Outlives the worker, so that a worker that leaves too early shows as a flag, not as a call
    // through a function that is gone.
    const std::function<void()> call = [&] {
        events.started.set_value();
        EXPECT_EQ(handled.wait_for(10s), std::future_status::ready);
        leftWhileItRan = events.left.load();
        ended = true;
    };
    auto done = std::async(std::launch::async, [&] {
        try {
            callOnInterfaceThread(call, progress);
            return std::string(ended ? "waited" : "left early");
        } catch (const aborted&) {
            events.left = true;  // before the exception is gone
            return std::string("withdrawn");
        }
    });
    // No events run until the worker asks for a stop: the call starts only then. (Without that
    // ask the events run all the same, so that the worker ends.)
    EXPECT_EQ(events.checking.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(runEventsUntil(done, 60s));
    EXPECT_EQ(done.get(), "waited");
    EXPECT_FALSE(leftWhileItRan);
}

}  // namespace interface_thread_call_test
}  // namespace orb
