#pragma once

// Orbisculp.Calibration: a camera calibration value that scripts create, edit, load from and save
// to calibration files (xml, australis, photomodeler, calibcam, calcam, inpho, usgs) and use to
// project points. Each object owns its value: reading a sensor's calibration gives a copy and
// assigning one copies it in.
//
// Owns: its Calibration. Threads: with the interpreter lock held. Fails: create returns null
// with the interpreter's exception; cast sets none.

#include <Python.h>

#include "camera/calibration.h"

namespace orb {

class PyCalibration {
  public:
    Calibration value;

    static PyTypeObject* type();
    // A new Calibration object holding a copy of `value` (new reference).
    static PyObject* create(const Calibration& value);
    // The value of a Calibration object (or subclass instance); null otherwise, no exception.
    static Calibration* cast(PyObject* object);
};

}  // namespace orb
