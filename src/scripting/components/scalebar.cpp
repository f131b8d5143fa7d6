// Orbisculp.Scalebar.

#include <string>

#include "document/model/scalebar.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::scalebar_slots {

ScalebarBase& entity(PyObject* self) {
    return *pyHolderOf<PyScalebar>(self)->scalebar->base();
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
        [&] { return PyUnicode_FromFormat("<Scalebar '%s'>", entity(self).label().c_str()); });
}

PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyScalebar* x = PyScalebar::cast(a);
    const PyScalebar* y = PyScalebar::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->scalebar.get(), y->scalebar.get(), op);
}

PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Scalebar identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Scalebar label.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::scalebar_slots

PyTypeObject* PyScalebar::type() {
    using namespace internal::scalebar_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyScalebar>)},
            {Py_tp_doc, const_cast<char*>("Scalebar instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Scalebar", slots);
    }();
    return type;
}

PyObject* PyScalebar::create(const std::shared_ptr<Scalebar>& scalebar) {
    return internal::pyCreateFilled<PyScalebar>(type(),
                                                [&](PyScalebar& h) { h.scalebar = scalebar; });
}

PyObject* PyScalebar::createList(const std::vector<std::shared_ptr<Scalebar>>& scalebars) {
    return internal::pyListOf(scalebars, [&](const auto& e) { return create(e); });
}

PyScalebar* PyScalebar::cast(PyObject* object) {
    return pyCastTo<PyScalebar>(object, type());
}

}  // namespace orb
