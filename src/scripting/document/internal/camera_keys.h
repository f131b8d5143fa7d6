#pragma once

// The camera keys of a list of Orbisculp.Camera objects (the key of each camera's chunk-level
// camera), for the methods that take `cameras`.

#include <Python.h>

#include "document/model/entity_table.h"

namespace orb::internal {

// Fails: false with the camera list converter's TypeError.
[[nodiscard]] bool pyCameraKeys(PyObject* object, KeySet& keys);

}  // namespace orb::internal
