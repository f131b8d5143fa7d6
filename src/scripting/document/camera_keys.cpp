#include "scripting/document/internal/camera_keys.h"

namespace orb::internal {

// Until the camera wrappers exist, only an empty list names no camera.
bool pyCameraKeys(PyObject* object, KeySet& keys) {
    keys.clear();
    PyObject* sequence = PySequence_Fast(object, "object is not a sequence");
    if (sequence == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not a sequence");
        return false;
    }
    const bool empty = PySequence_Fast_GET_SIZE(sequence) == 0;
    Py_DECREF(sequence);
    if (!empty) {
        PyErr_SetString(PyExc_TypeError, "sequence element is not a Camera object");
    }
    return empty;
}

}  // namespace orb::internal
