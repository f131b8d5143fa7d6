/*
 * Runs short scripts against a host whose answers are known, then compares the repr of an
 * expression or the text of the error stream, and checks what the host recorded. The Application
 * fixture installs a fresh AppHandler before each of its tests and removes it afterwards. The
 * interpreter and its main namespace are shared, so names set by one run of a script can be read
 * by a later mainRepr. The last test installs the console handler instead, fed from a string
 * stream.
 */
#include "scripting/host/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "project/loading/workspace.h"
#include "scripting/host/py_handler_console.h"
#include "scripting/host/testing/host_session.h"
#include "scripting/host/testing/menu_registry.h"
#include "scripting/module/py_action.h"
#include "scripting/module/testing/test_handler.h"

namespace orb {
namespace application_test {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::mainRepr;
using testing::startedHost;

// A host that answers prompts by a rule, records what it was asked and keeps the script menus
// as the interface's host will.
class AppHandler : public testing::TestHandler {
  public:
    // The prompts change the offered value instead of returning a constant, so one result proves
    // two things: that the script's default reached the host and that the host's answer came back.
    // They change it even when `answer` is false, so a None also shows that the value of a
    // cancelled prompt is dropped.
    bool getInt(const std::string& label, int32_t& value) override {
        labels.push_back(label);
        value += 1;
        return answer;
    }
    bool getFloat(const std::string& label, double& value) override {
        labels.push_back(label);
        value *= 2;
        return answer;
    }
    bool getString(const std::string& label, std::string& value) override {
        labels.push_back(label);
        value += "!";
        return answer;
    }
    CoordinateSystem getCoordinateSystem(const std::string& label,
                                         const CoordinateSystem& offered) override {
        labels.push_back(label);
        offeredValid = offered.isValid();
        // Gives back what was offered, or an invalid system for a cancel.
        return answer ? offered : CoordinateSystem();
    }
    std::vector<std::string> getOpenFileNames(const std::string& hint) override {
        // Deliberately not in alphabetical order: the list must reach the script in the order the
        // host gave.
        return {hint + "/b.jpg", hint + "/a.jpg"};
    }
    std::string getExistingDirectory(const std::string& hint) override { return hint + "/d"; }
    void messageBox(const std::string& message) override { labels.push_back(message); }
    uint32_t gpuMask() override { return mask; }
    void setGpuMask(uint32_t value) override { mask = value; }
    int32_t cpuCoresInactive() override { return cores; }
    void setCpuCoresInactive(int32_t value) override { cores = value; }
    std::shared_ptr<Workspace> document() override { return workspace; }
    Image captureModelView(int32_t width, int32_t height, int32_t flags, int32_t dataSource,
                           int32_t displayMode) override {
        // Stores the five numbers in parameter order, the order of the expected rows in
        // CaptureMapsModesAndFlags. The image returned is 3 by 2 whatever size was asked, so its
        // size identifies it as this one.
        captures.push_back({width, height, flags, dataSource, displayMode});
        return Image(typed_image<unsigned char>(3, 2, 4));
    }
    void addMenuItem(const std::shared_ptr<PyAction>& action, const std::string& labelPath,
                     const std::string& shortcut, const std::string& icon) override {
        menu.addItem(action, labelPath, shortcut, icon);
    }
    void addMenuSeparator(const std::string& labelPath) override { menu.addSeparator(labelPath); }

    // Whether the user confirms; false cancels the four value prompts.
    bool answer = true;
    bool offeredValid = false;
    std::vector<std::string> labels;
    uint32_t mask = 0;
    int32_t cores = 0;
    // Null until a test sets it, which makes `app.document` read as None.
    std::shared_ptr<Workspace> workspace;
    std::vector<std::vector<int32_t>> captures;
    testing::PyMenuRegistry menu;
};

class Application : public ::testing::Test {
  protected:
    void SetUp() override { startedHost().setHandler(handler); }
    // The handler is uninstalled so that the next test cannot reach this one's recorded state
    // through the interpreter.
    void TearDown() override { PyInterpreter::instance().setHandler(nullptr); }

    // Runs statements in the main namespace; the error stream's text when they fail.
    std::string run(const std::string& code) {
        // Must exist before the script runs, since it captures the output from its construction
        // on. A script that succeeds gives an empty string whatever it wrote to the error stream.
        LogCapture log;
        return startedHost().runString(code) ? "" : log.err();
    }

