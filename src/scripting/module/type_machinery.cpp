#include "scripting/module/type_machinery.h"

namespace orb {

PyObject* pyNotCreatable(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
    const char* text = name != nullptr ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        text = type->tp_name;
    }
    PyErr_Format(PyExc_TypeError, "cannot create '%.100s' instances", text);
    Py_XDECREF(name);
    return nullptr;
}

PyObject* pySequenceSubscript(PyObject* self, PyObject* key) {
    auto* length = reinterpret_cast<lenfunc>(PyType_GetSlot(Py_TYPE(self), Py_sq_length));
    auto* item = reinterpret_cast<ssizeargfunc>(PyType_GetSlot(Py_TYPE(self), Py_sq_item));
    if (length == nullptr || item == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not subscriptable");
        return nullptr;
    }
    const Py_ssize_t n = length(self);
    if (n < 0) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        return item(self, i < 0 ? i + n : i);
    }
    if (!PySlice_Check(key)) {
        PyErr_Format(PyExc_TypeError, "indices must be integers or slices, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) {
        return nullptr;
    }
    const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
    PyObject* list = PyList_New(count);
    if (list == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t k = 0, i = start; k < count; ++k, i += step) {
        PyObject* element = item(self, i);
        if (element == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, k, element);
    }
    return list;
}

PyTypeObject* pyBuildType(PyType_Spec& spec) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

bool addModuleObject(PyObject* target, const char* name, PyObject* object) {
    if (target == nullptr || object == nullptr) {
        return false;
    }
    if (PyModule_Check(target)) {
        // PyModule_AddObject steals the reference only on success.
        if (PyModule_AddObject(target, name, object) != 0) {
            Py_DECREF(object);
            return false;
        }
        return true;
    }
    return PyObject_SetAttrString(target, name, object) == 0;
}

}  // namespace orb
