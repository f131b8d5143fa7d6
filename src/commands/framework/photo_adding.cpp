/*
 * Turns a list of paths or a folder into photo groups, puts them in a job and hands that job to
 * the layout step or, for frames, to the frame step. The entry points reject empty input first,
 * then build and run the job inside the error guard, so that a missing chunk or workspace found
 * while building it is reported like a loading error. The dialog variants obtain their paths from
 * a process-wide chooser kept behind a mutex and then continue through the same functions as
 * callers that bring their own lists.
 */
#include "commands/framework/photo_adding.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "commands/framework/abstract_command.h"
#include "commands/framework/folder_walk.h"
#include "commands/framework/frame_adding.h"
#include "commands/framework/photo_layout_application.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "foundation/file_utils.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// Entries are lower case and carry no dot, because they are compared with what lowerExtension
// returns. The array size must follow the list: too small does not compile, too large leaves empty
// entries at the end.
constexpr std::array<std::string_view, 29> kPhotoExtensions = {
    "jpg", "jpeg", "jpe", "tif", "tiff", "png", "exr", "pnm", "pgm", "ppm",
    "pbm", "bmp",  "sgi", "rgb", "rgba", "bw",  "dng", "cr2", "crw", "nef",
    "arw", "orf",  "rw2", "pef", "srw",  "raf", "3fr", "erf", "bz2"};

// Only a dot after the last separator counts: "shots.v2/readme" has its dot in the folder name and
// gives an empty string, "a/B.JPG" gives "jpg". A path that ends in a dot gives an empty string
// too.
std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 names are where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

bool isPhotoFile(const std::string& path) {
    std::string ext = lowerExtension(path);
    // An extension of "bz2" means the path ends in a dot and three letters, so cutting four
    // characters can't underflow. "a.tif.bz2" becomes "a.tif" and is judged as "tif"; "a.bz2"
    // becomes "a", has no extension left and is refused.
    if (ext == "bz2") {
        // A compressed photo ("a.tif.bz2"), read through the transparent decompression.
        ext = lowerExtension(path.substr(0, path.size() - 4));
        // Just one layer of compression is accepted. Without this check "a.tif.bz2.bz2" would
        // pass, since "bz2" is itself in the table.
        if (ext == "bz2") {
            return false;
        }
    }
    return !ext.empty() && std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) !=
                               kPhotoExtensions.end();
}

