/*
 * Implements the Python type for a resizable vector of doubles, and the C++ functions that build,
 * recognise and convert such vectors. type() builds the type object once from the slot, getset and
 * method tables, and the interpreter then calls into vector_slots through it. Code there reaches
 * the components with of() where the object is known to be a Vector, and with cast() where an
 * operand may be something else. New results go through fromValues(), which makes an empty object
 * of the base type and copies the numbers in.
 */
#include "scripting/types/vector.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "scripting/module/converters.h"
#include "scripting/module/finite_values.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/matrix.h"

namespace orb {

namespace vector_slots {

using Components = std::vector<double>;

// Does no type check, so the caller must already know that self is a Vector or a subclass
// instance. Components must stay the same type here, in vectorNew, in cast() and in the
// deallocator slot.
Components& of(PyObject* self) {
    return *pyHolderOf<Components>(self);
}

// A number for the arithmetic: anything the interpreter's float conversion accepts. False
// (with no exception left) otherwise.
bool asNumber(PyObject* object, double& value) {
    // Refusing both types up front makes v * Matrix end in the operator's own error and keeps a
    // vector from being taken for a scale factor.
    if (PyVector::cast(object) != nullptr || PyMatrix::cast(object) != nullptr) {
        return false;
    }
    // -1.0 is both a valid number and the error signal of PyFloat_AsDouble, so the pending
    // exception decides which one it is.
    value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

PyObject* error(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

// Reads the first positional argument and ignores further ones and keywords. Without arguments the
// vector is empty, which fromValues() relies on.
PyObject* vectorNew(PyTypeObject* type, PyObject* args, PyObject*) {
    auto components = std::make_unique<Components>();
    if (PyTuple_GET_SIZE(args) > 0 && !pyToDoubleVector(PyTuple_GET_ITEM(args, 0), *components)) {
        return nullptr;
    }
    // The unique_ptr frees the components when the conversion above fails; from here on the raw
    // pointer belongs to pyCreateWith.
    return pyCreateWith(type, components.release());
}

// The closure pointer carries the component index, 0 for x up to 3 for w, and is never
// dereferenced. A component beyond the size reads as 0.0, so w of a 3-component vector is 0.0.
PyObject* getComponent(PyObject* self, void* closure) {
    const auto index = reinterpret_cast<size_t>(closure);
    const Components& v = of(self);
    return PyFloat_FromDouble(index < v.size() ? v[index] : 0.0);
}

int setComponent(PyObject* self, PyObject* value, void* closure) {
    const double d = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    // A null value means the attribute is being deleted, which is refused with the same message as
    // a non-number.
    if (value == nullptr || (d == -1.0 && PyErr_Occurred())) {
        PyErr_SetString(PyExc_TypeError, "argument not a number");
        return -1;
    }
    const auto index = reinterpret_cast<size_t>(closure);
    Components& v = of(self);
    // Assigning beyond the size is silently dropped and does not grow the vector: w = 9 on three
    // components changes nothing until size is set to 4.
    if (index < v.size()) {
        v[index] = d;
    }
    return 0;
}

PyObject* getSize(PyObject* self, void*) {
    return PyLong_FromSize_t(of(self).size());
}

// Growing appends zeros and shrinking drops components from the end. A negative size counts as 0,
// so -3 empties the vector.
int setSize(PyObject* self, PyObject* value, void*) {
    const long n = value != nullptr ? PyLong_AsLong(value) : -1;
    // The pending exception tells a real -1 from a failed conversion. Sizes above INT32_MAX get
    // the same error as non-integers, before any memory is requested.
    if (value == nullptr || (n == -1 && PyErr_Occurred()) || n > INT32_MAX) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "integer value expected");
        return -1;
    }
    // resize() can throw when memory runs out, and a C++ exception must not unwind through the
    // interpreter's C frames.
    return pyGuardSetter([&] {
        of(self).resize(n < 0 ? 0 : static_cast<size_t>(n), 0.0);
        return 0;
    });
}

double sumOfSquares(const Components& v) {
    double sum = 0.0;
    for (double c : v) {
        sum += c * c;
    }
    return sum;
}

// Multiplies by the reciprocal of the norm instead of dividing. For (3, 4) the sum is 25 and the
// factor 0.2, which gives 0.6000000000000001 and 0.8.
void normalizeInPlace(Components& v) {
    const double sum = sumOfSquares(v);
    // A factor of 0 avoids dividing by zero, so zero and empty vectors come through without NaN or
    // infinity.
    const double factor = sum == 0.0 ? 0.0 : 1.0 / std::sqrt(sum);
    for (double& c : v) {
        c *= factor;
    }
}

PyObject* vZero(PyObject* self, PyObject*) {
    for (double& c : of(self)) {
        c = 0.0;
    }
    Py_RETURN_NONE;
}
PyObject* vNorm(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(std::sqrt(sumOfSquares(of(self))));
}
PyObject* vNorm2(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(sumOfSquares(of(self)));
}
PyObject* vNormalize(PyObject* self, PyObject*) {
    normalizeInPlace(of(self));
    Py_RETURN_NONE;
}
PyObject* vNormalized(PyObject* self, PyObject*) {
    return pyGuard([&] {
        // normalizeInPlace overwrites its argument, so it has to work on a copy to leave self
        // unchanged.
        Components copy = of(self);
        normalizeInPlace(copy);
        return PyVector::fromValues(copy);
    });
}
// Goes through fromValues(), so copying a subclass instance gives a plain Vector.
PyObject* vCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyVector::fromValues(of(self)); });
}

