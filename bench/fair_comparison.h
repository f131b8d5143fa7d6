#pragma once

// The rules every benchmark program follows when it sets our code beside a peer, so that a ratio
// measures the code and not the set-up around it:
// - allocator: both sides run under the same glibc settings, chosen once before any run
//   (`useSameAllocator`): freed blocks stay with the process (raised mmap and trim thresholds), as
//   in a long-running program, so neither side pays fresh page faults for buffers the other
//   reuses; a peer in a child process gets them through glibc's MALLOC_ environment variables.
//   ORB_BENCH_COLD_ALLOCATOR=1 keeps glibc's defaults for both instead.
// - warm-up: `timeCalls` makes kWarmUpCalls untimed calls before the timed loop of every run, so
//   first-touch faults, thread-pool start and caches of either side never land in the figure.
// - reuse: objects the peer's API lets a caller reuse (Eigen's decompositions through
//   compute(), cv::Mat results, maps) are made before the loop, as ours reuse their buffers.
// - threads: `setThreads` gives OpenMP and OpenCV the same count.
// - agreement: each program compares the two results once before timing and records the
//   largest difference with `recordAgreement`; `printComparison` prints a ratio only for a case
//   whose results agreed within the stated tolerance, and says so otherwise.
// - memory: the program's allocations are counted (malloc and friends, which operator new, Eigen
//   and OpenCV all end in) in one extra untimed pass of each run; `printComparison` says which
//   side held more heap at its peak and allocated more per call.
//
// Include this header from the program's one source file only: it defines the allocation
// counting entry points (malloc, free, ...) for the whole program.
// Threads: the counters are atomics; the registries of agreement are filled before the runs.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench_options.h"
#include "ratio_reporter.h"

// setThreads reaches OpenCV only when opencv_peer.h came first: a program that links OpenCV and
// includes this header before it would run OpenCV on all cores while ours runs on the count set.
#if defined(ORB_BENCH_OPENCV) && !defined(ORB_BENCH_WITH_OPENCV) && \
    __has_include(<opencv2/core.hpp>) && __has_include(<opencv2/imgproc.hpp>) && \
    __has_include(<opencv2/calib3d.hpp>)
#error "include opencv_peer.h before fair_comparison.h"
#endif

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace orb::bench {

// Peak resident set of this process so far (VmHWM from /proc/self/status), in MB; -1 when it
// cannot be read.
inline double peakResidentSelfMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double mb = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            mb = static_cast<double>(kb) / 1024.0;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return mb;
}

// Seconds the threads of this process have run plus those they waited, runnable, for a core
// (/proc/self/task/*/schedstat); -1 when unknown. On a machine shared with other work the
// processor time falls short of threads x wall by the waits, which this adds back.
inline double runnableSeconds() {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        double wait = 0;
        if (in >> run >> wait) {
            total += (run + wait) * 1e-9;
        }
    }
    return error ? -1 : total;
}

// Untimed calls made before each timed loop.
constexpr int kWarmUpCalls = 2;

