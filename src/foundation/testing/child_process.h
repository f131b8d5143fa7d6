#pragma once

// Test and benchmark support: running an independent program (a renderer, a peer tool) as a child
// process, without a shell, and reading what it logged.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace orb::testing {

// How a child process ended.
struct ChildOutcome {
    std::string startError;  // why it could not be started; empty when it started
    bool succeeded = false;  // it started and exited with status 0
};

// Runs the program args[0] (a path; no search, no shell) with the arguments args in the folder
// `dir`, its input from /dev/null and its output and errors into `log` (relative to dir unless
// absolute; truncated first, or appended to when `append`), with the environment `env` (this
// process's when empty), and waits for it.
inline ChildOutcome runChildProcess(const std::vector<std::string>& args, const std::string& dir,
                                    const std::string& log, bool append,
                                    const std::vector<std::string>& env = {}) {
    ChildOutcome outcome;
    if (args.empty()) {
        outcome.startError = "no program given";
        return outcome;
    }
    std::vector<std::string> argsCopy = args, envCopy = env;
    std::vector<char*> argv, envp;
    for (std::string& a : argsCopy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                     O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                    env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.startError = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return outcome;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

// The last `bytes` bytes of a text file (all of it when shorter; "" when unreadable).
inline std::string fileTail(const std::string& path, std::size_t bytes) {
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace orb::testing
