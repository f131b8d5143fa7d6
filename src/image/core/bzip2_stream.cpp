/*
 * Decompresses bzip2 data on demand: compressed bytes go from the borrowed source into in_,
 * through BZ2_bzDecompress, and into out_ behind a reserved putback zone, where the get area
 * serves them. The constructor checks the sizes, allocates both arrays and starts the decoder;
 * after that each refill happens in underflow. inPos_ and inEnd_ carry unread compressed bytes
 * from one refill to the next, and finished_ makes the end permanent once decoding has ended or
 * failed.
 */
#include "image/core/bzip2_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orb {

namespace {

constexpr int kMaxVerbosity = 4;

}  // namespace

bz2inbuf::bz2inbuf(std::streambuf* source, int verbosity, bool smallMemory, AllocFunction alloc,
                   FreeFunction free, void* opaque, size_t bufferSize, size_t inBufferSize,
                   size_t putbackSize)
    : source_(source),
      bufferSize_(bufferSize),
      inBufferSize_(inBufferSize),
      putbackSize_(putbackSize) {
    if (verbosity > kMaxVerbosity) {
        throw std::range_error("Verbosity level out of range.");
    }
    if (bufferSize == 0) {
        throw std::range_error("Stream buffer size must be positive.");
    }
    if (inBufferSize == 0) {
        throw std::range_error("Input buffer size must be positive.");
    }
    // At least one byte must remain behind the putback area, because underflow gives the decoder
    // only bufferSize - putbackSize bytes of room: 1024 and 64 leave 960.
    if (putbackSize >= bufferSize) {
        throw std::range_error(
            "The maximum size of the putback area must be less than the stream size.");
    }
    out_.reset(new char[bufferSize]());
    in_.reset(new char[inBufferSize]());
    inPos_ = in_.get();
    inEnd_ = in_.get();
    char* start = out_.get() + putbackSize_;
    setg(start, start, start);

    std::memset(&state_, 0, sizeof(state_));
    state_.bzalloc = alloc;
    state_.bzfree = free;
    state_.opaque = opaque;
    // If a throw follows, the destructor does not run; unique_ptr releases both arrays, and a
    // failed init leaves no decoder state to end.
    const int result = BZ2_bzDecompressInit(&state_, verbosity, smallMemory ? 1 : 0);
    if (result == BZ_MEM_ERROR) {
        throw std::bad_alloc();
    }
    if (result == BZ_CONFIG_ERROR) {
        throw std::runtime_error("libbz2 was not compiled correctly.");
    }
    if (result != BZ_OK) {
        throw std::runtime_error("Unknow error creating bz2 decompressor stream buffer.");
    }
}

bz2inbuf::~bz2inbuf() {
    // The library hands its memory back through bzfree and opaque, so a custom free function and
    // its context must still be usable here.
    BZ2_bzDecompressEnd(&state_);
}

bz2inbuf::int_type bz2inbuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    char* start = out_.get() + putbackSize_;
    // Keep the last characters read in the putback area so that unget works across refills.
    const size_t consumed = static_cast<size_t>(gptr() - eback());
    const size_t keep = std::min(consumed, putbackSize_);
    if (keep > 0) {
        // With 64 characters kept and a refill of only 10, the old and new places overlap, hence
        // memmove.
        std::memmove(start - keep, gptr() - keep, keep);
    }
    // The get area is emptied before any return, so unget still works at end of file and no
    // pointer refers to bytes about to be overwritten.
    setg(start - keep, start, start);
    if (finished_ || source_ == nullptr) {
        return traits_type::eof();
    }

    size_t produced = 0;
    // BZ_OK without output is normal while the decoder gathers a block; returning then would
    // expose an empty get area, so more input is fed.
    while (produced == 0) {
        if (inPos_ == inEnd_) {
            std::streamsize got = 0;
            try {
                got = source_->sgetn(in_.get(), static_cast<std::streamsize>(std::min<size_t>(
                                                    inBufferSize_, static_cast<size_t>(INT_MAX))));
            } catch (...) {
                got = 0;  // a failing source ends the data like its end
            }
            if (got <= 0) {
                return traits_type::eof();
            }
            inPos_ = in_.get();
            inEnd_ = in_.get() + got;
        }
        const size_t space = std::min<size_t>(bufferSize_ - putbackSize_, UINT_MAX);
        state_.next_in = inPos_;
        state_.avail_in = static_cast<unsigned>(inEnd_ - inPos_);
        state_.next_out = start;
        state_.avail_out = static_cast<unsigned>(space);
        const int result = BZ2_bzDecompress(&state_);
        const size_t used = static_cast<size_t>(state_.next_in - inPos_);
        inPos_ = state_.next_in;
        produced = space - state_.avail_out;
        if (result == BZ_STREAM_END) {
            finished_ = true;
            if (produced == 0) {
                return traits_type::eof();
            }
        } else if (result != BZ_OK) {
            finished_ = true;  // corrupt data: what was decoded so far is all there is
            if (produced == 0) {
                return traits_type::eof();
            }
        } else if (produced == 0 && used == 0 && inPos_ != inEnd_) {
            // The library neither took input nor gave output: treat as broken data rather than
            // spin.
            finished_ = true;
            return traits_type::eof();
        }
    }
    setg(start - keep, start, start + produced);
    return traits_type::to_int_type(*gptr());
}

bz2istream::bz2istream(std::streambuf* source, int verbosity, bool smallMemory,
                       bz2inbuf::AllocFunction alloc, bz2inbuf::FreeFunction free, void* opaque,
                       size_t bufferSize, size_t inBufferSize, size_t putbackSize)
    : std::istream(nullptr),
      buffer_(source, verbosity, smallMemory, alloc, free, opaque, bufferSize, inBufferSize,
              putbackSize) {
    // The istream base is built before buffer_, so it starts with a null buffer; rdbuf connects
    // the real one and clears the bad state this caused.
    rdbuf(&buffer_);
}

}  // namespace orb
