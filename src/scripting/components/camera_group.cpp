// Orbisculp.CameraGroup.

#include <string>

#include "document/model/camera_group.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::camera_group_slots {

CameraGroup& entity(PyObject* self) {
    return *pyHolderOf<PyCameraGroup>(self)->group;
}

PyObject* getKey(PyObject* self, void*) {
    return pyFromInt(static_cast<uint32_t>(entity(self).key));
}

PyObject* getLabel(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(entity(self).label()); });
}
int setLabel(PyObject* self, PyObject* value, void*) {
    std::string text;
    if (!pyToText(value, text)) {
        return -1;
    }
    return pyGuardSetter([&] {
        entity(self).setLabel(text);
        return 0;
    });
}

PyObject* repr(PyObject* self) {
    return pyGuard(
        [&] { return PyUnicode_FromFormat("<CameraGroup '%s'>", entity(self).label().c_str()); });
}

PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyCameraGroup* x = PyCameraGroup::cast(a);
    const PyCameraGroup* y = PyCameraGroup::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->group.get(), y->group.get(), op);
}

PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Camera group identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Camera group label.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::camera_group_slots

PyTypeObject* PyCameraGroup::type() {
    using namespace internal::camera_group_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyCameraGroup>)},
            {Py_tp_doc,
             const_cast<char*>("CameraGroup objects define groups of multiple cameras. The "
                               "grouping is established by assignment of a CameraGroup instance to "
                               "the Camera.group attribute of participating cameras.")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.CameraGroup", slots);
    }();
    return type;
}

PyObject* PyCameraGroup::create(const std::shared_ptr<CameraGroup>& group) {
    return internal::pyCreateFilled<PyCameraGroup>(type(),
                                                   [&](PyCameraGroup& h) { h.group = group; });
}

PyObject* PyCameraGroup::createList(const std::vector<std::shared_ptr<CameraGroup>>& groups) {
    return internal::pyListOf(groups, [&](const auto& e) { return create(e); });
}

PyCameraGroup* PyCameraGroup::cast(PyObject* object) {
    return pyCastTo<PyCameraGroup>(object, type());
}

}  // namespace orb
