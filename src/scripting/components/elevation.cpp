// Orbisculp.Elevation.

#include "dem/elevation.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::elevation_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Elevation at %p>", self);
}

}  // namespace internal::elevation_slots

PyTypeObject* PyElevation::type() {
    using namespace internal::elevation_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyElevation>)},
            {Py_tp_doc, const_cast<char*>("Digital elevation model.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyElevation, Elevation, &PyElevation::elevation>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyElevation, &PyElevation::elevation>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Elevation", slots, true);
    }();
    return type;
}

PyObject* PyElevation::create(const std::shared_ptr<Elevation>& elevation) {
    return internal::pyCreateFilled<PyElevation>(type(),
                                                 [&](PyElevation& h) { h.elevation = elevation; });
}

PyElevation* PyElevation::cast(PyObject* object) {
    return pyCastTo<PyElevation>(object, type());
}

}  // namespace orb
