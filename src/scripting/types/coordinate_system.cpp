/*
 * Exposes CoordinateSystem to Python as an immutable-looking set of properties plus methods that
 * convert points. Each Python object wraps its own heap-allocated CoordinateSystem, which the slot
 * functions reach through of. Arguments are checked first, then the wrapped object does the
 * geodetic work, and the result is packed into a new Vector, Matrix or CoordinateSystem. The slot
 * bodies run inside pyGuard, and a null return means that a Python exception is pending. Only init
 * changes an existing object.
 */
#include "scripting/types/coordinate_system.h"

#include <string>
#include <vector>

#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {

namespace coordinate_system_slots {

const char kWrongDefinition[] = "wrong crs definition string";
const char kExpectedVector3[] = "expected a 3 component Vector as an argument";

// Does no type check of its own. Callers pass either self from a slot of this type or an object
// that argument parsing has already matched against the type.
CoordinateSystem& of(PyObject* self) {
    return *pyHolderOf<CoordinateSystem>(self);
}

// Reads `text` into `crs` only when the whole definition is readable.
bool initWhole(CoordinateSystem& crs, const std::string& text) {
    // Parsing goes into a temporary, because a failed init could leave a half-read definition
    // behind. On false, crs keeps its earlier definition.
    CoordinateSystem fresh;
    if (!fresh.init(text)) {
        return false;
    }
    crs = std::move(fresh);
    return true;
}

PyObject* crsNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const char* text = nullptr;
        // The order matters: the tuple size is checked before item 0 is read, and the item is
        // known to be a str before it is converted. A str that can't be encoded as UTF-8 gives
        // null here, and its own error is replaced by the ValueError below.
        if (args == nullptr || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(args, 0)) ||
            (text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0))) == nullptr) {
            PyErr_SetString(PyExc_ValueError, kWrongDefinition);
            return nullptr;
        }
        auto* holder = new CoordinateSystem;
        // No Python object owns the holder yet at this point, so the failing path deletes it by
        // hand. On success it is handed to pyCreateWith.
        if (!initWhole(*holder, text)) {
            delete holder;
            PyErr_SetString(PyExc_ValueError, kWrongDefinition);
            return nullptr;
        }
        return pyCreateWith(type, holder);
    });
}

// An empty string stands for an absent value, which scripts see as None.
PyObject* textOrNone(const std::string& text) {
    if (text.empty()) {
        Py_RETURN_NONE;
    }
    return pyFromString(text);
}

PyObject* getAuthority(PyObject* self, void*) {
    return pyGuard([&] { return textOrNone(of(self).authority()); });
}

PyObject* getWkt(PyObject* self, void*) {
    return pyGuard([&] { return textOrNone(of(self).wkt()); });
}

PyObject* getProj4(PyObject* self, void*) {
    return pyGuard([&] { return textOrNone(of(self).proj4()); });
}

PyObject* getGeogcs(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        // Works on a copy, since the next two calls modify the system and a property read must not
        // alter self. If the copy still isn't geographic afterwards, there is no base system to
        // return and the script gets None.
        CoordinateSystem base = of(self);
        base.removeVertical();
        base.makeGeographic();
        if (!base.isGeographic()) {
            Py_RETURN_NONE;
        }
        return PyCoordinateSystem::create(base);
    });
}

PyObject* crsInit(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const char* text = nullptr;
        if (!pyParseArguments(args, nullptr, "s", {"crs"}, &text)) {
            return nullptr;
        }
        // An unreadable definition gives False here, while the constructor raises ValueError for
        // it. The object then remains usable with its previous definition.
        return pyFromBool(initWhole(of(self), text));
    });
}

// The one argument as a 3-component Vector; null with TypeError otherwise.
const std::vector<double>* vector3Argument(PyObject* args) {
    // The returned pointer refers to the vector inside the caller's argument, so it is valid only
    // while args is alive, which covers the method call.
    PyObject* point = nullptr;
    // The parser's own error is cleared, so passing two arguments is handled like passing none
    // instead of raising the standard argument-count message.
    if (!PyArg_ParseTuple(args, "|O", &point)) {
        PyErr_Clear();
        point = nullptr;
    }
    if (!pyRefuseText(point, "point", "a Vector")) {
        return nullptr;
    }
    const std::vector<double>* values = PyVector::cast(point);
    if (values == nullptr || values->size() != 3) {
        PyErr_SetString(PyExc_TypeError, kExpectedVector3);
        return nullptr;
    }
    return values;
}

