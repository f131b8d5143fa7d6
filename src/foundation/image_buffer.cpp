#include "foundation/image_buffer.h"

#include <atomic>
#include <limits>
#include <new>
#include <utility>

namespace orb {

namespace {

// The count lives in the first 8 bytes of the block; new[] aligns the block for any fundamental
// type, so the count is suitably aligned for atomic access.
std::atomic_ref<int64_t> countOf(unsigned char* block) {
    return std::atomic_ref<int64_t>(*reinterpret_cast<int64_t*>(block));
}

}  // namespace

ImageBuffer::ImageBuffer(size_t bytes) {
    if (bytes > std::numeric_limits<size_t>::max() - kHeaderBytes) {
        throw std::bad_alloc();
    }
    unsigned char* block = new unsigned char[bytes + kHeaderBytes];
    ::new (static_cast<void*>(block)) int64_t(0);
    block_ = block;
    data_ = block + kHeaderBytes;
    addRef();
}

ImageBuffer::ImageBuffer(const ImageBuffer& other) : block_(other.block_), data_(other.data_) {
    addRef();
}

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
    if (this == &other) {
        return *this;
    }
    // Take the new share before dropping the old one, so that assigning a buffer that shares our
    // block can never free it in between.
    ImageBuffer copy(other);
    swap(copy);
    return *this;
}

ImageBuffer::~ImageBuffer() {
    release();
}

void ImageBuffer::addRef() {
    if (block_ != nullptr) {
        countOf(block_).fetch_add(1, std::memory_order_seq_cst);
    }
}

void ImageBuffer::release() {
    unsigned char* block = block_;
    if (block == nullptr) {
        return;
    }
    // This holder gives up its share either way; keeping the pointers after the decrement would
    // let a later release (the destructor) decrement the count a second time.
    block_ = nullptr;
    data_ = nullptr;
    if (countOf(block).fetch_sub(1, std::memory_order_seq_cst) == 1) {
        delete[] block;
    }
}

void ImageBuffer::swap(ImageBuffer& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
}

int64_t ImageBuffer::useCount() const {
    if (block_ == nullptr) {
        return 0;
    }
    return countOf(block_).load(std::memory_order_seq_cst);
}

size_t imageByteCount(size_t width, size_t height, size_t channels, size_t elementSize) {
    size_t quotient = std::numeric_limits<size_t>::max() - ImageBuffer::kHeaderBytes;
    for (size_t factor : {channels, width, height, elementSize}) {
        if (factor != 0) {
            quotient /= factor;
            if (quotient == 0) {
                throw std::bad_alloc();
            }
        }
    }
    return width * height * channels * elementSize;
}

}  // namespace orb
