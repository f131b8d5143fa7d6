#pragma once

// Orbisculp.RasterTransform: a view of the chunk's raster transform (band-math formula, palette,
// value range, interpolation and enabled flags). Every read shows the chunk's current transform
// (a chunk without one reads "", {}, (0.0, 1.0), False, False); every write copies the current
// transform (or starts from a new default one), changes one field and installs the copy
// (Chunk::setRasterTransform: modified, change code 8192). The installed transform is never
// edited, so work holding the previous one keeps it.
//
// Orbisculp.Region: a value, the oriented box (centre, size, rotation; world = rot * local +
// centre) of a chunk's reconstruction volume. Changing a Region changes no chunk until it is
// assigned back. `rot` takes a 3 x 3 Matrix or a nested list of three rows of three numbers: both
// forms set the same rotation row for row (a nested list is never taken as columns).
//
// calibrateRange() fits the range to the 0.1 % and 99.9 % percentiles of the formula's values
// over the orthomosaic. A formula that does not parse raises ValueError "invalid formula" and
// changes nothing; an analysis that yields no values or no spread prints "Error: " and returns
// False: True always means a range of non-zero width was set.
//
// Owns: RasterTransform a shared pointer to the chunk; Region its record. Threads: with the
// interpreter lock held; the analysis may run on the host's worker thread.
// Fails: TypeError with the messages of the attributes (a palette that is not a dict: "expected
// dict value"); calibrateRange() without a host handler: RuntimeError "Null handler".

#include <Python.h>

#include <memory>

#include "foundation/region.h"

namespace orb {

class Chunk;

class PyRasterTransform {
  public:
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Chunk>& chunk);
};

class PyRegion {
  public:
    static PyTypeObject* type();
    // A new Region object holding a copy of `region` (new reference).
    static PyObject* create(const Region& region);
    // The record of a Region object (or subclass instance); null for anything else.
    static Region* cast(PyObject* object);
};

}  // namespace orb
