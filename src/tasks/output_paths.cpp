#include "tasks/output_paths.h"

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/file_templates.h"
#include "foundation/file_template.h"
#include "tasks/network_base_path.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

// What `expand` gives; a field no file name can hold becomes the parameter's refusal.
template <class Expand>
std::string expandedFor(const char* key, Expand expand) {
    try {
        return expand();
    } catch (const template_field_error& e) {
        throw task_parameter_error(key, e.what());
    }
}

// `path`, the file `pattern` names once expanded (`expandField` gives one field's value), as it
// is written; refused when one of its names is longer than a file name can be.
template <class ExpandField>
std::string judgedNames(const char* key, const std::string& pattern, std::string path,
                        const ExpandField& expandField) {
    if (const std::string why = overlongNameRefusal(path, pattern, expandField); !why.empty()) {
        throw task_parameter_error(key, why);
    }
    return path;
}

// cameraOutputPath before its fields are judged.
std::string cameraPath(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                       std::size_t index, const char* key) {
    const std::size_t cut = pattern.find_last_of("/\\");
    const std::string folderPart = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    const std::string namePart = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    const std::string name = expandCameraTemplate(namePart, camera, index);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        const std::string label = camera && camera->base() ? camera->base()->label() : "";
        throw task_parameter_error(key, "the file name \"" + name + "\" of camera " + label +
                                            " is not a plain name in the output folder");
    }
    // The folder part's fields may add folders below the one the template names, never leave it
    // (nor the network root folder when one is set).
    const auto expandField = [&](const std::string& field) {
        return expandCameraTemplate(field, camera, index);
    };
    return judgedNames(
        key, pattern,
        confineExpandedPath(PathRoot{networkBasePath()}, key, pattern,
                            expandCameraTemplate(folderPart, camera, index) + name, expandField),
        expandField);
}

}  // namespace

std::string confinedOutputPath(const std::string& path, const char* key) {
    const std::string root = networkBasePath();
    return judgedNames(key, path, root.empty() ? path : resolveTaskPath(PathRoot{root}, key, path),
                       [](const std::string& field) { return field; });
}

std::string chunkOutputPath(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                            const char* key) {
    return expandedFor(key, [&] {
        const auto expandField = [&](const std::string& field) {
            return expandChunkTemplate(field, chunk, 0);
        };
        return judgedNames(key, pattern,
                           confineExpandedPath(PathRoot{networkBasePath()}, key, pattern,
                                               expandChunkTemplate(pattern, chunk, 0), expandField),
                           expandField);
    });
}

std::string cameraOutputPath(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                             std::size_t index, const char* key) {
    return expandedFor(key, [&] { return cameraPath(pattern, camera, index, key); });
}

std::string groupOutputPath(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                            const std::shared_ptr<Frame>& frame, const char* key) {
    return expandedFor(key, [&] {
        const auto expandField = [&](const std::string& field) {
            return expandGroupTemplate(field, group, frame, 0);
        };
        return judgedNames(
            key, pattern,
            confineExpandedPath(PathRoot{networkBasePath()}, key, pattern,
                                expandGroupTemplate(pattern, group, frame, 0), expandField),
            expandField);
    });
}

std::string cameraObject(const Camera& camera) {
    return "camera \"" + (camera.base() ? camera.base()->label() : std::string()) + "\"";
}

std::string frameOutputPath(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                            const char* key) {
    return expandedFor(key, [&] {
        const auto expandField = [&](const std::string& field) {
            return expandFrameTemplate(field, frame, 0);
        };
        return judgedNames(key, pattern,
                           confineExpandedPath(PathRoot{networkBasePath()}, key, pattern,
                                               expandFrameTemplate(pattern, frame, 0), expandField),
                           expandField);
    });
}

}  // namespace orb
