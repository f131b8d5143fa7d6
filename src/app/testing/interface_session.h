#pragma once

// Test support: the program's interface as a user meets it, on an X display of the test's own
// (gui/renderer/testing/x_display.h): the built program started there with a home folder of its own
// under the test's folder, whose start-up script the test writes (a script there adds the menu
// items the test presses, README "Running orbisculp"), and the arguments given (a project to open).
// The test finds the program's windows by name, presses keys and types into them with xdotool,
// moves them, and grabs the screen with ImageMagick's import, as a person looking at the screen
// would.
//
//   testing::XDisplay x(1280, 1024);
//   testing::InterfaceSession session(x, dir.path(), kStartupScript, {project});
//   const std::string window = session.waitForWindow("project.orx", 60s);
//   session.key(window, "ctrl+shift+F12");
//
// Threads: the test's main thread. Fails: waitForWindow gives "" when no window came in time;
// grabScreen a null image; tools() says which X tool is missing (the test then skips).

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/program_runner.h"
#include "gui/renderer/testing/x_display.h"

namespace orb::testing {

class InterfaceSession {
  public:
    // What the session needs of the machine: xdotool and ImageMagick's import; "" when both are
    // there, else what is missing.
    static std::string missingTools() {
        if (findTool("xdotool").empty() || findTool("import").empty()) {
            return "xdotool and ImageMagick's import are needed (Debian packages xdotool, "
                   "imagemagick)";
        }
        return {};
    }

    // Starts the program on `display` in `folder`, its home `folder`/home holding `startupScript`
    // as its one start-up script, with `args` and the environment additions `env`.
    InterfaceSession(const XDisplay& display, const std::string& folder,
                     const std::string& startupScript, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {})
        : display_(display.display()), folder_(folder) {
        const std::filesystem::path home = std::filesystem::path(folder) / "home";
        const std::filesystem::path scripts = home / ".local/share/Kestrin/Orbisculp Pro/scripts";
        std::filesystem::create_directories(scripts);
        std::ofstream(scripts / "startup.py") << startupScript;
        std::vector<std::string> all = {"HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "DISPLAY=" + display_,
                                        "WAYLAND_DISPLAY=",
                                        "QT_QPA_PLATFORM=xcb",
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
        all.insert(all.end(), env.begin(), env.end());
        program_ = std::make_unique<RunningProgram>(programPath(), args, folder, all);
    }

    RunningProgram& program() { return *program_; }

    // What an X tool printed on standard output, run to its end on the session's display.
    std::string run(const std::string& tool, const std::vector<std::string>& args) const {
        RunningProgram p(findTool(tool), args, folder_, {"DISPLAY=" + display_}, "x-tool");
        return p.wait(std::chrono::seconds(60)).out;  // a cutoff for a tool that never ends
    }

    // The first visible window whose name matches the regular expression `name`, once it is
    // there and has been for `settle` (its first frames drawn); "" when none came within
    // `limit` or the program ended.
    std::string waitForWindow(const std::string& name, std::chrono::milliseconds limit,
                              std::chrono::milliseconds settle = std::chrono::milliseconds(500)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string window;
        while (window.empty() && std::chrono::steady_clock::now() < end && !program_->hasEnded()) {
            std::istringstream(run("xdotool", {"search", "--onlyvisible", "--name", name})) >>
                window;
            if (window.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!window.empty()) {
            std::this_thread::sleep_for(settle);
        }
        return window;
    }
    // Waits until no visible window matches `name`; false when one still does after `limit`.
    bool waitForNoWindow(const std::string& name, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (run("xdotool", {"search", "--onlyvisible", "--name", name}).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The window's place on the screen.
    QRect geometry(const std::string& window) const {
        // Lines "X=…", "Y=…", "WIDTH=…", "HEIGHT=…" (and the screen's number).
        std::istringstream shell(run("xdotool", {"getwindowgeometry", "--shell", window}));
        std::map<std::string, int> values;
        for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            }
        }
        return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
    }
    void move(const std::string& window, int x, int y) const {
        (void)run("xdotool",
                  {"windowmove", "--sync", window, std::to_string(x), std::to_string(y)});
    }

    // The keys (xdotool's names: "ctrl+shift+F12", "Return") pressed in the window, focused
    // first.
    void key(const std::string& window, const std::string& keys) const {
        (void)run("xdotool", {"windowfocus", "--sync", window});
        (void)run("xdotool", {"key", "--clearmodifiers", keys});
    }
    // The text typed into the window's focused field, as a person types it.
    void type(const std::string& window, const std::string& text) const {
        (void)run("xdotool", {"windowfocus", "--sync", window});
        (void)run("xdotool", {"type", "--delay", "20", text});
    }
    // A click of the left button at the screen's point.
    void click(int x, int y) const {
        (void)run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        (void)run("xdotool", {"click", "1"});
    }

    // The whole screen as shown, also written to `file` in the session's folder for a person to
    // look at; null when it could not be grabbed.
    QImage grabScreen(const std::string& file) const {
        const std::string path = (std::filesystem::path(folder_) / file).string();
        QImage screen;
        // import now and then gives up while a window is being mapped: a second look takes it.
        for (int attempt = 0; attempt < 3 && screen.isNull(); ++attempt) {
            (void)run("import", {"-window", "root", path});
            screen = QImage(QString::fromStdString(path));
        }
        return screen;
    }

  private:
    std::string display_;
    std::string folder_;
    std::unique_ptr<RunningProgram> program_;
};

}  // namespace orb::testing
