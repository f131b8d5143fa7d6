// Orbisculp.Sensor.

#include <string>

#include "document/model/sensor.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::sensor_slots {

Sensor& entity(PyObject* self) {
    return *pyHolderOf<PySensor>(self)->sensor;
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
        [&] { return PyUnicode_FromFormat("<Sensor '%s'>", entity(self).label().c_str()); });
}

PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PySensor* x = PySensor::cast(a);
    const PySensor* y = PySensor::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->sensor.get(), y->sensor.get(), op);
}

PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Sensor identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Sensor label.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::sensor_slots

PyTypeObject* PySensor::type() {
    using namespace internal::sensor_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PySensor>)},
            {Py_tp_doc, const_cast<char*>("Sensor instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Sensor", slots);
    }();
    return type;
}

PyObject* PySensor::create(const std::shared_ptr<Sensor>& sensor, int32_t plane) {
    return internal::pyCreateFilled<PySensor>(type(), [&](PySensor& h) {
        h.sensor = sensor;
        h.plane = plane;
    });
}

PyObject* PySensor::createList(const std::vector<std::shared_ptr<Sensor>>& sensors, int32_t plane) {
    return internal::pyListOf(sensors, [&](const auto& e) { return create(e, plane); });
}

PySensor* PySensor::cast(PyObject* object) {
    return pyCastTo<PySensor>(object, type());
}

}  // namespace orb
