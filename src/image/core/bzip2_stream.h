#pragma once

// bzip2 decompression as a standard input stream: bz2inbuf decodes the first bzip2 stream of
// another stream buffer, bz2istream wraps one.
//
// Borrows: a bz2inbuf borrows its source buffer, which must outlive it; a bz2istream owns its
// bz2inbuf. Owns: the decoder state, released by the destructor. Threads: one stream is used by one
// thread at a time. Fails: construction throws std::range_error, std::bad_alloc or
// std::runtime_error; every later error ends the characters early, as end of file.

#include <bzlib.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>

namespace orb {

// A read-only stream buffer whose characters are the decompressed contents of bzip2 data read
// from another stream buffer. Only the first bzip2 stream of the data is decoded; what follows
// it is never read. Every error while reading (source exhausted, corrupt data, a library failure)
// ends the characters early, as end of file: no exception, no message. The buffer cannot seek
// (position queries fail). Up to `putbackSize` characters can be put back, also across a refill.
class bz2inbuf : public std::streambuf {
  public:
    using AllocFunction = void* (*)(void* opaque, int count, int size);
    using FreeFunction = void (*)(void* opaque, void* address);

    // Starts decompression from `source` (not owned; it must outlive this buffer). verbosity 0..4
    // and smallMemory go to the library; alloc, free and opaque are its memory functions (null
    // for its own). bufferSize bytes of output of which the first putbackSize are the putback
    // area, inBufferSize bytes of compressed input. Throws std::range_error "Verbosity level out
    // of range." (verbosity > 4), "Stream buffer size must be positive." (bufferSize 0), "Input
    // buffer size must be positive." (inBufferSize 0), "The maximum size of the putback area must
    // be less than the stream size." (putbackSize >= bufferSize), in that order; std::bad_alloc
    // when the library is out of memory; std::runtime_error "libbz2 was not compiled correctly."
    // for its configuration error and "Unknow error creating bz2 decompressor stream buffer." for
    // any other start-up failure.
    bz2inbuf(std::streambuf* source, int verbosity, bool smallMemory, AllocFunction alloc,
             FreeFunction free, void* opaque, size_t bufferSize, size_t inBufferSize,
             size_t putbackSize);
    ~bz2inbuf() override;

    bz2inbuf(const bz2inbuf&) = delete;
    bz2inbuf& operator=(const bz2inbuf&) = delete;

  protected:
    int_type underflow() override;

  private:
    std::streambuf* source_;
    size_t bufferSize_;
    size_t inBufferSize_;
    size_t putbackSize_;
    std::unique_ptr<char[]> out_;  // putback area, then decompressed data
    std::unique_ptr<char[]> in_;   // compressed bytes read from the source
    char* inPos_;
    char* inEnd_;
    bz_stream state_{};
    bool finished_ = false;  // the library reported the end of the bzip2 stream
};

// An input stream over a bz2inbuf that it owns, built with the same parameters.
class bz2istream : public std::istream {
  public:
    bz2istream(std::streambuf* source, int verbosity, bool smallMemory,
               bz2inbuf::AllocFunction alloc, bz2inbuf::FreeFunction free, void* opaque,
               size_t bufferSize, size_t inBufferSize, size_t putbackSize);

  private:
    bz2inbuf buffer_;
};

}  // namespace orb
