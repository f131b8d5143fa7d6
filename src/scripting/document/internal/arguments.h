#pragma once

// Argument parsing of the Document and Chunk methods: the interpreter's parser, with one widening
// for integer arguments ("i", "L"): an enumeration value is taken through its integer conversion
// (Orbisculp.HighAccuracy where an int is expected), as the module's enumerations promise. Floats
// and text stay refused by the parser.

#include <Python.h>

#include <initializer_list>
#include <vector>

namespace orb::internal {

// Copies of the arguments with every enumeration value in an integer place replaced by its code
// (new references in `args` and `keywords`; `keywords` may stay null). False with the
// interpreter's exception when the copies cannot be made.
[[nodiscard]] bool pyWidenIntegerArguments(PyObject*& args, PyObject*& keywords, const char* format,
                                           std::initializer_list<const char*> names);

// PyArg_ParseTupleAndKeywords over the widened copies.
template <class... T>
bool pyParseArguments(PyObject* args, PyObject* keywords, const char* format,
                      std::initializer_list<const char*> names, T*... values) {
    PyObject* a = args;
    PyObject* k = keywords;
    if (!pyWidenIntegerArguments(a, k, format, names)) {
        return false;
    }
    std::vector<const char*> list(names);
    list.push_back(nullptr);
    const int ok =
        PyArg_ParseTupleAndKeywords(a, k, format, const_cast<char**>(list.data()), values...);
    Py_DECREF(a);
    Py_XDECREF(k);
    return ok != 0;
}

}  // namespace orb::internal
