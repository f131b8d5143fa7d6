#include "texture/atlas/internal/chart_loops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orb::internal {
namespace chart_loops_test {

// Idle threads that help with every waiting block until told to stop, as the packer's do.
struct IdleThreads {
    std::mutex mutex;
    std::condition_variable changed;
    ChartLoopHelp help{mutex, changed};
    bool stop = false;
    std::vector<std::thread> threads;

    explicit IdleThreads(int count) {
        for (int t = 0; t < count; ++t) {
            threads.emplace_back([this] {
                std::unique_lock<std::mutex> lock(mutex);
                for (;;) {
                    changed.wait(lock, [this] { return stop || help.waiting(); });
                    if (stop) {
                        return;
                    }
                    help.helpOne(lock);
                }
            });
        }
    }
    ~IdleThreads() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
    }
};

// Every index is worked once, in blocks of the chunk, with idle threads helping, without them (on
// the pool) and with none idle (the caller alone); an empty range runs nothing.
TEST(ChartLoops, EveryIndexOnceWhoeverHelps) {
    IdleThreads idle(3);
    for (const bool shared : {true, false}) {
        const ScopedChartLoopHelp sharing(shared ? &idle.help : nullptr);
        for (const std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1000)}) {
            std::vector<std::atomic<int>> seen(n);
            std::atomic<int> blocks{0};
            chartLoop(n, 7, [&](std::size_t begin, std::size_t end) {
                EXPECT_EQ(begin % 7, 0u);
                EXPECT_EQ(end, std::min(n, begin + 7));
                ++blocks;
                for (std::size_t i = begin; i < end; ++i) {
                    ++seen[i];
                }
            });
            EXPECT_EQ(blocks, int((n + 6) / 7));
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(seen[i], 1) << i;
            }
        }
    }
    ChartLoopHelp alone(idle.mutex, idle.changed);  // nobody helps this one
    const ScopedChartLoopHelp sharing(&alone);
    std::atomic<int> count{0};
    chartLoop(50, 3, [&](std::size_t begin, std::size_t end) { count += int(end - begin); });
    EXPECT_EQ(count, 50);
}

// A block that throws: the loop still ends every other block before the exception reaches the
// caller, whichever thread threw it.
TEST(ChartLoops, FirstFailureReachesTheCallerAfterEveryBlock) {
    IdleThreads idle(3);
    const ScopedChartLoopHelp sharing(&idle.help);
    std::atomic<int> ended{0};
    EXPECT_THROW(chartLoop(64, 1,
                           [&](std::size_t begin, std::size_t) {
                               ++ended;
                               if (begin % 16 == 5) {
                                   throw std::runtime_error("block failed");
                               }
                           }),
                 std::runtime_error);
    EXPECT_EQ(ended, 64);
}

}  // namespace chart_loops_test
}  // namespace orb::internal
