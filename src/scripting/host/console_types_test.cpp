/*
 * Drives the Console type and the shipped console module from Python code run in a started
 * interpreter, with a recording handler in place of a widget. The tests share that interpreter and
 * its main namespace, so those that bind a console delete the name again, and those that load the
 * console module remove it from sys.modules. Each bound console is detached before its handler
 * goes out of scope, as the object only borrows it.
 */
#include "scripting/host/console_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scripting/host/py_interpreter.h"
#include "scripting/host/testing/host_session.h"

namespace orb {
namespace console_types_test {

using testing::mainRepr;
using testing::startedHost;

// A widget stand-in: keeps what the console module set and appended.
class RecordingConsole : public PyConsoleHandler {
  public:
    void append(const std::string& text, int type) override { appended.emplace_back(text, type); }
    void setPrompt(const std::string& text) override { prompt_ = text; }
    std::string prompt() override { return prompt_; }
    void setCommand(const std::string& text) override {
        command_ = text;
        // The cursor moves to the end with each new command. The size counts bytes, which equals
        // characters for the ASCII commands used here.
        cursor_ = int32_t(text.size());
    }
    std::string command() override { return command_; }
    void setCursor(int32_t position) override { cursor_ = position; }
    int32_t cursor() override { return cursor_; }

    std::vector<std::pair<std::string, int>> appended;
    std::string prompt_;
    std::string command_;
    int32_t cursor_ = 0;
};

// Binds a new Console object for `handler` to the name `c` in the main namespace.
void bindConsole(PyInterpreter& host, RecordingConsole& handler, PyObject*& object) {
    // Handed back through a parameter because the ASSERT macros return without a value and so need
    // a void function.
    object = host.createConsole(&handler);
    ASSERT_NE(object, nullptr);
    // Both calls give borrowed references, so nothing is released. Storing the object in the
    // dictionary adds a reference of its own, which is why a test has to delete `c` as well as
    // release the object.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    ASSERT_EQ(PyDict_SetItemString(globals, "c", object), 0);
}

// The text of the exception `statement` raises, as "Type: message"; "none" when it raises none.
std::string raised(const std::string& statement) {
    // The statement is indented into the try block as it stands, so it must fit on one line.
    // SystemExit would pass through, since it does not derive from Exception.
    const std::string code = "try:\n    " + statement +
                             "\n    _r = 'none'\nexcept Exception as e:\n"
                             "    _r = type(e).__name__ + ': ' + str(e)\n";
    EXPECT_TRUE(startedHost().runString(code));
    const std::string repr = mainRepr("_r");
    // The repr of a str carries a quote at each end: 'none' in quotes becomes none. Cutting by
    // position also works for the append message, which contains single quotes and is therefore
    // shown in double ones.
    return repr.size() >= 2 ? repr.substr(1, repr.size() - 2) : repr;
}

TEST(ConsoleType, AttributesReachTheWidgetAndRefuseWrongTypes) {
    PyInterpreter& host = startedHost();
    RecordingConsole widget;
    PyObject* object = nullptr;
    bindConsole(host, widget, object);
    // The cursor is set last, since setting the command has just moved it to 3.
    ASSERT_TRUE(host.runString("c.prompt = '>>> '\nc.command = 'abc'\nc.cursor = 1"));
    EXPECT_EQ(widget.prompt_, ">>> ");
    EXPECT_EQ(widget.command_, "abc");
    EXPECT_EQ(widget.cursor_, 1);
    EXPECT_EQ(mainRepr("(c.prompt, c.command, c.cursor, c.console)"), "('>>> ', 'abc', 1, None)");
    ASSERT_TRUE(host.runString("c.console = [1]"));
    EXPECT_EQ(mainRepr("c.console"), "[1]");
    const std::pair<const char*, const char*> cases[] = {
        {"c.prompt = 3", "TypeError: invalid argument"},
        {"c.command = None", "TypeError: invalid argument"},
        {"c.cursor = '1'", "TypeError: invalid argument"},
        {"c.cursor = 2**31", "OverflowError: value out of range"},
        {"c.cursor = 2**31 - 1", "none"},
        {"c.append('', 'OUTPUT')", "TypeError: expected 2 string arguments"},
        {"c.append('x')", "TypeError: expected 2 string arguments"},
        {"c.append('x', 1)", "TypeError: expected 2 string arguments"},
        {"c.append('x', 'output')",
         "TypeError: expected type to be in ['INPUT', 'OUTPUT', 'INFO', 'ERROR']"},
        {"c.append('x', 'ERROR')", "none"},
    };
    for (const auto& [statement, message] : cases) {
        EXPECT_EQ(raised(statement), message) << statement;
    }
    // Of the append calls above only the last was valid, so a single entry shows that the refused
    // ones never reached the widget.
    ASSERT_EQ(widget.appended.size(), 1u);
    EXPECT_EQ(widget.appended[0], (std::pair<std::string, int>{"x", 3}));
    PyConsole::detach(object);
    // The name `c` still holds the object here, so this is the case of Python code keeping a
    // console whose widget is gone.
    EXPECT_EQ(raised("c.prompt"), "RuntimeError: Console is closed");
    EXPECT_EQ(raised("c.append('x', 'INFO')"), "RuntimeError: Console is closed");
    EXPECT_EQ(raised("type(c)().command"), "RuntimeError: Console is closed") << "no widget";
    ASSERT_TRUE(host.runString("del c"));
    host.releaseObject(object);
}

TEST(ConsoleType, TheShippedModuleRunsACommandAndShowsItsOutput) {
    PyInterpreter& host = startedHost();
    RecordingConsole widget;
    PyObject* object = nullptr;
    bindConsole(host, widget, object);
    ASSERT_TRUE(host.consoleInit(object));
    EXPECT_EQ(widget.prompt_, ">>> ");
    widget.setCommand("print(6 * 7)");
    ASSERT_TRUE(host.consoleExecute(object));
    // print writes the text and the line end separately, and each write becomes one append, so the
    // number of entries is only bounded from below.
    ASSERT_GE(widget.appended.size(), 2u);
    EXPECT_EQ(widget.appended[0], (std::pair<std::string, int>{">>> print(6 * 7)\n", 0}));
    EXPECT_EQ(widget.appended[1], (std::pair<std::string, int>{"42", 1}));
    EXPECT_EQ(widget.command_, "");
    // A block continues with the secondary prompt; an error shows in the error colour.
    widget.appended.clear();
    // The block takes three calls: the header and the body each leave it open, and the empty line
    // closes and runs it.
    widget.setCommand("for i in range(2):");
    ASSERT_TRUE(host.consoleExecute(object));
    EXPECT_EQ(widget.prompt_, "... ");
    widget.setCommand("    print(i)");
    ASSERT_TRUE(host.consoleExecute(object));
    widget.setCommand("");
    ASSERT_TRUE(host.consoleExecute(object));
    EXPECT_EQ(widget.prompt_, ">>> ");
    widget.appended.clear();
    widget.setCommand("1 / 0");
    ASSERT_TRUE(host.consoleExecute(object));
    bool error = false;
    for (const auto& [text, type] : widget.appended) {
        // A traceback may arrive in several pieces, so it is enough that one of them, of type 3,
        // names the exception.
        error = error || (type == 3 && text.find("ZeroDivisionError") != std::string::npos);
    }
    EXPECT_TRUE(error);
    // exit() ends the command only.
    widget.setCommand("exit(3)");
    // The call succeeds because execute catches SystemExit and treats the command as complete,
    // which brings back the primary prompt.
    EXPECT_TRUE(host.consoleExecute(object));
    EXPECT_EQ(widget.prompt_, ">>> ");
    // Completion of a unique name.
    ASSERT_TRUE(host.runString("zz_console_value = 1"));
    // setCommand leaves the cursor at 12, the end of the word, and completion works on the word
    // before the cursor. With one match the whole name replaces it, and the cursor lands at 0 +
    // 16.
    widget.setCommand("zz_console_v");
    ASSERT_TRUE(host.consoleAutocomplete(object));
    EXPECT_EQ(widget.command_, "zz_console_value");
    EXPECT_EQ(widget.cursor_, 16);
    // Unbinds the local widget first; the script below then drops the name and both module
    // entries, so that a later import starts afresh.
    PyConsole::detach(object);
    host.releaseObject(object);
    ASSERT_TRUE(
        host.runString("import sys\ndel c\nsys.modules.pop('modules.console')\n"
                       "sys.modules.pop('modules')"));
}

// The console module's state refers back to its Console object, a cycle the collector cannot
// break through the Console type: a widget's detach lets go of the state, so a closed console
// and its interpreter are freed, not kept for the life of the process.
TEST(ConsoleType, AClosedConsoleIsFreedWithItsState) {
    PyInterpreter& host = startedHost();
    RecordingConsole widget;
    PyObject* object = nullptr;
    bindConsole(host, widget, object);
    ASSERT_TRUE(host.consoleInit(object));
    // A weak reference watches the interpreter state without keeping it alive. Once `c` is
    // deleted, the test's own reference and the one inside the state hold the console.
    ASSERT_TRUE(host.runString("import weakref\nzz_state = weakref.ref(c.console)\ndel c"));
    EXPECT_EQ(mainRepr("zz_state() is None"), "False");
    PyConsole::detach(object);
    host.releaseObject(object);
    // No collection is requested in between: dropping the state in detach is enough for reference
    // counting to free it.
    EXPECT_EQ(mainRepr("zz_state() is None"), "True");
    ASSERT_TRUE(
        host.runString("import sys\ndel zz_state\nsys.modules.pop('modules.console')\n"
                       "sys.modules.pop('modules')"));
}

TEST(ConsolePaneType, ApplicationConsoleIsANewPaneOnEveryRead) {
    startedHost();
    EXPECT_EQ(mainRepr("type(Orbisculp.app.console).__name__"), "'ConsolePane'");
    // Two reads give two distinct objects, so scripts cannot compare panes by identity.
    EXPECT_EQ(mainRepr("Orbisculp.app.console is Orbisculp.app.console"), "False");
    // paneNew ignores its arguments, so arbitrary ones are accepted.
    EXPECT_EQ(mainRepr("isinstance(Orbisculp.ConsolePane(1, x=2), Orbisculp.ConsolePane)"), "True");
    EXPECT_EQ(mainRepr("hasattr(Orbisculp, 'Console')"), "False");
}

}  // namespace console_types_test
}  // namespace orb
