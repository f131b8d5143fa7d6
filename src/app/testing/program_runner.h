#pragma once

// Test support: the built orbisculp program started as a user starts it (running_program.h), found
// by the paths the test program's build gives; or started as a user whom file modes stop, in
// folders opened to that user.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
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

// The port a running server printed for `which` ("Control" or "Dispatch") in `output`, where it
// says "<which> server listening on <host>:<port>"; 0 when it says none.
inline int printedPort(const std::string& output, const std::string& which) {
    const std::regex pattern(which + " server listening on [^:\\n]*:([0-9]+)");
    std::smatch m;
    return std::regex_search(output, m, pattern) ? std::stoi(m[1]) : 0;
}

// Environment additions that run a program in a private home below `folder` (made here), with no
// display and no network secret, so that settings, start-up scripts and crash folders stay in
// the test's scratch folder and no desktop or server of the machine is reached.
inline std::vector<std::string> privateHomeIn(const std::string& folder) {
    const std::string home = folder + "/home";
    std::filesystem::create_directories(home);
    return {"HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "ORB_NETWORK_SECRET=",
            "ORB_NETWORK_SECRET_FILE=",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "QT_QPA_PLATFORM="};
}

// `command` (the program first) as a user whom file modes stop: the unprivileged user "nobody"
// when the tests run as root, whom modes do not stop; `command` itself otherwise.
inline std::vector<std::string> asUserModesStop(std::vector<std::string> command) {
    if (::geteuid() == 0) {
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return command;
}

// Opens `folder` and everything in it to every user (read, write, and enter the folders), and,
// with `toNobody` when the tests run as root, gives it to the user "nobody", who may then change
// the modes itself. False when a path could not be given.
[[nodiscard]] inline bool openToEveryone(const std::string& folder, bool toNobody) {
    namespace fs = std::filesystem;
    bool given = true;
    const auto give = [toNobody, &given](const fs::path& path) {
        const bool isFolder = fs::is_directory(fs::symlink_status(path));
        std::error_code ec;
        fs::permissions(path,
                        isFolder ? fs::perms::all
                                 : fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write |
                                       fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add, ec);
        given = given && !ec;
        if (toNobody && ::geteuid() == 0) {
            given = given && ::lchown(path.c_str(), 65534, 65534) == 0;
        }
    };
    give(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink()) {
            give(entry.path());
        }
    }
    return given;
}

// Runs the program under test to its end (at most `limit`).
inline ProgramResult runProgram(const std::vector<std::string>& args, const std::string& folder,
                                const std::vector<std::string>& env = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    RunningProgram p(programPath(), args, folder, env);
    return p.wait(limit);
}

// Whether a test may give the program a disk of its own: a mount namespace (unshare -m of
// util-linux) and the right to mount in it (root, or a user namespace).
inline bool canMountADiskOfItsOwn() {
    return std::system(::geteuid() == 0 ? "unshare -m true >/dev/null 2>&1"
                                        : "unshare -rm true >/dev/null 2>&1") == 0;
}

// Runs the program on `script` (its argument `folder`, where it runs, in a private home there)
// with the folder `out` a tmpfs of `bytes` mounted in a mount namespace of the program's own, so
// nothing of it outlives the run; `wrapper` (a prlimit and its options, say) goes before the
// program.
inline ProgramResult runOnADiskOfItsOwn(const std::string& folder, const std::string& out,
                                        std::uint64_t bytes,
                                        const std::vector<std::string>& wrapper,
                                        const std::string& script,
                                        std::chrono::milliseconds timeout) {
    std::vector<std::string> args = {"-m", "--propagation", "private"};
    if (::geteuid() != 0) {
        args.insert(args.begin(), "-r");
    }
    args.insert(args.end(), {"/bin/sh", "-c",
                             "mount -t tmpfs -o size=" + std::to_string(bytes) +
                                 ",mode=0777 orb-small \"$0\" && exec \"$@\"",
                             out});
    args.insert(args.end(), wrapper.begin(), wrapper.end());
    args.insert(args.end(), {programPath(), "--script", script, folder});
    RunningProgram program("/usr/bin/unshare", args, folder, privateHomeIn(folder));
    return program.wait(timeout);
}

}  // namespace orb::testing
