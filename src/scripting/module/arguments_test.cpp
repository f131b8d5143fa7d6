// The module's argument rules over the interpreter's parser: None in an optional place is an
// argument not given, enumeration values fill integer places by their codes, a value of the
// wrong kind in a number place is refused naming the argument, and so is a number beyond float's
// range in a single-precision place.

#include "scripting/module/arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scripting/module/testing/python_session.h"

namespace orb {
namespace arguments_test {

using testing::pythonNamespace;
using testing::takePythonError;

// What f(path, count=7, scale=1.5, thing=<absent>, label='x') makes of a call written in
// Python ("f(...)"): the values parsed, or the error raised. `format` names the function, or not.
std::string parsed(const std::string& call, const char* format = "s|idOs:f") {
    testing::pythonSession();
    EXPECT_TRUE(pyEnumAddValues(pyAccuracy));
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "HighAccuracy",
                         PyDict_GetItemString(pyEnumType(pyAccuracy)->tp_dict, "HighAccuracy"));
    PyObject* pair = PyRun_String(("(lambda *a, **k: (a, k or None))" + call.substr(1)).c_str(),
                                  Py_eval_input, globals, globals);
    Py_DECREF(globals);
    if (pair == nullptr) {
        return "bad test call: " + takePythonError();
    }
    PyObject* args = PyTuple_GET_ITEM(pair, 0);
    PyObject* keywords = PyTuple_GET_ITEM(pair, 1);
    const char* path = nullptr;
    int count = 7;
    double scale = 1.5;
    PyObject* thing = nullptr;
    const char* label = "x";
    const bool ok = pyParseArguments(args, keywords == Py_None ? nullptr : keywords, format,
                                     {"path", "count", "scale", "thing", "label"}, &path, &count,
                                     &scale, &thing, &label);
    std::string text;
    if (!ok) {
        text = takePythonError();
    } else {
        text = std::string(path) + " " + std::to_string(count) + " " + std::to_string(scale) + " " +
               (thing == nullptr ? "absent" : Py_TYPE(thing)->tp_name) + " " + label;
    }
    Py_DECREF(pair);
    return text;
}

TEST(Arguments, NoneIsAnArgumentNotGivenAndNumberPlacesNameTheirArgument) {
    struct Case {
        const char* call;
        const char* result;
    };
    const Case cases[] = {
        {"f('p')", "p 7 1.500000 absent x"},
        {"f('p', 3, 2, [], 'y')", "p 3 2.000000 list y"},
        // None in any optional place, by keyword or by position, is the default.
        {"f('p', count=None, scale=None, thing=None, label=None)", "p 7 1.500000 absent x"},
        {"f('p', None, None, None, None)", "p 7 1.500000 absent x"},
        // Past a None left out, the later arguments keep their places.
        {"f('p', None, 2.5, [], 'z')", "p 7 2.500000 list z"},
        {"f('p', 3, None, (), label='q')", "p 3 1.500000 tuple q"},
        {"f('p', None, 2.5, count=4)", "p 4 2.500000 absent x"},
        {"f('p', 1, None, 2, count=4)",
         "TypeError: argument for f() given by name ('count') and position (2)"},
        // One in a place past a None left out and by name too is refused naming it, as the
        // parser refuses one before the None; a None left out in its own place gives way.
        {"f('p', None, 2.5, scale=3)",
         "TypeError: argument for f() given by name ('scale') and position (3)"},
        {"f('p', None, 2.5, [], 'z', label='q')",
         "TypeError: argument for f() given by name ('label') and position (5)"},
        {"f('p', None, None, [], scale=3)", "p 7 3.000000 list x"},
        // A required argument is not optional for being None.
        {"f(None)", "TypeError: f() argument 'path' must be str, not None"},
        {"f(3)", "TypeError: f() argument 'path' must be str, not int"},
        {"f(path=None)", "TypeError: f() argument 'path' must be str, not None"},
        // An enumeration value fills an integer place with its code.
        {"f('p', HighAccuracy)", "p 1 1.500000 absent x"},
        {"f('p', count=HighAccuracy)", "p 1 1.500000 absent x"},
        {"f('p', True)", "p 1 1.500000 absent x"},
        // The wrong kind in a number place is refused by the argument's name.
        {"f('p', 'x')", "TypeError: f() argument 'count' must be int, not str"},
        {"f('p', count=2.0)", "TypeError: f() argument 'count' must be int, not float"},
        {"f('p', scale='1')", "TypeError: f() argument 'scale' must be real number, not str"},
        {"f('p', 1, [])", "TypeError: f() argument 'scale' must be real number, not list"},
        {"f('p', scale=HighAccuracy)",
         "TypeError: f() argument 'scale' must be real number, not Orbisculp.Accuracy"},
        // The parser's own refusals stay as they were.
        {"f('p', 1, 2, 3, 'l', 6)", "TypeError: f() takes at most 5 arguments (6 given)"},
        {"f('p', colour=1)", "TypeError: 'colour' is an invalid keyword argument for f()"},
        {"f('p', count=2**40)", "OverflowError: signed integer is greater than maximum"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.call), c.result) << c.call;
    }
}

