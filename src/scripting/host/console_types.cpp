/*
 * Builds the Python types Orbisculp.Console and Orbisculp.ConsolePane and installs the Python
 * module that runs console commands. A command travels in a loop: the module reads it from the
 * Console's attributes, runs it, and hands echo, output and errors back through append, which
 * forwards them to the widget's handler. Each Console keeps its handler and the module's state in
 * a ConsoleHolder, and detach empties both when the widget goes away. Pane objects hold nothing
 * and go to the handler that pyRequireHandler returns.
 */
#include "scripting/host/console_types.h"

#include <limits>
#include <string>

#include "scripting/module/converters.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"

namespace orb {

// Defined out of line so that the class has one virtual function with its body in a single source
// file, which gives its vtable a fixed home.
PyConsoleHandler::~PyConsoleHandler() = default;

namespace console_slots {

// The C++ part of one Console object. It cannot be copied, because two copies would each release
// the one reference held in state. The destructor may run Python code through that release, so it
// needs the interpreter lock.
struct ConsoleHolder {
    ConsoleHolder() = default;
    ConsoleHolder(const ConsoleHolder&) = delete;
    ConsoleHolder& operator=(const ConsoleHolder&) = delete;
    ~ConsoleHolder() { Py_XDECREF(state); }

    PyConsoleHandler* handler = nullptr;  // borrowed from the widget; null once detached
    PyObject* state = nullptr;            // the console module's interpreter state (owned)
};

ConsoleHolder* holderOf(PyObject* self) {
    return pyHolderOf<ConsoleHolder>(self);
}

// The widget's handler, or null with RuntimeError when the widget is gone (or never was).
PyConsoleHandler* liveHandler(PyObject* self) {
    // Looked up anew at each access and not kept by callers, since detach can clear the handler
    // between two uses of the same object.
    ConsoleHolder* holder = holderOf(self);
    if (holder == nullptr || holder->handler == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Console is closed");
        return nullptr;
    }
    return holder->handler;
}

PyObject* consoleNew(PyTypeObject* type, PyObject*, PyObject*) {
    // The arguments are ignored and the handler stays null, so a Console made by calling the type
    // from Python exists but has no widget; PyConsole::create fills the handler in afterwards.
    return pyGuard([&] { return pyCreateWith(type, new ConsoleHolder); });
}

PyObject* getState(PyObject* self, void*) {
    // Does not go through liveHandler, so this attribute can still be read, as None, after detach.
    PyObject* state = holderOf(self)->state;
    if (state == nullptr) {
        Py_RETURN_NONE;
    }
    // A getter has to return a new reference; the holder keeps its own.
    Py_INCREF(state);
    return state;
}

int setState(PyObject* self, PyObject* value, void*) {
    ConsoleHolder* holder = holderOf(self);
    // The new value is counted and stored before the old one is released. Releasing can run a
    // finalizer that reads this attribute again, which must not find a dead object; and when both
    // are the same object, its count goes up before it goes down, so it survives.
    PyObject* old = holder->state;
    Py_XINCREF(value);  // deleting the attribute stores nothing
    holder->state = value;
    Py_XDECREF(old);
    return 0;
}

// The text of a str value; TypeError "invalid argument" for anything else (deletion included).
bool textOf(PyObject* value, std::string& text) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "invalid argument");
        return false;
    }
    const char* utf8 = PyUnicode_AsUTF8(value);
    // Happens for a str with a lone surrogate, which has no UTF-8 form; Python has already set the
    // error.
    if (utf8 == nullptr) {
        return false;
    }
    // Copied, because the buffer belongs to the str object and lives no longer than it does.
    text = utf8;
    return true;
}

PyObject* getPrompt(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        PyConsoleHandler* handler = liveHandler(self);
        return handler ? pyFromString(handler->prompt()) : nullptr;
    });
}

int setPrompt(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        std::string text;
        // The value is checked before the widget is looked up, so a wrong type raises TypeError
        // even on a closed console. The other setters keep the same order. Returning -1 tells
        // Python that an error is set.
        if (!textOf(value, text)) {
            return -1;
        }
        PyConsoleHandler* handler = liveHandler(self);
        if (handler == nullptr) {
            return -1;
        }
        handler->setPrompt(text);
        return 0;
    });
}

