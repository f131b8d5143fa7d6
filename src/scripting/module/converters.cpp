/*
 * Turns Python objects into native values and back, and checks attribute values against the ranges
 * they must keep. The integer converters go through one routine that tests the target type's
 * limits, and the single-precision converter goes through the double one. The list converters
 * collect their items with pySequenceItems and run a scalar converter over them, so an element in
 * a list fails with the same error as that value alone. The interpreter's own exceptions are
 * mostly replaced by the module's fixed wording, and a false or null result leaves the exception
 * pending for the caller to hand on. The only state passed between the steps is that pending
 * exception, so the converters expect none to be set when they are called.
 */
#include "scripting/module/converters.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace orb {

namespace {

constexpr const char* kNotNumber = "value is not a number";
constexpr const char* kOutOfRange = "value out of range";
constexpr const char* kNotSequence = "object is not a sequence";
constexpr const char* kInvalidType = "invalid value type";

// The interpreter's integer conversion, checked against [low, high]. Floats and text are not
// integers (the interpreter's own rule since 3.10).
bool toInteger(PyObject* object, long long low, long long high, long long& value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(object, &overflow);
    // The conversion returns -1 both for the integer -1 and for a failure, so only a pending
    // exception tells them apart. A number beyond long long also returns -1 but sets just the
    // overflow flag, with no exception, and is caught by the range test below.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, kNotNumber);
        return false;
    }
    // The overflow flag must be tested along with the limits: for 2**70 v is -1, which would
    // otherwise pass as a valid int32_t.
    if (overflow != 0 || v < low || v > high) {
        PyErr_SetString(PyExc_OverflowError, kOutOfRange);
        return false;
    }
    value = v;
    return true;
}

// T's limits are passed as long long, so T must be a type whose largest value fits there, as
// uint32_t's 4294967295 does; uint64_t's would not. For uint8_t, 255 is taken and 256 or -1 is out
// of range.
template <class T>
bool toIntegerOf(PyObject* object, T& value) {
    long long v = 0;
    if (!toInteger(object, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) {
        return false;
    }
    value = static_cast<T>(v);
    return true;
}

// Element is a converter with the signature bool(PyObject*, T&) that sets the exception itself
// when it fails. It may be a list converter too, which is how a list of double vectors is read.
template <class T, class Element>
bool toVector(PyObject* object, std::vector<T>& values, Element element) {
    values.clear();
    PyObject* sequence = pySequenceItems(object, kNotSequence);
    if (sequence == nullptr) {
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    values.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        T value{};
        // The item is a borrowed reference kept alive by the sequence, so it is not released here;
        // the sequence itself is owned and is released on both ways out.
        if (!element(PySequence_Fast_GET_ITEM(sequence, i), value)) {
            Py_DECREF(sequence);
            return false;
        }
        values.push_back(std::move(value));
    }
    Py_DECREF(sequence);
    return true;
}

}  // namespace

PyObject* pySequenceItems(PyObject* object, const char* message) {
    if (object == nullptr) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    // A str is iterable and PySequence_Fast would split it into characters, so it has to be
    // refused before that call.
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, kPyTextForSequence);
        return nullptr;
    }
    PyObject* sequence = PySequence_Fast(object, message);
    // PySequence_Fast uses the message only when the object gives no iterator. A TypeError raised
    // later, while the items are being collected, gets the same words here; an exception of
    // another type, such as one raised inside a generator, goes through unchanged.
    if (sequence == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_SetString(PyExc_TypeError, message);
    }
    return sequence;
}

bool pyIsSequence(PyObject* object) {
    // Narrower than what pySequenceItems accepts: a set or a generator can be iterated but is not
    // a sequence, so it counts as one item here. A bytes object does count as a sequence.
    return object != nullptr && !PyUnicode_Check(object) && PySequence_Check(object) != 0;
}

