#pragma once

// A standard allocator whose blocks start on 16-byte boundaries, for the 16-bit cost arrays that
// the vector forms of the stereo stages load with aligned instructions. Internal to dense stereo.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace orb::internal {

template <class T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{16};

    AlignedAllocator() = default;
    template <class U>
    explicit AlignedAllocator(const AlignedAllocator<U>&) {}

    // Fails: std::bad_alloc when the heap is exhausted or n elements would not fit a size_t.
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }

    template <class U>
    bool operator==(const AlignedAllocator<U>&) const {
        return true;
    }
};

// AlignedAllocator whose growing leaves new elements uninitialised: for buffers that every use
// writes in full before reading (cost volumes, path sums), where zeroing megabytes that are about
// to be overwritten costs as much as a stage of the matching.
template <class T>
struct UninitializedAlignedAllocator : AlignedAllocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAlignedAllocator<U>;
    };
    UninitializedAlignedAllocator() = default;
    template <class U>
    explicit UninitializedAlignedAllocator(const UninitializedAlignedAllocator<U>&) {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A growable array on 16-byte boundaries; growing fills the new elements with zero.
template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// A growable array on 16-byte boundaries whose new elements are left as they are: their values
// mean nothing until written.
template <class T>
using AlignedBuffer = std::vector<T, UninitializedAlignedAllocator<T>>;

}  // namespace orb::internal
