/*
 * Drives the scripting CoordinateSystem type mostly through Python text: run() executes a snippet
 * in a namespace where the types are bound, the snippet's own asserts do the checking, and an
 * empty string coming back means that no exception escaped. The snippets cover definitions, failed
 * re-initialisation, argument errors and transformations. One test compares transformed points
 * with the cs2cs tool, and the last uses the C++ interface to show that a wrapper and the native
 * object it was made from do not share state. Those two tests make their own namespace, because
 * they put objects in or read results out, and release it at the end.
 */
#include "scripting/types/coordinate_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/crs_tool_oracle.h"
#include "scripting/module/testing/python_session.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {
namespace coordinate_system_test {

using testing::pythonNamespace;
using testing::takePythonError;

// The match is exact: `type(e) is kind` refuses a subclass of the expected exception, and the
// whole message must be equal. The final AssertionError is raised after the try block, so the
// BaseException handler cannot swallow it when `f` raises nothing.
const char kRaises[] =
    "def raises(kind, message, f):\n"
    "    try:\n"
    "        f()\n"
    "    except BaseException as e:\n"
    "        assert type(e) is kind and str(e) == message, (type(e), str(e))\n"
    "        return\n"
    "    raise AssertionError('no ' + message)\n";

// Runs `code` with CoordinateSystem, Vector and Matrix bound; "" or the escaping error.
std::string run(const std::string& code, PyObject* globals = nullptr) {
    // A namespace passed in keeps the names its snippets define from one call to the next and
    // stays the caller's to release; one made here is released below.
    const bool own = globals == nullptr;
    if (own) {
        globals = pythonNamespace();
    }
    // The three names are bound again on every call, so a shared namespace starts each snippet
    // with the real types even if an earlier one reused a name.
    PyDict_SetItemString(globals, "CoordinateSystem",
                         reinterpret_cast<PyObject*>(PyCoordinateSystem::type()));
    PyDict_SetItemString(globals, "Vector", reinterpret_cast<PyObject*>(PyVector::type()));
    PyDict_SetItemString(globals, "Matrix", reinterpret_cast<PyObject*>(PyMatrix::type()));
    // Py_file_input accepts a series of statements and yields None, or null when an exception
    // escapes, hence the XDECREF. The same dictionary serves as globals and locals, so names
    // assigned at the top of a snippet are visible inside its functions and lambdas.
    PyObject* result = PyRun_String((kRaises + code).c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    if (own) {
        Py_DECREF(globals);
    }
    return takePythonError();
}

TEST(CoordinateSystem, ReadsDefinitionsAndRefusesWhatItCannotRead) {
    // The loop at the end pins one message for every kind of refusal: no argument, a number, too
    // many arguments, plain nonsense, an unknown code and WKT that breaks off. The lambda reads
    // `args` when it is called, which happens before the loop moves on.
    EXPECT_EQ(run("c = CoordinateSystem('EPSG::4326')\n"
                  "assert c.authority == 'EPSG::4326', c.authority\n"
                  "assert repr(c) == \"<CoordinateSystem 'WGS 84 (EPSG::4326)'>\", repr(c)\n"
                  "assert str(c) == repr(c)\n"
                  "assert c.wkt.startswith('GEOGCS['), c.wkt\n"
                  "assert c.proj4.startswith('+proj=latlong'), c.proj4\n"
                  "assert c.geogcs.authority == 'EPSG::4326', c.geogcs\n"
                  "l = CoordinateSystem('LOCAL')\n"
                  "assert l.geogcs is None, l.geogcs\n"
                  "assert l.proj4 is None and l.wkt is not None, (l.proj4, l.wkt)\n"
                  "u = CoordinateSystem('EPSG::32633')\n"
                  "assert u.geogcs.authority == 'EPSG::4326', u.geogcs\n"
                  "assert u.geogcs.proj4 is not None and u.authority == 'EPSG::32633'\n"
                  "w = CoordinateSystem(u.wkt)\n"
                  "assert w.authority == 'EPSG::32633'\n"
                  "class Sub(CoordinateSystem): pass\n"
                  "assert Sub('EPSG::4326').authority == 'EPSG::4326'\n"
                  "for args in [(), (4326,), ('EPSG::4326', 'x'), ('not a crs',), "
                  "('EPSG::999999999',), ('PROJCS[',)]:\n"
                  "    raises(ValueError, 'wrong crs definition string', "
                  "lambda: CoordinateSystem(*args))\n"),
              "");
}

// The cuts of the projected WKT run from half its length in steps of 7. For a text of 600
// characters that is n = 300, 307 up to 594, so the whole text is never among them. An unreadable
// string makes init return False, whereas an argument that is no string raises TypeError; the last
// successful init shows that the object still works after all the failures.
TEST(CoordinateSystem, FailedInitLeavesTheHeldSystemWhole) {
    // A WKT text that starts well and breaks off: the reader fills parts before it fails.
    EXPECT_EQ(
        run("c = CoordinateSystem('EPSG::32633')\n"
            "before = (c.wkt, c.proj4, c.authority, repr(c))\n"
            "geo = CoordinateSystem('EPSG::4326').wkt\n"
            "lam = CoordinateSystem('EPSG::2154').wkt\n"
            "cuts = [lam[:n] for n in range(len(lam) // 2, len(lam), 7)]\n"
            "for text in ['nonsense', geo[:-5], 'EPSG::', 'EPSG::2154+999999'] + cuts:\n"
            "    assert c.init(text) is False, text\n"
            "    assert (c.wkt, c.proj4, c.authority, repr(c)) == before, text\n"
            "assert c.init('EPSG::4326') is True and c.authority == 'EPSG::4326'\n"
            "raises(TypeError, \"argument 'crs' must be str, not int\", lambda: c.init(1))\n"),
        "");
}

TEST(CoordinateSystem, ArgumentRulesOfThePointMethods) {
    // The expected numbers follow from the WGS 84 ellipsoid. The geocentric point (6378137, 0, 0)
    // lies on the equator at longitude 0, one semi-major axis from the centre, so it projects to
    // zeros; latitude 90 gives the semi-minor axis as z. Longitude 15 is the central meridian of
    // UTM zone 33, so its easting is the false easting, 500000. `from` is a Python keyword, so
    // passing it by name takes a dictionary with `**`.
    EXPECT_EQ(run("c = CoordinateSystem('EPSG::4326')\n"
                  "m = 'expected a 3 component Vector as an argument'\n"
                  "for f in [c.project, c.unproject, c.localframe]:\n"
                  "    raises(TypeError, m, lambda: f([6378137.0, 0, 0]))\n"
                  "    raises(TypeError, m, lambda: f(Vector([1, 2])))\n"
                  "    raises(TypeError, m, lambda: f())\n"
                  "p = c.project(Vector([6378137.0, 0, 0]))\n"
                  "assert abs(p.x) < 1e-9 and abs(p.y) < 1e-9 and abs(p.z) < 1e-6, p\n"
                  "g = c.unproject(Vector([0, 90, 0]))\n"
                  "assert abs(g.z - 6356752.314245) < 1e-4, g\n"
                  "f = c.localframe(Vector([6378137.0, 0, 0]))\n"
                  "assert f.size == (4, 4)\n"
                  "T = CoordinateSystem.transform\n"
                  "v = T([15, 50], c, CoordinateSystem('EPSG::32633'))\n"
                  "assert len(v) == 2 and abs(v.x - 500000) < 1e-6, v\n"
                  "v = c.transform(Vector([15, 50, 100]), c, c)\n"
                  "assert len(v) == 3 and (v - Vector([15, 50, 100])).norm() < 1e-6, v\n"
                  "v = T(**{'point': (15, 50, 7), 'from': c, 'to': c})\n"
                  "assert (v - Vector([15, 50, 7])).norm() < 1e-6, v\n"
                  "raises(TypeError, 'expected 2 or 3 component vector as an argument', "
                  "lambda: T(Vector([1, 2, 3, 4]), c, c))\n"
                  "raises(TypeError, 'expected 2 or 3 component vector as an argument', "
                  "lambda: T([1], c, c))\n"
                  "raises(TypeError, 'object is not a sequence', lambda: T(5, c, c))\n"
                  "raises(ValueError, 'value is not a number', lambda: T(['a', 1], c, c))\n"
                  "raises(TypeError, \"transform() argument 'from' must be "
                  "Orbisculp.CoordinateSystem, not str\", lambda: T([1, 2], 'EPSG::4326', c))\n"
                  "l = CoordinateSystem('LOCAL')\n"
                  "assert tuple(T([1.5, -2, 3], l, l)) == (1.5, -2, 3)\n"),
              "");
}

// AssertionError is not a RuntimeError, so 'no error' escapes the except clause and fails the
// test. The message need only be non-empty; its wording is left open.
TEST(CoordinateSystem, CompoundWithoutItsGeoidRaisesRuntimeError) {
    // EGM96 heights over WGS 84; no geoid grid is installed in the test, so the vertical datum
    // cannot be served.
    EXPECT_EQ(run("c = CoordinateSystem('EPSG::4326+5773')\n"
                  "assert c.geogcs.authority == 'EPSG::4326'\n"
                  "g = CoordinateSystem('EPSG::4326')\n"
                  "try:\n"
                  "    CoordinateSystem.transform([15, 50, 100], c, g)\n"
                  "    raise AssertionError('no error')\n"
                  "except RuntimeError as e:\n"
                  "    assert type(e) is RuntimeError and str(e), repr(e)\n"),
              "");
}

// One row of the oracle table: our definition and PROJ's, and points in the source system.
struct Case {
    const char* name;
    // Empty for the geocentric row, which is then computed with unproject() instead of
    // transform().
    const char* ours;
    const char* proj;
    std::vector<std::array<double, 3>> points;  // in WGS 84 lon, lat, height
    // Applied to each coordinate separately, the height included.
    double tolerance;                           // metres
};

TEST(CoordinateSystem, TransformAgreesWithCs2cs) {
    if (!crs_oracle::haveTool("cs2cs")) {
        GTEST_SKIP() << "cs2cs (Debian proj-bin) is not installed; see scripts/setup --tests";
    }
    // Given as a PROJ string so that cs2cs takes longitude first, the order in which the points
    // are written; for EPSG:4326, current PROJ follows the authority's order, latitude first.
    const char* wgs84 = "+proj=longlat +datum=WGS84 +no_defs";
    const std::vector<Case> cases = {
        {"UTM 33N",
         "EPSG::32633",
         "EPSG:32633",
         {{15, 50, 100}, {12.5, 47.1, -20}, {17.9, 71, 0}},
         1e-3},
        {"UTM 18S", "EPSG::32718", "EPSG:32718", {{-75, -12, 3000}, {-77.9, -0.5, 0}}, 1e-3},
        {"Web Mercator", "EPSG::3857", "EPSG:3857", {{-122.4, 37.8, 0}, {139.7, 35.7, 40}}, 1e-3},
        {"ETRS89 UTM 32N", "EPSG::25832", "EPSG:25832", {{9, 52, 0}, {7.5, 47.5, 500}}, 1e-2},
        {"Lambert 93", "EPSG::2154", "EPSG:2154", {{2.35, 48.85, 35}, {5.4, 43.3, 0}}, 1e-2},
        {"geocentric", "", "+proj=geocent +datum=WGS84", {{15, 50, 100}, {-75, -12, 3000}}, 1e-3},
    };
    PyObject* globals = pythonNamespace();
    for (const Case& c : cases) {
        std::ostringstream input;
        // 17 significant digits bring a double back unchanged, so cs2cs and the Python snippet
        // start from the same values.
        input.precision(17);
        for (const auto& p : c.points) {
            input << p[0] << " " << p[1] << " " << p[2] << "\n";
        }
        const std::vector<double> expected = crs_oracle::cs2cs(wgs84, c.proj, input.str());
        // Three numbers per point, so the three UTM 33N points need nine. Fewer or more would pair
        // coordinates of different points in the comparison below.
        ASSERT_EQ(expected.size(), c.points.size() * 3) << c.name;
        std::ostringstream code;
        code.precision(17);
        code << "g = CoordinateSystem('EPSG::4326')\n";
        if (*c.ours != 0) {
            code << "t = CoordinateSystem('" << c.ours << "')\n";
        }
        code << "got = []\n";
        for (const auto& p : c.points) {
            if (*c.ours != 0) {
                code << "got += list(CoordinateSystem.transform([" << p[0] << ", " << p[1] << ", "
                     << p[2] << "], g, t))\n";
                // The way back is checked in degrees and metres: 1e-8 degree is about a millimetre
                // on the ground. A negative input gives text such as `back[0] - -75`, which Python
                // reads as subtracting a negative number.
                code << "back = CoordinateSystem.transform(got[-3:], t, g)\n"
                     << "assert abs(back[0] - " << p[0] << ") < 1e-8 and abs(back[1] - " << p[1]
                     << ") < 1e-8 and abs(back[2] - " << p[2] << ") < 1e-4, back\n";
                // A point without height must land on the same x and y. At this moment got[-3] and
                // got[-2] are the x and y that the three-component call has just appended.
                code << "xy = CoordinateSystem.transform([" << p[0] << ", " << p[1] << "], g, t)\n"
                     << "assert len(xy) == 2 and abs(xy[0] - got[-3]) < 1e-6 and "
                     << "abs(xy[1] - got[-2]) < 1e-6\n";
            } else {
                code << "got += list(g.unproject(Vector([" << p[0] << ", " << p[1] << ", " << p[2]
                     << "])))\n";
            }
        }
        ASSERT_EQ(run(code.str(), globals), "") << c.name;
        // A borrowed reference, like those from PyList_GetItem below: the namespace keeps the list
        // alive, so nothing is released here.
        PyObject* got = PyDict_GetItemString(globals, "got");
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(PyList_Size(got), static_cast<Py_ssize_t>(expected.size())) << c.name;
        for (size_t i = 0; i < expected.size(); ++i) {
            const double value = PyFloat_AsDouble(PyList_GetItem(got, static_cast<Py_ssize_t>(i)));
            EXPECT_NEAR(value, expected[i], c.tolerance) << c.name << " coordinate " << i;
        }
    }
    Py_DECREF(globals);
}

TEST(CoordinateSystem, NativeCopiesAreSnapshots) {
    PyObject* globals = pythonNamespace();  // starts the interpreter before any object is made
    CoordinateSystem crs;
    ASSERT_TRUE(crs.init("EPSG::32633"));
    PyObject* object = PyCoordinateSystem::create(crs);
    ASSERT_NE(object, nullptr);
    // The dictionary takes a reference of its own, so the one returned by create() still has to be
    // released at the end.
    PyDict_SetItemString(globals, "c", object);
    EXPECT_EQ(run("assert c.init('EPSG::4326')\n", globals), "");
    // The script changed the wrapper's copy; the native object must still be what it was, while
    // cast() must show the new system.
    EXPECT_EQ(crs.authority(), "EPSG::32633");
    ASSERT_NE(PyCoordinateSystem::cast(object), nullptr);
    EXPECT_EQ(PyCoordinateSystem::cast(object)->authority(), "EPSG::4326");
    EXPECT_EQ(PyCoordinateSystem::cast(globals), nullptr);
    EXPECT_EQ(PyCoordinateSystem::cast(nullptr), nullptr);
    Py_DECREF(object);
    Py_DECREF(globals);
}

}  // namespace coordinate_system_test
}  // namespace orb
