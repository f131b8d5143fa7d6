#pragma once

// Test and benchmark support: a child's process group that ends when this process does, however
// this process ends (its destructors, a crash, Ctrl-C, or the SIGKILL of CTest's time limit,
// which runs no destructor). A guard process joins the child's group and waits for the end of a
// pipe that only this process writes to: the system closes it when this process ends, or the
// guard's owner closes it. The guard then sends SIGKILL to every member of the group, itself
// included: the child, and what the child started in its group (a shell's programs, a node's
// own children), stopped members too. Being a member, the guard keeps the group's number from
// naming another group while it waits, even once the child has been reaped.
//
// A member that leaves the group (setsid, setpgid) is not the guard's to end.
// Threads: an object is used by one thread; objects of several threads are independent.
// Fails: when the pipe or the guard process cannot be made, active() is false and the group is
// left as it was without a guard.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace orb::testing {

class ProcessGroupGuard {
  public:
    // Guards the process group `group`: the process group of a child of this process that has
    // not been reaped yet (its number then still names the group).
    explicit ProcessGroupGuard(pid_t group) {
        int fds[2];
        // Close-on-exec both ends: no program this process starts may hold the writing end, or
        // the guard would wait for that program too.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        // Ignores the signals a terminal or a shell sends a group, so that only the pipe's end
        // decides; dash's kill of 0 is the kill of its own group.
        char sh[] = "/bin/sh";
        char c[] = "-c";
        char script[] = "trap '' HUP INT TERM QUIT; while read -r _; do :; done; kill -s KILL 0";
        char* argv[] = {sh, c, script, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Nothing else of this process: a pipe another party waits on stays this process's.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, group);
        const int spawned = ::posix_spawn(&guard_, sh, &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        if (spawned != 0) {
            guard_ = -1;
            ::close(fds[1]);
            return;
        }
        pipe_ = fds[1];
    }

    // Ends the group now (endGroup).
    ~ProcessGroupGuard() { endGroup(); }

    ProcessGroupGuard(const ProcessGroupGuard&) = delete;
    ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;

    // Whether a guard waits for this process's end.
    bool active() const { return guard_ > 0; }

    // Ends every member of the group now and reaps the guard; nothing once done, or without a
    // guard.
    void endGroup() {
        if (guard_ <= 0) {
            return;
        }
        ::close(pipe_);
        pipe_ = -1;
        // The guard ends at once; a guard the system does not run in ten seconds is killed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const pid_t done = ::waitpid(guard_, nullptr, WNOHANG);
            if (done == guard_ || (done < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(guard_, SIGKILL);
                while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        guard_ = -1;
    }

  private:
    pid_t guard_ = -1;
    int pipe_ = -1;
};

}  // namespace orb::testing
