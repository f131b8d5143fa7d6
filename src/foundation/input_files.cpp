/*
 * Decides whether a path may be opened for reading, words the reason when it may not, and wraps
 * input streams so that they end at a byte limit or at a requested stop. The path functions share
 * one stat-based check, nonRegularFileReason, which runs before any open. The two stream classes
 * work alike: the istream takes characters from block_ and calls underflow() once they are used
 * up, which refills the block straight from the source's streambuf and adds its size to taken_.
 * Reading past the source stream object this way leaves that stream's own state flags unchanged.
 */
#include "foundation/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "foundation/progress.h"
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
    // stat follows symbolic links, so a link is judged by its target. A failed lookup gives no
    // objection here; the caller's own open then reports the error.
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
    // Must come before the general check below, which would word a folder as "a folder, not a
    // regular file" instead of giving the system's text.
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    // Never opened: a FIFO would block the open, a device feed the reader without end.
    if (const std::string reason = nonRegularFileReason(path); !reason.empty()) {
        return reason;
    }
    // Opening and closing at once tests access without reading anything. O_CLOEXEC keeps the
    // descriptor out of a program started by another thread meanwhile.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    (void)::close(fd);
    return {};
}

std::string lostKeptFileReason(int error) {
    return error == ENOENT ? "it is missing (another program removed it)"
                           : std::string("it cannot be opened (") + std::strerror(error) + ")";
}

std::string lostKeptFileReason(const std::string& path, int error) {
    // Looked up before the error is used, since a folder or device in the file's place explains
    // more than an errno does.
    if (const std::string kind = nonRegularFileReason(path); !kind.empty()) {
        return "it is " + kind;
    }
    if (error != 0) {
        return lostKeptFileReason(error);
    }
    // No errno was kept, so the open is tried again to find one. It may succeed this time, and
    // then the message goes without a reason.
    const std::string reason = unreadableFileReason(path);
    return reason.empty() ? "it cannot be opened" : "it cannot be opened (" + reason + ")";
}

bool isBinaryHead(const std::string& head) {
    // char may be signed: without the cast a byte such as 0xE9 would be negative and pass for a
    // control character below 0x20.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        // The size is tested first because std::equal reads mark.size() bytes of head whatever its
        // length.
        return head.size() >= mark.size() &&
               std::equal(mark.begin(), mark.end(), head.begin(), [](unsigned char m, char c) {
                   return m == static_cast<unsigned char>(c);
               });
    };
    // UTF-32 marks first: FF FE 00 00 begins as the UTF-16 one does.
    if (startsWith({0xff, 0xfe}) || startsWith({0xfe, 0xff}) || startsWith({0, 0, 0xfe, 0xff})) {
        return false;
    }
    std::size_t i = 0;
    while (i < head.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
                return true;
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its lead byte says how many continuation bytes follow.
        const std::size_t more = c >= 0xc2 && c <= 0xdf   ? 1
                                 : c >= 0xe0 && c <= 0xef ? 2
                                 : c >= 0xf0 && c <= 0xf4 ? 3
                                                          : 0;
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so text in a single-byte
        // encoding is usually caught here or by the continuation test below.
        if (more == 0) {
            return true;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            // A head of 4096 bytes whose last byte is 0xE2 lacks two continuation bytes;
            // everything before it was text, so the answer is text.
            if (i + k >= head.size()) {
                return false;  // cut by the end of the head, not by the file
            }
            // Continuation bytes have the form 10xxxxxx. In E9 74 the lead asks for two of them,
            // but 0x74 & 0xC0 is 0x40, so the head counts as binary.
            if ((byte(i + k) & 0xc0) != 0x80) {
                return true;
            }
        }
        i += more + 1;
    }
    return false;
}

std::string fileHead(const std::string& path, std::size_t bytes) {
    if (!nonRegularFileReason(path).empty()) {
        return {};
    }
    const int fd = ::open(utf8::encodeName(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string head(bytes, '\0');
    std::size_t got = 0;
    // read may return fewer bytes than asked, so it is repeated until the head is full. A signal
    // is retried; end of file or another error ends the loop and keeps what has arrived.
    while (got < bytes) {
        const ssize_t n = ::read(fd, head.data() + got, bytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    (void)::close(fd);
    head.resize(got);
    return head;
}

std::string withUnreadableReason(const std::string& message, const std::string& path) {
    struct stat info {};
    // errno is meaningful only after stat has failed, hence the order of the two tests. Failures
    // other than ENOENT go on to get their reason.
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
    // The base class is built before buffer_ exists, so it starts with a null buffer, which sets
    // badbit. Installing the real one here also clears the state.
    rdbuf(&buffer_);
    // Passes on a failure the source already had, which would otherwise be lost when rdbuf()
    // cleared the flags.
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
    // Never asks beyond the limit: with a limit of 5000 the first block takes 4096 bytes and the
    // second 904.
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

ProgressInput::ProgressInput(std::istream& source, std::uint64_t size,
                             const ProgressCallback& progress, std::size_t every)
    : std::istream(nullptr), buffer_(source.rdbuf(), size, progress, every) {
    rdbuf(&buffer_);
    if (!source) {
        setstate(source.rdstate());
    }
}

ProgressInput::~ProgressInput() = default;

void ProgressInput::rethrowStop() const {
    // Rethrowing a null exception_ptr is undefined, hence the test. The pointer is kept, so a
    // later call throws again.
    if (const std::exception_ptr& stop = buffer_.stop()) {
        std::rethrow_exception(stop);
    }
}

ProgressInput::Buffer::int_type ProgressInput::Buffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    // Once a stop is stored every refill reports the end, even if the reader clears the stream's
    // state and tries again.
    if (source_ == nullptr || stop_) {
        return traits_type::eof();
    }
    // The first report falls due after every_ bytes, not at the start. With 1 MiB steps and a size
    // of 2.5 MiB, 40 is reported at 1 MiB and 80 at 2 MiB; a source shorter than one step reports
    // nothing.
    if (taken_ >= next_) {
        next_ = taken_ + every_;
        try {
            // A size of 0 would divide by zero, so it counts as complete; the cap covers a source
            // that holds more than `size` bytes.
            progress_.setProgress(size_ == 0 ? 100.0
                                             : std::min(100.0, 100.0 * static_cast<double>(taken_) /
                                                                   static_cast<double>(size_)));
            progress_.checkAborted();
        } catch (...) {
            // Kept, not thrown: a stream that meets an exception here swallows it into its
            // state, or hands it to a reader that never expected one.
            stop_ = std::current_exception();
            return traits_type::eof();
        }
    }
    // A block never reaches past the next report, so that a report falls on every `every` bytes.
    const auto wanted =
        static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof block_, next_ - taken_));
    // taken_ is below next_ here because every_ is at least 1, so at least one byte is asked for.
    // With a step of 100000 the blocks are 65536 and then 34464 bytes, and the next call reports.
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
