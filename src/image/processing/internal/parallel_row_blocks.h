#pragma once

#include <cstddef>

#include <omp.h>

#include "foundation/exceptions.h"

namespace orb {

// Runs body(begin, end) over the rows [0, rows) in one OpenMP region with the default number of
// threads: thread t of N takes the contiguous block [t * ceil(rows / N), (t + 1) * ceil(rows / N))
// clipped to rows (threads past the end get nothing). Returns after every thread has finished.
// The first exception thrown by a body is rethrown on the calling thread after the region (other
// threads skip their blocks once one has failed); with `parallel` false the body runs once on the
// calling thread over all rows.
template <class Body>
void forEachRowBlock(size_t rows, bool parallel, Body&& body) {
    if (rows == 0) {
        return;
    }
    if (!parallel) {
        body(size_t{0}, rows);
        return;
    }
    ExceptionHolder holder;
#pragma omp parallel
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t thread = static_cast<size_t>(omp_get_thread_num());
        const size_t block = (rows + threads - 1) / threads;
        const size_t begin = thread * block;
        const size_t end = begin + block < rows ? begin + block : rows;
        if (begin < end) {
            runCapturing(holder, [&] { body(begin, end); });
        }
    }
    rethrowCaptured(holder);
}

}  // namespace orb
