#pragma once

// Orbisculp.CoordinateSystem: the scripting value of a coordinate reference system (local,
// geographic, projected, vertical or compound). Each object owns its own copy; one handed out by
// another wrapper is a snapshot, and changing it with init() changes nothing else until a script
// assigns it back. All geodesy is the shared CoordinateSystem's (crs/coordinate_system.h).
//
// Definitions: "LOCAL", "EPSG::<code>", "EPSG::<horizontal>+<vertical>" or WKT 1. A definition
// that cannot be read leaves the held system exactly as it was (init reads into a copy), so a
// failed init never leaves a half-replaced system behind for a chunk to take.
//
// Owns: the held CoordinateSystem. Threads: with the interpreter lock held. Fails: ValueError
// "wrong crs definition string" from the constructor; TypeError "expected a 3 component Vector as
// an argument" from project, unproject and localframe; transform raises the mapped exception of
// the transformation (RuntimeError for a missing or out-of-range vertical datum).

#include <Python.h>

#include "crs/coordinate_system.h"

namespace orb {

class PyCoordinateSystem {
  public:
    // The type object, built on the first call (borrowed).
    static PyTypeObject* type();
    // A new object holding a copy of `crs` (new reference).
    static PyObject* create(const CoordinateSystem& crs);
    // The held system of a CoordinateSystem (or subclass instance); null for anything else.
    static CoordinateSystem* cast(PyObject* object);
};

}  // namespace orb
