#pragma once

// Test and benchmark support: a program started as a user starts it, in a child process without
// a shell, with its own folder, environment additions and separate output and error files;
// waited for with a time limit, or left running (a server, a node) and stopped by signal. The
// program and what it starts in its process group end when this object dies, or when the test
// process ends without its destructors (a kill at its time limit, Ctrl-C, a crash). Needs no path
// from the build (program_runner.h adds the built programs' paths for the tests).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/process_group_guard.h"

extern char** environ;

namespace orb::testing {

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a finished child ended.
struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    bool signalled = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    std::string out;    // its standard output
    std::string err;    // its standard error
};

class RunningProgram {
  public:
    // Starts `program` with `args` (args[0] is not the program: it is added) in `folder`, with
    // `env` set on top of this process's environment ("NAME=value"; "NAME=" removes NAME), its
    // output and errors into files in `folder` named after `tag`.
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, const std::vector<std::string>& env = {},
                   const std::string& tag = "program")
        : outPath_(folder + "/" + tag + ".out"), errPath_(folder + "/" + tag + ".err") {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string s = *e;
            const size_t eq = s.find('=');
            vars[s.substr(0, eq)] = eq == std::string::npos ? "" : s.substr(eq + 1);
        }
        for (const std::string& s : env) {
            const size_t eq = s.find('=');
            if (eq + 1 == s.size()) {
                vars.erase(s.substr(0, eq));
            } else {
                vars[s.substr(0, eq)] = s.substr(eq + 1);
            }
        }
        std::vector<std::string> envText;
        for (const auto& [k, v] : vars) {
            envText.push_back(k + "=" + v);
        }
        std::vector<char*> av, ev;
        for (std::string& a : argv) {
            av.push_back(a.data());
        }
        av.push_back(nullptr);
        for (std::string& e : envText) {
            ev.push_back(e.data());
        }
        ev.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A process group of its own (with its guard), whose members' parent (this program, in
        // another group of the session) outlives them: such a group is never orphaned. In the
        // group of the test run it could be, once the shell that started the run is gone, and
        // the system then sends every stopped member of an orphaned group SIGHUP, which ends a
        // node the test stopped (or that stopped itself) before the test continues it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        started_ = posix_spawn(&pid_, av[0], &actions, &attributes, av.data(), ev.data()) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (started_) {
            guard_.emplace(pid_);
        }
    }

    // Kills the program and every process left in its group (a shell's programs), and reaps it.
    ~RunningProgram() {
        if (started_ && !reaped_ && !(guard_ && guard_->active())) {
            ::kill(pid_, SIGKILL);
        }
        if (guard_) {
            guard_->endGroup();
        }
        if (started_ && !reaped_) {
            (void)wait(std::chrono::seconds(10));
        }
    }

    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    std::string out() const { return readWholeFile(outPath_); }
    std::string err() const { return readWholeFile(errPath_); }

    // Waits until `text` appears in the program's output or errors, or the limit passes, or the
    // program ends; true when it appeared.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) {
                return true;
            }
            if (hasEnded()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return out().find(text) != std::string::npos || err().find(text) != std::string::npos;
    }

    // True once the program has ended (reaped here).
    bool hasEnded() {
        if (!started_ || reaped_) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            record(status);
            return true;
        }
        return false;
    }

    // Waits for the end; kills the program (and reports timedOut) when it has not ended in time.
    ProgramResult wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!hasEnded()) {
            if (std::chrono::steady_clock::now() >= end) {
                result_.timedOut = true;
                ::kill(pid_, SIGKILL);
                int status = 0;
                (void)::waitpid(pid_, &status, 0);
                record(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        result_.started = started_;
        result_.out = out();
        result_.err = err();
        return result_;
    }

    void sendSignal(int sig) {
        if (started_ && !reaped_) {
            ::kill(pid_, sig);
        }
    }

  private:
    void record(int status) {
        reaped_ = true;
        if (WIFEXITED(status)) {
            result_.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result_.signalled = true;
            result_.signal = WTERMSIG(status);
        }
    }

    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = 0;
    bool started_ = false;
    bool reaped_ = false;
    ProgramResult result_;
    std::optional<ProcessGroupGuard> guard_;
};

}  // namespace orb::testing
