#pragma once

// PyStdout: the Python type that carries Python's output into foundation's log. The interpreter
// host installs one on the output stream as sys.stdout and one on the error stream as
// sys.stderr. It has only write(text) and flush(); other file attributes raise AttributeError.
// A script may call the type: that object has no stream and writes nothing.
//
// Threads: with the interpreter lock held; the log serialises its sink.

#include <Python.h>

#include "foundation/log.h"

namespace orb {

class PyStdout {
  public:
    // The type object, built on the first call (borrowed).
    static PyTypeObject* type();
    // A new object writing each text to `stream` of the log (new reference).
    static PyObject* create(LogStream stream);
};

}  // namespace orb
