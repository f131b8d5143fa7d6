// Orbisculp.DenseCloud.

#include "dense/storage/dense_cloud.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::dense_cloud_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<DenseCloud at %p>", self);
}

}  // namespace internal::dense_cloud_slots

PyTypeObject* PyDenseCloud::type() {
    using namespace internal::dense_cloud_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDenseCloud>)},
            {Py_tp_doc, const_cast<char*>("Dense point cloud data.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyDenseCloud, DenseCloud, &PyDenseCloud::cloud>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyDenseCloud, &PyDenseCloud::cloud>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.DenseCloud", slots, true);
    }();
    return type;
}

PyObject* PyDenseCloud::create(const std::shared_ptr<DenseCloud>& cloud) {
    return internal::pyCreateFilled<PyDenseCloud>(type(),
                                                  [&](PyDenseCloud& h) { h.cloud = cloud; });
}

PyDenseCloud* PyDenseCloud::cast(PyObject* object) {
    return pyCastTo<PyDenseCloud>(object, type());
}

}  // namespace orb