namespace {

// One group per folder of the walk, in natural order of the folder paths.
std::vector<PhotoGroup> groupsByFolder(const std::vector<std::string>& files) {
    // Maps a folder path to its group's position in `groups`. Positions stay valid while the
    // vector grows, where pointers to its elements would not.
    std::map<std::string, std::size_t> index;
    std::vector<PhotoGroup> groups;
    for (const std::string& file : files) {
        const std::string folder = directoryName(file);
        // The current size is the position a new group is about to take; for a folder already
        // seen, emplace changes nothing and returns the stored position. Files /p/b/1.jpg,
        // /p/a/2.jpg, /p/b/3.jpg thus give b with two files and a with one.
        auto [it, added] = index.emplace(folder, groups.size());
        if (added) {
            groups.push_back({folder, fileName(folder), {}});
        }
        groups[it->second].files.push_back({file, {}, {}});
    }
    // Sorting has to wait until all files are placed, because it moves the groups and makes the
    // positions in `index` stale. Files inside a group keep the order of the walk.
    std::stable_sort(groups.begin(), groups.end(), [](const PhotoGroup& a, const PhotoGroup& b) {
        return naturalCompare(a.folderPath.c_str(), b.folderPath.c_str()) < 0;
    });
    return groups;
}

// The absolute form of the folder without a trailing separator, so that its files' folder
// paths and names read as the folder's own.
std::string absoluteFolder(const std::string& folder) {
    // With an error code the call reports failure here instead of throwing, and the folder is then
    // used as it was given.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(folder), error);
    if (error) {
        path = std::filesystem::path(folder);
    }
    // Normalising resolves "." and ".." in the text alone, without looking at links, and keeps a
    // trailing separator: "/data/x/../raw/" becomes "/data/raw/", which the loop shortens to
    // "/data/raw". The size check leaves the root "/" intact.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// The job of an add operation on `chunk`; the group only when it is one of the chunk's.
AddPhotosJob makeAddJob(const std::shared_ptr<Chunk>& chunk, std::int32_t cameraGroupKey,
                        bool silent) {
    // Meant to be called inside runCommandGuarded, which turns this exception into a shown error
    // and a false result.
    if (!chunk) {
        throw std::runtime_error("No chunk");
    }
    AddPhotosJob job;
    job.chunk = chunk;
    job.workspace = workspaceOf(chunk);
    job.silent = silent;
    for (const auto& group : chunk->cameraGroups()) {
        // A negative key, such as the default -1, asks for no group and never matches.
        if (cameraGroupKey >= 0 && static_cast<std::int32_t>(group->key) == cameraGroupKey) {
            job.cameraGroup = group;
        }
    }
    return job;
}

// The job of an add operation without a target chunk.
AddPhotosJob makeWorkspaceJob(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace) {
        throw std::runtime_error("No workspace");
    }
    AddPhotosJob job;
    job.workspace = workspace;
    return job;
}

struct FileChooserSeam {
    std::mutex mutex;
    PhotoFileChooser chooser;
};

// The static is built on first use, so a chooser can be installed during another file's static
// initialisation.
FileChooserSeam& fileChooserSeam() {
    static FileChooserSeam seam;
    return seam;
}

// The files keep the caller's order, and the group gets no folder path, unlike those of
// groupsByFolder.
PhotoGroup fileListGroup(const std::vector<std::string>& files) {
    PhotoGroup group;
    for (const std::string& file : files) {
        group.files.push_back({file, {}, {}});
    }
    return group;
}

// The photo files below the folder; what the walk skipped is shown as one warning, and a
// folder without photos as "No photos found" (then the list is empty).
std::vector<std::string> folderPhotos(const std::string& folder) {
    const FolderWalkResult walk = walkPhotoFolder(absoluteFolder(folder));
    std::vector<std::string> photos;
    for (const std::string& file : walk.files) {
        if (isPhotoFile(file)) {
            photos.push_back(file);
        }
    }
    // Shown before the check for photos, so a walk that skipped something and found no photos
    // shows two messages.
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
    }
    return photos;
}

}  // namespace

bool addPhotoFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                   std::int32_t cameraGroupKey, bool silent) {
    if (files.empty()) {
        return false;
    }
    return runCommandGuarded([&] {
        AddPhotosJob job = makeAddJob(chunk, cameraGroupKey, silent);
        job.inputFiles = files;
        job.groups = {fileListGroup(files)};
        return addPhotoGroups(job);
    });
}

bool addFolder(const std::shared_ptr<Chunk>& chunk, const std::string& folder,
               std::int32_t cameraGroupKey) {
    // The walk comes before the chunk is checked: a folder without photos is reported as such even
    // when the chunk is null.
    const std::vector<std::string> photos = folderPhotos(folder);
    if (photos.empty()) {
        return false;
    }
    return runCommandGuarded([&] {
        AddPhotosJob job = makeAddJob(chunk, cameraGroupKey, false);
        job.groups = groupsByFolder(photos);
        return addPhotoGroups(job);
    });
}

bool addPhotoFilesToWorkspace(const std::shared_ptr<Workspace>& workspace,
                              const std::vector<std::string>& files) {
    if (files.empty()) {
        return false;
    }
    return runCommandGuarded([&] {
        AddPhotosJob job = makeWorkspaceJob(workspace);
        job.inputFiles = files;
        job.groups = {fileListGroup(files)};
        return addPhotoGroups(job);
    });
}