    // GoogleTest builds a new fixture object for every test, so the recorded labels, captures and
    // menu start empty.
    std::shared_ptr<AppHandler> handler = std::make_shared<AppHandler>();
};

TEST_F(Application, PromptsAndAttributesGoThroughTheHost) {
    struct Case {
        const char* expression;
        const char* repr;
    };
    // The rows run in this order, and the label check after the loop depends on it. The 'Crs' row
    // passes no system: the host echoes the offered one and an invalid one would read as None, so
    // its type shows that the default is a valid system.
    const Case cases[] = {
        {"Orbisculp.app.version", "'1.2.6'"},
        {"Orbisculp.app.getInt('Count', 4)", "5"},
        {"Orbisculp.app.getInt(value=-3)", "-2"},
        {"Orbisculp.app.getFloat('Scale', 1.25)", "2.5"},
        {"Orbisculp.app.getString(label='Name', value='x')", "'x!'"},
        {"Orbisculp.app.getOpenFileNames('/p')", "['/p/b.jpg', '/p/a.jpg']"},
        {"Orbisculp.app.getExistingDirectory()", "'/d'"},
        {"Orbisculp.app.getOpenFileName()", "''"},
        {"Orbisculp.app.messageBox('hello')", "None"},
        {"type(Orbisculp.app.getCoordinateSystem('Crs')) is Orbisculp.CoordinateSystem", "True"},
        {"Orbisculp.app.getCoordinateSystem(value=Orbisculp.CoordinateSystem('LOCAL')).wkt == "
         "Orbisculp.CoordinateSystem('LOCAL').wkt",
         "True"},
        {"Orbisculp.app.document", "None"},
        {"type(Orbisculp.Application()) is Orbisculp.Application", "True"},
        {"Orbisculp.app.viewpoint.width", "100"},
        {"type(Orbisculp.Viewpoint(Orbisculp.app)) is Orbisculp.Viewpoint", "True"},
        {"Orbisculp.Application.__doc__.splitlines()[0]",
         "'Application class provides access to several global application attributes, such "
         "as'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mainRepr(c.expression), c.repr) << c.expression;
    }
    // The empty strings come from the calls without a label, getInt(value=-3) and the last
    // getCoordinateSystem. The file dialogs record nothing, so they leave no gap.
    EXPECT_THAT(handler->labels,
                ::testing::ElementsAre("Count", "", "Scale", "Name", "hello", "Crs", ""));
    EXPECT_TRUE(handler->offeredValid);  // the default offered is WGS 84, a valid system

    handler->answer = false;  // the user cancels every prompt
    for (const char* expression :
         {"Orbisculp.app.getInt()", "Orbisculp.app.getFloat()", "Orbisculp.app.getString()",
          "Orbisculp.app.getCoordinateSystem()"}) {
        EXPECT_EQ(mainRepr(expression), "None") << expression;
    }
}

TEST_F(Application, OpenCLDevicesAreDictsWithTheirKeys) {
    // Loading an OpenCL runtime may install its own SIGINT handler (PoCL does); the program's
    // disposition is put back so later tests of this binary see the program's own.
    struct sigaction before = {};
    // With a null second argument sigaction changes nothing and only reads the current
    // disposition.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    // The loop also passes on a machine without devices, where the list is empty. The keys are in
    // sorted order, which puts the three numeric ones first, hence keys[:3].
    EXPECT_EQ(run("devices = Orbisculp.app.enumOpenCLDevices()\n"
                  "assert type(devices) is list\n"
                  "keys = ['clock', 'compute_units', 'mem_size', 'name', 'vendor', 'version']\n"
                  "for d in devices:\n"
                  "    assert sorted(d) == keys, d\n"
                  "    assert all(type(d[k]) is int and d[k] >= 0 for k in keys[:3]), d\n"),
              "");
    // Reached even if the script above fails, because EXPECT_EQ continues the test; an ASSERT
    // there would return and leave the foreign handler installed.
    sigaction(SIGINT, &before, nullptr);
}

TEST_F(Application, RefusedArgumentsCallNothing) {
    // Each row is refused at a different point: by the argument parser, by Python's own calling
    // rules (the keyword `hint`, the attribute without a setter), or by a check in the method. The
    // error text is only searched for the given part.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"Orbisculp.app.getCoordinateSystem(value=5)", "TypeError"},
        {"Orbisculp.app.messageBox()", "messageBox()"},
        {"Orbisculp.app.getOpenFileName(hint='x')", "TypeError"},
        {"Orbisculp.app.gpu_mask = 'a'", "TypeError: integer value expected"},
        {"Orbisculp.app.gpu_mask = 1.0", "TypeError: integer value expected"},
        {"del Orbisculp.app.cpu_cores_inactive", "TypeError: integer value expected"},
        {"Orbisculp.app.addMenuItem('Tools/Hello', 5)",
         "TypeError: func parameter must be callable"},
        {"Orbisculp.app.addMenuItem('Tools/Hello')", "addMenuItem()"},
        {"Orbisculp.app.captureModelView(mode='Shaded')", "ValueError: incorrect mode"},
        {"Orbisculp.app.version = '2'", "AttributeError"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(run(c.code), HasSubstr(c.error)) << c.code;
    }
    // The refused calls must leave no trace: no prompt shown, no capture made, no menu entry added
    // and the mask still at its initial 0.
    EXPECT_TRUE(handler->labels.empty());
    EXPECT_TRUE(handler->captures.empty());
    EXPECT_TRUE(handler->menu.entries().empty());
    EXPECT_EQ(handler->mask, 0u);
}

TEST_F(Application, SettingsKeepTheLow32BitsAndReadSigned) {
    EXPECT_EQ(run("Orbisculp.app.gpu_mask = 5"), "");
    EXPECT_EQ(handler->mask, 5u);
    // Bit 32 is cut off and 3 remains; no OverflowError is raised.
    EXPECT_EQ(run("Orbisculp.app.gpu_mask = (1 << 32) + 3"), "");
    EXPECT_EQ(handler->mask, 3u);
    // Set on the host directly, to test the read alone. Bit 31 is the sign: 0x80000001 is
    // 2147483649, and minus 2^32 that is -2147483647.
    handler->mask = 0x80000001u;
    EXPECT_EQ(mainRepr("Orbisculp.app.gpu_mask"), "-2147483647");
    EXPECT_EQ(run("Orbisculp.app.cpu_cores_inactive = -2"), "");
    EXPECT_EQ(handler->cores, -2);
    EXPECT_EQ(mainRepr("Orbisculp.app.cpu_cores_inactive"), "-2");
}

TEST_F(Application, DocumentReadsAreNewObjectsOfTheHostsWorkspace) {
    handler->workspace = std::make_shared<Workspace>();
    EXPECT_EQ(mainRepr("type(Orbisculp.app.document) is Orbisculp.Document"), "True");
    // Both objects are alive during the comparison, so they cannot be told apart merely by a
    // reused address: two reads really made two objects.
    EXPECT_EQ(mainRepr("Orbisculp.app.document is not Orbisculp.app.document"), "True");
}

TEST_F(Application, ViewpointReadsTheModelView) {
    handler->hasView = true;
    handler->view.fov = 45;
    handler->view.width = 640;
    EXPECT_EQ(mainRepr("(Orbisculp.app.viewpoint.fov, Orbisculp.app.viewpoint.width)"),
              "(45.0, 640)");
    // Neither the Application nor the Viewpoint outlives the statement, yet the new value arrives
    // in the host's view, so a viewpoint writes through to the host.
    EXPECT_EQ(run("Orbisculp.Viewpoint(Orbisculp.Application()).fov = 20"), "");
    EXPECT_EQ(handler->view.fov, 20);
    EXPECT_THAT(run("Orbisculp.Viewpoint(5)"), HasSubstr("TypeError"));
}

TEST_F(Application, CaptureMapsModesAndFlags) {
    // The third number shows the flags: 4 for transparent, which is on by default, 2 for hidden
    // items and 6 for both. The row with [1] checks that any true object counts, and the one with
    // positional arguments checks their order.
    const struct {
        const char* arguments;
        std::vector<int32_t> call;  // width, height, flags, data source, display mode
    } cases[] = {
        {"", {-1, -1, 4, -1, -1}},
        {"mode=''", {-1, -1, 4, -1, -1}},
        {"200, 100, False, True, 'TiePoints'", {200, 100, 2, 0, -1}},
        {"transparent=0, mode='ShadedModel'", {-1, -1, 0, 2, 1}},
        {"hide_items=[1], mode='SolidModel'", {-1, -1, 6, 2, 2}},
        {"mode='WireframeModel'", {-1, -1, 4, 2, 4}},
        {"mode='TexturedModel'", {-1, -1, 4, 2, 5}},
        {"mode='TiledModel'", {-1, -1, 4, 3, -1}},
    };
    for (const auto& c : cases) {
        // Cleared for each row so that index 0 is this row's call.
        handler->captures.clear();
        const std::string call = std::string("Orbisculp.app.captureModelView(") + c.arguments + ")";
        // The lambda binds the image to a name, so three properties are read from a single
        // capture; writing the call three times would record three.
        EXPECT_EQ(
            mainRepr("(lambda i: (type(i) is Orbisculp.Image, i.width, i.height))(" + call + ")"),
            "(True, 3, 2)")
            << call;
        // An ASSERT, because the next line reads element 0 and must not run on an empty vector.
        ASSERT_EQ(handler->captures.size(), 1u) << call;
        EXPECT_EQ(handler->captures[0], c.call) << call;
    }
}

TEST_F(Application, MenuItemOfADroppedApplicationStillRuns) {
    // The Application object is a temporary that nothing refers to after its statement, and
    // gc.collect() also clears any reference cycle that might hold it. The doubled and trailing
    // slashes in the path check that empty parts are dropped.
    ASSERT_EQ(run("import gc\n"
                  "menu_hits = []\n"
                  "Orbisculp.Application().addMenuItem('Tools//Hello/', lambda: "
                  "menu_hits.append(1), 'Ctrl+H')\n"
                  "Orbisculp.app.addMenuSeparator('Tools')\n"
                  "gc.collect()\n"),
              "");
    const std::vector<testing::PyMenuEntry>& entries = handler->menu.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_THAT(entries[0].path, ::testing::ElementsAre("Tools", "Hello"));
    EXPECT_EQ(entries[0].shortcut, "Ctrl+H");
    // The Application object is gone: the menu entry is the action's only owner now. With a
    // borrowed pointer the trigger below would call a destroyed action.
    EXPECT_EQ(entries[0].action.use_count(), 1);
    EXPECT_TRUE(handler->menu.trigger(0));
    // A second run shows that an entry is not used up by being chosen; together the two give the
    // two hits checked at the end.
    EXPECT_TRUE(handler->menu.trigger(0));
    EXPECT_FALSE(handler->menu.trigger(1));  // a separator
    // Index 2 is past the last of the two entries and is refused like the separator.
    EXPECT_FALSE(handler->menu.trigger(2));
    EXPECT_EQ(mainRepr("menu_hits"), "[1, 1]");
}

TEST_F(Application, RaisingMenuCallableLeavesNoPendingException) {
    ASSERT_EQ(run("def failing_item():\n"
                  "    raise ValueError('menu boom')\n"
                  "def exiting_item():\n"
                  "    raise SystemExit(3)\n"
                  "Orbisculp.app.addMenuItem('Tools/Fail', failing_item)\n"
                  "Orbisculp.app.addMenuItem('Tools/Exit', exiting_item)\n"),
              "");
    ASSERT_EQ(handler->menu.entries().size(), 2u);
    // Created after the menu items are added, so it holds only what the triggers print.
    LogCapture log;
    // True says that the entry had an action to run, not that the callable succeeded;
    // lastRunSucceeded() tells the latter.
    EXPECT_TRUE(handler->menu.trigger(0));
    // An exception left pending would surface in some later, unrelated Python call.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_THAT(log.err(), HasSubstr("ValueError: menu boom"));
    // The cast is valid because addMenuItem makes its actions as PyActionInstance.
    EXPECT_FALSE(
        static_cast<PyActionInstance&>(*handler->menu.entries()[0].action).lastRunSucceeded());
    EXPECT_TRUE(handler->menu.trigger(1));  // SystemExit from a menu item ends nothing
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // A plain evaluation shows that the interpreter still works after the SystemExit.
    EXPECT_EQ(mainRepr("1 + 1"), "2");
}

// Not a fixture test, so it installs and removes its handler itself.
TEST(ApplicationOnANode, PromptsReadTheTerminalAndInterfaceRequestsDoNothing) {
    // One word for each prompt in turn: 7, 2.5 and `word` are accepted, while `x` is no integer,
    // so the fourth prompt gives None and not its default of 3.
    std::istringstream in("7 2.5 word x");
    bool quit = false;
    startedHost().setHandler(std::make_shared<PyHandlerConsole>(in, [&] { quit = true; }));
    LogCapture log;
    EXPECT_EQ(mainRepr("(Orbisculp.app.getInt('Count'), Orbisculp.app.getFloat('Scale'), "
                       "Orbisculp.app.getString('Name'), Orbisculp.app.getInt('Bad', 3))"),
              "(7, 2.5, 'word', None)");
    // Each label is printed on a line of its own, that of the failed prompt included.
    EXPECT_EQ(log.out(), "Count\nScale\nName\nBad\n");
    EXPECT_EQ(mainRepr("Orbisculp.app.version"), "'1.2.6'");
    // The console host has no model view, so the image is empty.
    EXPECT_EQ(mainRepr("Orbisculp.app.captureModelView().width"), "0");
    EXPECT_EQ(mainRepr("Orbisculp.app.addMenuItem('Tools/Hello', print)"), "None");
    EXPECT_EQ(mainRepr("Orbisculp.app.viewpoint.fov"), "30.0");
    EXPECT_EQ(mainRepr("Orbisculp.app.quit()"), "None");
    EXPECT_TRUE(quit);
    // The handler refers to the local stream and flag, so it is dropped before they go out of
    // scope.
    PyInterpreter::instance().setHandler(nullptr);
    EXPECT_EQ(mainRepr("Orbisculp.app.version"), "<error>");  // RuntimeError "Null handler"
}

}  // namespace application_test
}  // namespace orb
