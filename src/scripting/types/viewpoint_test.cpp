/*
 * Checks the type from the script side: each test installs a TestHandler, runs Python code through
 * run(), which returns the error text, and expects an empty string for success. The handler is
 * shared state, so each test clears it before it ends.
 */
#include "scripting/types/viewpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "scripting/module/testing/python_session.h"
#include "scripting/module/testing/test_handler.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {
namespace viewpoint_test {

// Puts a new Viewpoint in the namespace as v and runs the code behind a prelude. A script
// exception makes PyRun_String return null, hence Py_XDECREF, and its text is taken from the
// pending error by takePythonError().
std::string run(const std::string& code) {
    PyObject* globals = testing::pythonNamespace();
    PyObject* view = PyViewpoint::create();
    PyDict_SetItemString(globals, "v", view);
    // PyDict_SetItemString takes its own reference, so the one from create() is released here.
    Py_DECREF(view);
    PyDict_SetItemString(globals, "Viewpoint", reinterpret_cast<PyObject*>(PyViewpoint::type()));
    PyDict_SetItemString(globals, "Vector", reinterpret_cast<PyObject*>(PyVector::type()));
    PyDict_SetItemString(globals, "Matrix", reinterpret_cast<PyObject*>(PyMatrix::type()));
    // raises() compares the exact exception type and the whole message, so a subclass or a
    // reworded text fails.
    const std::string prelude =
        "def raises(kind, message, f):\n"
        "    try:\n"
        "        f()\n"
        "    except BaseException as e:\n"
        "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
        "        return\n"
        "    raise AssertionError('no ' + message)\n"
        "def rows(m):\n"
        "    return [list(m.row(i)) for i in range(m.size[0])]\n";
    PyObject* result = PyRun_String((prelude + code).c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return testing::takePythonError();
}

TEST(Viewpoint, WithoutAModelViewReadsTheDefaultsAndLosesWrites) {
    auto handler = std::make_shared<testing::TestHandler>();
    setPyHandler(handler);
    EXPECT_EQ(
        run("assert v.width == 100 and v.height == 100 and v.fov == 30.0 and v.mag == 1.0\n"
            "assert list(v.coo) == [0, 0, 0] and rows(v.rot) == rows(Matrix.Diag([1, 1, 1]))\n"
            "v.coo = (1, 2, 3)\n"
            "assert list(v.coo) == [0, 0, 0]\n"
            "raises(TypeError, 'Viewpoint() argument 1 must be Orbisculp.Application, not "
            "int', lambda: Viewpoint(1))\n"),
        "");
    // Creating the object calls no handler, so run() still gets as far as reading v.width, which
    // is where the error arises.
    setPyHandler(nullptr);
    EXPECT_EQ(run("v.width\n"), "RuntimeError: Null handler");
}

TEST(Viewpoint, WritesReplaceOneFieldOfTheModelViewsViewpoint) {
    auto handler = std::make_shared<testing::TestHandler>();
    handler->hasView = true;
    handler->view.width = 640;
    handler->view.height = 480;
    handler->view.mag = 0.5;
    handler->view.fov = 60;
    setPyHandler(handler);
    // The stored 0.5 reads as 2. The expected camera distance is half of 480 times 0.5, over tan
    // 30 degrees: 120 / 0.57735, about 207.85.
    EXPECT_EQ(run("assert v.width == 640 and v.height == 480 and v.mag == 2.0\n"
                  "c = v.center\n"
                  "d = 480 * 0.5 * 0.5 / (3 ** -0.5)\n"  // tan 30 degrees
                  "assert abs(c.z - d) < 1e-9 and abs(c.x) < 1e-12, (c, d)\n"
                  "v.mag = 4\n"
                  "assert v.mag == 4.0\n"
                  "v.mag = 0\n"
                  "assert v.mag == 0.0\n"
                  "raises(ValueError, 'expected floating point value', "
                  "lambda: setattr(v, 'fov', 'wide'))\n"
                  "v.fov = 45\n"
                  "assert v.fov == 45.0\n"
                  "rr = [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]\n"
                  "v.rot = rr\n"
                  "assert rows(v.rot) == rr, rows(v.rot)\n"  // row for row, as Matrix(rr)
                  "v.rot = Matrix(rr)\n"
                  "assert rows(v.rot) == rr\n"
                  "for bad in [[[0, 1, 0], [1, 0], [0, 0, 1]], [[0, 1, 0]] * 2, "
                  "Matrix.Diag([1, 1, 1, 1]), 'x']:\n"
                  "    raises(TypeError, 'expected 3x3 matrix', lambda: setattr(v, 'rot', bad))\n"
                  "raises(TypeError, 'expected 3 component vector', "
                  "lambda: setattr(v, 'coo', [1, 2]))\n"
                  "v.coo = Vector([1, 2, 3])\n"),
              "");
    // Left by the script's last write to mag, which was 0: 1 / 0.
    EXPECT_TRUE(std::isinf(handler->view.mag));
    EXPECT_EQ(handler->view.fov, 45);
    // This rotation is not symmetric, so a transposed copy would swap the 1 and the -1 and fail
    // here.
    EXPECT_EQ(handler->view.rot(0, 1), 1);
    EXPECT_EQ(handler->view.rot(1, 0), -1);
    EXPECT_EQ(handler->view.coo.z, 3);
    EXPECT_EQ(handler->view.width, 640);  // only the written fields changed
    setPyHandler(nullptr);
}

}  // namespace viewpoint_test
}  // namespace orb