PyObject* vRepr(PyObject* self) {
    const Components& v = of(self);
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
    if (list == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < v.size(); ++i) {
        // PyList_SET_ITEM takes over the reference to the new float, so releasing the list later
        // releases the numbers too.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyFloat_FromDouble(v[i]));
    }
    // %R inserts the repr of the list, which is why whole numbers show a decimal point, as in
    // Vector([1.0, 2.5]).
    PyObject* text = PyUnicode_FromFormat("Vector(%R)", list);
    Py_DECREF(list);
    return text;
}

Py_ssize_t vLength(PyObject* self) {
    return static_cast<Py_ssize_t>(of(self).size());
}

// Also drives iteration: the slot table has no iterator, so list(v) and "x in v" ask for items 0,
// 1, 2 and so on until the IndexError ends the loop. Raising another exception here would break
// them.
PyObject* vItem(PyObject* self, Py_ssize_t i) {
    const Components& v = of(self);
    if (i < 0 || static_cast<size_t>(i) >= v.size()) {
        return error(PyExc_IndexError, "index out of range");
    }
    return PyFloat_FromDouble(v[static_cast<size_t>(i)]);
}

// The index of a subscript; -1 with TypeError "invalid index type" when it is no integer that
// fits the platform size, -2 (no exception) when it is negative.
bool subscriptIndex(PyObject* key, Py_ssize_t& index) {
    if (!PyIndex_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "invalid index type");
        return false;
    }
    // An integer too large for Py_ssize_t, such as 2**70, raises OverflowError here, which is
    // replaced by the TypeError below. A negative index is returned as it is with true; the range
    // check is left to the callers.
    index = PyNumber_AsSsize_t(key, PyExc_OverflowError);
    if (index == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "invalid index type");
        return false;
    }
    return true;
}

// v[i] arrives here rather than at the sequence slot, so the interpreter does not add the length
// to a negative index and v[-1] raises IndexError.
PyObject* vSubscript(PyObject* self, PyObject* key) {
    Py_ssize_t index = 0;
    if (!subscriptIndex(key, index)) {
        return nullptr;
    }
    return vItem(self, index);
}

