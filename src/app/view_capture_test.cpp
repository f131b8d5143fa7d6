// The 3D view as a user sees it: the program opens a project named on its command line on an X
// display of the test's own (Xvfb, Mesa); a start-up script has added a menu item with a
// shortcut, which the test presses once the project's window is there; the item reaches the
// project through Orbisculp.app.document and captures the model view in the solid, shaded and
// textured modes. ImageMagick measures the captures. While a file dialog or a menu is open, the
// screen still shows the model in the view.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/registrations.h"
#include "app/testing/interface_session.h"
#include "app/testing/program_runner.h"
#include "commands/processing/save_project_command.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "gui/renderer/testing/x_display.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {
namespace view_capture_test {

using testing::findTool;
using ::testing::HasSubstr;
using testing::programPath;
using testing::RunningProgram;
using namespace std::chrono_literals;

// The surface a chunk in local coordinates shows after alignment: the cameras stood on its -z
// side, towards which the region's third axis points and every face turns its front; a 4 x 4
// grid at z = 5 with two bumps towards the cameras, vertex colours of `colour` and, where asked,
// a one-page texture.
std::shared_ptr<MeshModel> surfaceSeenFromMinusZ(std::array<std::uint8_t, 3> colour = {180, 170,
                                                                                       160},
                                                 bool textured = true, int n = 32) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize((n + 1) * (n + 1));
    mesh->texVertices.resize(mesh->vertices.size());
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -2 + 4.f * i / n, y = -2 + 4.f * j / n;
            const float bump =
                0.5f * std::exp(-3 * ((x - 0.6f) * (x - 0.6f) + y * y)) +
                0.3f * std::exp(-5 * ((x + 0.9f) * (x + 0.9f) + (y - 0.7f) * (y - 0.7f)));
            const std::size_t k = std::size_t(j * (n + 1) + i);
            mesh->vertices[k].position = {x, y, 5 - bump};
            mesh->vertices[k].color = {colour[0], colour[1], colour[2]};
            mesh->texVertices[k] = {float(i) / n, float(j) / n};
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = std::uint32_t(j * (n + 1) + i), b = a + 1,
                                c = a + std::uint32_t(n + 1), d = c + 1;
            // (c - a) x (b - a) points to -z.
            for (const auto& corners : {std::array<std::uint32_t, 3>{a, c, b}, {b, c, d}}) {
                Mesh::Face f;
                f.v = corners;
                mesh->faces.push_back(f);
                Mesh::TexFace t;
                t.t = corners;
                t.page = 0;
                mesh->texFaces.push_back(t);
            }
        }
    }
    mesh->hasVertexColors = true;
    typed_image<unsigned char> page(64, 64, 3);
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            const unsigned char v = ((x / 8 + y / 8) % 2) != 0 ? 200 : 120;
            page.at(x, y, 0) = v, page.at(x, y, 1) = v, page.at(x, y, 2) = v;
        }
    }
    (void)page.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    std::ostringstream png;
    if (!writeImageU8(png, ImageFormat::PNG, page, TagMap())) {
        throw std::runtime_error("the test texture cannot be encoded");
    }
    auto model = std::make_shared<MeshModel>();
    if (!textured) {
        mesh->texVertices.clear();
        mesh->texFaces.clear();
    }
    model->setMesh(mesh);
    if (textured) {
        model->setTexture(0, Texture::fromData(png.str()));
    }
    model->updateStatistics();
    return model;
}

// The project: one chunk without a coordinate system, its region over the surface `model`.
void writeProject(const std::string& path,
                  const std::shared_ptr<MeshModel>& model = surfaceSeenFromMinusZ()) {
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        frame = chunk->addFrame();
    }
    Region region;
    region.center = {0, 0, 5};
    region.size = {4, 4, 1};
    region.rot(1, 1) = -1;
    region.rot(2, 2) = -1;
    chunk->setRegion(region);
    frame->setModel(model);
    CommandSaveProject save(path, "", {});
    ASSERT_TRUE(save.executeDocument(workspace)) << path;
}

// What a tool printed on standard output, run to its end with `env` added.
std::string runTool(const std::string& tool, const std::vector<std::string>& args,
                    const std::string& folder, const std::vector<std::string>& env = {}) {
    RunningProgram p(tool, args, folder, env, "tool");
    return p.wait(60s).out;  // a cutoff for a tool that never ends
}

