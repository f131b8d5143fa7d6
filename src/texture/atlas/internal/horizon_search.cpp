#include "texture/atlas/internal/horizon_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orb::internal {

HorizonSums::HorizonSums(const std::vector<double>& horizon) : running(horizon.size() + 1, 0.0) {
    for (std::size_t c = 0; c < horizon.size(); ++c) {
        running[c + 1] = running[c] + horizon[c];
        magnitude += std::abs(horizon[c]);
    }
}

namespace {

// What the search of one profile reads, and the profile's own sums.
struct SearchInput {
    const double* horizon;
    const double* running;
    const double* bottom;
    const double* top;
    std::int64_t nc;
    std::int64_t offsets;  // columns - nc + 1
    double limit;
    double topSum = 0.0, topAbs = 0.0, bottomMax = -DBL_MAX;
    double horizonAbs = 0.0;
    double slack = 0.0;  // relative width of the bounds' margin below the exact sums
};

// The height a chart's profile sits at over a window of the horizon: the largest of 0 and every
// column's horizon less the chart's bottom there. A maximum is exact in any order, so it is taken
// two columns at a time in two running maxima.
[[gnu::always_inline]] inline double windowHeight(const double* horizon, const double* bottom,
                                                  std::int64_t nc) {
    double m = 0.0;
    std::int64_t j = 0;
#if defined(__x86_64__)
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (; j + 4 <= nc; j += 4) {
        a = _mm_max_pd(a, _mm_sub_pd(_mm_loadu_pd(horizon + j), _mm_loadu_pd(bottom + j)));
        b = _mm_max_pd(b, _mm_sub_pd(_mm_loadu_pd(horizon + j + 2), _mm_loadu_pd(bottom + j + 2)));
    }
    a = _mm_max_pd(a, b);
    m = std::max(_mm_cvtsd_f64(a), _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)));
#endif
    for (; j < nc; ++j) {
        m = std::max(m, horizon[j] - bottom[j]);
    }
    // The maxima started at +0, so a window whose columns are all at or below 0 gives +0, as a
    // running maximum from 0 does.
    return m > 0.0 ? m : 0.0;
}

// The bound of the cost at offset o for a profile that sits at least `low` high; infinite when
// that is already above the limit. Both forms of the search compute it in this order.
[[gnu::always_inline]] inline double costBound(const SearchInput& in, std::int64_t o, double low) {
    const double window = in.running[o + in.nc] - in.running[o];
    return in.topSum + double(in.nc) * low * (1.0 - in.slack) - window -
           in.slack * (in.topAbs + double(in.nc) * low + in.horizonAbs);
}

// Offset o, whose first bound could beat `best`: its exact height, then the same bound at that
// height (few offsets pass it once the height is known), then its exact sum.
[[gnu::always_inline]] inline void tryOffset(const SearchInput& in, std::int64_t o,
                                             HorizonPlacement& best) {
    const double y = windowHeight(in.horizon + o, in.bottom, in.nc);
    if (!(y <= in.limit) || costBound(in, o, y) >= best.cost) {
        return;
    }
    double cost = 0.0;
    for (std::int64_t j = 0; j < in.nc; ++j) {
        cost += in.top[j] + y - in.horizon[o + j];
    }
    if (cost < best.cost) {
        best = {cost, o, y};
    }
}

// The first bound at offset o from the window's highest horizon: never above the exact height,
// which is at least the highest horizon less the highest chart bottom.
[[gnu::always_inline]] inline double firstBound(const SearchInput& in, std::int64_t o,
                                                double highest) {
    const double low = std::max(0.0, highest - in.bottomMax);
    return low > in.limit ? HUGE_VAL : costBound(in, o, low);
}

// Each window's highest horizon into `out`, from maxima running forwards and backwards within
// blocks of the window's width: two passes whatever the width.
void windowMaxima(const SearchInput& in, std::vector<double>& out) {
    thread_local std::vector<double> forward, backward;
    const std::int64_t columns = in.offsets + in.nc - 1, nc = in.nc;
    forward.resize(std::size_t(columns));
    backward.resize(std::size_t(columns));
    const double* h = in.horizon;
    for (std::int64_t block = 0; block < columns; block += nc) {
        const std::int64_t end = std::min(block + nc, columns);
        forward[block] = h[block];
        for (std::int64_t c = block + 1; c < end; ++c) {
            forward[c] = std::max(forward[c - 1], h[c]);
        }
        backward[end - 1] = h[end - 1];
        for (std::int64_t c = end - 2; c >= block; --c) {
            backward[c] = std::max(backward[c + 1], h[c]);
        }
    }
    out.resize(std::size_t(in.offsets));
    for (std::int64_t o = 0; o < in.offsets; ++o) {
        out[o] = std::max(backward[o], forward[o + nc - 1]);
    }
}

void searchPlain(const SearchInput& in, const std::vector<double>& maxima, HorizonPlacement& best) {
    for (std::int64_t o = 0; o < in.offsets; ++o) {
        if (!(firstBound(in, o, maxima[o]) >= best.cost)) {
            tryOffset(in, o, best);
        }
    }
}

#if defined(__x86_64__)
// Profiles this narrow take each window's highest horizon straight from the horizon.
constexpr std::int64_t kDirectMaximumColumns = 8;

