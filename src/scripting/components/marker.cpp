// Orbisculp.Marker, MarkerProjections, MarkerProjection and MarkerReference.

#include <string>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/entity_slots.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/vector.h"

namespace orb {

namespace internal {

// A projection's pixel coordinates, kept as floats: finite, and within float's range (a larger
// double would be stored as an infinity).
bool pyProjectionCoord(const char* name, const double (&v)[2]) {
    return pyRequireFinite(name, v, 2) && pyRequireFloatRange(name, v, 2);
}

}  // namespace internal

namespace internal::marker_slots {

using Slots = EntitySlots<PyMarker, &PyMarker::marker>;
// A named array, since a string literal cannot be a template argument of Slots::repr.
constexpr char kMarkerName[] = "Marker";

Marker& marker(PyObject* self) {
    return Slots::entity(self);
}
MarkerBase& base(PyObject* self) {
    return Slots::base(self);
}

// Makes a new collection object on each read. The whole holder is passed so that the collection
// takes over the marker's lifeline as well as the marker.
PyObject* getProjections(PyObject* self, void*) {
    return PyMarkerProjections::create(*pyHolderOf<PyMarker>(self));
}

PyObject* getPosition(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const Marker& m = marker(self);
        if (!m.hasPosition()) {
            Py_RETURN_NONE;
        }
        vector4<double> p = m.position();
        // Homogeneous coordinates are divided out: (2, 4, 6, 2) becomes (1, 2, 3). With w at zero
        // there is nothing to divide by, and x, y and z are returned as they are.
        if (p.w != 0) {
            p = {p.x / p.w, p.y / p.w, p.z / p.w, 1};
        }
        return pyFromVector3(p.x, p.y, p.z);
    });
}

PyObject* getReference(PyObject* self, void*) {
    return PyMarkerReference::create(pyHolderOf<PyMarker>(self)->marker);
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyEntityMeta(marker(self).base()); });
}