// The grey mean (0 to 1) of the whole picture and of its middle (a third of each side, where
// the model projects), and the share of pixels darker than 10 % grey, measured by ImageMagick.
struct Measure {
    double mean = -1;
    double middle = -1;
    double dark = -1;
};
Measure measure(const std::string& convert, const std::string& image, const std::string& folder) {
    Measure m;
    std::istringstream(runTool(
        convert, {image, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"}, folder)) >>
        m.mean;
    std::istringstream(runTool(convert,
                               {image, "-gravity", "center", "-crop", "33%x33%+0+0", "-colorspace",
                                "Gray", "-format", "%[fx:mean]", "info:"},
                               folder)) >>
        m.middle;
    std::istringstream(runTool(convert,
                               {image, "-colorspace", "Gray", "-threshold", "10%", "-negate",
                                "-format", "%[fx:mean]", "info:"},
                               folder)) >>
        m.dark;
    return m;
}

const char* const kStartupScript = R"(import os
import Orbisculp

OUT = os.environ["CAPTURE_OUT"]


def capture():
    document = Orbisculp.app.document
    chunk = document.chunk
    with open(os.path.join(OUT, "document.txt"), "w") as f:
        f.write("chunks=%d faces=%d\n" % (len(document.chunks), len(chunk.model.faces)))
    for mode in ("SolidModel", "ShadedModel", "TexturedModel"):
        image = Orbisculp.app.captureModelView(320, 240, transparent=False, hide_items=True,
                                               mode=mode)
        image.save(os.path.join(OUT, mode + ".png"))
    Orbisculp.app.quit()


Orbisculp.app.addMenuItem("Probe/Capture", capture, shortcut="Ctrl+Shift+F12")
)";

TEST(ViewCapture, AStartupScriptsCaptureOfTheOpenedProjectShowsTheModelLit) {
    const std::string convert = findTool("convert");
    if (const std::string missing = testing::InterfaceSession::missingTools();
        !missing.empty() || convert.empty()) {
        GTEST_SKIP() << "xdotool and ImageMagick are needed (Debian packages xdotool, "
                        "imagemagick)";
    }
    testing::XDisplay x(1280, 800);
    if (!x.ok()) {
        GTEST_SKIP() << x.reason();
    }
    registerProcessingLibraries();
    ScratchDirectory dir;
    const std::string project = dir / "captured.orx";
    writeProject(project);
    testing::InterfaceSession session(x, dir.path(), kStartupScript, {project},
                                      {"CAPTURE_OUT=" + dir.path()});
    RunningProgram& program = session.program();
    ASSERT_TRUE(program.started());
    // The project has opened once the window carries its name.
    const std::string window = session.waitForWindow("captured.orx", 60s);
    ASSERT_FALSE(window.empty()) << "no window of the project; errors: " << program.err();
    session.key(window, "ctrl+shift+F12");
    const testing::ProgramResult r = program.wait(60s);
    EXPECT_FALSE(r.timedOut) << "the captures did not end the program: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(testing::readWholeFile(dir / "document.txt"), HasSubstr("chunks=1 faces=2048"));
    for (const char* mode : {"SolidModel", "ShadedModel", "TexturedModel"}) {
        const std::string image = dir / (std::string(mode) + ".png");
        ASSERT_TRUE(std::filesystem::exists(image)) << mode << "; errors: " << r.err;
        const Measure m = measure(convert, image, dir.path());
        EXPECT_GT(m.mean, 0.4) << mode;
        // The chequered texture averages 0.63 unlit; the lit solid and shaded surfaces about
        // 0.6, unlit (seen from behind) 0.15.
        EXPECT_GT(m.middle, 0.45) << mode;
        if (std::string(mode) != "TexturedModel") {
            EXPECT_GE(m.dark, 0) << mode;
            EXPECT_LT(m.dark, 0.05) << mode << ": too many pixels darker than 10 % grey";
        }
    }
}

// A start-up script's menu item that opens a file dialog over the window, as File > Export
// Model does (the program's save dialog, Qt's own here), and notes what was chosen.
const char* const kDialogScript = R"(import os
import Orbisculp


def pick():
    path = Orbisculp.app.getSaveFileName("Probe export")
    with open(os.path.join(os.environ["CAPTURE_OUT"], "picked.txt"), "w") as f:
        f.write(path)


Orbisculp.app.addMenuItem("Probe/Pick", pick, shortcut="Ctrl+Shift+F12")
)";

// The pixels of `area` in the screen that are strongly coloured (orange model, blue overlay text,
// icons); the grey background, the window's greys and white panes are not.
int colouredPixels(const QImage& screen, const QRect& area) {
    int n = 0;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c(screen.pixel(x, y));
            n += std::max({c.red(), c.green(), c.blue()}) -
                             std::min({c.red(), c.green(), c.blue()}) >
                         60
                     ? 1
                     : 0;
        }
    }
    return n;
}

