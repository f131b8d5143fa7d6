#include "dense/stereo/internal/sgm_path_step.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "foundation/cpu_features.h"

namespace orb::internal {

namespace sg_sse2 {
#define SG_UNSIGNED 0
#define SG_ALIGNR 0
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
}  // namespace sg_sse2

#pragma GCC push_options
#pragma GCC target("ssse3")
namespace sg_ssse3 {
#define SG_UNSIGNED 0
#define SG_ALIGNR 1
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
}  // namespace sg_ssse3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("sse4.1")
namespace sg_sse41 {
#define SG_UNSIGNED 1
#define SG_ALIGNR 1
#include "dense/stereo/internal/sgm_path_step_vector.inc"
#undef SG_UNSIGNED
#undef SG_ALIGNR
}  // namespace sg_sse41
#pragma GCC pop_options

namespace {

int sgStepScalar(const std::uint16_t* c, std::uint16_t* path, int prevMin, std::int64_t n, int p1,
                 int penalty, std::uint16_t* sums) {
    constexpr int kAbsent = 1 << 29;  // a neighbour outside the range: never the minimum
    int before = kAbsent;
    int minimum = n > 0 ? 65535 : 0;
    for (std::int64_t d = 0; d < n; ++d) {
        const int cur = int{path[d]} - prevMin;
        const int right = d + 1 < n ? int{path[d + 1]} - prevMin : kAbsent;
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

SgForm sgChooseForm(int features, std::int64_t ndisp) {
    if (ndisp % 8 != 0 || (features & kCpuSse2) == 0) {
        return SgForm::scalar;
    }
    if ((features & kCpuSse41) != 0) {
        return SgForm::sse41;
    }
    if ((features & kCpuSsse3) != 0) {
        return SgForm::ssse3;
    }
    return SgForm::sse2;
}

int sgPathStep(SgForm form, const std::uint16_t* c, std::uint16_t* path, int prevMin,
               std::int64_t n, int p1, int penalty, std::uint16_t* sums) {
    switch (form) {
        case SgForm::sse2:
            return sg_sse2::sgStepVector(c, path, prevMin, n, p1, penalty, sums);
        case SgForm::ssse3:
            return sg_ssse3::sgStepVector(c, path, prevMin, n, p1, penalty, sums);
        case SgForm::sse41:
            return sg_sse41::sgStepVector(c, path, prevMin, n, p1, penalty, sums);
        case SgForm::scalar:
            break;
    }
    return sgStepScalar(c, path, prevMin, n, p1, penalty, sums);
}

}  // namespace orb::internal
