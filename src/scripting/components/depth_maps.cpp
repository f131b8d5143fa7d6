// Orbisculp.DepthMaps.

#include "document/components/depth_maps.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::depth_maps_slots {

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<DepthMaps at %p>", self);
}

}  // namespace internal::depth_maps_slots

PyTypeObject* PyDepthMaps::type() {
    using namespace internal::depth_maps_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDepthMaps>)},
            {Py_tp_doc, const_cast<char*>("Collection of depth maps generated for a chunk.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyDepthMaps, DepthMaps, &PyDepthMaps::depthMaps>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyDepthMaps, &PyDepthMaps::depthMaps>)},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.DepthMaps", slots, true);
    }();
    return type;
}

PyObject* PyDepthMaps::create(const std::shared_ptr<DepthMaps>& depthMaps) {
    return internal::pyCreateFilled<PyDepthMaps>(type(),
                                                 [&](PyDepthMaps& h) { h.depthMaps = depthMaps; });
}

PyDepthMaps* PyDepthMaps::cast(PyObject* object) {
    return pyCastTo<PyDepthMaps>(object, type());
}

}  // namespace orb
