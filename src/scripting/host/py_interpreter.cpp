#include "scripting/host/py_interpreter.h"

#include <Python.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/address_sanitizer.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "scripting/host/console_types.h"
#include "scripting/host/module_init.h"
#include "scripting/host/py_stdout.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/script_output.h"

namespace orb {

namespace {

// Sets sys.argv to the texts; false with the exception set on failure.
bool setArgv(const std::vector<std::string>& arguments) {
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        return false;
    }
    for (const std::string& argument : arguments) {
        PyObject* item = PyUnicode_DecodeFSDefaultAndSize(argument.data(),
                                                          static_cast<Py_ssize_t>(argument.size()));
        if (item == nullptr || PyList_Append(list, item) != 0) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return false;
        }
        Py_DECREF(item);
    }
    const bool ok = PySys_SetObject("argv", list) == 0;
    Py_DECREF(list);
    return ok;
}

// The code of a pending SystemExit, which is cleared: None is 0, an int is itself, anything
// else is printed to sys.stderr and gives 1 (the interpreter's own rule, without ending the
// process as its own handling would).
int takeSystemExit() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    int exitCode = 0;
    PyObject* code = value != nullptr ? PyObject_GetAttrString(value, "code") : nullptr;
    if (code == nullptr) {
        PyErr_Clear();
    } else if (code != Py_None) {
        if (PyLong_Check(code)) {
            exitCode = static_cast<int>(PyLong_AsLong(code));
            if (PyErr_Occurred()) {
                PyErr_Clear();
                exitCode = 1;
            }
        } else {
            PyObject* text = PyObject_Str(code);
            const char* bytes = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
            PyObject* err = PySys_GetObject("stderr");  // borrowed
            if (bytes != nullptr && err != nullptr) {
                PyObject* r =
                    PyObject_CallMethod(err, "write", "s", (std::string(bytes) + "\n").c_str());
                Py_XDECREF(r);
            }
            Py_XDECREF(text);
            PyErr_Clear();
            exitCode = 1;
        }
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return exitCode;
}

// Prints the pending exception with its traceback to sys.stderr and clears it; the exit code of
// the run. A SystemExit is not printed and never ends the process.
int reportPendingError() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        return takeSystemExit();
    }
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
    PyErr_Print();
    return interrupted ? kInterruptedExitCode : 1;
}

// What `python3 FILE` sets for a script: __file__ in its namespace, and its folder first on
// sys.path (so that modules beside it import). False with the interpreter's error set.
bool setScriptPath(PyObject* globals, const std::string& path) {
    PyObject* name = PyUnicode_DecodeFSDefault(path.c_str());
    if (name == nullptr || PyDict_SetItemString(globals, "__file__", name) != 0) {
        Py_XDECREF(name);
        return false;
    }
    Py_DECREF(name);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    PyObject* sysPath = PySys_GetObject("path");  // borrowed
    PyObject* entry = PyUnicode_DecodeFSDefault(folder.c_str());
    if (sysPath == nullptr || entry == nullptr || !PyList_Check(sysPath)) {
        Py_XDECREF(entry);
        return entry != nullptr;  // no list to add to: nothing to do
    }
    const int present = PySequence_Contains(sysPath, entry);
    const bool ok = present == 1 || (present == 0 && PyList_Insert(sysPath, 0, entry) == 0);
    Py_DECREF(entry);
    return ok;
}

// Flushes the streams a script may have written to besides the host's: Python's original
// sys.__stdout__ and sys.__stderr__ (a script that restores them after a redirection prints
// there) and whatever sys.stdout and sys.stderr are now. The interpreter is never finalised, so
// nothing else would flush their buffers before the process ends.
void flushScriptStreams() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    for (const char* name : {"stdout", "stderr", "__stdout__", "__stderr__"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed
        if (stream != nullptr && stream != Py_None) {
            PyObject* result = PyObject_CallMethod(stream, "flush", nullptr);
            Py_XDECREF(result);
            PyErr_Clear();
        }
    }
    PyErr_Restore(type, value, traceback);
}

