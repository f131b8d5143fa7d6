// Orbisculp.Orthomosaic.

#include "ortho/orthomosaic.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::orthomosaic_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Orthomosaic at %p>", self);
}

}  // namespace internal::orthomosaic_slots

PyTypeObject* PyOrthomosaic::type() {
    using namespace internal::orthomosaic_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyOrthomosaic>)},
            {Py_tp_doc, const_cast<char*>("Orthomosaic data.")},
            {Py_tp_new,
             reinterpret_cast<void*>(&internal::pyNewComponent<PyOrthomosaic, Orthomosaic,
                                                               &PyOrthomosaic::orthomosaic>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyOrthomosaic, &PyOrthomosaic::orthomosaic>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Orthomosaic", slots, true);
    }();
    return type;
}

PyObject* PyOrthomosaic::create(const std::shared_ptr<Orthomosaic>& orthomosaic) {
    return internal::pyCreateFilled<PyOrthomosaic>(
        type(), [&](PyOrthomosaic& h) { h.orthomosaic = orthomosaic; });
}

PyOrthomosaic* PyOrthomosaic::cast(PyObject* object) {
    return pyCastTo<PyOrthomosaic>(object, type());
}

}  // namespace orb
