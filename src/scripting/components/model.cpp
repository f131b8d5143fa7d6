// Orbisculp.Model.

#include "document/components/mesh_model.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::model_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Model at %p>", self);
}

}  // namespace internal::model_slots

PyTypeObject* PyModel::type() {
    using namespace internal::model_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyModel>)},
            {Py_tp_doc, const_cast<char*>("Triangular mesh model instance")},
            {Py_tp_new, reinterpret_cast<void*>(
                            &internal::pyNewComponent<PyModel, MeshModel, &PyModel::model>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(&internal::pyCompareComponents<PyModel, &PyModel::model>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Model", slots, true);
    }();
    return type;
}

PyObject* PyModel::create(const std::shared_ptr<MeshModel>& model) {
    return internal::pyCreateFilled<PyModel>(type(), [&](PyModel& h) { h.model = model; });
}

PyModel* PyModel::cast(PyObject* object) {
    return pyCastTo<PyModel>(object, type());
}

}  // namespace orb
