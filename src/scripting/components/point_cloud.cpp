// Orbisculp.PointCloud.

#include "document/components/point_cloud.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::point_cloud_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<PointCloud at %p>", self);
}

}  // namespace internal::point_cloud_slots

PyTypeObject* PyPointCloud::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyPointCloud>)},
            {Py_tp_doc, const_cast<char*>("Sparse point cloud instance")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyPointCloud, PointCloud, &PyPointCloud::points>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyPointCloud, &PyPointCloud::points>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.PointCloud", slots, true);
    }();
    return type;
}

PyObject* PyPointCloud::create(const std::shared_ptr<PointCloud>& points) {
    return internal::pyCreateFilled<PyPointCloud>(type(),
                                                  [&](PyPointCloud& h) { h.points = points; });
}

PyPointCloud* PyPointCloud::cast(PyObject* object) {
    return pyCastTo<PyPointCloud>(object, type());
}

}  // namespace orb
