#pragma once

// Test support for readers handed what is not a regular file: a FIFO, a socket, links to
// devices, and a way to run a call that might block (an open of a FIFO) so that the test itself
// never hangs.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orb::testing {

// Paths to files of every kind a reader must refuse, made in `folder` (which must exist and be
// short enough for a socket name): "fifo", "socket", "zero" (a link to /dev/zero), "null" (a link
// to /dev/null) and "folder". Each entry is the name and the path; an entry that could not be
// made is left out.
struct SpecialFile {
    std::string name;
    std::string path;
};
inline std::vector<SpecialFile> makeSpecialFiles(const std::string& folder) {
    std::vector<SpecialFile> made;
    const std::string fifo = folder + "/fifo";
    if (::mkfifo(fifo.c_str(), 0600) == 0) {
        made.push_back({"FIFO", fifo});
    }
    const std::string socketPath = folder + "/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0) {
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                made.push_back({"socket", socketPath});
            }
            ::close(fd);  // the name stays in the folder
        }
    }
    for (const char* device : {"zero", "null"}) {
        const std::string link = folder + "/" + device;
        if (::symlink((std::string("/dev/") + device).c_str(), link.c_str()) == 0) {
            made.push_back({std::string("link to /dev/") + device, link});
        }
    }
    const std::string sub = folder + "/folder";
    if (::mkdir(sub.c_str(), 0700) == 0) {
        made.push_back({"folder", sub});
    }
    return made;
}

// Runs `body` in a forked child and gives its exit status (what `body` returned, 0..255), or -1
// when it did not end within `seconds` (it is killed then: a cutoff for a call that blocks, far
// beyond what a busy machine takes for one that does not) or died of a signal. The child shares
// nothing back but that number, and ends with _exit; use it for one reader call, not for code
// that needs this process's worker threads.
inline int runInChild(const std::function<int()>& body, double seconds = 60) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        int code = 255;
        try {
            code = body();
        } catch (...) {
            code = 254;
        }
        ::_exit(code);
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orb::testing
