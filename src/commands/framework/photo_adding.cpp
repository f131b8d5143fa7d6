#include "commands/framework/photo_adding.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "commands/framework/abstract_command.h"
#include "commands/framework/folder_walk.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/add_photos_task.h"

namespace orb {

namespace {

constexpr std::array<std::string_view, 29> kPhotoExtensions = {
    "jpg", "jpeg", "jpe", "tif", "tiff", "png", "exr", "pnm", "pgm", "ppm",
    "pbm", "bmp",  "sgi", "rgb", "rgba", "bw",  "dng", "cr2", "crw", "nef",
    "arw", "orf",  "rw2", "pef", "srw",  "raf", "3fr", "erf", "bz2"};

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

bool isPhotoFile(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext == "bz2") {
        // A compressed photo ("a.tif.bz2"), read through the transparent decompression.
        ext = lowerExtension(path.substr(0, path.size() - 4));
        if (ext == "bz2") {
            return false;
        }
    }
    return !ext.empty() && std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) !=
                               kPhotoExtensions.end();
}

bool addPhotoFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                   std::int32_t cameraGroupKey, std::int32_t layout) {
    return runCommandGuarded([&] {
        if (!chunk) {
            throw std::runtime_error("No chunk");
        }
        TaskAddPhotos task;
        task.paths = files;
        task.layout = layout;
        // Only a group of this chunk.
        bool ownGroup = false;
        for (const auto& group : chunk->cameraGroups()) {
            ownGroup = ownGroup || static_cast<std::int32_t>(group->key) == cameraGroupKey;
        }
        task.cameraGroupKey = ownGroup ? cameraGroupKey : -1;
        task.validateParams();
        const std::shared_ptr<Frame> frame = chunk->frames().at(0);
        runCommandJob(
            [&](const ProgressCallback& progress) { task.applyToFrame(frame, progress); });
        return true;
    });
}

bool addFolder(const std::shared_ptr<Chunk>& chunk, const std::string& folder,
               std::int32_t cameraGroupKey, std::int32_t layout) {
    const FolderWalkResult walk = walkPhotoFolder(folder);
    std::vector<std::string> photos;
    for (const std::string& file : walk.files) {
        if (isPhotoFile(file)) {
            photos.push_back(file);
        }
    }
    if (!walk.messages.empty()) {
        std::string text;
        for (const std::string& m : walk.messages) {
            text += (text.empty() ? "" : "\n") + m;
        }
        commandDialogs().showError(text);
    }
    if (photos.empty()) {
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "No photos found").toStdString());
        return false;
    }
    return addPhotoFiles(chunk, photos, cameraGroupKey, layout);
}

}  // namespace orb
