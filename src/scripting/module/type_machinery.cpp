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
