/*
 * Converts script arguments to native values and back, builds Python types, compares wrappers by
 * address, attaches enums and runs document jobs for script methods. The integer converters build
 * on each other: flags go through the 32-bit conversion, which narrows the long long from
 * integerOf. The exported numeric converters return false with a Python exception set and leave
 * the result untouched, so a slot can return its error value at once.
 */
#include "scripting/components/internal/wrapper_support.h"

#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/progress.h"

#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/script_output.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb::internal {

namespace {

// The integer of `value` as long long; TypeError `message` for a non-integer, OverflowError
// beyond long long.
bool integerOf(PyObject* value, long long& result, const char* message) {
    // The float test comes first so that a float subclass defining __index__ is refused as well. A
    // null value, which a setter receives for `del`, ends in the same TypeError.
    if (value == nullptr || PyFloat_Check(value) || !PyIndex_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    int overflow = 0;
    result = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // -1 is both a valid result and the error mark: with overflow at 0 and no exception pending,
    // the script really passed -1.
    if (overflow != 0 || (result == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, "value out of range");
        return false;
    }
    return true;
}

}  // namespace

bool pyToInt32Value(PyObject* value, int32_t& result, const char* message) {
    long long v = 0;
    if (!integerOf(value, v, message)) {
        return false;
    }
    // 2147483648 fits long long and gets this far, then fails here instead of wrapping to
    // -2147483648 in the cast.
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value out of range");
        return false;
    }
    result = static_cast<int32_t>(v);
    return true;
}

bool pyToFlag(PyObject* value, bool& result, const char* message) {
    int32_t v = 0;
    // Goes through the 32-bit conversion, so 4294967296 raises OverflowError rather than turning
    // into false through its zero low bits.
    if (!pyToInt32Value(value, v, message)) {
        return false;
    }
    result = v != 0;
    return true;
}

bool pyToUInt64Value(PyObject* value, uint64_t& result, const char* message) {
    if (value == nullptr || PyFloat_Check(value) || !PyIndex_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    // Works without integerOf because the upper half of the unsigned range would overflow long
    // long. 18446744073709551615 equals the error mark, so only a pending exception tells it from
    // a failure such as -1.
    const unsigned long long v = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, "value out of range");
        return false;
    }
    result = v;
    return true;
}

bool pyToDoubleValue(PyObject* value, double& result, const char* message) {
    if (value == nullptr || !(PyFloat_Check(value) || PyLong_Check(value))) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        return false;  // an int too large for a double: OverflowError stands
    }
    result = v;
    return true;
}

bool pyToText(PyObject* value, std::string& result) {
    if (value == nullptr || !PyUnicode_Check(value) || !pyToString(value, result)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected string value");
        return false;
    }
    return true;
}

bool pyToMatrix4x4(PyObject* value, Matrix4x4& result) {
    const PyMatrix* matrix = PyMatrix::cast(value);
    if (matrix == nullptr || matrix->rows != 4 || matrix->cols != 4 ||
        matrix->values.size() != 16) {
        PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix object");
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        result.m[i] = matrix->values[i];
    }
    return true;
}

PyObject* pyFromMatrix4x4(const Matrix4x4& m) {
    double values[16];
    for (int i = 0; i < 16; ++i) {
        values[i] = m.m[i];
    }
    return PyMatrix::create(values);
}

PyObject* pyFromVector3(double x, double y, double z) {
    return PyVector::fromVector3(x, y, z);
}

// Copies the caller's slots, which must end with a zero slot, to append a tp_new that refuses
// creation. Without one, a type built from a spec inherits object's tp_new and scripts could call
// it.
PyTypeObject* buildFixedType(const char* name, PyType_Slot* slots, bool subclassable,
                             PyLivingSlots living) {
    std::vector<PyType_Slot> all;
    for (const PyType_Slot* slot = slots; slot->slot != 0; ++slot) {
        all.push_back(*slot);
    }
    all.push_back({Py_tp_new, reinterpret_cast<void*>(&pyNotCreatable)});
    all.push_back({0, nullptr});
    PyType_Spec spec{
        name, sizeof(PyWrapperObject), 0,
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (subclassable ? Py_TPFLAGS_BASETYPE : 0)),
        all.data()};
    return living.lifeline != nullptr ? pyBuildLivingType(spec, living) : pyBuildType(spec);
}

PyTypeObject* buildOpenType(const char* name, PyType_Slot* slots, bool subclassable,
                            PyLivingSlots living) {
    PyType_Spec spec{
        name, sizeof(PyWrapperObject), 0,
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (subclassable ? Py_TPFLAGS_BASETYPE : 0)),
        slots};
    return living.lifeline != nullptr ? pyBuildLivingType(spec, living) : pyBuildType(spec);
}

// Orders the addresses as integers, because C++ guarantees no order for < on pointers into
// unrelated objects. Two nulls compare equal.
PyObject* pyCompareAddresses(const void* a, const void* b, int op) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    Py_RETURN_RICHCOMPARE(x, y, op);
}

}  // namespace orb::internal

namespace orb::internal {

// Best effort: the result of each step is dropped, and the exception state is cleared on both ways
// out so that no stale error reaches a later Python call.
void pyAttachEnum(PyTypeObject* owner, PyEnum& descriptor, const char* name) {
    PyTypeObject* type = pyEnumType(descriptor);
    if (owner == nullptr || type == nullptr) {
        PyErr_Clear();
        return;
    }
    (void)addModuleObject(reinterpret_cast<PyObject*>(owner), name,
                          reinterpret_cast<PyObject*>(type));
    (void)pyEnumAddValues(descriptor);
    (void)pyEnumExport(descriptor, reinterpret_cast<PyObject*>(owner));
    PyErr_Clear();
}

}  // namespace orb::internal

namespace orb::internal {

PyRunOutcome pyRunJob(const std::function<void()>& job) {
    PyOutputScope output;
    try {
        // Through the host when there is one (the interface shows its progress display and keeps
        // the interface responsive), inline otherwise.
        if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
            // The named handler pointer keeps the host alive for the whole run.
            handler->runWithProgress([&](const ProgressCallback&) { job(); }, {});
        } else {
            job();
        }
        return PyRunOutcome::done;
    } catch (const aborted&) {
        // Caught ahead of std::exception so that an abort is not reported as an ordinary error
        // line.
        output.finish();
        PyErr_SetString(PyExc_KeyboardInterrupt, "aborted by user");
        return PyRunOutcome::aborted;
    } catch (const std::exception& e) {
        output.finish();
        pyWriteStderr(std::string("Error: ") + e.what() + "\n");
        // No Python exception is set for this outcome, unlike aborted, so a caller has to look at
        // the outcome and not at the exception state.
        return PyRunOutcome::failed;
    }
}

}  // namespace orb::internal
