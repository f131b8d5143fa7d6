#include "scripting/module/type_machinery.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "foundation/exceptions.h"
#include "image/core/decode_budget.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/progress_function.h"
#include "scripting/module/testing/python_session.h"

namespace orb {
namespace type_machinery_test {

using testing::pythonNamespace;
using testing::takePythonError;

// A probe type whose setter and method throw the native exception a code names.
struct Probe {
    int32_t value = 0;
};

[[noreturn]] void throwKind(int kind) {
    switch (kind) {
        case 1:
            throw aborted();
        case 2:
            throw std::bad_alloc();
        case 3:
            throw std::runtime_error("plain failure");
        case 4:
            throw opencl_not_found();
        case 5:
            throw disk_io_error("Can't read project: /p.orz");
        case 6:
            throw vertical_datum_missing();
        case 7:
            throw vertical_datum_range();
        case 8:
            throw null_chunk();  // derived from runtime_error: not an exact match
        case 9:
            throw DecodeMemoryExhausted(24000, 16000, 384016001, 268435456);
        case 10:
            throw DecodeBudgetExceeded(24000, 16000, 384016001, 268435456);
        case 12:
            // A file's bytes in the message that are no UTF-8: a character cut, a Latin-1 byte.
            throw std::runtime_error("Can't read \"a\xE2\x82\" at 47\xB0");
        default:
            throw std::logic_error("logic");
    }
}

PyObject* getValue(PyObject* self, void*) {
    return pyGuard([&] { return pyFromInt(pyHolderOf<Probe>(self)->value); });
}

int setValue(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        int32_t v = 0;
        if (!pyToInt(value, v)) {
            return -1;
        }
        if (v < 0) {
            throwKind(-v);
        }
        pyHolderOf<Probe>(self)->value = v;
        return 0;
    });
}

PyObject* fail(PyObject*, PyObject* arg) {
    return pyGuard([&]() -> PyObject* {
        int32_t kind = 0;
        if (!pyToInt(arg, kind)) {
            return nullptr;
        }
        throwKind(kind);
    });
}

PyGetSetDef probeGetSet[] = {{"value", getValue, setValue, "value", nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyMethodDef probeMethods[] = {{"fail", fail, METH_O, "fail(kind)"}, {nullptr, nullptr, 0, nullptr}};

PyObject* newProbe(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateWith(type, new Probe);
}

PyTypeObject* probeType() {
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Probe>)},
                               {Py_tp_new, reinterpret_cast<void*>(&newProbe)},
                               {Py_tp_getset, probeGetSet},
                               {Py_tp_methods, probeMethods},
                               {0, nullptr}};
        PyType_Spec spec{"Orbisculp.Probe", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyTypeObject* sealedType() {
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Probe>)},
                               {Py_tp_new, reinterpret_cast<void*>(&pyNotCreatable)},
                               {0, nullptr}};
        PyType_Spec spec{"Orbisculp.Camera", sizeof(PyWrapperObject), 0, Py_TPFLAGS_DEFAULT, slots};
        return pyBuildType(spec);
    }();
    return type;
}

// Runs `code` with Probe, Camera and Accuracy bound; the pending error text, "" on success.
std::string run(const std::string& code) {
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "Probe", reinterpret_cast<PyObject*>(probeType()));
    PyDict_SetItemString(globals, "Camera", reinterpret_cast<PyObject*>(sealedType()));
    EXPECT_TRUE(pyEnumAddValues(pyAccuracy));
    PyDict_SetItemString(globals, "Accuracy", reinterpret_cast<PyObject*>(pyEnumType(pyAccuracy)));
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    Py_XDECREF(result);
    Py_DECREF(globals);
    return takePythonError();
}

