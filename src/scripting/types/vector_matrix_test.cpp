/*
 * Tests the Vector and Matrix types from both sides: through Python snippets run in the embedded
 * interpreter, and through the C++ functions that create, cast and convert them. For the Python
 * side, run() binds the types into a namespace, puts the helpers of kPrelude in front of the
 * snippet and returns the error text, which must be empty. Error messages are compared word for
 * word, so changing one in the types means changing it here. A further test compares the
 * arithmetic with numpy when that can be imported.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/module/testing/python_session.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {
namespace vector_matrix_test {

using testing::pythonNamespace;
using testing::takePythonError;

// Helpers every snippet sees: raises(exception class, message, callable).
const char kPrelude[] =
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind, (type(e), e)\n"
    "        assert str(e) == message, str(e)\n"
    "        return\n"
    "    raise AssertionError('no ' + kind.__name__ + ': ' + message)\n"
    "def near(a, b, tol=1e-12):\n"
    "    a, b = list(a), list(b)\n"
    "    return len(a) == len(b) and all(abs(x - y) <= tol * max(1, abs(y)) for x, y in zip(a, "
    "b))\n";

// Runs `code` with Vector and Matrix bound; "" when it ran through, else the error text.
std::string run(const std::string& code) {
    // This reference is released below, once the snippet has run.
    PyObject* globals = pythonNamespace();
    // PyDict_SetItemString takes its own reference to the value, so the borrowed type pointer
    // needs no extra count.
    PyDict_SetItemString(globals, "Vector", reinterpret_cast<PyObject*>(PyVector::type()));
    PyDict_SetItemString(globals, "Matrix", reinterpret_cast<PyObject*>(PyMatrix::type()));
    // One dictionary is both globals and locals; with two, functions and lambdas in a snippet
    // could not see its top-level variables. The helper near() scales its tolerance by the second
    // argument but never below 1, so expected values under 1 are compared absolutely. Pass the
    // reference value second.
    PyObject* result = PyRun_String((kPrelude + code).c_str(), Py_file_input, globals, globals);
    // The result is null when the snippet raised, hence the X variant. The exception stays pending
    // until takePythonError() fetches it.
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

// An empty vector is valid: its norm is 0 and normalizing it does nothing. Any iterable of numbers
// will do, including a generator, and a Matrix is flattened row by row.
TEST(Vector, ConstructsFromIterablesAndRefusesOthers) {
    // The two failures differ in class: an argument that cannot be iterated raises TypeError, an
    // element that is no number ValueError.
    EXPECT_EQ(run("v = Vector()\n"
                  "assert v.size == 0 and v.norm() == 0.0 and repr(v) == 'Vector([])'\n"
                  "v.normalize()\n"
                  "assert list(Vector((1, 2, 3))) == [1.0, 2.0, 3.0]\n"
                  "assert list(Vector(i for i in range(2))) == [0.0, 1.0]\n"
                  "assert list(Vector(Matrix([[1, 2], [3, 4]]))) == [1.0, 2.0, 3.0, 4.0]\n"
                  "assert list(Vector(Vector([5]))) == [5.0]\n"
                  "raises(TypeError, 'object is not a sequence', lambda: Vector(5))\n"
                  "raises(ValueError, 'value is not a number', lambda: Vector([1, 'a']))\n"
                  "assert str(Vector([1, 2.5])) == 'Vector([1.0, 2.5])'\n"),
              "");
}

// Writing w on three components is dropped, and it takes effect only after size is raised to 4.
// Shrinking to 2 then loses the last two components for good, and a size of -3 means empty.
TEST(Vector, ComponentsSizeAndIndexesFollowTheirRules) {
    // setattr, __setitem__ and __delitem__ are called by name because a lambda cannot contain an
    // assignment or a del statement. Indexes do not count from the end, so v[-1] is out of range,
    // while 1.0, a slice and 2**70 are refused by type. Deleting an item reports a missing value
    // rather than a bad index.
    EXPECT_EQ(run("v = Vector((1, 2, 3))\n"
                  "assert v.w == 0.0\n"
                  "v.w = 9\n"
                  "assert v.size == 3 and len(v) == 3\n"
                  "v.size = 4\n"
                  "v.w = 9\n"
                  "assert list(v) == [1.0, 2.0, 3.0, 9.0] and v.x == 1.0 and v.z == 3.0\n"
                  "raises(TypeError, 'argument not a number', lambda: setattr(v, 'x', 'a'))\n"
                  "raises(TypeError, 'integer value expected', lambda: setattr(v, 'size', 1.5))\n"
                  "v.size = 2\n"
                  "assert list(v) == [1.0, 2.0]\n"
                  "v.size = -3\n"
                  "assert v.size == 0\n"
                  "v = Vector((1, 2, 3))\n"
                  "raises(IndexError, 'index out of range', lambda: v[-1])\n"
                  "raises(IndexError, 'index out of range', lambda: v[3])\n"
                  "raises(TypeError, 'invalid index type', lambda: v[1.0])\n"
                  "raises(TypeError, 'invalid index type', lambda: v[0:1])\n"
                  "raises(TypeError, 'invalid index type', lambda: v[2**70])\n"
                  "v[1] = 7\n"
                  "assert v[1] == 7.0 and 7 in v and 8 not in v\n"
                  "raises(TypeError, 'expected float value', lambda: v.__setitem__(1, 'x'))\n"
                  "raises(IndexError, 'index out of range', lambda: v.__setitem__(5, 1))\n"
                  "raises(TypeError, 'invalid index type', lambda: v.__setitem__('a', 1))\n"
                  "raises(TypeError, 'expected float value', lambda: v.__delitem__(0))\n"),
              "");
}

// The name w is an alias of v, so every in-place step must show through v: (1, 2, 3) becomes (2,
// 4, 6), (1, 3, 5), (2, 6, 10) and, after the failed division by zero has changed nothing, (1, 3,
// 5) again. The last line depends on that state: the dot product with (1, 1, 1) is 1 + 3 + 5 = 9.
TEST(Vector, ArithmeticMatchesItsTableAndInPlaceOperatorsChangeTheObject) {
    // Negative zero equals zero, so its sign is checked through the printed text. The in-place
    // failures sit in functions because a lambda cannot hold an augmented assignment, and they
    // need "global w", since otherwise w would be an unset local variable. Vector defines no
    // comparison, so == means identity. Results of a subclass operand are plain Vectors. Unary
    // plus has no slot, and its message comes from the interpreter itself.
    EXPECT_EQ(
        run("v = Vector((1, 2, 3))\n"
            "u = Vector((4, 5, 6))\n"
            "assert list(v + u) == [5, 7, 9] and list(u - v) == [3, 3, 3]\n"
            "assert v * u == 32.0 and type(v * u) is float\n"
            "assert list(2 * v) == list(v * 2) == [2, 4, 6]\n"
            "assert list(-Vector([0.0]))[0] == 0.0 and str(list(-Vector([0.0]))) == '[-0.0]'\n"
            "raises(AttributeError, 'different vector dimensions', lambda: v + Vector([1]))\n"
            "raises(AttributeError, 'different vector dimensions', lambda: v * Vector([1]))\n"
            "raises(AttributeError, 'invalid arguments', lambda: v + 1)\n"
            "raises(AttributeError, 'invalid arguments', lambda: 1 + v)\n"
            "raises(TypeError, 'unsupported types', lambda: v * 'a')\n"
            "raises(TypeError, 'unsupported types', lambda: v * Matrix.Diag((1, 1, 1)))\n"
            "assert list(Matrix.Diag((1, 2, 3)) * v) == [1, 4, 9]\n"
            "raises(ZeroDivisionError, 'division by zero', lambda: v / 0)\n"
            "raises(TypeError, 'unsupported types', lambda: 1 / v)\n"
            "assert list(v / 4) == [0.25, 0.5, 0.75]\n"
            "w = v\n"
            "w += v\n"
            "assert w is v and list(v) == [2, 4, 6]\n"
            "w -= Vector((1, 1, 1))\n"
            "assert list(v) == [1, 3, 5]\n"
            "w *= 2\n"
            "assert w is v and list(v) == [2, 6, 10]\n"
            "def scale_by_vector():\n"
            "    global w\n"
            "    w *= u\n"
            "raises(TypeError, 'invalid arguments', scale_by_vector)\n"
            "def divide_by_zero():\n"
            "    global w\n"
            "    w /= 0\n"
            "raises(ZeroDivisionError, 'division by zero', divide_by_zero)\n"
            "assert list(v) == [2, 6, 10]\n"
            "w /= 2\n"
            "assert w is v and list(v) == [1, 3, 5]\n"
            "raises(TypeError, \"bad operand type for unary +: 'Orbisculp.Vector'\", lambda: +v)\n"
            "n = Vector((3, 4))\n"
            "assert n.norm() == 5.0 and n.norm2() == 25.0\n"
            "m = n.normalized()\n"
            "assert list(m) == [0.6000000000000001, 0.8] and list(n) == [3, 4]\n"
            "n.normalize()\n"
            "assert list(n) == list(m)\n"
            "z = Vector((0, 0))\n"
            "z.normalize()\n"
            "assert list(z) == [0, 0]\n"
            "import copy\n"
            "c = copy.copy(v)\n"
            "assert c is not v and list(c) == list(v) and type(c) is Vector\n"
            "c.zero()\n"
            "assert list(c) == [0, 0, 0] and v != c and v == v\n"
            "class Mine(Vector):\n"
            "    pass\n"
            "s = Mine((1, 1, 1))\n"
            "assert type(s + v) is Vector and s * v == 9.0\n"),
        "");
}

// Covers the C++ converters, which take a Vector or any iterable of numbers but insist on the
// exact count.
TEST(Vector, NativeConvertersTakeVectorsAndSequencesOfTheirSize) {
    PyObject* v2 = PyVector::fromVector2(1, 2);
    PyObject* v3 = PyVector::fromVector3(1, 2, 3);
    double a2[2] = {};
    double a3[3] = {};
    EXPECT_TRUE(pyToVector2(v2, a2));
    EXPECT_EQ(a2[1], 2.0);
    EXPECT_FALSE(pyToVector3(v2, a3));
    // takePythonError() also has to clear the exception here, or it would still be pending during
    // the calls that follow.
    EXPECT_EQ(takePythonError(), "TypeError: expected 3 component vector");
    EXPECT_TRUE(pyToVector3(v3, a3));
    EXPECT_EQ(a3[2], 3.0);
    // A generator has no length, so the converter must collect the numbers before it can count
    // them. It is used up by one conversion and cannot be passed twice.
    PyObject* list = testing::pythonEval("(x for x in (4, 5, 6))");
    EXPECT_TRUE(pyToVector3(list, a3));
    EXPECT_EQ(a3[0], 4.0);
    // The count is right here, so the error must come from the element itself and not from the
    // size check.
    PyObject* bad = testing::pythonEval("[1, 'b']");
    EXPECT_FALSE(pyToVector2(bad, a2));
    EXPECT_EQ(takePythonError(), "ValueError: value is not a number");
    EXPECT_EQ(PyVector::cast(Py_None), nullptr);
    // cast() accepts a null pointer and sets no exception, so callers can pass on an object that
    // was not created.
    EXPECT_EQ(PyVector::cast(nullptr), nullptr);
    PyObject* v4 = PyVector::fromVector4(1, 2, 3, 4);
    EXPECT_EQ(PyVector::cast(v4)->size(), 4u);
    // The creators and pythonEval() return new references, which the test has to give back.
    for (PyObject* o : {v2, v3, list, bad, v4}) {
        Py_DECREF(o);
    }
}

// Unlike a Vector, a Matrix takes a pair as its index and reports a bad one as TypeError, not
// IndexError. Its length is the number of elements, so a 2x2 matrix has length 4, and iterating it
// yields numbers rather than rows. That is why a Matrix cannot be built from another Matrix.
TEST(Matrix, ConstructionSizeAndElementAccess) {
    // Resizing keeps the numbers in flat order and does not keep them at their row and column.
    // Going from 2x2 to 2x3 turns 1, 7, 3, 4 into the rows (1, 7, 3) and (4, 0, 0), so the 3 moves
    // from [1, 0] to [0, 2]. A negative row count becomes 0 while the column count stays 3. A
    // refused size leaves the old one in place. With no rows, mulp still accepts a vector of
    // length 3 - 1 = 2 and returns an empty one.
    EXPECT_EQ(
        run("m = Matrix()\n"
            "assert m.size == (0, 0) and repr(m) == 'Matrix()' and len(m) == 0\n"
            "raises(TypeError, 'numeric sequences have different sizes', lambda: Matrix([[1, 2], "
            "[3]]))\n"
            "raises(TypeError, 'expected a sequence of numeric sequences', lambda: "
            "Matrix(Matrix([[1]])))\n"
            "raises(TypeError, 'expected a sequence of numeric sequences', lambda: Matrix([1, "
            "2]))\n"
            "raises(TypeError, 'expected a sequence of numeric sequences', lambda: Matrix(3))\n"
            "assert Matrix([]).size == (0, 0) and Matrix([[], []]).size == (2, 0)\n"
            "m = Matrix([[1, 2], [3, 4]])\n"
            "assert repr(m) == 'Matrix([[1.0, 2.0],\\n       [3.0, 4.0]])' and str(m) == repr(m)\n"
            "assert repr(Matrix([[1, 2]])) == 'Matrix([[1.0, 2.0]])'\n"
            "assert m[1, 0] == 3.0 and len(m) == 4 and list(m) == [1, 2, 3, 4] and 4 in m\n"
            "raises(TypeError, 'expected tuple of indices', lambda: m[0])\n"
            "raises(TypeError, 'tuple must contain 2 indices', lambda: m[0, 1, 1])\n"
            "raises(TypeError, 'invalid index', lambda: m[2, 0])\n"
            "raises(TypeError, 'invalid index', lambda: m[0, -1])\n"
            "raises(TypeError, 'invalid index', lambda: m[0, 'a'])\n"
            "m[0, 1] = 7\n"
            "assert m[0, 1] == 7.0\n"
            "raises(TypeError, 'expected floating point value', lambda: m.__setitem__((0, 0), "
            "'x'))\n"
            "raises(TypeError, 'expected floating point value', lambda: m.__delitem__((0, 0)))\n"
            "raises(TypeError, 'invalid index', lambda: m.__setitem__((5, 0), 1))\n"
            "m.size = (2, 3)\n"
            "assert m.size == (2, 3) and list(m) == [1, 7, 3, 4, 0, 0]\n"
            "m.size = (-1, 3)\n"
            "assert m.size == (0, 3) and len(m) == 0 and repr(m) == 'Matrix()'\n"
            "raises(TypeError, 'expected a tuple value', lambda: setattr(m, 'size', [1, 2]))\n"
            "raises(TypeError, 'tuple must contain 2 indices', lambda: setattr(m, 'size', (1,)))\n"
            "raises(TypeError, 'integer value expected', lambda: setattr(m, 'size', (1, 'a')))\n"
            "assert m.size == (0, 3)\n"
            "assert m.mulp(Vector((1, 2))).size == 0\n"),
        "");
}

// Goes through the inverse, the builders and the operators, with the size limits of each.
// Determinant and inverse stop at 4x4. mulp treats its argument as a point and applies the
// translation, while mulv treats it as a direction and leaves the translation out, so the origin
// maps to (1, 2, 3) with the one and to zero with the other.
TEST(Matrix, MethodsBuildersAndOperatorsFollowTheirRules) {
    // The matrix [[0, 2], [4, 0]] has zeros on its diagonal, so an inverse that divides by the
    // first diagonal element would fail on it. The matrix z has a zero last row, which makes the
    // homogeneous divisor 0; the result must be zeros, not infinities. A one-component translation
    // is a 2x2 matrix with the offset in column 1. The argument refused by Matrix.Rotation is 3x3
    // times 3x1, which has three rows but one column. In contrast to Vector, += on a Matrix gives
    // a new object and leaves a unchanged.
    EXPECT_EQ(
        run("d = Matrix.Diag((1, 2, 3))\n"
            "assert near(d.inv(), [1, 0, 0, 0, 0.5, 0, 0, 0, 1 / 3])\n"
            // A singular matrix of every size has no inverse to hand out.
            "for singular in ([[0]], [[1, 2], [2, 4]], [[1, 2, 3], [2, 4, 6], [0, 1, 1]],\n"
            "                 [[1, 1, 0, 0]] * 4):\n"
            "    raises(ZeroDivisionError, 'Matrix.inv(): the matrix is singular',\n"
            "           Matrix(singular).inv)\n"
            "assert list(Matrix([[2]]).inv()) == [0.5]\n"
            "assert list(Matrix([[0, 2], [4, 0]]).inv()) == [0, 0.25, 0.5, 0]\n"
            "assert Matrix().inv().size == (0, 0) and Matrix().det() == 0.0\n"
            "five = Matrix([[0] * 5] * 5)\n"
            "raises(AttributeError, 'Matrix.det(): only square matrices up to 4x4 size are "
            "supported', five.det)\n"
            "raises(AttributeError, 'Matrix.inv(): only square matrices up to 4x4 size are "
            "supported', Matrix([[1, 2]]).inv)\n"
            "t = Matrix.Translation((1, 2, 3))\n"
            "assert t.size == (4, 4) and list(t.mulp(Vector((0, 0, 0)))) == [1, 2, 3]\n"
            "assert list(t.mulv(Vector((0, 0, 0)))) == [0, 0, 0]\n"
            "assert list(Matrix.translation([5]).col(1)) == [5, 1]\n"
            "raises(TypeError, 'argument 1 must be Orbisculp.Vector, not list', lambda: t.mulp([1, "
            "2, 3]))\n"
            "raises(AttributeError, 'matrix * vector: vector length does not match matrix row size "
            "minus 1', lambda: t.mulp(Vector((1, 2))))\n"
            "z = Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 0]])\n"
            "assert list(z.mulp(Vector((3, 4)))) == [0, 0]\n"
            "s = Matrix.Scale((2, 2, 2))\n"
            "assert s.scale() == 2.0 and list(s.rotation()) == list(Matrix.Diag((1, 1, 1)))\n"
            "assert list(Matrix.Scale([])) == [1.0] and Matrix.Diag([]).size == (0, 0)\n"
            "raises(AttributeError, 'Matrix.rotation(): only 4x4 matrices are supported', "
            "d.rotation)\n"
            "raises(AttributeError, 'Matrix.scale(): only 4x4 matrices are supported', d.scale)\n"
            "raises(AttributeError, 'Matrix.diag(): expected a Vector object or list of floats as "
            "a parameter', Matrix.Diag)\n"
            "raises(AttributeError, 'Matrix.translation(): expected a Vector object or list of "
            "floats as a parameter', lambda: Matrix.Translation(3))\n"
            "raises(AttributeError, 'Matrix.scale(): expected a Vector object or list of floats as "
            "a parameter', lambda: Matrix.Scale(['a']))\n"
            "r = Matrix.Rotation(Matrix([[0, -1, 0], [1, 0, 0], [0, 0, 1]]))\n"
            "assert list(r.row(3)) == [0, 0, 0, 1] and list(r.col(0)) == [0, 1, 0, 0]\n"
            "raises(AttributeError, 'Matrix.rotation(): expected a 3x3 matrix as a parameter', "
            "lambda: Matrix.Rotation(d.t() * Matrix([[1, 2, 3]]).t()))\n"
            "raises(IndexError, 'out of range index', lambda: r.row(4))\n"
            "raises(IndexError, 'out of range index', lambda: r.col(-1))\n"
            "a = Matrix([[1, 2, 3], [4, 5, 6]])\n"
            "assert a.t().size == (3, 2) and list(a.t()) == [1, 4, 2, 5, 3, 6]\n"
            "raises(AttributeError, 'invalid size of matrices', lambda: a * a)\n"
            "raises(AttributeError, 'matrices have different dimensions', lambda: a + a.t())\n"
            "raises(AttributeError, 'invalid arguments', lambda: a + 1)\n"
            "raises(AttributeError, 'matrix * vector: vector length does not match matrix row "
            "size', lambda: a * Vector((1, 2)))\n"
            "raises(TypeError, 'unsupported types', lambda: a * 'x')\n"
            "assert list(2 * a) == list(a * 2) == [2, 4, 6, 8, 10, 12]\n"
            "assert list(a - a) == [0] * 6 and list(a + a) == list(2 * a)\n"
            "b = a\n"
            "b += a\n"
            "assert b is not a and list(a) == [1, 2, 3, 4, 5, 6]\n"
            "c = a.copy()\n"
            "c.zero()\n"
            "assert list(c) == [0] * 6 and list(a)[0] == 1\n"
            "raises(TypeError, \"bad operand type for unary -: 'Orbisculp.Matrix'\", lambda: "
            "-a)\n"),
        "");
}

// Compares products, determinants, inverses and norms with numpy for square sizes 1 to 4, the
// range that det() and inv() support.
TEST(Matrix, ArithmeticAgreesWithNumpy) {
    // Any error text from the import counts as "not available", and the test is then skipped
    // instead of failing.
    if (run("import numpy") != "") {
        GTEST_SKIP() << "numpy is not importable in the embedded interpreter (python3-numpy)";
    }
    // The fixed seed gives the same matrices on every run with a given numpy, so a failure can be
    // reproduced. Determinants and inverses get wider tolerances than products. The mulp check
    // appends 1 to the point and divides by the fourth result, and the mulv check uses just the
    // upper left 3x3 block. For scale() and rotation(), an orthogonal matrix from a QR
    // decomposition is multiplied by 2.5, so both factors are known in advance: 2.5 and the
    // orthogonal matrix itself.
    EXPECT_EQ(
        run("import numpy as np\n"
            "rng = np.random.default_rng(7)\n"
            "for n in (1, 2, 3, 4):\n"
            "    a = rng.normal(size=(n, n))\n"
            "    b = rng.normal(size=(n, n))\n"
            "    x = rng.normal(size=n)\n"
            "    A, B, X = Matrix(a.tolist()), Matrix(b.tolist()), Vector(x.tolist())\n"
            "    assert near([(A * B)[i, j] for i in range(n) for j in range(n)], (a @ b).ravel(), "
            "1e-12)\n"
            "    assert near(A * X, a @ x, 1e-12)\n"
            "    assert near([A.det()], [np.linalg.det(a)], 1e-10), (A.det(), np.linalg.det(a))\n"
            "    assert near(A.inv(), np.linalg.inv(a).ravel(), 1e-9)\n"
            "    assert near(A.t(), a.T.ravel()) and near(A + B, (a + b).ravel())\n"
            "    assert near([X * X], [x @ x]) and near([X.norm()], [np.linalg.norm(x)])\n"
            "    assert near(X.normalized(), x / np.linalg.norm(x))\n"
            "t = rng.normal(size=(4, 4))\n"
            "p = rng.normal(size=3)\n"
            "h = t @ np.append(p, 1.0)\n"
            "assert near(Matrix(t.tolist()).mulp(Vector(p.tolist())), h[:3] / h[3], 1e-10)\n"
            "assert near(Matrix(t.tolist()).mulv(Vector(p.tolist())), t[:3, :3] @ p, 1e-12)\n"
            "rot = np.linalg.qr(rng.normal(size=(3, 3)))[0]\n"
            "m = np.eye(4)\n"
            "m[:3, :3] = rot * 2.5\n"
            "m[:3, 3] = [1, 2, 3]\n"
            "M = Matrix(m.tolist())\n"
            "assert near([M.scale()], [2.5]) and near(M.rotation(), rot.ravel(), 1e-12)\n"),
        "");
}

// Covers the C++ creators, whose sizes are fixed by the function called (4x4 and 3x3) or passed as
// rows and columns.
TEST(Matrix, NativeCreatorsFillTheirSizes) {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    PyObject* m4 = PyMatrix::create(identity);
    PyObject* m3 = PyMatrix::create3x3(nine);
    PyObject* z = PyMatrix::zeros(2, 5);
    // ASSERT ends the test at this point, before the next line would dereference a null pointer.
    ASSERT_NE(PyMatrix::cast(m4), nullptr);
    EXPECT_EQ(PyMatrix::cast(m4)->rows, 4);
    // Index 5 is the sixth of the nine numbers, so this shows that the flat input order is kept.
    EXPECT_EQ(PyMatrix::cast(m3)->values[5], 6.0);
    EXPECT_EQ(PyMatrix::cast(z)->cols, 5);
    // Two rows of five columns must have storage for all 10 values, not just the right dimensions.
    EXPECT_EQ(PyMatrix::cast(z)->values.size(), 10u);
    EXPECT_EQ(PyMatrix::cast(PyVector::fromVector2(1, 2)), nullptr);
    for (PyObject* o : {m4, m3, z}) {
        Py_DECREF(o);
    }
}

}  // namespace vector_matrix_test
}  // namespace orb
