#pragma once

// Standard file streams opened by UTF-8 path (utf8::ifstream, ofstream, fstream).
//
// Threads: one stream is used by one thread at a time. Fails: a file that cannot be opened shows
// only in the stream state.

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace orb {

// File streams opened by UTF-8 path. They are the standard file streams of char in every respect
// (reading, writing, seeking, state bits, closing) except that they open the file under the name
// utf8::encodeName gives for the path. A file that cannot be opened shows only in the state:
// fail() is true and is_open() false; a later successful open clears the state. Stream exceptions
// are never enabled.
namespace utf8 {

// Write buffer that every output stream of the system uses: 10 MiB.
inline constexpr size_t kDefaultWriteBufferSize = 10485760;

// Input file stream; `in` is always added to the mode. Only a regular file (links followed) is
// opened: a FIFO, device, socket or folder is refused without being opened, as a file that
// cannot be opened (fail() true), so that no reader blocks on a FIFO or reads a device without
// end (foundation/input_files.h says why a path is refused).
class ifstream : public std::ifstream {
  public:
    ifstream() = default;
    explicit ifstream(const char* path, std::ios_base::openmode mode = std::ios_base::in);
    explicit ifstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::in);
    ~ifstream() override;

    void open(const char* path, std::ios_base::openmode mode = std::ios_base::in);
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::in);
};

// Output file stream owning a zero-filled write buffer of fixed size, offered to its file buffer
// (pubsetbuf) after every open; whether the standard library adopts it is up to the library, the
// stream only keeps it alive until the file is closed. `out` is always added to the mode. Callers
// that need to know whether the final flush succeeded call close() and test the state before the
// stream is destroyed; the destructor closes silently.
class ofstream : public std::ofstream {
  public:
    // A stream that is not open; a buffer size of 0 offers no buffer.
    explicit ofstream(size_t bufferSize = kDefaultWriteBufferSize);
    ofstream(const char* path, std::ios_base::openmode mode = std::ios_base::out,
             size_t bufferSize = kDefaultWriteBufferSize);
    ofstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::out,
             size_t bufferSize = kDefaultWriteBufferSize);
    ~ofstream() override;

    void open(const char* path, std::ios_base::openmode mode = std::ios_base::out);
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::out);

    // Size of the owned write buffer in bytes.
    size_t writeBufferSize() const { return writeBuffer_.size(); }

  private:
    std::vector<char> writeBuffer_;
};

// Input-output file stream; the mode is used exactly as given (so `in | out` on a missing file
// fails, and `trunc` must be added to create one).
class fstream : public std::fstream {
  public:
    fstream() = default;
    explicit fstream(const char* path,
                     std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    explicit fstream(const std::string& path,
                     std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    ~fstream() override;

    void open(const char* path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    void open(const std::string& path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
};

}  // namespace utf8

}  // namespace orb