// The finished type keeps pointing at this table, so it needs static storage, unlike the local
// slot array in type(). A null setter makes an attribute read-only, and the all-null row marks the
// end.
PyGetSetDef getset[] = {
    {"key", Slots::getKey, nullptr, "Marker identifier.\n\n:type: int", nullptr},
    {"selected", Slots::getSelected, Slots::setSelected,
     "Selects/deselects the marker.\n\n:type: bool", nullptr},
    {"label", Slots::getLabel, Slots::setLabel, "Marker label.\n\n:type: string", nullptr},
    {"frames", Slots::frames<&Frame::markerByKey, &PyMarker::createList>, nullptr,
     "Marker frames.\n\n:type: list of :class:`Marker`", nullptr},
    {"projections", getProjections, nullptr,
     "List of marker projections.\n\n:type: :class:`MarkerProjections`", nullptr},
    {"position", getPosition, nullptr,
     "Marker position in the current frame.\n\n:type: :class:`Vector`", nullptr},
    {"reference", getReference, nullptr,
     "Marker reference data.\n\n:type: :class:`MarkerReference`", nullptr},
    {"meta", getMeta, nullptr, "Marker meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::marker_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyMarker& h) {
    return pyFollowAll(h.marker);
}

PyTypeObject* PyMarker::type() {
    using namespace internal::marker_slots;
    // Built by the first call and kept for the process; C++ runs the initializer once, and create
    // and cast both get the same type.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMarker>)},
            {Py_tp_doc, const_cast<char*>("Marker instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&Slots::repr<kMarkerName>)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&Slots::compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Marker", slots, false,
                                        pyLivingSlots<PyMarker>());
    }();
    return type;
}

// A null marker becomes None rather than an error, so in createList it fills its place with None
// instead of ending the list. A marker that is not null must have a base, whose chunk gives the
// lifeline.
PyObject* PyMarker::create(const std::shared_ptr<Marker>& marker) {
    if (marker == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyMarker>(type(), [&](PyMarker& h) {
        h.marker = marker;
        h.lifeline = PyLifeline(marker->base()->chunk());
    });
}

PyObject* PyMarker::createList(const std::vector<std::shared_ptr<Marker>>& markers) {
    return internal::pyListOf(markers, [&](const auto& e) { return create(e); });
}

PyMarker* PyMarker::cast(PyObject* object) {
    return pyCastTo<PyMarker>(object, type());
}

// --- MarkerProjections ---

namespace internal::marker_projections_slots {

PyMarkerProjections& of(PyObject* self) {
    return *pyHolderOf<PyMarkerProjections>(self);
}

// Only camera objects are accepted as keys; an integer camera key raises TypeError. The returned
// pointer belongs to the key object and holds only as long as the caller keeps that object.
const PyCamera* cameraKey(PyObject* key) {
    const PyCamera* camera = PyCamera::cast(key);
    if (camera == nullptr) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
    }
    return camera;
}

Py_ssize_t length(PyObject* self) {
    // Written out instead of using pyGuard because this slot returns a Py_ssize_t, where -1 with
    // an exception set means failure.
    try {
        return static_cast<Py_ssize_t>(of(self).marker->projections().size());
    } catch (...) {
        pySetErrorFromCurrentException();
        return -1;
    }
}

PyObject* subscript(PyObject* self, PyObject* key) {
    const PyCamera* camera = cameraKey(key);
    if (camera == nullptr) {
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        // A camera without a projection gives None, not KeyError. When there is one, the new
        // object records just the marker and the camera; coordinates are looked up on each read,
        // so it follows later changes.
        if (!of(self).marker->hasProjectionByKey(camera->camera->key, 0)) {
            Py_RETURN_NONE;
        }
        return PyMarkerProjection::create(of(self), *camera);
    });
}

// Serves both item assignment and `del`, which arrives with a null value; None removes the
// projection too. New coordinates are converted and checked before the marker is touched, so a
// rejected value changes nothing.
int assign(PyObject* self, PyObject* key, PyObject* value) {
    const PyCamera* camera = cameraKey(key);
    if (camera == nullptr) {
        return -1;
    }
    Marker& marker = *of(self).marker;
    // From here on the name cameraKey means the key and hides the function called above.
    const EntityKey cameraKey = camera->camera->key;
    if (value == nullptr || value == Py_None) {
        return pyGuardSetter([&] {
            marker.removeProjectionByKey(cameraKey, 0);
            return 0;
        });
    }
    double v[2];
    if (!pyToVector2(value, v) || !pyProjectionCoord("projection", v)) {
        return -1;
    }
    return pyGuardSetter([&] {
        // Starts from what projectionByKey returns so that the other fields, such as pinned, are
        // carried over when only the coordinates change.
        MarkerProjection p = marker.projectionByKey(cameraKey, 0);
        p.coord = {static_cast<float>(v[0]), static_cast<float>(v[1])};
        marker.setProjectionByKey(cameraKey, p, 0);
        return 0;
    });
}

// The frame cameras with a projection on any plane, in key order; null (no exception) when the
// marker's frame is gone.
bool camerasOf(PyObject* self, std::vector<std::shared_ptr<Camera>>& cameras) {
    const auto frame = of(self).marker->frame();
    if (frame == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "marker is not in a frame");
        return false;
    }
    cameras = frame->camerasByKeys(of(self).marker->projections());
    return true;
}

PyObject* keys(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::vector<std::shared_ptr<Camera>> cameras;
        if (!camerasOf(self, cameras)) {
            return nullptr;
        }
        // keys, values and items each collect their cameras through camerasOf, so for an unchanged
        // marker the three lists run in the same order and can be matched by position.
        return PyCamera::createList(cameras, 0);
    });
}

PyObject* projectionOf(PyObject* self, const std::shared_ptr<Camera>& camera) {
    // A temporary holder, made only to fit the signature of create, which copies nothing but the
    // camera pointer from it. Its lifeline is left unset; the projection takes the collection's.
    PyCamera holder;
    holder.camera = camera;
    return PyMarkerProjection::create(of(self), holder);
}

PyObject* values(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::vector<std::shared_ptr<Camera>> cameras;
        if (!camerasOf(self, cameras)) {
            return nullptr;
        }
        return pyListOf(cameras, [&](const auto& c) { return projectionOf(self, c); });
    });
}

PyObject* items(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::vector<std::shared_ptr<Camera>> cameras;
        if (!camerasOf(self, cameras)) {
            return nullptr;
        }
        return pyListOf(cameras, [&](const auto& c) -> PyObject* {
            // Each step runs only if the one before succeeded. PyTuple_Pack takes references of
            // its own, so k and v are released on every path, and a null pair makes pyListOf drop
            // the unfinished list.
            PyObject* k = PyCamera::create(c, 0);
            PyObject* v = k != nullptr ? projectionOf(self, c) : nullptr;
            PyObject* pair = v != nullptr ? PyTuple_Pack(2, k, v) : nullptr;
            Py_XDECREF(k);
            Py_XDECREF(v);
            return pair;
        });
    });
}