// Reads three elements without a check, so callers must have confirmed the size first, as
// vector3Argument and the size test in crsTransform do.
vector3<double> toVector3(const std::vector<double>& v) {
    return {v[0], v[1], v[2]};
}

PyObject* fromVector3(const vector3<double>& v) {
    return PyVector::fromVector3(v.x, v.y, v.z);
}

PyObject* crsProject(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const std::vector<double>* point = vector3Argument(args);
        // On null the TypeError is already set, so it is passed on as it is.
        return point != nullptr ? fromVector3(of(self).project(toVector3(*point))) : nullptr;
    });
}

PyObject* crsUnproject(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const std::vector<double>* point = vector3Argument(args);
        return point != nullptr ? fromVector3(of(self).unproject(toVector3(*point))) : nullptr;
    });
}

PyObject* crsLocalframe(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const std::vector<double>* point = vector3Argument(args);
        if (point == nullptr) {
            return nullptr;
        }
        // The 16 elements are copied in storage order, so Matrix4x4 and PyMatrix have to agree on
        // the element order.
        const Matrix4x4 m = of(self).localframe(toVector3(*point));
        double values[16];
        for (int i = 0; i < 16; ++i) {
            values[i] = m.m[static_cast<size_t>(i)];
        }
        return PyMatrix::create(values);
    });
}

// Registered as a class method, so the unnamed first parameter is the class. Both systems come
// from the arguments.
PyObject* crsTransform(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* pointObject = nullptr;
        PyObject* fromObject = nullptr;
        PyObject* toObject = nullptr;
        PyTypeObject* t = PyCoordinateSystem::type();
        // The O! format makes Python compare both systems with the type before storing them, which
        // is what allows the unchecked use of of further down.
        if (!pyParseArguments(args, keywords, "OO!O!:transform", {"point", "from", "to"},
                              &pointObject, t, &fromObject, t, &toObject)) {
            return nullptr;
        }
        std::vector<double> point;
        // Goes through pyToDoubleVector where project and unproject insist on a Vector, so the
        // point here is judged by its converted numbers and their count.
        if (!pyRefuseText(pointObject, "point", "a Vector") ||
            !pyToDoubleVector(pointObject, point)) {
            return nullptr;
        }
        const CoordinateSystem& from = of(fromObject);
        const CoordinateSystem& to = of(toObject);
        // The result has as many components as the input: two numbers take the 2D transform and
        // return two, three take the full transform and return three. An empty point or one of
        // four numbers falls through to the TypeError.
        if (point.size() == 2) {
            const vector2<double> r = CoordinateSystem::transform2d({point[0], point[1]}, from, to);
            return PyVector::fromVector2(r.x, r.y);
        }
        if (point.size() == 3) {
            return fromVector3(CoordinateSystem::transform(toVector3(point), from, to));
        }
        PyErr_SetString(PyExc_TypeError, "expected 2 or 3 component vector as an argument");
        return nullptr;
    });
}

PyObject* crsRepr(PyObject* self) {
    return pyGuard([&] {
        const CoordinateSystem& crs = of(self);
        // With the name WGS 84 and the authority EPSG::4326 this gives <CoordinateSystem 'WGS 84
        // (EPSG::4326)'>. Without an authority the brackets are left out.
        std::string text = "<CoordinateSystem '" + crs.name();
        const std::string authority = crs.authority();
        if (!authority.empty()) {
            text += " (" + authority + ")";
        }
        text += "'>";
        return pyFromString(text);
    });
}

