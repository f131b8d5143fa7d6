#pragma once

// The parts of Orbisculp.Chunk's method and attribute tables that live in their own files,
// joined into the one table of each by the type.

#include <Python.h>

#include <vector>

#include "foundation/variant.h"

namespace orb::internal {

// The calling convention of every Chunk method: positional and keyword arguments.
inline constexpr int kChunkMethodFlags = METH_VARARGS | METH_KEYWORDS;

// The processing methods (addPhotos ... trackMarkers), without the closing sentinel.
const std::vector<PyMethodDef>& chunkProcessingMethods();
// The reference and whole-chunk methods (resetRegion, updateTransform, thinPointCloud, copy) and
// the georeferencing attributes (crs ... accuracy_tiepoints), without the sentinels.
const std::vector<PyMethodDef>& chunkReferenceMethods();
const std::vector<PyGetSetDef>& chunkReferenceAttributes();
// The import methods (importMasks ... importCameras) and the export methods (exportDem ...
// exportReport), without the sentinel. Building either table registers the export and import
// tasks with the task factory.
const std::vector<PyMethodDef>& chunkImportMethods();
const std::vector<PyMethodDef>& chunkExportMethods();

// Argument forms shared by the method files (chunk_processing.cpp), each false with the Python
// exception set: a flag (non-zero is true); a non-empty list of point classes (TypeError
// "classes should be a list of int"); a region (x0, y0, x1, y1), a tuple of four numbers
// (TypeError `message` otherwise, "argument 'region' must be a tuple, not str" for a str).
Variant pyFlag(int value);
[[nodiscard]] bool pyClassesArgument(PyObject* value, Variant& out);
[[nodiscard]] bool pyRegionArgument(PyObject* value, const char* message, Variant& out);

}  // namespace orb::internal
