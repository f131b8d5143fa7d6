#pragma once

// Test support: a steady clock the test moves by hand, for the network classes that count their
// limits on a clock a caller installs (DispatchClient::setClock, DispatchServer::setClock,
// ControlClient::setClock). It counts the readings of the thread it watches (a node's loop, the
// server's watchdog, a call waiting for its reply), so that a test knows when that thread has
// looked at the time since the clock moved, instead of guessing with a sleep.
//
//   testing::HandClock clock;
//   client.setClock(clock.source());
//   ... clock.watch(thread id), or clock.watchFirstReader() before the clock is installed ...
//   clock.advance(kLimitMs - 1);
//   ASSERT_TRUE(clock.looked());  // the turn that saw the new time has done what it calls for
//   ... nothing happened yet ...
//   clock.advance(1);             // the limit: wait for what it brings
//
// Its time starts an hour after the steady clock's epoch, so that times a little before its
// start stay valid. Threads: any thread reads it; one thread (the test's) moves and asks it. A
// wait ends after `cutoffMs` at the latest (false) only so that a fault cannot hang the test.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orb::testing {

class HandClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr unsigned int kCutoffMs = 60000;

    // What the class under test reads the time from.
    std::function<TimePoint()> source() {
        return [this] {
            const std::thread::id self = std::this_thread::get_id();
            std::thread::id none{};
            if (firstReader_.load() && loop_.compare_exchange_strong(none, self)) {
                firstReader_ = false;
            }
            const std::thread::id watched = loop_.load();
            ++(watched == std::thread::id{} || watched == self ? looks_ : otherLooks_);
            return TimePoint(std::chrono::hours(1) + std::chrono::milliseconds(ms_.load()));
        };
    }
    // The thread whose readings are counted as looks; until one is named, every reading is.
    void watch(std::thread::id thread) { loop_ = thread; }
    // The first thread that reads the clock from now on is the watched one: for a class whose
    // only reader, before anything else happens, is its own loop (a server's watchdog).
    void watchFirstReader() {
        loop_ = std::thread::id{};
        firstReader_ = true;
    }
    void advance(int ms) { ms_ += ms; }
    // The time since the clock's start, in milliseconds.
    long long elapsedMs() const { return ms_.load(); }
    // The watched thread's readings so far.
    int looks() const { return looks_.load(); }
    // Waits until the watched thread has read the clock `n` times in all.
    bool looksReach(int n) const { return waitFor(looks_, n); }
    // Waits until the watched thread has read the clock twice since the call: the turn that read
    // it first has done what the time called for (a loop reads it once a turn).
    bool looked() const { return waitFor(looks_, looks_.load() + 2); }
    // The same for the other threads, when one only (a job waiting for an answer) reads it.
    bool othersLooked() const { return waitFor(otherLooks_, otherLooks_.load() + 2); }

  private:
    static bool waitFor(const std::atomic<int>& reads, int n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCutoffMs);
        while (reads.load() < n) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::atomic<long long> ms_{0};
    std::atomic<std::thread::id> loop_{};
    std::atomic<bool> firstReader_{false};
    std::atomic<int> looks_{0};
    std::atomic<int> otherLooks_{0};
};

}  // namespace orb::testing
