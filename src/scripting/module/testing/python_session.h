#pragma once

// Test support: one embedded interpreter per test program, started on first use with the
// environment ignored and no signal handlers, and helpers to run snippets in a fresh namespace.
//
// Threads: the thread that calls pythonSession() first keeps the interpreter lock.

#include <Python.h>

#include <cstdlib>
#include <string>

#include "foundation/address_sanitizer.h"

namespace orb::testing {

// Starts the interpreter once; later calls do nothing.
inline void pythonSession() {
    if (Py_IsInitialized()) {
        return;
    }
#if ORB_ADDRESS_SANITIZER
    // Python's object arenas are not searched by LeakSanitizer: the C allocator keeps what
    // Python objects hold visible to it (as the interpreter host does in this build).
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig))) {
        std::abort();
    }
#endif
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::abort();
    }
}

// A new namespace dict (new reference) with the builtins.
inline PyObject* pythonNamespace() {
    pythonSession();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    return globals;
}

// Evaluates `expression` in a fresh namespace; a new reference, or null with the exception set.
inline PyObject* pythonEval(const std::string& expression) {
    PyObject* globals = pythonNamespace();
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
    Py_DECREF(globals);
    return result;
}

// The pending exception as "<class name>: <message>", cleared; "" when none is pending.
inline std::string takePythonError() {
    if (!PyErr_Occurred()) {
        return "";
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    PyObject* message = value != nullptr ? PyObject_Str(value) : nullptr;
    if (message != nullptr) {
        text += ": ";
        text += PyUnicode_AsUTF8(message);
    }
    Py_XDECREF(message);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
    return text;
}

}  // namespace orb::testing
