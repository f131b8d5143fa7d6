/*
 * Runs the elevation import from one stored task: configureChunk lets the dialog fill its path,
 * then processChunk applies the task to a frame here, or createChunkTasks turns it into network
 * records without checking isApplicable or the path.
 */
#include "commands/import/dem_import_command.h"

#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "tasks/network_base_path.h"

namespace orb {

bool CommandImportDem::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportDem().isApplicableToChunk(chunk);
}

bool CommandImportDem::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    // A path left from an earlier run would otherwise pass the check below when the dialog is
    // accepted without a file.
    importTask.path.clear();
    return commandDialogs().configureChunk(*this, chunk) && !importTask.path.empty();
}

void CommandImportDem::processChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        throw std::runtime_error("Operation not applicable");
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    importTask.applyToFrame(frame, progress);
}

bool CommandImportDem::createChunkTasks(std::vector<NetworkTask>& tasks,
                                        const std::vector<std::shared_ptr<Chunk>>& chunks) {
    ParamMap params;
    importTask.saveParams(params, PathRoot{networkBasePath()});
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        // Null chunks and chunks without a current frame are skipped, so the result is true even
        // when no record was added.
        if (const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr) {
            tasks.emplace_back(TaskImportDem::kName, params,
                               std::vector<std::shared_ptr<Frame>>{frame});
        }
    }
    return true;
}

}  // namespace orb
