#pragma once

// Frame choices shared by the processing commands: the current frame of a chunk, the frames at
// chosen positions of one chunk or of every chunk of its document, and running a frame task on
// a list of frames with the progress split evenly between them.
//
// Positions are indices into a chunk's frame list. An empty choice means every frame; a choice
// whose positions all lie beyond a chunk's last frame gives no frame of that chunk, never all of
// them.
//
// Threads: as the chunk's own accessors. Fails: null_chunk for a null chunk, null_document when
// the whole document is asked for and the chunk has none; loading errors pass.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "document/model/entity_table.h"
#include "foundation/progress.h"
#include "network/protocol/protocol_records.h"

namespace orb {

class AbstractTask;
class Chunk;
class Frame;

namespace internal {

// The key of the chunk's current frame; empty without a chunk or a current frame.
KeySet currentFrameKeys(const std::shared_ptr<Chunk>& chunk);

// The frames of `chunk` (or, with `entireWorkspace`, of every chunk of its document in document
// order) at the positions; all frames of each chunk when `positions` is empty.
std::vector<std::shared_ptr<Frame>> collectFrames(const std::shared_ptr<Chunk>& chunk,
                                                  const std::set<std::uint64_t>& positions,
                                                  bool entireWorkspace, bool load = true);

// Runs the frame task on each frame in turn, frame i of n in the progress range 100 i / n to
// 100 (i + 1) / n.
void applyToFrameList(AbstractTask& task, const std::vector<std::shared_ptr<Frame>>& frames,
                      const ProgressCallback& progress);

}  // namespace internal
}  // namespace orb

namespace orb::internal {

// Runs a frame task on the chunk's current frame (every frame when it has none).
void applyToCurrentFrame(AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                         const ProgressCallback& progress);
// Appends one record of the task with the current frame of each chunk.
void appendCurrentFrameRecord(const AbstractTask& task, std::vector<NetworkTask>& tasks,
                              const std::vector<std::shared_ptr<Chunk>>& chunks);
// Appends one record of the task with the given frames.
void appendFramesRecord(const AbstractTask& task, std::vector<NetworkTask>& tasks,
                        const std::vector<std::shared_ptr<Frame>>& frames);

}  // namespace orb::internal