PyMethodDef methods[] = {
    {"keys", keys, METH_NOARGS, "keys()\n\nList of item keys."},
    {"values", values, METH_NOARGS, "values()\n\nList of item values."},
    {"items", items, METH_NOARGS, "items()\n\nList of items."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::marker_projections_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyMarkerProjections& h) {
    return pyFollowAll(h.marker);
}

PyTypeObject* PyMarkerProjections::type() {
    using namespace internal::marker_projections_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMarkerProjections>)},
            {Py_tp_doc, const_cast<char*>("Collection of projections specified for the marker")},
            {Py_mp_length, reinterpret_cast<void*>(&length)},
            {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign)},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.MarkerProjections", slots, false,
                                        pyLivingSlots<PyMarkerProjections>());
    }();
    return type;
}

PyObject* PyMarkerProjections::create(const PyMarker& marker) {
    return internal::pyCreateFilled<PyMarkerProjections>(type(), [&](PyMarkerProjections& h) {
        h.marker = marker.marker;
        h.lifeline = marker.lifeline;
    });
}

PyMarkerProjections* PyMarkerProjections::cast(PyObject* object) {
    return pyCastTo<PyMarkerProjections>(object, type());
}

// --- MarkerProjection ---

namespace internal::marker_projection_slots {

PyMarkerProjection& of(PyObject* self) {
    return *pyHolderOf<PyMarkerProjection>(self);
}

// The object can outlive its projection: after `marker.projections[camera] = None` an object
// fetched earlier reads None here. Hence the test before projectionByKey is asked for a value.
PyObject* getCoord(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyMarkerProjection& h = of(self);
        if (!h.marker->hasProjectionByKey(h.camera->key, 0)) {
            Py_RETURN_NONE;
        }
        const MarkerProjection p = h.marker->projectionByKey(h.camera->key, 0);
        return PyVector::fromVector2(p.coord.x, p.coord.y);
    });
}
int setCoord(PyObject* self, PyObject* value, void*) {
    const PyMarkerProjection& h = of(self);
    // None and `del` remove the projection itself, not just its coordinates, so pinned reads None
    // afterwards as well.
    if (value == nullptr || value == Py_None) {
        return pyGuardSetter([&] {
            h.marker->removeProjectionByKey(h.camera->key, 0);
            return 0;
        });
    }
    double v[2];
    if (!pyToVector2(value, v) || !pyProjectionCoord("coord", v)) {
        return -1;
    }
    return pyGuardSetter([&] {
        MarkerProjection p = h.marker->projectionByKey(h.camera->key, 0);
        p.coord = {static_cast<float>(v[0]), static_cast<float>(v[1])};
        h.marker->setProjectionByKey(h.camera->key, p, 0);
        return 0;
    });
}

PyObject* getPinned(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyMarkerProjection& h = of(self);
        if (!h.marker->hasProjectionByKey(h.camera->key, 0)) {
            Py_RETURN_NONE;
        }
        return pyFromBool(h.marker->projectionByKey(h.camera->key, 0).pinned);
    });
}
int setPinned(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    // None and `del` end here with a TypeError, since neither is an integer; a projection is
    // removed through coord or the collection. Any non-zero integer within 32 bits counts as true.
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        const PyMarkerProjection& h = of(self);
        MarkerProjection p = h.marker->projectionByKey(h.camera->key, 0);
        p.pinned = flag;
        h.marker->setProjectionByKey(h.camera->key, p, 0);
        return 0;
    });
}

PyGetSetDef getset[] = {
    {"coord", getCoord, setCoord, "Point coordinates in pixels.\n\n:type: :class:`Vector`",
     nullptr},
    {"pinned", getPinned, setPinned, "Pinned flag.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::marker_projection_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyMarkerProjection& h) {
    // Both pointers are listed, because coord and pinned look up the marker's projection by the
    // camera's key and need the two to belong to the same document.
    return pyFollowAll(h.marker, h.camera);
}

PyTypeObject* PyMarkerProjection::type() {
    using namespace internal::marker_projection_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMarkerProjection>)},
            {Py_tp_doc, const_cast<char*>("Marker projection.")},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.MarkerProjection", slots, false,
                                        pyLivingSlots<PyMarkerProjection>());
    }();
    return type;
}

// The lifeline comes from the collection, which took it from the marker, so the object is tied to
// the marker's chunk; none is taken from the camera.
PyObject* PyMarkerProjection::create(const PyMarkerProjections& projections,
                                     const PyCamera& camera) {
    return internal::pyCreateFilled<PyMarkerProjection>(type(), [&](PyMarkerProjection& h) {
        h.marker = projections.marker;
        h.camera = camera.camera;
        h.lifeline = projections.lifeline;
    });
}

