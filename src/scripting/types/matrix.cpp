/*
 * Implements the script-visible m-by-n matrix: its construction, arithmetic, element access and
 * transform helpers, and the type object that ties them together. The Python object holds a
 * PyMatrix record with a row count, a column count and one flat row-major array of doubles, whose
 * length must stay rows times columns because at() computes positions without checking them. An
 * operation that yields a matrix reads its operands' records, fills a new record, usually from
 * sized(), and hands it to fromRecord(), which wraps it in a new object; the operands stay
 * unchanged. Only the size setter, zero() and the element assignments modify a matrix in place.
 */
#include "scripting/types/matrix.h"

#include <cmath>
#include <memory>
#include <string>

#include "foundation/matrix.h"
#include "numeric/rotation.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/finite_values.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/vector.h"

namespace orb {

namespace matrix_slots {

// Does not test the type in this function: callers pass a `self` that the interpreter has matched
// to the type, an object that went through an \"O!\" check, or one just created here. The
// reference points into the object and lasts no longer than it does.
PyMatrix& of(PyObject* self) {
    return *pyHolderOf<PyMatrix>(self);
}

// Returns null so that a function returning an object can raise and leave in one statement. The
// setters and assignment slots return int and therefore set their exception by hand and return -1.
PyObject* error(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

// Row-major position: in a 2 x 3 matrix, element (1, 2) is at 1 * 3 + 2 = 5. The factors are
// widened before multiplying, so the product is not computed in 32 bits. The caller must have
// checked both indices.
double& at(PyMatrix& m, int32_t i, int32_t j) {
    return m.values[static_cast<size_t>(i) * static_cast<size_t>(m.cols) + static_cast<size_t>(j)];
}

// A new Matrix (new reference) taking the record's size and values.
PyObject* fromRecord(PyMatrix record) {
    // Calling the type without arguments runs matrixNew, and the record it made is then replaced
    // by the given one. The result is a plain Matrix even when the operand was an instance of a
    // subclass. On failure null is returned with the call's exception still set.
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(PyMatrix::type()));
    if (object != nullptr) {
        of(object) = std::move(record);
    }
    return object;
}

// A negative dimension counts as zero, so sized(-1, 3) is 0 x 3 with no elements. The zero fill
// matters: the builders below write only the elements that differ from zero.
PyMatrix sized(int32_t rows, int32_t cols) {
    PyMatrix m;
    m.rows = rows < 0 ? 0 : rows;
    m.cols = cols < 0 ? 0 : cols;
    m.values.assign(static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols), 0.0);
    return m;
}

PyObject* matrixNew(PyTypeObject* type, PyObject* args, PyObject*) {
    auto record = std::make_unique<PyMatrix>();
    if (PyTuple_GET_SIZE(args) > 0) {
        std::vector<std::vector<double>> rows;
        // Whatever the converter raised is replaced, so scripts see one message for every argument
        // that is not a sequence of numeric sequences.
        if (!pyToDoubleVectorList(PyTuple_GET_ITEM(args, 0), rows)) {
            PyErr_Clear();
            return error(PyExc_TypeError, "expected a sequence of numeric sequences");
        }
        // The row count is narrowed to int32_t further down, so it has to fit first.
        if (rows.size() > static_cast<size_t>(INT32_MAX)) {
            return error(PyExc_TypeError, "expected a sequence of numeric sequences");
        }
        // The first row sets the width and the others must match it: [[1, 2], [3]] is refused.
        // This is what makes the concatenated rows a valid row-major array.
        const size_t cols = rows.empty() ? 0 : rows.front().size();
        for (const auto& row : rows) {
            if (row.size() != cols) {
                return error(PyExc_TypeError, "numeric sequences have different sizes");
            }
        }
        if (cols > 0) {
            record->rows = static_cast<int32_t>(rows.size());
            record->cols = static_cast<int32_t>(cols);
        } else {
            record->rows = static_cast<int32_t>(rows.size());  // n x 0
        }
        for (const auto& row : rows) {
            record->values.insert(record->values.end(), row.begin(), row.end());
        }
    }
    // release() gives up ownership here; from this point the record belongs to the new object's
    // machinery.
    return pyCreateWith(type, record.release());
}

PyObject* getSize(PyObject* self, void*) {
    const PyMatrix& m = of(self);
    return Py_BuildValue("(ii)", m.rows, m.cols);
}

int setSize(PyObject* self, PyObject* value, void*) {
    // `del m.size` arrives as a null value and is refused with the same message as a value that is
    // not a tuple. A list of two numbers is refused too.
    if (value == nullptr || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "expected a tuple value");
        return -1;
    }
    if (PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return -1;
    }
    int32_t rows = 0;
    int32_t cols = 0;
    if (!pyToInt(PyTuple_GET_ITEM(value, 0), rows) || !pyToInt(PyTuple_GET_ITEM(value, 1), cols)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "integer value expected");
        return -1;
    }
    return pyGuardSetter([&] {
        PyMatrix& m = of(self);
        const int32_t r = rows < 0 ? 0 : rows;
        const int32_t c = cols < 0 ? 0 : cols;
        // The flat array is cut or padded at its end and elements are not moved to keep their row
        // and column: [[1, 2], [3, 4]] set to (2, 3) reads [[1, 2, 3], [4, 0, 0]]. Resizing comes
        // before the new dimensions are stored, so if the allocation throws, the old size still
        // matches the old values.
        m.values.resize(static_cast<size_t>(r) * static_cast<size_t>(c), 0.0);
        m.rows = r;
        m.cols = c;
        return 0;
    });
}

