#include "commands/framework/photo_groups.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"
#include "image/formats/image_io.h"
#include "tasks/add_photos_task.h"

namespace orb {

namespace {

// Whether the path names a regular file (links followed). A pipe or device named in a file list
// would block the open or stream without end; only files are photos.
bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error) && !error;
}

// Times and page headers of one file; false when it is no readable image.
bool loadPhotoFile(PhotoFile& file) {
    FileInfo times;
    if (!isRegularFile(file.path) || !fileTimes(file.path, times)) {
        return false;
    }
    utf8::ifstream stream(file.path, std::ios::binary);
    std::vector<ImageInfo> pages;
    if (!stream.good() || !readImageInfoList(stream, ImageFormat::None, pages) || pages.empty()) {
        return false;
    }
    // A second page of another size is a preview of the first, not another image of it.
    if (pages.size() >= 2 &&
        (pages[1].width != pages[0].width || pages[1].height != pages[0].height)) {
        pages.resize(1);
    }
    file.times = times;
    file.pages = std::move(pages);
    return true;
}

}  // namespace

PhotoPlane makePhotoPlane(const PhotoFile& file, int page) {
    if (page < 0 || static_cast<std::size_t>(page) >= file.pages.size()) {
        throw std::out_of_range("No page " + std::to_string(page) + " in " + file.path);
    }
    PhotoPlane plane;
    plane.path = file.path;
    plane.page = page;
    plane.times = file.times;
    plane.info = std::make_shared<const ImageInfo>(file.pages[static_cast<std::size_t>(page)]);
    return plane;
}

void loadPhotoGroups(AddPhotosJob& job, const ProgressCallback& progress) {
    std::size_t total = 0;
    for (const PhotoGroup& group : job.groups) {
        total += group.files.size();
    }
    progress.setStatus("Loading photos...");
    std::size_t done = 0;
    std::vector<PhotoGroup> loaded;
    for (const PhotoGroup& group : job.groups) {
        std::vector<PhotoFile> files = group.files;
        std::sort(files.begin(), files.end(), [](const PhotoFile& a, const PhotoFile& b) {
            return naturalCompare(a.path.c_str(), b.path.c_str()) < 0;
        });
        PhotoGroup kept{group.folderPath, group.folderName, {}};
        for (PhotoFile& file : files) {
            progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(total));
            ++done;
            if (loadPhotoFile(file)) {
                kept.files.push_back(std::move(file));
            }
        }
        if (!kept.files.empty()) {
            loaded.push_back(std::move(kept));
        }
    }
    // Only a complete run replaces the groups: a cancel leaves them as gathered.
    job.groups = std::move(loaded);
}

std::string fileLabel(const std::string& path, int page) {
    return TaskAddPhotos::cameraLabel(path, page);
}

}  // namespace orb
