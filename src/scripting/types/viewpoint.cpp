/*
 * Defines the Python type through which scripts read and set the camera. Getters convert one field
 * of the snapshot that current() returns; setters check and convert their value first and only
 * then enter edit(), so a refused value leaves the camera untouched. The self argument is not
 * used, so all instances show the same camera. applicationType must be set before a script can
 * construct an instance itself.
 */
#include "scripting/types/viewpoint.h"

#include <atomic>
#include <vector>

#include "crs/coordinate_transform_records.h"
#include "scripting/module/converters.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/internal/chunk_views.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {

namespace viewpoint_slots {

// The window size scripts read when no view supplies one.
constexpr int kDefaultWindowSize = 100;

// Null until setApplicationType() runs. The constructor loads it on each call, so registration may
// follow the creation of the type. No reference is taken, so the registered type must outlive its
// use here.
std::atomic<PyTypeObject*> applicationType{nullptr};

struct ViewpointHolder {};

Viewpoint current() {
    Viewpoint view;
    view.width = kDefaultWindowSize;
    view.height = kDefaultWindowSize;
    (void)pyRequireHandler()->getViewpoint(view);  // untouched without a model view
    return view;
}

template <class Change>
void edit(Change&& change) {
    // One shared_ptr serves both callbacks, so the handler stays alive and the write goes to the
    // handler that was read, even if another is installed in between.
    const std::shared_ptr<PyHandler> handler = pyRequireHandler();
    Viewpoint view;
    view.width = kDefaultWindowSize;
    view.height = kDefaultWindowSize;
    (void)handler->getViewpoint(view);
    change(view);
    (void)handler->setViewpoint(view);  // false without a model view: the write is lost
}

PyObject* viewpointNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        PyTypeObject* app = applicationType.load();
        PyObject* argument = nullptr;
        // With no type to check against, both refusals are worded by hand: Viewpoint() reports 0
        // given, Viewpoint(1) reports int as the wrong type.
        if (app == nullptr) {
            const Py_ssize_t count = PyTuple_GET_SIZE(args);
            if (count != 1) {
                PyErr_Format(PyExc_TypeError, "Viewpoint() takes exactly one argument (%zd given)",
                             count);
                return nullptr;
            }
            PyErr_Format(PyExc_TypeError,
                         "Viewpoint() argument 1 must be Orbisculp.Application, not %s",
                         Py_TYPE(PyTuple_GET_ITEM(args, 0))->tp_name);
            return nullptr;
        }
        // O! also accepts instances of subclasses. The argument is borrowed and only checked, so
        // the new object keeps no link to that application.
        if (!PyArg_ParseTuple(args, "O!:Viewpoint", app, &argument)) {
            return nullptr;
        }
        return pyCreateWith(type, new ViewpointHolder);
    });
}

PyObject* fromVector(const vector3<double>& v) {
    return PyVector::fromVector3(v.x, v.y, v.z);
}

// A float from any number; ValueError "expected floating point value" otherwise.
bool realValue(PyObject* value, double& real) {
    // PyFloat_AsDouble returns -1.0 both for failure and for the number -1, so only a pending
    // exception tells them apart: -1 is accepted, 'wide' is refused. A null value is a Python del
    // of the attribute.
    real = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
    if (value == nullptr || (real == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "expected floating point value");
        return false;
    }
    return true;
}

PyObject* getCoo(PyObject*, void*) {
    return pyGuard([] { return fromVector(current().coo); });
}

int setCoo(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        double v[3];
        if (value == nullptr) {
            PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
            return -1;
        }
        if (!pyToVector3(value, v)) {
            return -1;
        }
        edit([&](Viewpoint& view) { view.coo = {v[0], v[1], v[2]}; });
        return 0;
    });
}

PyObject* getRot(PyObject*, void*) {
    return pyGuard([] { return internal::matrix3x3To(current().rot); });
}