PyObject* getCommand(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        PyConsoleHandler* handler = liveHandler(self);
        return handler ? pyFromString(handler->command()) : nullptr;
    });
}

int setCommand(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        std::string text;
        if (!textOf(value, text)) {
            return -1;
        }
        PyConsoleHandler* handler = liveHandler(self);
        if (handler == nullptr) {
            return -1;
        }
        handler->setCommand(text);
        return 0;
    });
}

PyObject* getCursor(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        PyConsoleHandler* handler = liveHandler(self);
        return handler ? PyLong_FromLong(handler->cursor()) : nullptr;
    });
}

int setCursor(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // A null value means the attribute is being deleted. A bool passes, being a subclass of
        // int in Python, so True sets position 1.
        if (value == nullptr || !PyLong_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "invalid argument");
            return -1;
        }
        int overflow = 0;
        const long long position = PyLong_AsLongLongAndOverflow(value, &overflow);
        // The overflow flag is needed besides the range test: for an int too large for long long
        // the call returns -1, which would pass as a position. 2**31 fits long long but exceeds
        // the 32-bit maximum 2147483647 and is caught by the comparison. Negative positions within
        // range go on to the handler; the module's autocomplete raises them to 0 when it reads
        // them.
        if (overflow != 0 || position < std::numeric_limits<int32_t>::min() ||
            position > std::numeric_limits<int32_t>::max()) {
            PyErr_SetString(PyExc_OverflowError, "value out of range");  // refused, never wrapped
            return -1;
        }
        PyConsoleHandler* handler = liveHandler(self);
        if (handler == nullptr) {
            return -1;
        }
        handler->setCursor(static_cast<int32_t>(position));
        return 0;
    });
}

PyObject* append(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        // Empty strings are refused as well, which is why both write methods in the shipped module
        // skip empty text before they call append.
        const auto nonEmptyText = [](PyObject* o) {
            return PyUnicode_Check(o) && PyUnicode_GetLength(o) > 0;
        };
        // The size is tested first, so the two item reads that follow stay within the tuple. The
        // items are borrowed from it and are not released here.
        if (!PyTuple_Check(args) || PyTuple_Size(args) != 2 ||
            !nonEmptyText(PyTuple_GetItem(args, 0)) || !nonEmptyText(PyTuple_GetItem(args, 1))) {
            PyErr_SetString(PyExc_TypeError, "expected 2 string arguments");
            return nullptr;
        }
        std::string text;
        std::string type;
        if (!pyToString(PyTuple_GetItem(args, 0), text) ||
            !pyToString(PyTuple_GetItem(args, 1), type)) {
            return nullptr;
        }
        // The index in this table is the number the handler receives, so the order must agree with
        // the one documented for PyConsoleHandler::append: "INFO" gives 2, "ERROR" gives 3. The
        // comparison is case sensitive.
        static const char* const kTypes[] = {"INPUT", "OUTPUT", "INFO", "ERROR"};
        int number = -1;
        for (int i = 0; i < 4; ++i) {
            if (type == kTypes[i]) {
                number = i;
            }
        }
        if (number < 0) {
            PyErr_SetString(PyExc_TypeError,
                            "expected type to be in ['INPUT', 'OUTPUT', 'INFO', 'ERROR']");
            return nullptr;
        }
        PyConsoleHandler* handler = liveHandler(self);
        if (handler == nullptr) {
            return nullptr;
        }
        handler->append(text, number);
        Py_RETURN_NONE;
    });
}

