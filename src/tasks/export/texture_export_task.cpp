/*
 * Writes the texture pages of a frame's model as image files, and can list those files without
 * writing them. Both the listing and the run start from the place of the first page, expand it
 * with the same separator into one name per page, and have those names judged. A run then claims
 * the names, makes the folders and saves, in that order. Nothing is kept between calls except the
 * path parameter, so a listing matches a later run only while the path, the frame count and the
 * model's textures stay the same.
 */
#include "tasks/export/texture_export_task.h"
#include "tasks/export/internal/export_support.h"

#include <algorithm>
#include <stdexcept>

#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/mesh/mesh_writer.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"

namespace orb {

std::string numberedTexturePath(const std::string& path, std::size_t index) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::size_t slash = p.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = p.rfind('.');
    // A dot before the file name belongs to a folder. In "a.d/m" the dot is at 1 and the name
    // starts at 4, so index 0 gives "a.d/m1" and not "a1.d/m".
    if (dot == std::string::npos || dot < nameStart) {
        dot = p.size();
    }
    return p.substr(0, dot) + std::to_string(index + 1) + p.substr(dot);
}

void TaskExportTexture::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
}

bool TaskExportTexture::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model && model->textureCount() != 0) {
            return true;
        }
    }
    return false;
}

OutputPlace TaskExportTexture::firstPage(const std::shared_ptr<Frame>& frame) const {
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    const bool numbered = chunk && chunk->frameCount() > 1;
    // The number goes in before the template is expanded: for the second of two frames
    // "{frame}.png" becomes "{frame}2.png" and then "22.png".
    return frameOutputPlace(numbered ? numberedTexturePath(path, frame->index()) : path, frame,
                            "path");
}

// Must test the same frame count as firstPage, since the underscore is needed exactly when a frame
// number was added.
std::string TaskExportTexture::pageSeparator(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    // After a frame number the page number needs a separator to stay apart from it.
    return chunk && chunk->frameCount() > 1 ? "_" : "";
}

std::vector<TaskOutput> TaskExportTexture::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    if (!frame || path.empty()) {
        return files;
    }
    // Every page the run writes; a frame it passes over (no textured model) writes none.
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model || model->textureCount() == 0) {
        return files;
    }
    const OutputPlace first = firstPage(frame);
    for (const std::string& page :
         first.judged(textureFileNames(*model, first.path(), pageSeparator(frame)))) {
        files.push_back({"path", page, ""});
    }
    return files;
}

void TaskExportTexture::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Saving textures...");
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model || model->textureCount() == 0) {
        // The whole chunk is asked, not just this frame, so the outcome for an untextured frame
        // depends on its siblings.
        if (!isApplicableToChunk(chunk)) {
            // Nothing of the chunk can be written: a run that wrote nothing is no success.
            throw std::runtime_error(kNoTexture);
        }
        return;  // passed over: other frames of the chunk hold the textures
    }
    const OutputPlace first = firstPage(frame);
    const std::string& output = first.path();
    const std::string separator = pageSeparator(frame);
    internal::OutputNames names(frame);
    // Every page named, judged and claimed before the first is written.
    const std::vector<std::string> pages =
        first.judged(textureFileNames(*model, output, separator));
    for (const std::string& page : pages) {
        (void)names.add(page, "path");
    }
    first.makeFolders(pages);
    // The writer receives the first path and the separator, not the list of pages, so both must be
    // the values given to textureFileNames above; otherwise the files written would differ from
    // those judged and claimed.
    if (!saveTextures(model.get(), output, separator)) {
        throw std::runtime_error("Can't write textures: " + output);
    }
    progress.setProgress(100);
}

}  // namespace orb
