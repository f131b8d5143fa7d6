#pragma once

// Vectors of doubles in the compiler's vector extension, for position kernels written once and
// compiled for several register widths: a function with the target attribute of a width
// instantiates the kernel with its lane count (2 for SSE2, 4 for AVX, 8 for AVX-512) and the
// compiler emits that width's instructions. The operations are IEEE operations lane by lane, and
// the build never fuses a multiply and an add (-ffp-contract=off), so each lane rounds exactly as
// the scalar code with the same operations in the same order. Internal to the warps.

#include <cstddef>
#include <cstring>

#include "foundation/cpu_features.h"

namespace orb::internal {

// A bit of the `features` masks the warps pass around, above cpuFeatures()'s eight: AVX2 and
// AVX-512 (F, BW, VL and DQ) usable, the 512-bit register state saved by the operating system.
inline constexpr int kAvx512 = 0x100;

// cpuFeatures() with kAvx512 added where the processor and the operating system allow it.
// Detected once per process; any thread.
int vectorFeatures();

template <int L>
struct Lanes {
    static_assert(L == 2 || L == 4 || L == 8);
    typedef double V __attribute__((vector_size(8 * L)));
    // Lane masks, as comparisons give them: all ones or zero.
    typedef long M __attribute__((vector_size(8 * L)));
    static_assert(sizeof(long) == sizeof(double), "a mask lane per double lane");
};

// The lanes first, first + 1, ..., first + L - 1 (exact for integers below 2^53).
template <int L>
[[gnu::always_inline]] inline typename Lanes<L>::V laneSequence(double first) {
    typename Lanes<L>::V v;
    for (int k = 0; k < L; ++k) {
        v[k] = first + k;
    }
    return v;
}

// True when any lane of the mask is set.
template <int L>
[[gnu::always_inline]] inline bool anyLane(typename Lanes<L>::M m) {
    long any = 0;
    for (int k = 0; k < L; ++k) {
        any |= m[k];
    }
    return any != 0;
}

// a where the mask is set, b elsewhere. Bit operations rather than the vector conditional, which
// GCC may compile into a branch per lane.
template <int L>
[[gnu::always_inline]] inline typename Lanes<L>::V selectLanes(typename Lanes<L>::M mask,
                                                               typename Lanes<L>::V a,
                                                               typename Lanes<L>::V b) {
    using V = typename Lanes<L>::V;
    using M = typename Lanes<L>::M;
    return reinterpret_cast<V>((reinterpret_cast<M>(a) & mask) | (reinterpret_cast<M>(b) & ~mask));
}

// Writes (u0, v0, u1, v1, ...) to xy[0 .. 2L).
template <int L>
[[gnu::always_inline]] inline void storeInterleaved(typename Lanes<L>::V u, typename Lanes<L>::V v,
                                                    double* xy) {
    typename Lanes<L>::V first, second;
    if constexpr (L == 2) {
        first = __builtin_shufflevector(u, v, 0, 2);
        second = __builtin_shufflevector(u, v, 1, 3);
    } else if constexpr (L == 4) {
        first = __builtin_shufflevector(u, v, 0, 4, 1, 5);
        second = __builtin_shufflevector(u, v, 2, 6, 3, 7);
    } else {
        first = __builtin_shufflevector(u, v, 0, 8, 1, 9, 2, 10, 3, 11);
        second = __builtin_shufflevector(u, v, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    std::memcpy(xy, &first, sizeof first);
    std::memcpy(xy + L, &second, sizeof second);
}

}  // namespace orb::internal
