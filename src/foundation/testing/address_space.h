#pragma once

// Caps the address space of a test's child process a little above what it already maps, so that
// code which allocates by what a hostile file states fails inside the child (a null malloc or
// std::bad_alloc) instead of taking the machine's memory. Call it only in a child (a death test or
// a forked process): the cap cannot be raised again. The peak of what a child mapped tells what
// code claimed even where the code coped with a claim refused.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/scoped_env.h"

namespace orb::testing {

// The bytes this process maps now, or 0 when /proc does not tell.
inline std::uint64_t mappedBytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The most bytes this process has mapped at once (VmPeak), or 0 when /proc does not tell. A forked
// child's count starts from what it maps when it is forked.
inline std::uint64_t peakMappedBytes() {
    std::uint64_t kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned long long value = 0;
            if (std::sscanf(line, "VmPeak: %llu kB", &value) == 1) {
                kib = value;
                break;
            }
        }
        std::fclose(f);
    }
    return kib * 1024;
}

// Limits the address space to what is mapped now plus `room` bytes.
// Fails: false (nothing changed) when the mapped size is unknown or the limit cannot be set.
[[nodiscard]] inline bool capAddressSpace(std::uint64_t room) {
    const std::uint64_t used = mappedBytes();
    if (used == 0) {
        return false;
    }
    const rlimit cap{static_cast<rlim_t>(used + room), static_cast<rlim_t>(used + room)};
    return setrlimit(RLIMIT_AS, &cap) == 0;
}

// Runs `body` (which returns the child's exit code, 0 for success) in a death-test child whose
// address space is capped `room` bytes above what it maps and which SIGALRM ends after `seconds`,
// and expects it to exit with 0. Other exit codes of the child: 90 when the cap cannot be set,
// 91 for std::bad_alloc, 92 for any other exception. Under AddressSanitizer the cap is not set
// (its shadow memory needs more address space than the cap); the time limit still holds. The
// child's new threads get stacks of 8 MiB, whatever the stack limit it was started with: a thread
// takes its stack from that limit, and a runner's of 64 MiB would spend the room on one thread.
template <class Body>
void inCappedChild(std::uint64_t room, unsigned seconds, Body body) {
    auto child = [&body, room, seconds] {
        alarm(seconds);
        pthread_attr_t threads;
        if (pthread_getattr_default_np(&threads) == 0) {
            (void)pthread_attr_setstacksize(&threads, std::size_t{8} << 20);
            (void)pthread_setattr_default_np(&threads);
            pthread_attr_destroy(&threads);
        }
#if !ORB_ADDRESS_SANITIZER
        if (!capAddressSpace(room)) {
            std::_Exit(90);
        }
#else
        (void)room;
#endif
        try {
            std::_Exit(body());
        } catch (const std::bad_alloc&) {
            std::_Exit(91);
        } catch (...) {
            std::_Exit(92);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// For its scope, the children started by this process (a threadsafe death test re-executes the
// program, inheriting the environment) let glibc's malloc ask for transparent huge pages
// (GLIBC_TUNABLES glibc.malloc.hugetlb=1, added to any tunables already set). A capped child
// that fills most of its room spends most of its time on the kernel's first touch of each 4 KiB
// page; with 2 MiB pages (where the kernel offers them) that takes a third to three quarters
// less. The cap means the same: it limits address space, which huge pages do not change, only
// how the kernel backs it.
class HugePageChildren {
  public:
    HugePageChildren() : env_("GLIBC_TUNABLES", tunables()) {}

  private:
    static std::string tunables() {
        const char* old = std::getenv("GLIBC_TUNABLES");
        const std::string mine = "glibc.malloc.hugetlb=1";
        return old == nullptr || *old == 0 ? mine : std::string(old) + ":" + mine;
    }

    ScopedEnv env_;
};

}  // namespace orb::testing