PyObject* mainNamespace() {
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    return main != nullptr ? PyModule_GetDict(main) : nullptr;
}

// Whether the file holds a NUL byte; the file is left at its start.
bool holdsNulByte(std::FILE* file) {
    char block[65536];
    bool found = false;
    for (std::size_t got; !found && (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        found = std::memchr(block, '\0', got) != nullptr;
    }
    std::rewind(file);
    return found;
}

}  // namespace

PyInterpreter& PyInterpreter::instance() {
    static PyInterpreter* host = new PyInterpreter;  // never destroyed: the interpreter lives on
    return *host;
}

void PyInterpreter::setPythonHome(const std::string& path) {
    pythonHome_ = utf8::toWide(path);
}

void PyInterpreter::setHandler(std::shared_ptr<PyHandler> handler) {
    setPyHandler(std::move(handler));
}

void PyInterpreter::setProgramName(const std::string& path) {
    programName_ = utf8::toWide(path);
}

bool PyInterpreter::isInitialized() const {
    return Py_IsInitialized() != 0;
}

void PyInterpreter::initialize() {
    if (Py_IsInitialized()) {
        return;
    }
    if (PyImport_AppendInittab("Orbisculp", &initScriptingModule) != 0) {
        throw std::runtime_error("Can't register the Orbisculp module");
    }
    // UTF-8 mode: the program runs in the C locale, yet file names, arguments and text cross
    // between the program and Python as UTF-8.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    if constexpr (kAddressSanitizer) {
        // Python's own object allocator keeps objects in arenas of its own, which LeakSanitizer
        // does not search for pointers: everything a Python object holds would be reported as
        // leaked. The sanitizer build gives Python the C allocator, as CPython advises for such
        // tools.
        preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    }
    PyStatus preStatus = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(preStatus)) {
        throw std::runtime_error(std::string("Can't start Python: ") + (preStatus.err_msg != nullptr
                                                                            ? preStatus.err_msg
                                                                            : "unknown error"));
    }
    // Isolated: the user's Python environment variables and site folder cannot change the
    // embedded interpreter; the program keeps its own signal handling.
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    PyStatus status = PyStatus_Ok();
    if (!programName_.empty()) {
        status = PyConfig_SetString(&config, &config.program_name, programName_.c_str());
    }
    if (!PyStatus_Exception(status) && !pythonHome_.empty()) {
        status = PyConfig_SetString(&config, &config.home, pythonHome_.c_str());
    }
    if (!PyStatus_Exception(status)) {
        wchar_t* argv[] = {const_cast<wchar_t*>(programName_.c_str())};
        status = PyConfig_SetArgv(&config, 1, argv);
    }
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        throw std::runtime_error(std::string("Can't start Python: ") +
                                 (status.err_msg != nullptr ? status.err_msg : "unknown error"));
    }
    PyObject* out = PyStdout::create(LogStream::out);
    PyObject* err = PyStdout::create(LogStream::err);
    if (out == nullptr || err == nullptr || PySys_SetObject("stdout", out) != 0 ||
        PySys_SetObject("stderr", err) != 0) {
        PyErr_Clear();
        logErr() << "Can't redirect Python's output streams" << std::endl;
    } else {
        pySetHostStreams(out, err);
    }
    Py_XDECREF(out);
    Py_XDECREF(err);
    if (!runString("import Orbisculp")) {
        logErr() << "Can't import the Orbisculp module" << std::endl;
    }
}

bool PyInterpreter::finishRun(PyObject* result) {
    if (result != nullptr) {
        Py_DECREF(result);
        lastExitCode_ = 0;
        return true;
    }
    lastExitCode_ = PyErr_Occurred() ? reportPendingError() : 1;
    return lastExitCode_ == 0;
}

bool PyInterpreter::runString(const std::string& code) {
    PyObject* globals = mainNamespace();
    if (globals == nullptr) {
        return finishRun(nullptr);
    }
    return finishRun(PyRun_String(code.c_str(), Py_file_input, globals, globals));
}

