#include "dense/storage/internal/fixed_buffer.h"

namespace orb::internal {

void fixed_buffer::open(char* start, std::size_t length, bool writable) {
    start_ = start;
    length_ = length;
    writable_ = writable;
    setg(start, start, start + length);
    if (writable) {
        setp(start, start + length);
    } else {
        setp(nullptr, nullptr);
    }
}

fixed_buffer::pos_type fixed_buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                             std::ios_base::openmode which) {
    const bool in = (which & std::ios_base::in) != 0;
    const bool wantsOut = (which & std::ios_base::out) != 0;
    if (!in && wantsOut && !writable_) {
        return pos_type(off_type(-1));  // there is no write position to move
    }
    const bool out = wantsOut && writable_;
    off_type base = 0;
    if (dir == std::ios_base::cur) {
        if (in && wantsOut) {
            return pos_type(off_type(-1));  // the two positions may differ: which one?
        }
        if (in) {
            base = gptr() - start_;
        } else if (out) {
            base = pptr() - start_;
        } else {
            return pos_type(off_type(-1));
        }
    } else if (dir == std::ios_base::end) {
        base = static_cast<off_type>(length_);
    }
    // Overflow-free: both terms are within [-2^63, 2^63) and the range is far below that.
    if (offset < -base || offset > static_cast<off_type>(length_) - base) {
        return pos_type(off_type(-1));
    }
    const off_type target = base + offset;
    if (in) {
        setg(start_, start_ + target, start_ + length_);
    }
    if (out) {
        setp(start_, start_ + length_);
        // pbump takes an int: advance in steps that fit one.
        off_type left = target;
        while (left > 0) {
            const int step = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
            pbump(step);
            left -= step;
        }
    }
    return pos_type(target);
}

fixed_buffer::int_type fixed_buffer::pbackfail(int_type c) {
    if (gptr() == nullptr || gptr() <= eback()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        gbump(-1);
        return traits_type::not_eof(c);
    }
    if (!writable_ && traits_type::to_char_type(c) != gptr()[-1]) {
        return traits_type::eof();
    }
    gbump(-1);
    *gptr() = traits_type::to_char_type(c);
    return c;
}

fixed_buffer::pos_type fixed_buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace orb::internal
