/*
 * Puts a file in place in two stages: open sends the stream to a temporary name, commit renames
 * that over the path, and discard drops whatever is pending. A non-empty temporary_ is the mark of
 * a pending file, and commit and discard both clear it.
 */
#include "formats/points/internal/output_file.h"

#include "foundation/file_utils.h"

namespace orb::internal {

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path) {
    discard();
    const std::string temporary = createTemporaryFileFor(path);
    if (temporary.empty()) {
        return false;
    }
    stream_.clear();
    stream_.open(temporary, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!stream_.is_open() || stream_.fail()) {
        (void)removeFile(temporary);  // nothing was written to it; a leftover is only clutter
        stream_.clear();
        return false;
    }
    path_ = path;
    temporary_ = temporary;
    return true;
}

bool OutputFile::commit() {
    if (temporary_.empty()) {
        return false;
    }
    // Errors of earlier writes stay in the stream state and close adds its own, so the state is
    // read after both.
    stream_.flush();
    stream_.close();
    const bool written = !stream_.fail() && !stream_.bad();
    if (!written || !renameFile(path_, temporary_)) {
        discard();
        return false;
    }
    temporary_.clear();
    path_.clear();
    return true;
}

void OutputFile::discard() {
    if (stream_.is_open()) {
        stream_.close();
    }
    stream_.clear();
    if (!temporary_.empty()) {
        (void)removeFile(temporary_);  // best effort: the destination is untouched either way
        temporary_.clear();
    }
    path_.clear();
}

}  // namespace orb::internal
