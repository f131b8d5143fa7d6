#include "scripting/module/arguments.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scripting/module/converters.h"
#include "scripting/module/lifeline.h"

namespace orb {

namespace {

// One argument of a format: its letter and whether it may be left out.
struct Unit {
    char letter = 0;
    bool optional = false;
    PyTypeObject* type = nullptr;  // of an "O!" place
};

// The units of a format in order, and the function name after ":" ("" without one); the "O!"
// places take `types` in order.
std::vector<Unit> unitsOf(const char* format, std::string& function,
                          const std::vector<PyTypeObject*>& types) {
    std::vector<Unit> units;
    std::size_t typed = 0;
    bool optional = false;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c == ':') {
            function = c + 1;
            break;
        }
        if (*c == ';') {
            break;
        }
        if (*c == '|' || *c == '$') {
            optional = true;
            continue;
        }
        if (*c == '!' && !units.empty() && units.back().letter == 'O') {
            units.back().type = typed < types.size() ? types[typed] : nullptr;
            ++typed;
            continue;
        }
        if (std::strchr("!&#*", *c) != nullptr) {
            continue;  // modifies the unit before it
        }
        units.push_back({*c, optional});
        if (*c == 'e' && c[1] != '\0') {
            ++c;  // "es", "et": one unit
        }
    }
    return units;
}

bool isIntegerLetter(char letter) {
    return std::strchr("bBhHiIlkLKn", letter) != nullptr;
}

bool isFloatingLetter(char letter) {
    return letter == 'f' || letter == 'd';
}

// The value to parse in an integer place (a new reference): an enumeration value's code, else
// the value itself.
PyObject* widened(PyObject* value) {
    if (pyIsAnyEnumValue(value)) {
        if (PyObject* code = PyNumber_Long(value)) {
            return code;
        }
        PyErr_Clear();
    }
    Py_INCREF(value);
    return value;
}

// TypeError naming the argument when `value` cannot fill the place; true otherwise.
bool acceptsKind(const Unit& unit, PyObject* value, const char* name, const std::string& function) {
    const char letter = unit.letter;
    const char* kind = nullptr;
    if (unit.type != nullptr && !PyObject_TypeCheck(value, unit.type)) {
        kind = unit.type->tp_name;
    } else if (isIntegerLetter(letter) && !PyIndex_Check(value)) {
        kind = "int";
    } else if (isFloatingLetter(letter) && !PyFloat_Check(value) && !PyIndex_Check(value) &&
               (Py_TYPE(value)->tp_as_number == nullptr ||
                Py_TYPE(value)->tp_as_number->nb_float == nullptr)) {
        kind = "real number";
    } else if ((letter == 's' || letter == 'U') && !PyUnicode_Check(value)) {
        kind = "str";
    }
    if (kind == nullptr || *name == '\0') {
        return true;
    }
    const std::string prefix = function.empty() ? std::string() : function + "() ";
    PyErr_Format(PyExc_TypeError, "%sargument '%s' must be %s, not %.50s", prefix.c_str(), name,
                 kind, value == Py_None ? "None" : Py_TYPE(value)->tp_name);
    return false;
}

// OverflowError naming the argument when a single-precision place ("f") is given a finite number
// beyond float's range, which the parser would narrow to an infinity; true otherwise. A value the
// conversion refuses, and NaN or an infinity, are left to the parser and the method's own checks.
bool fitsItsPlace(const Unit& unit, PyObject* value, const char* name) {
    if (unit.letter != 'f') {
        return true;
    }
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return !std::isfinite(v) || pyRequireFloatRange(*name != '\0' ? name : "argument", &v, 1);
}

// RuntimeError when `value`, or an element of it as a list or tuple, is used up (lifeline.h).
bool argumentAlive(PyObject* value) {
    if (!pyCheckAlive(value)) {
        return false;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(value); ++i) {
            if (!pyCheckAlive(PySequence_Fast_GET_ITEM(value, i))) {
                return false;
            }
        }
    }
    return true;
}

