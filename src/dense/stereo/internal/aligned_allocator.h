#pragma once

// A standard allocator whose blocks start on 16-byte boundaries, for the 16-bit cost arrays that
// the vector forms of the stereo stages load with aligned instructions. Internal to dense stereo.

#include <cstddef>
#include <new>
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

// A growable array on 16-byte boundaries; growing fills the new elements with zero.
template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace orb::internal
