#include "foundation/staged_file.h"

#include <sys/stat.h>

#include <algorithm>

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

bool StagedFile::finish() {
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
    return true;
}

bool StagedFile::close(std::string& temporary) {
    if (!finish()) {
        return false;
    }
    temporary.swap(temporary_);
    temporary_.clear();
    error_.clear();
    return true;
}

bool StagedFile::commit() {
    if (!finish()) {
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

StagedFileSet::~StagedFileSet() {
    for (const auto& [temporary, destination] : staged_) {
        (void)removeFile(temporary);  // best effort: a leftover temporary harms nothing
    }
}

bool StagedFileSet::stage(const std::string& path, const std::function<bool(std::ostream&)>& body) {
    StagedFile file;
    if (!file.open(path)) {
        error_ = file.error();
        return false;
    }
    // An exception of the body leaves through the StagedFile's destructor, which removes the
    // temporary.
    if (!body(file.stream())) {
        error_ = "Can't write file: " + path;
        return false;
    }
    std::string temporary;
    if (!file.close(temporary)) {
        error_ = file.error();
        return false;
    }
    staged_.emplace_back(std::move(temporary), path);
    return true;
}

bool StagedFileSet::stage(const std::string& path, std::string_view bytes) {
    return stage(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bool(out);
    });
}

std::vector<std::string> StagedFileSet::destinations() const {
    std::vector<std::string> out;
    for (const auto& entry : staged_) {
        out.push_back(entry.second);
    }
    return out;
}

bool StagedFileSet::commit(const std::string& main) {
    std::stable_partition(staged_.begin(), staged_.end(),
                          [&](const auto& entry) { return main.empty() || entry.second != main; });
    while (!staged_.empty()) {
        const auto [temporary, destination] = staged_.front();
        if (!renameFile(destination, temporary)) {
            error_ = "Can't rename file: " + destination;
            return false;  // the destructor removes this and the later temporaries
        }
        staged_.erase(staged_.begin());
    }
    error_.clear();
    return true;
}

}  // namespace orb