// Fills `keywords` and `positional` (new references) from the call, after the rules of the
// header. False with the exception set.
bool prepare(PyObject* args, PyObject* given, const std::vector<Unit>& units,
             const std::vector<const char*>& names, const std::string& function, PyObject* keywords,
             std::vector<PyObject*>& positional) {
    const auto optionalNone = [&](std::size_t i, PyObject* value) {
        return i < units.size() && units[i].optional && value == Py_None;
    };
    const auto nameAt = [&](std::size_t i) { return i < names.size() ? names[i] : ""; };
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    for (Py_ssize_t p = 0; p < n; ++p) {
        if (!argumentAlive(PyTuple_GET_ITEM(args, p))) {
            return false;
        }
    }
    // Given twice, by its name too: said by the argument's name in the interpreter's words,
    // however many arguments there are (the interpreter's own count, "takes at most 1 argument
    // (2 given)", names none). A None left out in its own place gives way to the name.
    for (Py_ssize_t p = 0; given != nullptr && p < n; ++p) {
        const auto i = static_cast<std::size_t>(p);
        const char* name = nameAt(i);
        if (*name != '\0' && !optionalNone(i, PyTuple_GET_ITEM(args, p)) &&
            PyDict_GetItemString(given, name) != nullptr) {
            const std::string named = function.empty() ? "function" : function + "()";
            PyErr_Format(PyExc_TypeError, "argument for %s given by name ('%s') and position (%d)",
                         named.c_str(), name, static_cast<int>(p + 1));
            return false;
        }
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (given != nullptr && PyDict_Next(given, &position, &key, &value)) {
        if (!argumentAlive(value)) {
            return false;
        }
    }
    // Past a None left out, the later positional arguments go by their names (too many of them
    // stay as they are: the parser says so).
    bool byName = false;
    for (Py_ssize_t p = 0; p < n; ++p) {
        const auto i = static_cast<std::size_t>(p);
        PyObject* item = PyTuple_GET_ITEM(args, p);
        const bool named = *nameAt(i) != '\0' && static_cast<std::size_t>(n) <= units.size();
        if (optionalNone(i, item) && named) {
            byName = true;
            continue;
        }
        if (!byName) {
            Py_INCREF(item);
            positional.push_back(item);
            continue;
        }
        if (PyDict_SetItemString(keywords, nameAt(i), item) != 0) {
            return false;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* value = *names[i] != '\0' ? PyDict_GetItemString(keywords, names[i]) : nullptr;
        if (value != nullptr && optionalNone(i, value) &&
            PyDict_DelItemString(keywords, names[i]) != 0) {
            return false;
        }
    }
    // The kinds of the values left, the enumeration values in integer places by their codes.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char letter = units[i].letter;
        if (i < positional.size()) {
            if (isIntegerLetter(letter)) {
                PyObject* w = widened(positional[i]);
                Py_DECREF(positional[i]);
                positional[i] = w;
            }
            if (!acceptsKind(units[i], positional[i], nameAt(i), function) ||
                !fitsItsPlace(units[i], positional[i], nameAt(i))) {
                return false;
            }
            continue;
        }
        PyObject* value = *nameAt(i) != '\0' ? PyDict_GetItemString(keywords, nameAt(i)) : nullptr;
        if (value == nullptr) {
            continue;
        }
        if (isIntegerLetter(letter) && pyIsAnyEnumValue(value)) {
            PyObject* w = widened(value);
            const int set = PyDict_SetItemString(keywords, nameAt(i), w);
            Py_DECREF(w);
            if (set != 0) {
                return false;
            }
            value = PyDict_GetItemString(keywords, nameAt(i));
        }
        if (!acceptsKind(units[i], value, nameAt(i), function) ||
            !fitsItsPlace(units[i], value, nameAt(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool pyCheckEnumArguments(PyObject* args, PyObject* keywords,
                          std::initializer_list<const char*> names,
                          std::initializer_list<PyEnumArgument> enums) {
    for (const PyEnumArgument& e : enums) {
        PyObject* value = keywords != nullptr ? PyDict_GetItemString(keywords, e.name) : nullptr;
        Py_ssize_t index = 0;
        for (const char* name : names) {
            if (value == nullptr && std::string(name) == e.name && index < PyTuple_Size(args)) {
                value = PyTuple_GET_ITEM(args, index);
            }
            ++index;
        }
        if (value == nullptr || pyIsEnumValue(e.type, value) || !pyIsAnyEnumValue(value)) {
            continue;
        }
        PyErr_Format(PyExc_TypeError, "argument '%s' must be %s or int, not %s", e.name,
                     e.type.fullName.c_str(), Py_TYPE(value)->tp_name);
        return false;
    }
    return true;
}

bool pyRefuseText(PyObject* value, const char* name, const char* what) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %.50s", name, what,
                 Py_TYPE(value)->tp_name);
    return false;
}

bool pyPrepareArguments(PyObject*& args, PyObject*& keywords, const char* format,
                        std::initializer_list<const char*> names,
                        const std::vector<PyTypeObject*>& types) {
    std::string function;
    const std::vector<Unit> units = unitsOf(format, function, types);
    const std::vector<const char*> nameList(names);
    PyObject* keywordCopy = keywords != nullptr ? PyDict_Copy(keywords) : PyDict_New();
    if (keywordCopy == nullptr) {
        return false;
    }
    std::vector<PyObject*> positional;
    const bool ok = prepare(args, keywords, units, nameList, function, keywordCopy, positional);
    PyObject* tuple = ok ? PyTuple_New(static_cast<Py_ssize_t>(positional.size())) : nullptr;
    for (std::size_t i = 0; i < positional.size(); ++i) {
        if (tuple != nullptr) {
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), positional[i]);
        } else {
            Py_DECREF(positional[i]);
        }
    }
    if (tuple == nullptr) {
        Py_DECREF(keywordCopy);
        return false;
    }
    if (keywords == nullptr && PyDict_GET_SIZE(keywordCopy) == 0) {
        Py_CLEAR(keywordCopy);  // a method without keywords stays one
    }
    args = tuple;
    keywords = keywordCopy;
    return true;
}

}  // namespace orb
