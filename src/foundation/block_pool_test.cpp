/*
 * Checks that the block pool runs each block once, keeps slots exclusive, and follows OpenMP's
 * nesting and thread settings. The block functions run on several threads, so they only record
 * what they see in atomics or in elements owned by one thread. The test thread asserts on those
 * records after runBlocks has returned, when every block is done. Checks that need real
 * concurrency or a single nesting level skip themselves where the machine or environment rules it
 * out.
 */
#include "foundation/block_pool.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orb::internal {
namespace block_pool_test {

TEST(RunBlocks, RunsEveryBlockOnceWithSlotsBelowTheThreadCount) {
    struct Case {
        size_t blocks;
        int threads;
    };
    // The cases cover the clamping: 0 blocks runs nothing, 1 block stays on the caller even with 8
    // threads, and 64 threads are cut to the number of cores.
    const Case cases[] = {{0, 4}, {1, 8}, {3, 8}, {1000, 1}, {1000, 3}, {1000, 8}, {5000, 64}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(c.blocks);
        std::atomic<bool> badSlot{false};
        runBlocks(c.blocks, c.threads, [&](size_t block, int slot) {
            runs[block].fetch_add(1);
            if (slot < 0 || slot >= std::max(1, c.threads)) {
                badSlot = true;
            }
        });
        for (size_t b = 0; b < c.blocks; ++b) {
            ASSERT_EQ(runs[b].load(), 1) << "block " << b << " of " << c.blocks;
        }
        EXPECT_FALSE(badSlot) << c.blocks << " blocks, " << c.threads << " threads";
    }
}

TEST(RunBlocks, ASlotIsNeverUsedByTwoThreadsAtOnce) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one core: the pool runs every block on the caller, nothing to race";
    }
    // Per-slot scratch relies on it: count the holders of each slot while a block runs.
    constexpr int kThreads = 8;
    std::vector<std::atomic<int>> holders(kThreads);
    std::atomic<bool> shared{false};
    for (int round = 0; round < 50; ++round) {
        runBlocks(200, kThreads, [&](size_t, int slot) {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // thread is inside a block with this slot.
            if (holders[slot].fetch_add(1) != 0) {
                shared = true;
            }
            // Giving up the core while the slot is held makes an overlap, if one is possible, more
            // likely to show.
            std::this_thread::yield();
            holders[slot].fetch_sub(1);
        });
    }
    EXPECT_FALSE(shared);
}

TEST(RunBlocks, ConcurrentCallersEachGetAllTheirBlocks) {
    std::vector<std::thread> callers;
    // Sized before the callers start, so no reallocation moves an element in use. Each caller adds
    // to its own element, and the sums are read after the joins.
    std::vector<long> sums(6, 0);
    for (size_t t = 0; t < sums.size(); ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::atomic<long> sum{0};
                runBlocks(37, 4, [&](size_t block, int) { sum += static_cast<long>(block); });
                sums[t] += sum;
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    for (long s : sums) {
        // Blocks 0 to 36 add up to 666 per round, so 200 rounds give 133200. A lost or repeated
        // block other than block 0 changes the sum.
        EXPECT_EQ(s, 200L * (36 * 37 / 2));
    }
}

TEST(RunBlocks, StaysOnTheCallingThreadInsideAnOpenMpRegion) {
    std::atomic<bool> elsewhere{false};
#pragma omp parallel num_threads(2)
    {
        // Taken inside the region, so each member of the team compares against its own id.
        const auto self = std::this_thread::get_id();
        runBlocks(16, 8, [&](size_t, int slot) {
            if (std::this_thread::get_id() != self || slot != 0) {
                elsewhere = true;
            }
        });
    }
    EXPECT_FALSE(elsewhere);
}

TEST(RunBlocks, NestedCallsStayOnTheirThreadAsNestedOpenMpTeamsWould) {
    if (omp_get_max_active_levels() > 1) {
        GTEST_SKIP() << "OMP_MAX_ACTIVE_LEVELS allows nested teams here";
    }
    std::atomic<bool> elsewhere{false};
    std::atomic<bool> nestedThreads{false};
    runBlocks(16, 4, [&](size_t, int) {
        if (loopThreads() != 1) {
            nestedThreads = true;
        }
        const auto self = std::this_thread::get_id();
        runBlocks(8, 4, [&](size_t, int slot) {
            if (std::this_thread::get_id() != self || slot != 0) {
                elsewhere = true;
            }
        });
    });
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(nestedThreads);
    // The nesting depth is restored when the blocks end, so the calling thread may use its full
    // setting again.
    EXPECT_EQ(loopThreads(), omp_get_max_threads());
}

TEST(RunBlocks, BlocksSeeTheCallersThreadSetting) {
    const int saved = omp_get_max_threads();
    // Two settings in turn: a worker that took 3 from the first pass keeps it while asleep, and
    // must switch to 5 before it runs a block of the second.
    for (int threads : {3, 5}) {
        omp_set_num_threads(threads);
        std::atomic<bool> differs{false};
        runBlocks(64, 4, [&](size_t, int) {
            if (omp_get_max_threads() != threads) {
                differs = true;
            }
            std::this_thread::yield();
        });
        EXPECT_FALSE(differs) << threads;
    }
    // The setting belongs to this thread and would carry over into later tests.
    omp_set_num_threads(saved);
}

TEST(ThreadsForWork, TakesOneThreadPerShareBetweenOneAndTheLimit) {
    struct Case {
        size_t work, perThread;
        int limit, expected;
    };
    // 9 units at 10 per thread give 0, raised to 1; 25 give 2; 1000 give 100, cut to the limit of
    // 8. A share of 0 counts as 1, and a limit of 0 still allows one thread.
    const Case cases[] = {{0, 10, 8, 1},    {9, 10, 8, 1},   {25, 10, 8, 2},
                          {1000, 10, 8, 8}, {1000, 0, 3, 3}, {50, 10, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(threadsForWork(c.work, c.perThread, c.limit), c.expected)
            << c.work << " / " << c.perThread << " limit " << c.limit;
    }
}

}  // namespace block_pool_test

}  // namespace orb::internal
