#pragma once

// Streams over a byte range that the caller owns and that never grows: the tile reader and editor
// read (and the editor rewrites) a node file held in memory through them. The whole range is
// content; read and write positions may be set anywhere from 0 to its length; reading past the
// end gives end of file and writing past it fails, so the stream goes bad and the range keeps its
// size. A seek relative to the current position of both the read and the write position fails
// (the two may differ), as does a seek of the write position of a read-only buffer. Putting back
// a byte other than the one read fails on a read-only buffer and stores it on a writable one.
// Ranges of any size that memory holds are read, written and sought in full (positions are
// 64-bit; the write position moves by int-sized steps).
// Borrows: the range, which must outlive the stream and not move. Threads: one at a time.

#include <cstddef>
#include <istream>
#include <streambuf>

namespace orb::internal {

class fixed_buffer : public std::streambuf {
  public:
    fixed_buffer() = default;
    // Opens over [start, start + length); `writable` allows writing.
    void open(char* start, std::size_t length, bool writable);
    bool isOpen() const { return start_ != nullptr || length_ == 0; }

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int_type pbackfail(int_type c) override;

  private:
    char* start_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
};

// An input stream owning its fixed_buffer (read only).
class ifixedstream : public std::istream {
  public:
    ifixedstream() : std::istream(&buffer_) {}
    void open(char* start, std::size_t length) {
        buffer_.open(start, length, false);
        clear();
    }

  private:
    fixed_buffer buffer_;
};

// An input-output stream owning its fixed_buffer.
class fixedstream : public std::iostream {
  public:
    fixedstream() : std::iostream(&buffer_) {}
    void open(char* start, std::size_t length, bool writable) {
        buffer_.open(start, length, writable);
        clear();
    }

  private:
    fixed_buffer buffer_;
};

}  // namespace orb::internal
