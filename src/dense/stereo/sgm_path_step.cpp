/*
 * Computes one step of a cost path: each disparity takes the cheapest of four moves from the
 * previous costs, adds its own cost, and the result also goes into a running sum. The step exists
 * as scalar code, three narrower vector forms built from one shared body, and a 256-bit form
 * written out here. sgChooseForm picks a form from the CPU features and disparity count, and
 * sgStepOf or sgPathStep then carries it out. Neither of those checks the form again, so it must
 * suit both the processor and n.
 */
#include "dense/stereo/internal/sgm_path_step.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "foundation/cpu_features.h"

namespace orb::internal {

// Each form's functions carry their instruction set's target attribute themselves (SG_TARGET):
// clang ignores GCC's target pragma.
namespace sg_sse2 {
// The body is included once per namespace so that the three sgStepVector functions can coexist;
// the macros are undefined after each inclusion so that the next can set its own values.
#define SG_UNSIGNED 0
#define SG_ALIGNR 0
#define SG_TARGET
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
#undef SG_TARGET
}  // namespace sg_sse2

namespace sg_ssse3 {
#define SG_UNSIGNED 0
#define SG_ALIGNR 1
#define SG_TARGET __attribute__((target("ssse3")))
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
#undef SG_TARGET
}  // namespace sg_ssse3

namespace sg_sse41 {
#define SG_UNSIGNED 1
#define SG_ALIGNR 1
#define SG_TARGET __attribute__((target("sse4.1")))
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
#undef SG_TARGET
}  // namespace sg_sse41

// The SSE4.1 form's operations on 16 disparities at a time: the neighbour lanes cross the two
// 128-bit halves through a permutation first.
#define SG_TARGET __attribute__((target("avx2")))
namespace sg_avx2 {

// The byte shift works within each 128-bit half, so the permutation supplies the lane missing from
// each: before's upper half gives before[15] to lane 0, and cur's lower half gives cur[7] to lane
// 8.
SG_TARGET inline __m256i sgLaneUp(__m256i cur, __m256i before) {
    // Lane k takes cur[k - 1]; lane 0 takes before[15].
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(before, cur, 0x21), 14);
}

SG_TARGET inline __m256i sgLaneDown(__m256i cur, __m256i after) {
    // Lane k takes cur[k + 1]; lane 15 takes after[0].
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, after, 0x21), cur, 2);
}

// v clamped into [0, 65535] in every lane.
SG_TARGET inline __m256i sgLanes(int v) {
    // Without the clamp a penalty of 70000 would wrap to 4464 and become cheap.
    return _mm256_set1_epi16(static_cast<short>(std::clamp(v, 0, 65535)));
}

