#pragma once

// One step of the semi-global path recurrence, in every form the processor may offer. Internal
// to dense stereo; exposed here so that the tests can hold each form against the plain one.

#include <cstdint>

namespace orb::internal {

enum class SgForm { scalar, sse2, ssse3, sse41, avx2 };

// The best form for a cpuFeatures() mask and a disparity count: the vector forms need a count
// that is a multiple of 8, the AVX2 form (kCpuAvx in the mask and AVX2 on this processor) one of
// 16; it gives the SSE4.1 form's results.
SgForm sgChooseForm(int features, std::int64_t ndisp);

// With L' = previous (the previous pixel's n path costs) and m' = prevMin their minimum, writes
// L(d) = c(d) + min(L'(d), L'(d - 1) + p1, L'(d + 1) + p1, m' + penalty) - m' (terms outside
// [0, n) take no part) to path, which is either previous itself or an array that does not overlap
// it, adds L to sums and returns the minimum of L (0 when n is 0).
// The scalar form works in 32 bits and saturates stored values at 65535; the SSE2 and SSSE3 forms
// saturate at 32767, the SSE4.1 and AVX2 forms at 65535; all agree while no value exceeds 32767.
// Vector forms need n to be a multiple of their width (sgChooseForm) and the processor's support
// (the caller's to check).
int sgPathStep(SgForm form, const std::uint16_t* c, const std::uint16_t* previous, int prevMin,
               std::int64_t n, int p1, int penalty, std::uint16_t* path, std::uint16_t* sums);

// The step of one form as a function, for loops that take many steps of the form they chose once:
// the same results as sgPathStep with that form, without its choice at every step (the path
// step is called once per pixel and direction, and the choice's frame cost about a twentieth of
// the step's own time).
using SgStep = int (*)(const std::uint16_t* c, const std::uint16_t* previous, int prevMin,
                       std::int64_t n, int p1, int penalty, std::uint16_t* path,
                       std::uint16_t* sums);
SgStep sgStepOf(SgForm form);

// The same in place: path holds L' on entry and L on return.
inline int sgPathStep(SgForm form, const std::uint16_t* c, std::uint16_t* path, int prevMin,
                      std::int64_t n, int p1, int penalty, std::uint16_t* sums) {
    return sgPathStep(form, c, path, prevMin, n, p1, penalty, path, sums);
}

}  // namespace orb::internal