// The null in the setter position makes these properties read-only, so an assignment from a script
// raises AttributeError. The all-null entry ends the table.
PyGetSetDef crsGetSet[] = {
    {"authority", getAuthority, nullptr,
     "Authority identifier of the coordinate system.\n\n:type: string", nullptr},
    {"wkt", getWkt, nullptr, "Coordinate system definition in WKT format.\n\n:type: string",
     nullptr},
    {"proj4", getProj4, nullptr, "Coordinate system definition in PROJ.4 format.\n\n:type: string",
     nullptr},
    {"geogcs", getGeogcs, nullptr,
     "Base geographic coordinate system.\n\n:type: :class:`CoordinateSystem`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The transform entry takes keywords, so its function has three parameters and needs a cast to fit
// the table. METH_KEYWORDS tells Python to call it with all three, so the flag and the signature
// must change together.
PyMethodDef crsMethods[] = {
    {"init", crsInit, METH_VARARGS,
     "init(crs)\n\nInitialize projection based on specified WKT definition or authority "
     "identifier.\n\n:arg crs: Coordinate system definition.\n:type crs: string\n"
     ":return: Success of operation.\n:rtype: boolean"},
    {"project", crsProject, METH_VARARGS,
     "project(point)\n\nProjects point from geocentric coordinates to projected geographic "
     "coordinate system.\n\n:arg point: 3D point in geocentric coordinates.\n"
     ":type point: :class:`Vector`\n:return: 3D point in projected coordinates.\n"
     ":rtype: :class:`Vector`"},
    {"unproject", crsUnproject, METH_VARARGS,
     "unproject(point)\n\nUnprojects point from projected coordinates to geocentric "
     "coordinates.\n\n:arg point: 3D point in projected coordinate system.\n"
     ":type point: :class:`Vector`\n:return: 3D point in geocentric coordinates.\n"
     ":rtype: :class:`Vector`"},
    {"localframe", crsLocalframe, METH_VARARGS,
     "localframe(point)\n\nReturns 4x4 transformation matrix to LSE coordinates at the given "
     "point.\n\n:arg point: Coordinates of the origin in the geocentric coordinates.\n"
     ":type point: :class:`Vector`\n:return: Transformation from geocentric coordinates to "
     "local coordinates.\n:rtype: :class:`Matrix`"},
    {"transform", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&crsTransform)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "transform(point, from, to)\n\n"
     "Transform point coordinates between coordinate systems.\n\n"
     ":arg point: Point coordinates (2 or 3 numbers).\n:type point: :class:`Vector`\n"
     ":arg from: Source coordinate system; 'from' is a reserved word, so pass it by position or"
     " through a dictionary.\n:type from: :class:`CoordinateSystem`\n"
     ":arg to: Target coordinate system.\n:type to: :class:`CoordinateSystem`\n"
     ":return: Transformed point coordinates.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace coordinate_system_slots

PyTypeObject* PyCoordinateSystem::type() {
    using namespace coordinate_system_slots;
    // Built once, on the first call, and then shared. The slots array may be local because it is
    // read only during the build, but the type keeps pointers to the getset and method tables, so
    // those must have static lifetime.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<CoordinateSystem>)},
            {Py_tp_doc,
             const_cast<char*>("Coordinate reference system (local, geographic or projected).\n\n"
                               "The following example changes chunk coordinate system to WGS 84 "
                               "and reprojects reference data:\n\n"
                               "    >>> import Orbisculp\n"
                               "    >>> new_crs = Orbisculp.CoordinateSystem(\"EPSG::4326\")\n")},
            {Py_tp_new, reinterpret_cast<void*>(&crsNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&crsRepr)},
            {Py_tp_str, reinterpret_cast<void*>(&crsRepr)},
            {Py_tp_getset, crsGetSet},
            {Py_tp_methods, crsMethods},
            {0, nullptr},
        };
        // Py_TPFLAGS_BASETYPE lets scripts derive from the class. crsNew passes on the type it was
        // called with, so a subclass call produces an instance of the subclass.
        PyType_Spec spec{"Orbisculp.CoordinateSystem", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

// The object receives its own copy, so a later init from a script doesn't reach the caller's crs.
// A type that failed to build gives null.
PyObject* PyCoordinateSystem::create(const CoordinateSystem& crs) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new CoordinateSystem(crs)) : nullptr;
}

// The pointer leads into the Python object itself, so the caller must keep that object alive while
// using it, and changes made through it are visible to scripts.
CoordinateSystem* PyCoordinateSystem::cast(PyObject* object) {
    return pyCastTo<CoordinateSystem>(object, type());
}

}  // namespace orb
