/*
 * Turns the gathered paths of an add operation into groups of files with their page headers, and
 * makes single planes from them. Loading works on copies and writes to the job only after the last
 * file, so an exception on the way changes nothing there. The shown variant runs the same loading
 * as a command job and reports a total failure at once; files dropped from a partly successful run
 * stay in the job until showPhotosLeftOut is called after the adding.
 */
#include "commands/framework/photo_groups.h"

#include <algorithm>
#include <stdexcept>

#include "commands/framework/abstract_command.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "tasks/add_photos_task.h"

namespace orb {

PhotoPlane makePhotoPlane(const PhotoFile& file, int page) {
    // A file with two kept pages accepts 0 and 1; -1 and 2 throw.
    if (page < 0 || static_cast<std::size_t>(page) >= file.pages.size()) {
        throw std::out_of_range("No page " + std::to_string(page) + " in " + file.path);
    }
    PhotoPlane plane;
    plane.path = file.path;
    plane.page = page;
    plane.times = file.times;
    // The header is copied here once; copies of the plane then share it through the pointer.
    plane.info = std::make_shared<const ImageInfo>(file.pages[static_cast<std::size_t>(page)]);
    return plane;
}

bool loadPhotoGroups(AddPhotosJob& job, const ProgressCallback& progress) {
    std::size_t total = 0;
    for (const PhotoGroup& group : job.groups) {
        total += group.files.size();
    }
    progress.setStatus("Loading photos...");
    std::size_t done = 0;
    std::vector<PhotoGroup> loaded;
    std::vector<PhotoLeftOut> leftOut;
    for (const PhotoGroup& group : job.groups) {
        // Sorting and reading fill this copy, so the job's own list keeps its order and its empty
        // pages if the run is cancelled.
        std::vector<PhotoFile> files = group.files;
        std::sort(files.begin(), files.end(), [](const PhotoFile& a, const PhotoFile& b) {
            return naturalCompare(a.path.c_str(), b.path.c_str()) < 0;
        });
        PhotoGroup kept{group.folderPath, group.folderName, {}};
        for (PhotoFile& file : files) {
            // Being inside this loop means that total is at least 1, so the division is defined.
            // Four files report 0, 25, 50 and 75; 100 is not reported here. A cancel is thrown
            // from this call.
            progress.setProgress(static_cast<double>(done) * 100.0 / static_cast<double>(total));
            ++done;
            if (std::string reason = readPhotoPages(file.path, file.times, file.pages);
                !reason.empty()) {
                leftOut.push_back({file.path, std::move(reason)});
                logErr() << photoLeftOutLine(leftOut.back()) << std::endl;
            } else {
                kept.files.push_back(std::move(file));
            }
        }
        if (!kept.files.empty()) {
            loaded.push_back(std::move(kept));
        }
    }
    // Only a complete run replaces the groups: a cancel leaves them as gathered.
    job.groups = std::move(loaded);
    job.filesGathered = total;
    job.leftOut = std::move(leftOut);
    return !job.groups.empty();
}

bool loadPhotoGroupsShown(AddPhotosJob& job) {
    const bool loaded = runCommandResultJob(
        [&job](const ProgressCallback& progress) { return loadPhotoGroups(job, progress); });
    if (!loaded && !job.silent) {
        commandDialogs().showError(noPhotosLoadedMessage(job.leftOut));
    }
    return loaded;
}

void showPhotosLeftOut(const AddPhotosJob& job) {
    if (!job.leftOut.empty() && !job.silent) {
        commandDialogs().showError(somePhotosLeftOutMessage(job.leftOut, job.filesGathered));
    }
}

std::string fileLabel(const std::string& path, int page) {
    return TaskAddPhotos::cameraLabel(path, page);
}

}  // namespace orb
