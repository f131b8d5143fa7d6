#pragma once

// Test support: the interpreter host started once per test program.

#include <Python.h>

#include <string>

#include "scripting/host/py_interpreter.h"

namespace orb::testing {

// The started host (initialize() on the first call).
inline PyInterpreter& startedHost() {
    PyInterpreter& host = PyInterpreter::instance();
    host.initialize();
    return host;
}

// The value of a Python expression in the main namespace as its repr(); the error text when it
// raises.
inline std::string mainRepr(const std::string& expression) {
    startedHost();
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
    PyObject* repr = value != nullptr ? PyObject_Repr(value) : nullptr;
    std::string text;
    if (repr != nullptr) {
        text = PyUnicode_AsUTF8(repr);
    } else {
        text = "<error>";
        PyErr_Clear();
    }
    Py_XDECREF(repr);
    Py_XDECREF(value);
    return text;
}

}  // namespace orb::testing
