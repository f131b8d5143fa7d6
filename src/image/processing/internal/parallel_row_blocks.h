#pragma once

#include <algorithm>
#include <cstddef>

#include "foundation/block_pool.h"
#include "foundation/exceptions.h"

namespace orb {

// Runs body(begin, end) over the rows [0, rows) on the block pool, cut as an OpenMP team of the
// default number of threads N would cut them: the contiguous blocks [t * ceil(rows / N),
// (t + 1) * ceil(rows / N)) clipped to rows, N being internal::loopThreads() (1 where a nested
// team would get one thread). The blocks run on up to N threads (the calling thread among them) and
// the call returns after every block has finished. The first exception thrown by a body is rethrown
// on the calling thread afterwards (blocks not yet started are skipped once one has failed); with
// `parallel` false the body runs once on the calling thread over all rows. Threads: any number of
// callers at once, as internal::runBlocks allows.
template <class Body>
void forEachRowBlock(size_t rows, bool parallel, Body&& body) {
    if (rows == 0) {
        return;
    }
    if (!parallel) {
        body(size_t{0}, rows);
        return;
    }
    // The pool rather than an OpenMP team: its idle threads sleep instead of spinning, and the
    // caller never waits for a thread that has not yet got a core. The blocks are those a team
    // would take, so the split does not depend on how many threads the pool finds free.
    const int threads = internal::loopThreads();
    const size_t perBlock =
        (rows + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    ExceptionHolder holder;
    internal::runRowBlocks(rows, perBlock, threads, [&](size_t begin, size_t end, int) {
        runCapturing(holder, [&] { body(begin, end); });
    });
    rethrowCaptured(holder);
}

}  // namespace orb
