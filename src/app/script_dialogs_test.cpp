// The scripting module's dialogs as a user meets them: a start-up script's menu item, pressed by
// its shortcut on an X display of the test's own (Xvfb, Mesa), asks through Orbisculp.app for a
// coordinate system, a number, a text, files and a folder. Each question is a window over the
// main window, titled as its kind says, drawn on the screen, and answered (or cancelled) with the
// keyboard; the script records what it got back.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/interface_session.h"
#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/renderer/testing/x_display.h"

namespace orb {
namespace script_dialogs_test {

using namespace std::chrono_literals;
using testing::InterfaceSession;

const char* const kStartupScript = R"(import os
import Orbisculp

OUT = os.environ["PROBE_OUT"]
app = Orbisculp.app
answers = []


def note(name, value):
    answers.append("%s=%r" % (name, value))
    with open(os.path.join(OUT, "answers.txt"), "w") as f:
        f.write("\n".join(answers) + "\n")


def ask():
    system = app.getCoordinateSystem("Probe system", Orbisculp.CoordinateSystem("EPSG::32633"))
    note("system", None if system is None else system.authority)
    note("system cancelled", app.getCoordinateSystem("Probe cancel"))
    note("int", app.getInt("Probe int", 5))
    note("int cancelled", app.getInt("Probe int", 5))
    note("float", app.getFloat("Probe float", 1.5))
    note("string", app.getString("Probe string", "old"))
    note("open", app.getOpenFileName("Probe open"))
    note("files", app.getOpenFileNames("Probe files"))
    note("save", app.getSaveFileName("Probe save"))
    note("folder", app.getExistingDirectory("Probe folder"))
    note("open cancelled", app.getOpenFileName("Probe open"))
    app.quit()


app.addMenuItem("Probe/Ask", ask, shortcut="Ctrl+Shift+F12")
)";

// Whether the window's part of the screen shows a dialog drawn there: its face (Qt's light
// grey) over most of it and dark text or frame pixels on it.
bool drawnOnScreen(const QImage& screen, const QRect& where, std::string& why) {
    const QRect inside = where.intersected(screen.rect());
    if (inside.width() < 100 || inside.height() < 50) {
        why = "the window is too small or off the screen";
        return false;
    }
    int light = 0, dark = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int grey = qGray(screen.pixel(x, y));
            light += grey > 200 ? 1 : 0;
            dark += grey < 90 ? 1 : 0;
        }
    }
    const double n = double(inside.width()) * inside.height();
    why = "light " + std::to_string(light / n) + ", dark " + std::to_string(dark / n);
    return light > 0.5 * n && dark > 0.002 * n;
}

// One question of the script: the title of its window, the keys that answer it (typed text,
// then keys pressed) and what the script then records.
struct Question {
    const char* title;  // a regular expression for xdotool
    std::string typed;  // typed into the focused field first ("" none)
    const char* keys;   // then pressed
    std::string recorded;
};

TEST(ScriptDialogs, AStartupScriptsQuestionsShowOverTheWindowAndGiveTheAnswers) {
    if (const std::string missing = InterfaceSession::missingTools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    testing::XDisplay x(1280, 1024);
    if (!x.ok()) {
        GTEST_SKIP() << x.reason();
    }
    ScratchDirectory dir;
    const std::string input = dir / "input.txt", second = dir / "second.txt";
    std::ofstream(input) << "read me\n";
    std::ofstream(second) << "and me\n";
    std::filesystem::create_directories(dir / "chosen");
    InterfaceSession session(x, dir.path(), kStartupScript, {}, {"PROBE_OUT=" + dir.path()});
    ASSERT_TRUE(session.program().started());
    const std::string window = session.waitForWindow("^Untitled", 60s);
    ASSERT_FALSE(window.empty()) << "no main window; errors: " << session.program().err();
    const QRect main = session.geometry(window);
    session.key(window, "ctrl+shift+F12");

    const std::string title = "^Kestrin Orbisculp$";  // the input dialogs' own title
    const std::vector<Question> questions = {
        // The projection dialog titled with the label, the script's system chosen at first.
        {"^Probe system$", "", "Return", "system='EPSG::32633'"},
        {"^Probe cancel$", "", "Escape", "system cancelled=None"},
        {title.c_str(), "42", "Return", "int=42"},
        {title.c_str(), "", "Escape", "int cancelled=None"},
        {title.c_str(), "2.25", "Return", "float=2.25"},
        {title.c_str(), "new name", "Return", "string='new name'"},
        // Qt's file dialogs, captioned with the hint: a path typed into the name field.
        {"^Probe open$", input, "Return", "open='" + input + "'"},
        {"^Probe files$", "\"input.txt\" \"second.txt\"", "Return",
         "files=['" + input + "', '" + second + "']"},
        {"^Probe save$", dir / "written.txt", "Return", "save='" + dir / "written.txt" + "'"},
        {"^Probe folder$", dir / "chosen", "Return", "folder='" + dir / "chosen" + "'"},
        {"^Probe open$", "", "Escape", "open cancelled=''"},
    };
    std::string expected;
    int n = 0;
    for (const Question& q : questions) {
        SCOPED_TRACE(q.recorded);
        const std::string asked = session.waitForWindow(q.title, 60s);
        ASSERT_FALSE(asked.empty()) << "no window titled " << q.title << "; the script got "
                                    << testing::readWholeFile(dir / "answers.txt")
                                    << "; errors: " << session.program().err();
        const QRect where = session.geometry(asked);
        EXPECT_TRUE(main.intersects(where)) << "the question stands over the main window";
        // Grabbed until the question is drawn (a minute only ends a wait for one never drawn).
        const std::string shot = "question" + std::to_string(++n) + ".png";
        QImage screen = session.grabScreen(shot);
        std::string why;
        const auto drawnBy = std::chrono::steady_clock::now() + 60s;
        while (!(!screen.isNull() && drawnOnScreen(screen, where, why)) &&
               std::chrono::steady_clock::now() < drawnBy) {
            std::this_thread::sleep_for(200ms);
            screen = session.grabScreen(shot);
        }
        ASSERT_FALSE(screen.isNull());
        EXPECT_TRUE(drawnOnScreen(screen, where, why)) << why;
        if (!q.typed.empty()) {
            session.key(asked, "ctrl+a");
            session.type(asked, q.typed);
        }
        session.key(asked, q.keys);
        // The script notes each answer as soon as its question returns.
        expected += q.recorded + "\n";
        std::string got;
        const auto cutoff = std::chrono::steady_clock::now() + 60s;  // for an answer never noted
        while ((got = testing::readWholeFile(dir / "answers.txt")) != expected &&
               std::chrono::steady_clock::now() < cutoff) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(got, expected) << "errors: " << session.program().err();
    }
    const testing::ProgramResult r = session.program().wait(60s);  // a cutoff
    EXPECT_FALSE(r.timedOut) << "the script did not end the program: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace script_dialogs_test
}  // namespace orb
