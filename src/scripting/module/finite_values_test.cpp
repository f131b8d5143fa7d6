/*
 * Assigns values to an attribute whose setter takes everything, so a refusal can only come from
 * the check that pyBuildType puts in front of it. The scripts of the first two tests go through
 * run, which hands back the pending error as text, and they also assert what the attribute holds
 * afterwards. The last test writes numbers straight into the native holders, to tell types that
 * registered a reader from those that did not. The types are built on demand, with the interpreter
 * already running.
 */
#include "scripting/module/finite_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scripting/module/testing/python_session.h"
#include "scripting/module/type_machinery.h"

namespace orb {
namespace finite_values_test {

using testing::pythonNamespace;
using testing::takePythonError;

// A type whose one attribute keeps whatever it is given, checking nothing itself: what the type
// machinery refuses before the setter runs is refused for every attribute of the module.
struct Keeper {
    // A strong reference; null until the first assignment and again after a deletion, which
    // getKept shows to scripts as None.
    PyObject* kept = nullptr;
    ~Keeper() { Py_XDECREF(kept); }
};

PyObject* getKept(PyObject* self, void*) {
    PyObject* kept = pyHolderOf<Keeper>(self)->kept;
    return Py_NewRef(kept != nullptr ? kept : Py_None);
}

int setKept(PyObject* self, PyObject* value, void*) {
    Keeper* holder = pyHolderOf<Keeper>(self);
    // The new reference is taken and stored before the old one is dropped, so assigning the object
    // already held cannot free it. Python passes a deletion as a null value, which leaves the
    // field null.
    Py_XSETREF(holder->kept, Py_XNewRef(value));
    return 0;
}

PyGetSetDef keeperGetSet[] = {{"kept", getKept, setKept, "kept", nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* newHolder(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateWith(type, new Keeper);
}

PyTypeObject* keeperType() {
    // Built at the first call and shared by all later ones, whereas valueType makes a new type
    // each time it is called.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Keeper>)},
                               {Py_tp_new, reinterpret_cast<void*>(&newHolder)},
                               {Py_tp_getset, keeperGetSet},
                               {0, nullptr}};
        PyType_Spec spec{"Orbisculp.Keeper", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

// A value type of the module whose holder keeps a number, its numbers registered or not.
PyTypeObject* valueType(const char* name, bool registered) {
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Keeper>)},
                           {Py_tp_new, reinterpret_cast<void*>(&newHolder)},
                           {Py_tp_getset, keeperGetSet},
                           {0, nullptr}};
    PyType_Spec spec{name, sizeof(PyWrapperObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                     slots};
    PyTypeObject* type = pyBuildType(spec);
    if (registered) {
        pyRegisterNumbers(type, [](PyObject* object, std::vector<double>& numbers) {
            PyObject* kept = pyHolderOf<Keeper>(object)->kept;
            // Anything but a float counts as 0, so a holder that was given nothing passes the
            // check as finite.
            numbers.push_back(kept != nullptr && PyFloat_Check(kept) ? PyFloat_AS_DOUBLE(kept) : 0);
        });
    }
    return type;
}

// Runs `code` with Keeper bound; the pending error text, "" on success.
std::string run(const std::string& code) {
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "Keeper", reinterpret_cast<PyObject*>(keeperType()));
    // A null result means the script raised; the error stays pending until takePythonError turns
    // it into the returned text.
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

TEST(FiniteValues, EveryAttributeRefusesANonFiniteNumberWhereverItSits) {
    struct Case {
        const char* value;
        const char* error;  // "" when taken
    };
    // The nested cases sit at the edge of the depth limit of 4. In [[[[nan]]]] the lists are at
    // depths 0 to 3 and the float at depth 4, where it is still found because floats are tested
    // before the limit. The list that holds itself is walked at depths 0 to 3 and left alone at
    // depth 4, so the walk ends and the value is taken.
    const Case cases[] = {
        {"2.5", ""},
        {"float('nan')", "ValueError: kept must be finite, not nan"},
        {"float('inf')", "ValueError: kept must be finite, not inf"},
        {"-float('inf')", "ValueError: kept must be finite, not -inf"},
        {"1.7976931348623157e308", ""},
        {"10**400", ""},  // an int: its setter's conversion says whether it fits
        {"(1, 2.5, [3, (4, float('nan'))])", "ValueError: kept must be finite, not nan"},
        {"[[[[float('nan')]]]]", "ValueError: kept must be finite, not nan"},
        {"(lambda l: l.append(l) or l)([1.0])", ""},  // holds itself: read to a bounded depth
        {"{'a': [1.0, float('inf')]}", "ValueError: kept must be finite, not inf"},
        {"{float('nan'): 1}", "ValueError: kept must be finite, not nan"},
        {"{1.0, float('nan')}", "ValueError: kept must be finite, not nan"},
        {"frozenset([-float('inf')])", "ValueError: kept must be finite, not -inf"},
        {"__import__('array').array('d', [0, float('nan')])",
         "ValueError: kept must be finite, not nan"},
        {"__import__('decimal').Decimal('Infinity')", "ValueError: kept must be finite, not inf"},
        {"__import__('fractions').Fraction(1, 3)", ""},
        {"'nan'", ""},
        {"b'inf'", ""},
        {"None", ""},
        {"True", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A taken value must arrive as the very object assigned; a refused one must leave the
        // earlier 3. The assert runs in a finally block, so if it fails, its AssertionError
        // replaces the ValueError and the comparison of texts fails too.
        const std::string expected = c.error[0] == '\0' ? "is v" : "== 3";
        EXPECT_EQ(run(std::string("k = Keeper()\nk.kept = 3\nv = ") + c.value +
                      "\ntry:\n    k.kept = v\nfinally:\n    assert k.kept " + expected + "\n"),
                  c.error);
    }
}

TEST(FiniteValues, IteratorsAreReadOnceAndHandedOnAsTuples) {
    // The emptied iterator shows that the tuple was made by consuming it. The asserts come before
    // the generator with the NaN, so the expected ValueError also proves that they held.
    EXPECT_EQ(run("k = Keeper()\n"
                  "items = iter([1.0, 2.0])\n"
                  "k.kept = items\n"
                  "assert k.kept == (1.0, 2.0), k.kept\n"
                  "assert list(items) == []\n"
                  "k.kept = (x for x in [1.0, float('nan')])\n"),
              "ValueError: kept must be finite, not nan");
    // An iterator that raises: its own error, nothing set.
    EXPECT_EQ(run("def broken():\n"
                  "    yield 1.0\n"
                  "    raise KeyError('mid-way')\n"
                  "k = Keeper()\n"
                  "try:\n"
                  "    k.kept = broken()\n"
                  "finally:\n"
                  "    assert k.kept is None\n"),
              "KeyError: 'mid-way'");
}

TEST(FiniteValues, ModuleObjectsAreReadThroughTheNumbersTheirTypeRegistered) {
    // A NaN put into the holders natively, as arithmetic or a file would: a registered value type
    // is read, also inside a list and through a script's subclass; another module object is not.
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "Keeper", reinterpret_cast<PyObject*>(keeperType()));
    PyDict_SetItemString(globals, "Value",
                         reinterpret_cast<PyObject*>(valueType("Orbisculp.Value", true)));
    PyDict_SetItemString(globals, "Other",
                         reinterpret_cast<PyObject*>(valueType("Orbisculp.Other", false)));
    // Mine adds nothing of its own: its objects get their holder from the inherited newHolder, and
    // the check finds Value's reader among its base types.
    PyObject* made = PyRun_String(
        "class Mine(Value):\n    pass\n"
        "values = [Value(), Mine(), Other(), Value()]\n",
        Py_file_input, globals, globals);
    ASSERT_NE(made, nullptr) << takePythonError();
    Py_DECREF(made);
    PyObject* values = PyDict_GetItemString(globals, "values");
    // The fourth object stays empty and reads as 0. In the list case it stands first, so the walk
    // has to go on to the second item to find the NaN.
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // Written past the attribute, whose check would refuse the NaN.
        Py_XSETREF(pyHolderOf<Keeper>(PyList_GET_ITEM(values, i))->kept, PyFloat_FromDouble(NAN));
    }
    struct Case {
        const char* value;
        const char* error;
    };
    // values[2] holds a NaN as well, but is taken because its type registered no reader.
    const Case cases[] = {
        {"values[0]", "ValueError: kept must be finite, not nan"},
        {"[values[3], values[0]]", "ValueError: kept must be finite, not nan"},
        {"values[1]", "ValueError: kept must be finite, not nan"},
        {"values[2]", ""},
        {"values[3]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PyObject* result = PyRun_String((std::string("Keeper().kept = ") + c.value).c_str(),
                                        Py_file_input, globals, globals);
        Py_XDECREF(result);
        EXPECT_EQ(takePythonError(), c.error);
    }
    // Released last, since `values` is a reference borrowed from this dictionary.
    Py_DECREF(globals);
}

}  // namespace finite_values_test
}  // namespace orb