// Lets the 0 x 0 matrix through as well, so code behind this check must cope with an empty array.
bool squareUpTo4(const PyMatrix& m) {
    return m.rows == m.cols && m.rows <= 4;
}

// Expects a matrix that passed squareUpTo4, since it indexes the flat array directly from the row
// count.
double determinant(const PyMatrix& m) {
    const double* a = m.values.data();
    switch (m.rows) {
        case 1:
            return a[0];
        case 2:
            return a[0] * a[3] - a[1] * a[2];
        case 3:
            return determinant3x3(a);
        case 4: {
            // Laplace expansion in the 2x2 minors of rows 0-1 and their complements in rows 2-3.
            const double s0 = a[0] * a[5] - a[1] * a[4];
            // s0 to s5 take the column pairs 01, 02, 03, 12, 13, 23 of the upper rows, and c0 to
            // c5 the same pairs of the lower rows. Each product in the sum joins a pair with the
            // two columns it leaves out, so s0 goes with c5. For Diag((1, 2, 3, 4)), s0 = 1 * 2 =
            // 2 and c5 = 3 * 4 = 12 give 24, and all other products vanish.
            const double s1 = a[0] * a[6] - a[2] * a[4];
            const double s2 = a[0] * a[7] - a[3] * a[4];
            const double s3 = a[1] * a[6] - a[2] * a[5];
            const double s4 = a[1] * a[7] - a[3] * a[5];
            const double s5 = a[2] * a[7] - a[3] * a[6];
            const double c5 = a[10] * a[15] - a[11] * a[14];
            const double c4 = a[9] * a[15] - a[11] * a[13];
            const double c3 = a[9] * a[14] - a[10] * a[13];
            const double c2 = a[8] * a[15] - a[11] * a[12];
            const double c1 = a[8] * a[14] - a[10] * a[12];
            const double c0 = a[8] * a[13] - a[9] * a[12];
            return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
        }
        // Reached only for the 0 x 0 matrix, because the caller has limited the size to 4.
        default:
            return 0.0;
    }
}

PyObject* mDet(PyObject* self, PyObject*) {
    const PyMatrix& m = of(self);
    if (!squareUpTo4(m)) {
        return error(PyExc_AttributeError,
                     "Matrix.det(): only square matrices up to 4x4 size are supported");
    }
    return PyFloat_FromDouble(determinant(m));
}

