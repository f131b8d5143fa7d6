#pragma once

// Caps the address space of a test's child process a little above what it already maps, so that
// code which allocates by what a hostile file states fails inside the child (a null malloc or
// std::bad_alloc) instead of taking the machine's memory. Call it only in a child (a death test or
// a forked process): the cap cannot be raised again.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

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

}  // namespace orb::testing
