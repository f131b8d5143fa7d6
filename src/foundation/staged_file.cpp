#include "foundation/staged_file.h"

#include <sys/stat.h>

#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb {

bool isReplaceableOutput(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

StagedFile::StagedFile() = default;

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::open(const std::string& path, bool binary, std::size_t bufferSize) {
    discard();
    error_.clear();
    if (!isReplaceableOutput(path)) {
        error_ = "Can't create file: " + path;
        return false;
    }
    temporary_ = createTemporaryFileFor(path);
    if (temporary_.empty()) {
        error_ = "Can't create file: " + path;
        return false;
    }
    path_ = path;
    std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc;
    if (binary) {
        mode |= std::ios_base::binary;
    }
    stream_ = std::make_unique<utf8::ofstream>(temporary_, mode, bufferSize);
    if (!stream_->is_open() || !stream_->good()) {
        discard();
        error_ = "Can't create file: " + path;
        return false;
    }
    return true;
}

std::ostream& StagedFile::stream() {
    return *stream_;
}

bool StagedFile::good() const {
    return stream_ && stream_->good();
}

bool StagedFile::commit() {
    if (!stream_) {
        error_ = "Can't write file: " + path_;
        return false;
    }
    stream_->flush();
    const bool written = stream_->good();
    stream_->close();
    const bool closed = written && !stream_->fail();
    stream_.reset();
    if (!closed) {
        discard();
        error_ = "Can't write file: " + path_;
        return false;
    }
    if (!renameFile(path_, temporary_)) {
        discard();
        error_ = "Can't rename file: " + path_;
        return false;
    }
    temporary_.clear();
    error_.clear();
    return true;
}

void StagedFile::discard() {
    stream_.reset();
    if (!temporary_.empty()) {
        (void)removeFile(temporary_);  // best effort: the caller reports the failure itself
        temporary_.clear();
    }
}

bool writeFileStaged(const std::string& path, const std::function<bool(std::ostream&)>& body,
                     bool binary, std::string* error) {
    StagedFile file;
    const auto failWith = [error](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!file.open(path, binary)) {
        return failWith(file.error());
    }
    // An exception of the body leaves through the StagedFile's destructor, which removes the
    // temporary.
    if (!body(file.stream())) {
        file.discard();
        return failWith("Can't write file: " + path);
    }
    if (!file.commit()) {
        return failWith(file.error());
    }
    return true;
}

bool replaceFileWithBytes(const std::string& path, std::string_view bytes, std::string* error) {
    return writeFileStaged(
        path,
        [&](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return bool(out);
        },
        true, error);
}

}  // namespace orb
