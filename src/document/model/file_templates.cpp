#include "document/model/file_templates.h"

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/file_template.h"
#include "foundation/file_utils.h"

namespace orb {

namespace {

// {frame} and {imagefolder} of the frame (when there is one), {chunklabel}, {projectfolder} and
// {projectname} of `chunk` (the frame's chunk, or the chunk being expanded; the project fields
// only while its document lives) and {filenum}.
void setFrameFields(TemplateFields& fields, const std::shared_ptr<Frame>& frame,
                    const std::shared_ptr<Chunk>& chunk, unsigned long filenum) {
    if (frame) {
        // The position comes from the chunk's frame list: none once the chunk has gone or the
        // frame has left it (Frame::index would give 0 or the frame count there).
        if (chunk) {
            const std::size_t index = chunk->frameIndex(frame->key);
            if (index < chunk->frameCount()) {
                fields.setNumber("frame", static_cast<unsigned long>(index) + 1);
            }
        }
        // The camera list may shrink between the count and the look-up; cameraAt then gives none.
        if (frame->cameraCount() > 0) {
            if (const auto first = frame->cameraAt(0)) {
                if (const auto photo = first->photo(0)) {
                    fields.setPath("imagefolder", directoryName(photo->path()));
                }
            }
        }
    }
    if (chunk) {
        fields.setText("chunklabel", chunk->label());
        std::string projectPath;
        if (chunk->documentPath(projectPath)) {
            fields.setPath("projectfolder", directoryName(projectPath));
            fields.setText("projectname", baseName(projectPath));
        }
    }
    fields.setNumber("filenum", filenum);
}

}  // namespace

std::string expandFrameTemplate(const std::string& text, const std::shared_ptr<Frame>& frame,
                                unsigned long filenum) {
    TemplateFields fields;
    setFrameFields(fields, frame, frame ? frame->chunk() : nullptr, filenum);
    return expandTemplate(text, fields);
}

std::string expandCameraTemplate(const std::string& text, const std::shared_ptr<Camera>& camera,
                                 unsigned long filenum) {
    TemplateFields fields;
    std::shared_ptr<Frame> frame;
    if (camera) {
        if (const auto photo = camera->photo(0)) {
            const std::string& path = photo->path();
            fields.setText("filename", baseName(path));
            const std::string ext = fileExtension(path);
            fields.setText("fileext", ext.empty() ? ext : ext.substr(1));  // without the '.'
        }
        if (const auto& base = camera->base()) {
            fields.setText("camera", base->label());
        }
        frame = camera->frame();
    }
    setFrameFields(fields, frame, frame ? frame->chunk() : nullptr, filenum);
    return expandTemplate(text, fields);
}

std::string expandGroupTemplate(const std::string& text, const std::shared_ptr<CameraGroup>& group,
                                const std::shared_ptr<Frame>& frame, unsigned long filenum) {
    TemplateFields fields;
    if (group) {
        fields.setText("group", group->label());
    }
    setFrameFields(fields, frame, frame ? frame->chunk() : nullptr, filenum);
    return expandTemplate(text, fields);
}

std::string expandChunkTemplate(const std::string& text, const std::shared_ptr<Chunk>& chunk,
                                unsigned long filenum) {
    TemplateFields fields;
    setFrameFields(fields, chunk ? chunk->currentFrame() : nullptr, chunk, filenum);
    return expandTemplate(text, fields);
}

}  // namespace orb