PyMarkerProjection* PyMarkerProjection::cast(PyObject* object) {
    return pyCastTo<PyMarkerProjection>(object, type());
}

// --- MarkerReference ---

namespace internal::marker_reference_slots {

MarkerBase& base(PyObject* self) {
    return *pyHolderOf<PyMarkerReference>(self)->marker->base();
}

// Applies `change` to a copy and stores the whole reference back; altering the copy alone would
// change nothing in the document. Fields that `change` does not touch are written back as they
// were read.
template <class Edit>
int edit(PyObject* self, Edit&& change) {
    return pyGuardSetter([&] {
        MarkerReference r = base(self).reference();
        change(r);
        base(self).setReference(r);  // marks the chunk modified
        return 0;
    });
}

PyObject* getEnabled(PyObject* self, void*) {
    const MarkerReference r = base(self).reference();
    // The flag shows only with a location. Setting location to None makes enabled read False, yet
    // that edit leaves the stored flag alone, so giving a location again brings the earlier value
    // back.
    return pyFromBool(r.hasLocation && r.enabled);
}
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "expected boolean value")) {
        return -1;
    }
    return edit(self, [&](MarkerReference& r) { r.enabled = flag; });
}

// Describes one optional vector of MarkerReference through pointers to members, so getVector and
// setVector serve location and accuracy alike. Python passes the matching entry in as the closure.
struct Field {
    vector3<double> MarkerReference::*value;
    bool MarkerReference::*present;
    const char* name;
};
// The getset table picks entries by index, 0 for location and 1 for accuracy, so the order here
// has to match the closureOf calls.
const Field kMarkerReferenceFields[] = {
    {&MarkerReference::location, &MarkerReference::hasLocation, "location"},
    {&MarkerReference::accuracy, &MarkerReference::hasAccuracy, "accuracy"},
};
void* closureOf(int i) {
    // The const is cast away only because a closure is a plain void pointer; both accessors cast
    // back to a const Field and never write to it.
    return const_cast<Field*>(&kMarkerReferenceFields[i]);
}

PyObject* getVector(PyObject* self, void* closure) {
    const Field& f = *static_cast<const Field*>(closure);
    const MarkerReference r = base(self).reference();
    // Member access binds tighter than the pointer-to-member operator, so f.present is taken first
    // and then applied to r.
    if (!(r.*f.present)) {
        Py_RETURN_NONE;
    }
    const auto& v = r.*f.value;
    return pyFromVector3(v.x, v.y, v.z);
}
int setVector(PyObject* self, PyObject* value, void* closure) {
    const Field& f = *static_cast<const Field*>(closure);
    if (value == nullptr || value == Py_None) {
        // Only the presence flag is cleared; the old numbers stay in the value, but getVector no
        // longer shows them.
        return edit(self, [&](MarkerReference& r) { r.*f.present = false; });
    }
    double v[3];
    if (!pyToVector3(value, v)) {
        return -1;
    }
    // Value and flag are set in one edit, so the new numbers are not stored without being marked
    // present. Accuracy can be set without a location.
    return edit(self, [&](MarkerReference& r) {
        r.*f.value = {v[0], v[1], v[2]};
        r.*f.present = true;
    });
}

PyGetSetDef getset[] = {
    {"enabled", getEnabled, setEnabled, "Enabled flag.\n\n:type: bool", nullptr},
    {"location", getVector, setVector, "Marker coordinates.\n\n:type: :class:`Vector`",
     closureOf(0)},
    {"accuracy", getVector, setVector, "Marker location accuracy.\n\n:type: :class:`Vector`",
     closureOf(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::marker_reference_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyMarkerReference& h) {
    return pyFollowAll(h.marker);
}

PyTypeObject* PyMarkerReference::type() {
    using namespace internal::marker_reference_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMarkerReference>)},
            {Py_tp_doc, const_cast<char*>("Marker reference data.")},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.MarkerReference", slots, false,
                                        pyLivingSlots<PyMarkerReference>());
    }();
    return type;
}

// Works out the lifeline from the base's chunk as PyMarker::create does, since only the marker is
// passed in and not its holder.
PyObject* PyMarkerReference::create(const std::shared_ptr<Marker>& marker) {
    return internal::pyCreateFilled<PyMarkerReference>(type(), [&](PyMarkerReference& h) {
        h.marker = marker;
        h.lifeline = PyLifeline(marker != nullptr ? marker->base()->chunk() : nullptr);
    });
}

PyMarkerReference* PyMarkerReference::cast(PyObject* object) {
    return pyCastTo<PyMarkerReference>(object, type());
}

}  // namespace orb
