#pragma once

// The initialisation of the scripting module `Orbisculp`: the module object, its types under
// their short names and its enumeration types with their values (each value also a module
// attribute: Orbisculp.HighAccuracy is Orbisculp.Accuracy.HighAccuracy).
//
// Registered by the interpreter host in the interpreter's table of built-in modules before the
// interpreter starts, and called once by the import machinery. Types of later libraries are
// added here as they are built; the enumerations nested in types (CameraGroup.Type, Sensor.Type,
// Shape.Type, Shape.BoundaryType) come with their owner types.
//
// Threads: inside the import, with the interpreter lock held. Fails: null with the
// interpreter's exception when the module object cannot be made; an attribute that cannot be
// added is left out and the import still succeeds.

#include <Python.h>

namespace orb {

PyObject* initScriptingModule();

}  // namespace orb
