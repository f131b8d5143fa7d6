/*
 * Turns a choice of frames into keys or frame objects, then runs a task on them or records them
 * for the network. Current-frame work goes through currentFrameKeys and falls back to all frames
 * of the chunk when that gives none. Chosen positions go through collectFrames, whose list suits
 * applyToFrameList and appendFramesRecord. Nothing is kept between calls.
 */
#include "commands/processing/internal/command_frames.h"

#include "commands/framework/abstract_command.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"
#include "tasks/task.h"

namespace orb::internal {

KeySet currentFrameKeys(const std::shared_ptr<Chunk>& chunk) {
    KeySet keys;
    // In a chunk without frames any index fails this test, so the result is empty.
    if (chunk && chunk->currentFrameIndex() < chunk->frameCount()) {
        keys = chunk->frameKeysAt({chunk->currentFrameIndex()});
    }
    return keys;
}

std::vector<std::shared_ptr<Frame>> collectFrames(const std::shared_ptr<Chunk>& chunk,
                                                  const std::set<std::uint64_t>& positions,
                                                  bool entireWorkspace, bool load) {
    if (!chunk) {
        throw null_chunk();
    }
    std::vector<std::shared_ptr<Chunk>> visited{chunk};
    if (entireWorkspace) {
        const std::shared_ptr<Workspace> document = workspaceOf(chunk);
        if (!document) {
            throw null_document();
        }
        // The document's list is expected to hold `chunk` itself, so keeping it here would return
        // its frames twice.
        visited.clear();
        for (std::size_t i = 0; i < document->chunkCount(); ++i) {
            visited.push_back(document->chunkAt(i));
        }
    }
    std::set<std::size_t> indices;
    for (std::uint64_t p : positions) {
        indices.insert(static_cast<std::size_t>(p));
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& c : visited) {
        if (!c) {
            continue;
        }
        // The test is on `positions`, not on the keys found: {7} in a two-frame chunk gives no
        // keys and so no frames, while {} gives all.
        const KeySet keys = positions.empty() ? c->frameKeys() : c->frameKeysAt(indices);
        const auto found = load ? c->framesByKeys(keys) : c->framesByKeysNoLoad(keys);
        frames.insert(frames.end(), found.begin(), found.end());
    }
    return frames;
}

void applyToFrameList(AbstractTask& task, const std::vector<std::shared_ptr<Frame>>& frames,
                      const ProgressCallback& progress) {
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        // For n = 4, frame 1 reports within 25 to 50. An empty list skips the loop, so there is no
        // division by zero.
        const ProgressAdaptor part(progress, 100.0 * i / n, 100.0 * (i + 1) / n);
        task.applyToFrame(frames[i], part);
        progress.setProgress(100.0 * (i + 1) / n);
    }
}

}  // namespace orb::internal

#include "tasks/network_base_path.h"

namespace orb::internal {

void applyToCurrentFrame(AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                         const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    KeySet keys = currentFrameKeys(chunk);
    if (keys.empty()) {
        keys = chunk->frameKeys();
    }
    task.applyToFrames(chunk, keys, progress);
}

void appendFramesRecord(const AbstractTask& task, std::vector<NetworkTask>& tasks,
                        const std::vector<std::shared_ptr<Frame>>& frames) {
    ParamMap params;
    task.saveParams(params, PathRoot{networkBasePath()});
    tasks.emplace_back(task.name(), params, frames);
}

void appendCurrentFrameRecord(const AbstractTask& task, std::vector<NetworkTask>& tasks,
                              const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        KeySet keys = currentFrameKeys(chunk);
        // A null chunk is skipped here, whereas applyToCurrentFrame throws for it.
        if (keys.empty() && chunk) {
            keys = chunk->frameKeys();
        }
        if (chunk) {
            // A record names frames without processing them, so they are not loaded.
            const auto found = chunk->framesByKeysNoLoad(keys);
            frames.insert(frames.end(), found.begin(), found.end());
        }
    }
    appendFramesRecord(task, tasks, frames);
}

}  // namespace orb::internal
