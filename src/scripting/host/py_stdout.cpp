/*
 * Connects Python's write() to a stream of the log through a holder kept in each object. create()
 * fills the holder with a stream, while a call of the type from Python leaves it empty, and
 * write() looks there to decide whether the text goes anywhere.
 */
#include "scripting/host/py_stdout.h"

#include <optional>

#include "scripting/module/type_machinery.h"

namespace orb {

namespace {

struct StdoutHolder {
    std::optional<LogStream> stream;  // none for objects scripts make
};

// Ignores its arguments, so a script may pass any to the type.
PyObject* stdoutNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateWith(type, new StdoutHolder);
}

PyObject* stdoutWrite(PyObject* self, PyObject* args) {
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "U:write", &text)) {
        return nullptr;
    }
    Py_ssize_t size = 0;
    // The bytes belong to the str, which args keeps alive during the call. The size is passed on
    // so that a NUL inside the text does not cut it short; a lone surrogate has no UTF-8 form and
    // fails here.
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (bytes == nullptr) {
        return nullptr;
    }
    StdoutHolder* holder = pyHolderOf<StdoutHolder>(self);
    if (holder != nullptr && holder->stream) {
        logWrite(*holder->stream, std::string_view(bytes, static_cast<size_t>(size)));
    }
    Py_RETURN_NONE;
}

PyObject* stdoutFlush(PyObject*, PyObject*) {
    // Every write reaches the sink whole and flushed.
    Py_RETURN_NONE;
}

// Static because the type's method objects keep pointing into this table.
PyMethodDef stdoutMethods[] = {
    {"write", stdoutWrite, METH_VARARGS,
     "write(text)\n\nWrites specified text to the output stream."},
    {"flush", stdoutFlush, METH_NOARGS, "flush()\n\nFlushes the internal stream buffer."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* PyStdout::type() {
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<StdoutHolder>)},
            {Py_tp_doc, const_cast<char*>("Output stream")},
            {Py_tp_new, reinterpret_cast<void*>(&stdoutNew)},
            {Py_tp_methods, stdoutMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"PyStdout", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyObject* PyStdout::create(LogStream stream) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new StdoutHolder{stream}) : nullptr;
}

}  // namespace orb
