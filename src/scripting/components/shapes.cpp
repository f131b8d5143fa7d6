// Orbisculp.Shapes.

#include "document/components/shapes.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::shapes_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Shapes at %p>", self);
}

}  // namespace internal::shapes_slots

PyTypeObject* PyShapes::type() {
    using namespace internal::shapes_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyShapes>)},
            {Py_tp_doc, const_cast<char*>("A set of shapes for a chunk frame.")},
            {Py_tp_new, reinterpret_cast<void*>(
                            &internal::pyNewComponent<PyShapes, Shapes, &PyShapes::shapes>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(&internal::pyCompareComponents<PyShapes, &PyShapes::shapes>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Shapes", slots, true);
    }();
    return type;
}

PyObject* PyShapes::create(const std::shared_ptr<Shapes>& shapes) {
    return internal::pyCreateFilled<PyShapes>(type(), [&](PyShapes& h) { h.shapes = shapes; });
}

PyShapes* PyShapes::cast(PyObject* object) {
    return pyCastTo<PyShapes>(object, type());
}

}  // namespace orb
