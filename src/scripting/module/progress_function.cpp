#include "scripting/module/progress_function.h"

#include "foundation/exceptions.h"
#include "scripting/module/script_output.h"

namespace orb {

namespace {

// The pending exception as one object with its traceback (a new reference); none pending: null.
PyObject* takeRaised() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

}  // namespace

std::function<void(double)> pyProgressFunction(PyObject* callable, PyObject** raised) {
    return [callable, raised](double percent) {
        if (callable == nullptr) {
            return;
        }
        const PyGILState_STATE state = PyGILState_Ensure();
        // The script's turn: what the work printed so far reaches the streams it set.
        pyFlushHeldOutput();
        PyObject* result = PyObject_CallFunction(callable, "d", percent);
        if (result != nullptr) {
            Py_DECREF(result);
            PyGILState_Release(state);
            return;
        }
        // The script asked to stop: the job unwinds as on a user abort, and the script gets to
        // see why (the first exception, as later calls are only the unwinding's).
        if (raised != nullptr && *raised == nullptr) {
            *raised = takeRaised();
        } else {
            PyErr_Clear();
        }
        PyGILState_Release(state);
        throw aborted();
    };
}

void pySetAbortedByCallable(PyObject* cause) {
    PyObject* interrupt = PyObject_CallFunction(PyExc_KeyboardInterrupt, "s", "aborted by user");
    if (interrupt == nullptr) {
        Py_XDECREF(cause);
        return;  // the interpreter's own error (memory) stands
    }
    if (cause != nullptr) {
        PyException_SetCause(interrupt, cause);
    }
    PyErr_SetObject(PyExc_KeyboardInterrupt, interrupt);
    Py_DECREF(interrupt);
}

}  // namespace orb
