/*
 * Expands an output template for one chunk, camera, camera group or frame, confines the resulting
 * path and refuses names longer than a file name can be. The `*OutputPlace` functions run inside
 * `expandedFor`, which ties field errors to a parameter, and end in `placed`, which builds the
 * OutputPlace. That object keeps the pattern, path, folder and field expander, so the files
 * written beside the output can be judged and their folders made later. The `*OutputPath`
 * functions go the same way and keep only the path. Judging comes before `makeFolders`, the one
 * step here that changes the disk.
 */
#include "tasks/output_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/file_templates.h"
#include "foundation/file_template.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "tasks/network_base_path.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

using ExpandField = std::function<std::string(const std::string&)>;

// What `expand` gives; a field no file name can hold becomes the parameter's refusal.
template <class Expand>
auto expandedFor(const char* key, Expand expand) {
    try {
        // The return type is deduced from the callable, so one wrapper serves both the OutputPlace
        // builders and the string that `judged` asks for.
        return expand();
    } catch (const template_field_error& e) {
        throw task_parameter_error(key, e.what());
    }
}

// `expanded`, the file `pattern` names once expanded (`expandField` gives one field's value),
// confined and judged as it is written: refused when one of its names is longer than a file name
// can be.
OutputPlace placed(const char* key, const std::string& pattern, const std::string& expanded,
                   ExpandField expandField) {
    // Filled by `confineExpandedPath` through the pointer; `makeFolders` later creates folders
    // only below it.
    std::string folder;
    const std::string path = confineExpandedPath(PathRoot{networkBasePath()}, key, pattern,
                                                 expanded, expandField, &folder);
    // Judges the confined path, not the raw expansion, since that is the name the run opens. An
    // empty reason means no refusal.
    if (const std::string why = overlongNameRefusal(path, pattern, expandField); !why.empty()) {
        throw task_parameter_error(key, why);
    }
    // The expander is moved only here, after both checks above have used it; moving it earlier
    // would hand them an empty function.
    return OutputPlace(key, pattern, path, folder, std::move(expandField));
}

// cameraOutputPlace before its fields are judged.
OutputPlace cameraPlace(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                        std::size_t index, const char* key) {
    // The cut is made in the unexpanded pattern, so a separator that a field inserts cannot shift
    // it. "/out/{filenum}/{filename}.jpg" gives the folder part "/out/{filenum}/" and the name
    // part "{filename}.jpg"; without a separator the whole pattern is the name.
    const std::size_t cut = pattern.find_last_of("/\\");
    const std::string folderPart = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    const std::string namePart = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    const std::string name = expandCameraTemplate(namePart, camera, index);
    // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
    // string would end before it.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        const std::string label = camera && camera->base() ? camera->base()->label() : "";
        throw task_parameter_error(key, "the file name \"" + name + "\" of camera " + label +
                                            " is not a plain name in the output folder");
    }
    // The folder part's fields may add folders below the one the template names, never leave it
    // (nor the network root folder when one is set).
    return placed(key, pattern, expandCameraTemplate(folderPart, camera, index) + name,
                  [camera, index](const std::string& field) {
                      // Holds the camera by shared pointer and the index by value, because the
                      // OutputPlace calls this after the function has returned.
                      return expandCameraTemplate(field, camera, index);
                  });
}

// Makes the folders `file` lies in below `folder` (absolute) that are missing; nothing when
// `folder` itself is, or when the file lies elsewhere.
void makeFoldersBelow(const std::string& folder, const std::string& file) {
    namespace fs = std::filesystem;
    // Passed so that `is_directory` reports failure as false instead of throwing; its value is not
    // read.
    std::error_code error;
    const std::string target = utf8::resolvedPath(file);
    if (!isInsideFolder(target, folder) || !fs::is_directory(folder, error)) {
        return;
    }
    // For the root folder the prefix starts empty, so that adding "/" and a name gives "/a" and
    // not "//a".
    std::string at = folder == "/" ? std::string() : folder;
    if (target.compare(0, at.size(), at) != 0) {
        return;  // both are resolved: below the folder, the file's path begins with it
    }
    const std::vector<std::string> names = utf8::splitPath(target.substr(at.size()));
    // Stops before the last name, which is the file itself. With folder "/out" and file
    // "/out/0/x_0.tif" it makes "/out/0" only. Writing `i + 1 < size` also avoids unsigned
    // wraparound when the list is empty.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        at += "/" + names[i];
        if (fs::is_directory(at, error)) {
            continue;
        }
        if (!makeDirectory(at)) {
            // Saved at once, since the `is_directory` call below may overwrite errno.
            const int reason = errno;
            if (!fs::is_directory(at, error)) {  // unless another writer made it meanwhile
                throw std::runtime_error("Can't create folder: " + at + " (" +
                                         std::strerror(reason) + ")");
            }
        }
    }
}

}  // namespace