int vAssSubscript(PyObject* self, PyObject* key, PyObject* value) {
    // The value is checked before the key, so when both are wrong the error is about the value.
    // Deleting an item arrives with a null value and gets the same error.
    const double d = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    if (value == nullptr || (d == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected float value");
        return -1;
    }
    Py_ssize_t index = 0;
    if (!subscriptIndex(key, index)) {
        return -1;
    }
    // The size is read after both conversions because these can run Python code, through __float__
    // or __index__, that resizes this very vector.
    Components& v = of(self);
    if (index < 0 || static_cast<size_t>(index) >= v.size()) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return -1;
    }
    v[static_cast<size_t>(index)] = d;
    return 0;
}

// a + b or a - b component by component, into a new Vector or in place into a.
PyObject* addOrSubtract(PyObject* a, PyObject* b, double sign, bool inPlace) {
    // The interpreter also calls this slot when just the right operand is a Vector, so for 1 + v
    // the left cast is the one that yields null.
    Components* left = PyVector::cast(a);
    Components* right = PyVector::cast(b);
    if (left == nullptr || right == nullptr) {
        return error(PyExc_AttributeError, "invalid arguments");
    }
    if (left->size() != right->size()) {
        return error(PyExc_AttributeError, "different vector dimensions");
    }
    return pyGuard([&]() -> PyObject* {
        // Works when both operands are the same object, since each component is read and written
        // in one step: v += v turns (1, 2, 3) into (2, 4, 6).
        if (inPlace) {
            for (size_t i = 0; i < left->size(); ++i) {
                (*left)[i] += sign * (*right)[i];
            }
            // The interpreter expects a new reference from an in-place operator and binds the name
            // to it, so a needs one more count.
            Py_INCREF(a);
            return a;
        }
        Components sum(left->size());
        for (size_t i = 0; i < sum.size(); ++i) {
            sum[i] = sign > 0 ? (*left)[i] + (*right)[i] : (*left)[i] - (*right)[i];
        }
        return PyVector::fromValues(sum);
    });
}

PyObject* vAdd(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, 1.0, false);
}
PyObject* vSubtract(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, -1.0, false);
}
PyObject* vInplaceAdd(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, 1.0, true);
}
PyObject* vInplaceSubtract(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, -1.0, true);
}

PyObject* vNegative(PyObject* self) {
    return pyGuard([&] {
        Components v = of(self);
        for (double& c : v) {
            c = -c;
        }
        return PyVector::fromValues(v);
    });
}

PyObject* scaled(const Components& v, double factor) {
    return pyGuard([&] {
        Components result(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            result[i] = v[i] * factor;
        }
        return PyVector::fromValues(result);
    });
}

// Two Vectors give their dot product as a float, 0.0 when both are empty. Otherwise one side must
// be a number, in either order.
PyObject* vMultiply(PyObject* a, PyObject* b) {
    Components* left = PyVector::cast(a);
    Components* right = PyVector::cast(b);
    if (left != nullptr && right != nullptr) {
        if (left->size() != right->size()) {
            return error(PyExc_AttributeError, "different vector dimensions");
        }
        double dot = 0.0;
        for (size_t i = 0; i < left->size(); ++i) {
            dot += (*left)[i] * (*right)[i];
        }
        return PyFloat_FromDouble(dot);
    }
    double factor = 0;
    if (left != nullptr && asNumber(b, factor)) {
        return scaled(*left, factor);
    }
    if (right != nullptr && asNumber(a, factor)) {
        return scaled(*right, factor);
    }
    // Raising instead of returning NotImplemented stops the interpreter from trying the other
    // operand, so v * Matrix ends here.
    return error(PyExc_TypeError, "unsupported types");
}

PyObject* vInplaceMultiply(PyObject* a, PyObject* b) {
    double factor = 0;
    Components* left = PyVector::cast(a);
    // A Vector on the right is refused, because asNumber rejects it: the dot product exists for *
    // but not for *=.
    if (left == nullptr || !asNumber(b, factor)) {
        return error(PyExc_TypeError, "invalid arguments");
    }
    return pyGuard([&] {
        Components result(left->size());
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = (*left)[i] * factor;
        }
        // The products are built aside and swapped in at the end, so an allocation failure leaves
        // the vector as it was.
        left->swap(result);
        Py_INCREF(a);
        return a;
    });
}