bool pyToInt(PyObject* object, int32_t& value) {
    return toIntegerOf(object, value);
}
bool pyToUInt8(PyObject* object, uint8_t& value) {
    return toIntegerOf(object, value);
}
bool pyToUInt16(PyObject* object, uint16_t& value) {
    return toIntegerOf(object, value);
}
bool pyToUInt32(PyObject* object, uint32_t& value) {
    return toIntegerOf(object, value);
}

bool pyToDouble(PyObject* object, double& value) {
    const double v = PyFloat_AsDouble(object);
    // -1.0 is also a valid result, so the pending exception decides. For example 10**400 raises
    // OverflowError and stays out of range, while the text '1' raises TypeError and becomes the
    // ValueError.
    if (v == -1.0 && PyErr_Occurred()) {
        // An int too large for a double is out of range; anything else is not a number.
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
        PyErr_SetString(overflow ? PyExc_OverflowError : PyExc_ValueError,
                        overflow ? kOutOfRange : kNotNumber);
        return false;
    }
    value = v;
    return true;
}

bool pyToFloat(PyObject* object, float& value) {
    double v = 0;
    if (!pyToDouble(object, v)) {
        return false;
    }
    // The test is made on the double, before narrowing, so 3.402823466385289e38 is refused
    // although it would round to FLT_MAX. Infinities and NaN are not finite, skip the test and
    // arrive as they are.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) {
        PyErr_SetString(PyExc_OverflowError, kOutOfRange);
        return false;
    }
    value = static_cast<float>(v);
    return true;
}

bool pyToString(PyObject* object, std::string& value) {
    // The UTF-8 buffer belongs to the str object, so the text is copied out below. A str that has
    // no UTF-8 form, such as one with a lone surrogate, gives null and ends in the same error as
    // an object that is not a str.
    const char* text = PyUnicode_Check(object) ? PyUnicode_AsUTF8(object) : nullptr;
    if (text == nullptr) {
        PyErr_SetString(PyExc_ValueError, "value is not a string");
        return false;
    }
    value.assign(text, std::strlen(text));
    return true;
}

bool pyToIndexPair(PyObject* object, std::pair<int32_t, int32_t>& value) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 2) {
        PyErr_SetString(PyExc_TypeError, "value is not a tuple with 2 indices");
        return false;
    }
    // Both indices are read into a local pair first, so a bad second index leaves the caller's
    // value untouched. An element's own error stands: ('a', 1) gives the ValueError for a
    // non-number, not the tuple message.
    std::pair<int32_t, int32_t> pair;
    if (!pyToInt(PyTuple_GET_ITEM(object, 0), pair.first) ||
        !pyToInt(PyTuple_GET_ITEM(object, 1), pair.second)) {
        return false;
    }
    value = pair;
    return true;
}

bool pyToIntVector(PyObject* object, std::vector<int32_t>& values) {
    return toVector(object, values, pyToInt);
}
bool pyToUInt8Vector(PyObject* object, std::vector<uint8_t>& values) {
    return toVector(object, values, pyToUInt8);
}
bool pyToUInt16Vector(PyObject* object, std::vector<uint16_t>& values) {
    return toVector(object, values, pyToUInt16);
}
bool pyToUInt32Vector(PyObject* object, std::vector<uint32_t>& values) {
    return toVector(object, values, pyToUInt32);
}
bool pyToFloatVector(PyObject* object, std::vector<float>& values) {
    return toVector(object, values, pyToFloat);
}
bool pyToDoubleVector(PyObject* object, std::vector<double>& values) {
    return toVector(object, values, pyToDouble);
}
bool pyToDoubleVectorList(PyObject* object, std::vector<std::vector<double>>& values) {
    return toVector(object, values, pyToDoubleVector);
}
bool pyToStringVector(PyObject* object, std::vector<std::string>& values) {
    return toVector(object, values, pyToString);
}
bool pyToIndexPairList(PyObject* object, std::vector<std::pair<int32_t, int32_t>>& values) {
    return toVector(object, values, pyToIndexPair);
}

