#include "scripting/module/py_action.h"

namespace orb {

PyAction::~PyAction() = default;

PyActionInstance::PyActionInstance(PyObject* callable) : callable_(callable) {
    Py_XINCREF(callable_);
}

PyActionInstance::~PyActionInstance() {
    // After the interpreter has ended the reference has nothing left to release.
    if (callable_ != nullptr && Py_IsInitialized()) {
        const PyGILState_STATE state = PyGILState_Ensure();
        Py_DECREF(callable_);
        PyGILState_Release(state);
    }
}

void PyActionInstance::run() {
    if (callable_ == nullptr || !Py_IsInitialized()) {
        return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    PyObject* result = PyObject_CallNoArgs(callable_);
    lastRunSucceeded_ = result != nullptr;
    Py_XDECREF(result);
    if (PyErr_Occurred()) {
        // PyErr_Print would end the process on SystemExit; a menu item must not.
        if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
            PyErr_Clear();
        } else {
            PyErr_PrintEx(0);
        }
    }
    PyGILState_Release(state);
}

}  // namespace orb
