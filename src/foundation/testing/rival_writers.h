#pragma once

// Test support: two processes writing the same files at once, round after round, as two exports
// of one path by two programs do. Both are held on one processor, so that the system switches
// from one to the other at any point of their writes (the other's wake-up from a sync preempts a
// writer in the middle of its renames), which on several free processors happens rarely. After
// each round, once both wrote, the test checks what stands there.
//
//   const std::string failures = testing::runRivalWriters(
//       20, [&](int writer, int round) { return export(path, sizes[writer]); },
//       [&](int round) { return wholeSetOfOneWriter(path); });
//   EXPECT_EQ(failures, "");
//
// The second writer is a forked child of the test: it runs its loops on its own thread
// (omp_set_num_threads(1): the pool's workers of earlier tests are not in the child), ends when
// its rounds are done or the test is gone (its end of the pipe closes; and it is killed with its
// parent), and shares nothing back but its failures.
// Threads: call from the test's thread; `write` runs on it in both processes, `check` here.

#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace orb::testing {

// Runs `rounds` rounds of write(0, round) here and write(1, round) in a forked child, begun
// together, each followed by check(round) here. `write` and `check` give "" when all is well, else
// what went wrong. Returns every failure, one a line ("writer 1, round 3: <what>", "round 3:
// <what>"); "" when none. The processor affinity of this process is set back afterwards.
inline std::string runRivalWriters(int rounds,
                                   const std::function<std::string(int writer, int round)>& write,
                                   const std::function<std::string(int round)>& check) {
    cpu_set_t before;
    CPU_ZERO(&before);
    if (::sched_getaffinity(0, sizeof before, &before) != 0) {
        return "cannot read the processor affinity\n";
    }
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        return "cannot keep the test on one processor\n";
    }
    struct Restore {
        cpu_set_t& mask;
        ~Restore() { (void)::sched_setaffinity(0, sizeof mask, &mask); }
    } restore{before};

    int go[2];      // a byte a round, to the child
    int report[2];  // the child's failures of a round, ending in '\0'
    if (::pipe2(go, O_CLOEXEC) != 0) {
        return "cannot make a pipe\n";
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(go[0]);
        ::close(go[1]);
        return "cannot make a pipe\n";
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        return "cannot fork\n";
    }
    const auto safely = [&write](int writer, int round) {
        try {
            return write(writer, round);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    if (child == 0) {
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);  // the test ended before this line
        }
        ::close(go[1]);
        ::close(report[0]);
        omp_set_num_threads(1);
        char byte = 0;
        for (int round = 0; round < rounds && ::read(go[0], &byte, 1) == 1; ++round) {
            const std::string failure = safely(1, round);
            const char* at = failure.c_str();
            std::size_t left = failure.size() + 1;  // with its '\0'
            while (left > 0) {
                const ssize_t n = ::write(report[1], at, left);
                if (n <= 0) {
                    ::_exit(1);
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(report[1]);
    std::string failures;
    for (int round = 0; round < rounds; ++round) {
        const char byte = 1;
        if (::write(go[1], &byte, 1) != 1) {
            failures += "round " + std::to_string(round) + ": the child is gone\n";
            break;
        }
        const std::string own = safely(0, round);
        std::string theirs;
        bool ended = false;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(report[0], &c, 1);
            if (n == 1 && c == '\0') {
                break;
            }
            if (n == 1) {
                theirs += c;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ended = true;
                break;
            }
        }
        if (!own.empty()) {
            failures += "writer 0, round " + std::to_string(round) + ": " + own + "\n";
        }
        if (!theirs.empty()) {
            failures += "writer 1, round " + std::to_string(round) + ": " + theirs + "\n";
        }
        if (ended) {
            failures += "round " + std::to_string(round) + ": the child is gone\n";
            break;
        }
        const std::string seen = check(round);
        if (!seen.empty()) {
            failures += "round " + std::to_string(round) + ": " + seen + "\n";
        }
    }
    ::close(go[1]);  // a child still waiting for a round ends
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failures += "the child did not end well\n";
    }
    return failures;
}

}  // namespace orb::testing
