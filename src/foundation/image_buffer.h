#pragma once

// The reference-counted byte block under every image and dense matrix (ImageBuffer).
//
// Owns: a buffer shares ownership of its block with its copies. Threads: copies may be made and
// dropped on any thread (the count is atomic); one ImageBuffer value is assigned by one thread at a
// time. Fails: std::bad_alloc.

#include <cstddef>
#include <cstdint>

namespace orb {

// The reference-counted block of bytes under every image (and every dense matrix) of the system.
//
// One allocation holds a signed 64-bit holder count in its first 8 bytes and the payload from
// byte 16 on, so the payload is 16-byte aligned. Copying a buffer shares the block and costs one
// atomic increment; the holder that drops the count to zero frees it. The count is changed
// atomically (sequentially consistent), so buffers sharing a block may be copied and destroyed on
// different threads at once; one ImageBuffer value itself must not be assigned on one thread while
// another reads it. The buffer never reads or initialises the payload.
class ImageBuffer {
  public:
    // Size of the header in front of the payload: the count plus padding to 16 bytes.
    static constexpr size_t kHeaderBytes = 16;

    // The empty buffer: no block, null data.
    ImageBuffer() = default;
    // Allocates a block for `bytes` payload bytes (a 16-byte block for 0 bytes) with count 1; the
    // payload is not initialised. Throws std::bad_alloc when the block cannot be obtained or when
    // bytes + header does not fit in size_t; the buffer is then left empty.
    explicit ImageBuffer(size_t bytes);
    // Shares other's block (adds a reference); an empty buffer copies as empty.
    ImageBuffer(const ImageBuffer& other);
    // Releases the own block, then shares other's; self-assignment changes nothing.
    ImageBuffer& operator=(const ImageBuffer& other);
    ~ImageBuffer();

    // Adds a reference to the block (nothing for an empty buffer). Every addRef must be matched by
    // a release of some holder; normal code uses copies instead.
    void addRef();
    // Gives up this holder's share: decrements the count, frees the block when this was the last
    // holder, and leaves this buffer empty in every case (other holders keep the block).
    void release();
    // Exchanges the blocks of two buffers; counts are not touched.
    void swap(ImageBuffer& other) noexcept;

    // First payload byte; null for the empty buffer.
    unsigned char* data() const { return data_; }
    // True when no block is held.
    bool empty() const { return block_ == nullptr; }
    // Current number of holders of the block (0 for the empty buffer). Only a snapshot when other
    // threads hold the block too; meant for tests and diagnostics.
    int64_t useCount() const;

  private:
    unsigned char* block_ = nullptr;
    unsigned char* data_ = nullptr;
};

// Byte count of width × height × channels elements of elementSize bytes each. Throws
// std::bad_alloc when that count, plus the block header of ImageBuffer, does not fit in size_t.
// The test divides the largest size by each non-zero factor in turn, so it cannot overflow itself.
size_t imageByteCount(size_t width, size_t height, size_t channels, size_t elementSize);

}  // namespace orb
