#pragma once

// What the chunk views of this library share: their holder, the orthomosaic as a raster region
// source, and the run of an orthomosaic analysis through the host's progress display.

#include <Python.h>

#include <functional>
#include <memory>
#include <utility>

#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "image/processing/histogram.h"
#include "scripting/module/lifeline.h"

namespace orb {

class Chunk;

namespace internal {

// The holder of ChunkTransform, CirTransform and RasterTransform objects.
struct ChunkViewHolder {
    explicit ChunkViewHolder(std::shared_ptr<Chunk> of) : chunk(std::move(of)), lifeline(chunk) {}

    std::shared_ptr<Chunk> chunk;  // keeps the chunk alive as long as the object lives
    PyLifeline lifeline;           // the chunk's stay in its document (lifeline.h)
};
// Save As (lifeline.h): the view follows its chunk.
bool pyFollowHolder(ChunkViewHolder& holder);

// The orthomosaic of the chunk's current frame as a raster region source. Fails: null_chunk,
// null_frame, null_orthomosaic.
std::shared_ptr<RasterRegionSource> chunkOrthomosaicSource(const std::shared_ptr<Chunk>& chunk);

// Runs `job` through the installed handler's progress display (no script callable). True when it
// ended normally; false after writing "Error: " and its message to the error stream when it threw
// a std::exception. Fails: std::runtime_error "Null handler" without a handler.
[[nodiscard]] bool runAnalysis(const std::function<void(const ProgressCallback&)>& job);

// The nine elements of a 3 x 3 Matrix object; false (no exception) for anything else.
[[nodiscard]] bool matrix3x3From(PyObject* object, Matrix3x3& m);
// A new 3 x 3 Matrix object.
PyObject* matrix3x3To(const Matrix3x3& m);

}  // namespace internal
}  // namespace orb