// These tables have static storage because the method and attribute descriptors Python builds from
// them keep pointing at the entries. An all-null entry marks the end of each.
PyMethodDef consoleMethods[] = {
    {"append", append, METH_VARARGS, "append(text, type)\n\nAppends text to the console window."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef consoleGetSet[] = {
    {"console", getState, setState, "InteractiveConsole placeholder.", nullptr},
    {"prompt", getPrompt, setPrompt, "Prompt string.", nullptr},
    {"command", getCommand, setCommand, "Command string.", nullptr},
    {"cursor", getCursor, setCursor, "Cursor position.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Orbisculp.ConsolePane ---

struct PaneHolder {};

// Arguments are accepted and ignored, so a subclass may take its own without overriding __new__.
PyObject* paneNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] { return pyCreateWith(type, new PaneHolder); });
}

// The object itself is not consulted: whichever ConsolePane the call is made on, it goes to the
// handler from pyRequireHandler.
PyObject* paneClear(PyObject*, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        pyRequireHandler()->clearConsole();
        Py_RETURN_NONE;
    });
}

PyObject* paneContents(PyObject*, void*) {
    return pyGuard([&] { return pyFromString(pyRequireHandler()->consoleContents()); });
}

PyMethodDef paneMethods[] = {
    {"clear", paneClear, METH_NOARGS, "clear()\n\nClear console pane."},
    {nullptr, nullptr, 0, nullptr},
};

// With no setter in the entry, Python refuses an assignment to contents with AttributeError.
PyGetSetDef paneGetSet[] = {
    {"contents", paneContents, nullptr, "Console pane contents.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The console module shipped with the program: an InteractiveConsole per widget, running in the
// main namespace, with the command's output shown in the widget while it runs.
const char* const kConsoleModule = R"PY(
import code
import rlcompleter
import sys

import __main__


class _Writer:
    def __init__(self, console, kind):
        self._console = console
        self._kind = kind

    def write(self, text):
        if text:
            self._console.append(text, self._kind)
        return len(text)

    def flush(self):
        pass


class _Interpreter(code.InteractiveConsole):
    def __init__(self, console):
        code.InteractiveConsole.__init__(self, __main__.__dict__, "<console>")
        self._console = console

    def write(self, data):
        if data:
            self._console.append(data, "ERROR")


def init(console):
    console.console = _Interpreter(console)
    console.prompt = ">>> "
    console.command = ""


def execute(console):
    interpreter = console.console
    if not isinstance(interpreter, _Interpreter):
        init(console)
        interpreter = console.console
    line = console.command.replace("\u2029", "\n")
    console.append(console.prompt + line + "\n", "INPUT")
    saved = sys.stdout, sys.stderr
    sys.stdout = _Writer(console, "OUTPUT")
    sys.stderr = _Writer(console, "ERROR")
    try:
        more = interpreter.push(line)
    except SystemExit:
        more = False  # exit() ends the command, never the program
    finally:
        sys.stdout, sys.stderr = saved
    console.prompt = "... " if more else ">>> "
    console.command = ""


def autocomplete(console):
    command = console.command
    cursor = max(0, min(console.cursor, len(command)))
    head = command[:cursor]
    start = cursor
    while start > 0 and (head[start - 1].isalnum() or head[start - 1] in "._"):
        start -= 1
    word = head[start:]
    if not word:
        return
    completer = rlcompleter.Completer(__main__.__dict__)
    found = []
    for i in range(1000):
        match = completer.complete(word, i)
        if match is None:
            break
        found.append(match)
    if not found:
        return
    prefix = found[0]
    for match in found[1:]:
        while not match.startswith(prefix):
            prefix = prefix[:-1]
    if len(found) > 1 and prefix == word:
        console.append("  ".join(found) + "\n", "INFO")
    console.command = command[:start] + prefix + command[cursor:]
    console.cursor = start + len(prefix)
)PY";

}  // namespace console_slots

PyTypeObject* PyConsole::type() {
    using namespace console_slots;
    // The lambda runs once, on the first call; later calls return the stored pointer. Callers test
    // it for null, as building a type can fail.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ConsoleHolder>)},
            {Py_tp_doc, const_cast<char*>("Console objects")},
            {Py_tp_new, reinterpret_cast<void*>(&consoleNew)},
            {Py_tp_methods, consoleMethods},
            {Py_tp_getset, consoleGetSet},
            {0, nullptr},
        };
        // Without the base-type flag Python code cannot subclass Console. The garbage collection
        // flag is absent too, so the collector does not traverse the state reference; this is what
        // makes the release in detach necessary.
        PyType_Spec spec{"Orbisculp.Console", sizeof(PyWrapperObject), 0, Py_TPFLAGS_DEFAULT,
                         slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyObject* PyConsole::create(PyConsoleHandler* handler) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    // Calling the type runs consoleNew, so the holder exists before the handler is put in it. On
    // failure the Python error is left for the caller.
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t));
    if (object != nullptr) {
        console_slots::holderOf(object)->handler = handler;
    }
    return object;
}

