#pragma once

// Orbisculp.Matrix: the scripting module's m-by-n matrix of doubles, row-major (element (i, j) is
// values[i * cols + j]), a plain value. Determinant and inverse up to 4 x 4; the rotation and
// uniform scale of 4 x 4 transforms; Diag, Rotation, Translation and Scale builders.
//
// Invariant: values holds exactly rows * cols elements (the size setter keeps the flat order).
// A singular 3 x 3 or 4 x 4 matrix inverts to zeros, a singular 1 x 1 or 2 x 2 to infinities or
// NaN, without error.
//
// Threads: with the interpreter lock held. Fails: Python exceptions with the module's messages.

#include <Python.h>

#include <cstdint>
#include <vector>

namespace orb {

class PyMatrix {
  public:
    std::vector<double> values;
    int32_t cols = 0;
    int32_t rows = 0;

    // The type object Orbisculp.Matrix, built on the first call (borrowed).
    static PyTypeObject* type();
    // The record of a Matrix (or subclass instance); null for anything else, no exception.
    static PyMatrix* cast(PyObject* object);
    // New matrices (new references): 4 x 4 and 3 x 3 from row-major values, rows x cols zeros.
    static PyObject* create(const double (&values)[16]);
    static PyObject* create3x3(const double (&values)[9]);
    static PyObject* zeros(int32_t rows, int32_t cols);
};

}  // namespace orb
