#pragma once

// Streams over a byte range that the caller owns and that never grows: the tile reader and editor
// read (and the editor rewrites) a node file held in memory through them.
//
// A buffer is made with a mode and attached to a range by `open`; it allocates, copies and frees
// nothing. The whole range is content: its length (the end of the data) is the range's size at
// `open`, and writing within the range never takes the data past it. Modes, combined as bits:
// - readOnly: no write position; putting back a byte other than the one read fails;
// - writeOnly: no read position, so nothing can be read;
// - readOnly and writeOnly together: `open` attaches nothing;
// - append: a write that finds the put area full first moves the write position to the end of
//   the data;
// - atEnd: `open` places the write position at the end of the range (the read position stays at
//   its start).
// Reading past the end gives end of file; writing past it fails, so the stream goes bad and the
// range keeps its size. Read and write positions may be set anywhere from 0 to the length; a seek
// outside fails and moves nothing, as does a seek relative to the current position of both
// positions at once (the two may differ). Ranges of any size that memory holds are read, written
// and sought in full: positions are 64-bit, and neither area reaches more than 2^31 - 1 bytes
// beyond its position (the standard buffer moves its pointers by int counts), so the get area is
// extended by `underflow` and the put area by `overflow` as they are used up.
// Borrows: the range, which must outlive the stream and not move. Threads: one at a time.
// Fails: nothing throws; the results are the standard buffer's end of file and -1 positions.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace orb::internal {

class fixed_buffer : public std::streambuf {
  public:
    // Mode bits.
    static constexpr int attached = 1;  // set by `open` when a range is attached
    static constexpr int readOnly = 2;
    static constexpr int writeOnly = 4;
    static constexpr int append = 8;
    static constexpr int atEnd = 16;

    // An unattached buffer: every read and write gives end of file, every seek -1 (0 for an
    // offset seek by 0).
    explicit fixed_buffer(int mode = 0) : mode_(mode & ~attached) {}
    ~fixed_buffer() override;

    // Attaches the n bytes at p with the buffer's mode, forgetting the earlier range and
    // positions.
    void open(char* p, std::size_t n);
    // Sets the mode bits the next `open` attaches with (the attached bit is `open`'s).
    void setMode(int mode) { mode_ = (mode & ~attached) | (mode_ & attached); }
    int mode() const { return mode_; }
    bool isOpen() const { return (mode_ & attached) != 0; }
    // Bytes in the attached range, and the end of its data (equal unless writing raised it).
    std::uint64_t size() const { return size_; }
    std::int64_t length() const { return length_; }

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    int_type overflow(int_type c) override;

  private:
    char* end() const { return begin_ + size_; }
    char* dataEnd() const { return begin_ + length_; }
    // The end of an area starting at p: the range's end, at most 2^31 - 1 bytes beyond p.
    char* limitedEnd(const char* p) const;
    // Data written beyond the data end moves it there.
    void raiseLength();
    void setGetArea(char* position);
    // A put area over the range with the write position at `position`, moved in int steps.
    void setPutArea(char* position);
    void clearAreas();

    char* begin_ = nullptr;
    std::uint64_t size_ = 0;
    std::int64_t length_ = 0;
    int mode_ = 0;
};

// An input stream owning its fixed_buffer (read only).
class ifixedstream : public std::istream {
  public:
    ifixedstream() : std::istream(&buffer_), buffer_(fixed_buffer::readOnly) {}
    void open(char* start, std::size_t length) {
        buffer_.open(start, length);
        clear();
    }

  private:
    fixed_buffer buffer_;
};

// An input-output stream owning its fixed_buffer (readable and writable, the write position at
// the start; `writable` false makes it read only).
class fixedstream : public std::iostream {
  public:
    fixedstream() : std::iostream(&buffer_) {}
    void open(char* start, std::size_t length, bool writable = true) {
        buffer_.setMode(writable ? 0 : fixed_buffer::readOnly);
        buffer_.open(start, length);
        clear();
    }

  private:
    fixed_buffer buffer_;
};

}  // namespace orb::internal
