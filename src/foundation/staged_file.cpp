#include "foundation/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "foundation/file_utils.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// fsync of a folder, so that the renames into it survive a power loss. Best effort.
void syncFolder(const std::string& folder) {
    const int fd = ::open(utf8::encodeName(folder.empty() ? "." : folder).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        (void)::close(fd);
    }
}

}  // namespace

std::string writeFailureReason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
        case EROFS:
        case EACCES:
        case EPERM:
            return systemReason(error);
        default:
            return std::string();  // another errno may be a later call's, not the write's
    }
}

bool isReplaceableOutput(const std::string& path) {
    struct stat info;
    return ::lstat(utf8::encodeName(path).c_str(), &info) != 0 || S_ISREG(info.st_mode) ||
           S_ISLNK(info.st_mode);
}

StagedFile::StagedFile() = default;

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::open(const std::string& path, bool binary, std::size_t bufferSize) {
    discard();
    return openFile(OutputFile(path), binary, bufferSize);
}

bool StagedFile::open(const std::string& path, OutputUse use, bool binary) {
    discard();
    return openFile(OutputFile(path, use), binary, std::size_t{10} << 20);
}

bool StagedFile::open(const OutputClaim& claim, const std::string& path, bool binary) {
    discard();
    return openFile(OutputFile(claim, path), binary, std::size_t{10} << 20);
}

bool StagedFile::openFile(OutputFile file, bool binary, std::size_t bufferSize) {
    error_.clear();
    if (!file.isOpen()) {
        error_ = file.error();
        return false;
    }
    file_ = std::move(file);
    std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc;
    if (binary) {
        mode |= std::ios_base::binary;
    }
    stream_ = std::make_unique<utf8::ofstream>(file_.temporaryPath(), mode, bufferSize);
    if (!stream_->is_open() || !stream_->good()) {
        const std::string path = file_.path();
        stream_.reset();  // nothing was written: no write failed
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
        error_ = "Can't write file: " + file_.path();
        return false;
    }
    // The system's reason, when the failed write left one that says why a write fails.
    int why = stream_->good() ? 0 : errno;
    errno = 0;
    stream_->flush();
    const bool written = stream_->good();
    if (!written && why == 0) {
        why = errno;
    }
    errno = 0;
    stream_->close();
    const bool closed = written && !stream_->fail();
    if (written && !closed) {
        why = errno;
    }
    stream_.reset();
    if (!closed) {
        const std::string path = file_.path();
        discard();
        error_ = "Can't write file: " + path + writeFailureReason(why);
        noteOutputFailure("Can't write file: " + path, writeFailureReason(why));
        return false;
    }
    return true;
}

bool StagedFile::close(OutputFile& file) {
    if (!finish()) {
        return false;
    }
    file_.close();
    file = std::move(file_);
    file_ = OutputFile();
    error_.clear();
    return true;
}

bool StagedFile::commit() {
    if (!finish()) {
        return false;
    }
    if (!file_.commit()) {
        error_ = file_.error();
        return false;
    }
    error_.clear();
    return true;
}

void StagedFile::discard() {
    if (stream_ && file_.isOpen() && !stream_->good()) {
        // A file given up after a write failed (a full disk): why, for whoever reports it above.
        noteOutputFailure("Can't write file: " + file_.path(), writeFailureReason(errno));
    }
    stream_.reset();
    file_.discard();
}

bool writeFileStaged(const std::string& path, const std::function<bool(std::ostream&)>& body,
                     bool binary, std::string* error, OutputUse use) {
    StagedFile file;
    const auto failWith = [error](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!file.open(path, use, binary)) {
        return failWith(file.error());
    }
    // An exception of the body leaves through the StagedFile's destructor, which removes the
    // temporary.
    if (!body(file.stream())) {
        const int why = file.good() ? 0 : errno;  // a failed write's reason, before anything else
        file.discard();
        noteOutputFailure("Can't write file: " + path, writeFailureReason(why));
        return failWith(lastOutputFailure());
    }
    if (!file.commit()) {
        return failWith(file.error());
    }
    return true;
}

bool replaceFileWithBytes(const std::string& path, std::string_view bytes, std::string* error,
                          OutputUse use) {
    return writeFileStaged(
        path,
        [&](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return bool(out);
        },
        true, error, use);
}

StagedFileSet::~StagedFileSet() = default;  // each OutputFile removes its temporary

