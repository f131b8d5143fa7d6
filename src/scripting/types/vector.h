#pragma once

// Orbisculp.Vector: the scripting module's n-component vector of doubles, a plain value (each
// object owns its numbers), and the converters of 2- and 3-component vectors that every type
// taking a point or a size uses.
//
// Conventions: components are IEEE doubles; sums add terms in ascending index order; division
// multiplies by the reciprocal. Operators that meet an unsupported operand raise (never
// "not implemented"), so Vector * Matrix fails while Matrix * Vector works. Subclass instances
// are accepted wherever a Vector is expected; every result is of the base type.
//
// Threads: with the interpreter lock held. Fails: Python exceptions with the module's messages.

#include <Python.h>

#include <vector>

namespace orb {

class PyVector {
  public:
    // The type object Orbisculp.Vector, built on the first call (borrowed).
    static PyTypeObject* type();
    // The components of a Vector (or subclass instance); null for anything else, no exception.
    static std::vector<double>* cast(PyObject* object);
    // New Vectors (new references) of 2, 3, 4 or n components.
    static PyObject* fromVector2(double x, double y);
    static PyObject* fromVector3(double x, double y, double z);
    static PyObject* fromVector4(double x, double y, double z, double w);
    static PyObject* fromValues(const std::vector<double>& values);
};

// A Vector of 2 (3) components or any sequence of 2 (3) numbers. A wrong count: TypeError
// "expected 2 component vector" ("expected 3 component vector"); otherwise the errors of
// pyToDoubleVector.
[[nodiscard]] bool pyToVector2(PyObject* object, double (&value)[2]);
[[nodiscard]] bool pyToVector3(PyObject* object, double (&value)[3]);

}  // namespace orb
