/*
 * Collects the keys of a Python sequence of Camera objects; on failure it returns false with the
 * key set empty.
 */
#include "scripting/document/internal/camera_keys.h"

#include <vector>

#include "document/model/camera.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"

namespace orb::internal {

bool pyCameraKeys(PyObject* object, KeySet& keys) {
    keys.clear();
    // A str is a sequence too, so text is turned away before it could be walked character by
    // character.
    if (!pyRefuseText(object, "cameras")) {
        return false;
    }
    PyObject* sequence = pySequenceItems(object, "object is not a sequence");
    if (sequence == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not a sequence");
        return false;
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
        const PyCamera* camera = PyCamera::cast(PySequence_Fast_GET_ITEM(sequence, i));
        // One bad element voids the whole call, so the keys gathered before it are dropped as
        // well.
        if (camera == nullptr || camera->camera == nullptr) {
            Py_DECREF(sequence);
            keys.clear();
            PyErr_SetString(PyExc_TypeError, "sequence element is not a Camera object");
            return false;
        }
        keys.insert(camera->camera->key);
    }
    Py_DECREF(sequence);
    return true;
}

}  // namespace orb::internal
