#pragma once

// Parallel loops over index ranges on the worker pool (block_pool.h): the libraries' loops run
// here rather than in OpenMP teams, whose idle members spin on a busy machine. Two forms: one for
// loops whose indices are independent (any thread may take any chunk), and one that cuts the range
// into a fixed number of parts for loops that keep per-part results and combine them in part
// order, so that the outcome depends on the number of parts only.
//
// Public to every library above foundation; the names stay in orb::internal, where their callers
// already name them.
// Threads: any number of callers at once, each loop waiting for its own indices only.
// Fails: what a body throws is rethrown on the calling thread once the loop has stopped (below);
// the loops themselves raise nothing.

#include <algorithm>
#include <cstddef>

#include "foundation/block_pool.h"
#include "foundation/exceptions.h"

namespace orb::internal {

// Indices [begin, end) of one part of a range.
struct IndexRange {
    size_t begin = 0;
    size_t end = 0;
};

// Part `part` of [0, n) cut into `parts` as OpenMP's schedule(static) cuts it for a team of that
// size: contiguous, in order, the first n % parts parts one index longer. parts >= 1.
inline IndexRange staticPart(size_t n, size_t parts, size_t part) {
    const size_t q = n / parts;
    const size_t r = n % parts;
    const size_t begin = part * q + std::min(part, r);
    return {begin, begin + q + (part < r ? 1 : 0)};
}

// Calls fn(i), in increasing order, for the indices of [0, n) that OpenMP's schedule(static, chunk)
// gives member `part` of a team of `parts`: chunks of `chunk` (at least 1) indices dealt round
// robin, chunk c to member c % parts. With parallelParts, for loops whose per-part sums must hold
// the same items in the same order on every run.
template <class Fn>
void forStaticChunks(size_t n, size_t chunk, size_t parts, size_t part, Fn&& fn) {
    chunk = std::max<size_t>(1, chunk);
    for (size_t begin = part * chunk; begin < n; begin += parts * chunk) {
        const size_t end = std::min(n, begin + chunk);
        for (size_t i = begin; i < end; ++i) {
            fn(i);
        }
    }
}

// A chunk size that deals [0, n) out in about four chunks per thread: small enough that a thread
// the system has not yet given a core leaves little for the others to wait on. At least 1.
inline size_t evenChunk(size_t n, int threads) {
    const size_t chunks = 4 * static_cast<size_t>(std::max(1, threads));
    return std::max<size_t>(1, (n + chunks - 1) / chunks);
}

// Runs body(i, slot) for every i in [0, n) on up to `threads` threads (the caller among them),
// the indices dealt out in consecutive chunks of `chunk` (at least 1) to whichever thread is free,
// so in no fixed order: for loops where every index does its own work. `slot`, below
// max(1, threads), is used by one thread at a time, so a body may keep scratch per slot. Returns
// when all are done. With threads <= 1 or a single chunk, a plain loop on the calling thread
// (slot 0) whose exceptions pass through unchanged; otherwise the first exception a body throws is
// rethrown on the calling thread after the loop (chunks not yet begun are skipped), as
// ExceptionHolder keeps it.
// Threads: any number of callers at once.
template <class Body>
void parallelForSlots(size_t n, size_t chunk, int threads, Body&& body) {
    chunk = std::max<size_t>(1, chunk);
    if (threads <= 1 || n <= chunk) {
        for (size_t i = 0; i < n; ++i) {
            body(i, 0);
        }
        return;
    }
    ExceptionHolder holder;
    runRowBlocks(n, chunk, threads, [&](size_t begin, size_t end, int slot) {
        runCapturing(holder, [&] {
            for (size_t i = begin; i < end && !holder.failed(); ++i) {
                body(i, slot);
            }
        });
    });
    rethrowCaptured(holder);
}

// parallelForSlots for bodies that keep no scratch: body(i).
template <class Body>
void parallelFor(size_t n, size_t chunk, int threads, Body&& body) {
    parallelForSlots(n, chunk, threads, [&](size_t i, int) { body(i); });
}

// parallelFor over [0, n) on loopThreads() threads in even chunks (evenChunk): for loops whose
// indices each take about the same time.
template <class Body>
void parallelForEach(size_t n, Body&& body) {
    const int threads = loopThreads();
    parallelFor(n, evenChunk(n, threads), threads, body);
}

// Runs body(part, begin, end) once for each of the `parts` parts of [0, n) that staticPart cuts
// (empty parts included), on up to `parts` threads: for loops that keep a result per part and
// combine them in part order afterwards. Exceptions as parallelFor; with parts <= 1 the body runs
// once on the calling thread over the whole range.
// Threads: any number of callers at once.
template <class Body>
void parallelParts(size_t n, int parts, Body&& body) {
    if (parts <= 1) {
        body(size_t{0}, size_t{0}, n);
        return;
    }
    const size_t count = static_cast<size_t>(parts);
    ExceptionHolder holder;
    runBlocks(count, parts, [&](size_t part, int) {
        runCapturing(holder, [&] {
            const IndexRange r = staticPart(n, count, part);
            body(part, r.begin, r.end);
        });
    });
    rethrowCaptured(holder);
}

}  // namespace orb::internal