SG_TARGET inline __m256i sgLoad(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SG_TARGET inline void sgStore(std::uint16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Works in whole blocks, so n must be a multiple of 16: with n = 24 the second block would touch
// entries 16 to 31. Results equal sgStepScalar's while the penalties are not negative and prevMin
// is no larger than any previous entry; otherwise the subtraction stops at 0 here but goes
// negative there.
SG_TARGET int sgStepVector(const std::uint16_t* c, const std::uint16_t* previous, int prevMin,
                           std::int64_t n, int p1, int penalty, std::uint16_t* path,
                           std::uint16_t* sums) {
    // 65535 stands for a missing neighbour: the saturating add of smallStep leaves it at 65535, so
    // it cannot undercut a real candidate.
    const __m256i none = _mm256_set1_epi16(-1);
    const __m256i previousMin = sgLanes(prevMin);
    const __m256i smallStep = sgLanes(p1);
    const __m256i largeStep = sgLanes(penalty);
    __m256i minimum = none;
    __m256i before = none;
    __m256i cur = _mm256_subs_epu16(sgLoad(previous), previousMin);
    for (std::int64_t j = 0; j < n; j += 16) {
        const __m256i next =
            j + 16 < n ? _mm256_subs_epu16(sgLoad(previous + j + 16), previousMin) : none;
        const __m256i left = _mm256_adds_epu16(sgLaneUp(cur, before), smallStep);
        const __m256i right = _mm256_adds_epu16(sgLaneDown(cur, next), smallStep);
        const __m256i best =
            _mm256_min_epu16(_mm256_min_epu16(cur, left), _mm256_min_epu16(right, largeStep));
        const __m256i value = _mm256_adds_epu16(best, sgLoad(c + j));
        sgStore(path + j, value);
        sgStore(sums + j, _mm256_adds_epu16(sgLoad(sums + j), value));
        minimum = _mm256_min_epu16(minimum, value);
        before = cur;
        cur = next;
    }
    if (n == 0) {
        return 0;
    }
    // _mm_minpos_epu16 searches eight lanes, so the two halves are folded together first; it
    // leaves the minimum in lane 0.
    const __m128i half =
        _mm_min_epu16(_mm256_castsi256_si128(minimum), _mm256_extracti128_si256(minimum, 1));
    return _mm_extract_epi16(_mm_minpos_epu16(half), 0);
}

}  // namespace sg_avx2
#undef SG_TARGET

namespace {

// Example: previous {10, 4, 9}, prevMin 4, p1 3, penalty 8 and c {5, 1, 2} give adjusted costs {6,
// 0, 5}, best moves {3, 0, 3}, path {8, 1, 5} and the return value 1.
int sgStepScalar(const std::uint16_t* c, const std::uint16_t* previous, int prevMin, std::int64_t n,
                 int p1, int penalty, std::uint16_t* path, std::uint16_t* sums) {
    constexpr int kAbsent = 1 << 29;  // a neighbour outside the range: never the minimum
    int before = kAbsent;
    int minimum = n > 0 ? 65535 : 0;
    for (std::int64_t d = 0; d < n; ++d) {
        const int cur = int{previous[d]} - prevMin;
        const int right = d + 1 < n ? int{previous[d + 1]} - prevMin : kAbsent;
        const int best = std::min(std::min(cur, before + p1), std::min(right + p1, penalty));
        const int value = std::min(65535, best + int{c[d]});
        path[d] = static_cast<std::uint16_t>(value);
        sums[d] = static_cast<std::uint16_t>(std::min(65535, int{sums[d]} + value));
        minimum = std::min(minimum, value);
        before = cur;
    }
    return minimum;
}

}  // namespace

// With every feature present, 32 disparities get AVX2, 24 get SSE4.1 because 24 is no multiple of
// 16, and 20 get the scalar form.
SgForm sgChooseForm(int features, std::int64_t ndisp) {
    if (ndisp % 8 != 0 || (features & kCpuSse2) == 0) {
        return SgForm::scalar;
    }
    // AVX2 comes with SSE4.1 on every processor that has it; the mask's kCpuAvx lets a caller
    // (a test) ask for the narrower forms.
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (ndisp % 16 == 0 && avx2 && (features & kCpuAvx) != 0 && (features & kCpuSse41) != 0) {
        return SgForm::avx2;
    }
    if ((features & kCpuSse41) != 0) {
        return SgForm::sse41;
    }
    if ((features & kCpuSsse3) != 0) {
        return SgForm::ssse3;
    }
    return SgForm::sse2;
}

SgStep sgStepOf(SgForm form) {
    switch (form) {
        case SgForm::sse2:
            return sg_sse2::sgStepVector;
        case SgForm::ssse3:
            return sg_ssse3::sgStepVector;
        case SgForm::sse41:
            return sg_sse41::sgStepVector;
        case SgForm::avx2:
            return sg_avx2::sgStepVector;
        case SgForm::scalar:
            break;
    }
    return sgStepScalar;
}

// Repeats the mapping of sgStepOf with direct calls, so a new form has to be added to both
// switches; a form without a case falls through to the scalar step.
int sgPathStep(SgForm form, const std::uint16_t* c, const std::uint16_t* previous, int prevMin,
               std::int64_t n, int p1, int penalty, std::uint16_t* path, std::uint16_t* sums) {
    switch (form) {
        case SgForm::sse2:
            return sg_sse2::sgStepVector(c, previous, prevMin, n, p1, penalty, path, sums);
        case SgForm::ssse3:
            return sg_ssse3::sgStepVector(c, previous, prevMin, n, p1, penalty, path, sums);
        case SgForm::sse41:
            return sg_sse41::sgStepVector(c, previous, prevMin, n, p1, penalty, path, sums);
        case SgForm::avx2:
            return sg_avx2::sgStepVector(c, previous, prevMin, n, p1, penalty, path, sums);
        case SgForm::scalar:
            break;
    }
    return sgStepScalar(c, previous, prevMin, n, p1, penalty, path, sums);
}

}  // namespace orb::internal