bool addFolderToWorkspace(const std::shared_ptr<Workspace>& workspace, const std::string& folder) {
    const std::vector<std::string> photos = folderPhotos(folder);
    if (photos.empty()) {
        return false;
    }
    return runCommandGuarded([&] {
        AddPhotosJob job = makeWorkspaceJob(workspace);
        job.groups = groupsByFolder(photos);
        return addPhotoGroups(job);
    });
}

PhotoFileChooser installPhotoFileChooser(PhotoFileChooser chooser) {
    const std::lock_guard<std::mutex> lock(fileChooserSeam().mutex);
    // After the swap the parameter holds the previous chooser, which is what gets returned.
    std::swap(fileChooserSeam().chooser, chooser);
    return chooser;
}

namespace {

// Returns a copy, so that the lock is released before the chooser runs. An open dialog therefore
// doesn't block installing another one, and a chooser may itself install one without deadlock.
PhotoFileChooser installedPhotoFileChooser() {
    const std::lock_guard<std::mutex> lock(fileChooserSeam().mutex);
    return fileChooserSeam().chooser;
}

}  // namespace

bool hasPhotoFileChooser() {
    return static_cast<bool>(installedPhotoFileChooser());
}

QString imageFileFilter() {
    return QStringLiteral(
        "All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr *.pgm *.ppm *.dng *.mpo *.seq)"
        ";;All Files (*.*)"
        ";;JPEG (*.jpg *.jpeg)"
        ";;TIFF (*.tif *.tiff)"
        ";;PNG (*.png)"
        ";;BMP (*.bmp)"
        ";;OpenEXR (*.exr)"
        ";;Portable Bit Map (*.pgm *.ppm)"
        ";;Digital Negative (*.dng)"
        ";;Multi-Picture Object (*.mpo)"
        ";;Norpix Sequence File (*.seq)");
}

bool canAddPhotos(const std::shared_ptr<Chunk>&) {
    return true;
}

bool addPhotos(const std::shared_ptr<Chunk>& chunk, std::int32_t cameraGroupKey, bool silent,
               const std::shared_ptr<Workspace>& workspace) {
    const PhotoFileChooser chooser = installedPhotoFileChooser();
    if (!chooser) {
        return false;  // headless: nobody to choose
    }
    const std::vector<std::string> files =
        chooser(QCoreApplication::translate("AddPhotosDialog", "Add Photos").toStdString());
    if (files.empty()) {
        return false;
    }
    // Without a chunk, the camera group key and `silent` have no effect.
    if (!chunk) {
        return addPhotoFilesToWorkspace(workspace, files);
    }
    return addPhotoFiles(chunk, files, cameraGroupKey, silent);
}

bool addFrameFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                   bool silent) {
    if (files.empty() || !chunk || chunk->cameraCount() == 0) {
        return false;
    }
    return runCommandGuarded([&] {
        // Passes -1 because the photos go to cameras that already exist, so no group is chosen.
        AddPhotosJob job = makeAddJob(chunk, -1, silent);
        job.inputFiles = files;
        job.groups = {fileListGroup(files)};
        return addFrameGroups(job);
    });
}

bool addFrames(const std::shared_ptr<Chunk>& chunk) {
    // Checked here as well as in addFrameFiles, so that the user isn't asked for files that could
    // not be used.
    if (!chunk || chunk->cameraCount() == 0) {
        return false;
    }
    const PhotoFileChooser chooser = installedPhotoFileChooser();
    if (!chooser) {
        return false;  // headless: nobody to choose
    }
    const std::vector<std::string> files =
        chooser(QCoreApplication::translate("AddFramesDialog", "Add Frames").toStdString());
    // A cancelled dialog gives an empty list, which addFrameFiles refuses.
    return addFrameFiles(chunk, files);
}

}  // namespace orb
