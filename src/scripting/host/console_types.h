#pragma once

// The scripting side of the interactive Python console: the back-end interface PyConsoleHandler
// through which Python code drives one console widget, the scripting type `Console` (the Python
// face of one widget, not a module attribute) and the type `Orbisculp.ConsolePane`, through
// which scripts read and clear the interface's Console pane.
//
// Console objects are made by the interpreter host for a widget (PyInterpreter::createConsole).
// The console module "modules.console" (init, execute, autocomplete, each given the Console
// object) parses, runs and echoes commands; the one shipped with the program lives in
// installConsoleModule's text and is used unless a "modules/console.py" on sys.path replaces it.
//
// Attributes of Console: `console` (any object: the module's interpreter state, None at first),
// `prompt` and `command` (str), `cursor` (int, caret position within the command), and the
// method append(text, type) with type "INPUT", "OUTPUT", "INFO" or "ERROR".
//
// Lifetime: a widget detaches its Console object before it is destroyed (PyConsole::detach),
// which also lets go of its `console` state (the module's interpreter, which refers back to the
// object: the two are freed once nothing else holds them); a Console kept by Python code after
// that raises RuntimeError "Console is closed" on every use of the widget, its `console` is
// None, and a Console made by calling its type has no widget either.
//
// Owns: a Console object owns a reference to its `console` state and borrows its handler.
// Threads: with the interpreter lock held, on the interface thread. Fails: TypeError "invalid
// argument" for a prompt, command or cursor of the wrong type, OverflowError for a cursor beyond
// 32 bits, TypeError "expected 2 string arguments" and "expected type to be in ['INPUT',
// 'OUTPUT', 'INFO', 'ERROR']" from append.

#include <Python.h>

#include <cstdint>
#include <string>

namespace orb {

// What the console module may do with one widget. Texts are UTF-8; the type of append is
// 0 input, 1 output, 2 info, 3 error; positions count characters from the command start.
class PyConsoleHandler {
  public:
    virtual ~PyConsoleHandler();
    virtual void append(const std::string& text, int type) = 0;
    virtual void setPrompt(const std::string& text) = 0;
    virtual std::string prompt() = 0;
    virtual void setCommand(const std::string& text) = 0;
    virtual std::string command() = 0;
    virtual void setCursor(int32_t position) = 0;
    virtual int32_t cursor() = 0;
};

class PyConsole {
  public:
    // The type object, built on the first call (borrowed).
    static PyTypeObject* type();
    // A new Console object bound to `handler` (new reference; the handler is borrowed and must
    // stay alive until detach). Null with the Python error set on failure.
    static PyObject* create(PyConsoleHandler* handler);
    // The handler of a Console object; null for another object, or once detached.
    static PyConsoleHandler* cast(PyObject* object);
    // Unbinds the object from its handler (the widget is going away) and drops its `console`
    // state; nothing for null.
    static void detach(PyObject* object);
};

class PyConsolePane {
  public:
    static PyTypeObject* type();
    // A new ConsolePane object (new reference).
    static PyObject* create();
};

// Makes "modules.console" importable: the shipped module is registered (with its package
// "modules" when none exists) unless an import of it already succeeds. False with the Python
// error printed when the shipped text cannot be run.
bool installConsoleModule();

}  // namespace orb
