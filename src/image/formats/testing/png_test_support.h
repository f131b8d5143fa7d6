#pragma once

// Test support for the PNG, SGI and OpenEXR tests: an output stream that runs out of room after a
// set number of bytes (a full disk), a seekable one, deterministic sample patterns and a few
// byte-order helpers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace orb {

namespace codec_test {

// A seekable output buffer that accepts at most `limit` bytes in total and then fails every
// write, as a full disk does. Seeking back and overwriting earlier bytes is allowed.
class LimitedStreamBuf : public std::streambuf {
  public:
    explicit LimitedStreamBuf(size_t limit) : limit_(limit) {}

    const std::string& data() const { return data_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        for (; done < n; ++done) {
            if (position_ >= data_.size()) {
                if (data_.size() >= limit_) {
                    break;
                }
                data_.push_back(s[done]);
            } else {
                data_[position_] = s[done];
            }
            ++position_;
        }
        return done;
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if ((which & std::ios_base::out) == 0) {
            return pos_type(off_type(-1));
        }
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = static_cast<off_type>(position_);
        } else if (dir == std::ios_base::end) {
            base = static_cast<off_type>(data_.size());
        }
        return seekpos(pos_type(base + off), which);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        const off_type p = off_type(pos);
        if ((which & std::ios_base::out) == 0 || p < 0 || static_cast<size_t>(p) > data_.size()) {
            return pos_type(off_type(-1));
        }
        position_ = static_cast<size_t>(p);
        return pos;
    }

  private:
    size_t limit_;
    size_t position_ = 0;
    std::string data_;
};

// `count` bytes of a fixed pseudo-random sequence (a linear congruential generator), so the
// images are the same on every run and compress poorly.
inline std::vector<unsigned char> patternBytes(size_t count, uint32_t seed) {
    std::vector<unsigned char> bytes(count);
    uint32_t state = seed * 2654435761u + 12345u;
    for (unsigned char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// `count` 16-bit samples of the same kind of sequence.
inline std::vector<uint16_t> patternWords(size_t count, uint32_t seed) {
    const std::vector<unsigned char> bytes = patternBytes(2 * count, seed);
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        words[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return words;
}

// The samples as big-endian bytes (the order raw files for ImageMagick use with -endian MSB).
inline std::string bigEndianBytes(const std::vector<uint16_t>& words) {
    std::string bytes;
    for (const uint16_t w : words) {
        bytes.push_back(static_cast<char>(w >> 8));
        bytes.push_back(static_cast<char>(w & 0xff));
    }
    return bytes;
}

// Big-endian 16-bit samples from bytes.
inline std::vector<uint16_t> wordsFromBigEndian(const std::string& bytes) {
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]));
    }
    return words;
}

inline std::string asString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace codec_test

}  // namespace orb