TEST(TypeMachinery, NativeExceptionsArriveAsTheirMappedPythonClassWithTheirMessage) {
    struct Case {
        int kind;
        const char* error;
    };
    const Case cases[] = {
        {1, "KeyboardInterrupt: Aborted by user"},
        {2, "MemoryError: std::bad_alloc"},
        {3, "RuntimeError: plain failure"},
        {4, "SystemError: OpenCL not found"},
        {5, "OSError: Can't read project: /p.orz"},
        {6, "RuntimeError: Vertical datum missing"},
        {7, "RuntimeError: Vertical datum out of range"},
        {8, "Exception: Null chunk"},
        // Memory exhausted in any of its kinds.
        {9,
         "MemoryError: Image of 24000 x 16000 pixels needs 384016001 bytes (0.4 GiB) to "
         "decode; memory ran out before that, within the decoding budget of 268435456 bytes "
         "(0.2 GiB)"},
        {10,
         "MemoryError: Image of 24000 x 16000 pixels needs 384016001 bytes (0.4 GiB) to "
         "decode; the decoding budget is 268435456 bytes (0.2 GiB)"},
        {11, "Exception: logic"},
        // Its class and message still, the bytes that are no UTF-8 as U+FFFD.
        {12, "RuntimeError: Can't read \"a\uFFFD\uFFFD\" at 47\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(run("Probe().fail(" + std::to_string(c.kind) + ")"), c.error);
        // The same exception escaping a setter is raised too; the value stays as it was.
        EXPECT_EQ(run("p = Probe()\np.value = 4\ntry:\n    p.value = -" + std::to_string(c.kind) +
                      "\nexcept BaseException:\n    pass\nelse:\n    raise AssertionError('set')\n"
                      "assert p.value == 4\n"),
                  "");
        EXPECT_EQ(run("Probe().value = -" + std::to_string(c.kind)), c.error);
    }
}

TEST(TypeMachinery, NonCreatableTypesRefuseScriptsAndSubclassingFollowsTheFlags) {
    EXPECT_EQ(run("Camera()"), "TypeError: cannot create 'Camera' instances");
    EXPECT_EQ(run("Accuracy()"), "TypeError: cannot create 'Accuracy' instances");
    EXPECT_EQ(run("class Mine(Probe):\n    pass\nm = Mine()\nm.value = 3\nassert m.value == 3\n"),
              "");
    EXPECT_NE(run("class Mine(Camera):\n    pass\n"), "");
    // A subclass instance is accepted where the base type is expected.
    PyObject* globals = pythonNamespace();
    PyDict_SetItemString(globals, "Probe", reinterpret_cast<PyObject*>(probeType()));
    PyObject* sub = PyRun_String("type('Sub', (Probe,), {})()", Py_eval_input, globals, globals);
    ASSERT_NE(sub, nullptr) << takePythonError();
    EXPECT_NE(pyCastTo<Probe>(sub, probeType()), nullptr);
    EXPECT_EQ(pyCastTo<Probe>(sub, sealedType()), nullptr);
    EXPECT_EQ(pyCastTo<Probe>(Py_None, probeType()), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
    Py_DECREF(sub);
    Py_DECREF(globals);
}

TEST(Enums, ValuesAreSingletonsNamedByTheirFullNameAndRefuseOthers) {
    EXPECT_EQ(run("v = Accuracy.HighAccuracy\n"
                  "assert v is Accuracy.values['HighAccuracy']\n"
                  "assert int(v) == 1 and v != 1 and repr(v) == 'Orbisculp.Accuracy.HighAccuracy'\n"
                  "assert str(Accuracy.LowestAccuracy) == 'Orbisculp.Accuracy.LowestAccuracy'\n"
                  "assert len(Accuracy.values) == 5 and {v: 1}[Accuracy.HighAccuracy] == 1\n"),
              "");
    EXPECT_NE(run("Accuracy.HighAccuracy < Accuracy.LowAccuracy"), "");

    PyObject* one = PyLong_FromLong(1);
    EXPECT_EQ(pyEnumValue(pyAccuracy, one), -1);
    EXPECT_EQ(takePythonError(), "TypeError: value must be Orbisculp.Accuracy, not int");
    EXPECT_EQ(pyEnumValue(pyAccuracy, Py_None), -1);
    EXPECT_EQ(takePythonError(), "TypeError: value must be Orbisculp.Accuracy, not None");
    Py_DECREF(one);

    PyObject* medium = pyEnumFromInt(pyAccuracy, 2);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(pyEnumValue(pyAccuracy, medium), 2);
    EXPECT_TRUE(pyIsEnumValue(pyAccuracy, medium));
    EXPECT_EQ(pyEnumData(medium, pyEnumType(pyAccuracy))->name, "MediumAccuracy");
    PyObject* again = pyFromEnum(pyAccuracy, 2);
    EXPECT_EQ(again, medium);
    Py_DECREF(again);
    Py_DECREF(medium);

    // An unknown code: no value and no exception from the lookup; ValueError from a getter.
    EXPECT_EQ(pyEnumFromInt(pyAccuracy, 3), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(pyFromEnum(pyAccuracy, 3), nullptr);
    EXPECT_EQ(takePythonError(), "ValueError: 3 is not a valid Orbisculp.Accuracy");
}

TEST(ProgressFunction, CallsTheCallableWithFloatsFromAnyThreadAndAbortsWhenItRaises) {
    testing::pythonSession();
    PyObject* globals = pythonNamespace();
    PyObject* ok = PyRun_String(
        "seen = []\n"
        "def report(p):\n"
        "    seen.append(p)\n"
        "    return 'ignored'\n"
        "def stop(p):\n"
        "    raise ValueError('stop')\n",
        Py_file_input, globals, globals);
    ASSERT_NE(ok, nullptr) << takePythonError();
    Py_DECREF(ok);
    const auto report = pyProgressFunction(PyDict_GetItemString(globals, "report"));
    const auto stop = pyProgressFunction(PyDict_GetItemString(globals, "stop"));
    bool aborted1 = false;
    Py_BEGIN_ALLOW_THREADS std::thread worker([&] {
        report(0);
        report(50);
        try {
            stop(60);
        } catch (const aborted&) {
            aborted1 = true;
        }
    });
    worker.join();
    Py_END_ALLOW_THREADS EXPECT_TRUE(aborted1);
    EXPECT_FALSE(PyErr_Occurred());
    PyObject* seen = PyRun_String("repr(seen)", Py_eval_input, globals, globals);
    EXPECT_STREQ(PyUnicode_AsUTF8(seen), "[0.0, 50.0]");
    Py_DECREF(seen);
    pyProgressFunction(nullptr)(10);  // no callable: nothing happens
    Py_DECREF(globals);
}

// The text signature a method gets from its doc string's first line, which inspect reads.
TEST(TypeMachinery, TheCallLineBecomesTheTextSignature) {
    struct Case {
        const char* name;
        const char* doc;
        int flags;
        const char* signature;  // "" for none
    };
    const Case cases[] = {
        {"f", "f(a, b=2, c='x', d=-1e10, e=True)\n\nDoes.", METH_VARARGS | METH_KEYWORDS,
         "f($self, a, b=2, c='x', d=-1e10, e=True)"},
        // Defaults that are not Python literals (enumeration values, objects) read None, which
        // the argument parsing takes as not given: inspect shows no Ellipsis.
        {"f", "f(accuracy=HighAccuracy, cameras=None, shift=Vector((0, 0, 0)), g=...)",
         METH_VARARGS | METH_KEYWORDS, "f($self, accuracy=None, cameras=None, shift=None, g=None)"},
        // Without keywords every argument is positional only.
        {"f", "f(point, layer=0)", METH_VARARGS, "f($self, point, layer=0, /)"},
        {"f", "f()", METH_NOARGS, "f($self)"},
        {"f", "f(vector)", METH_VARARGS | METH_CLASS, "f($type, vector, /)"},
        // A reserved word can only be passed by position: up to it the call is positional only.
        {"transform", "transform(point, from, to)", METH_VARARGS | METH_KEYWORDS | METH_CLASS,
         "transform($type, point, from_, /, to)"},
        // Not a call of the method, or not one Python reads: no signature.
        {"f", "Returns the value.", METH_NOARGS, ""},
        {"f", "g(a)", METH_VARARGS, ""},
        {"f", "f(a[, b])", METH_VARARGS, ""},
        {"f", "f(a", METH_VARARGS, ""},
    };
    for (const Case& c : cases) {
        const std::string expected = *c.signature ? std::string(c.signature) + "\n--\n\n" : "";
        EXPECT_EQ(pyTextSignature(c.name, c.doc, c.flags), expected) << c.doc;
    }
}

// A built type's methods carry the signature of their doc string's call line; the doc strings so
// made live as long as the process, reachable, so a sanitizer build's leak check passes.
TEST(TypeMachinery, BuiltTypesCarryTheirMethodsTextSignatures) {
    EXPECT_EQ(run("assert Probe.fail.__text_signature__ == '($self, kind, /)', "
                  "Probe.fail.__text_signature__\n"
                  "assert Probe.fail.__doc__ == 'fail(kind)', Probe.fail.__doc__\n"),
              "");
}

}  // namespace type_machinery_test
}  // namespace orb
