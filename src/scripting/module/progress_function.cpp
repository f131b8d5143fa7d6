#include "scripting/module/progress_function.h"

#include "foundation/exceptions.h"
#include "scripting/module/script_output.h"

namespace orb {

std::function<void(double)> pyProgressFunction(PyObject* callable) {
    return [callable](double percent) {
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
        // The script asked to stop: the job unwinds as on a user abort.
        PyErr_Clear();
        PyGILState_Release(state);
        throw aborted();
    };
}

}  // namespace orb
