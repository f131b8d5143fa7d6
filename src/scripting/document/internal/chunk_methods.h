#pragma once

// The parts of Orbisculp.Chunk's method and attribute tables that live in their own files,
// joined into the one table of each by the type.

#include <Python.h>

#include <vector>

namespace orb::internal {

// The processing methods (addPhotos ... trackMarkers), without the closing sentinel.
const std::vector<PyMethodDef>& chunkProcessingMethods();
// The reference and whole-chunk methods (resetRegion, updateTransform, thinPointCloud, copy) and
// the georeferencing attributes (crs ... accuracy_tiepoints), without the sentinels.
const std::vector<PyMethodDef>& chunkReferenceMethods();
const std::vector<PyGetSetDef>& chunkReferenceAttributes();

}  // namespace orb::internal
