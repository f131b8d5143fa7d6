#pragma once

// Whole-chunk copies for the document's copy and duplicate operations.

#include <memory>

#include "foundation/progress.h"

namespace orb {
class Chunk;
}

namespace orb::internal {

// Chunk::copy (entities, settings, frames with photos, masks and marker projections) plus an
// in-memory copy of every data component of every frame (FrameComponent::copy), installed in
// the copy's frame of the same key; the copy has no document, key or paths. The source chunk
// and its frames are loaded first; components are read as their copies need.
// Fails: disk_io_error when the chunk, a frame or a component cannot be read;
// std::runtime_error when a component cannot be copied. Never an empty pointer.
std::shared_ptr<Chunk> copyChunkWithComponents(const std::shared_ptr<Chunk>& chunk,
                                               const ProgressCallback& progress);

}  // namespace orb::internal
