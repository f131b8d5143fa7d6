#include "scripting/types/utils.h"

#include "foundation/angles.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/internal/chunk_views.h"
#include "scripting/types/vector.h"

namespace orb {

namespace utils_slots {

// No state: the holder is a placeholder.
struct UtilsHolder {};

PyObject* utilsNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] { return pyCreateWith(type, new UtilsHolder); });
}

template <Matrix3x3 (*Convert)(const vector3<double>&)>
PyObject* anglesToMatrix(PyObject* args, const char* format) {
    return pyGuard([&]() -> PyObject* {
        PyObject* object = nullptr;
        if (!PyArg_ParseTuple(args, format, &object)) {
            return nullptr;
        }
        double angles[3];
        if (!pyToVector3(object, angles)) {
            return nullptr;
        }
        return internal::matrix3x3To(Convert({angles[0], angles[1], angles[2]}));
    });
}

template <vector3<double> (*Convert)(const Matrix3x3&)>
PyObject* matrixToAngles(PyObject* args, const char* format) {
    return pyGuard([&]() -> PyObject* {
        PyObject* object = nullptr;
        if (!PyArg_ParseTuple(args, format, &object)) {
            return nullptr;
        }
        Matrix3x3 m;
        if (!internal::matrix3x3From(object, m)) {
            PyErr_SetString(PyExc_TypeError, "expected 3x3 Matrix object");
            return nullptr;
        }
        const vector3<double> angles = Convert(m);
        return PyVector::fromVector3(angles.x, angles.y, angles.z);
    });
}

PyObject* utilsYpr2mat(PyObject*, PyObject* args) {
    return anglesToMatrix<&ypr2mat>(args, "O:ypr2mat");
}
PyObject* utilsMat2ypr(PyObject*, PyObject* args) {
    return matrixToAngles<&mat2ypr>(args, "O:mat2ypr");
}
PyObject* utilsOpk2mat(PyObject*, PyObject* args) {
    return anglesToMatrix<&opk2mat>(args, "O:opk2mat");
}
PyObject* utilsMat2opk(PyObject*, PyObject* args) {
    return matrixToAngles<&mat2opk>(args, "O:mat2opk");
}

PyMethodDef utilsMethods[] = {
    {"ypr2mat", utilsYpr2mat, METH_VARARGS | METH_CLASS,
     "ypr2mat(angles)\n\nCalculate camera to world rotation matrix from yaw, pitch, roll "
     "angles.\n\n:arg angles: Yaw, pitch and roll angles in degrees.\n"
     ":type angles: :class:`Vector`\n:return: Rotation matrix.\n:rtype: :class:`Matrix`"},
    {"mat2ypr", utilsMat2ypr, METH_VARARGS | METH_CLASS,
     "mat2ypr(R)\n\nCalculate yaw, pitch, roll from camera to world rotation matrix.\n\n"
     ":arg R: Rotation matrix.\n:type R: :class:`Matrix`\n"
     ":return: Yaw, pitch and roll angles in degrees.\n:rtype: :class:`Vector`"},
    {"opk2mat", utilsOpk2mat, METH_VARARGS | METH_CLASS,
     "opk2mat(angles)\n\nCalculate world to camera rotation matrix from omega, phi, kappa "
     "angles.\n\n:arg angles: Omega, phi and kappa angles in degrees.\n"
     ":type angles: :class:`Vector`\n:return: Rotation matrix.\n:rtype: :class:`Matrix`"},
    {"mat2opk", utilsMat2opk, METH_VARARGS | METH_CLASS,
     "mat2opk(R)\n\nCalculate omega, phi, kappa from world to camera rotation matrix.\n\n"
     ":arg R: Rotation matrix.\n:type R: :class:`Matrix`\n"
     ":return: Omega, phi and kappa angles in degrees.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace utils_slots

PyTypeObject* PyUtils::type() {
    using namespace utils_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<UtilsHolder>)},
            {Py_tp_doc, const_cast<char*>("Utility functions.")},
            {Py_tp_new, reinterpret_cast<void*>(&utilsNew)},
            {Py_tp_methods, utilsMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Utils", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

}  // namespace orb
