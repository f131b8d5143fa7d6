#pragma once

// The libraries' own worker pool, under every parallel loop of every library (through
// parallel_for.h: image kernels, matching, bundle adjustment, depth maps, fusion, Poisson,
// texturing...): blocks of work handed to whichever participant is free,
// with workers that sleep between calls instead of spinning, and a caller that never waits for a
// worker that has not started. An OpenMP team does both wrong for millisecond kernels on a
// busy machine: idle members spin (as long as the user's OMP_WAIT_POLICY says), and the end of
// every region waits for the member the system has not yet given a core, even when the others have
// done all the work.
//
// Most loops want parallel_for.h, which adds exceptions and index ranges; runBlocks is for
// callers that cut their own blocks. The pool's workers are started as calls first need them and
// kept until the process ends.
// Threads: any number of callers at once (each function below says more).
// Fails: the pool raises nothing of its own; a block function must not throw.

#include <algorithm>
#include <cstddef>
#include <functional>

namespace orb::internal {

// Runs fn(block, slot) for every block in [0, blocks) on up to `threads` participants: the
// calling thread (slot 0) and workers of the pool (slots 1 .. threads - 1), each taking the next
// block when free. Returns when every block is done; a worker that wakes after the last block was
// taken does nothing. Each slot runs on one thread at a time, so fn may keep per-slot scratch.
// On the calling thread alone when threads <= 1, blocks <= 1, inside an OpenMP parallel region, or
// inside a block of another call once OpenMP's limit of active levels (omp_get_max_active_levels,
// one by default) is reached: loops nest as OpenMP teams would. The blocks see the caller's
// OpenMP thread setting (omp_get_max_threads) on every thread, as a team's members do, and run
// under the caller's file change gate (file_change_gate.h).
// fn must not throw.
// Threads: any number of callers at once; each waits for its own blocks only.
void runBlocks(size_t blocks, int threads, const std::function<void(size_t, int)>& fn);

// Threads a parallel loop started here may use: the OpenMP thread setting of this thread
// (omp_set_num_threads, OMP_NUM_THREADS) within OpenMP's thread limit, or 1 where a loop would be
// nested deeper than OpenMP's limit of active levels allows (inside a block of runBlocks or an
// OpenMP parallel region, by default), as the team of an OpenMP loop would have.
// Threads: any thread.
int loopThreads();

// Threads worth starting for `work` units when one thread should get at least `unitsPerThread`:
// between 1 and maxThreads.
int threadsForWork(size_t work, size_t unitsPerThread, int maxThreads);

// Runs fn(begin, end, slot) over the rows [0, rows) cut into consecutive blocks of rowsPerBlock
// rows (at least 1; the last block may be shorter) through runBlocks, with its rules.
template <class Fn>
void runRowBlocks(size_t rows, size_t rowsPerBlock, int threads, const Fn& fn) {
    const size_t per = std::max<size_t>(1, rowsPerBlock);
    runBlocks((rows + per - 1) / per, threads, [&](size_t block, int slot) {
        const size_t begin = block * per;
        fn(begin, std::min(rows, begin + per), slot);
    });
}

}  // namespace orb::internal
