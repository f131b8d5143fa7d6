#pragma once

// The receive buffer of one connection: bytes in, LF-terminated lines out, within a length limit.
//
// Threads: none; one reader at a time. Fails: by result (LineStatus::tooLong).

#include <cstddef>
#include <string>

namespace orb::internal {

enum class LineStatus { none, line, tooLong };

class LineBuffer {
  public:
    explicit LineBuffer(size_t maxLineBytes) : maxLine_(maxLineBytes) {}

    void setMaxLineBytes(size_t maxLineBytes) { maxLine_ = maxLineBytes; }
    void append(const char* data, size_t size);
    // The next complete line without its LF (a line: LineStatus::line). tooLong when the next
    // line, complete or not, is longer than the limit: the buffer is then of no further use (the
    // line's end cannot be trusted), and the caller drops the connection. none otherwise.
    LineStatus takeLine(std::string& line);
    // Bytes held that belong to no complete line yet.
    size_t pending() const { return data_.size() - start_; }
    // The bytes held that were not returned as lines, which leave the buffer (handed on to the
    // reader that takes the connection over).
    std::string takeRest();
    void clear();

  private:
    std::string data_;
    size_t start_ = 0;    // first byte not yet returned
    size_t scanned_ = 0;  // bytes from start_ on known to hold no LF
    size_t maxLine_;
};

}  // namespace orb::internal