// The reciprocal of a divisor; false with the error set when it is no number or zero.
bool reciprocal(PyObject* a, PyObject* b, double& factor) {
    // Checks the left operand as well, because 1 / v also lands in the division slot, with the
    // number as a.
    double divisor = 0;
    if (PyVector::cast(a) == nullptr || !asNumber(b, divisor)) {
        PyErr_SetString(PyExc_TypeError, "unsupported types");
        return false;
    }
    // Negative zero compares equal to 0.0 and is refused too.
    if (divisor == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
        return false;
    }
    factor = 1.0 / divisor;
    return true;
}

PyObject* vDivide(PyObject* a, PyObject* b) {
    double factor = 0;
    if (!reciprocal(a, b, factor)) {
        return nullptr;
    }
    // of() needs no check here: reciprocal() succeeds only when a is a Vector.
    return scaled(of(a), factor);
}

PyObject* vInplaceDivide(PyObject* a, PyObject* b) {
    double factor = 0;
    if (!reciprocal(a, b, factor)) {
        return nullptr;
    }
    // Nothing is written before reciprocal() has succeeded, so v /= 0 raises and leaves the
    // components alone.
    for (double& c : of(a)) {
        c *= factor;
    }
    Py_INCREF(a);
    return a;
}

// The last field is the component index handed to getComponent and setComponent. The four names
// exist whatever the size. The type's descriptors keep pointing into this table, so it needs
// static lifetime; the null row ends it.
PyGetSetDef vectorGetSet[] = {
    {"x", getComponent, setComponent, "Vector X component.", reinterpret_cast<void*>(0)},
    {"y", getComponent, setComponent, "Vector Y component.", reinterpret_cast<void*>(1)},
    {"z", getComponent, setComponent, "Vector Z component.", reinterpret_cast<void*>(2)},
    {"w", getComponent, setComponent, "Vector W component.", reinterpret_cast<void*>(3)},
    {"size", getSize, setSize, "Vector dimensions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// copy and __copy__ share one function, so Python's copy.copy() behaves just like v.copy().
PyMethodDef vectorMethods[] = {
    {"zero", vZero, METH_NOARGS,
     "zero()\n\n"
     "Set all elements to zero."},
    {"norm", vNorm, METH_NOARGS,
     "norm()\n\n"
     "Return norm of the vector.\n\n"
     ":rtype: float"},
    {"norm2", vNorm2, METH_NOARGS,
     "norm2()\n\n"
     "Return squared norm of the vector.\n\n"
     ":rtype: float"},
    {"normalize", vNormalize, METH_NOARGS,
     "normalize()\n\n"
     "Normalize vector to the unit length."},
    {"normalized", vNormalized, METH_NOARGS,
     "normalized()\n\n"
     "Return a new, normalized vector.\n\n"
     ":rtype: :class:`Vector`"},
    {"copy", vCopy, METH_NOARGS,
     "copy()\n\n"
     "Return a copy of the vector.\n\n"
     ":rtype: :class:`Vector`"},
    {"__copy__", vCopy, METH_NOARGS,
     "__copy__()\n\n"
     "Return a copy of the vector.\n\n"
     ":rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

const char kVectorDoc[] =
    "n-component vector\n\n"
    "    >>> import Orbisculp\n"
    "    >>> vect = Orbisculp.Vector( (1, 2, 3) )\n"
    "    >>> vect2 = vect.copy()\n"
    "    >>> vect2.size = 4\n"
    "    >>> vect2.w = 5\n"
    "    >>> vect2 *= -1.5\n"
    "    >>> vect.size = 4\n"
    "    >>> vect.normalize()\n"
    "    >>> Orbisculp.app.messageBox(\"Scalar product is \" + str(vect2 * vect))\n";

}  // namespace vector_slots

PyTypeObject* PyVector::type() {
    using namespace vector_slots;
    // The static initialiser runs once, on the first call, and later calls return the same
    // pointer. Type checks depend on that single type object.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Components>)},
            {Py_tp_doc, const_cast<char*>(kVectorDoc)},
            {Py_tp_new, reinterpret_cast<void*>(&vectorNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&vRepr)},
            {Py_tp_getset, vectorGetSet},
            {Py_tp_methods, vectorMethods},
            {Py_sq_length, reinterpret_cast<void*>(&vLength)},
            {Py_sq_item, reinterpret_cast<void*>(&vItem)},
            {Py_mp_length, reinterpret_cast<void*>(&vLength)},
            {Py_mp_subscript, reinterpret_cast<void*>(&vSubscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&vAssSubscript)},
            {Py_nb_add, reinterpret_cast<void*>(&vAdd)},
            {Py_nb_subtract, reinterpret_cast<void*>(&vSubtract)},
            {Py_nb_inplace_add, reinterpret_cast<void*>(&vInplaceAdd)},
            {Py_nb_inplace_subtract, reinterpret_cast<void*>(&vInplaceSubtract)},
            {Py_nb_negative, reinterpret_cast<void*>(&vNegative)},
            {Py_nb_multiply, reinterpret_cast<void*>(&vMultiply)},
            {Py_nb_inplace_multiply, reinterpret_cast<void*>(&vInplaceMultiply)},
            {Py_nb_true_divide, reinterpret_cast<void*>(&vDivide)},
            {Py_nb_inplace_true_divide, reinterpret_cast<void*>(&vInplaceDivide)},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Vector", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        PyTypeObject* built = pyBuildType(spec);
        // Lets the registered conversion append the components of a Vector directly. The callback
        // does not test the cast for null, so it must be called with Vectors only. It also reaches
        // type() through cast(), so it must not run before this initialiser has finished.
        pyRegisterNumbers(built, [](PyObject* object, std::vector<double>& numbers) {
            const std::vector<double>* v = PyVector::cast(object);
            numbers.insert(numbers.end(), v->begin(), v->end());
        });
        return built;
    }();
    return type;
}

std::vector<double>* PyVector::cast(PyObject* object) {
    using namespace vector_slots;
    return pyCastTo<Components>(object, type());
}

PyObject* PyVector::fromValues(const std::vector<double>& values) {
    using namespace vector_slots;
    // Calling the type without arguments yields an empty Vector to fill. The copy below can throw,
    // which is why the operators call this function inside pyGuard.
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type()));
    if (object != nullptr) {
        of(object) = values;
    }
    return object;
}

