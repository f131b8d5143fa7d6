#pragma once

// A seekable input stream over bytes held in memory, read in place without copying them: photos
// kept in a project, texture pages and depth images run to many megabytes, and
// std::istringstream would copy every one first. A reader given such a stream may also ask for
// the bytes themselves (ByteStreamBuf::bytes), to read parts of them from several threads at
// once through streams of their own.
//
// Borrows: the bytes, which must outlive the stream and stay unchanged while it is read.
// Threads: one stream is read by one thread at a time; any number of streams may read the same
// bytes at once. Fails: reads past the end and seeks outside the bytes fail as for any stream.

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

namespace orb::internal {

class ByteStreamBuf : public std::streambuf {
  public:
    ByteStreamBuf(const char* data, std::size_t size) {
        char* begin = const_cast<char*>(data);  // only read: no put area is set
        setg(begin, begin, begin + size);
    }
    explicit ByteStreamBuf(const std::string& bytes) : ByteStreamBuf(bytes.data(), bytes.size()) {}

    // Every byte of the stream, whatever has been read.
    const char* bytes() const { return eback(); }
    std::size_t size() const { return static_cast<std::size_t>(egptr() - eback()); }

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if ((which & std::ios_base::in) == 0) {
            return pos_type(off_type(-1));
        }
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = gptr() - eback();
        } else if (dir == std::ios_base::end) {
            base = egptr() - eback();
        }
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

class ByteInputStream : public std::istream {
  public:
    ByteInputStream(const char* data, std::size_t size)
        : std::istream(nullptr), buffer_(data, size) {
        rdbuf(&buffer_);
    }
    explicit ByteInputStream(const std::string& bytes)
        : ByteInputStream(bytes.data(), bytes.size()) {}

  private:
    ByteStreamBuf buffer_;
};

}  // namespace orb::internal
