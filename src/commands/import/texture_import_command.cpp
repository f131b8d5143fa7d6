#include "commands/import/texture_import_command.h"

#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/mesh/mesh_reader.h"

namespace orb {

namespace {

// loadTextures keeps the pages that loaded when another fails, and announces a texture change
// whatever happened. The pages are read into a model of the same mesh first and handed over only
// when all of them loaded: a file that fails leaves the model untouched, unmarked and unheard.
bool loadTexturesWhole(MeshModel& model, const std::string& file, std::string& reason) {
    MeshModel staged;
    staged.setMesh(model.mesh());
    if (!loadTextures(&staged, file, &reason)) {
        return false;
    }
    const bool wasBlocked = model.blockNotifications(true);
    for (std::uint64_t id : staged.textureIds()) {
        model.setTexture(id, staged.textureHandle(id));
    }
    (void)model.blockNotifications(wasBlocked);  // the previous state, which we restore
    model.notifyModified(2);
    return true;
}

}  // namespace

bool CommandImportTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->hasModel();
}

bool CommandImportTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame || !frame->model()) {
        return false;
    }
    textureFiles.clear();
    if (!commandDialogs().configureChunk(*this, chunk) || textureFiles.empty()) {
        return false;
    }
    if (chunk->frameCount() <= 1) {
        assignment[0] = textureFiles.front();
    }
    return !assignment.empty();
}

void CommandImportTexture::processChunk(const std::shared_ptr<Chunk>& chunk,
                                        const ProgressCallback& progress) {
    if (assignment.empty()) {
        throw std::runtime_error("Empty frames list");
    }
    progress.setStatus("Loading textures...");
    const double n = static_cast<double>(assignment.size());
    std::size_t i = 0;
    for (const auto& [position, file] : assignment) {
        const ProgressAdaptor slice(progress, static_cast<double>(i) * 100.0 / n,
                                    static_cast<double>(i + 1) * 100.0 / n);
        slice.setProgress(0);
        const std::shared_ptr<Frame> frame = chunk ? chunk->frameAt(position) : nullptr;
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        std::string reason;
        if (model && !loadTexturesWhole(*model, file, reason)) {
            throw std::runtime_error("Can't import textures: " + file + " (" + reason + ")");
        }
        ++i;
    }
    progress.setProgress(100);
}

}  // namespace orb
