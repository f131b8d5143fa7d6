#include "foundation/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/utf8.h"

namespace orb {

namespace {

// What the mode names, for the message; null for a regular file.
const char* nonRegularKind(mode_t mode) {
    if (S_ISREG(mode)) {
        return nullptr;
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

}  // namespace

std::string nonRegularFileReason(const std::string& path) {
    struct stat info {};
    if (::stat(utf8::encodeName(path).c_str(), &info) != 0) {
        return "";
    }
    const char* kind = nonRegularKind(info.st_mode);
    if (kind == nullptr) {
        return "";
    }
    return std::string(kind) + ", not a regular file";
}

std::string nonRegularFileMessage(const std::string& path) {
    const std::string reason = nonRegularFileReason(path);
    return reason.empty() ? reason : "Can't read " + path + ": " + reason;
}

std::string unreadableFileReason(const std::string& path) {
    const std::string name = utf8::encodeName(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    // Never opened: a FIFO would block the open, a device feed the reader without end.
    if (const std::string reason = nonRegularFileReason(path); !reason.empty()) {
        return reason;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    (void)::close(fd);
    return {};
}

std::string withUnreadableReason(const std::string& message, const std::string& path) {
    struct stat info {};
    if (::stat(utf8::encodeName(path).c_str(), &info) != 0 && errno == ENOENT) {
        return message;  // nothing there: the message's path says it, the reader's failure why
    }
    const std::string reason = unreadableFileReason(path);
    return reason.empty() ? message : message + " (" + reason + ")";
}

void requireRegularFile(const std::string& path) {
    const std::string message = nonRegularFileMessage(path);
    if (!message.empty()) {
        throw std::runtime_error(message);
    }
}

LimitedInput::LimitedInput(std::istream& source, std::uint64_t limit)
    : std::istream(nullptr), buffer_(source.rdbuf(), limit) {
    rdbuf(&buffer_);
    if (!source) {
        setstate(source.rdstate());
    }
}

LimitedInput::~LimitedInput() = default;

LimitedInput::Buffer::int_type LimitedInput::Buffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (source_ == nullptr) {
        return traits_type::eof();
    }
    if (taken_ >= limit_) {
        // One byte looked at, not taken: whether the input goes on past the limit.
        if (!exceeded_ && source_->sgetc() != traits_type::eof()) {
            exceeded_ = true;
        }
        return traits_type::eof();
    }
    const auto wanted =
        static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof block_, limit_ - taken_));
    const std::streamsize got = source_->sgetn(block_, wanted);
    if (got <= 0) {
        return traits_type::eof();
    }
    taken_ += static_cast<std::uint64_t>(got);
    setg(block_, block_, block_ + got);
    return traits_type::to_int_type(*gptr());
}

std::string inputLimitMessage(const std::string& what, std::uint64_t limit) {
    return what + " passes " + std::to_string(limit) + " bytes, more than its format holds";
}

}  // namespace orb
