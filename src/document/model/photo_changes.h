#pragma once

// Which of the photos some work is about to read are still the files that were added. A photo
// (plane 0 of a camera) is unchanged when its file's size and modification time equal those
// recorded in its metadata ("System/FileSize", "System/FileModifyDate" in EXIF date form; a photo
// without them counts as changed). A changed file whose image still has the camera's width and
// height on plane 0 is accepted and its recorded file information rewritten (Photo::
// updateFileInfo), so that the next check passes without reading it; a file that is gone, cannot
// be examined, is empty or cannot be read as an image is missing; one of other dimensions is
// resized. Cameras without a photo, and photos whose bytes are held in memory (decoded from them,
// never from their file), are left out.
//
// One rule for every caller: the window's "Missing Images" report (app/missing_images.h) and the
// dialog-free check of a processing step (commands/processing/photo_check.h, which a batch step
// fails on). The check runs in two steps so that a caller can put only the slow one behind a
// progress dialog: below kScanPhotosFrom photos each file's status is asked on the calling thread
// (quickTest) and, when none changed (the common case), nothing more is done; from that many on,
// or once a change is found, the files are examined on the worker pool (scan), changed ones'
// headers read.
//
// Threads: a PhotoChangeCheck is used by one caller at a time; scan's loop runs on the worker
// pool and reports progress one call at a time; the metadata is rewritten by changes(), on the
// caller's thread. Fails: scan passes what a record throws (`aborted` from the progress callback
// among them) once the loop has stopped; nothing else throws but std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "image/core/image_reader.h"

namespace orb {

class Camera;
class Photo;

// Photos from which the check examines the files on the worker pool even when nothing changed.
inline constexpr std::size_t kScanPhotosFrom = 500;

// A photo the check finds wanting: the width and height of the image found, both 0 for a missing
// file; for a file that is there but gives no image, why (Photo::loadFailure: "a BMP of 8 bits a
// pixel, run-length compressed (RLE8): a form this program does not read").
struct PhotoChange {
    std::shared_ptr<Camera> camera;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string unreadable;  // empty for a file that is gone or of another size
    bool missing() const { return width == 0 || height == 0; }
};

class PhotoChangeCheck {
  public:
    explicit PhotoChangeCheck(const std::vector<std::shared_ptr<Camera>>& cameras);

    // Below kScanPhotosFrom photos, asks each file's status here. True when scan is needed: from
    // kScanPhotosFrom photos on, or when a file changed.
    [[nodiscard]] bool quickTest();
    // Examines the files not yet tested and reads the header of each changed file that exists,
    // on the worker pool, with the status "Checking for missing images..." and its progress on
    // `progress` (which may abort it); logs "checking for missing images... done in <s> sec".
    void scan(const ProgressCallback& progress);
    // The missing and resized photos, in camera order; rewrites the recorded file information of
    // each changed photo that kept its camera's size. Call once, after quickTest and, when it
    // asked for it, scan.
    std::vector<PhotoChange> changes();

  private:
    struct Record {
        std::shared_ptr<Camera> camera;
        std::shared_ptr<Photo> photo;
        bool tested = false;
        bool found = false;
        bool changed = false;
        FileInfo info;
        ImageInfo header;
        std::string unreadable;  // why a changed file that is there gives no header
    };
    static void test(Record& record);
    std::vector<Record> records_;
};

// The whole check with no dialog: quickTest, scan on `progress` when it asks for it, changes.
// Fails: as scan.
std::vector<PhotoChange> findChangedPhotos(const std::vector<std::shared_ptr<Camera>>& cameras,
                                           const ProgressCallback& progress);

// The reason a step refuses to read such photos: "3 photos are missing or resized: <path>
// (resized), <path> (missing), <path> (<why it gives no image>), ..." naming the first
// kPhotoChangesNamed by path and the count of the others ("and 4 more"); "1 photo is missing or
// resized: <path> (missing)" for one. Empty for none.
inline constexpr std::size_t kPhotoChangesNamed = 5;
std::string photoChangesText(const std::vector<PhotoChange>& changes);

}  // namespace orb
