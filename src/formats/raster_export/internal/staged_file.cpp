/*
 * Output goes to a temporary file that takes the final name only on commit. Reopening, a failed
 * step and destruction share one discard, which closes the stream and then removes the temporary;
 * an empty temporary name means there is nothing to remove.
 */
#include "formats/raster_export/internal/staged_file.h"

#include <sys/stat.h>

#include "foundation/file_utils.h"

namespace orb::internal {

// lstat examines a link itself, so a link to a folder or device passes: the rename replaces the
// link, not its target.
bool isReplaceableOutput(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::open(const std::string& path, bool binary) {
    discard();
    if (!isReplaceableOutput(path)) {
        return false;
    }
    temporary_ = createTemporaryFileFor(path);
    if (temporary_.empty()) {
        return false;
    }
    path_ = path;
    std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc;
    if (binary) {
        mode |= std::ios_base::binary;
    }
    stream_ = std::make_unique<utf8::ofstream>(temporary_, mode, kExportStreamBuffer);
    if (!stream_->is_open() || !stream_->good()) {
        discard();
        return false;
    }
    return true;
}

bool StagedFile::commit() {
    if (!stream_) {
        return false;
    }
    // Errors in buffered data may surface only at the flush or the close, so both are checked
    // before the rename.
    stream_->flush();
    const bool written = stream_->good();
    stream_->close();
    const bool closed = written && !stream_->fail();
    stream_.reset();
    if (!closed || !renameFile(path_, temporary_)) {
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void StagedFile::discard() {
    stream_.reset();
    if (!temporary_.empty()) {
        (void)removeFile(temporary_);  // best effort: the export already reports the failure
        temporary_.clear();
    }
}

}  // namespace orb::internal
