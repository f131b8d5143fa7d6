#pragma once

// Test support: runs Python snippets with the scripting module's types bound (the types of this
// library, Vector, Matrix, MetaData) and a `raises(kind, message, f)` helper that checks the
// exact exception class and message.

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "scripting/components/entity_wrappers.h"
#include "scripting/module/testing/python_session.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/matrix.h"
#include "scripting/types/meta_data.h"
#include "scripting/types/vector.h"

namespace orb::testing {

inline const char kRaisesHelper[] =
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
    "        return\n"
    "    raise AssertionError('no ' + message)\n";

// Runs `code` with the types and the given objects (stolen references) bound; the pending
// exception as "<class>: <message>", or "" when the code ran through.
inline std::string runScript(const std::string& code,
                             std::vector<std::pair<const char*, PyObject*>> names = {}) {
    PyObject* globals = pythonNamespace();
    for (const PyComponentType& t : pyComponentTypes()) {
        PyDict_SetItemString(globals, t.name, reinterpret_cast<PyObject*>(t.type));
    }
    PyDict_SetItemString(globals, "Vector", reinterpret_cast<PyObject*>(PyVector::type()));
    PyDict_SetItemString(globals, "Matrix", reinterpret_cast<PyObject*>(PyMatrix::type()));
    PyDict_SetItemString(globals, "MetaData", reinterpret_cast<PyObject*>(PyMetaData::type()));
    PyDict_SetItemString(globals, "CoordinateSystem",
                         reinterpret_cast<PyObject*>(PyCoordinateSystem::type()));
    for (auto& [name, object] : names) {
        if (object == nullptr) {
            Py_DECREF(globals);
            return "null object for " + std::string(name) + ": " + takePythonError();
        }
        PyDict_SetItemString(globals, name, object);
        Py_DECREF(object);
    }
    PyObject* result =
        PyRun_String((std::string(kRaisesHelper) + code).c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

}  // namespace orb::testing
