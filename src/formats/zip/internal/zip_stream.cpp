#include "formats/zip/internal/zip_stream.h"

#include <algorithm>
#include <cerrno>

namespace orb::internal {

ZipStream::~ZipStream() = default;

ZipStreamC::~ZipStreamC() {
    (void)close();  // a reader's close cannot fail; writers close explicitly and check
}

bool ZipStreamC::open(const char* path, int mode) {
    (void)close();
    static const char* const kModes[] = {"rb", "wb", "ab"};
    if (path == nullptr || mode < 0 || mode > 2) {
        return false;
    }
    file_ = std::fopen(path, kModes[mode]);  // output: a ZipWriter's OutputFile temporary
    return file_ != nullptr;
}

bool ZipStreamC::close() {
    if (file_ == nullptr) {
        return true;
    }
    errno = 0;
    const int result = std::fclose(file_);
    if (result != 0 && failure_ == 0) {
        failure_ = errno;
    }
    file_ = nullptr;
    return result == 0;
}

std::unique_ptr<ZipStreamC> ZipStreamC::create(const char* path, int mode) {
    auto stream = std::make_unique<ZipStreamC>();
    if (!stream->open(path, mode)) {
        return nullptr;
    }
    return stream;
}

uint64_t ZipStreamC::read(void* buffer, uint64_t count) {
    if (file_ == nullptr) {
        return 0;
    }
    return std::fread(buffer, 1, static_cast<size_t>(count), file_);
}

uint64_t ZipStreamC::write(const void* buffer, uint64_t count) {
    if (file_ == nullptr) {
        return 0;
    }
    errno = 0;
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
    if (written != count && failure_ == 0) {
        failure_ = errno;
    }
    return written;
}

int64_t ZipStreamC::tell() {
    if (file_ == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(::ftello(file_));
}

bool ZipStreamC::seek(int64_t offset, int origin) {
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file_ == nullptr || origin < 0 || origin > 2) {
        return false;
    }
    // A seek first writes what stdio still buffers: its failure is a failed write.
    errno = 0;
    const bool moved = ::fseeko(file_, static_cast<off_t>(offset), kOrigins[origin]) == 0;
    if (!moved && failure_ == 0) {
        failure_ = errno;
    }
    return moved;
}

namespace {

constexpr uint64_t kMaxStreamChunk = uint64_t{1} << 30;

std::ios_base::seekdir seekDirection(int origin) {
    return origin == 0 ? std::ios_base::beg
                       : (origin == 1 ? std::ios_base::cur : std::ios_base::end);
}

}  // namespace

uint64_t ZipStreamCpp::read(void* buffer, uint64_t count) {
    if (in_ == nullptr) {
        return 0;
    }
    char* out = static_cast<char*>(buffer);
    for (uint64_t done = 0; done < count;) {
        const uint64_t chunk = std::min(count - done, kMaxStreamChunk);
        in_->read(out + done, static_cast<std::streamsize>(chunk));
        if (in_->fail() || in_->bad()) {
            return 0;
        }
        done += chunk;
    }
    return count;
}

uint64_t ZipStreamCpp::write(const void* buffer, uint64_t count) {
    if (out_ == nullptr) {
        return 0;
    }
    const char* in = static_cast<const char*>(buffer);
    for (uint64_t done = 0; done < count;) {
        const uint64_t chunk = std::min(count - done, kMaxStreamChunk);
        out_->write(in + done, static_cast<std::streamsize>(chunk));
        if (out_->fail() || out_->bad()) {
            return 0;
        }
        done += chunk;
    }
    return count;
}

int64_t ZipStreamCpp::tell() {
    if (in_ != nullptr) {
        return static_cast<int64_t>(in_->tellg());
    }
    if (out_ != nullptr) {
        return static_cast<int64_t>(out_->tellp());
    }
    return -1;
}

bool ZipStreamCpp::seek(int64_t offset, int origin) {
    if (origin < 0 || origin > 2) {
        return false;
    }
    if (in_ != nullptr) {
        // A short read at the end leaves failbit, which would make every later seek fail.
        if (!in_->bad()) {
            in_->clear();
        }
        in_->seekg(static_cast<std::streamoff>(offset), seekDirection(origin));
        return !in_->fail() && !in_->bad();
    }
    if (out_ != nullptr) {
        out_->seekp(static_cast<std::streamoff>(offset), seekDirection(origin));
        return !out_->fail() && !out_->bad();
    }
    return false;
}

}  // namespace orb::internal