PyConsoleHandler* PyConsole::cast(PyObject* object) {
    auto* holder = pyCastTo<console_slots::ConsoleHolder>(object, type());
    return holder ? holder->handler : nullptr;
}

void PyConsole::detach(PyObject* object) {
    if (auto* holder = pyCastTo<console_slots::ConsoleHolder>(object, type())) {
        // Cleared before the state, since releasing the state can run Python code; that code then
        // finds the console closed and cannot reach the departing widget. A second detach finds
        // both fields null and does nothing.
        holder->handler = nullptr;
        // The module's state refers back to this object, a cycle the collector cannot see through
        // this type: let go of it, so that a closed console is freed.
        Py_CLEAR(holder->state);
    }
}

PyTypeObject* PyConsolePane::type() {
    using namespace console_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PaneHolder>)},
            {Py_tp_doc, const_cast<char*>("ConsolePane class provides access to the console pane")},
            {Py_tp_new, reinterpret_cast<void*>(&paneNew)},
            {Py_tp_methods, paneMethods},
            {Py_tp_getset, paneGetSet},
            {0, nullptr},
        };
        // Unlike Console, this type may be subclassed from Python.
        PyType_Spec spec{"Orbisculp.ConsolePane", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyObject* PyConsolePane::create() {
    PyTypeObject* t = type();
    return t ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t)) : nullptr;
}

bool installConsoleModule() {
    // Trying the import first lets a module found on sys.path win over the shipped one. It also
    // makes a repeated call cheap, because the module is then already in sys.modules.
    if (PyObject* existing = PyImport_ImportModule("modules.console")) {
        Py_DECREF(existing);
        return true;
    }
    // The failed import left an exception set, which must not be pending during the calls below.
    // Whatever the cause of the failure, the shipped text is used next.
    PyErr_Clear();
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    // A package "modules" may be loaded although it has no console in it; it is then reused and
    // its __path__ left as it is.
    PyObject* package = PyDict_GetItemString(modules, "modules");
    if (package == nullptr) {
        package = PyImport_AddModule("modules");  // borrowed; registered in sys.modules
        if (package == nullptr) {
            PyErr_Print();
            return false;
        }
        PyObject* path = PyList_New(0);  // a package, so that "modules.console" resolves
        // PyModule_AddObject takes over the reference only when it succeeds, so the failure branch
        // has to release it. The list may be null there, hence the X form.
        if (path == nullptr || PyModule_AddObject(package, "__path__", path) != 0) {
            Py_XDECREF(path);
            PyErr_Print();
            return false;
        }
    }
    // The file name given here is the one tracebacks show for the shipped code; no such file has
    // to exist.
    PyObject* code =
        Py_CompileString(console_slots::kConsoleModule, "modules/console.py", Py_file_input);
    // Runs the text and enters the module in sys.modules under its full name.
    PyObject* module =
        code ? PyImport_ExecCodeModuleEx("modules.console", code, "modules/console.py") : nullptr;
    Py_XDECREF(code);
    if (module == nullptr) {
        PyErr_Print();
        return false;
    }
    // Two references are needed: one that PyModule_AddObject takes on success, and the one
    // released at the end.
    Py_INCREF(module);
    // Importing a submodule normally sets it as an attribute of its package; executing the code
    // directly does not, so it is done here. Failure is tolerated, because an import still finds
    // the module in sys.modules.
    const bool added = PyModule_AddObject(package, "console", module) == 0;
    if (!added) {
        Py_DECREF(module);
        PyErr_Clear();
    }
    Py_DECREF(module);
    return true;
}

}  // namespace orb
