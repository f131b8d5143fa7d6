#pragma once

// Orbisculp.Viewpoint: a live window onto the camera of the application's 3D model view. It holds
// nothing itself: every read fetches the current viewpoint through the host callbacks
// (PyHandler::getViewpoint) and every write fetches it, replaces one field and hands the whole
// viewpoint back (PyHandler::setViewpoint). Without a model view (always in the node mode) reads
// give the defaults (a 100 x 100 window, coo (0, 0, 0), the identity rotation, mag 1, fov 30) and
// writes are lost.
//
// Conventions (crs/coordinate_transform_records.h, the one Viewpoint definition): `rot` is
// row-major; `mag` reads and writes the reciprocal of the stored magnification; fov in degrees.
// `rot` takes a 3 x 3 Matrix or a nested list of three rows of three numbers, both row for row
// (a nested list is never taken as columns). A refused value calls nothing.
//
// Threads: with the interpreter lock held, on the thread that runs scripts. Fails: TypeError
// "expected 3 component vector" / "expected 3x3 matrix", ValueError "expected floating point
// value"; RuntimeError "Null handler" when no host handler is installed.

#include <Python.h>

namespace orb {

class PyViewpoint {
  public:
    static PyTypeObject* type();
    // A new Viewpoint object (new reference), as the application's `viewpoint` attribute makes.
    static PyObject* create();
    // The type whose instances scripts pass to Viewpoint(app): the application type, which lives
    // above this library, registers itself here. Without one the constructor refuses every call.
    static void setApplicationType(PyTypeObject* type);
};

}  // namespace orb
