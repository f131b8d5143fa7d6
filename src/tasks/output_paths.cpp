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
    return confineExpandedPath(
        PathRoot{networkBasePath()}, key, pattern,
        expandCameraTemplate(folderPart, camera, index) + name,
        [&](const std::string& field) { return expandCameraTemplate(field, camera, index); });
}

}  // namespace

std::string confinedOutputPath(const std::string& path, const char* key) {
    const std::string root = networkBasePath();
    return root.empty() ? path : resolveTaskPath(PathRoot{root}, key, path);
}

std::string chunkOutputPath(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                            const char* key) {
    return expandedFor(key, [&] {
        return confineExpandedPath(
            PathRoot{networkBasePath()}, key, pattern, expandChunkTemplate(pattern, chunk, 0),
            [&](const std::string& field) { return expandChunkTemplate(field, chunk, 0); });
    });
}

std::string cameraOutputPath(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                             std::size_t index, const char* key) {
    return expandedFor(key, [&] { return cameraPath(pattern, camera, index, key); });
}

std::string groupOutputPath(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                            const std::shared_ptr<Frame>& frame, const char* key) {
    return expandedFor(key, [&] {
        return confineExpandedPath(
            PathRoot{networkBasePath()}, key, pattern,
            expandGroupTemplate(pattern, group, frame, 0),
            [&](const std::string& field) { return expandGroupTemplate(field, group, frame, 0); });
    });
}

std::string cameraObject(const Camera& camera) {
    return "camera \"" + (camera.base() ? camera.base()->label() : std::string()) + "\"";
}

std::string frameOutputPath(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                            const char* key) {
    return expandedFor(key, [&] {
        return confineExpandedPath(
            PathRoot{networkBasePath()}, key, pattern, expandFrameTemplate(pattern, frame, 0),
            [&](const std::string& field) { return expandFrameTemplate(field, frame, 0); });
    });
}

}  // namespace orb
