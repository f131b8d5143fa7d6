#pragma once

// What every reader checks before it opens a path for reading, and input bounded to what a
// format can hold.
//
// A FIFO blocks the open until some other process writes to it, and a device or socket feeds a
// reader without end (/dev/zero, /dev/urandom, a terminal): a reader that opened one would hang
// or take all memory. So a reader only opens regular files (symbolic links followed), and finds
// out by looking the path up, never by opening it. utf8::ifstream refuses every other kind of
// file as well, so no reader that opens through it can block; readers still call the check
// first to say why.
//
// A long parse reads through a ProgressInput, which reports how far its reader has come and ends
// the input where a stop was asked, so that a parse stops within a bounded share of its input
// whatever its format.
//
// Threads: any thread; LimitedInput and ProgressInput belong to one thread at a time. Fails: as
// each function says; only requireRegularFile and ProgressInput::rethrowStop throw.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <streambuf>
#include <string>

namespace orb {

class ProgressCallback;

// Why a reader must not open `path`: "" when the path names a regular file (links followed) or
// nothing at all (the reader's own open then fails as for any missing file); otherwise
// "Can't read <path>: a FIFO, not a regular file" (or a folder, a character device, a block
// device, a socket). Only looks the path up (stat of its encoded name); never opens it.
std::string nonRegularFileMessage(const std::string& path);

// The reason alone, for callers that word the message themselves: "a FIFO, not a regular file"
// (and so on), or "" as above.
std::string nonRegularFileReason(const std::string& path);

// Why the file at `path` cannot be read, in the words a message shows after its name: the
// system's reason ("No such file or directory", "Is a directory", "Permission denied"), the
// kind of a file that is not regular ("a FIFO, not a regular file": looked up, never opened),
// or "" when it opens for reading (then what it holds is the problem, which its reader says).
std::string unreadableFileReason(const std::string& path);

// Whether `head` (the first bytes of a file, a few KiB) is no text: it holds a NUL or another
// control byte than tab, line feed, form feed or carriage return, or bytes that are no UTF-8
// (a byte order mark of UTF-16 or UTF-32 makes it text). A text reader fed such a file says so
// instead of quoting its bytes.
bool isBinaryHead(const std::string& head);
// The first `bytes` bytes of the regular file at `path` (fewer for a shorter file; "" when it
// cannot be opened or is no regular file: never opens a FIFO or a device).
std::string fileHead(const std::string& path, std::size_t bytes = 4096);
// `message` (naming the file that could not be read: "Can't read project: <path>") followed by
// unreadableFileReason(path) in brackets for a file that is there but cannot be read ("
// (Permission denied)", " (Is a directory)"); `message` alone when nothing is at the path, or the
// file opens and what it holds is the problem.
std::string withUnreadableReason(const std::string& message, const std::string& path);

// Why a file a project keeps on disk (a product's tile, block or node file) did not open, given
// the open's errno, in the words a save's refusal shows after the file's name: "it is missing
// (another program removed it)" for ENOENT, else "it cannot be opened (<the system's reason>)".
std::string lostKeptFileReason(int error);
// The same for the file at `path` whose open failed with `error`, looked up first: "it is a
// folder, not a regular file" (or another kind, in the words of nonRegularFileReason) for
// something that is no file, which opens with no errno to tell; otherwise as above, the
// system's reason found by unreadableFileReason when `error` is 0.
std::string lostKeptFileReason(const std::string& path, int error);

// Throws std::runtime_error with nonRegularFileMessage(path) when that is not "".
void requireRegularFile(const std::string& path);

// An input stream over the first `limit` bytes of another stream: its reader meets the end of
// the input there, and exceeded() then tells whether the source held more. A text reader whose
// format cannot hold more than `limit` bytes reads through one, so an endless or huge input
// costs it at most `limit` bytes of reading, and is refused when exceeded() is true. The source
// is read ahead in blocks of 4 KiB: a reader takes the rest of the source through it, not a part.
// Borrows: the source stream, which must outlive this one. Threads: one thread at a time.
class LimitedInput : public std::istream {
  public:
    LimitedInput(std::istream& source, std::uint64_t limit);
    LimitedInput(const LimitedInput&) = delete;
    LimitedInput& operator=(const LimitedInput&) = delete;
    ~LimitedInput() override;

    // True once the reader has asked past `limit` bytes and the source had a byte there.
    bool exceeded() const { return buffer_.exceeded(); }
    std::uint64_t limit() const { return buffer_.limit(); }

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer(std::streambuf* source, std::uint64_t limit) : source_(source), limit_(limit) {}
        bool exceeded() const { return exceeded_; }
        std::uint64_t limit() const { return limit_; }

      protected:
        int_type underflow() override;

      private:
        std::streambuf* source_;
        std::uint64_t limit_;
        std::uint64_t taken_ = 0;
        bool exceeded_ = false;
        char block_[4096];
    };
    Buffer buffer_;
};

// An input stream over another stream that reports its reader's progress and lets a stop end the
// read: each time the reader asks for more after another `every` bytes (1 MiB unless given), the
// share of `size` it has taken (0 to 100) goes to progress.setProgress, then
// progress.checkAborted() is asked. What either throws (`aborted` from a Cancel, a Ctrl-C or a
// network abort) ends the input there: the reader meets its end as it would at the end of the
// source, never the exception, and rethrowStop() throws it again once the reader has returned.
// So a reader that knows nothing of progress stops within `every` bytes of a stop, and its caller
// calls rethrowStop() before it uses anything the reader made of a cut input (a reader that
// takes a short input for a whole one may have succeeded on it). What a reader does after the
// end of its input (a walk of the tree it built) is not covered. The source is read in blocks
// of 64 KiB, and only as far as the reader asks. Borrows: the source stream and `progress`, which
// must outlive this one. Threads: one thread at a time.
class ProgressInput : public std::istream {
  public:
    static constexpr std::size_t kReportEvery = std::size_t{1} << 20;

    ProgressInput(std::istream& source, std::uint64_t size, const ProgressCallback& progress,
                  std::size_t every = kReportEvery);
    ProgressInput(const ProgressInput&) = delete;
    ProgressInput& operator=(const ProgressInput&) = delete;
    ~ProgressInput() override;

    // Bytes handed to the reader so far.
    std::uint64_t taken() const { return buffer_.taken(); }
    // Whether a stop ended the input.
    bool stopped() const { return buffer_.stop() != nullptr; }
    // Throws what stopped the input; nothing when nothing did.
    void rethrowStop() const;

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer(std::streambuf* source, std::uint64_t size, const ProgressCallback& progress,
               std::size_t every)
            : source_(source),
              size_(size),
              progress_(progress),
              every_(every == 0 ? 1 : every),
              next_(every_) {}
        std::uint64_t taken() const { return taken_; }
        const std::exception_ptr& stop() const { return stop_; }

      protected:
        int_type underflow() override;

      private:
        std::streambuf* source_;
        std::uint64_t size_;
        const ProgressCallback& progress_;
        std::uint64_t every_;
        std::uint64_t next_;  // taken_ at which the next report falls due
        std::uint64_t taken_ = 0;
        std::exception_ptr stop_;
        char block_[1 << 16];
    };
    Buffer buffer_;
};

// "<what> passes <limit> bytes, more than its format holds": the message of a refused input.
std::string inputLimitMessage(const std::string& what, std::uint64_t limit);

}  // namespace orb
