// The programs a test starts (app/testing/running_program.h, and the X display of
// gui/renderer/testing/x_display.h) end when the test process does, however it ends: its
// destructors, Ctrl-C, or the SIGKILL of CTest's time limit, which runs no destructor. The
// starter is this test program in the role of DISABLED_Starter, which starts a server of the
// built program (itself, or through a shell that does not exec it, as a script's programs are
// started) or an X display, and waits; the test ends the starter and waits for every process that
// carries the starter's mark in its environment to end.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/renderer/testing/x_display.h"

namespace orb {
namespace running_program_test {

using testing::programPath;
using testing::RunningProgram;
using namespace std::chrono_literals;

// The mark a starter and everything it starts carry in their environment.
const char* const kMarkName = "ORB_TEST_STARTED_BY";

// Whether `pred` holds within `limit` (checked every 20 ms).
bool holdsWithin(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return pred();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state letter of process `pid` ("R", "S", "T", "Z"...; "" when it is gone).
std::string processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The state follows the command name in parentheses, which may hold any character.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2, 1) : "";
}

struct MarkedProcess {
    pid_t pid = 0;
    std::string command;
};

// Whether the environment of process `pid` holds `mark` ("NAME=value").
bool carriesMark(pid_t pid, const std::string& mark) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry == mark) {
            return true;
        }
    }
    return false;
}

// The live processes (zombies have ended) whose environment holds `mark`.
std::vector<MarkedProcess> processesMarked(const std::string& mark) {
    std::vector<MarkedProcess> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::string state = processState(pid);
        if (!carriesMark(pid, mark) || state.empty() || state == "Z" || state == "X") {
            continue;
        }
        std::string command = testing::readWholeFile(entry.path().string() + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({pid, command});
    }
    return found;
}

// How the starter starts its server and how the test ends the starter.
struct StopCase {
    const char* what;
    // "direct": the program itself; "shell": a shell that starts it; "display": an X display
    // instead of a server
    const char* road;
    bool stopped;  // the server stopped (SIGSTOP) when its starter ends
    int signal;    // ends the starter; SIGTERM lets it end by its destructors
};

const StopCase kStopCases[] = {
    {"a server, its starter killed (SIGKILL, as at a time limit)", "direct", false, SIGKILL},
    {"a server, its starter interrupted (SIGINT, Ctrl-C)", "direct", false, SIGINT},
    {"a server, its starter ending by its destructors", "direct", false, SIGTERM},
    {"a stopped server, its starter killed", "direct", true, SIGKILL},
    {"a shell's server, its starter killed", "shell", false, SIGKILL},
    {"a shell's server, its starter interrupted", "shell", false, SIGINT},
    {"a shell's server, its starter ending by its destructors", "shell", false, SIGTERM},
    {"an X display, its starter killed", "display", false, SIGKILL},
    {"an X display, its starter ending by its destructors", "display", false, SIGTERM},
};

TEST(StartedPrograms, EndWithTheTestProcessThatStartedThemHoweverItEnds) {
    int index = 0;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        const std::string mark = std::string(kMarkName) + "=" + std::to_string(::getpid()) + "-" +
                                 std::to_string(index++);
        std::vector<std::string> env = testing::privateHomeIn(dir.path());
        env.insert(env.end(), {mark, "ORB_TEST_STARTER_FOLDER=" + dir.path(),
                               std::string("ORB_TEST_STARTER_ROAD=") + c.road,
                               std::string("ORB_TEST_STARTER_STOPS=") + (c.stopped ? "1" : "0")});
        RunningProgram starter(
            std::filesystem::read_symlink("/proc/self/exe").string(),
            {"--gtest_filter=StartedPrograms.DISABLED_Starter", "--gtest_also_run_disabled_tests"},
            dir.path(), env, "starter");
        ASSERT_TRUE(starter.waitForOutput("the starter's program runs", 120s))
            << starter.out() << starter.err() << testing::readWholeFile(dir / "server.err");
        const std::vector<MarkedProcess> before = processesMarked(mark);
        // The starter, the server (and its shell) or the display, and their guard, if any.
        ASSERT_GE(before.size(), std::string(c.road) == "shell" ? 3u : 2u)
            << "too few marked processes: nothing to check";

        starter.sendSignal(c.signal);
        const testing::ProgramResult ended = starter.wait(60s);
        ASSERT_FALSE(ended.timedOut) << ended.out << ended.err;
        std::vector<MarkedProcess> left;
        const bool allEnded = holdsWithin(
            [&] {
                left = processesMarked(mark);
                return left.empty();
            },
            30s);
        std::string names;
        for (const MarkedProcess& p : left) {
            names += "\n  " + std::to_string(p.pid) + " " + p.command;
            ::kill(p.pid, SIGKILL);  // nothing of this test outlives it
        }
        EXPECT_TRUE(allEnded) << "still running 30 s after their starter ended:" << names;
    }
}

std::atomic<bool> gStarterEnds{false};

// The body of a starter (started only by the test above): starts a server or a display as its
// environment says, says so once it runs, and runs until SIGTERM, when it ends by its destructors.
TEST(StartedPrograms, DISABLED_Starter) {
    const char* folder = std::getenv("ORB_TEST_STARTER_FOLDER");
    if (folder == nullptr) {
        GTEST_SKIP() << "a starter of StartedPrograms.EndWithTheTestProcessThatStartedThem..., "
                        "which starts it";
    }
    ::signal(SIGTERM, [](int) { gStarterEnds = true; });
    const std::string road = std::getenv("ORB_TEST_STARTER_ROAD");
    if (road == "display") {
        testing::XDisplay display(320, 240);
        ASSERT_TRUE(display.ok()) << display.reason();
        std::cout << "the starter's program runs" << std::endl;
        while (!gStarterEnds) {
            std::this_thread::sleep_for(20ms);
        }
        return;
    }
    const std::vector<std::string> server = {"--server", "--control", "127.0.0.1:0", "--dispatch",
                                             "127.0.0.1:0"};
    std::vector<std::string> args = server;
    std::string program = programPath();
    if (road == "shell") {
        // A command after the program's keeps the shell from replacing itself by the program.
        args = {"-c", "\"$0\" \"$@\"; exit $?", programPath()};
        args.insert(args.end(), server.begin(), server.end());
        program = "/bin/bash";
    }
    RunningProgram running(program, args, folder, {}, "server");
    ASSERT_TRUE(running.waitForOutput("Control server listening", 60s)) << running.err();
    if (std::string(std::getenv("ORB_TEST_STARTER_STOPS")) == "1") {
        running.sendSignal(SIGSTOP);
        ASSERT_TRUE(holdsWithin([&] { return processState(running.pid()) == "T"; }, 30s));
    }
    std::cout << "the starter's program runs" << std::endl;
    while (!gStarterEnds) {
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace running_program_test
}  // namespace orb