PyObject* PyVector::fromVector2(double x, double y) {
    using namespace vector_slots;
    return fromValues({x, y});
}
PyObject* PyVector::fromVector3(double x, double y, double z) {
    using namespace vector_slots;
    return fromValues({x, y, z});
}
PyObject* PyVector::fromVector4(double x, double y, double z, double w) {
    using namespace vector_slots;
    return fromValues({x, y, z, w});
}

namespace vector_slots {

// N is deduced from the caller's array. A Vector's components are copied directly; anything else
// goes through pyToDoubleVector, whose exception is left in place when it fails.
template <size_t N>
bool toFixedVector(PyObject* object, double (&value)[N], const char* message) {
    std::vector<double> values;
    if (const Components* v = PyVector::cast(object)) {
        values = *v;
    } else if (!pyToDoubleVector(object, values)) {
        return false;
    }
    if (values.size() != N) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    // The output is written only after the count has matched, so a failed call leaves the caller's
    // array unchanged.
    for (size_t i = 0; i < N; ++i) {
        value[i] = values[i];
    }
    return true;
}

}  // namespace vector_slots

// The count in the message is plain text and must be kept in step with the array size.
bool pyToVector2(PyObject* object, double (&value)[2]) {
    return vector_slots::toFixedVector(object, value, "expected 2 component vector");
}

bool pyToVector3(PyObject* object, double (&value)[3]) {
    return vector_slots::toFixedVector(object, value, "expected 3 component vector");
}

}  // namespace orb