// The screen, grabbed into `file` until `shows` holds of it (a window repaints what a dialog
// moved off it, a menu opens, once the program's turn comes) or `limit` has passed; the last
// grab either way.
QImage screenOnceItShows(const testing::InterfaceSession& session, const std::string& file,
                         const std::function<bool(const QImage&)>& shows,
                         std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    QImage screen = session.grabScreen(file);
    while (!(!screen.isNull() && shows(screen)) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        screen = session.grabScreen(file);
    }
    return screen;
}

// A modal file dialog and a menu over the window leave the 3D view as it was: the model's pixels
// stay on the screen where the dialog does not cover them (a view left showing an older frame,
// background and overlays without the model, would lose them).
TEST(ViewCapture, TheModelStaysOnTheScreenWhileAFileDialogOrAMenuIsOpen) {
    if (const std::string missing = testing::InterfaceSession::missingTools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    testing::XDisplay x(1280, 1024);
    if (!x.ok()) {
        GTEST_SKIP() << x.reason();
    }
    registerProcessingLibraries();
    ScratchDirectory dir;
    const std::string project = dir / "shown.orx";
    writeProject(project, surfaceSeenFromMinusZ({230, 110, 20}, false));
    testing::InterfaceSession session(x, dir.path(), kDialogScript, {project},
                                      {"CAPTURE_OUT=" + dir.path()});
    ASSERT_TRUE(session.program().started());
    const std::string window = session.waitForWindow("shown.orx", 60s, 1500ms);
    ASSERT_FALSE(window.empty()) << "no window of the project; errors: " << session.program().err();
    const QRect main = session.geometry(window);
    // The model, once the window has drawn it (the minute only ends a wait for a model never
    // drawn).
    const QImage before = screenOnceItShows(
        session, "before.png", [&](const QImage& s) { return colouredPixels(s, main) > 20000; },
        60s);
    ASSERT_FALSE(before.isNull());
    const int shown = colouredPixels(before, main);
    ASSERT_GT(shown, 20000) << "the orange model is not on the screen (before.png)";

    // The file dialog, opened over the window and moved below it, the modal loop running.
    session.key(window, "ctrl+shift+F12");
    const std::string dialog = session.waitForWindow("^Probe export$", 60s);
    ASSERT_FALSE(dialog.empty()) << "no file dialog; errors: " << session.program().err();
    session.move(dialog, main.left(), main.bottom() + 20);
    ASSERT_FALSE(main.intersects(session.geometry(dialog)))
        << "the dialog is still over the window";
    // Once the window has repainted what the dialog left, it stays so while the dialog is open.
    const auto modelShown = [&](const QImage& screen) {
        return colouredPixels(screen, main) > 0.95 * shown;
    };
    (void)screenOnceItShows(session, "with_dialog.png", modelShown, 60s);
    std::this_thread::sleep_for(1s);
    const QImage withDialog = session.grabScreen("with_dialog.png");
    EXPECT_TRUE(modelShown(withDialog)) << "with_dialog.png";
    session.key(dialog, "Escape");
    ASSERT_TRUE(session.waitForNoWindow("^Probe export$", 60s));
    const auto pickedBy = std::chrono::steady_clock::now() + 60s;  // a cutoff
    while (!std::filesystem::exists(dir / "picked.txt") &&
           std::chrono::steady_clock::now() < pickedBy) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(testing::readWholeFile(dir / "picked.txt"), "") << "the dialog was cancelled";

    // The File menu, pulled down from the menu bar's first entry; it covers none of the view.
    session.click(main.left() + 15, main.top() + 8);
    const auto menuOpen = [&](const QImage& screen) {
        return screen.copy(main) != before.copy(main);
    };
    (void)screenOnceItShows(session, "with_menu.png", menuOpen, 60s);
    std::this_thread::sleep_for(1s);
    const QImage withMenu = session.grabScreen("with_menu.png");
    EXPECT_GT(colouredPixels(withMenu, main), 0.9 * shown) << "with_menu.png";
    EXPECT_TRUE(menuOpen(withMenu)) << "the menu did not open (with_menu.png)";
    session.key(window, "Escape");
}

// A start-up script's menu items that run a processing step: smoothing the model (many passes)
// without a progress callable, then decimating it with one; each notes what its run gave and on
// which thread the callable was called.
const char* const kStepScript = R"py(import os
import threading
import Orbisculp

OUT = os.environ["CAPTURE_OUT"]
runs = []


def smooth(with_progress):
    chunk = Orbisculp.app.document.chunk
    threads = set()

    def seen(percent):
        main = threading.current_thread() is threading.main_thread()
        threads.add("interface" if main else "worker")

    try:
        if with_progress:
            done = chunk.decimateModel(face_count=1000, progress=seen)
        else:
            done = chunk.smoothModel(passes=int(os.environ["PASSES"]))
    except KeyboardInterrupt as e:
        done = "KeyboardInterrupt(%s)" % e
    runs.append("%s: %s %s" % ("with" if with_progress else "without", done,
                                ",".join(sorted(threads)) or "-"))
    with open(os.path.join(OUT, "runs.txt"), "w") as f:
        f.write("\n".join(runs) + "\n")


Orbisculp.app.addMenuItem("Probe/Smooth", lambda: smooth(False), shortcut="Ctrl+Shift+F11")
Orbisculp.app.addMenuItem("Probe/Smooth with progress", lambda: smooth(True),
                          shortcut="Ctrl+Shift+F12")
)py";

