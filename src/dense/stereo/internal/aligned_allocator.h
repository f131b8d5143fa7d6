#pragma once

// A standard allocator whose blocks start on 16-byte boundaries, for the 16-bit cost arrays that
// the vector forms of the stereo stages load with aligned instructions. Internal to dense stereo.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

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
// to be overwritten costs as much as a stage of the matching. Blocks of kMappedBytes or more are
// mapped pages of their own: freed, they go back to the system at once, where the heap of the
// thread that freed them would keep them for itself (matchers on several threads would each hold
// the largest block they ever had).
template <class T>
struct UninitializedAlignedAllocator : AlignedAllocator<T> {
    static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

    template <class U>
    struct rebind {
        using other = UninitializedAlignedAllocator<U>;
    };
    UninitializedAlignedAllocator() = default;
    template <class U>
    explicit UninitializedAlignedAllocator(const UninitializedAlignedAllocator<U>&) {}

    // Fails: std::bad_alloc as AlignedAllocator, or when no pages can be mapped.
    T* allocate(std::size_t n) {
#if defined(__unix__)
        if (n <= static_cast<std::size_t>(-1) / sizeof(T) && n * sizeof(T) >= kMappedBytes) {
            void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                throw std::bad_alloc();
            }
            return static_cast<T*>(p);  // page aligned
        }
#endif
        return AlignedAllocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
#if defined(__unix__)
        if (n * sizeof(T) >= kMappedBytes) {
            ::munmap(p, n * sizeof(T));
            return;
        }
#endif
        AlignedAllocator<T>::deallocate(p, n);
    }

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