bool pyToVariant(PyObject* object, Variant& value) {
    value.clear();
    // A Python bool is an int to this check, so True is stored as the integer 1.
    if (PyLong_Check(object)) {
        int32_t v = 0;
        if (!pyToInt(object, v)) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_SetString(PyExc_TypeError, kInvalidType);
            }
            return false;
        }
        value = Variant(static_cast<int>(v));
        return true;
    }
    if (PyFloat_Check(object)) {
        double v = 0;
        if (!pyToDouble(object, v)) {
            PyErr_SetString(PyExc_TypeError, kInvalidType);
            return false;
        }
        value = Variant(v);
        return true;
    }
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!pyToString(object, text)) {
            PyErr_SetString(PyExc_TypeError, kInvalidType);
            return false;
        }
        value = Variant(text);
        return true;
    }
    PyObject* sequence = pySequenceItems(object, "argument is not a sequence");
    if (sequence == nullptr) {
        return false;
    }
    // Mixed ints and floats promote to doubles; any other element is refused.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    bool anyFloat = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence, i);
        if (PyFloat_Check(item)) {
            anyFloat = true;
        } else if (!PyLong_Check(item)) {
            Py_DECREF(sequence);
            PyErr_SetString(PyExc_TypeError, kInvalidType);
            return false;
        }
    }
    bool ok = true;
    if (n == 0) {
        value = Variant(static_cast<const unsigned int*>(nullptr), 0);
    } else if (anyFloat) {
        std::vector<double> numbers;
        // The collected sequence is converted, not the original object: a generator has already
        // been used up by the first pass and would now give no items. Ints among the floats are
        // converted too, so [1, 2.5] becomes 1.0 and 2.5.
        ok = pyToDoubleVector(sequence, numbers);
        if (ok) {
            value = Variant(numbers);
        }
    } else {
        std::vector<int32_t> numbers;
        ok = pyToIntVector(sequence, numbers);
        if (ok) {
            value = Variant(std::vector<int>(numbers.begin(), numbers.end()));
        }
    }
    Py_DECREF(sequence);
    return ok;
}

bool pyRequireFinite(const char* name, const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            // NaN is tested first because it compares false with 0 and would otherwise be reported
            // as "-inf".
            const char* what = std::isnan(values[i]) ? "nan" : values[i] > 0 ? "inf" : "-inf";
            PyErr_Format(PyExc_ValueError, "%s must be finite, not %s", name, what);
            return false;
        }
    }
    return true;
}

namespace {

// Returns false every time, so that the range checks can end in "or refuse". The limit is written
// without a forced decimal point and the value with one, which gives "at least 0, not -1.0". If
// either text cannot be made, the memory error already set by the interpreter stands.
bool refuseOutside(const char* name, double value, const char* bound, double low) {
    char* lowText = PyOS_double_to_string(low, 'r', 0, 0, nullptr);
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (lowText != nullptr && text != nullptr) {
        PyErr_Format(PyExc_ValueError, "%s must be %s %s, not %s", name, bound, lowText, text);
    }
    PyMem_Free(lowText);
    PyMem_Free(text);
    return false;
}

}  // namespace

bool pyRequireFloatRange(const char* name, const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // An infinity exceeds FLT_MAX and is refused, but NaN compares false and passes;
        // pyRequireFinite is the check that stops it.
        if (std::fabs(values[i]) > FLT_MAX) {
            char* high = PyOS_double_to_string(FLT_MAX, 'r', 0, 0, nullptr);
            char* text = PyOS_double_to_string(values[i], 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
            if (high != nullptr && text != nullptr) {
                PyErr_Format(PyExc_OverflowError, "%s must be between -%s and %s, not %s", name,
                             high, high, text);
            }
            PyMem_Free(high);
            PyMem_Free(text);
            return false;
        }
    }
    return true;
}

bool pyRequireAtLeast(const char* name, double value, double low) {
    // NaN fails this comparison and the strict one in pyRequireAbove, so both refuse it, as "not
    // nan".
    return value >= low || refuseOutside(name, value, "at least", low);
}

