#pragma once

// Test support: an X display of the test's own (Xvfb with Mesa's software rasteriser behind the
// programs that use it) and the X tools a test drives the interface with (xdotool for keys and
// windows). The one starter of Xvfb for every test: the tests that start the program give it an
// XDisplay; test programs that draw in their own process (the renderer's and the views' tests)
// take the program's display, started on first use. Each server takes a display number drawn at
// random from a wide range and says through a pipe when it is ready (-displayfd); a number
// another server holds makes it stop, and another number is drawn. Xvfb's own choice, the lowest
// free number, would be the one another test's server just gave up, whose shutdown can still
// unlink the new server's socket (a program then finds no display). The server listens on its
// socket file only and is stopped with the object, or when the test process ends without its
// destructors (foundation/testing/process_group_guard.h); one whose socket does not answer a moment
// after it started is replaced too, up to kAttempts servers in all. The server never resets
// (-noreset): an X server that resets when its last client leaves closes every connection still
// being set up, so a program connecting just as a test's X tool (xdotool polling for a window)
// disconnects would find no display.
//
// Threads: the test's main thread. Fails: ok() false with reason() when Xvfb cannot be started;
// findTool() gives "" for a tool that is not installed; ensureProgramDisplay() false with the
// reason.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/testing/process_group_guard.h"

extern char** environ;

namespace orb::testing {

// The full path of a program on PATH, or "".
inline std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

class XDisplay {
  public:
    // Starts Xvfb with one screen of width x height pixels, 24 bits deep.
    XDisplay(int width, int height) {
        std::random_device seed;
        std::mt19937 draw(seed() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<int> number(kFirstNumber, kLastNumber);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            start(width, height, number(draw));
            if (display_.empty()) {
                if (!started_) {
                    return;  // no Xvfb, no pipe: another number cannot help
                }
                continue;  // the number was taken
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (answers()) {
                return;
            }
            stop();
            display_.clear();
            reason_ = "Xvfb's socket did not answer";
        }
    }
    ~XDisplay() { stop(); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& reason() const { return reason_; }
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

    // The range display numbers are drawn from, and how many servers are tried.
    static constexpr int kFirstNumber = 1000;
    static constexpr int kLastNumber = 59999;
    static constexpr int kAttempts = 8;

  private:
    void start(int width, int height, int number) {
        started_ = false;
        const std::string xvfb = findTool("Xvfb");
        if (xvfb.empty()) {
            reason_ = "Xvfb is not installed (Debian package xvfb)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            reason_ = "no pipe for Xvfb's display number";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string wanted = ":" + std::to_string(number);
        const char* argv[] = {
            xvfb.c_str(),   wanted.c_str(), "-displayfd", fd.c_str(),  "-screen",       "0",
            screen.c_str(), "-nolisten",    "tcp",        "-nolisten", "unix-abstract", "-noreset",
            nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A process group of its own, which its guard ends with this process.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned = posix_spawn(&pid_, xvfb.c_str(), &actions, &attributes,
                                        const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            reason_ = "Xvfb cannot be started";
            return;
        }
        guard_.emplace(pid_);
        started_ = true;
        std::string named;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            named += c;
        }
        ::close(fds[0]);
        if (named.empty()) {
            // Taken by another server (Xvfb has stopped), or no answer within a minute.
            stop();
            reason_ = "Xvfb named no display within 10 s";
            return;
        }
        display_ = ":" + named;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            (void)::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        guard_.reset();
    }
    // Whether the display's socket in /tmp/.X11-unix takes a connection.
    bool answers() const {
        const std::string path = "/tmp/.X11-unix/X" + display_.substr(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    pid_t pid_ = -1;
    std::optional<ProcessGroupGuard> guard_;
    bool started_ = false;  // the last start spawned Xvfb
    std::string display_;
    std::string reason_;
};

// The display a test program draws on in its own process: DISPLAY when the caller set one, else
// an XDisplay of the program's own (1024 x 768), started on the first call, put in DISPLAY and
// stopped at exit. False, with `reason` set, when there is none.
inline bool ensureProgramDisplay(std::string& reason) {
    if (std::getenv("DISPLAY") != nullptr) {
        return true;
    }
    static XDisplay display(1024, 768);
    if (!display.ok()) {
        reason = display.reason() + ", and DISPLAY is not set";
        return false;
    }
    ::setenv("DISPLAY", display.display().c_str(), 1);
    return true;
}

}  // namespace orb::testing
