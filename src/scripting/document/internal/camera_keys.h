#pragma once

// The camera keys of a list of Orbisculp.Camera objects (the key of each camera's chunk-level
// camera), for the methods that take `cameras`.

#include <Python.h>

#include "document/model/entity_table.h"

namespace orb::internal {

// Fails: false with TypeError "argument 'cameras' must be a list, not str" for text (never read
// as its characters), "object is not a sequence" or "sequence element is not a Camera object".
[[nodiscard]] bool pyCameraKeys(PyObject* object, KeySet& keys);

}  // namespace orb::internal
