/*
 * Checks the conversions between angle triples and 3x3 matrices by running Python snippets in the
 * embedded interpreter. run() binds the three types into a namespace, puts a few Python helpers
 * ahead of the snippet and returns the error text. A test passes when that text is empty, so the
 * assertions themselves are written in Python.
 */
#include "scripting/types/utils.h"

#include <gtest/gtest.h>

#include <string>

#include "scripting/module/testing/python_session.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {
namespace utils_test {

// The dictionary serves as both globals and locals, so lambdas and functions in a snippet can find
// its top-level names.
std::string run(const std::string& code) {
    PyObject* globals = testing::pythonNamespace();
    PyDict_SetItemString(globals, "Utils", reinterpret_cast<PyObject*>(PyUtils::type()));
    PyDict_SetItemString(globals, "Vector", reinterpret_cast<PyObject*>(PyVector::type()));
    PyDict_SetItemString(globals, "Matrix", reinterpret_cast<PyObject*>(PyMatrix::type()));
    // raises() wants the exact exception class, not a subclass. close() compares lengths too,
    // because zip() stops at the shorter input.
    const std::string prelude =
        "def raises(kind, message, f):\n"
        "    try:\n"
        "        f()\n"
        "    except BaseException as e:\n"
        "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
        "        return\n"
        "    raise AssertionError('no ' + message)\n"
        "def close(a, b, eps=1e-9):\n"
        "    return all(abs(x - y) < eps for x, y in zip(a, b)) and len(a) == len(b)\n"
        "def rows(m):\n"
        "    return [list(m.row(i)) for i in range(m.size[0])]\n";
    PyObject* result = PyRun_String((prelude + code).c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return testing::takePythonError();
}

// Yaw comes back in 0 to 360, so -30 is expected as 330. The pitches 87.4 and 87.5 straddle the
// limit: their sines are about 0.99897 and 0.99905, on either side of 0.999. A nested list is
// refused as a matrix even with the right shape.
TEST(Utils, RotationConversionsRoundTripUpToTheirLimits) {
    EXPECT_EQ(run("u = Utils(1, k=2)\n"
                  "assert rows(u.ypr2mat([0, 0, 0])) == rows(Matrix.Diag([1, 1, 1]))\n"
                  "assert rows(Utils.opk2mat((0, 0, 0))) == rows(Matrix.Diag([1, 1, 1]))\n"
                  "for ypr in [(10, 20, 30), (-30, 5, -170), (350, -60, 90), (0, 87.4, 12)]:\n"
                  "    back = u.mat2ypr(u.ypr2mat(Vector(ypr)))\n"
                  "    want = (ypr[0] % 360, ypr[1], ypr[2])\n"
                  "    assert close(back, want), (ypr, back)\n"
                  "# Just beyond sin(pitch) = 0.999 the roll folds into the yaw.\n"
                  "back = u.mat2ypr(u.ypr2mat([10, 87.5, 12]))\n"
                  "assert abs(back[2]) < 1e-9 and abs(back[1] - 87.5) < 1e-6, back\n"
                  "for opk in [(10, 20, 30), (-120, 45, 170), (5, -89, -5)]:\n"
                  "    assert close(u.mat2opk(u.opk2mat(opk)), opk, 1e-7), opk\n"
                  "raises(TypeError, 'expected 3 component vector', lambda: u.ypr2mat([1, 2]))\n"
                  "raises(TypeError, 'expected 3x3 Matrix object', "
                  "lambda: u.mat2opk(Matrix.Diag([1, 1, 1, 1])))\n"
                  "raises(TypeError, 'expected 3x3 Matrix object', "
                  "lambda: u.mat2ypr([[1, 0, 0], [0, 1, 0], [0, 0, 1]]))\n"
                  "raises(TypeError, 'mat2ypr() takes exactly 1 argument (0 given)', "
                  "lambda: u.mat2ypr())\n"),
              "");
}

}  // namespace utils_test
}  // namespace orb
