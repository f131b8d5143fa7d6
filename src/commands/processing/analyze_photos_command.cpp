/*
 * Analyzes the photos of a chunk, or of its whole document when wholeWorkspace is set, one frame
 * at a time. framesToAnalyze() decides the scope, and local processing, network submission and the
 * photo checks all go through it, so they agree on which frames are meant. A local run checks the
 * images first, then validates the parameters and photos before the first frame is analyzed.
 */
#include "commands/processing/analyze_photos_command.h"

#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_check.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"

namespace orb {

std::vector<std::shared_ptr<Frame>> CommandAnalyzePhotos::framesToAnalyze(
    const std::shared_ptr<Chunk>& chunk) const {
    // Callers rely on this test: camerasRead() and the loops below pass the chunk on unchecked.
    if (!chunk) {
        throw null_chunk();
    }
    std::vector<std::shared_ptr<Chunk>> chunks{chunk};
    if (wholeWorkspace) {
        const std::shared_ptr<Workspace> document = workspaceOf(chunk);
        if (!document) {
            throw null_document();
        }
        // Replaces the one-element list, so the given chunk then serves only to find its document.
        chunks = document->chunks();
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& c : chunks) {
        // Frame keys are chosen separately for each chunk, since the same key can occur in several
        // chunks.
        for (const std::shared_ptr<Frame>& f : c->framesByKeys(framesToProcess(c))) {
            frames.push_back(f);
        }
    }
    return frames;
}

void CommandAnalyzePhotos::processChunk(const std::shared_ptr<Chunk>& chunk,
                                        const ProgressCallback& progress) {
    embeddedTask.validateParams();
    requireUnchangedPhotos(camerasRead(chunk), progress);
    const std::vector<std::shared_ptr<Frame>> frames = framesToAnalyze(chunk);
    // With no frames this is 0, but the divisions are inside the loop, which then does not run.
    const double n = static_cast<double>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Each frame gets an equal share whatever its number of photos: of four frames, the second
        // covers 25 to 50.
        const ProgressAdaptor part(progress, 100.0 * static_cast<double>(i) / n,
                                   100.0 * static_cast<double>(i + 1) / n);
        embeddedTask.applyToFrame(frames[i], part);
        progress.setProgress(100.0 * static_cast<double>(i + 1) / n);
    }
}

bool CommandAnalyzePhotos::createChunkTasks(std::vector<NetworkTask>& tasks,
                                            const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        for (const std::shared_ptr<Frame>& f : framesToAnalyze(chunk)) {
            frames.push_back(f);
        }
        // Going on would add the document's frames again for each further chunk, so two chunks
        // would have every frame analyzed twice.
        if (wholeWorkspace) {
            break;  // the first chunk's document holds them all
        }
    }
    ParamMap params;
    embeddedTask.saveParams(params, PathRoot{networkBasePath()});
    tasks.emplace_back(TaskAnalyzePhotos::kName, params, frames);
    return true;
}

std::vector<std::shared_ptr<Camera>> CommandAnalyzePhotos::camerasRead(
    const std::shared_ptr<Chunk>& chunk) const {
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const std::shared_ptr<Frame>& frame : framesToAnalyze(chunk)) {
        // The task itself picks the cameras, so the checks cover the photos it selects for
        // analysis and not simply each camera in the frame.
        for (const std::shared_ptr<Camera>& camera : embeddedTask.camerasToAnalyze(*frame)) {
            cameras.push_back(camera);
        }
    }
    return cameras;
}

bool CommandAnalyzePhotos::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The check comes first, so a refusal returns false before the base class starts the run.
    return commandChoosers().checkImages(camerasRead(chunk)) &&
           AbstractCommand::runLocalChunk(chunk);
}

}  // namespace orb
