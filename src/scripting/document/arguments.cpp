/*
 * Prepares the arguments of a Python call for parsing by a format string: one function refuses
 * values of the wrong enumeration, the other makes copies whose integer places hold plain ints.
 * Both match positional and keyword arguments through the caller's list of names, which must
 * follow the order of the format. The enumeration check needs the original values, because
 * widening turns an enumeration value into a plain int that no longer shows its type.
 */
#include "scripting/document/internal/arguments.h"

#include <string>

namespace orb::internal {

namespace {

// The format letter of each argument in order ("O!" counts as one).
std::string lettersOf(const char* format) {
    // For example, "O!i|L" gives "OiL", so index 2 finds 'L'.
    std::string letters;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c == '|' || *c == '!' || *c == '&' || *c == ':' || *c == ';') {
            continue;
        }
        letters += *c;
    }
    return letters;
}

bool isIntegerPlace(const std::string& letters, std::size_t index) {
    return index < letters.size() && (letters[index] == 'i' || letters[index] == 'L');
}

// A new reference: the value's integer conversion when it has one and is neither an int nor a
// float, else the value itself.
PyObject* widened(PyObject* value) {
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    // Floats stay as they are, so that the parser decides about them instead of having them cut to
    // an int here.
    if (PyLong_Check(value) || PyFloat_Check(value) || number == nullptr ||
        number->nb_int == nullptr) {
        Py_INCREF(value);
        return value;
    }
    PyObject* code = PyNumber_Long(value);
    // A failed conversion is not an error yet: the original value goes on to the parser, which
    // judges it.
    if (code == nullptr) {
        PyErr_Clear();
        Py_INCREF(value);
        return value;
    }
    return code;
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
        // Plain ints and other values that belong to no enumeration pass here, as does an absent
        // argument; only a value of a different enumeration is refused.
        if (value == nullptr || pyIsEnumValue(e.type, value) || !pyIsAnyEnumValue(value)) {
            continue;
        }
        PyErr_Format(PyExc_TypeError, "argument '%s' must be %s or int, not %s", e.name,
                     e.type.fullName.c_str(), Py_TYPE(value)->tp_name);
        return false;
    }
    return true;
}

// On success args and keywords are replaced by new references that the caller must release, and
// null keywords stay null. On failure both keep their old values.
bool pyWidenIntegerArguments(PyObject*& args, PyObject*& keywords, const char* format,
                             std::initializer_list<const char*> names) {
    const std::string letters = lettersOf(format);
    const Py_ssize_t n = PyTuple_Size(args);
    PyObject* copy = PyTuple_New(n);
    if (copy == nullptr) {
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        // PyTuple_SET_ITEM takes over a reference, so an unchanged item needs one of its own.
        PyTuple_SET_ITEM(copy, i,
                         isIntegerPlace(letters, static_cast<std::size_t>(i))
                             ? widened(item)
                             : (Py_INCREF(item), item));
    }
    PyObject* keywordCopy = nullptr;
    if (keywords != nullptr) {
        keywordCopy = PyDict_Copy(keywords);
        if (keywordCopy == nullptr) {
            Py_DECREF(copy);
            return false;
        }
        std::size_t index = 0;
        for (const char* name : names) {
            // A keyword takes the format letter at its place in names: the second name goes with
            // the second letter.
            PyObject* value =
                isIntegerPlace(letters, index) ? PyDict_GetItemString(keywords, name) : nullptr;
            ++index;
            if (value == nullptr) {
                continue;
            }
            PyObject* w = widened(value);
            const int set = PyDict_SetItemString(keywordCopy, name, w);
            Py_DECREF(w);
            if (set != 0) {
                Py_DECREF(copy);
                Py_DECREF(keywordCopy);
                return false;
            }
        }
    }
    args = copy;
    keywords = keywordCopy;
    return true;
}

}  // namespace orb::internal
