#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace orb::internal {

// A seekable input stream over bytes the caller keeps alive, read without copying them (texture
// pages and depth images run to many megabytes).
class ByteStreamBuf : public std::streambuf {
  public:
    explicit ByteStreamBuf(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());  // only read: no put area is set
        setg(begin, begin, begin + bytes.size());
    }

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
    explicit ByteInputStream(const std::string& bytes) : std::istream(nullptr), buffer_(bytes) {
        rdbuf(&buffer_);
    }

  private:
    ByteStreamBuf buffer_;
};

}  // namespace orb::internal
