#pragma once

// Test support: the built orbisculp program started as a user starts it (running_program.h), found
// by the paths the test program's build gives.

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/running_program.h"

namespace orb::testing {

// A path the build names relative to the test program's own folder, made absolute. The build
// gives its paths so (ORB_PROGRAM_PATH, ORB_MONITOR_PATH, ORB_EXAMPLES_DIR) to keep the test
// program's compile the same in every checkout, which the compiler cache then serves.
inline std::string besideTestProgram(const char* relative) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / relative).lexically_normal().string();
}

// The program under test.
inline std::string programPath() {
    return besideTestProgram(ORB_PROGRAM_PATH);
}

// The monitor program.
inline std::string monitorPath() {
    return besideTestProgram(ORB_MONITOR_PATH);
}

// The checkout's examples folder (process_photos.py and the scripts beside it).
inline std::string examplesFolder() {
    return besideTestProgram(ORB_EXAMPLES_DIR);
}

// Runs the program under test to its end (at most `limit`).
inline ProgramResult runProgram(const std::vector<std::string>& args, const std::string& folder,
                                const std::vector<std::string>& env = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    RunningProgram p(programPath(), args, folder, env);
    return p.wait(limit);
}

}  // namespace orb::testing
