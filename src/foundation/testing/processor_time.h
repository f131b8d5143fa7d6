#pragma once

// Test support: the processor time that work takes, for tests that bound work (a parse that
// must stay linear in its input, one look-up per name, one file system call per tile). Other
// processes on a busy machine lengthen the wall time of such work many times over, its
// processor time hardly at all: a bound on work is a bound on this clock. Time spent waiting
// (for a peer, a lock, a sleep) is not counted; a test of a wait bounds it by the program's own
// time-outs instead.
// Threads: a stopwatch of one thread's time is read on that thread; the process's on any.

#include <time.h>

#include <chrono>

namespace orb::testing {

// The processor time (user and system) used so far by the calling thread, or by every thread of
// the process.
enum class ProcessorTimeOf { thread, process };

inline std::chrono::nanoseconds processorTime(ProcessorTimeOf of) {
    timespec t{};
    ::clock_gettime(
        of == ProcessorTimeOf::thread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Processor time from its construction on: the thread's, for work done on the calling thread,
// or the process's, for work that a pool shares out.
class ProcessorStopwatch {
  public:
    explicit ProcessorStopwatch(ProcessorTimeOf of = ProcessorTimeOf::thread)
        : of_(of), start_(processorTime(of)) {}

    // Seconds of processor time since construction.
    double seconds() const {
        return std::chrono::duration<double>(processorTime(of_) - start_).count();
    }

  private:
    ProcessorTimeOf of_;
    std::chrono::nanoseconds start_;
};

}  // namespace orb::testing
