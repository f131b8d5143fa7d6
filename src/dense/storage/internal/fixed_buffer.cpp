#include "dense/storage/internal/fixed_buffer.h"

#include <limits>

namespace orb::internal {

namespace {

// The longest move of a pointer that the standard buffer's int counts can make at once.
constexpr std::ptrdiff_t kLongestStep = std::numeric_limits<int>::max();

}  // namespace

fixed_buffer::~fixed_buffer() {
    clearAreas();
    length_ = 0;
}

void fixed_buffer::clearAreas() {
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
}

char* fixed_buffer::limitedEnd(const char* p) const {
    char* const last = end();
    if (last - p > kLongestStep) {
        return const_cast<char*>(p) + kLongestStep;
    }
    return last;
}

void fixed_buffer::raiseLength() {
    if (pptr() != nullptr && pptr() > dataEnd()) {
        length_ = pptr() - begin_;
    }
}

void fixed_buffer::setGetArea(char* position) {
    setg(begin_, position, limitedEnd(position));
}

void fixed_buffer::setPutArea(char* position) {
    setp(begin_, limitedEnd(position));
    for (std::ptrdiff_t left = position - begin_; left > 0;) {
        const int step = static_cast<int>(left > kLongestStep ? kLongestStep : left);
        pbump(step);
        left -= step;
    }
}

void fixed_buffer::open(char* p, std::size_t n) {
    clearAreas();
    length_ = 0;
    begin_ = nullptr;
    size_ = 0;
    if ((mode_ & readOnly) != 0 && (mode_ & writeOnly) != 0) {
        mode_ &= ~attached;  // neither reading nor writing: nothing to attach
        return;
    }
    begin_ = p;
    size_ = n;
    length_ = static_cast<std::int64_t>(n);
    if ((mode_ & writeOnly) == 0) {
        setGetArea(p);
    }
    if ((mode_ & readOnly) == 0) {
        setPutArea((mode_ & atEnd) != 0 ? end() : p);
    }
    // A write-only buffer keeps all three get pointers null: a null read position between two
    // set ones would be read through by the standard buffer's inline get.
    mode_ |= attached;
}

fixed_buffer::int_type fixed_buffer::underflow() {
    if (gptr() == nullptr) {
        return traits_type::eof();
    }
    if (gptr() < end()) {
        if (gptr() >= egptr()) {
            setGetArea(gptr());
        }
        return traits_type::to_int_type(*gptr());
    }
    // At the end of the range. The data never ends beyond it (writing stops there), so there is
    // nothing written past the range to read.
    return traits_type::eof();
}

fixed_buffer::int_type fixed_buffer::pbackfail(int_type c) {
    if (gptr() == nullptr || gptr() <= begin_) {
        return traits_type::eof();
    }
    const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
    const bool differs = !isEof && traits_type::to_char_type(c) != gptr()[-1];
    if (differs && (mode_ & readOnly) != 0) {
        return traits_type::eof();
    }
    setGetArea(gptr() - 1);
    if (isEof) {
        return traits_type::not_eof(c);
    }
    if (differs) {
        *gptr() = traits_type::to_char_type(c);  // a read-only range is never written
    }
    return c;
}

fixed_buffer::int_type fixed_buffer::overflow(int_type c) {
    if ((mode_ & append) != 0 && pptr() != nullptr && pptr() < dataEnd()) {
        setPutArea(dataEnd());
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (pptr() == nullptr || pptr() >= end()) {
        return traits_type::eof();  // the range is full
    }
    if (pptr() >= epptr()) {
        setPutArea(pptr());
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

fixed_buffer::pos_type fixed_buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                             std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    raiseLength();
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    char* current = nullptr;
    if (in && gptr() != nullptr) {
        if (dir == std::ios_base::cur && out) {
            return failed;  // the two positions may differ: which one?
        }
        current = gptr();
    } else if (out && pptr() != nullptr) {
        current = pptr();
    } else {
        return offset == 0 ? pos_type(off_type(0)) : failed;
    }
    off_type base = 0;
    if (dir == std::ios_base::end) {
        base = length_;
    } else if (dir == std::ios_base::cur) {
        base = current - begin_;
    } else if (dir != std::ios_base::beg) {
        return failed;
    }
    // Overflow-free: base lies within [0, length], so neither side can wrap.
    if (offset < -base || offset > length_ - base) {
        return failed;
    }
    const off_type target = base + offset;
    if (in && gptr() != nullptr) {
        setGetArea(begin_ + target);
    }
    if (out && pptr() != nullptr) {
        setPutArea(begin_ + target);
    }
    return pos_type(target);
}

fixed_buffer::pos_type fixed_buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    raiseLength();
    const off_type target = off_type(position);
    if (target == -1) {
        return failed;
    }
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    const bool hasIn = in && gptr() != nullptr, hasOut = out && pptr() != nullptr;
    if (!(hasIn || hasOut) || target < 0 || target > length_) {
        return failed;
    }
    if (hasIn) {
        setGetArea(begin_ + target);
    }
    if (hasOut) {
        setPutArea(begin_ + target);
    }
    return pos_type(target);
}

}  // namespace orb::internal
