// Orbisculp.Orthomosaic.

#include "ortho/orthomosaic.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"

namespace orb {

namespace internal::orthomosaic_slots {

// Borrows the object from the holder's shared pointer, so the reference must not outlive the
// wrapper. There is no null check: the holder has to be filled before a getter, repr or method
// runs.
Orthomosaic& ortho(PyObject* self) {
    return *pyHolderOf<PyOrthomosaic>(self)->orthomosaic;
}

// Width, height, the corners and the resolution are all asked with the same argument 0, so the
// values describe one and the same raster. Change it in all of them or in none.
PyObject* getWidth(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(ortho(self).width(0)));
}
PyObject* getHeight(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(ortho(self).height(0)));
}
// Left and top are the x and y of one corner point, right and bottom those of the opposite one.
// They are in the units of the orthomosaic's own coordinates.
PyObject* getLeft(PyObject* self, void*) {
    return pyFromDouble(ortho(self).topLeft(0).x);
}
PyObject* getTop(PyObject* self, void*) {
    return pyFromDouble(ortho(self).topLeft(0).y);
}
PyObject* getRight(PyObject* self, void*) {
    return pyFromDouble(ortho(self).bottomRight(0).x);
}
PyObject* getBottom(PyObject* self, void*) {
    return pyFromDouble(ortho(self).bottomRight(0).y);
}
PyObject* getResolution(PyObject* self, void*) {
    return pyGuard([&] { return pyFromDouble(ortho(self).resolution(0)); });
}
// Creates a Python object for the coordinate system on request; nothing is cached in the holder.
PyObject* getCrs(PyObject* self, void*) {
    return pyGuard([&] {
        return PyCoordinateSystem::create(pyHolderOf<PyOrthomosaic>(self)->orthomosaic->crs);
    });
}
// Passes the shared pointer itself, not the plain reference that ortho() gives, so it reads the
// holder directly.
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyComponentMeta(pyHolderOf<PyOrthomosaic>(self)->orthomosaic); });
}

// Changes the orthomosaic in place, so other wrappers that share the same pointer see the change
// too.
PyObject* removeOrthophotos(PyObject* self, PyObject*) {
    return pyGuard([&] {
        ortho(self).removeOrthophotos();
        Py_RETURN_NONE;
    });
}

// An orthomosaic of 800 by 600 shows as <Orthomosaic '800x600'>. The casts make the arguments
// match %llu, since a variadic call converts nothing to the format's type.
PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Orthomosaic '%llux%llu'>",
                                static_cast<unsigned long long>(ortho(self).width(0)),
                                static_cast<unsigned long long>(ortho(self).height(0)));
}

// Each setter is null, which makes the attributes read-only from Python. The type keeps pointers
// into this array, so it must have static storage, and the row of nulls marks its end.
PyGetSetDef getset[] = {
    {"width", getWidth, nullptr, "Orthomosaic width.\n\n:type: int", nullptr},
    {"height", getHeight, nullptr, "Orthomosaic height.\n\n:type: int", nullptr},
    {"left", getLeft, nullptr, "Orthomosaic left coordinate.\n\n:type: float", nullptr},
    {"top", getTop, nullptr, "Orthomosaic top coordinate.\n\n:type: float", nullptr},
    {"right", getRight, nullptr, "Orthomosaic right coordinate.\n\n:type: float", nullptr},
    {"bottom", getBottom, nullptr, "Orthomosaic bottom coordinate.\n\n:type: float", nullptr},
    {"crs", getCrs, nullptr, "Coordinate system.\n\n:type: :class:`CoordinateSystem`", nullptr},
    {"resolution", getResolution, nullptr, "Orthomosaic resolution in meters.\n\n:type: float",
     nullptr},
    {"meta", getMeta, nullptr, "Orthomosaic meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"removeOrthophotos", removeOrthophotos, METH_NOARGS,
     "removeOrthophotos()\n\nRemove orthophotos from orthomosaic."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::orthomosaic_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyOrthomosaic& h) {
    // The holder follows by its orthomosaic pointer, where the photo, mask and thumbnail holders
    // follow by their camera.
    return pyFollowAll(h.orthomosaic);
}

// The static local is initialised once, on the first call. Its result is kept whatever it is, so a
// failed build is not tried again.
PyTypeObject* PyOrthomosaic::type() {
    using namespace internal::orthomosaic_slots;
    static PyTypeObject* type = [] {
        // This array is a local and lasts only for the build, while getset and methods, which it
        // points to, live as long as the program.
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyOrthomosaic>)},
            {Py_tp_doc, const_cast<char*>("Orthomosaic data.")},
            {Py_tp_new,
             reinterpret_cast<void*>(&internal::pyNewComponent<PyOrthomosaic, Orthomosaic,
                                                               &PyOrthomosaic::orthomosaic>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyOrthomosaic, &PyOrthomosaic::orthomosaic>)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Orthomosaic", slots, true,
                                       pyLivingSlots<PyOrthomosaic>());
    }();
    return type;
}

// A null pointer becomes None, so no wrapper is made here around nothing and ortho() can
// dereference without a check.
PyObject* PyOrthomosaic::create(const std::shared_ptr<Orthomosaic>& orthomosaic) {
    if (orthomosaic == nullptr) {
        Py_RETURN_NONE;
    }
    // The pointer and the lifeline are both set in the fill step, from the same orthomosaic,
    // before the caller gets the object.
    return internal::pyCreateFilled<PyOrthomosaic>(type(), [&](PyOrthomosaic& h) {
        h.orthomosaic = orthomosaic;
        h.lifeline = internal::pyComponentLifeline(orthomosaic);
    });
}

PyOrthomosaic* PyOrthomosaic::cast(PyObject* object) {
    return pyCastTo<PyOrthomosaic>(object, type());
}

}  // namespace orb