bool StagedFileSet::claim(const std::vector<std::string>& paths, OutputUse use) {
    use_ = use;
    first_ = paths.empty() ? std::string() : paths.front();
    claim_ = std::make_unique<OutputClaim>(paths, use);
    if (!claim_->granted()) {
        error_ = claim_->refusal();
        return false;
    }
    return true;
}

OutputFile StagedFileSet::file(const std::string& path) const {
    return claim_ ? OutputFile(*claim_, path) : OutputFile(path, use_);
}

bool StagedFileSet::stage(const std::string& path, const std::function<bool(std::ostream&)>& body) {
    StagedFile file;
    if (!(claim_ ? file.open(*claim_, path) : file.open(path, use_))) {
        error_ = file.error();
        return false;
    }
    // An exception of the body leaves through the StagedFile's destructor, which removes the
    // temporary.
    if (!body(file.stream())) {
        const std::string reason = writeFailureReason(file.good() ? 0 : errno);
        error_ = "Can't write file: " + path + reason;
        noteOutputFailure("Can't write file: " + path, reason);
        return false;
    }
    OutputFile done;
    if (!file.close(done)) {
        error_ = file.error();
        return false;
    }
    staged_.push_back(std::move(done));
    return true;
}

bool StagedFileSet::stage(const std::string& path, std::string_view bytes) {
    return stage(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bool(out);
    });
}

bool StagedFileSet::adopt(OutputFile file) {
    if (!file.isOpen()) {
        error_ = file.error().empty() ? "Can't write file: " + file.path() : file.error();
        return false;
    }
    file.close();
    staged_.push_back(std::move(file));
    return true;
}

std::vector<std::string> StagedFileSet::destinations() const {
    std::vector<std::string> out;
    for (const OutputFile& file : staged_) {
        out.push_back(file.path());
    }
    return out;
}

void StagedFileSet::supersede(const std::vector<std::string>& paths) {
    superseded_.insert(superseded_.end(), paths.begin(), paths.end());
}

bool StagedFileSet::commit(const std::string& main) {
    for (OutputFile& file : staged_) {
        if (!file.sync()) {
            const std::string reason = writeFailureReason(errno);
            error_ = "Can't write file: " + file.path() + reason;
            noteOutputFailure("Can't write file: " + file.path(), reason);
            return false;  // nothing renamed: the destructor removes every temporary
        }
    }
    // The removals and renames are one step among the writers of this set: of two commits, the
    // later's whole set stands.
    const std::vector<std::string> staged = destinations();
    std::string name = main;
    if (name.empty()) {
        name = !first_.empty() ? first_ : staged.empty() ? std::string() : staged.front();
    }
    std::optional<OutputSetLock> lock;
    if (!name.empty()) {
        lock.emplace(name);
        if (!lock->acquired()) {
            error_ = lock->error();
            noteOutputFailure(error_);
            return false;  // nothing renamed: the destructor removes every temporary
        }
    }
    // Removed only once every new file is safe, so a failed write keeps the old files' own; and
    // before the renames, so no new file meets its predecessor's.
    std::vector<std::string> gone;
    for (const std::string& path : superseded_) {
        if (std::find(staged.begin(), staged.end(), path) == staged.end()) {
            gone.push_back(path);
        }
    }
    if (!removeSupersededFiles(gone, error_)) {
        noteOutputFailure(error_);
        return false;  // nothing renamed: the destructor removes every temporary
    }
    superseded_.clear();
    // The order of the renames: the side files last staged first, the main file at the end.
    std::vector<OutputFile*> order;
    OutputFile* mainFile = nullptr;
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
        if (!main.empty() && it->path() == main && mainFile == nullptr) {
            mainFile = &*it;
        } else {
            order.push_back(&*it);
        }
    }
    if (mainFile != nullptr) {
        order.push_back(mainFile);
    }
    std::set<std::string> folders;
    for (OutputFile* file : order) {
        if (!file->commit()) {
            error_ = file->error();
            return false;  // the destructor removes this and the later temporaries
        }
        folders.insert(directoryName(file->path()));
    }
    staged_.clear();
    lock.reset();  // held for the renames only; the syncs below need no other writer's leave
    for (const std::string& folder : folders) {
        syncFolder(folder);
    }
    error_.clear();
    return true;
}

}  // namespace orb
