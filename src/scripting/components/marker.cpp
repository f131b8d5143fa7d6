// Orbisculp.Marker.

#include <string>

#include "document/model/marker.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::marker_slots {

MarkerBase& entity(PyObject* self) {
    return *pyHolderOf<PyMarker>(self)->marker->base();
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
        [&] { return PyUnicode_FromFormat("<Marker '%s'>", entity(self).label().c_str()); });
}

PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyMarker* x = PyMarker::cast(a);
    const PyMarker* y = PyMarker::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->marker.get(), y->marker.get(), op);
}

PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Marker identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Marker label.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::marker_slots

PyTypeObject* PyMarker::type() {
    using namespace internal::marker_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMarker>)},
            {Py_tp_doc, const_cast<char*>("Marker instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Marker", slots);
    }();
    return type;
}

PyObject* PyMarker::create(const std::shared_ptr<Marker>& marker) {
    return internal::pyCreateFilled<PyMarker>(type(), [&](PyMarker& h) { h.marker = marker; });
}

PyObject* PyMarker::createList(const std::vector<std::shared_ptr<Marker>>& markers) {
    return internal::pyListOf(markers, [&](const auto& e) { return create(e); });
}

PyMarker* PyMarker::cast(PyObject* object) {
    return pyCastTo<PyMarker>(object, type());
}

}  // namespace orb
