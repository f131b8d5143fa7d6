#pragma once

// Helpers shared by the wrapper types of this library: argument conversions with the setters'
// own messages, type building, address comparison and list building.

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/matrix.h"
#include "scripting/module/exception_map.h"
#include "scripting/module/lifeline.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/meta_data.h"

namespace orb::internal {

// An int (or an object with __index__) within signed 32 bits; a value that is no integer raises
// TypeError `message`, one beyond 32 bits OverflowError "value out of range" (never its low
// bits).
[[nodiscard]] bool pyToInt32Value(PyObject* value, int32_t& result, const char* message);
// As pyToInt32Value; non-zero is true.
[[nodiscard]] bool pyToFlag(PyObject* value, bool& result, const char* message);
// A non-negative integer within unsigned 64 bits (TypeError `message` otherwise, OverflowError
// "value out of range" when too large or negative).
[[nodiscard]] bool pyToUInt64Value(PyObject* value, uint64_t& result, const char* message);
// A float or int as double; TypeError `message` otherwise.
[[nodiscard]] bool pyToDoubleValue(PyObject* value, double& result, const char* message);
// A str as UTF-8 text; TypeError "expected string value" otherwise.
[[nodiscard]] bool pyToText(PyObject* value, std::string& result);
// A 4x4 Matrix object; TypeError "expected 4x4 Matrix object" otherwise.
[[nodiscard]] bool pyToMatrix4x4(PyObject* value, Matrix4x4& result);

// A 4x4 Matrix object (new reference).
PyObject* pyFromMatrix4x4(const Matrix4x4& m);
// A 3-component Vector (new reference).
PyObject* pyFromVector3(double x, double y, double z);

// The lifeline of an object made for a frame's component: its chunk's stay in a document (none
// for a component of no frame).
template <class Component>
PyLifeline pyComponentLifeline(const std::shared_ptr<Component>& component) {
    const auto frame = component != nullptr ? component->frame() : nullptr;
    return PyLifeline(frame != nullptr ? frame->chunk() : nullptr);
}

// A type that scripts cannot instantiate (nor subclass unless asked), from its slots (new
// reference kept for the life of the process); with `living`, a living type (lifeline.h) whose
// objects check their lifeline and follow a Save As. Null with the interpreter's exception.
PyTypeObject* buildFixedType(const char* name, PyType_Slot* slots, bool subclassable = false,
                             PyLivingSlots living = {});
// As buildFixedType for types scripts may instantiate (the slots bring their own tp_new).
PyTypeObject* buildOpenType(const char* name, PyType_Slot* slots, bool subclassable,
                            PyLivingSlots living = {});

// The rich comparison of two addresses (all six operators); new reference.
PyObject* pyCompareAddresses(const void* a, const void* b, int op);

// A list of `make(element)` objects (new reference), null on the first failure.
template <class T, class Make>
PyObject* pyListOf(const std::vector<T>& elements, Make&& make) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(elements.size()));
    if (list == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        PyObject* item = make(elements[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// A new object of `type` taking over a new Holder filled by `fill`.
template <class Holder, class Fill>
PyObject* pyCreateFilled(PyTypeObject* type, Fill&& fill) {
    if (type == nullptr) {
        return nullptr;
    }
    auto* holder = new Holder;
    fill(*holder);
    return pyCreateWith(type, holder);
}

}  // namespace orb::internal

namespace orb::internal {

// The constructor slot of a component type that scripts may call: a new empty component of its
// own (arguments ignored).
template <class Holder, class Native, std::shared_ptr<Native> Holder::*field>
PyObject* pyNewComponent(PyTypeObject* type, PyObject*, PyObject*) {
    try {
        auto component = std::make_shared<Native>();
        return pyCreateFilled<Holder>(type, [&](Holder& h) { h.*field = std::move(component); });
    } catch (...) {
        pySetErrorFromCurrentException();
        return nullptr;
    }
}

// The rich comparison of two objects of a component type by the address of their component;
// NotImplemented when either is not of the type.
template <class Holder, auto field>
PyObject* pyCompareComponents(PyObject* a, PyObject* b, int op) {
    const Holder* x = Holder::cast(a);
    const Holder* y = Holder::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses((x->*field).get(), (y->*field).get(), op);
}

}  // namespace orb::internal

namespace orb {
struct PyEnum;
}

namespace orb::internal {

// Installs an enumeration type as the attribute `name` of `owner`, with its values also as class
// attributes of `owner`. Failures leave attributes out (cleared).
void pyAttachEnum(PyTypeObject* owner, PyEnum& descriptor, const char* name = "Type");

}  // namespace orb::internal

namespace orb::internal {

// A MetaData object over an entity's metadata whose writes mark the entity's chunk modified.
template <class Entity>
PyObject* pyEntityMeta(const std::shared_ptr<Entity>& entity) {
    return pyOwnerMeta(entity,
                       [](void* owner) { static_cast<Entity*>(owner)->setChunkModified(); });
}

}  // namespace orb::internal

namespace orb::internal {

// How a job run for a script method ended.
enum class PyRunOutcome {
    done,     // the job returned
    failed,   // "Error: <message>" was written to standard error
    aborted,  // KeyboardInterrupt "aborted by user" is set
};

// Runs a document job for a method through the host's runWithProgress (inline when no host is
// installed), keeping the interpreter lock (no progress callable). `aborted` becomes
// KeyboardInterrupt "aborted by user"; any other standard exception the line "Error: <message>" on
// the script's standard error.
PyRunOutcome pyRunJob(const std::function<void()>& job);

}  // namespace orb::internal

namespace orb::internal {

// A MetaData object over a component's metadata whose writes mark the component modified (so
// the next save writes it again).
template <class Component>
PyObject* pyComponentMeta(const std::shared_ptr<Component>& component) {
    return pyOwnerMeta(component,
                       [](void* owner) { static_cast<Component*>(owner)->setModified(true); });
}

}  // namespace orb::internal
