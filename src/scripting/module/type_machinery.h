#pragma once

// The common layout of every object the scripting module hands to scripts, and the small
// templates that connect a type's slots to its native workers.
//
// Layout: an object is the interpreter's object header plus one pointer to a holder, a
// separately allocated native object (a value copy, shared pointers to document objects, or host
// state). The holder is created with the object and deleted when the object is deallocated.
//
// Wrappers: a getter, setter or method slot calls its worker inside pyGuard/pyGuardSetter, which
// catch every native exception escaping the worker and turn it into the Python exception of
// pySetErrorFromException (exception_map.h) with the exception's message. A setter never reports
// success after a native failure. Both run the worker in a PyOutputScope (script_output.h): what
// the call prints through the log reaches sys.stdout and sys.stderr as the script has them.
//
// Threads: every function here runs with the interpreter lock held. Type objects are built once,
// during module initialisation, and only read afterwards.

#include <Python.h>

#include <string>
#include <utility>

#include "scripting/module/exception_map.h"
#include "scripting/module/script_output.h"

namespace orb {

// The layout of every wrapper object of the module.
struct PyWrapperObject {
    PyObject ob_base;  // the interpreter's object header (what PyObject_HEAD declares)
    void* holder;
};

// The holder of an object of any wrapper type (no type check).
template <class Holder>
Holder* pyHolderOf(PyObject* object) {
    return static_cast<Holder*>(reinterpret_cast<PyWrapperObject*>(object)->holder);
}

// The holder when `object` is not null and an instance of `type` or of a subtype; otherwise null
// with no exception set.
template <class Holder>
Holder* pyCastTo(PyObject* object, PyTypeObject* type) {
    if (object == nullptr || type == nullptr || !PyObject_TypeCheck(object, type)) {
        return nullptr;
    }
    return pyHolderOf<Holder>(object);
}

// A new object of `type` (new reference) taking over `holder`, made with the type's allocator
// (the constructor slot does not run). Null with MemoryError when allocation fails; the holder
// is deleted then.
template <class Holder>
PyObject* pyCreateWith(PyTypeObject* type, Holder* holder) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        delete holder;
        return nullptr;
    }
    reinterpret_cast<PyWrapperObject*>(object)->holder = holder;
    return object;
}

// The deallocation slot of a wrapper type: deletes the holder, frees the object and drops the
// instance's reference to its (heap) type.
template <class Holder>
void pyDeallocate(PyObject* object) {
    auto* wrapper = reinterpret_cast<PyWrapperObject*>(object);
    delete static_cast<Holder*>(wrapper->holder);
    wrapper->holder = nullptr;
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// The constructor slot of types that scripts may not instantiate: always null with TypeError
// "cannot create '<short name>' instances".
PyObject* pyNotCreatable(PyTypeObject* type, PyObject* args, PyObject* keywords);

// Builds a type object from its specification (a new reference, kept for the life of the
// process by the type's getter). Null with the interpreter's exception on failure.
//
// Method doc strings begin with the call as the method accepts it ("name(a, b=2, c=None)", valid
// Python: a default that is not one value, such as one the chunk decides, reads None), followed
// by a blank line and the description. From that first line each method also gets the text
// signature that inspect.signature, help() and IDEs read (self first; positional-only for methods
// that take no keywords; defaults that are not Python literals, such as enumeration values,
// become None, which the module's argument parsing takes as not given: arguments.h); the doc
// string itself keeps its first line. Every attribute with a setter refuses a value holding a NaN
// or an infinity before its setter runs (finite_values.h), so no setter checks that itself.
PyTypeObject* pyBuildType(PyType_Spec& spec);

// The text signature of a method from the first line of its doc string, as pyBuildType gives it:
// the line "name($self, a, b=2, c=...)", a line "--" and an empty line, as the interpreter reads
// them from a doc string; "" when the first line is not a call of `name`. `flags` are the
// method's METH_ flags.
std::string pyTextSignature(const char* name, const char* doc, int flags);

// The subscript slot (Py_mp_subscript) of a type that gives a length and an index (Py_sq_length,
// Py_sq_item): an integer index as the item slot takes it (a negative one counted from the end),
// a slice as a new list of the items it selects, as a list's slice. Anything else: TypeError
// "indices must be integers or slices, not <type>".
PyObject* pySequenceSubscript(PyObject* self, PyObject* key);

// Adds `object` under `name` to `target`. A module target takes over the caller's reference; a
// type target gets the attribute set and the caller keeps its reference. True on success.
bool addModuleObject(PyObject* target, const char* name, PyObject* object);

// Runs a getter's or method's worker; a native exception escaping it becomes the mapped Python
// exception and the result null.
template <class Worker>
PyObject* pyGuard(Worker&& worker) noexcept {
    try {
        PyOutputScope output;
        return std::forward<Worker>(worker)();
    } catch (...) {
        pySetErrorFromCurrentException();
        return nullptr;
    }
}

// Runs a setter's worker (0 success, -1 failure with an exception set); a native exception
// escaping it becomes the mapped Python exception and the result -1, never 0.
template <class Worker>
int pyGuardSetter(Worker&& worker) noexcept {
    try {
        PyOutputScope output;
        return std::forward<Worker>(worker)();
    } catch (...) {
        pySetErrorFromCurrentException();
        return -1;
    }
}

}  // namespace orb