int setRot(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        Matrix3x3 r;
        bool ok = false;
        if (value != nullptr && PyMatrix::cast(value) != nullptr) {
            ok = internal::matrix3x3From(value, r);
        } else if (value != nullptr) {
            std::vector<std::vector<double>> rows;
            // The sizes are tested left to right, so rows[0] to rows[2] are touched only once
            // three rows are known to exist; a ragged list with rows of 3, 2 and 3 numbers is
            // refused before the copy.
            ok = pyToDoubleVectorList(value, rows) && rows.size() == 3 && rows[0].size() == 3 &&
                 rows[1].size() == 3 && rows[2].size() == 3;
            for (int i = 0; ok && i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    r(i, j) = rows[static_cast<size_t>(i)][static_cast<size_t>(j)];
                }
            }
        }
        if (!ok) {
            // Replaces whatever error the conversion left, so every refusal, del included, reads
            // the same.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected 3x3 matrix");
            return -1;
        }
        edit([&](Viewpoint& view) { view.rot = r; });
        return 0;
    });
}

PyObject* getMag(PyObject*, void*) {
    return pyGuard([] { return pyFromDouble(1.0 / current().mag); });
}

int setMag(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        double mag = 0;
        if (!realValue(value, mag)) {
            return -1;
        }
        // Setting 4 stores 0.25. Setting 0 stores infinity under IEEE division, and getMag turns
        // that back into 0.
        edit([&](Viewpoint& view) { view.mag = 1.0 / mag; });
        return 0;
    });
}

PyObject* getFov(PyObject*, void*) {
    return pyGuard([] { return pyFromDouble(current().fov); });
}

int setFov(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        double fov = 0;
        if (!realValue(value, fov)) {
            return -1;
        }
        edit([&](Viewpoint& view) { view.fov = fov; });
        return 0;
    });
}

PyObject* getCenter(PyObject*, void*) {
    return pyGuard([] { return fromVector(current().center()); });
}

PyObject* getWidth(PyObject*, void*) {
    return pyGuard([] { return pyFromInt(static_cast<int32_t>(current().width)); });
}

PyObject* getHeight(PyObject*, void*) {
    return pyGuard([] { return pyFromInt(static_cast<int32_t>(current().height)); });
}

// The type's descriptors point into this table, so it needs static storage; the all-null entry
// ends it. A null setter makes the attribute read-only.
PyGetSetDef viewpointGetSet[] = {
    {"coo", getCoo, setCoo, "Center of orbit.\n\n:type: :class:`Vector`", nullptr},
    {"rot", getRot, setRot, "Camera rotation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {"mag", getMag, setMag,
     "Camera magnification defined by distance to the center of rotation.\n\n:type: float",
     nullptr},
    {"fov", getFov, setFov, "Camera vertical field of view in degrees.\n\n:type: float", nullptr},
    {"center", getCenter, nullptr, "Camera center.\n\n:type: :class:`Vector`", nullptr},
    {"width", getWidth, nullptr, "OpenGL window width.\n\n:type: int", nullptr},
    {"height", getHeight, nullptr, "OpenGL window height.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace viewpoint_slots

PyTypeObject* PyViewpoint::type() {
    using namespace viewpoint_slots;
    // Built on the first call and kept for the life of the process. A failed build is kept as null
    // too, hence the check in create().
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ViewpointHolder>)},
            {Py_tp_doc,
             const_cast<char*>("Viewpoint(app)\n\nRepresents viewpoint in the model view")},
            {Py_tp_new, reinterpret_cast<void*>(&viewpointNew)},
            {Py_tp_getset, viewpointGetSet},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Viewpoint", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

// Skips viewpointNew, so it works with no application type registered.
PyObject* PyViewpoint::create() {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new viewpoint_slots::ViewpointHolder) : nullptr;
}

// Passing null puts the constructor back into its refusing state.
void PyViewpoint::setApplicationType(PyTypeObject* type) {
    viewpoint_slots::applicationType.store(type);
}

}  // namespace orb
