#pragma once

// Argument parsing of the Document and Chunk methods: the interpreter's parser, with one widening
// for integer arguments ("i", "L"): an enumeration value is taken through its integer conversion
// (Orbisculp.HighAccuracy where an int is expected), as the module's enumerations promise. Floats
// and text stay refused by the parser.

#include <Python.h>

#include <initializer_list>
#include <vector>

#include "scripting/module/enums.h"

namespace orb::internal {

// Copies of the arguments with every enumeration value in an integer place replaced by its code
// (new references in `args` and `keywords`; `keywords` may stay null). False with the
// interpreter's exception when the copies cannot be made.
[[nodiscard]] bool pyWidenIntegerArguments(PyObject*& args, PyObject*& keywords, const char* format,
                                           std::initializer_list<const char*> names);

// An integer argument that stores the codes of one enumeration: it takes that enumeration's
// values and plain integers.
struct PyEnumArgument {
    const char* name;
    const PyEnum& type;
};

// Refuses a value of another enumeration in one of the `enums` arguments (by position, as
// `names` orders them, or by keyword), which the widening would otherwise take by its code
// (quality=HighAccuracy running as UltraQuality): TypeError "argument 'quality' must be
// Orbisculp.Quality or int, not Orbisculp.Accuracy". True when nothing is refused.
[[nodiscard]] bool pyCheckEnumArguments(PyObject* args, PyObject* keywords,
                                        std::initializer_list<const char*> names,
                                        std::initializer_list<PyEnumArgument> enums);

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

// The same, first refusing a value of another enumeration in one of `enums`.
template <class... T>
bool pyParseArguments(PyObject* args, PyObject* keywords, const char* format,
                      std::initializer_list<const char*> names,
                      std::initializer_list<PyEnumArgument> enums, T*... values) {
    return pyCheckEnumArguments(args, keywords, names, enums) &&
           pyParseArguments(args, keywords, format, names, values...);
}

}  // namespace orb::internal
