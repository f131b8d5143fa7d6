/*
 * Drives a single interpreter that lives as long as the test program: startedHost() hands every
 * caller the same PyInterpreter, so names in __main__, sys.path entries and loaded modules outlast
 * the test that made them. Most tests run Python code through the host, read what it wrote from a
 * LogCapture, and look at the state inside with mainRepr, which evaluates one expression in
 * __main__. The splitting of script arguments is tested at the end without the interpreter.
 */
#include "scripting/host/py_interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "foundation/address_sanitizer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/host/testing/host_session.h"

#if ORB_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace orb {
namespace py_interpreter_test {

using orb::ScratchDirectory;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::mainRepr;
using ::testing::Not;
using testing::startedHost;

TEST(PyInterpreter, StringsShareOneMainNamespaceWithOrbisculpImported) {
    PyInterpreter& host = startedHost();
    LogCapture log;
    EXPECT_TRUE(host.runString("shared_value = 41"));
    // Sees shared_value only because both strings run in the same namespace, and Orbisculp without
    // an import of its own.
    EXPECT_TRUE(host.runString("print(shared_value + 1, Orbisculp.__name__)"));
    EXPECT_EQ(log.out(), "42 Orbisculp\n");
    EXPECT_EQ(host.lastExitCode(), 0);
    // A failed assert raises, so the result of runString carries the verdict of the Python check.
    EXPECT_TRUE(host.runString("import Orbisculp as again\nassert again is Orbisculp"));
}

TEST(PyInterpreter, StartsIgnoringTheEnvironmentAndWithoutSignalHandlers) {
    startedHost();
    EXPECT_EQ(mainRepr("__import__('sys').flags.ignore_environment"), "1");
    EXPECT_EQ(mainRepr("__import__('sys').flags.no_user_site"), "1");
    // Text crosses as UTF-8 also in the C locale the program runs in.
    EXPECT_EQ(mainRepr("__import__('sys').getfilesystemencoding()"), "'utf-8'");
    // The program keeps its own handling of Ctrl+C: starting Python installed no handler (a
    // script that imports the signal module takes SIGINT over, as Python always does).
    struct sigaction current = {};
    // With a null new action sigaction only reads the current one. The default is found here only
    // while nothing earlier in the process has imported signal.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// Python's objects live where LeakSanitizer searches in a sanitizer build, GCC's or clang's: what
// the live objects hold, as the holders of the host's output streams, is not reported as leaked.
TEST(PyInterpreter, WhatLiveObjectsHoldIsNoLeakUnderTheSanitizer) {
#if ORB_ADDRESS_SANITIZER
    startedHost();
    // Unlike the plain leak check, the recoverable one returns nonzero on a leak and lets the
    // program go on.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "a check of the sanitizer build";
#endif
}

TEST(PyInterpreter, OutputAndErrorsReachTheLogThroughPyStdout) {
    PyInterpreter& host = startedHost();
    LogCapture log;
    // The import also leaves sys in __main__. The mainRepr calls below need it there, as they
    // evaluate expressions and cannot run an import statement.
    EXPECT_TRUE(host.runString("import sys\nprint('to out')\nprint('to err', file=sys.stderr)"));
    EXPECT_EQ(log.out(), "to out\n");
    EXPECT_EQ(log.err(), "to err\n");
    EXPECT_EQ(mainRepr("type(sys.stdout).__name__"), "'PyStdout'");
    EXPECT_EQ(mainRepr("sys.stdout.flush()"), "None");
    // Python resolves the escape to one character, which arrives in the log as the two bytes C3
    // A9. The result is None, where Python's own text files return a count.
    EXPECT_EQ(mainRepr("sys.stdout.write('x\\u00e9')"), "None");
    EXPECT_EQ(log.out(), "to out\nx\xc3\xa9");
    // Only write and flush; other file attributes are missing.
    log.clear();
    EXPECT_FALSE(host.runString("sys.stdout.encoding"));
    EXPECT_THAT(log.err(), HasSubstr("AttributeError"));
    EXPECT_FALSE(host.runString("sys.stdout.write(5)"));
    EXPECT_THAT(log.err(), HasSubstr("TypeError"));
    // A stream a script makes writes nothing.
    log.clear();
    EXPECT_TRUE(host.runString("s = type(sys.stdout)()\ns.write('lost')\ns.flush()"));
    EXPECT_EQ(log.all(), "");
}

TEST(PyInterpreter, ScriptFilesRunWithTheirArgumentsAndReportFailures) {
    PyInterpreter& host = startedHost();
    ScratchDirectory dir;
    const std::string script =
        dir.write("args.py", "import sys\nprint(repr(sys.argv))\nfrom_script = len(sys.argv)\n");
    LogCapture log;
    // The host gets a "b c"  d\"e "" with spaces at the end: the quotes keep b c together, the
    // escaped quote stays in d"e, and the empty pair adds nothing. With the script's path first
    // that makes 4 entries in sys.argv.
    ASSERT_TRUE(host.runScriptCommand(script, "a \"b c\"  d\\\"e \"\"  "));
    EXPECT_EQ(log.out(), "['" + script + "', 'a', 'b c', 'd\"e']\n");
    EXPECT_EQ(mainRepr("from_script"), "4");  // the main namespace keeps the script's names

    log.clear();
    ASSERT_TRUE(host.runScriptCommand(script, "\xc3\xa9t\xc3\xa9"));
    // Compared inside Python, so the result does not depend on how repr() would show the accented
    // letters.
    EXPECT_EQ(mainRepr("sys.argv[1] == '\\u00e9t\\u00e9'"), "True");

    log.clear();
    ASSERT_TRUE(host.runScriptFile(script));
    EXPECT_EQ(log.out(), "['" + script + "']\n");

    // Uncaught exception: traceback naming the script on the error stream.
    const std::string failing = dir.write("fail.py", "x = 1\nraise ValueError('broken here')\n");
    log.clear();
    EXPECT_FALSE(host.runScriptFile(failing));
    EXPECT_EQ(host.lastExitCode(), 1);
    EXPECT_THAT(log.err(), HasSubstr("fail.py\", line 2"));
    EXPECT_THAT(log.err(), HasSubstr("ValueError: broken here"));

    log.clear();
    EXPECT_FALSE(host.runScriptFile(dir / "missing.py"));
    // Equality, not a substring: the message stands alone, without a traceback.
    EXPECT_EQ(log.err(), "Can't open script: " + (dir / "missing.py") + "\n");

    // No arguments: nothing happens, sys.argv is kept.
    const std::string argvBefore = mainRepr("sys.argv");
    EXPECT_FALSE(host.runScript(script, {}));
    EXPECT_EQ(mainRepr("sys.argv"), argvBefore);
}

TEST(PyInterpreter, SystemExitEndsTheScriptNotTheProgram) {
    PyInterpreter& host = startedHost();
    ScratchDirectory dir;
    // What a run must return, leave as exit code and write to the error stream; err is checked for
    // the run as a file only.
    struct Case {
        const char* code;
        bool ok;
        int exitCode;
        const char* err;
    };
    // A number becomes the exit code, no value counts as 0, and a text is written to the error
    // stream with code 1. The 0 expected right after the 3 shows that a successful run resets the
    // code. The last two rows need exit and quit without an import.
    const Case cases[] = {
        {"import sys\nsys.exit(3)\nprint('after')", false, 3, ""},
        {"import sys\nsys.exit(0)", true, 0, ""},
        {"raise SystemExit", true, 0, ""},
        {"import sys\nsys.exit('bye now')", false, 1, "bye now\n"},
        {"exit(7)", false, 7, ""},
        {"quit()", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string path = dir.write("exit.py", c.code);
        LogCapture log;
        EXPECT_EQ(host.runScriptFile(path), c.ok);
        EXPECT_EQ(host.lastExitCode(), c.exitCode);
        EXPECT_EQ(log.err(), c.err);
        EXPECT_THAT(log.out(), Not(HasSubstr("after")));
        // The same code as a string, run after the log checks because whatever it writes is added
        // to the same capture.
        EXPECT_EQ(host.runString(c.code), c.ok);
        EXPECT_EQ(host.lastExitCode(), c.exitCode);
    }
    // Still running.
    EXPECT_TRUE(host.runString("assert 1 + 1 == 2"));
}

TEST(PyInterpreter, ConsoleFunctionsComeFromTheConsoleModule) {
    PyInterpreter& host = startedHost();
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "modules");
    dir.write("modules/__init__.py", "");
    // One function that leaves a trace, one that exits, and one name that cannot be called.
    dir.write("modules/console.py",
              "def init(console):\n    console.append('init')\n"
              "def execute(console):\n    raise SystemExit(2)\n"
              "autocomplete = 'not callable'\n");
    LogCapture log;
    // A list is enough of a console here, since init only appends to it. This reference is the
    // test's own until releaseObject below.
    PyObject* console = PyList_New(0);
    EXPECT_FALSE(host.consoleInit(console));  // not on sys.path yet
    EXPECT_THAT(log.err(), HasSubstr("ModuleNotFoundError"));
    // mainRepr turns the path into a quoted Python literal that can stand in the code.
    ASSERT_TRUE(
        host.runString("import sys\nsys.path.insert(0, " + mainRepr("'" + dir.path() + "'") + ")"));
    log.clear();
    // The failed import above left no module behind, so this call searches again and finds the
    // package.
    EXPECT_TRUE(host.consoleInit(console));
    EXPECT_EQ(PyList_Size(console), 1);
    EXPECT_FALSE(host.consoleExecute(console));  // exit() in the console keeps the program
    EXPECT_EQ(host.lastExitCode(), 2);
    EXPECT_FALSE(host.consoleAutocomplete(console));
    // Nothing since the clear has written: neither the exit nor the autocomplete that is not
    // callable leaves a message.
    EXPECT_EQ(log.all(), "");
    host.releaseObject(console);
    host.releaseObject(nullptr);
    // Undoes the changes to the shared interpreter; a later import of modules.console would
    // otherwise get this one from sys.modules.
    EXPECT_TRUE(
        host.runString("sys.path.pop(0)\nsys.modules.pop('modules.console')\n"
                       "sys.modules.pop('modules')"));
}

TEST(PyInterpreter, AnotherThreadRunsPythonWhileTheLockIsReleased) {
    PyInterpreter& host = startedHost();
    LogCapture log;
    ASSERT_TRUE(host.runString("import threading\nstarter = threading.get_ident()"));
    // Without this the worker would wait for the lock while this thread waits in join(), and
    // neither would go on.
    host.releaseLock();
    bool ran = false;
    std::thread worker([&] {
        PyInterpreter::ScopedLock lock;
        ran = host.runString("assert threading.get_ident() != starter\nprint('from worker')");
    });
    // Joined before ran is read, so the plain bool needs no synchronisation.
    worker.join();
    host.reacquireLock();
    host.reacquireLock();  // unpaired: nothing
    EXPECT_TRUE(ran);
    EXPECT_EQ(log.out(), "from worker\n");
    EXPECT_TRUE(host.runString("assert threading.get_ident() == starter"));
}

TEST(SplitScriptArguments, FollowsQuotesAndEscapedQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
    };
    // A backslash escapes only a quote and is otherwise kept, as in back\slash and end\. Quotes
    // group without ending a word, so pre"mid dle"post is one argument; an empty pair gives none,
    // and an open quote runs to the end of the text.
    const Case cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x  y", {"x", "y"}},
        {"x \t y   ", {"x", "y"}},
        {"say\\\"hi\\\"", {"say\"hi\""}},
        {"\"\" a \"\"", {"a"}},
        {"pre\"mid dle\"post", {"premid dlepost"}},
        {"back\\slash end\\", {"back\\slash", "end\\"}},
        {"\"open quote", {"open quote"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitScriptArguments(c.text), c.arguments) << c.text;
    }
}

}  // namespace py_interpreter_test
}  // namespace orb