// A script menu item's step runs behind the modal progress dialog, drawn over the window while
// it runs, with or without a progress callable; the callable is called from the step's worker,
// and the dialog's Cancel stops the step with KeyboardInterrupt "aborted by user".
TEST(ViewCapture, AScriptMenuItemsStepRunsBehindTheProgressDialog) {
    if (const std::string missing = testing::InterfaceSession::missingTools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    testing::XDisplay x(1280, 1024);
    if (!x.ok()) {
        GTEST_SKIP() << x.reason();
    }
    registerProcessingLibraries();
    ScratchDirectory dir;
    const std::string project = dir / "smoothed.orx";
    writeProject(project, surfaceSeenFromMinusZ({230, 110, 20}, false, 600));
    testing::InterfaceSession session(x, dir.path(), kStepScript, {project},
                                      {"CAPTURE_OUT=" + dir.path(), "PASSES=150"});
    ASSERT_TRUE(session.program().started());
    const std::string window = session.waitForWindow("smoothed.orx", 60s);
    ASSERT_FALSE(window.empty()) << "no window of the project; errors: " << session.program().err();
    const QRect main = session.geometry(window);
    struct Run {
        const char* keys;
        bool cancel;  // the dialog's Cancel pressed, and the question answered Yes
        std::string noted;
    };
    // The decimation checks for a cancel at each report (the smoothing reports none).
    const std::string cancelled = "with: KeyboardInterrupt(aborted by user) worker\n";
    const Run runs[] = {
        {"ctrl+shift+F12", true, cancelled},
        {"ctrl+shift+F11", false, cancelled + "without: True -\n"},
        {"ctrl+shift+F12", false, cancelled + "without: True -\nwith: True worker\n"}};
    int n = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.keys);
        session.key(window, run.keys);
        const std::string dialog = session.waitForWindow("^Processing in progress...$", 60s, 200ms);
        ASSERT_FALSE(dialog.empty())
            << "no progress dialog while the step ran; the script noted "
            << testing::readWholeFile(dir / "runs.txt") << "; errors: " << session.program().err();
        const QRect where = session.geometry(dialog);
        EXPECT_TRUE(main.intersects(where)) << "the dialog stands over the main window";
        // The dialog's face is drawn: mostly Qt's light grey, with its texts and bars on it
        // (looked at until it is, for a minute at most).
        const auto lightOf = [&](const QImage& screen, const QRect& inside) {
            int light = 0;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int xx = inside.left(); xx <= inside.right(); ++xx) {
                    light += qGray(screen.pixel(xx, y)) > 200 ? 1 : 0;
                }
            }
            return light;
        };
        const auto drawn = [&](const QImage& screen) {
            const QRect inside = where.intersected(screen.rect());
            return lightOf(screen, inside) > inside.width() * inside.height() / 2;
        };
        const QImage screen =
            screenOnceItShows(session, "step" + std::to_string(++n) + ".png", drawn, 60s);
        ASSERT_FALSE(screen.isNull());
        EXPECT_TRUE(drawn(screen)) << "step" << n << ".png";
        if (run.cancel) {
            session.key(dialog, "Escape");
            const std::string question = session.waitForWindow("^Kestrin Orbisculp$", 60s, 200ms);
            ASSERT_FALSE(question.empty()) << "no question after Cancel";
            session.key(question, "alt+y");
        }
        EXPECT_TRUE(session.waitForNoWindow("^Processing in progress...$", 120s));
        std::string noted;
        const auto notedBy = std::chrono::steady_clock::now() + 60s;  // a cutoff
        while ((noted = testing::readWholeFile(dir / "runs.txt")) != run.noted &&
               std::chrono::steady_clock::now() < notedBy) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(noted, run.noted) << "errors: " << session.program().err();
    }
}

}  // namespace view_capture_test
}  // namespace orb