// An argument given by name and in its place is refused by its name, also where the interpreter
// counts the arguments instead, "takes at most 1 argument (2 given)", naming none.
TEST(Arguments, AnArgumentGivenTwiceIsNamedWhateverTheCount) {
    struct Case {
        const char* call;
        const char* format;
        const char* result;
    };
    const Case cases[] = {
        {"f('p', path='q')", "s|idOs:f",
         "TypeError: argument for f() given by name ('path') and position (1)"},
        {"f('p', path='q')", "s|idOs",
         "TypeError: argument for function given by name ('path') and position (1)"},
        // More arguments than places: the interpreter would only count them.
        {"f('p', 1, 2.0, [], 'l', path='q')", "s|idOs:f",
         "TypeError: argument for f() given by name ('path') and position (1)"},
        {"f('p', 1, 2.0, [], 'l', label='m')", "s|idOs:f",
         "TypeError: argument for f() given by name ('label') and position (5)"},
        // None in an optional place is no argument; in a required one it is.
        {"f(None, path='q')", "|sidOs:f", "q 7 1.500000 absent x"},
        {"f(None, path='q')", "s|idOs:f",
         "TypeError: argument for f() given by name ('path') and position (1)"},
        {"f('p', 3)", "s|idOs:f", "p 3 1.500000 absent x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.call, c.format), c.result) << c.call << " " << c.format;
    }
}

// A method whose format gives no name: an argument by name and in a place, before a None left out
// or past it, is refused in the same words, the interpreter's.
TEST(Arguments, ADoubledArgumentOfANamelessMethodReadsAsTheInterpreterSaysIt) {
    EXPECT_EQ(parsed("f('p', 1, None, 2, count=4)", "s|idOs"),
              "TypeError: argument for function given by name ('count') and position (2)");
    EXPECT_EQ(parsed("f('p', None, 2.5, scale=3)", "s|idOs"),
              "TypeError: argument for function given by name ('scale') and position (3)");
}

// What g(single=1.0, double=1.0), parsed as "|fd:g", makes of a call: the two values as %.9g,
// or the error raised.
std::string parsedSingle(const std::string& call) {
    testing::pythonSession();
    PyObject* globals = pythonNamespace();
    PyObject* pair = PyRun_String(("(lambda *a, **k: (a, k or None))" + call.substr(1)).c_str(),
                                  Py_eval_input, globals, globals);
    Py_DECREF(globals);
    if (pair == nullptr) {
        return "bad test call: " + takePythonError();
    }
    PyObject* keywords = PyTuple_GET_ITEM(pair, 1);
    float single = 1.0f;
    double wide = 1.0;
    const bool ok =
        pyParseArguments(PyTuple_GET_ITEM(pair, 0), keywords == Py_None ? nullptr : keywords,
                         "|fd:g", {"single", "double"}, &single, &wide);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g %.9g", double(single), wide);
    Py_DECREF(pair);
    return ok ? std::string(text) : takePythonError();
}

// A single-precision place refuses, by the argument's name, a finite number that float cannot
// hold (the parser would narrow it to an infinity); float's own range is taken, and a double
// place takes any finite number.
TEST(Arguments, ASinglePrecisionPlaceRefusesWhatFloatCannotHold) {
    struct Case {
        const char* call;
        const char* result;
    };
    const Case cases[] = {
        {"g(3.4e38)", "3.39999995e+38 1"},
        {"g(-3.4e38)", "-3.39999995e+38 1"},
        {"g(3.4028234663852886e38)", "3.40282347e+38 1"},
        {"g(single=2**127)", "1.70141183e+38 1"},
        {"g(3.5e38)",
         "OverflowError: single must be between -3.4028234663852886e+38 and "
         "3.4028234663852886e+38, not 3.5e+38"},
        {"g(single=-3.5e38)",
         "OverflowError: single must be between -3.4028234663852886e+38 and "
         "3.4028234663852886e+38, not -3.5e+38"},
        {"g(3.402823466385289e38)",
         "OverflowError: single must be between -3.4028234663852886e+38 and "
         "3.4028234663852886e+38, not 3.402823466385289e+38"},
        {"g(2**128)",
         "OverflowError: single must be between -3.4028234663852886e+38 and "
         "3.4028234663852886e+38, not 3.402823669209385e+38"},
        // Past a None left out, the later place is checked by its name too.
        {"g(None, 3.5e38)", "1 3.5e+38"},
        {"g(None, single=3.5e38)",
         "OverflowError: single must be between -3.4028234663852886e+38 and "
         "3.4028234663852886e+38, not 3.5e+38"},
        // A double place, and what is not finite, as the parser takes them.
        {"g(double=3.5e38)", "1 3.5e+38"},
        {"g(float('inf'), -1e308)", "inf -1e+308"},
        {"g(float('nan'))", "nan 1"},
        {"g('x')", "TypeError: g() argument 'single' must be real number, not str"},
        {"g(10**400)", "OverflowError: int too large to convert to float"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsedSingle(c.call), c.result) << c.call;
    }
}

}  // namespace arguments_test
}  // namespace orb
