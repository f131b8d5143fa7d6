#include "network/protocol/internal/line_buffer.h"

#include <cstring>

namespace orb::internal {

void LineBuffer::append(const char* data, size_t size) {
    // Returned lines are dropped from the front only when they make up most of the buffer, so
    // cutting n lines out of one read costs linear time.
    if (start_ > 0 && start_ >= data_.size() / 2) {
        data_.erase(0, start_);
        start_ = 0;
    }
    data_.append(data, size);
}

LineStatus LineBuffer::takeLine(std::string& line) {
    const size_t from = start_ + scanned_;
    const void* lf =
        from < data_.size() ? std::memchr(data_.data() + from, '\n', data_.size() - from) : nullptr;
    if (lf == nullptr) {
        scanned_ = data_.size() - start_;
        return scanned_ > maxLine_ ? LineStatus::tooLong : LineStatus::none;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - data_.data());
    if (end - start_ > maxLine_) {
        return LineStatus::tooLong;
    }
    line.assign(data_, start_, end - start_);
    start_ = end + 1;
    scanned_ = 0;
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    }
    return LineStatus::line;
}

std::string LineBuffer::takeRest() {
    std::string rest = data_.substr(start_);
    clear();
    return rest;
}

void LineBuffer::clear() {
    data_.clear();
    start_ = 0;
    scanned_ = 0;
}

}  // namespace orb::internal