namespace detail {

struct AllocationCounts {
    std::atomic<bool> on{false};
    std::atomic<int64_t> live{0};       // bytes held now, counted from Start
    std::atomic<int64_t> peak{0};       // most bytes held at once since Start
    std::atomic<int64_t> allocated{0};  // bytes handed out since Start
    std::atomic<int64_t> calls{0};      // allocations since Start
};

inline AllocationCounts& counts() {
    static AllocationCounts c;
    return c;
}

inline void noteAllocation(void* p) {
    AllocationCounts& c = counts();
    if (p == nullptr || !c.on.load(std::memory_order_relaxed)) {
        return;
    }
    const int64_t size = static_cast<int64_t>(malloc_usable_size(p));
    c.calls.fetch_add(1, std::memory_order_relaxed);
    c.allocated.fetch_add(size, std::memory_order_relaxed);
    const int64_t now = c.live.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t seen = c.peak.load(std::memory_order_relaxed);
    while (now > seen && !c.peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void noteRelease(void* p) {
    AllocationCounts& c = counts();
    if (p != nullptr && c.on.load(std::memory_order_relaxed)) {
        // A block made before Start lowers the level below zero; the peak is still the most
        // held above the starting level.
        c.live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
}

// Google Benchmark's hook around the extra pass it makes of each run for memory figures.
class AllocationCounter : public benchmark::MemoryManager {
  public:
    void Start() override {
        AllocationCounts& c = counts();
        c.live = 0;
        c.peak = 0;
        c.allocated = 0;
        c.calls = 0;
        c.on = true;
    }
    void Stop(Result* result) override { Stop(*result); }
    void Stop(Result& result) override {
        AllocationCounts& c = counts();
        c.on = false;
        result.num_allocs = c.calls;
        result.max_bytes_used = c.peak;
        result.total_allocated_bytes = c.allocated;
        result.net_heap_growth = c.live;
    }
};

struct Agreement {
    double difference = 0;
    double tolerance = 0;
    std::string what;
};

inline std::map<std::string, Agreement>& agreements() {
    static std::map<std::string, Agreement> a;
    return a;
}

}  // namespace detail

// Sets the same allocator behaviour for both sides (see the rules above). Call before any run.
// The same settings go into the environment as glibc's MALLOC_ variables, so that a peer run in a
// child process (Python, a program) that inherits it runs under them too.
inline void useSameAllocator() {
    if (std::getenv("ORB_BENCH_COLD_ALLOCATOR") == nullptr) {
        // Blocks up to 2 GiB come from the heap and the heap is never trimmed. A threshold of
        // 1 GiB was just below OpenCV's semi-global cost buffer (about 1.06 GB a pair), and a
        // trim threshold below what several threads free together gave the pages back: either
        // way the peer faulted its buffer in afresh on every call.
        constexpr int kMmapThreshold = std::numeric_limits<int>::max();
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        mallopt(M_TRIM_THRESHOLD, -1);  // -1: never trim
        ::setenv("MALLOC_MMAP_THRESHOLD_", std::to_string(kMmapThreshold).c_str(), 1);
        ::setenv("MALLOC_TRIM_THRESHOLD_",
                 std::to_string(std::numeric_limits<std::size_t>::max()).c_str(), 1);
    }
}

// Initialises Google Benchmark, the allocator rule and the allocation counter
// (ORB_BENCH_NO_MEMORY=1 skips the counting pass, for quicker runs).
// Starts Google Benchmark and the rules above. `own` lists the program's own options (taken out
// of argv before, by bench::Options): any argument left after Google Benchmark's ends the program
// with a message (bench_options.h).
inline void startFairRuns(int* argc, char** argv, const std::string& own = "") {
    benchmark::Initialize(argc, argv);
    refuseLeftArguments(*argc, argv, own);
    useSameAllocator();
    if (std::getenv("ORB_BENCH_NO_MEMORY") == nullptr) {
        static detail::AllocationCounter counter;
        benchmark::RegisterMemoryManager(&counter);
    }
}

// kWarmUpCalls untimed calls, then the timed loop.
template <class Call>
void timeCalls(benchmark::State& state, Call&& call) {
    for (int i = 0; i < kWarmUpCalls; ++i) {
        call();
    }
    for (auto _ : state) {
        call();
    }
}

// Gives OpenMP (our kernels, Eigen) and, when linked, OpenCV the same number of threads.
inline void setThreads(int n) {
    omp_set_num_threads(n);
#ifdef ORB_BENCH_WITH_OPENCV
    cv::setNumThreads(n);
#endif
}

// Records how far the two results of a case differ (`difference`, in the unit `what` names) and
// the tolerance they must meet; a NaN difference means they could not be compared (sizes differ).
inline void recordAgreement(const std::string& caseName, double difference, double tolerance,
                            const std::string& what) {
    detail::agreements()[caseName] = {difference, tolerance, what};
    const bool ok = difference <= tolerance;
    std::printf("check %-32s %s: largest difference %.3g %s (tolerance %.3g)\n", caseName.c_str(),
                ok ? "agree" : "DIFFER", difference, what.c_str(), tolerance);
}

// Largest absolute difference of two equally long arrays (NaN when the lengths differ).
template <class A, class B>
double largestDifference(const A* a, size_t na, const B* b, size_t nb) {
    if (na != nb) {
        return std::nan("");
    }
    double d = 0;
    for (size_t i = 0; i < na; ++i) {
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    }
    return d;
}

// The case a run's name stands for: the name without `prefix` ("ours/") and without the
// "/real_time" that Google Benchmark appends.
inline std::string caseOf(const std::string& runName, const std::string& prefix) {
    std::string c = runName.rfind(prefix, 0) == 0 ? runName.substr(prefix.size()) : runName;
    const std::string suffix = "/real_time";
    if (c.size() > suffix.size() &&
        c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0) {
        c.resize(c.size() - suffix.size());
    }
    return c;
}

inline bool agreed(const std::string& caseName) {
    const auto it = detail::agreements().find(caseName);
    return it != detail::agreements().end() && it->second.difference <= it->second.tolerance;
}

// Prints one comparison line: times, the ratio ours / peer (only if the case's results agreed),
// and which side used more memory. `divideBy` turns a run's time into a time per item (per-core
// runs share their time among their callers).
inline void printComparison(const RatioReporter& r, const std::string& caseName,
                            const std::string& ours, const std::string& peer, double oursDivide = 1,
                            double peerDivide = 1) {
    const double a = r.time(ours), b = r.time(peer);
    if (a < 0 || b <= 0) {
        return;
    }
    const double ta = a / oursDivide, tb = b / peerDivide;
    if (!agreed(caseName)) {
        std::printf("  %-34s ours %10.4g  peer %10.4g  no ratio: results not shown to agree\n",
                    caseName.c_str(), ta, tb);
        return;
    }
    std::printf("  %-34s ours %10.4g  peer %10.4g  ratio %.2f", caseName.c_str(), ta, tb, ta / tb);
    const auto pa = r.peakBytes.find(ours), pb = r.peakBytes.find(peer);
    if (pa != r.peakBytes.end() && pb != r.peakBytes.end()) {
        const double ca = r.bytesPerCall.at(ours), cb = r.bytesPerCall.at(peer);
        std::printf(
            "  | peak heap ours %.3g MB, peer %.3g MB (%s more); allocated per call "
            "ours %.3g MB, peer %.3g MB",
            pa->second / 1e6, pb->second / 1e6,
            pa->second > pb->second ? "ours" : (pa->second < pb->second ? "peer" : "none"),
            ca / 1e6, cb / 1e6);
    }
    std::printf("\n");
}

// The median of `v` (NaN when empty).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? std::nan("") : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// The smallest and largest of `v` (NaN when empty).
inline double lowest(const std::vector<double>& v) {
    return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end());
}
inline double highest(const std::vector<double>& v) {
    return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
}

// The wall-clock and processor seconds of one call; `cpu` is negative when unknown. On a
// machine shared with other work the wall time includes the waits for a core, the processor
// time does not.
struct CallTime {
    double wall = 0;
    double cpu = -1;
};

// Times one call: wall clock, and the processor time of this whole process.
template <class Call>
CallTime timeCall(Call&& call) {
    using Clock = std::chrono::steady_clock;
    std::timespec c0{}, c1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const Clock::time_point start = Clock::now();
    call();
    CallTime t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    t.cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) +
            static_cast<double>(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    return t;
}

// Times of `rounds` alternating calls of both sides and the medians of them and of the ratios.
struct Alternation {
    std::vector<double> ours, peer, ratio;  // wall seconds, per round
    double oursMedian = 0, peerMedian = 0, ratioMedian = 0;
    // The same for processor time, when both sides gave it (else empty and 0).
    std::vector<double> oursCpu, peerCpu, ratioCpu;
    double oursCpuMedian = 0, peerCpuMedian = 0, ratioCpuMedian = 0;
};

// The figures of rounds already timed (ours[k] and peer[k] in round k, each side's CallTime)
// and their medians. Prints "<what> median of N <how> calls: ours X s, <peerName> Y s, ratio R
// (rounds: every round's ratio; spread lowest to highest)" and, when both sides gave processor
// times, a second line with their medians. For programs whose rounds are more than two calls
// (several cases a round, each checked before it counts); alternateCalls prints through it.
inline Alternation summarizeRounds(const char* what, const char* peerName,
                                   const std::vector<CallTime>& ours,
                                   const std::vector<CallTime>& peer,
                                   const char* how = "alternating") {
    Alternation a;
    bool cpu = !ours.empty() && ours.size() == peer.size();
    for (std::size_t k = 0; k < ours.size() && k < peer.size(); ++k) {
        a.ours.push_back(ours[k].wall);
        a.peer.push_back(peer[k].wall);
        a.ratio.push_back(ours[k].wall / peer[k].wall);
        cpu = cpu && ours[k].cpu >= 0 && peer[k].cpu > 0;
        a.oursCpu.push_back(ours[k].cpu);
        a.peerCpu.push_back(peer[k].cpu);
        a.ratioCpu.push_back(ours[k].cpu / peer[k].cpu);
    }
    a.oursMedian = median(a.ours);
    a.peerMedian = median(a.peer);
    a.ratioMedian = median(a.ratio);
    std::printf("  %-5s median of %zu %s calls: ours %.3f s, %s %.3f s, ratio %.2f (rounds:", what,
                a.ratio.size(), how, a.oursMedian, peerName, a.peerMedian, a.ratioMedian);
    for (double r : a.ratio) {
        std::printf(" %.2f", r);
    }
    std::printf("; spread %.2f to %.2f)\n", lowest(a.ratio), highest(a.ratio));
    if (!cpu) {
        a.oursCpu.clear();
        a.peerCpu.clear();
        a.ratioCpu.clear();
        return a;
    }
    a.oursCpuMedian = median(a.oursCpu);
    a.peerCpuMedian = median(a.peerCpu);
    a.ratioCpuMedian = median(a.ratioCpu);
    std::printf("  %-5s processor time, medians: ours %.3f s, %s %.3f s, ratio %.2f (rounds:", what,
                a.oursCpuMedian, peerName, a.peerCpuMedian, a.ratioCpuMedian);
    for (double r : a.ratioCpu) {
        std::printf(" %.2f", r);
    }
    std::printf("; spread %.2f to %.2f)\n", lowest(a.ratioCpu), highest(a.ratioCpu));
    return a;
}

// Makes `warmUp` untimed calls of each side, then `rounds` rounds of one call of each, ours first
// in even rounds and the peer first in odd ones, so that a change of the machine's load between
// two calls falls on both sides alike. `ours` and `peer` return the CallTime of their call (a
// peer in another process times itself). Prints as summarizeRounds; returns the figures.
template <class Ours, class Peer>
Alternation alternateCalls(const char* what, const char* peerName, int warmUp, int rounds,
                           Ours&& ours, Peer&& peer) {
    for (int k = 0; k < warmUp; ++k) {
        (void)ours();
        (void)peer();
    }
    std::vector<CallTime> o, p;
    for (int k = 0; k < rounds; ++k) {
        if (k % 2 == 0) {
            o.push_back(ours());
            p.push_back(peer());
        } else {
            p.push_back(peer());
            o.push_back(ours());
        }
    }
    return summarizeRounds(what, peerName, o, p);
}

// The name of the fastest run whose name starts with `prefix` ("" when none ran): the peer's best
// configuration when it ran in several (a tuning parameter in the run's name).
inline std::string fastestRun(const RatioReporter& r, const std::string& prefix) {
    std::string best;
    for (const auto& [name, t] : r.times) {
        if (name.rfind(prefix, 0) == 0 && (best.empty() || t < r.times.at(best))) {
            best = name;
        }
    }
    return best;
}

// printComparison for every run named "ours/<case>" that has a twin "<peerPrefix><case>".
inline void printComparisons(const RatioReporter& r, const std::string& peerPrefix) {
    const std::string oursPrefix = "ours/";
    for (const auto& [name, t] : r.times) {
        if (name.rfind(oursPrefix, 0) == 0) {
            printComparison(r, caseOf(name, oursPrefix), name,
                            peerPrefix + name.substr(oursPrefix.size()));
        }
    }
}

}  // namespace orb::bench

// The allocation entry points of the program: glibc's own, counted while a memory pass runs.
extern "C" {
void* malloc(size_t n) noexcept {
    void* p = __libc_malloc(n);
    orb::bench::detail::noteAllocation(p);
    return p;
}
void* calloc(size_t n, size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    orb::bench::detail::noteAllocation(p);
    return p;
}
void* realloc(void* old, size_t n) noexcept {
    orb::bench::detail::noteRelease(old);
    void* p = __libc_realloc(old, n);
    if (p == nullptr && old != nullptr && n != 0) {
        orb::bench::detail::noteAllocation(old);  // the old block stays
    }
    orb::bench::detail::noteAllocation(p);
    return p;
}
void free(void* p) noexcept {
    orb::bench::detail::noteRelease(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) noexcept {
    void* p = __libc_memalign(alignment, n);
    orb::bench::detail::noteAllocation(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
    return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = memalign(alignment, n);
    if (p == nullptr && n != 0) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}
