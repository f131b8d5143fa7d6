#include "foundation/block_pool.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/file_change_gate.h"

namespace orb::internal {

namespace {

// One call's blocks. Shared with the workers, which may still look at it (and find nothing left)
// after the caller has returned.
struct Job {
    const std::function<void(size_t, int)>* fn = nullptr;  // valid until every block is done
    size_t blocks = 0;
    int slotLimit = 1;
    int depth = 1;                   // nesting depth of the blocks (the caller's plus one)
    int ompThreads = 1;              // the caller's OpenMP thread setting, which the blocks inherit
    FileChangeGate* gate = nullptr;  // the caller's file change gate, under which the blocks run
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<int> slots{1};  // slot 0 is the caller's
};

// How many pool loops enclose the running code on this thread.
thread_local int tDepth = 0;

// Marks the blocks a thread runs as nested in a loop, for loopThreads() and nested runBlocks().
class DepthScope {
  public:
    explicit DepthScope(int depth) : saved_(tDepth) { tDepth = depth; }
    ~DepthScope() { tDepth = saved_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

  private:
    int saved_;
};

void work(Job& job, int slot) {
    const DepthScope scope(job.depth);
    // A block writes under its caller's gate, whichever thread runs it.
    const FileChangeGateScope gate(job.gate);
    for (;;) {
        const size_t block = job.next.fetch_add(1);
        if (block >= job.blocks) {
            return;
        }
        (*job.fn)(block, slot);
        if (job.done.fetch_add(1) + 1 == job.blocks) {
            job.done.notify_all();
        }
    }
}

class Pool {
  public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    void run(size_t blocks, int threads, const std::function<void(size_t, int)>& fn) {
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->blocks = blocks;
        job->slotLimit = threads;
        job->depth = tDepth + 1;
        job->ompThreads = omp_get_max_threads();
        job->gate = fileChangeGate();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Workers are started once, as many as ever asked for (at most the machine's cores).
            const size_t wanted = static_cast<size_t>(threads - 1);
            while (threads_.size() < wanted) {
                threads_.emplace_back([this] { serve(); });
            }
            jobs_.push_back(job);
        }
        for (int i = 1; i < threads; ++i) {
            wake_.notify_one();
        }
        work(*job, 0);
        for (size_t d = job->done.load(); d < blocks; d = job->done.load()) {
            job->done.wait(d);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it != jobs_.end()) {
            jobs_.erase(it);
        }
    }

  private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) {
                return;
            }
            const std::shared_ptr<Job> job = jobs_.front();
            const int slot = job->slots.fetch_add(1);
            if (slot >= job->slotLimit || job->next.load() >= job->blocks) {
                // Full or finished: no other worker needs to see it.
                jobs_.pop_front();
                continue;
            }
            lock.unlock();
            // As the members of an OpenMP team do, the blocks see their caller's thread setting.
            if (omp_get_max_threads() != job->ompThreads) {
                omp_set_num_threads(job->ompThreads);
            }
            work(*job, slot);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void runBlocks(size_t blocks, int threads, const std::function<void(size_t, int)>& fn) {
    static const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min({threads, cores, static_cast<int>(std::min<size_t>(blocks, 1 << 16))});
    if (threads <= 1 || omp_in_parallel() || tDepth >= omp_get_max_active_levels()) {
        for (size_t b = 0; b < blocks; ++b) {
            fn(b, 0);
        }
        return;
    }
    pool().run(blocks, threads, fn);
}

int loopThreads() {
    if (tDepth + omp_get_active_level() >= omp_get_max_active_levels()) {
        return 1;
    }
    // A team is never larger than the thread limit (OMP_THREAD_LIMIT) either.
    return std::max(1, std::min(omp_get_max_threads(), omp_get_thread_limit()));
}

int threadsForWork(size_t work, size_t unitsPerThread, int maxThreads) {
    const size_t useful = work / std::max<size_t>(1, unitsPerThread);
    return static_cast<int>(
        std::clamp<size_t>(useful, 1, static_cast<size_t>(std::max(1, maxThreads))));
}

}  // namespace orb::internal
