#pragma once

// The parts of Orbisculp.Chunk's method table that live in their own files (the processing
// methods), joined into the one table by the type.

#include <Python.h>

#include <vector>

namespace orb::internal {

// The processing methods (addPhotos ... trackMarkers), without the closing sentinel.
const std::vector<PyMethodDef>& chunkProcessingMethods();

}  // namespace orb::internal
