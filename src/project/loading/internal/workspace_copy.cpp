#include "project/loading/internal/workspace_copy.h"

#include <stdexcept>
#include <string>

#include "document/model/chunk.h"

namespace orb::internal {

std::shared_ptr<Chunk> copyChunkWithComponents(const std::shared_ptr<Chunk>& chunk,
                                               const ProgressCallback& progress) {
    chunk->load(progress);
    // Chunk::copy leaves the data components out; a duplicate without its tie points, depth maps
    // or model would lose them at the next save. Saving the frames nowhere copies them in memory.
    auto copy = chunk->saveFrames("", progress);
    if (!copy) {
        throw std::runtime_error("Can't copy the data components of chunk " + chunk->label());
    }
    return copy;
}

}  // namespace orb::internal
