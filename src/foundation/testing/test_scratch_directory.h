#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/utf8.h"

namespace orb {

// Test support: a fresh folder made with mkdtemp (under $TMPDIR or /tmp) and removed with
// everything in it when the object dies. Cleanup uses std::filesystem, not the helpers under
// test, so a fault in them cannot leave litter or hide itself.
// In the copy of the program a threadsafe death test starts, which ends by _exit past every
// destructor, a watcher process removes the folder when that copy ends, however it ends (or when
// the object dies, which then waits for the watcher).
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
        if (inReexecutedDeathTest()) {
            startWatcher();
        }
    }
    ~ScratchDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (watcher_ > 0) {
            ::close(watcherPipe_);
            while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` to the file `name` inside the folder; returns its full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string full = *this / name;
        std::ofstream out(full, std::ios::binary);
        out << bytes;
        if (!out) {
            throw std::runtime_error("cannot write fixture " + full);
        }
        return full;
    }

  private:
    // Whether this process is the program a threadsafe death test re-executed: it runs the test's
    // body again (making its own folders) and always ends with _exit, past every destructor.
    static bool inReexecutedDeathTest() {
        static const bool child = [] {
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            std::string arg;
            while (std::getline(in, arg, '\0')) {
                if (arg.rfind("--gtest_internal_run_death_test=", 0) == 0) {
                    return true;
                }
            }
            return false;
        }();
        return child;
    }

    // Forks a process that waits for the end of a pipe only this process writes to (closed when
    // it ends, by _exit, a crash or a kill alike) and then runs rm on the folder. Between fork and
    // exec the watcher makes only async-signal-safe calls: this process may have threads. Without
    // a watcher (no pipe or fork) the folder is left, as before.
    void startWatcher() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        char rm[] = "/bin/rm";
        char force[] = "-rf";
        char end[] = "--";
        char* argv[] = {rm, force, end, path_.data(), nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Keeps nothing but the pipe's reading end: a death test's status pipe held open here
            // would keep the test waiting for this process.
            if (::dup2(fds[0], STDIN_FILENO) < 0) {
                ::_exit(126);
            }
            ::close_range(3, ~0u, 0);
            char byte = 0;
            ssize_t got = 0;
            do {
                got = ::read(STDIN_FILENO, &byte, 1);
            } while (got > 0 || (got < 0 && errno == EINTR));
            if (got == 0) {
                ::execv(rm, argv);
            }
            ::_exit(127);
        }
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            return;
        }
        watcher_ = pid;
        watcherPipe_ = fds[1];
    }

    std::string path_;
    pid_t watcher_ = -1;
    int watcherPipe_ = -1;
};

// Reads a whole file with the standard library (independent of the helpers under test).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `folder` the working folder for the lifetime of the scope and puts the previous one back,
// for tests of paths given relative to wherever the program was started.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

// Installs a codec for the lifetime of the scope and puts the previous one back.
class ScopedCodec {
  public:
    explicit ScopedCodec(utf8::Utf8Codec* codec) : previous_(utf8::setCodec(codec)) {}
    ~ScopedCodec() { utf8::setCodec(previous_); }
    ScopedCodec(const ScopedCodec&) = delete;
    ScopedCodec& operator=(const ScopedCodec&) = delete;

  private:
    utf8::Utf8Codec* previous_;
};

}  // namespace orb