// The plain search four offsets at a time: the same operations in the same order on each lane
// (no fused multiply-adds), so the same bounds to the bit; lanes that could beat the best so far
// go through tryOffset in offset order, each against the best as the ones before left it.
[[gnu::target("avx2")]] void searchAvx2(const SearchInput& in, const double* maxima,
                                        HorizonPlacement& best) {
    const __m256d zero = _mm256_setzero_pd(), bottomMax = _mm256_set1_pd(in.bottomMax),
                  limit = _mm256_set1_pd(in.limit), infinite = _mm256_set1_pd(HUGE_VAL),
                  nc = _mm256_set1_pd(double(in.nc)), shrink = _mm256_set1_pd(1.0 - in.slack),
                  topSum = _mm256_set1_pd(in.topSum), topAbs = _mm256_set1_pd(in.topAbs),
                  horizonAbs = _mm256_set1_pd(in.horizonAbs), slack = _mm256_set1_pd(in.slack);
    const double* h = in.horizon;
    std::int64_t o = 0;
    for (; o + 4 <= in.offsets; o += 4) {
        __m256d highest;
        if (maxima != nullptr) {
            highest = _mm256_loadu_pd(maxima + o);
        } else {
            highest = _mm256_loadu_pd(h + o);
            for (std::int64_t j = 1; j < in.nc; ++j) {
                highest = _mm256_max_pd(highest, _mm256_loadu_pd(h + o + j));
            }
        }
        // max(d, 0) is d where d > 0, else +0: std::max(0.0, d).
        const __m256d low = _mm256_max_pd(_mm256_sub_pd(highest, bottomMax), zero);
        const __m256d window =
            _mm256_sub_pd(_mm256_loadu_pd(in.running + o + in.nc), _mm256_loadu_pd(in.running + o));
        const __m256d scaled = _mm256_mul_pd(nc, low);
        const __m256d near =
            _mm256_sub_pd(_mm256_add_pd(topSum, _mm256_mul_pd(scaled, shrink)), window);
        const __m256d margin =
            _mm256_mul_pd(slack, _mm256_add_pd(_mm256_add_pd(topAbs, scaled), horizonAbs));
        const __m256d bound = _mm256_blendv_pd(_mm256_sub_pd(near, margin), infinite,
                                               _mm256_cmp_pd(low, limit, _CMP_GT_OQ));
        const __m256d open = _mm256_cmp_pd(bound, _mm256_set1_pd(best.cost), _CMP_NGE_UQ);
        if (_mm256_movemask_pd(open) != 0) {
            alignas(32) double bounds[4];
            _mm256_store_pd(bounds, bound);
            for (int k = 0; k < 4; ++k) {
                if (!(bounds[k] >= best.cost)) {
                    tryOffset(in, o + k, best);
                }
            }
        }
    }
    for (; o < in.offsets; ++o) {
        double highest = h[o];
        for (std::int64_t j = 1; j < in.nc; ++j) {
            highest = std::max(highest, h[o + j]);
        }
        if (!(firstBound(in, o, maxima != nullptr ? maxima[o] : highest) >= best.cost)) {
            tryOffset(in, o, best);
        }
    }
}
#endif

}  // namespace

HorizonPlacement bestHorizonOffset(const std::vector<double>& horizon, const HorizonSums& sums,
                                   const std::vector<double>& bottom,
                                   const std::vector<double>& top, double limit,
                                   HorizonSearchForm form) {
    HorizonPlacement best;
    const auto nc = std::int64_t(bottom.size());
    const auto columns = std::int64_t(horizon.size());
    if (nc == 0 || nc > columns) {
        return best;
    }
    SearchInput in{
        horizon.data(), sums.running.data(), bottom.data(), top.data(), nc, columns - nc + 1,
        limit};
    for (std::int64_t j = 0; j < nc; ++j) {
        in.topSum += top[j], in.topAbs += std::abs(top[j]);
        in.bottomMax = std::max(in.bottomMax, bottom[j]);
    }
    in.horizonAbs = sums.magnitude;
    in.slack = 8.0 * double(nc + columns + 8) * DBL_EPSILON;
    thread_local std::vector<double> maxima;
#if defined(__x86_64__)
    if (form == HorizonSearchForm::fastest && __builtin_cpu_supports("avx2")) {
        const bool direct = nc <= kDirectMaximumColumns;
        if (!direct) {
            windowMaxima(in, maxima);
        }
        searchAvx2(in, direct ? nullptr : maxima.data(), best);
        return best;
    }
#endif
    windowMaxima(in, maxima);
    searchPlain(in, maxima, best);
    return best;
}

double leastCostBound(const std::vector<double>& bottom, const std::vector<double>& top,
                      const HorizonSums& sums, double limit) {
    // Every column's term top + y - horizon is at least top - bottom, since the profile's height
    // y is at least horizon - bottom there; the margin covers the rounding of both sums with the
    // height at most the limit, as the search's bounds do.
    const auto nc = std::int64_t(bottom.size());
    const auto columns = std::int64_t(sums.running.size()) - 1;
    double area = 0.0, magnitude = 0.0;
    for (std::int64_t j = 0; j < nc; ++j) {
        area += top[j] - bottom[j];
        magnitude += std::abs(top[j]) + std::abs(bottom[j]);
    }
    const double slack = 8.0 * double(nc + columns + 8) * DBL_EPSILON;
    return area - slack * (magnitude + double(nc) * std::abs(limit) + sums.magnitude);
}

}  // namespace orb::internal
