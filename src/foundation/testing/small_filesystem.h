#pragma once

// Test support: a disk that really fills, for a test child (a threadsafe death test's child, a
// program a test starts). The child mounts a small tmpfs over a folder of its own in a mount
// namespace of its own, which no other process sees (the folder stays empty for the test and
// every other process), and can fill it until a given room is left: a writer then meets the
// system's ENOSPC ("No space left on device") where a real full disk would stop it, between two
// files of one output as well as inside one. A file size limit (RLIMIT_FSIZE) only stops a file
// that grows past it, never a small file written after a large one.
// Needs the right to mount: root, or an unprivileged user namespace (then only in a process of
// one thread). Fails: the functions return why not (a text naming the step and errno), "" when
// done. Threads: call them in the child before it starts any work of its own.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/file_utils.h"

namespace orb::testing {

// The page size the tmpfs counts its room in.
inline std::uint64_t smallFilesystemPage() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

// Mounts a tmpfs of `bytes` (rounded up to whole pages by the system) over the existing folder
// `folder`, in a mount namespace of this process's own whose mounts do not reach back to the
// others (all of them made private first).
inline std::string mountSmallFilesystem(const std::string& folder, std::uint64_t bytes) {
    const auto failed = [](const char* step) {
        return std::string(step) + ": " + std::strerror(errno);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: an unprivileged user namespace gives the right within it.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return failed("unshare");
        }
        const auto write = [](const std::string& path, const std::string& text) {
            std::ofstream out(path);
            out << text;
            return bool(out.flush());
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return "user namespace maps: " + std::string(std::strerror(errno));
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failed("make mounts private");
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("orb-small", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return failed("mount tmpfs");
    }
    return "";
}

// The bytes still free on the filesystem of `folder`; 0 when it cannot be asked.
inline std::uint64_t freeBytesOn(const std::string& folder) {
    return availableBytes(folder).value_or(0);
}

// Fills the filesystem of `folder` with the file `folder`/filler until `room` bytes (rounded up
// to whole pages) are left free; fails when less than that is free already.
inline std::string leaveRoom(const std::string& folder, std::uint64_t room) {
    const std::uint64_t page = smallFilesystemPage();
    room = (room + page - 1) / page * page;
    const std::uint64_t free = freeBytesOn(folder);
    if (free < room) {
        return "only " + std::to_string(free) + " bytes free, less than " + std::to_string(room);
    }
    const std::string filler = folder + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return "open filler: " + std::string(std::strerror(errno));
    }
    const std::string block(page, 'f');
    for (std::uint64_t left = free - room; left > 0; left -= page) {
        if (::write(fd, block.data(), page) != static_cast<ssize_t>(page)) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return "write filler: " + why;
        }
    }
    ::close(fd);
    return freeBytesOn(folder) == room
               ? ""
               : "filler left " + std::to_string(freeBytesOn(folder)) + " bytes free";
}

// Both steps: mounts a tmpfs of `bytes` over `folder` and fills it until `room` bytes are left;
// "" when done, else why not.
inline std::string fullDiskLeaving(const std::string& folder, std::uint64_t bytes,
                                   std::uint64_t room) {
    const std::string why = mountSmallFilesystem(folder, bytes);
    return why.empty() ? leaveRoom(folder, room) : why;
}

}  // namespace orb::testing
