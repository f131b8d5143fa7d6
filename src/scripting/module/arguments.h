#pragma once

// Argument parsing of the module's methods: the interpreter's parser (PyArg_ParseTupleAndKeywords,
// its format and keyword names) over copies of the arguments, with these rules of the module:
//
//   None in an optional place means the argument was not given: the method's default applies.
//     So the value a signature shows for a default that is no plain value (None) is accepted
//     wherever the signature shows it. A required argument stays refused when None.
//   An enumeration value in an integer place ("i", "L" and the other integer letters) is taken by
//     its code (Orbisculp.HighAccuracy where an int is expected), as the enumerations promise.
//   An argument that is used up (an object of a chunk that left its document, lifeline.h), or a
//     list or tuple holding one, raises RuntimeError naming what is gone.
//   A value that is no integer in an integer place, no number in a floating one ("f", "d"), no
//     str in a text one ("s", "U") or not of the type an "O!" place names raises TypeError
//     "[<function>() ]argument '<name>' must be int, not <type>" ("real number", "str", the
//     type's name such as "Orbisculp.Preselection"), which names the argument, where the
//     interpreter's own message would not (its "'str' object cannot be interpreted as an integer",
//     or "argument 2 must be ..." for a keyword argument).
//   A finite number beyond float's range in a single-precision place ("f"), which the parser
//     would narrow to an infinity, raises OverflowError "<name> must be between
//     -3.4028234663852886e+38 and 3.4028234663852886e+38, not 3.5e+38" (pyRequireFloatRange);
//     NaN and the infinities are left to the method's own range. A method that keeps or hands
//     on a number as a float parses it with "f", so that this rule covers it.
//   An argument given both by position and by name raises TypeError "argument for <function>()
//     given by name ('<name>') and position (<n>)", also where the interpreter would count the
//     arguments instead ("takes at most 1 argument (2 given)"); a None in its place is not given.
//   A list argument given a str, which would be read as its characters, raises TypeError
//     "argument '<name>' must be a list, not str" ("a tuple", "a Vector", "a Matrix" for a
//     region, a point or a transform: pyRefuseText; the methods convert their sequences
//     themselves, after parsing).
//
// Formats: the letters of PyArg_ParseTupleAndKeywords, each unit one argument ("O!", "O&", "es"
// and alike count as one); "|" starts the optional ones, "$" keyword-only ones, ":" or ";" ends
// the units. Threads: with the interpreter lock held. Fails: false with the Python exception set.

#include <Python.h>

#include <initializer_list>
#include <vector>

#include "scripting/module/enums.h"

namespace orb {

// An integer argument that stores the codes of one enumeration: it takes that enumeration's
// values and plain integers.
struct PyEnumArgument {
    const char* name;
    const PyEnum& type;
};

// Copies of the arguments after the rules above (new references in `args` and `keywords`;
// `keywords` may stay null). `types` are the types of the format's "O!" places, in order. False
// with the exception set when an argument is refused or the copies cannot be made.
[[nodiscard]] bool pyPrepareArguments(PyObject*& args, PyObject*& keywords, const char* format,
                                      std::initializer_list<const char*> names,
                                      const std::vector<PyTypeObject*>& types = {});

namespace internal {
// The type objects among a parser's output pointers: those of its "O!" places, in order.
inline void pyCollectType(std::vector<PyTypeObject*>& types, PyTypeObject* type) {
    types.push_back(type);
}
template <class U>
void pyCollectType(std::vector<PyTypeObject*>&, U*) {}
}  // namespace internal

// Refuses a value of another enumeration in one of the `enums` arguments (by position, as
// `names` orders them, or by keyword), which the widening would otherwise take by its code
// (quality=HighAccuracy running as UltraQuality): TypeError "argument 'quality' must be
// Orbisculp.Quality or int, not Orbisculp.Accuracy". True when nothing is refused.
[[nodiscard]] bool pyCheckEnumArguments(PyObject* args, PyObject* keywords,
                                        std::initializer_list<const char*> names,
                                        std::initializer_list<PyEnumArgument> enums);

// True unless `value` is a str given for the sequence argument `name`; then false with TypeError
// "argument '<name>' must be <what>, not str" (`what` "a list", "a tuple", "a Vector"...). Call it
// before converting a sequence argument: the converters refuse a str too, but cannot say which
// argument held it.
[[nodiscard]] bool pyRefuseText(PyObject* value, const char* name, const char* what = "a list");

// PyArg_ParseTupleAndKeywords over the prepared copies. `names` lists every argument of the
// format in order (a method that takes no keywords passes its arguments' names all the same).
template <class... T>
bool pyParseArguments(PyObject* args, PyObject* keywords, const char* format,
                      std::initializer_list<const char*> names, T*... values) {
    PyObject* a = args;
    PyObject* k = keywords;
    std::vector<PyTypeObject*> types;
    (internal::pyCollectType(types, values), ...);
    if (!pyPrepareArguments(a, k, format, names, types)) {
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

}  // namespace orb
