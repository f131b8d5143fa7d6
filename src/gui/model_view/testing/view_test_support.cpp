#include "gui/model_view/testing/view_test_support.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "settings/testing/scratch_settings.h"

extern char** environ;

namespace orb::testing {

namespace {

pid_t gServer = -1;
std::string gReason;

void stopServer() {
    if (gServer > 0) {
        kill(gServer, SIGTERM);
        waitpid(gServer, nullptr, 0);
        gServer = -1;
    }
}

// Xvfb writes the display number it chose to the pipe (-displayfd): programs started side by
// side never race for one.
void startServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        gReason = "no pipe for Xvfb";
        return;
    }
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",      "-displayfd",    fd.c_str(),  "-screen",
                          "0",         "1024x768x24",   "-nolisten", "tcp",
                          "-nolisten", "unix-abstract", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        gReason = "Xvfb cannot be started (package xvfb) and DISPLAY is not set";
        return;
    }
    gServer = pid;
    std::atexit(stopServer);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stopServer();
        gReason = "Xvfb started but gave no display number";
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

}  // namespace

bool ensureViewApplication() {
    static bool ok = [] {
        if (std::getenv("DISPLAY") == nullptr) {
            startServer();
        }
        if (std::getenv("DISPLAY") == nullptr) {
            return false;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        QStandardPaths::setTestModeEnabled(true);
        ensureApplication();
        QCoreApplication::setOrganizationName("orbisculp-test");
        QCoreApplication::setApplicationName("gui_model_view_test");
        // Qt's test mode still keeps settings in the home folder (~/.qttest), which every run
        // shares: this process's scratch folder instead.
        useScratchSettings();
        return true;
    }();
    return ok;
}

const std::string& displayReason() {
    return gReason;
}

}  // namespace orb::testing