bool PyInterpreter::runScript(const std::string& path, const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    if (!setArgv(arguments)) {
        return finishRun(nullptr);
    }
    // As python3 does: a folder is no script (exit 1 with its message), and a FIFO or a device
    // is refused before it is opened, as every reader refuses them.
    if (const std::string refused = nonRegularFileMessage(path); !refused.empty()) {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::path(utf8::encodeName(path)), error)) {
            logErr() << "orbisculp: can't find '__main__' module in '" << path << "'" << std::endl;
        } else {
            logErr() << refused << std::endl;
        }
        lastExitCode_ = 1;
        return false;
    }
    std::FILE* file = std::fopen(utf8::encodeName(path).c_str(), "rb");
    if (file == nullptr) {
        logErr() << "Can't open script: " << path << std::endl;
        lastExitCode_ = 1;
        return false;
    }
    // The interpreter's file reader stops at a NUL byte and runs the text before it; python3
    // refuses the whole script.
    if (holdsNulByte(file)) {
        std::fclose(file);
        PyErr_SetString(PyExc_SyntaxError, "source code cannot contain null bytes");
        return finishRun(nullptr);
    }
    PyObject* globals = mainNamespace();
    if (globals == nullptr || !setScriptPath(globals, arguments.front())) {
        std::fclose(file);
        return finishRun(nullptr);
    }
    // Not the run-any-file entry: its error printing would end the process on SystemExit.
    const bool ran = finishRun(
        PyRun_FileEx(file, arguments.front().c_str(), Py_file_input, globals, globals, 1));
    flushScriptStreams();
    return ran;
}

bool PyInterpreter::runScriptFile(const std::string& path) {
    return runScript(path, {path});
}

bool PyInterpreter::runScriptCommand(const std::string& path, const std::string& text) {
    std::vector<std::string> arguments = splitScriptArguments(text);
    arguments.insert(arguments.begin(), path);
    return runScript(path, arguments);
}

void PyInterpreter::releaseLock() {
    if (savedThread_ == nullptr && Py_IsInitialized() && PyGILState_Check()) {
        savedThread_ = PyEval_SaveThread();
    }
}

void PyInterpreter::reacquireLock() {
    if (savedThread_ != nullptr) {
        PyEval_RestoreThread(static_cast<PyThreadState*>(savedThread_));
        savedThread_ = nullptr;
    }
}

PyInterpreter::ScopedLock::ScopedLock() : state_(static_cast<int>(PyGILState_Ensure())) {}

PyInterpreter::ScopedLock::~ScopedLock() {
    PyGILState_Release(static_cast<PyGILState_STATE>(state_));
}

void PyInterpreter::releaseObject(PyObject* object) {
    Py_XDECREF(object);
}

bool PyInterpreter::callConsole(PyObject* console, const char* name) {
    PyObject* module = PyImport_ImportModule("modules.console");
    if (module == nullptr) {
        lastExitCode_ = reportPendingError();
        return false;
    }
    PyObject* function = PyObject_GetAttrString(module, name);
    Py_DECREF(module);
    if (function == nullptr) {
        lastExitCode_ = reportPendingError();
        return false;
    }
    if (!PyCallable_Check(function)) {
        Py_DECREF(function);
        return false;
    }
    PyObject* result = PyObject_CallOneArg(function, console);
    Py_DECREF(function);
    if (result == nullptr) {
        lastExitCode_ = reportPendingError();
        return false;
    }
    Py_DECREF(result);
    return true;
}

PyObject* PyInterpreter::createConsole(PyConsoleHandler* handler) {
    (void)installConsoleModule();  // a failure is printed; init then reports the missing module
    PyObject* console = PyConsole::create(handler);
    if (console == nullptr) {
        PyErr_Print();
    }
    return console;
}

bool PyInterpreter::consoleInit(PyObject* console) {
    return callConsole(console, "init");
}
bool PyInterpreter::consoleExecute(PyObject* console) {
    return callConsole(console, "execute");
}
bool PyInterpreter::consoleAutocomplete(PyObject* console) {
    return callConsole(console, "autocomplete");
}

}  // namespace orb
