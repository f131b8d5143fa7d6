/*
 * Cuts an index range into blocks that the calling thread and helping threads take in turn.
 * chartLoop picks the route by a thread-local pointer, and run lists a Loop that lives on its own
 * stack. Block numbers and counts change under the mutex, which work releases only around the
 * callback.
 */
#include "texture/atlas/internal/chart_loops.h"

#include "foundation/parallel_for.h"

#include <algorithm>

namespace orb::internal {
namespace {

thread_local ChartLoopHelp* tCurrentHelp = nullptr;

}  // namespace

std::size_t ChartLoopHelp::take(Loop& loop) {
    const std::size_t block = loop.next++;
    if (loop.next == loop.blocks) {
        loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
    }
    return block;
}

void ChartLoopHelp::work(std::unique_lock<std::mutex>& lock, Loop& loop, std::size_t block) {
    lock.unlock();
    std::exception_ptr error;
    try {
        (*loop.fn)(block);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    // Later exceptions are dropped, and the remaining blocks still run.
    if (error && !loop.error) {
        loop.error = error;
    }
    if (++loop.done == loop.blocks) {
        // Helpers and callers of run share this condition, so waking one thread could miss the
        // caller.
        changed_.notify_all();
    }
}

void ChartLoopHelp::run(std::size_t blocks, const std::function<void(std::size_t)>& fn) {
    if (blocks == 0) {
        return;
    }
    Loop loop;
    loop.fn = &fn;
    loop.blocks = blocks;
    std::unique_lock<std::mutex> lock(mutex_);
    if (blocks > 1) {
        loops_.push_back(&loop);
        changed_.notify_all();
    }
    while (loop.next < loop.blocks) {
        // A one-block loop was never listed, so take would erase the end iterator.
        work(lock, loop, blocks > 1 ? take(loop) : loop.next++);
    }
    // Helpers may still hold a reference to the local loop, so returning earlier would leave it
    // dangling.
    changed_.wait(lock, [&] { return loop.done == loop.blocks; });
    if (loop.error) {
        std::rethrow_exception(loop.error);
    }
}

void ChartLoopHelp::helpOne(std::unique_lock<std::mutex>& lock) {
    Loop& loop = *loops_.front();
    work(lock, loop, take(loop));
}

ScopedChartLoopHelp::ScopedChartLoopHelp(ChartLoopHelp* help) : saved_(tCurrentHelp) {
    tCurrentHelp = help;
}

ScopedChartLoopHelp::~ScopedChartLoopHelp() {
    tCurrentHelp = saved_;
}

void chartLoop(std::size_t n, std::size_t chunk,
               const std::function<void(std::size_t, std::size_t)>& fn) {
    chunk = std::max<std::size_t>(1, chunk);
    // Rounds up: n = 50 and chunk = 3 give 17 blocks, the last being [48, 50).
    const std::size_t blocks = (n + chunk - 1) / chunk;
    const auto block = [&](std::size_t b) { fn(b * chunk, std::min(n, (b + 1) * chunk)); };
    if (tCurrentHelp != nullptr) {
        tCurrentHelp->run(blocks, block);
    } else {
        parallelFor(blocks, 1, loopThreads(), block);
    }
}

}  // namespace orb::internal
