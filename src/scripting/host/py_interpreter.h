#pragma once

// The interpreter host: the one object through which the program starts and uses its embedded
// Python 3 interpreter, with the module `Orbisculp` registered and imported, and Python's
// sys.stdout and sys.stderr carried into foundation's log (PyStdout).
//
//   PyInterpreter& python = PyInterpreter::instance();
//   python.setPythonHome(appFolder + "/python/");
//   python.setProgramName(appPath);
//   python.initialize();
//   python.runScriptCommand("/scripts/report.py", "--out \"my folder\"");
//
// Start-up: the interpreter ignores Python's environment variables and the user's site folder,
// installs no signal handlers, runs in UTF-8 mode (file names, sys.argv and text are UTF-8 in
// any locale), and is never finalised. Every script, console line and string
// runs in the one main namespace, where `Orbisculp` is already imported.
//
// Exit: a script or console function that raises SystemExit (exit(), sys.exit()) ends that
// script only; the process goes on, and lastExitCode() tells the code.
//
// Threads: instance() and the setters from any thread before initialize(); every other
// operation with the interpreter lock held by the calling thread (initialize() leaves it with the
// thread that called it; releaseLock() and ScopedLock hand it between threads). Fails: initialize()
// throws std::runtime_error when the interpreter cannot start; scripts report by result, their
// tracebacks go to sys.stderr.

#include <memory>
#include <string>
#include <vector>

// splitScriptArguments, the one splitting of a Run Script argument text (the task shares it).
#include "tasks/script_runner.h"

struct _object;  // PyObject, without the interpreter's headers

namespace orb {

class PyConsoleHandler;
class PyHandler;

// The code of a run that ended with an uncaught KeyboardInterrupt (Ctrl-C): 128 + SIGINT, what a
// shell reports for a program that Ctrl-C stopped.
inline constexpr int kInterruptedExitCode = 130;

class PyInterpreter {
  public:
    // The single host, created on the first call, never destroyed.
    static PyInterpreter& instance();

    PyInterpreter(const PyInterpreter&) = delete;
    PyInterpreter& operator=(const PyInterpreter&) = delete;

    // The interpreter's home folder (its standard library lies below it; empty: the installed
    // Python's own) and the program's path (program name and the initial sys.argv). UTF-8.
    // Effective only before initialize().
    void setPythonHome(const std::string& path);
    void setProgramName(const std::string& path);
    // Installs the host callbacks the module calls back through (scripting/module/py_handler.h):
    // the windowed handler in the interface mode, PyHandlerConsole in the node mode. Call before
    // initialize(); the handler stays installed until the process ends.
    void setHandler(std::shared_ptr<PyHandler> handler);

    // Starts the interpreter once; later calls do nothing. Throws std::runtime_error with the
    // interpreter's message when it cannot start.
    void initialize();
    bool isInitialized() const;

    // Runs the script file at `path` with sys.argv set to `arguments` (the first is also the
    // name tracebacks show). False without touching anything for empty arguments; false with
    // "Can't open script: <path>" on the error stream when the file cannot be opened; false when
    // the script ends with an uncaught exception (its traceback printed to sys.stderr) or exits
    // with a non-zero code.
    bool runScript(const std::string& path, const std::vector<std::string>& arguments);
    // runScript with the one argument `path`.
    bool runScriptFile(const std::string& path);
    // runScript with `path` followed by the arguments split from `text` (splitScriptArguments).
    bool runScriptCommand(const std::string& path, const std::string& text);
    // Runs Python statements in the main namespace; results as runScript.
    bool runString(const std::string& code);

    // The outcome of the last run: 0 when it ended normally, 1 after an uncaught exception or
    // an unopenable file, kInterruptedExitCode after an uncaught KeyboardInterrupt, the
    // SystemExit code (1 for a non-integer code, whose text is printed) when it exited.
    int lastExitCode() const { return lastExitCode_; }

    // Releases the interpreter lock that the calling thread holds (the node mode does so right
    // after initialize(), for good), and takes it back on that same thread. Unpaired calls do
    // nothing.
    void releaseLock();
    void reacquireLock();

    // Holds the interpreter lock for its lifetime on any thread, one the interpreter has never
    // seen included (a Run Script task's worker): waits while another thread holds it.
    class ScopedLock {
      public:
        ScopedLock();
        ~ScopedLock();
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

      private:
        int state_;
    };

    // Drops one reference of an object the caller owns; nothing for null.
    void releaseObject(_object* object);

    // A new Console object (scripting/host/console_types.h) bound to `handler`, borrowed until
    // the widget detaches it; "modules.console" is made importable first (the shipped module
    // unless one on sys.path replaces it). Null with the error printed to sys.stderr.
    _object* createConsole(PyConsoleHandler* handler);

    // Call "init", "execute" or "autocomplete" of the Python module "modules.console" with
    // `console` as the only argument. False when the module or the function is missing or the
    // call raises (the error printed to sys.stderr), or when the attribute is not callable
    // (nothing printed).
    bool consoleInit(_object* console);
    bool consoleExecute(_object* console);
    bool consoleAutocomplete(_object* console);

  private:
    PyInterpreter() = default;
    bool callConsole(_object* console, const char* name);
    bool finishRun(_object* result);

    void* savedThread_ = nullptr;  // the thread state releaseLock() saved
    std::wstring pythonHome_;
    std::wstring programName_;
    int lastExitCode_ = 0;
};

}  // namespace orb