bool pyRequireAbove(const char* name, double value, double low) {
    return value > low || refuseOutside(name, value, "above", low);
}

PyObject* pyFromString(const std::string& text) {
    // The length is passed along, so a NUL inside the text is kept.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* pyFromInt(int32_t value) {
    return PyLong_FromLong(value);
}
PyObject* pyFromInt(uint32_t value) {
    return PyLong_FromUnsignedLong(value);
}
PyObject* pyFromInt(int64_t value) {
    return PyLong_FromLongLong(value);
}
PyObject* pyFromInt(uint64_t value) {
    return PyLong_FromUnsignedLongLong(value);
}
PyObject* pyFromDouble(double value) {
    return PyFloat_FromDouble(value);
}
PyObject* pyFromBool(bool value) {
    return PyBool_FromLong(value ? 1 : 0);
}

PyObject* pyFromVariant(const Variant& value) {
    const Variant::Type type = value.type();
    // Text is handled before the element count is looked at, so an empty text becomes an empty str
    // and not None.
    if (type == Variant::String) {
        return pyFromString(value.toString());
    }
    const size_t n = value.size();
    if (n == 0) {
        Py_RETURN_NONE;
    }
    if (n == 1) {
        switch (type) {
            case Variant::Int32:
                return pyFromInt(static_cast<int32_t>(value.toInt()));
            case Variant::UInt32:
                return pyFromInt(static_cast<uint32_t>(value.toUInt()));
            case Variant::Float:
            case Variant::Double:
                return pyFromDouble(value.toDouble());
            default:
                return pyFromString(value.toString());
        }
    }
    PyObject* list = nullptr;
    if (type == Variant::Int32 || type == Variant::UInt32) {
        list = PyList_New(static_cast<Py_ssize_t>(n));
        if (list == nullptr) {
            return nullptr;
        }
        if (type == Variant::Int32) {
            const std::vector<int> v = value.toIntVector();
            for (size_t i = 0; i < n; ++i) {
                // PyList_SET_ITEM takes over the new reference, so nothing is released here, and
                // it stores a null without complaint, which the last loop looks for. The index
                // runs to size(), so the vector must hold that many elements.
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pyFromInt(int32_t{v[i]}));
            }
        } else {
            const std::vector<unsigned int> v = value.toUIntVector();
            for (size_t i = 0; i < n; ++i) {
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pyFromInt(uint32_t{v[i]}));
            }
        }
    } else if (type == Variant::Float || type == Variant::Double) {
        const std::vector<double> v = value.toDoubleVector();
        list = PyList_New(static_cast<Py_ssize_t>(n));
        if (list == nullptr) {
            return nullptr;
        }
        for (size_t i = 0; i < n; ++i) {
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pyFromDouble(v[i]));
        }
    } else {
        Py_RETURN_NONE;
    }
    // An element that could not be made leaves a null slot: report the failure.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (PyList_GET_ITEM(list, i) == nullptr) {
            // Releasing a list that still has null slots is allowed; the elements already made go
            // with it.
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

PyObject* pyFromParams(const ParamMap& params) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) {
        return nullptr;
    }
    for (const auto& [name, value] : params) {
        PyObject* item = pyFromVariant(value);
        // The dict takes its own reference to the item, so this one is released on success and on
        // failure alike. The first parameter that fails drops the whole dict, and no partial
        // result is returned.
        if (item == nullptr || PyDict_SetItemString(dict, name.c_str(), item) != 0) {
            Py_XDECREF(item);
            Py_DECREF(dict);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return dict;
}

PyObject* pyFromStatus(int32_t status) {
    static const char* const kNames[] = {"pending", "inprogress", "completed",
                                         "paused",  "aborted",    "ready"};
    return PyUnicode_FromString(status >= 0 && status < 6 ? kNames[status] : "");
}

}  // namespace orb
