// Orbisculp.Elevation.

#include "dem/elevation.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"

namespace orb {

namespace internal::elevation_slots {

// Gives read access to the held model and dereferences the pointer unchecked, so a holder must be
// filled before a getter runs; create() turns a null model into None for that reason.
const Elevation& dem(PyObject* self) {
    return *pyHolderOf<PyElevation>(self)->elevation;
}

PyObject* getWidth(PyObject* self, void*) {
    // The same argument 0 goes to width, height, both corners and the resolution, so the values a
    // script reads describe one and the same grid. Change it in all of them or in none.
    return pyFromInt(static_cast<uint64_t>(dem(self).width(0)));
}
PyObject* getHeight(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(dem(self).height(0)));
}
PyObject* getLeft(PyObject* self, void*) {
    // The four edges come from two corners: left and top are x and y of topLeft, right and bottom
    // are x and y of bottomRight.
    return pyFromDouble(dem(self).topLeft(0).x);
}
PyObject* getTop(PyObject* self, void*) {
    return pyFromDouble(dem(self).topLeft(0).y);
}
PyObject* getRight(PyObject* self, void*) {
    return pyFromDouble(dem(self).bottomRight(0).x);
}
PyObject* getBottom(PyObject* self, void*) {
    return pyFromDouble(dem(self).bottomRight(0).y);
}
PyObject* getMin(PyObject* self, void*) {
    // Converted explicitly because a Python float is a double.
    return pyFromDouble(static_cast<double>(dem(self).minValue()));
}
PyObject* getMax(PyObject* self, void*) {
    return pyFromDouble(static_cast<double>(dem(self).maxValue()));
}
PyObject* getResolution(PyObject* self, void*) {
    // The guard keeps a C++ exception from crossing into the interpreter, here and in the two
    // getters that follow.
    return pyGuard([&] { return pyFromDouble(dem(self).resolution(0)); });
}
PyObject* getCrs(PyObject* self, void*) {
    return pyGuard([&] {
        return PyCoordinateSystem::create(pyHolderOf<PyElevation>(self)->elevation->crs());
    });
}
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyComponentMeta(pyHolderOf<PyElevation>(self)->elevation); });
}

PyObject* repr(PyObject* self) {
    // The casts make the arguments match %llu exactly, which a variadic call cannot do by itself.
    // A model 640 wide and 480 high reads <Elevation '640x480'>.
    return PyUnicode_FromFormat("<Elevation '%llux%llu'>",
                                static_cast<unsigned long long>(dem(self).width(0)),
                                static_cast<unsigned long long>(dem(self).height(0)));
}

// No entry has a setter, so a script can read these attributes but not assign them. The row of
// nulls ends the table and must stay last.
PyGetSetDef getset[] = {
    {"width", getWidth, nullptr, "DEM width.\n\n:type: int", nullptr},
    {"height", getHeight, nullptr, "DEM height.\n\n:type: int", nullptr},
    {"left", getLeft, nullptr, "DEM left coordinate.\n\n:type: float", nullptr},
    {"top", getTop, nullptr, "DEM top coordinate.\n\n:type: float", nullptr},
    {"right", getRight, nullptr, "DEM right coordinate.\n\n:type: float", nullptr},
    {"bottom", getBottom, nullptr, "DEM bottom coordinate.\n\n:type: float", nullptr},
    {"min", getMin, nullptr, "Minimum elevation value.\n\n:type: float", nullptr},
    {"max", getMax, nullptr, "Maximum elevation value.\n\n:type: float", nullptr},
    {"crs", getCrs, nullptr, "Coordinate system.\n\n:type: :class:`CoordinateSystem`", nullptr},
    {"resolution", getResolution, nullptr, "DEM resolution in meters.\n\n:type: float", nullptr},
    {"meta", getMeta, nullptr, "DEM meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::elevation_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyElevation& h) {
    return pyFollowAll(h.elevation);
}

PyTypeObject* PyElevation::type() {
    using namespace internal::elevation_slots;
    // Built once, on the first call, and shared by create() and cast() from then on.
    static PyTypeObject* type = [] {
        // Construction and comparison are shared templates that are told which member holds the
        // component. Comparison therefore works on the held models, and two wrappers need not be
        // the same Python object to be compared.
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyElevation>)},
            {Py_tp_doc, const_cast<char*>("Digital elevation model.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyElevation, Elevation, &PyElevation::elevation>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyElevation, &PyElevation::elevation>)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Elevation", slots, true,
                                       pyLivingSlots<PyElevation>());
    }();
    return type;
}

PyObject* PyElevation::create(const std::shared_ptr<Elevation>& elevation) {
    // A missing model is a normal case and reads as None in Python.
    if (elevation == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyElevation>(type(), [&](PyElevation& h) {
        h.elevation = elevation;
        // The lifeline is made from the same pointer that is stored above, so the two must be
        // changed together.
        h.lifeline = internal::pyComponentLifeline(elevation);
    });
}

PyElevation* PyElevation::cast(PyObject* object) {
    return pyCastTo<PyElevation>(object, type());
}

}  // namespace orb
