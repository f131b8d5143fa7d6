/*
 * Pins down how forEachRowBlock splits rows: the exact block limits for a given thread count, one
 * block inside a parallel region, the passing on of exceptions, and full coverage under concurrent
 * callers. The callbacks may run on several threads at once, so the tests collect results through
 * a mutex, atomics or separate elements and compare them after the loop has returned. Tests that
 * change the OpenMP limit restore it at their end.
 */
#include "image/processing/internal/parallel_row_blocks.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace orb {
namespace parallel_row_blocks_test {

using Block = std::pair<size_t, size_t>;

// The blocks forEachRowBlock hands out, sorted.
std::vector<Block> blocksOf(size_t rows, bool parallel) {
    std::mutex mutex;
    std::vector<Block> blocks;
    forEachRowBlock(rows, parallel, [&](size_t begin, size_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.emplace_back(begin, end);
    });
    // Threads finish in varying order, so the blocks need sorting before they can be compared.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// The blocks of an OpenMP team of `threads`: [t * ceil(rows / N), (t + 1) * ceil(rows / N)).
std::vector<Block> teamBlocks(size_t rows, size_t threads) {
    // For 7 rows and 3 threads per is 3, giving [0, 3), [3, 6) and [6, 7). Rounding up can leave
    // threads without a block: 1001 rows on 64 threads make 63 blocks of up to 16 rows.
    const size_t per = (rows + threads - 1) / threads;
    std::vector<Block> blocks;
    for (size_t begin = 0; begin < rows; begin += per) {
        blocks.emplace_back(begin, std::min(rows, begin + per));
    }
    return blocks;
}

TEST(ForEachRowBlock, CutsTheRowsAsATeamOfTheDefaultThreadCount) {
    const int saved = omp_get_max_threads();
    for (int threads : {1, 2, 3, 8, 64}) {
        omp_set_num_threads(threads);
        for (size_t rows : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(1001)}) {
            EXPECT_EQ(blocksOf(rows, true), teamBlocks(rows, size_t(threads)))
                << rows << " rows, " << threads << " threads";
            EXPECT_EQ(blocksOf(rows, false), std::vector<Block>({{0, rows}})) << rows;
        }
        EXPECT_TRUE(blocksOf(0, true).empty());
    }
    omp_set_num_threads(saved);
}

TEST(ForEachRowBlock, RunsAsOneBlockOnTheCallerInsideAnOpenMpRegion) {
    if (omp_get_max_active_levels() > 1) {
        GTEST_SKIP() << "nested OpenMP regions are active here: a nested team would split too";
    }
    std::atomic<int> wrong{0};
#pragma omp parallel num_threads(2)
    {
        // Taken inside the region, so each of the two threads compares against its own id.
        const auto self = std::this_thread::get_id();
        forEachRowBlock(100, true, [&](size_t begin, size_t end) {
            if (std::this_thread::get_id() != self || begin != 0 || end != 100) {
                ++wrong;
            }
        });
    }
    EXPECT_EQ(wrong.load(), 0);
}

// The first 100 rows succeed and later blocks throw. With 4 threads that is one good block and
// three failing ones, with 8 it is two and six, and with 1 the single block throws. The failures
// share one text, so it does not matter which is rethrown.
TEST(ForEachRowBlock, RethrowsTheFirstFailureAfterEveryBlockHasStopped) {
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4, 8}) {
        omp_set_num_threads(threads);
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        try {
            forEachRowBlock(400, true, [&](size_t, size_t end) {
                ++running;
                if (end > 100) {
                    // The throw skips the decrement below, so it has to be done here as well.
                    --running;
                    throw std::runtime_error("row block failed");
                }
                --running;
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "row block failed");
            // Nothing of the loop may still run once the caller has the exception.
            overlapped = running.load() != 0;
        }
        EXPECT_FALSE(overlapped) << threads;
    }
    omp_set_num_threads(saved);
}

TEST(ForEachRowBlock, ConcurrentCallersEachCoverAllTheirRowsOnce) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    std::vector<std::thread> callers;
    std::vector<int> faults(6, 0);
    // Each caller writes only its own element of faults, and the vector is read after the joins,
    // so no lock is needed.
    for (size_t t = 0; t < faults.size(); ++t) {
        callers.emplace_back([&, t] {
            omp_set_num_threads(int(t) + 2);  // the threads' own limits differ
            const size_t rows = 97 + 31 * t;
            for (int round = 0; round < 100; ++round) {
                std::vector<std::atomic<int>> visits(rows);
                forEachRowBlock(rows, true, [&](size_t begin, size_t end) {
                    for (size_t y = begin; y < end; ++y) {
                        visits[y].fetch_add(1);
                    }
                });
                for (const std::atomic<int>& v : visits) {
                    // Counts rows that were missed as well as rows visited more than once.
                    faults[t] += v.load() != 1;
                }
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
    omp_set_num_threads(saved);
}

}  // namespace parallel_row_blocks_test

}  // namespace orb