PyObject* mInv(PyObject* self, PyObject*) {
    const PyMatrix& m = of(self);
    if (!squareUpTo4(m)) {
        return error(PyExc_AttributeError,
                     "Matrix.inv(): only square matrices up to 4x4 size are supported");
    }
    return pyGuard([&]() -> PyObject* {
        PyMatrix r = sized(m.rows, m.cols);
        const double* a = m.values.data();
        double* o = r.values.data();
        // A singular matrix has no inverse: infinities or zeros would pass for one.
        bool inverted = true;
        // Singular means a determinant of exactly zero in the 1 x 1 and 2 x 2 cases; a tiny one
        // still gives an inverse with huge elements. The division runs before the flag is looked
        // at, but for a singular matrix the result is thrown away below. An empty matrix enters
        // none of the branches and comes back as an empty inverse.
        if (m.rows == 1) {
            inverted = a[0] != 0.0;
            o[0] = 1.0 / a[0];
        } else if (m.rows == 2) {
            const double det = a[0] * a[3] - a[1] * a[2];
            inverted = det != 0.0;
            const double x = 1.0 / det;
            // The adjugate divided by the determinant: [[4, 7], [2, 6]] has determinant 24 - 14 =
            // 10 and gives [[0.6, -0.7], [-0.2, 0.4]].
            o[0] = a[3] * x;
            o[1] = -a[1] * x;
            o[2] = -a[2] * x;
            o[3] = a[0] * x;
        } else if (m.rows == 3) {
            inverted = invert3x3(a, o);
        } else if (m.rows == 4) {
            inverted = invert4x4(a, o);
        }
        if (!inverted) {
            return error(PyExc_ZeroDivisionError, "Matrix.inv(): the matrix is singular");
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mT(PyObject* self, PyObject*) {
    return pyGuard([&] {
        PyMatrix& m = of(self);
        // The dimensions are swapped, so the two at() calls use different strides: in a 2 x 3
        // matrix, element (0, 2) moves from position 2 to position 2 * 2 + 0 = 4 of the 3 x 2
        // result.
        PyMatrix r = sized(m.cols, m.rows);
        for (int32_t i = 0; i < m.rows; ++i) {
            for (int32_t j = 0; j < m.cols; ++j) {
                at(r, j, i) = at(m, i, j);
            }
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mRow(PyObject* self, PyObject* args) {
    int index = 0;
    if (!pyParseArguments(args, nullptr, "i", {"index"}, &index)) {
        return nullptr;
    }
    PyMatrix& m = of(self);
    // Negative indices are refused, not counted from the end as for a Python list. The row is
    // copied into a new Vector, so changing that Vector leaves the matrix alone.
    if (index < 0 || index >= m.rows) {
        return error(PyExc_IndexError, "out of range index");
    }
    return pyGuard([&] {
        std::vector<double> v(static_cast<size_t>(m.cols));
        for (int32_t j = 0; j < m.cols; ++j) {
            v[static_cast<size_t>(j)] = at(m, index, j);
        }
        return PyVector::fromValues(v);
    });
}

PyObject* mCol(PyObject* self, PyObject* args) {
    int index = 0;
    if (!pyParseArguments(args, nullptr, "i", {"index"}, &index)) {
        return nullptr;
    }
    PyMatrix& m = of(self);
    if (index < 0 || index >= m.cols) {
        return error(PyExc_IndexError, "out of range index");
    }
    return pyGuard([&] {
        // A column is not contiguous in the row-major array, so it is gathered element by element;
        // its length is the number of rows.
        std::vector<double> v(static_cast<size_t>(m.rows));
        for (int32_t i = 0; i < m.rows; ++i) {
            v[static_cast<size_t>(i)] = at(m, i, index);
        }
        return PyVector::fromValues(v);
    });
}

// mulp and mulv: the matrix applied to a point (with translation and weight) or a direction.
// The one argument `name`, an object of `type` (the interpreter's "O!" and its refusal, by the
// argument's place); a str is refused by the argument's name.
bool oneObjectOf(PyObject* args, PyTypeObject* type, const char* name, const char* what,
                 PyObject*& out, const char* function = "") {
    // Only a call with exactly one argument is examined for text. With any other number,
    // PyArg_ParseTuple below raises the interpreter's own complaint about the count.
    if (PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1 &&
        !pyRefuseText(PyTuple_GET_ITEM(args, 0), name, what)) {
        return false;
    }
    // With \":rotation\" the format becomes \"O!:rotation\", which makes the interpreter name the
    // function in its message. `out` receives a borrowed reference that is good as long as `args`
    // is.
    const std::string format = std::string("O!") + function;
    return PyArg_ParseTuple(args, format.c_str(), type, &out) != 0;
}

PyObject* multiplyHomogeneous(PyObject* self, PyObject* args, bool point) {
    PyObject* argument = nullptr;
    if (!oneObjectOf(args, PyVector::type(), point ? "point" : "vector", "a Vector", argument)) {
        return nullptr;
    }
    PyMatrix& m = of(self);
    const std::vector<double>& p = *PyVector::cast(argument);
    const size_t n = p.size();
    // The vector lacks the homogeneous component, so a 4-column matrix takes 3 numbers. The row
    // count is free: a 3 x 4 matrix gives 2 components, its last row serving as the weight row.
    if (static_cast<size_t>(m.cols) != n + 1) {
        return error(PyExc_AttributeError,
                     "matrix * vector: vector length does not match matrix row size minus 1");
    }
    return pyGuard([&] {
        // Has to come before anything that uses m.rows - 1, which would be -1 here and give an
        // invalid row index and a huge vector size.
        if (m.rows == 0) {
            return PyVector::fromValues({});  // no rows: nothing to transform
        }
        const auto nn = static_cast<int32_t>(n);
        double factor = 1.0;
        if (point) {
            // The weight is the last row applied to (p, 1). With the last row [0, 0, 1, 0] and p =
            // (2, 4, 2) it is 2, so the factor is 0.5 and, under an otherwise identity matrix, the
            // result is (1, 2, 1). A weight of exactly zero turns every component into zero
            // instead of dividing by it.
            double w = at(m, m.rows - 1, nn);
            for (int32_t j = 0; j < nn; ++j) {
                w += at(m, m.rows - 1, j) * p[static_cast<size_t>(j)];
            }
            factor = w == 0.0 ? 0.0 : 1.0 / w;
        }
        std::vector<double> r(static_cast<size_t>(m.rows - 1));
        // Stops before the last row, which contributes only to the weight. A point starts from the
        // translation in the last column; a direction ignores both. With Translation((1, 2, 3)),
        // the components (1, 1, 1) become (2, 3, 4) as a point and stay (1, 1, 1) as a direction.
        for (int32_t i = 0; i + 1 < m.rows; ++i) {
            double sum = point ? at(m, i, nn) : 0.0;
            if (point) {
                for (int32_t j = 0; j < nn; ++j) {
                    sum += at(m, i, j) * p[static_cast<size_t>(j)];
                }
                sum *= factor;
            } else {
                sum = 0.0;
                for (int32_t j = 0; j < nn; ++j) {
                    sum += at(m, i, j) * p[static_cast<size_t>(j)];
                }
            }
            r[static_cast<size_t>(i)] = sum;
        }
        return PyVector::fromValues(r);
    });
}

PyObject* mMulp(PyObject* self, PyObject* args) {
    return multiplyHomogeneous(self, args, true);
}
PyObject* mMulv(PyObject* self, PyObject* args) {
    return multiplyHomogeneous(self, args, false);
}

PyObject* mRotation(PyObject* self, PyObject*) {
    PyMatrix& m = of(self);
    if (m.rows != 4 || m.cols != 4) {
        return error(PyExc_AttributeError, "Matrix.rotation(): only 4x4 matrices are supported");
    }
    return pyGuard([&] {
        PyMatrix r = sized(3, 3);
        // Each of the first three columns is divided by its own length, which removes a separate
        // scale per axis: (0, 2, 0) becomes (0, 1, 0). Columns that are not perpendicular stay so,
        // and a mirrored transform stays mirrored, because lengths are positive. A zero column
        // remains zero. The translation and the last row are not read.
        for (int32_t j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int32_t i = 0; i < 3; ++i) {
                sum += at(m, i, j) * at(m, i, j);
            }
            const double sc = std::sqrt(sum);
            const double factor = sc == 0.0 ? 0.0 : 1.0 / sc;
            for (int32_t i = 0; i < 3; ++i) {
                at(r, i, j) = at(m, i, j) * factor;
            }
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mScale(PyObject* self, PyObject*) {
    PyMatrix& m = of(self);
    if (m.rows != 4 || m.cols != 4) {
        return error(PyExc_AttributeError, "Matrix.scale(): only 4x4 matrices are supported");
    }
    // The result is the root mean square of the three column lengths, which a rotation does not
    // change. A uniform scale of 2 gives a sum of 12, then 12 / 3 = 4 and the root 2; the scales
    // 1, 2 and 2 give sqrt(9 / 3), about 1.73.
    double sum = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            sum += at(m, i, j) * at(m, i, j);
        }
    }
    return PyFloat_FromDouble(sum > 0.0 ? std::sqrt(sum / 3.0) : 0.0);
}

PyObject* mZero(PyObject* self, PyObject*) {
    // Works in place and keeps the dimensions, unlike the methods that return a new matrix.
    for (double& v : of(self).values) {
        v = 0.0;
    }
    Py_RETURN_NONE;
}

PyObject* mCopy(PyObject* self, PyObject*) {
    // fromRecord takes its argument by value, so passing the record itself copies the values, and
    // the two matrices are independent afterwards.
    return pyGuard([&] { return fromRecord(of(self)); });
}

// The numbers of the class builders' argument `name`; false with AttributeError `message`
// otherwise, or TypeError naming the argument for a str (never the list of its characters).
bool builderValues(PyObject* args, const char* name, const char* message,
                   std::vector<double>& values) {
    PyObject* argument = nullptr;
    // The argument is optional in the format so that a call without one reaches the builder's own
    // AttributeError below instead of the interpreter's TypeError.
    if (PyArg_ParseTuple(args, "|O", &argument) &&
        !pyRefuseText(argument, name, "a Vector or a list of floats")) {
        return false;
    }
    // An error left by PyArg_ParseTuple, for instance for a second argument, is also replaced by
    // the builder's message.
    if (PyErr_Occurred() || argument == nullptr || !pyToDoubleVector(argument, values)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_AttributeError, message);
        return false;
    }
    // The limit itself is refused as well, because the translation and scale builders compute n +
    // 1 in int32_t.
    if (values.size() >= static_cast<size_t>(INT32_MAX)) {
        PyErr_SetString(PyExc_AttributeError, message);
        return false;
    }
    return true;
}

// Like the other builders it is a class method that ignores the class it is called on, so a
// subclass also gets a plain Matrix.
PyObject* mDiag(PyObject*, PyObject* args) {
    std::vector<double> v;
    if (!builderValues(args, "vector",
                       "Matrix.diag(): expected a Vector object or list of floats as a parameter",
                       v)) {
        return nullptr;
    }
    return pyGuard([&] {
        const auto n = static_cast<int32_t>(v.size());
        PyMatrix r = sized(n, n);
        for (int32_t i = 0; i < n; ++i) {
            at(r, i, i) = v[static_cast<size_t>(i)];
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mTranslation(PyObject*, PyObject* args) {
    std::vector<double> v;
    if (!builderValues(
            args, "vector",
            "Matrix.translation(): expected a Vector object or list of floats as a parameter", v)) {
        return nullptr;
    }
    return pyGuard([&] {
        const auto n = static_cast<int32_t>(v.size());
        // The size follows the argument and is not fixed to 4: (5, 6, 7) gives a 4 x 4 identity
        // whose last column reads 5, 6, 7, 1, and two numbers give a 3 x 3 matrix for planar
        // points.
        PyMatrix r = sized(n + 1, n + 1);
        for (int32_t i = 0; i <= n; ++i) {
            at(r, i, i) = 1.0;
        }
        for (int32_t i = 0; i < n; ++i) {
            at(r, i, n) = v[static_cast<size_t>(i)];
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mScaleBuilder(PyObject*, PyObject* args) {
    std::vector<double> v;
    if (!builderValues(args, "scale",
                       "Matrix.scale(): expected a Vector object or list of floats as a parameter",
                       v)) {
        return nullptr;
    }
    return pyGuard([&] {
        const auto n = static_cast<int32_t>(v.size());
        PyMatrix r = sized(n + 1, n + 1);
        for (int32_t i = 0; i < n; ++i) {
            at(r, i, i) = v[static_cast<size_t>(i)];
        }
        // The corner is 1 and not a scale, so mulp() finds a weight of 1 and does not divide the
        // scaled point again.
        at(r, n, n) = 1.0;
        return fromRecord(std::move(r));
    });
}

PyObject* mRotationBuilder(PyObject*, PyObject* args) {
    PyObject* argument = nullptr;
    if (!oneObjectOf(args, PyMatrix::type(), "matrix", "a Matrix", argument, ":rotation")) {
        return nullptr;
    }
    PyMatrix& m = of(argument);
    if (m.rows != 3 || m.cols != 3) {
        return error(PyExc_AttributeError,
                     "Matrix.rotation(): expected a 3x3 matrix as a parameter");
    }
    return pyGuard([&] {
        // The 3 x 3 block is copied as it is, with no check that it is a rotation; the zero fill
        // from sized() supplies the missing translation, and the corner element makes the weight
        // 1.
        PyMatrix r = sized(4, 4);
        for (int32_t i = 0; i < 3; ++i) {
            for (int32_t j = 0; j < 3; ++j) {
                at(r, i, j) = at(m, i, j);
            }
        }
        at(r, 3, 3) = 1.0;
        return fromRecord(std::move(r));
    });
}

PyObject* mRepr(PyObject* self) {
    PyMatrix& m = of(self);
    // Any matrix without elements prints alike, so a 2 x 0 matrix cannot be told from a 0 x 0 one
    // by its text.
    if (m.rows == 0 || m.cols == 0) {
        return PyUnicode_FromString("Matrix()");
    }
    std::string text = "Matrix([";
    for (int32_t i = 0; i < m.rows; ++i) {
        // Each row goes through a Python list, so the numbers look exactly as Python prints
        // floats. PyList_SET_ITEM takes over the reference of each new float, and every slot must
        // be filled before the list is used.
        PyObject* row = PyList_New(m.cols);
        if (row == nullptr) {
            return nullptr;
        }
        for (int32_t j = 0; j < m.cols; ++j) {
            PyList_SET_ITEM(row, j, PyFloat_FromDouble(at(m, i, j)));
        }
        PyObject* repr = PyObject_Repr(row);
        Py_DECREF(row);
        if (repr == nullptr) {
            return nullptr;
        }
        if (i > 0) {
            text += ",\n       ";
        }
        // The UTF-8 text belongs to `repr`, so it is appended before that object is released.
        text += PyUnicode_AsUTF8(repr);
        Py_DECREF(repr);
    }
    text += "])";
    return PyUnicode_FromString(text.c_str());
}

Py_ssize_t mLength(PyObject* self) {
    const PyMatrix& m = of(self);
    // Counts elements, not rows: len() of a 4 x 4 matrix is 16.
    return static_cast<Py_ssize_t>(m.values.size());
}

PyObject* mItem(PyObject* self, Py_ssize_t k) {
    const PyMatrix& m = of(self);
    // Iteration over a matrix comes through here with k = 0, 1, 2 and so on, and this IndexError
    // is what ends it; list(m) therefore gives the elements row by row. Square brackets go to
    // mSubscript instead, which wants a pair of indices.
    if (k < 0 || static_cast<size_t>(k) >= m.values.size()) {
        return error(PyExc_IndexError, "out of range index");
    }
    return PyFloat_FromDouble(m.values[static_cast<size_t>(k)]);
}

int mAssItem(PyObject* self, Py_ssize_t k, PyObject* value) {
    // PyFloat_AsDouble returns -1.0 both for a real -1 and for a failure, so the error indicator
    // has to settle which it was. A null value is a request to delete the element and is refused
    // with the same message.
    const double d = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    if (value == nullptr || (d == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected float value");
        return -1;
    }
    PyMatrix& m = of(self);
    if (k < 0 || static_cast<size_t>(k) >= m.values.size()) {
        PyErr_SetString(PyExc_IndexError, "out of range index");
        return -1;
    }
    m.values[static_cast<size_t>(k)] = d;
    return 0;
}

// The element a tuple key names; false with TypeError otherwise.
bool elementKey(const PyMatrix& m, PyObject* key, int32_t& i, int32_t& j) {
    if (!PyTuple_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "expected tuple of indices");
        return false;
    }
    if (PyTuple_GET_SIZE(key) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return false;
    }
    const long a = PyLong_AsLong(PyTuple_GET_ITEM(key, 0));
    // The second index is not converted once the first has failed, because the interpreter's
    // functions should not be called with an exception pending.
    const long b = a == -1 && PyErr_Occurred() ? -1 : PyLong_AsLong(PyTuple_GET_ITEM(key, 1));
    // The range is compared after both conversions, since converting an index object can run
    // script code that changes the size. Negative indices are refused, and every failure here is a
    // TypeError, not an IndexError.
    if (PyErr_Occurred() || a < 0 || a >= m.rows || b < 0 || b >= m.cols) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "invalid index");
        return false;
    }
    i = static_cast<int32_t>(a);
    j = static_cast<int32_t>(b);
    return true;
}

PyObject* mSubscript(PyObject* self, PyObject* key) {
    PyMatrix& m = of(self);
    int32_t i = 0;
    int32_t j = 0;
    if (!elementKey(m, key, i, j)) {
        return nullptr;
    }
    return PyFloat_FromDouble(at(m, i, j));
}

int mAssSubscript(PyObject* self, PyObject* key, PyObject* value) {
    // The value is converted before the key is checked: a script's __float__ may resize this very
    // matrix, and the range check has to see the size that is in force when the element is
    // written.
    const double d = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    if (value == nullptr || (d == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected floating point value");
        return -1;
    }
    PyMatrix& m = of(self);
    int32_t i = 0;
    int32_t j = 0;
    if (!elementKey(m, key, i, j)) {
        return -1;
    }
    at(m, i, j) = d;
    return 0;
}

PyObject* addOrSubtract(PyObject* a, PyObject* b, bool add) {
    // The interpreter calls this slot when either operand is a Matrix, so `1 + m` arrives with the
    // number on the left and both sides need the cast.
    PyMatrix* left = PyMatrix::cast(a);
    PyMatrix* right = PyMatrix::cast(b);
    if (left == nullptr || right == nullptr) {
        return error(PyExc_AttributeError, "invalid arguments");
    }
    if (left->rows != right->rows || left->cols != right->cols) {
        return error(PyExc_AttributeError, "matrices have different dimensions");
    }
    return pyGuard([&] {
        // The copy of the left operand supplies the dimensions; its values are all overwritten
        // below.
        PyMatrix r = *left;
        for (size_t k = 0; k < r.values.size(); ++k) {
            r.values[k] =
                add ? left->values[k] + right->values[k] : left->values[k] - right->values[k];
        }
        return fromRecord(std::move(r));
    });
}

PyObject* mAdd(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, true);
}
PyObject* mSubtract(PyObject* a, PyObject* b) {
    return addOrSubtract(a, b, false);
}

bool asNumber(PyObject* object, double& value) {
    // Vectors and matrices are turned away before any conversion is tried. A failed conversion
    // leaves no exception behind, so the caller can go on to another case or raise its own error.
    if (PyVector::cast(object) != nullptr || PyMatrix::cast(object) != nullptr) {
        return false;
    }
    value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

PyObject* mMultiply(PyObject* a, PyObject* b) {
    PyMatrix* left = PyMatrix::cast(a);
    PyMatrix* right = PyMatrix::cast(b);
    if (left != nullptr && right != nullptr) {
        // The left column count must equal the right row count: 2 x 3 times 3 x 2 gives 2 x 2. If
        // that shared dimension is zero, the inner loop never runs and every element of the
        // product is 0.
        if (left->cols != right->rows) {
            return error(PyExc_AttributeError, "invalid size of matrices");
        }
        return pyGuard([&] {
            PyMatrix r = sized(left->rows, right->cols);
            for (int32_t i = 0; i < r.rows; ++i) {
                for (int32_t j = 0; j < r.cols; ++j) {
                    double sum = 0.0;
                    for (int32_t k = 0; k < left->cols; ++k) {
                        sum += at(*left, i, k) * at(*right, k, j);
                    }
                    at(r, i, j) = sum;
                }
            }
            return fromRecord(std::move(r));
        });
    }
    if (left != nullptr) {
        if (const std::vector<double>* v = PyVector::cast(b)) {
            // Here the vector has as many components as the matrix has columns, four for a 4 x 4
            // matrix, and there is no division by a weight as in mulp(). For example, [[1, 2], [3,
            // 4]] times (5, 6) is (17, 39).
            if (v->size() != static_cast<size_t>(left->cols)) {
                return error(PyExc_AttributeError,
                             "matrix * vector: vector length does not match matrix row size");
            }
            return pyGuard([&] {
                std::vector<double> r(static_cast<size_t>(left->rows));
                for (int32_t i = 0; i < left->rows; ++i) {
                    double sum = 0.0;
                    for (int32_t j = 0; j < left->cols; ++j) {
                        sum += at(*left, i, j) * (*v)[static_cast<size_t>(j)];
                    }
                    r[static_cast<size_t>(i)] = sum;
                }
                return PyVector::fromValues(r);
            });
        }
    }
    double factor = 0;
    // asNumber stores the factor while the condition is being decided. `m * 2` picks the left
    // operand and `2 * m` the right; a Vector on the left with a Matrix on the right matches
    // neither and ends in the TypeError below.
    PyMatrix* matrix = left != nullptr && asNumber(b, factor)    ? left
                       : right != nullptr && asNumber(a, factor) ? right
                                                                 : nullptr;
    if (matrix == nullptr) {
        return error(PyExc_TypeError, "unsupported types");
    }
    return pyGuard([&] {
        PyMatrix r = *matrix;
        for (double& v : r.values) {
            v *= factor;
        }
        return fromRecord(std::move(r));
    });
}

PyGetSetDef matrixGetSet[] = {
    {"size", getSize, setSize, "Matrix dimensions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type keeps pointers into this table, so it must outlive it, and the null entry marks its
// end. Capitalised names are the builders; of these, Diag and Translation also have a lower-case
// alias, while lower-case rotation and scale are the instance methods that take a transform apart.
PyMethodDef matrixMethods[] = {
    {"det", mDet, METH_NOARGS,
     "det()\n\n"
     "Return the determinant of the matrix.\n\n"
     ":rtype: float"},
    {"inv", mInv, METH_NOARGS,
     "inv()\n\n"
     "Return an inverse matrix.\n\n"
     ":return: The inverse.\n:rtype: :class:`Matrix`\n"
     ":raises ZeroDivisionError: The matrix is singular."},
    {"t", mT, METH_NOARGS,
     "t()\n\n"
     "Return a transposed matrix.\n\n"
     ":rtype: :class:`Matrix`"},
    {"row", mRow, METH_VARARGS,
     "row(index)\n\n"
     "Return matrix row.\n\n"
     ":arg index: Row index, from 0.\n:type index: int\n"
     ":rtype: :class:`Vector`"},
    {"col", mCol, METH_VARARGS,
     "col(index)\n\n"
     "Return matrix column.\n\n"
     ":arg index: Column index, from 0.\n:type index: int\n"
     ":rtype: :class:`Vector`"},
    {"mulp", mMulp, METH_VARARGS,
     "mulp(point)\n\n"
     "Transform a point in homogeneous coordinates.\n\n"
     ":arg point: Point to transform (one component fewer than the"
     " matrix has columns).\n:type point: :class:`Vector`\n"
     ":rtype: :class:`Vector`"},
    {"mulv", mMulv, METH_VARARGS,
     "mulv(vector)\n\n"
     "Transform a vector in homogeneous coordinates.\n\n"
     ":arg vector: Direction to transform, without translation (one"
     " component fewer than the matrix has columns).\n"
     ":type vector: :class:`Vector`\n:rtype: :class:`Vector`"},
    {"rotation", mRotation, METH_NOARGS,
     "rotation()\n\n"
     "Return the rotation component of a 4x4 transform.\n\n"
     ":rtype: :class:`Matrix`"},
    {"scale", mScale, METH_NOARGS,
     "scale()\n\n"
     "Return the scale component of a 4x4 transform.\n\n"
     ":rtype: float"},
    {"zero", mZero, METH_NOARGS,
     "zero()\n\n"
     "Set all elements to zero."},
    {"copy", mCopy, METH_NOARGS,
     "copy()\n\n"
     "Return a copy of the matrix.\n\n"
     ":rtype: :class:`Matrix`"},
    {"__copy__", mCopy, METH_NOARGS,
     "__copy__()\n\n"
     "Return a copy of the matrix.\n\n"
     ":rtype: :class:`Matrix`"},
    {"Diag", mDiag, METH_VARARGS | METH_CLASS,
     "Diag(vector)\n\n"
     "Create a diagonal matrix.\n\n"
     ":arg vector: The diagonal's values.\n"
     ":type vector: :class:`Vector` or list of floats\n"
     ":rtype: :class:`Matrix`"},
    {"diag", mDiag, METH_VARARGS | METH_CLASS,
     "diag(vector)\n\n"
     "Create a diagonal matrix (obsolete, use Diag).\n\n"
     ":arg vector: The diagonal's values.\n:type vector: :class:`Vector` or list of floats\n"
     ":rtype: :class:`Matrix`"},
    {"Rotation", mRotationBuilder, METH_VARARGS | METH_CLASS,
     "Rotation(matrix)\n\n"
     "Create a 4x4 transform from a 3x3 rotation matrix.\n\n"
     ":arg matrix: The rotation.\n:type matrix: :class:`Matrix`\n:rtype: :class:`Matrix`"},
    {"Translation", mTranslation, METH_VARARGS | METH_CLASS,
     "Translation(vector)\n\n"
     "Create a translation matrix.\n\n"
     ":arg vector: The translation.\n:type vector: :class:`Vector` or list of 3 floats\n"
     ":rtype: :class:`Matrix`"},
    {"translation", mTranslation, METH_VARARGS | METH_CLASS,
     "translation(vector)\n\n"
     "Create a translation matrix (obsolete, use Translation).\n\n"
     ":arg vector: The translation.\n:type vector: :class:`Vector` or list of 3 floats\n"
     ":rtype: :class:`Matrix`"},
    {"Scale", mScaleBuilder, METH_VARARGS | METH_CLASS,
     "Scale(scale)\n\n"
     "Create a scale matrix.\n\n"
     ":arg scale: Scale of each axis.\n"
     ":type scale: :class:`Vector` or list of 3"
     " floats\n:rtype: :class:`Matrix`"},
    {nullptr, nullptr, 0, nullptr},
};

const char kMatrixDoc[] =
    "m-by-n matrix\n\n"
    "    >>> import Orbisculp\n"
    "    >>> m1 = Orbisculp.Matrix.Diag( (1,2,3,4) )\n"
    "    >>> m3 = Orbisculp.Matrix( [[1,2,3,4], [1,2,3,4], [1,2,3,4], [1,2,3,4]] )\n"
    "    >>> m2 = m1.inv()\n"
    "    >>> m4 = m1 * m3 * m2\n"
    "    >>> x = m4.det()\n";

}  // namespace matrix_slots

PyTypeObject* PyMatrix::type() {
    using namespace matrix_slots;
    // The initialiser runs once, on the first call, and later calls return the same pointer, so
    // every cast compares against one type object.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMatrix>)},
            {Py_tp_doc, const_cast<char*>(kMatrixDoc)},
            {Py_tp_new, reinterpret_cast<void*>(&matrixNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&mRepr)},
            {Py_tp_getset, matrixGetSet},
            {Py_tp_methods, matrixMethods},
            {Py_sq_length, reinterpret_cast<void*>(&mLength)},
            {Py_sq_item, reinterpret_cast<void*>(&mItem)},
            {Py_sq_ass_item, reinterpret_cast<void*>(&mAssItem)},
            {Py_mp_length, reinterpret_cast<void*>(&mLength)},
            {Py_mp_subscript, reinterpret_cast<void*>(&mSubscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&mAssSubscript)},
            {Py_nb_add, reinterpret_cast<void*>(&mAdd)},
            {Py_nb_subtract, reinterpret_cast<void*>(&mSubtract)},
            {Py_nb_multiply, reinterpret_cast<void*>(&mMultiply)},
            {0, nullptr},
        };
        // The base-type flag lets scripts derive classes from Matrix. The instance size is that of
        // the common wrapper, because the record is allocated separately in matrixNew.
        PyType_Spec spec{"Orbisculp.Matrix", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        PyTypeObject* built = pyBuildType(spec);
        // Appends the elements row by row after whatever `numbers` already contains. The callback
        // relies on being given a Matrix, as it uses the result of the cast directly.
        pyRegisterNumbers(built, [](PyObject* object, std::vector<double>& numbers) {
            const PyMatrix* m = PyMatrix::cast(object);
            numbers.insert(numbers.end(), m->values.begin(), m->values.end());
        });
        return built;
    }();
    return type;
}

PyMatrix* PyMatrix::cast(PyObject* object) {
    using namespace matrix_slots;
    // Callers tell operands apart by the null returned for other objects. The pointer refers to
    // the record inside the object and must not be kept beyond the object's life.
    return pyCastTo<PyMatrix>(object, type());
}

// The parameter type fixes the count at 16 when compiling, so the assigned values always match the
// 4 x 4 size. They are taken row by row.
PyObject* PyMatrix::create(const double (&values)[16]) {
    PyMatrix r = matrix_slots::sized(4, 4);
    r.values.assign(values, values + 16);
    return matrix_slots::fromRecord(std::move(r));
}

PyObject* PyMatrix::create3x3(const double (&values)[9]) {
    PyMatrix r = matrix_slots::sized(3, 3);
    r.values.assign(values, values + 9);
    return matrix_slots::fromRecord(std::move(r));
}

PyObject* PyMatrix::zeros(int32_t rows, int32_t cols) {
    using namespace matrix_slots;
    // Negative dimensions become zero in sized(), so they give an empty matrix and not an error.
    return matrix_slots::fromRecord(sized(rows, cols));
}

}  // namespace orb
