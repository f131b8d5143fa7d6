/*
 * Compares each camera's plane 0 file with the size and date in the photo's metadata, then sorts
 * the files that differ into accepted, resized or missing. The records built by the constructor
 * carry the state between stages: test fills in the file status, scan adds the headers of changed
 * files, and changes turns both into the result. Since changes works only from what the earlier
 * stages left, a changed file whose header was not read comes out as missing.
 */
#include "document/model/photo_changes.h"

#include <mutex>
#include <utility>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Yields an empty string for a photo without metadata, which fileChanged then takes as a changed
// file.
std::string metaValue(const Photo& photo, const char* key) {
    const std::shared_ptr<MetaData> meta = photo.meta();
    return meta ? meta->value(key) : std::string();
}

// Whether the file differs from what the metadata recorded; true with `found` unset when it
// cannot be examined.
bool fileChanged(const Photo& photo, FileInfo& info, bool& found) {
    found = fileTimes(photo.path(), info);
    if (!found) {
        return true;
    }
    // An empty size settles the answer before any number is parsed. With "2048" recorded, a file
    // of 2048 bytes goes on to the date comparison, which is made on formatted text; one of 2049
    // bytes is changed whatever its date.
    const std::string size = metaValue(photo, "System/FileSize");
    return size.empty() || stringToUInt64(size) != static_cast<std::uint64_t>(info.size) ||
           formatExifDateTime(info.modified) != metaValue(photo, "System/FileModifyDate");
}

}  // namespace

PhotoChangeCheck::PhotoChangeCheck(const std::vector<std::shared_ptr<Camera>>& cameras) {
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera ? camera->photo(0) : nullptr;
        // A photo whose bytes are held in memory is decoded from them, never from its file.
        if (photo && photo->data().empty()) {
            Record record;
            record.camera = camera;
            // Keeping the photo beside its camera makes every later stage look at the one chosen
            // here.
            record.photo = photo;
            records_.push_back(std::move(record));
        }
    }
}

void PhotoChangeCheck::test(Record& record) {
    record.changed = fileChanged(*record.photo, record.info, record.found);
    record.tested = true;
}

bool PhotoChangeCheck::quickTest() {
    // Returning before any test leaves all records untested and unchanged, so changes would report
    // nothing if scan were skipped.
    if (records_.size() >= kScanPhotosFrom) {
        return true;
    }
    bool anyChanged = false;
    for (Record& record : records_) {
        // No early exit at the first change: after this loop every record is tested, and scan has
        // only headers left to read.
        test(record);
        anyChanged = anyChanged || record.changed;
    }
    return anyChanged;
}

void PhotoChangeCheck::scan(const ProgressCallback& progress) {
    progress.setStatus("Checking for missing images...");
    const auto start = internal::StageClock::now();
    logOut() << "checking for missing images... " << std::flush;
    ExceptionHolder failure;
    // Guards the counter and the progress call; the records need no lock because each iteration
    // touches only its own.
    std::mutex section;
    std::size_t done = 0;
    internal::parallelFor(records_.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        // After one failure the remaining iterations return at once, so the loop ends quickly
        // without further file access.
        if (failure.failed()) {
            return;
        }
        try {
            Record& record = records_[i];
            if (!record.tested) {
                test(record);
            }
            if (record.found && record.changed) {
                record.header = record.photo->readHeader();
                if (record.header.channels == 0) {
                    record.unreadable = record.photo->loadFailure();
                }
            }
            const std::lock_guard<std::mutex> lock(section);
            // Counts finished records rather than using the index, so progress does not jump back
            // when iterations end out of order: the third of four to finish reports 75.
            ++done;
            progress.setProgress(100.0 * static_cast<double>(done) /
                                 static_cast<double>(records_.size()));
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
    });
    // Exceptions are held inside the loop and leave from here, on the calling thread, after the
    // loop has ended.
    rethrowCaptured(failure);
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;
}

std::vector<PhotoChange> PhotoChangeCheck::changes() {
    std::vector<PhotoChange> found;
    for (Record& record : records_) {
        if (!record.changed) {
            continue;
        }
        const std::shared_ptr<CameraBase> base = record.camera->base();
        // An unexamined file, an empty one and one without a header all get size 0 x 0, which is
        // what missing() tests; the reason is passed on only if the file was found.
        if (!record.found || record.info.size == 0 || record.header.channels == 0) {
            found.push_back({record.camera, 0, 0, record.found ? record.unreadable : ""});
        } else if (base && record.header.width == base->width(0) &&
                   record.header.height == base->height(0)) {
            record.photo->updateFileInfo(record.info);  // touched, not replaced: keep it
        } else {
            // Also reached when the camera has no base, as there is then no size to accept the
            // image against. For a base of 8x6, a header of 4x3 is reported as 4x3.
            found.push_back({record.camera, static_cast<std::int64_t>(record.header.width),
                             static_cast<std::int64_t>(record.header.height), ""});
        }
    }
    return found;
}

std::vector<PhotoChange> findChangedPhotos(const std::vector<std::shared_ptr<Camera>>& cameras,
                                           const ProgressCallback& progress) {
    PhotoChangeCheck check(cameras);
    if (check.quickTest()) {
        check.scan(progress);
    }
    return check.changes();
}

std::string photoChangesText(const std::vector<PhotoChange>& changes) {
    if (changes.empty()) {
        return std::string();
    }
    std::string text = std::to_string(changes.size()) +
                       (changes.size() == 1 ? " photo is" : " photos are") +
                       " missing or resized: ";
    for (std::size_t i = 0; i < changes.size() && i < kPhotoChangesNamed; ++i) {
        const std::shared_ptr<Photo> photo =
            changes[i].camera ? changes[i].camera->photo(0) : nullptr;
        // The reason is tested first because an unreadable photo also has zero dimensions and
        // would otherwise read as "(missing)".
        text += (i == 0 ? "" : ", ") + (photo ? photo->path() : std::string("(no photo)")) +
                (!changes[i].unreadable.empty() ? " (" + changes[i].unreadable + ")"
                 : changes[i].missing()         ? " (missing)"
                                                : " (resized)");
    }
    // With seven changes and five named, the text ends in ", and 2 more".
    if (changes.size() > kPhotoChangesNamed) {
        text += ", and " + std::to_string(changes.size() - kPhotoChangesNamed) + " more";
    }
    return text;
}

}  // namespace orb
