// Orbisculp.Scalebar and Orbisculp.ScalebarReference.

#include <string>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/entity_slots.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::scalebar_slots {

using Slots = EntitySlots<PyScalebar, &PyScalebar::scalebar>;
// A named array rather than a plain literal, because repr takes the name as a template argument
// and C++ does not accept a string literal there.
constexpr char kScalebarName[] = "Scalebar";

Scalebar& scalebar(PyObject* self) {
    return Slots::entity(self);
}
ScalebarBase& base(PyObject* self) {
    return Slots::base(self);
}

// Picks the Python object for one end of the scalebar. The marker is tested first, so it wins if
// both pointers are set; with neither set the attribute reads as None. Both point getters go
// through here, which keeps the two ends alike.
PyObject* endPoint(const std::shared_ptr<Marker>& marker, const std::shared_ptr<Camera>& camera) {
    if (marker != nullptr) {
        return PyMarker::create(marker);
    }
    if (camera != nullptr) {
        return PyCamera::create(camera, 0);
    }
    Py_RETURN_NONE;
}
PyObject* getPoint0(PyObject* self, void*) {
    return pyGuard(
        [&] { return endPoint(scalebar(self).point0Marker(), scalebar(self).point0Camera()); });
}
PyObject* getPoint1(PyObject* self, void*) {
    return pyGuard(
        [&] { return endPoint(scalebar(self).point1Marker(), scalebar(self).point1Camera()); });
}

// The returned object holds the same scalebar pointer, not a snapshot of the reference data. An
// edit such as scalebar.reference.distance = 2.5 therefore reaches the scalebar although the
// reference object itself is temporary.
PyObject* getReference(PyObject* self, void*) {
    return PyScalebarReference::create(pyHolderOf<PyScalebar>(self)->scalebar);
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyEntityMeta(scalebar(self).base()); });
}

// Python's attribute descriptors keep pointers into this table, so it must have static storage. A
// null setter makes the attribute read-only, and the all-null row ends the table.
PyGetSetDef getset[] = {
    {"key", Slots::getKey, nullptr, "Scalebar identifier.\n\n:type: int", nullptr},
    {"selected", Slots::getSelected, Slots::setSelected,
     "Selects/deselects the scalebar.\n\n:type: bool", nullptr},
    {"label", Slots::getLabel, Slots::setLabel, "Scalebar label.\n\n:type: string", nullptr},
    {"frames", Slots::frames<&Frame::scalebarByKey, &PyScalebar::createList>, nullptr,
     "Scalebar frames.\n\n:type: list of :class:`Scalebar`", nullptr},
    {"point0", getPoint0, nullptr,
     "Start of the scalebar.\n\n:type: :class:`Marker` or :class:`Camera`", nullptr},
    {"point1", getPoint1, nullptr,
     "End of the scalebar.\n\n:type: :class:`Marker` or :class:`Camera`", nullptr},
    {"reference", getReference, nullptr,
     "Scalebar reference data.\n\n:type: :class:`ScalebarReference`", nullptr},
    {"meta", getMeta, nullptr, "Scalebar meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::scalebar_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyScalebar& h) {
    return pyFollowAll(h.scalebar);
}

PyTypeObject* PyScalebar::type() {
    using namespace internal::scalebar_slots;
    // Built on the first call and kept in a function-local static, so later calls return the same
    // type object. The casts depend on that, since they compare against what type() returns.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyScalebar>)},
            {Py_tp_doc, const_cast<char*>("Scalebar instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&Slots::repr<kScalebarName>)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&Slots::compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Scalebar", slots, false,
                                        pyLivingSlots<PyScalebar>());
    }();
    return type;
}

PyObject* PyScalebar::create(const std::shared_ptr<Scalebar>& scalebar) {
    // A missing scalebar becomes None here, so callers need no null check and the slot functions
    // may dereference the held pointer.
    if (scalebar == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyScalebar>(type(), [&](PyScalebar& h) {
        h.scalebar = scalebar;
        // The lifeline is taken from the scalebar's own chunk, which ties the Python object to the
        // document that chunk belongs to.
        h.lifeline = PyLifeline(scalebar->base()->chunk());
    });
}

// Each entry goes through create, so a null entry appears in the list as None and the list keeps
// the length and order of the vector.
PyObject* PyScalebar::createList(const std::vector<std::shared_ptr<Scalebar>>& scalebars) {
    return internal::pyListOf(scalebars, [&](const auto& e) { return create(e); });
}

PyScalebar* PyScalebar::cast(PyObject* object) {
    return pyCastTo<PyScalebar>(object, type());
}

// --- ScalebarReference ---

namespace internal::scalebar_reference_slots {

// Goes through the scalebar to its base at each access, so the result reflects the scalebar's
// present state and nothing is cached in the Python object.
ScalebarBase& base(PyObject* self) {
    return *pyHolderOf<PyScalebarReference>(self)->scalebar->base();
}

// Shared path of the setters below: copy the whole reference record, let the callback alter the
// copy, then hand the record back. Fields the callback leaves alone are written back with the
// values just read. Setters must finish checking their input before they call this.
template <class Edit>
int edit(PyObject* self, Edit&& change) {
    return pyGuardSetter([&] {
        ScalebarReference r = base(self).reference();
        change(r);
        base(self).setReference(r);  // marks the chunk modified
        return 0;
    });
}

// A reference without a distance reads as disabled whatever its flag says. With enabled true and
// hasDistance false this returns False; once a distance is set, the same flag reads as True.
PyObject* getEnabled(PyObject* self, void*) {
    const ScalebarReference r = base(self).reference();
    return pyFromBool(r.hasDistance && r.enabled);
}
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "expected boolean value")) {
        return -1;
    }
    // Changes the flag alone. It does not create a distance, so True assigned to a scalebar
    // without one still reads back as False.
    return edit(self, [&](ScalebarReference& r) { r.enabled = flag; });
}

