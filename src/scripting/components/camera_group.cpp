// Orbisculp.CameraGroup.

#include <string>

#include "document/model/camera_group.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::camera_group_slots {

// Leads to the group itself and not to a copy, so a change made through one Python object shows in
// the others that refer to the same group.
CameraGroup& entity(PyObject* self) {
    return *pyHolderOf<PyCameraGroup>(self)->group;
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

PyObject* getType(PyObject* self, void*) {
    return pyFromEnum(pyCameraGroupType, entity(self).type());
}
int setType(PyObject* self, PyObject* value, void*) {
    const int code = pyEnumValue(pyCameraGroupType, value);
    // A negative code means the value wasn't accepted, so the codes of this enum have to be zero
    // or greater.
    if (code < 0) {
        return -1;
    }
    return pyGuardSetter([&] {
        entity(self).setType(code);
        return 0;
    });
}

PyObject* getSelected(PyObject* self, void*) {
    return pyFromBool(entity(self).selected());
}
int setSelected(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        entity(self).setSelected(flag);
        return 0;
    });
}

PyObject* repr(PyObject* self) {
    return pyGuard(
        [&] { return PyUnicode_FromFormat("<CameraGroup '%s'>", entity(self).label().c_str()); });
}

// Compares the groups behind the objects, not the Python objects. Each read of `camera.group` may
// give a new object, yet two reads for one group compare equal. Two groups with the same label
// stay different.
PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyCameraGroup* x = PyCameraGroup::cast(a);
    const PyCameraGroup* y = PyCameraGroup::cast(b);
    if (x == nullptr || y == nullptr) {
        // Lets Python try the other operand and then fall back to identity, so `group == None` is
        // False and raises nothing.
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->group.get(), y->group.get(), op);
}

PyGetSetDef getset[] = {
    {"type", getType, setType, "Camera group type.\n\n:type: :class:`CameraGroup.Type`", nullptr},
    {"label", getLabel, setLabel, "Camera group label.\n\n:type: string", nullptr},
    {"selected", getSelected, setSelected, "Current selection state.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::camera_group_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyCameraGroup& h) {
    return pyFollowAll(h.group);
}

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
        PyTypeObject* built = internal::buildFixedType("Orbisculp.CameraGroup", slots, false,
                                                       pyLivingSlots<PyCameraGroup>());
        // The enum can be attached only once the type exists. Doing it inside the initialiser
        // means it happens once, and that type() never hands out a type still lacking its enum.
        internal::pyAttachEnum(built, pyCameraGroupType);
        return built;
    }();
    return type;
}

PyObject* PyCameraGroup::create(const std::shared_ptr<CameraGroup>& group) {
    // A null group becomes None, which is also how a camera without a group appears to scripts.
    if (group == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyCameraGroup>(type(), [&](PyCameraGroup& h) {
        h.group = group;
        // The lifeline comes from the group's own chunk, as it comes from the camera's chunk for a
        // Camera object.
        h.lifeline = PyLifeline(group->chunk());
    });
}

PyObject* PyCameraGroup::createList(const std::vector<std::shared_ptr<CameraGroup>>& groups) {
    // Elements go through create, so a null entry would become None in the list and keep its
    // place.
    return internal::pyListOf(groups, [&](const auto& e) { return create(e); });
}

// Gives null for an object of another type. Callers choose what that means: `compare` answers
// NotImplemented, and the camera's group setter raises TypeError.
PyCameraGroup* PyCameraGroup::cast(PyObject* object) {
    return pyCastTo<PyCameraGroup>(object, type());
}

}  // namespace orb
