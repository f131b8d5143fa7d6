#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace orb::internal {

// Loops of one chart's flattening shared out among the atlas's threads that have no chart to
// work on. The packer works on its charts on the worker pool, where loops nested in a chart's
// work run on its thread alone; when one large chart is flattened again and again while the
// others are done, the idle packer threads take blocks of its loops instead.
// Borrows: the packer's mutex and condition variable, under which its idle threads wait.
// Threads: run is called by any packer thread working on a chart; waiting and helpOne by idle
// packer threads with the mutex held. Fails: the first exception a block throws is rethrown by run
// once every block of the loop has ended.
class ChartLoopHelp {
  public:
    ChartLoopHelp(std::mutex& mutex, std::condition_variable& changed)
        : mutex_(mutex), changed_(changed) {}
    ChartLoopHelp(const ChartLoopHelp&) = delete;
    ChartLoopHelp& operator=(const ChartLoopHelp&) = delete;

    // Runs fn(block) for every block of [0, blocks) on the calling thread and on idle threads
    // that help; returns when all are done.
    void run(std::size_t blocks, const std::function<void(std::size_t)>& fn);
    // Whether a block of some loop waits for a thread. Called with the mutex held.
    bool waiting() const { return !loops_.empty(); }
    // Works one waiting block; called with the mutex held (through `lock`), returns with it held.
    void helpOne(std::unique_lock<std::mutex>& lock);

  private:
    struct Loop {
        const std::function<void(std::size_t)>* fn = nullptr;
        std::size_t blocks = 0;
        std::size_t next = 0;  // the first block not yet taken
        std::size_t done = 0;
        std::exception_ptr error;
    };
    // Takes the next block of `loop` (mutex held), dropping the loop from the waiting ones once
    // its last block is taken.
    std::size_t take(Loop& loop);
    // Runs one block without the mutex and counts it done.
    void work(std::unique_lock<std::mutex>& lock, Loop& loop, std::size_t block);

    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::deque<Loop*> loops_;  // loops with blocks not yet taken
};

// While it lives, chartLoop on this thread shares its blocks through `help` (null: none).
// Threads: the calling thread's own setting, restored on leaving.
class ScopedChartLoopHelp {
  public:
    explicit ScopedChartLoopHelp(ChartLoopHelp* help);
    ~ScopedChartLoopHelp();
    ScopedChartLoopHelp(const ScopedChartLoopHelp&) = delete;
    ScopedChartLoopHelp& operator=(const ScopedChartLoopHelp&) = delete;

  private:
    ChartLoopHelp* saved_;
};

// Runs fn(begin, end) over [0, n) in consecutive blocks of `chunk` indices (at least 1): shared
// through the calling thread's ChartLoopHelp when it has one, otherwise on foundation's worker
// pool. For loops whose every index writes its own results, so that the outcome does not depend
// on who runs which block.
void chartLoop(std::size_t n, std::size_t chunk,
               const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace orb::internal
