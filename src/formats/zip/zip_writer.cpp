#include "formats/zip/zip_writer.h"

#include <sys/stat.h>
#include <cerrno>

#include "formats/zip/internal/staged_files.h"
#include "formats/zip/internal/zip_archive.h"
#include "formats/zip/internal/zip_buffers.h"
#include "formats/zip/internal/zip_stream.h"
#include "formats/zip/zip_reader.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"

namespace orb {

ZipWriter::ZipWriter()
    : std::ostream(nullptr), buffer_(std::make_unique<internal::ZipWriter_buffer>()) {
    rdbuf(buffer_.get());
}

ZipWriter::~ZipWriter() {
    if (archive_ != nullptr && !file_.isOpen()) {
        (void)close();  // the caller owns the stream and decides what to keep
    } else {
        abandon();
    }
}

void ZipWriter::abandon() {
    buffer_->detach();
    archive_.reset();  // without finishing: no directory goes into a file that will be removed
    // An archive given up after a failed write: why it failed, for whoever reports it above.
    if (file_.isOpen() && sink_ && (fail() || bad())) {
        const int why = static_cast<internal::ZipStreamC*>(sink_.get())->failure();
        if (why != 0) {
            noteOutputFailure("Can't write file: " + target_, writeFailureReason(why));
        }
    }
    sink_.reset();
    if (file_.isOpen()) {
        internal::forgetLiveTemporary(file_.temporaryPath());
        file_.discard();  // the target is untouched either way
    }
}

const std::string& ZipWriter::error() const {
    if (error_.empty() && file_.isOpen() && sink_ && (fail() || bad())) {
        const int why = static_cast<internal::ZipStreamC*>(sink_.get())->failure();
        if (why != 0) {
            error_ = "Can't write file: " + target_ + writeFailureReason(why);
        }
    }
    return error_;
}

bool ZipWriter::open(const std::string& path, OutputUse use) {
    error_.clear();
    if (archive_ != nullptr && !file_.isOpen()) {
        (void)close();
    } else {
        abandon();
    }
    entries_.clear();
    clear();

    // A target that is a link keeps being a link: the file it points to is what gets replaced.
    const std::string encoded = utf8::encodeName(path);
    target_ = path;
    struct stat linkStat {};
    struct stat targetStat {};
    const bool exists = ::stat(encoded.c_str(), &targetStat) == 0;
    if (exists && ::lstat(encoded.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        target_ = utf8::decodeName(utf8::canonicalPath(encoded));
    }
    if (internal::injectedSaveFailure()) {
        error_ = "Can't create file: " + path;
        return false;
    }
    // A replaced file keeps its permissions, as it would when overwritten.
    file_ = OutputFile(target_, use);
    if (!file_.isOpen()) {
        error_ = file_.error();
        return false;
    }
    internal::noteLiveTemporary(file_.temporaryPath());
    sink_ = internal::ZipStreamC::create(utf8::encodeName(file_.temporaryPath()).c_str(), 1);
    archive_ = std::make_unique<internal::ZipArchive>();
    if (sink_ == nullptr || !archive_->openWrite(sink_.get())) {
        abandon();
        return false;
    }
    buffer_->attach(archive_.get());
    return true;
}

bool ZipWriter::openStream(std::ostream& out) {
    if (archive_ != nullptr && !file_.isOpen()) {
        (void)close();
    } else {
        abandon();
    }
    entries_.clear();
    clear();
    target_.clear();
    sink_ = std::make_unique<internal::ZipStreamCpp>(out);
    archive_ = std::make_unique<internal::ZipArchive>();
    if (!archive_->openWrite(sink_.get())) {
        abandon();
        return false;
    }
    buffer_->attach(archive_.get());
    return true;
}

ZipWriter& ZipWriter::beginEntry(const std::string& name, bool compress) {
    if (archive_ == nullptr) {
        setstate(std::ios_base::failbit);
        return *this;
    }
    if (!buffer_->endEntry()) {
        setstate(std::ios_base::failbit);
    }
    const int level = compress ? level_ : 0;
    const int method = level == 0 ? internal::kMethodStored : internal::kMethodDeflate;
    if (!buffer_->beginEntry(name, method, level)) {
        setstate(std::ios_base::failbit);
    }
    return *this;
}

void ZipWriter::endEntry() {
    if (!buffer_->endEntry()) {
        setstate(std::ios_base::failbit);
    }
}

bool ZipWriter::close() {
    if (archive_ == nullptr) {
        return false;
    }
    // The system's reason for the first failed write, when it said one (errno of that call).
    int why = fail() || bad() ? errno : 0;
    endEntry();
    if (why == 0 && (fail() || bad())) {
        why = errno;
    }
    if (!archive_->finish()) {
        if (why == 0) {
            why = errno;
        }
        setstate(std::ios_base::failbit);
    }
    entries_.clear();
    internal::ZipResolvedEntry info;
    for (uint64_t i = 0; i < archive_->entryCount(); ++i) {
        if (!archive_->entryInfo(i, info) || info.name.empty() || info.name.back() == '/' ||
            info.name.back() == '\\') {
            continue;
        }
        entries_[zipEntryKey(info.name)] =
            ZipEntryInfo{i, info.localHeaderPosition, info.uncompressedSize};
    }
    buffer_->detach();
    (void)archive_->release();  // finished above; release only frees
    archive_.reset();
    bool closed = true;
    if (file_.isOpen()) {
        // Bytes still in stdio's buffer are written now; a failure here is a failed archive.
        auto* file = static_cast<internal::ZipStreamC*>(sink_.get());
        closed = file->close();
        if (file->failure() != 0) {
            why = file->failure();  // the write's own reason, taken when it failed
        }
    }
    sink_.reset();
    if (!closed) {
        if (why == 0) {
            why = errno;
        }
        setstate(std::ios_base::badbit);
    }
    bool ok = !fail() && !bad();
    if (!ok) {
        error_ = "Can't write file: " + target_ + writeFailureReason(why);
        noteOutputFailure("Can't write file: " + target_, writeFailureReason(why));
    }
    if (file_.isOpen()) {
        const std::string temporary = file_.temporaryPath();
        if (ok && internal::injectedSaveFailure()) {
            setstate(std::ios_base::badbit);
            ok = false;
        }
        // Inside a save transaction the archive waits under its temporary name for the save's
        // commit (zip_staging.h); elsewhere it replaces the target now.
        if (ok && internal::stageReplacement(target_, temporary)) {
            (void)file_.release();  // the transaction's now
        } else if (ok && !file_.commit()) {
            error_ = file_.error();
            setstate(std::ios_base::failbit);
            ok = false;
        }
        file_.discard();  // nothing left of a failed archive
        internal::forgetLiveTemporary(temporary);
    }
    if (!ok) {
        entries_.clear();
    }
    return ok;
}

bool ZipWriter::locateEntry(const std::string& name, uint64_t& size, uint64_t& position) const {
    const auto it = entries_.find(zipEntryKey(name));
    if (it == entries_.end()) {
        return false;
    }
    size = it->second.size;
    position = it->second.localHeaderPosition;
    return true;
}

}  // namespace orb