// Checks nothing itself: `placed` hands it a path already confined and judged.
OutputPlace::OutputPlace(std::string key, std::string pattern, std::string path, std::string folder,
                         ExpandField expandField)
    : key_(std::move(key)),
      pattern_(std::move(pattern)),
      path_(std::move(path)),
      folder_(std::move(folder)),
      expandField_(std::move(expandField)) {}

std::vector<std::string> OutputPlace::judged(std::vector<std::string> files) const {
    for (const std::string& file : files) {
        // Passes `path_` as well, so that a refusal of a companion file can be traced to the
        // fields behind the output's own name. The first overlong name ends the loop.
        const std::string why = expandedFor(
            key_.c_str(), [&] { return overlongNameRefusal(file, pattern_, expandField_, path_); });
        if (!why.empty()) {
            throw task_parameter_error(key_, why);
        }
    }
    return files;
}

void OutputPlace::makeFolders(const std::vector<std::string>& files) const {
    // The output's own folders come first, then those of `files`; folders that exist are passed
    // over, so repeated calls do no harm.
    makeFoldersBelow(folder_, path_);
    for (const std::string& file : files) {
        if (!file.empty()) {
            makeFoldersBelow(folder_, file);
        }
    }
}

std::string confinedOutputPath(const std::string& path, const char* key) {
    const std::string root = networkBasePath();
    // Without a root the path is used exactly as given, not even made absolute; the length check
    // below runs in both cases.
    const std::string confined = root.empty() ? path : resolveTaskPath(PathRoot{root}, key, path);
    if (const std::string why =
            overlongNameRefusal(confined, path, [](const std::string& field) { return field; });
        !why.empty()) {
        throw task_parameter_error(key, why);
    }
    return confined;
}

OutputPlace chunkOutputPlace(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                             const char* key) {
    // The expansion happens inside the lambda so that a field error it throws is caught. Capturing
    // by reference is fine here because the lambda runs before this function returns; the inner
    // one outlives the call and so copies the chunk pointer.
    return expandedFor(key, [&] {
        return placed(
            key, pattern, expandChunkTemplate(pattern, chunk, 0),
            [chunk](const std::string& field) { return expandChunkTemplate(field, chunk, 0); });
    });
}

OutputPlace cameraOutputPlace(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                              std::size_t index, const char* key) {
    return expandedFor(key, [&] { return cameraPlace(pattern, camera, index, key); });
}

OutputPlace groupOutputPlace(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                             const std::shared_ptr<Frame>& frame, const char* key) {
    // Both group and frame are kept alive by the stored expander, as its fields may draw on
    // either.
    return expandedFor(key, [&] {
        return placed(key, pattern, expandGroupTemplate(pattern, group, frame, 0),
                      [group, frame](const std::string& field) {
                          return expandGroupTemplate(field, group, frame, 0);
                      });
    });
}

OutputPlace frameOutputPlace(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                             const char* key) {
    // The number is 0 for every frame, so "m_{filenum}.ply" names "m_0.ply" each time; frames need
    // another field to get separate files.
    return expandedFor(key, [&] {
        return placed(
            key, pattern, expandFrameTemplate(pattern, frame, 0),
            [frame](const std::string& field) { return expandFrameTemplate(field, frame, 0); });
    });
}

std::string chunkOutputPath(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                            const char* key) {
    // `path()` refers into a temporary OutputPlace; returning by value copies the string before
    // that object is destroyed.
    return chunkOutputPlace(pattern, chunk, key).path();
}

std::string cameraOutputPath(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                             std::size_t index, const char* key) {
    return cameraOutputPlace(pattern, camera, index, key).path();
}

std::string groupOutputPath(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                            const std::shared_ptr<Frame>& frame, const char* key) {
    return groupOutputPlace(pattern, group, frame, key).path();
}

std::string cameraObject(const Camera& camera) {
    // A camera without a base gives an empty label between the quotes.
    return "camera \"" + (camera.base() ? camera.base()->label() : std::string()) + "\"";
}

std::string frameOutputPath(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                            const char* key) {
    return frameOutputPlace(pattern, frame, key).path();
}

}  // namespace orb
