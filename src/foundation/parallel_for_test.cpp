/*
 * Checks that the parallel loops cover a range completely, once per index or part, and that a
 * body's exception reaches the caller. Bodies may run on several threads at once, so they only
 * count runs and set flags in atomics; the expectations are checked on the calling thread after
 * the loop has returned.
 */
#include "foundation/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orb::internal {
namespace parallel_for_test {

TEST(StaticPart, CutsAsAStaticOpenMpScheduleWithTheLongerPartsFirst) {
    struct Case {
        size_t n, parts;
        std::vector<size_t> sizes;
    };
    // 10 in 4 gives q = 2 and r = 2, so the first two parts hold 3 indices and the others 2; with
    // more parts than indices the trailing parts are empty.
    const Case cases[] = {{10, 4, {3, 3, 2, 2}},
                          {3, 5, {1, 1, 1, 0, 0}},
                          {0, 2, {0, 0}},
                          {8, 1, {8}},
                          {9, 3, {3, 3, 3}}};
    for (const Case& c : cases) {
        // Where the next part must begin: starting at 0 and ending at n, it proves the parts leave
        // no gap or overlap.
        size_t next = 0;
        for (size_t p = 0; p < c.parts; ++p) {
            const IndexRange r = staticPart(c.n, c.parts, p);
            EXPECT_EQ(r.begin, next) << c.n << " in " << c.parts << ", part " << p;
            EXPECT_EQ(r.end - r.begin, c.sizes[p]) << c.n << " in " << c.parts << ", part " << p;
            next = r.end;
        }
        EXPECT_EQ(next, c.n);
    }
}

TEST(ParallelFor, RunsEveryIndexOnceWithSlotsBelowTheThreadCount) {
    for (int threads : {1, 2, 4, 9}) {
        // Chunk 7 leaves a last chunk of 3 indices (500 = 71 * 7 + 3); chunk 1000 exceeds the
        // range, which takes the plain loop in slot 0 whatever the thread count.
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(500);
            std::atomic<bool> badSlot{false};
            parallelForSlots(runs.size(), chunk, threads, [&](size_t i, int slot) {
                runs[i].fetch_add(1);
                if (slot < 0 || slot >= threads) {
                    badSlot = true;
                }
            });
            for (const std::atomic<int>& r : runs) {
                ASSERT_EQ(r.load(), 1) << threads << " threads, chunk " << chunk;
            }
            EXPECT_FALSE(badSlot);
        }
    }
}

TEST(ParallelFor, RethrowsTheFirstFailureOnTheCallingThread) {
    for (int threads : {1, 4}) {
        std::atomic<int> runs{0};
        EXPECT_THROW(parallelFor(1000, 5, threads,
                                 [&](size_t i) {
                                     runs.fetch_add(1);
                                     if (i == 3) {
                                         throw std::runtime_error("index 3");
                                     }
                                 }),
                     std::runtime_error);
        // Holds whatever the timing: index 4 shares the chunk [0, 5) with the throwing index 3, so
        // it is never run.
        EXPECT_LT(runs.load(), 1000) << threads << " threads: the rest is skipped";
    }
}

TEST(ParallelParts, GivesEachPartItsStaticRangeOnce) {
    // 8 parts of 100 are uneven: four of 13 indices, then four of 12.
    for (int parts : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
        std::atomic<bool> wrong{false};
        parallelParts(100, parts, [&](size_t part, size_t begin, size_t end) {
            runs[part].fetch_add(1);
            const IndexRange r =
                parts == 1 ? IndexRange{0, 100} : staticPart(100, static_cast<size_t>(parts), part);
            if (begin != r.begin || end != r.end) {
                wrong = true;
            }
        });
        for (const std::atomic<int>& r : runs) {
            EXPECT_EQ(r.load(), 1) << parts;
        }
        EXPECT_FALSE(wrong) << parts;
    }
}

}  // namespace parallel_for_test

}  // namespace orb::internal
