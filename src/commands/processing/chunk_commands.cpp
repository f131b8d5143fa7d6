/*
 * Holds the chunk commands that copy a chunk, split it by frames and reset its region. Splitting
 * is built on copying: each frame in the range becomes a new chunk through its own
 * TaskDuplicateChunk, and the source chunk is not removed here.
 */
#include "commands/processing/chunk_commands.h"

#include <algorithm>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"

namespace orb {

// --- Duplicate Chunk ---

CommandDuplicateChunk::CommandDuplicateChunk(const std::shared_ptr<Chunk>& chunk) {
    if (chunk) {
        // The chunk is remembered by key, not by pointer, so configureDocument must look it up
        // again and refuses if the document no longer has it.
        task_.chunk = static_cast<std::uint32_t>(chunk->key());
    }
}

bool CommandDuplicateChunk::isApplicable(const std::shared_ptr<Workspace>& document) {
    return TaskDuplicateChunk().isApplicableToDocument(document);
}

bool CommandDuplicateChunk::configureDocument(const std::shared_ptr<Workspace>& document) {
    if (!isApplicable(document) || task_.chunk == TaskDuplicateChunk::kNoChunk ||
        !document->chunkByKey(static_cast<std::int32_t>(task_.chunk))) {
        return false;
    }
    return AbstractCommand::configureDocument(document);
}

// --- Split Chunk ---

bool CommandSplitChunk::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() > 1;
}

bool CommandSplitChunk::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    firstFrame = 0;
    // Positions are zero-based and both ends are included: five frames give 0 to 4. The check
    // above guarantees at least two frames, so the subtraction can't wrap.
    lastFrame = chunk->frameCount() - 1;
    return AbstractCommand::configureChunk(chunk);
}

void CommandSplitChunk::processChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Workspace> document = workspaceOf(chunk);
    if (!document) {
        throw null_document();
    }
    if (firstFrame > lastFrame) {
        std::swap(firstFrame, lastFrame);
    }
    const std::uint64_t count = chunk->frameCount();
    // Also catches a chunk without frames, since any position is >= 0, which keeps `count - 1`
    // below from wrapping.
    if (firstFrame >= count) {
        throw std::runtime_error("Frame index out of range");
    }
    // With four frames, a range entered as 4 and 1 is swapped to 1 to 4, then cut to 1 to 3, so n
    // is 3.
    lastFrame = std::min(lastFrame, count - 1);
    const std::uint64_t n = lastFrame - firstFrame + 1;
    for (std::uint64_t i = firstFrame; i <= lastFrame; ++i) {
        const std::uint64_t k = i - firstFrame;
        const ProgressAdaptor part(progress, 100.0 * k / n, 100.0 * (k + 1) / n);
        TaskDuplicateChunk copy;
        copy.chunk = static_cast<std::uint32_t>(chunk->key());
        // Labels count from 1 and follow the position in the source chunk, not in the range:
        // position 1 gives the suffix " 2".
        copy.label = chunk->label() + " " + std::to_string(i + 1);
        copy.frames = chunk->frameKeysAt({static_cast<std::size_t>(i)});
        copy.applyToDocument(document, part);
        part.setProgress(100);
    }
}

// --- Reset Region ---

void CommandResetRegion::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback&) {
    if (!chunk) {
        throw null_chunk();
    }
    // The progress callback is unused, so this command offers no point at which to cancel.
    chunk->resetRegion();
}

}  // namespace orb
