#pragma once

// The records of one photo-adding operation and its loading step. An entry point (Add Photos,
// Add Folder, a list of files) gathers paths into photo groups, one per folder or one for the
// list; loadPhotoGroups reads every file's headers, drops what is not a readable image, and
// leaves the groups ready for the layout step (photo_layouts.h, photo_layout_application.h).
//
// Conventions: paths are UTF-8 text, exactly as the entry point produced them. Pages are the
// image pages (directories, frames) of a file, 0 first. A file of several pages keeps them all
// only when its second page has the size of the first; otherwise the later pages are previews
// and only page 0 is kept.
//
// Threads: the records are plain values of the thread that runs the operation; loadPhotoGroups
// runs on the runner's worker thread while the interface thread waits, so the job needs no lock.
// Fails: see each function.

#include <memory>
#include <string>
#include <vector>

#include "document/model/photos_left_out.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "image/core/image_reader.h"

namespace orb {

class CameraGroup;
class Chunk;
class Workspace;

// One candidate photo file.
struct PhotoFile {
    std::string path;              // as the entry point gave it
    FileInfo times;                // size and times; empty until loaded
    std::vector<ImageInfo> pages;  // the headers of the pages kept; empty until loaded
};

// The photo files of one folder, or of one list of paths.
struct PhotoGroup {
    std::string folderPath;        // absolute; empty for a file list
    std::string folderName;        // the folder's own name; empty for a file list
    std::vector<PhotoFile> files;  // in natural order of their paths once loaded
};

// One image plane bound for one camera plane in one frame: a page of a loaded file. Planes are
// values; the header is shared and never changed, so the many proposals of one operation do not
// each copy every page's tag map.
struct PhotoPlane {
    std::string path;
    int page = 0;
    FileInfo times;
    std::shared_ptr<const ImageInfo> info;  // never null in a plane made by makePhotoPlane

    const ImageInfo& header() const { return *info; }
};

// The plane of page `page` of a loaded file. Fails: std::out_of_range when the file has no
// such page.
PhotoPlane makePhotoPlane(const PhotoFile& file, int page);

// The state of one add operation; lives on the entry point's stack.
// Owns: references to the target chunk, the camera group and the workspace, until it is gone.
struct AddPhotosJob {
    std::shared_ptr<Workspace> workspace;      // where new chunks go; the target's when null
    std::shared_ptr<Chunk> chunk;              // the target chunk; may be null
    std::shared_ptr<CameraGroup> cameraGroup;  // the group of the new cameras; may be null
    bool silent = false;                       // nothing loadable ends without a message
    std::vector<std::string> inputFiles;       // a given list of files, when one was given
    std::vector<PhotoGroup> groups;            // gathered, then replaced by the loaded ones
    std::size_t filesGathered = 0;             // the files of the groups as gathered
    std::vector<PhotoLeftOut> leftOut;         // the files the loading dropped, and why
};

// The loading step: every file's times and page headers (headers only, no pixels), each group
// sorted by naturalCompare of its paths, unreadable files dropped and groups left without a file
// removed; groups keep their order. Reports the status "Loading photos..." and, before each
// file, done * 100 / total. A file that cannot be stat'ed, opened or parsed is dropped: it goes
// into the job's `leftOut` with its reader's reason (document/model/photos_left_out.h) and the
// log's error stream names it ("Can't read photo <path> (<reason>); left out"); `filesGathered`
// counts the files given. True when some file was kept. Fails: the progress callback's
// `aborted` (a cancel) passes through and the job's groups are left as they were.
bool loadPhotoGroups(AddPhotosJob& job, const ProgressCallback& progress);

// The loading step of an entry point: loadPhotoGroups through the installed command runner
// (whose end line then has exit code 1 when no file could be read), then, when none was and the
// job is not silent, the error that names each file with its reason (noPhotosLoadedMessage:
// "Can't load photos: <path> (<reason>)"). True when some file was kept. Fails: as
// loadPhotoGroups.
bool loadPhotoGroupsShown(AddPhotosJob& job);
// Once the photos of a job are added: unless it is silent, the warning that names each file the
// loading left out, with its reason (somePhotosLeftOutMessage: "1 of 3 photos was left out:
// ..."); nothing when none was.
void showPhotosLeftOut(const AddPhotosJob& job);

// The label of a chunk or camera made from page `page` of the file at `path`: the text after
// the last '/' or '\', with " [page + 1]" appended for page > 0 ("a.tif [2]" for page 1).
std::string fileLabel(const std::string& path, int page);

}  // namespace orb