// Describes one optional number by member pointers: where the value lies, which flag tells that it
// is set, and the name used in range errors. One getter and one setter can thus serve both
// attributes.
struct Field {
    double ScalebarReference::*value;
    bool ScalebarReference::*present;
    const char* name;
};
// The order matters: the attribute table refers to these rows by index, 0 for distance and 1 for
// accuracy.
const Field kScalebarReferenceFields[] = {
    {&ScalebarReference::distance, &ScalebarReference::hasDistance, "distance"},
    {&ScalebarReference::accuracy, &ScalebarReference::hasAccuracy, "accuracy"},
};
// The closure slot of a Python attribute is a plain void pointer, so const is cast away here. The
// getter and setter cast it back to const and never write through it.
void* closureOf(int i) {
    return const_cast<Field*>(&kScalebarReferenceFields[i]);
}

PyObject* getNumber(PyObject* self, void* closure) {
    const Field& f = *static_cast<const Field*>(closure);
    const ScalebarReference r = base(self).reference();
    // The flag decides, not the number, so a stored distance of 0 reads as 0.0 while an unset one
    // reads as None.
    if (!(r.*f.present)) {
        Py_RETURN_NONE;
    }
    return pyFromDouble(r.*f.value);
}
int setNumber(PyObject* self, PyObject* value, void* closure) {
    const Field& f = *static_cast<const Field*>(closure);
    // Python passes null for "del reference.distance", which is treated like assigning None. Only
    // the presence flag is cleared; the old number stays in the record but no longer shows.
    // Clearing the distance also makes enabled read as False.
    if (value == nullptr || value == Py_None) {
        return edit(self, [&](ScalebarReference& r) { r.*f.present = false; });
    }
    double v = 0;
    if (!pyToDoubleValue(value, v, "invalid value type")) {
        return -1;
    }
    // A length, and a length's accuracy, is never negative (an accuracy of 0 leaves the length
    // out of the adjustment, as no accuracy does).
    if (!pyRequireAtLeast(f.name, v, 0)) {
        return -1;
    }
    // Value and flag change in the same edit, so the record is never handed back with a new number
    // that is still marked as unset.
    return edit(self, [&](ScalebarReference& r) {
        r.*f.value = v;
        r.*f.present = true;
    });
}

// Both numeric attributes share getNumber and setNumber; the closure in the last column is what
// tells them apart. A wrong index there would read and write the other field.
PyGetSetDef getset[] = {
    {"enabled", getEnabled, setEnabled, "Enabled flag.\n\n:type: bool", nullptr},
    {"distance", getNumber, setNumber, "Scalebar length.\n\n:type: float", closureOf(0)},
    {"accuracy", getNumber, setNumber, "Scalebar length accuracy.\n\n:type: float", closureOf(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::scalebar_reference_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyScalebarReference& h) {
    return pyFollowAll(h.scalebar);
}

PyTypeObject* PyScalebarReference::type() {
    using namespace internal::scalebar_reference_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyScalebarReference>)},
            {Py_tp_doc, const_cast<char*>("Scalebar reference data")},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        // No repr or comparison slot is given, so two reference objects of one scalebar are not
        // equal under ==: Python falls back to object identity.
        return internal::buildFixedType("Orbisculp.ScalebarReference", slots, false,
                                        pyLivingSlots<PyScalebarReference>());
    }();
    return type;
}

// Unlike PyScalebar::create this does not turn a null scalebar into None. Callers should pass a
// real one, since the attributes dereference it; the null test below only covers the lifeline.
PyObject* PyScalebarReference::create(const std::shared_ptr<Scalebar>& scalebar) {
    return internal::pyCreateFilled<PyScalebarReference>(type(), [&](PyScalebarReference& h) {
        h.scalebar = scalebar;
        h.lifeline = PyLifeline(scalebar != nullptr ? scalebar->base()->chunk() : nullptr);
    });
}

PyScalebarReference* PyScalebarReference::cast(PyObject* object) {
    return pyCastTo<PyScalebarReference>(object, type());
}

}  // namespace orb
