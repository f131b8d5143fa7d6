#include "image/processing/box_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image/processing/internal/vector_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORB_BOX_FILTER_SSE 1
#endif

namespace orb {

namespace {

// Largest value boxSumU16 writes.
constexpr int64_t kU16Max = 65535;

template <class T>
void copyImage(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t width,
               size_t height, size_t ch) {
    if (src == dst && srcStride == dstStride) {
        return;
    }
    for (size_t y = 0; y < height; ++y) {
        std::memmove(dst + y * dstStride, src + y * srcStride, width * ch * sizeof(T));
    }
}

// Window sums. T the element, R the one-dimensional sum (also the column accumulator).
template <class T, class R>
struct SumOp {
    using Row = R;

    // One-dimensional box sums of one row, per channel.
    void pass(const T* x, R* y, size_t width, size_t ch, size_t rx) const {
        for (size_t c = 0; c < ch; ++c) {
            const T* s = x + c;
            R* d = y + c;
            auto at = [&](size_t i) { return R(s[i * ch]); };
            // Window sum for position -1: rx + 1 copies of x0, then x0 … x(rx - 1).
            R sum = R(rx + 1) * at(0);
            for (size_t i = 0; i < rx; ++i) {
                sum += at(std::min(i, width - 1));
            }
            for (size_t i = 0; i < width; ++i) {
                const size_t enter = std::min(i + rx, width - 1);
                const size_t leave = i > rx ? i - rx - 1 : 0;
                sum += at(enter);
                sum -= at(leave);
                d[i * ch] = sum;
            }
        }
    }
};

// Minimum (Better = Less) or maximum (Better = Greater) over the window.
template <class T, class Better>
struct RankOp {
    using Row = T;
    Better better;

    void pass(const T* x, T* y, size_t width, size_t ch, size_t rx) const {
        for (size_t c = 0; c < ch; ++c) {
            const T* s = x + c;
            T* d = y + c;
            auto at = [&](size_t i) { return s[i * ch]; };
            T best = at(0);
            size_t pos = 0;
            // The first rx pixels; on ties the later position wins (it stays valid longer).
            for (size_t i = 1; i < std::min(rx, width); ++i) {
                if (!better(best, at(i))) {
                    best = at(i);
                    pos = i;
                }
            }
            for (size_t i = 0; i < width; ++i) {
                const size_t enter = i + rx;
                if (enter < width && (enter == 0 || !better(best, at(enter)))) {
                    best = at(enter);
                    pos = enter;
                }
                const size_t first = i > rx ? i - rx : 0;
                if (pos < first) {
                    const size_t last = std::min(width - 1, i + rx);
                    best = at(first);
                    pos = first;
                    for (size_t j = first + 1; j <= last; ++j) {
                        if (!better(best, at(j))) {
                            best = at(j);
                            pos = j;
                        }
                    }
                }
                d[i * ch] = best;
            }
        }
    }
};

// The argument checks shared by the box and rank filters. Returns false when the caller has
// nothing left to do: invalid arguments, or a window of one pixel or larger than the image, which
// copies the image through.
template <class T>
bool windowApplies(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t width,
                   size_t height, int channels, int kx, int ky) {
    if (kx < 1 || ky < 1 || kx % 2 == 0 || ky % 2 == 0 || src == nullptr || dst == nullptr ||
        channels < 1) {
        return false;
    }
    if ((kx == 1 && ky == 1) || width < static_cast<size_t>(kx) ||
        height < static_cast<size_t>(ky)) {
        copyImage(src, srcStride, dst, dstStride, width, height, static_cast<size_t>(channels));
        return false;
    }
    return true;
}

// The ky one-dimensional rows of the vertical window, top first, kept in a ring of ky rows of
// width * ch elements. Rows above the image repeat the first row (replicate at the top).
template <class R>
class WindowRows {
  public:
    template <class T, class Op>
    WindowRows(const Op& op, const T* src, size_t srcStride, size_t width, size_t ch, size_t rx,
               size_t ry, size_t k)
        : k_(k), n_(width * ch), ring_(k * n_), window_(k) {
        for (size_t s = 0; s < ry; ++s) {
            op.pass(src + s * srcStride, slot(s), width, ch, rx);
        }
        for (size_t j = 0; j <= ry; ++j) {
            window_[j] = slot(0);
        }
        for (size_t j = ry + 1; j < k; ++j) {
            window_[j] = slot(j - ry - 1);
        }
    }

    const R* operator[](size_t j) const { return window_[j]; }

    // Moves the window down for output row y: the top row leaves and source row y + ry enters at
    // the bottom; past the last source row the bottom row repeats (replicate at the bottom).
    template <class T, class Op>
    void advance(const Op& op, const T* src, size_t srcStride, size_t width, size_t height,
                 size_t ch, size_t rx, size_t ry, size_t y) {
        std::copy(window_.begin() + 1, window_.end(), window_.begin());
        if (y + ry < height) {
            R* fresh = slot(y + ry);
            op.pass(src + (y + ry) * srcStride, fresh, width, ch, rx);
            window_[k_ - 1] = fresh;
        }
    }

  private:
    R* slot(size_t sourceRow) { return ring_.data() + (sourceRow % k_) * n_; }

    size_t k_;
    size_t n_;
    std::vector<R> ring_;
    std::vector<const R*> window_;
};

// The common frame of the box filters: a ring of ky one-dimensional rows, ky window pointers and
// running column sums; `finish` turns a sum into an output element.
template <class T, class Op, class Finish>
void sumFilter(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t width,
               size_t height, int channels, int kx, int ky, const Op& op, Finish finish) {
    using R = typename Op::Row;
    if (!windowApplies(src, srcStride, dst, dstStride, width, height, channels, kx, ky)) {
        return;
    }
    const size_t ch = static_cast<size_t>(channels);
    const size_t rx = static_cast<size_t>(kx - 1) / 2, ry = static_cast<size_t>(ky - 1) / 2;
    const size_t n = width * ch;
    const size_t k = static_cast<size_t>(ky);
    WindowRows<R> window(op, src, srcStride, width, ch, rx, ry, k);
    std::vector<R> acc(n, R(0));
    for (size_t j = 0; j < k; ++j) {
        for (size_t e = 0; e < n; ++e) {
            acc[e] += window[j][e];
        }
    }
    for (size_t y = 0; y < height; ++y) {
        for (size_t e = 0; e < n; ++e) {
            acc[e] -= window[0][e];
        }
        window.advance(op, src, srcStride, width, height, ch, rx, ry, y);
        const R* last = window[k - 1];
        T* out = dst + y * dstStride;
        for (size_t e = 0; e < n; ++e) {
            acc[e] += last[e];
            out[e] = finish(acc[e]);
        }
    }
}

// The same frame for minimum and maximum: per element, the window row that holds the extreme.
template <class T, class Better>
void rankFilter(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t width,
                size_t height, int channels, int kx, int ky) {
    if (!windowApplies(src, srcStride, dst, dstStride, width, height, channels, kx, ky)) {
        return;
    }
    const size_t ch = static_cast<size_t>(channels);
    const size_t rx = static_cast<size_t>(kx - 1) / 2, ry = static_cast<size_t>(ky - 1) / 2;
    const RankOp<T, Better> op{};
    const Better better{};
    const size_t n = width * ch;
    const size_t k = static_cast<size_t>(ky);
    WindowRows<T> window(op, src, srcStride, width, ch, rx, ry, k);
    std::vector<uint32_t> index(n, 0);
    // Extreme over the window rows; a later row wins a tie.
    for (size_t e = 0; e < n; ++e) {
        uint32_t best = 0;
        for (size_t j = 1; j < k; ++j) {
            if (!better(window[best][e], window[j][e])) {
                best = static_cast<uint32_t>(j);
            }
        }
        index[e] = best;
    }
    for (size_t y = 0; y < height; ++y) {
        // Retire window row 0: indices move down; where the extreme left, rescan the rest.
        for (size_t e = 0; e < n; ++e) {
            if (index[e] > 0) {
                --index[e];
                continue;
            }
            uint32_t best = 0;
            for (size_t j = 2; j < k; ++j) {
                if (!better(window[best + 1][e], window[j][e])) {
                    best = static_cast<uint32_t>(j - 1);
                }
            }
            index[e] = best;
        }
        window.advance(op, src, srcStride, width, height, ch, rx, ry, y);
        const T* last = window[k - 1];
        T* out = dst + y * dstStride;
        for (size_t e = 0; e < n; ++e) {
            if (better(last[e], window[index[e]][e])) {
                index[e] = static_cast<uint32_t>(k - 1);
            }
            out[e] = window[index[e]][e];
        }
    }
}

struct Less {
    template <class T>
    bool operator()(const T& a, const T& b) const {
        return a < b;
    }
};
struct Greater {
    template <class T>
    bool operator()(const T& a, const T& b) const {
        return a > b;
    }
};

// --- Rank filters in constant time per pixel ------------------------------------------------
//
// The window extreme is the same value whichever of several equal samples supplies it, and for
// the same bits too, unless the equal samples are -0 and +0 (or NaN, which breaks the ordering):
// there the running filter above returns whichever its tie rules keep. A source free of -0 and
// NaN therefore gets the same result from any exact method, here one in constant time per pixel:
// rows by spans growing four- or twofold (window kx from two spans of the largest power of two
// not above kx), columns by van Herk / Gil-Werman blocks of ky rows (suffix extremes of one
// block, prefix extremes of the next). A source holding -0 or NaN takes the running filter.

#ifdef ORB_BOX_FILTER_SSE
// pick(a, b): the better of a and b, vector and scalar alike.
struct PickMinFloat {
    using T = float;
    using V = __m128;
    static constexpr size_t kLanes = 4;
    static T pick(T a, T b) { return a < b ? a : b; }
    static V load(const T* p) { return _mm_loadu_ps(p); }
    static void store(T* p, V v) { _mm_storeu_ps(p, v); }
    static V pick(V a, V b) { return _mm_min_ps(a, b); }
};
struct PickMaxFloat {
    using T = float;
    using V = __m128;
    static constexpr size_t kLanes = 4;
    static T pick(T a, T b) { return a > b ? a : b; }
    static V load(const T* p) { return _mm_loadu_ps(p); }
    static void store(T* p, V v) { _mm_storeu_ps(p, v); }
    static V pick(V a, V b) { return _mm_max_ps(a, b); }
};
// Unsigned 16-bit minimum from a saturating difference (SSE2 has no unsigned 16-bit minimum).
struct PickMinU16 {
    using T = uint16_t;
    using V = __m128i;
    static constexpr size_t kLanes = 8;
    static T pick(T a, T b) { return a < b ? a : b; }
    static V load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V pick(V a, V b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
};

// d[i] = pick(a[i], b[i]) for i < n (d may be a or b).
template <class P>
inline void pickRows(const typename P::T* a, const typename P::T* b, typename P::T* d, size_t n) {
    size_t i = 0;
    for (; i + P::kLanes <= n; i += P::kLanes) {
        P::store(d + i, P::pick(P::load(a + i), P::load(b + i)));
    }
    for (; i < n; ++i) {
        d[i] = P::pick(a[i], b[i]);
    }
}

// w[i] = extreme of w[i], w[i + d], w[i + 2d], w[i + 3d] for i < n, in place.
template <class P>
inline void pickFour(typename P::T* w, size_t d, size_t n) {
    size_t i = 0;
    for (; i + P::kLanes <= n; i += P::kLanes) {
        const typename P::V a = P::pick(P::load(w + i), P::load(w + i + d));
        const typename P::V b = P::pick(P::load(w + i + 2 * d), P::load(w + i + 3 * d));
        P::store(w + i, P::pick(a, b));
    }
    for (; i < n; ++i) {
        w[i] = P::pick(P::pick(w[i], w[i + d]), P::pick(w[i + 2 * d], w[i + 3 * d]));
    }
}

// True when the samples hold a value whose ties the running filter must settle (-0 or NaN).
template <class T>
inline bool needsRunningFilter(const T*, size_t) {
    return false;
}
// Copies n samples from p to copy (when not null) on the way.
template <class T>
inline bool needsRunningFilter(const T* p, size_t n, T* copy) {
    std::memcpy(copy, p, n * sizeof(T));
    return false;
}
inline bool needsRunningFilter(const float* p, size_t n, float* copy = nullptr) {
    const __m128i negativeZero = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128 bad = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(p + i);
        if (copy != nullptr) {
            _mm_storeu_ps(copy + i, v);
        }
        const __m128i zero = _mm_cmpeq_epi32(_mm_castps_si128(v), negativeZero);
        bad = _mm_or_ps(bad, _mm_or_ps(_mm_cmpunord_ps(v, v), _mm_castsi128_ps(zero)));
    }
    bool any = _mm_movemask_ps(bad) != 0;
    for (; i < n; ++i) {
        any |= std::isnan(p[i]) || (p[i] == 0.0f && std::signbit(p[i]));
        if (copy != nullptr) {
            copy[i] = p[i];
        }
    }
    return any;
}

// Row pass: the window extreme of every element of one row (n = width × ch elements) into out,
// using `work` (n + 2 × rx × ch elements). False when the row needs the running filter.
template <class P>
bool rankRow(const typename P::T* src, typename P::T* out, typename P::T* work, size_t width,
             size_t ch, size_t kx) {
    using T = typename P::T;
    const size_t rx = (kx - 1) / 2;
    const size_t n = width * ch;
    const size_t pad = rx * ch;
    if (needsRunningFilter(src, n, work + pad)) {
        return false;
    }
    // Replicated edge pixels are earlier or later copies of the edge sample: same value and
    // bits, so the window clipped to the row and the padded window agree.
    for (size_t i = 0; i < rx; ++i) {
        std::memcpy(work + i * ch, src, ch * sizeof(T));
        std::memcpy(work + pad + n + i * ch, src + n - ch, ch * sizeof(T));
    }
    const size_t length = n + 2 * pad;
    // work[i] becomes the extreme over `span` samples from i, four spans at a time while they
    // fit, else two; in place, since each element reads itself and later ones not yet updated.
    size_t span = 1;
    while (span * 4 <= kx) {
        pickFour<P>(work, span * ch, length - 3 * span * ch);
        span *= 4;
    }
    if (span * 2 <= kx) {
        const size_t offset = span * ch;
        pickRows<P>(work, work + offset, work, length - offset);
        span *= 2;
    }
    if (span == kx) {
        std::memcpy(out, work, n * sizeof(T));
    } else {
        pickRows<P>(work, work + (kx - span) * ch, out, n);
    }
    return true;
}

// The rank filter through rankRow and van Herk column blocks. False when a row needs the running
// filter; rows of dst may then have been written (the caller reruns it over all of them).
template <class P>
bool rankFilterBlocks(const typename P::T* src, size_t srcStride, typename P::T* dst,
                      size_t dstStride, size_t width, size_t height, size_t ch, size_t kx,
                      size_t ky) {
    using T = typename P::T;
    const size_t n = width * ch;
    const size_t ry = (ky - 1) / 2;
    const size_t k = ky;
    std::vector<T> work(n + (kx - 1) * ch);
    std::vector<T> store(2 * k * n + n);
    T* current = store.data();  // suffix extremes of the block holding the window's first row
    T* next = current + k * n;  // rows of the following block
    T* prefix = next + k * n;   // prefix extreme of the following block
    // Virtual row v is source row v - ry clamped to the image (replicate at top and bottom).
    auto rowOf = [&](size_t v) {
        const size_t r = v < ry ? 0 : std::min(v - ry, height - 1);
        return src + r * srcStride;
    };
    auto suffix = [&](T* rows) {
        for (size_t t = k - 1; t-- > 0;) {
            pickRows<P>(rows + t * n, rows + (t + 1) * n, rows + t * n, n);
        }
    };
    for (size_t t = 0; t < k; ++t) {
        if (!rankRow<P>(rowOf(t), current + t * n, work.data(), width, ch, kx)) {
            return false;
        }
    }
    suffix(current);
    // Output row y covers virtual rows y … y + k - 1.
    std::memcpy(dst, current, n * sizeof(T));
    for (size_t base = 0;; base += k) {
        for (size_t t = 0; t < k; ++t) {
            const size_t y = base + t + 1;
            if (y >= height) {
                return true;
            }
            T* row = next + t * n;
            if (!rankRow<P>(rowOf(base + k + t), row, work.data(), width, ch, kx)) {
                return false;
            }
            if (t == 0) {
                std::memcpy(prefix, row, n * sizeof(T));
            } else {
                pickRows<P>(prefix, row, prefix, n);
            }
            T* out = dst + y * dstStride;
            if (t + 1 < k) {
                pickRows<P>(current + (t + 1) * n, prefix, out, n);
            } else {
                std::memcpy(out, prefix, n * sizeof(T));
            }
        }
        if (base + k + 1 >= height) {
            return true;
        }
        suffix(next);
        std::swap(current, next);
    }
}

// True when the two images share memory.
template <class T>
bool overlaps(const T* a, size_t aStride, const T* b, size_t bStride, size_t n, size_t height) {
    const auto begin = [](const T* p) { return reinterpret_cast<uintptr_t>(p); };
    const auto end = [&](const T* p, size_t stride) {
        return reinterpret_cast<uintptr_t>(p + (height - 1) * stride + n);
    };
    return begin(a) < end(b, bStride) && begin(b) < end(a, aStride);
}
#else
struct PickMinFloat {
    using T = float;
};
struct PickMaxFloat {
    using T = float;
};
struct PickMinU16 {
    using T = uint16_t;
};
#endif

// The rank filter: the constant-time blocks when the vector loops are on, else (or for a source
// holding -0 or NaN) the running filter.
template <class P, class Better>
void rankFilterFast(const typename P::T* src, size_t srcStride, typename P::T* dst,
                    size_t dstStride, size_t width, size_t height, int channels, int kx, int ky) {
    using T = typename P::T;
    if (!windowApplies(src, srcStride, dst, dstStride, width, height, channels, kx, ky)) {
        return;
    }
#ifdef ORB_BOX_FILTER_SSE
    if (filterVectorPathsEnabled()) {
        const size_t ch = static_cast<size_t>(channels);
        const size_t n = width * ch;
        // In place, a -0 or NaN found halfway would leave the running filter a half-written
        // source: look for them first.
        bool clean = true;
        if (overlaps(src, srcStride, dst, dstStride, n, height)) {
            for (size_t y = 0; y < height && clean; ++y) {
                clean = !needsRunningFilter(src + y * srcStride, n);
            }
        }
        if (clean && rankFilterBlocks<P>(src, srcStride, dst, dstStride, width, height, ch,
                                         static_cast<size_t>(kx), static_cast<size_t>(ky))) {
            return;
        }
    }
#endif
    rankFilter<T, Better>(src, srcStride, dst, dstStride, width, height, channels, kx, ky);
}

#ifdef ORB_BOX_FILTER_SSE
// Window sums of floats with the running filter's operations and order, in vector lanes: the row
// pass runs four rows at once (two per double pair), each lane the plain loop's running sum of
// its row; the column pass runs two elements per double pair. dst may be src: output row y is
// written after the last read of source rows up to y; they are read at most 4 rows ahead.
void boxSumFloatVector(const float* src, size_t srcStride, float* dst, size_t dstStride,
                       size_t width, size_t height, size_t ch, size_t kx, size_t ky) {
    const size_t rx = (kx - 1) / 2, ry = (ky - 1) / 2;
    const size_t n = width * ch;
    constexpr size_t kBatch = 4;
    const size_t slots = ky + kBatch;
    std::vector<double> ring(slots * n);
    std::vector<double> acc(n, 0.0);
    auto sums = [&](size_t row) { return ring.data() + (row % slots) * n; };
    size_t computed = 0;
    // Row sums of source rows computed … computed + 3 (those inside the image).
    auto batch = [&]() {
        const float* rows[kBatch];
        double* outs[kBatch];
        for (size_t l = 0; l < kBatch; ++l) {
            const size_t r = std::min(computed + l, height - 1);
            rows[l] = src + r * srcStride;
            outs[l] = sums(r);
        }
        const __m128d count = _mm_set1_pd(double(rx + 1));
        auto load = [&](size_t l, size_t e) {
            return _mm_cvtps_pd(
                _mm_unpacklo_ps(_mm_load_ss(rows[l] + e), _mm_load_ss(rows[l + 1] + e)));
        };
        for (size_t c = 0; c < ch; ++c) {
            __m128d s01 = _mm_mul_pd(count, load(0, c));
            __m128d s23 = _mm_mul_pd(count, load(2, c));
            for (size_t i = 0; i < rx; ++i) {
                const size_t e = std::min(i, width - 1) * ch + c;
                s01 = _mm_add_pd(s01, load(0, e));
                s23 = _mm_add_pd(s23, load(2, e));
            }
            for (size_t i = 0; i < width; ++i) {
                const size_t enter = std::min(i + rx, width - 1) * ch + c;
                const size_t leave = (i > rx ? i - rx - 1 : 0) * ch + c;
                s01 = _mm_sub_pd(_mm_add_pd(s01, load(0, enter)), load(0, leave));
                s23 = _mm_sub_pd(_mm_add_pd(s23, load(2, enter)), load(2, leave));
                const size_t e = i * ch + c;
                // Lanes past the last row repeat it and store the same values into its slot.
                _mm_storel_pd(outs[0] + e, s01);
                _mm_storeh_pd(outs[1] + e, s01);
                _mm_storel_pd(outs[2] + e, s23);
                _mm_storeh_pd(outs[3] + e, s23);
            }
        }
        computed = std::min(height, computed + kBatch);
    };
    auto rowSums = [&](ptrdiff_t row) {
        const size_t r = row < 0 ? 0 : std::min(static_cast<size_t>(row), height - 1);
        while (computed <= r) {
            batch();
        }
        return static_cast<const double*>(sums(r));
    };
    const ptrdiff_t iry = static_cast<ptrdiff_t>(ry);
    for (size_t j = 0; j < ky; ++j) {
        const double* w = rowSums(static_cast<ptrdiff_t>(j) - 1 - iry);
        for (size_t e = 0; e < n; ++e) {
            acc[e] += w[e];
        }
    }
    for (size_t y = 0; y < height; ++y) {
        const ptrdiff_t iy = static_cast<ptrdiff_t>(y);
        const double* top = rowSums(iy - 1 - iry);
        const double* last = rowSums(iy + iry);
        float* out = dst + y * dstStride;
        double* a = acc.data();
        size_t e = 0;
        for (; e + 2 <= n; e += 2) {
            const __m128d v = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(a + e), _mm_loadu_pd(top + e)),
                                         _mm_loadu_pd(last + e));
            _mm_storeu_pd(a + e, v);
            _mm_storel_pi(reinterpret_cast<__m64*>(out + e), _mm_cvtpd_ps(v));
        }
        for (; e < n; ++e) {
            a[e] = a[e] - top[e] + last[e];
            out[e] = static_cast<float>(a[e]);
        }
    }
}
#endif

}  // namespace

void boxSumFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                 size_t height, int channels, int kx, int ky) {
#ifdef ORB_BOX_FILTER_SSE
    if (filterVectorPathsEnabled()) {
        if (windowApplies(src, srcStride, dst, dstStride, width, height, channels, kx, ky)) {
            boxSumFloatVector(src, srcStride, dst, dstStride, width, height,
                              static_cast<size_t>(channels), static_cast<size_t>(kx),
                              static_cast<size_t>(ky));
        }
        return;
    }
#endif
    sumFilter(src, srcStride, dst, dstStride, width, height, channels, kx, ky,
              SumOp<float, double>{}, [](double s) { return static_cast<float>(s); });
}

void boxSumInt(const int32_t* src, size_t srcStride, int32_t* dst, size_t dstStride, size_t width,
               size_t height, int channels, int kx, int ky) {
    // Unsigned arithmetic wraps where the caller's sums leave the 32-bit range, instead of
    // overflowing a signed integer.
    static_assert(sizeof(uint32_t) == sizeof(int32_t));
    sumFilter(reinterpret_cast<const uint32_t*>(src), srcStride, reinterpret_cast<uint32_t*>(dst),
              dstStride, width, height, channels, kx, ky, SumOp<uint32_t, uint32_t>{},
              [](uint32_t s) { return s; });
}

void boxSumU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride, size_t width,
               size_t height, int channels, int kx, int ky) {
    // 64-bit sums: 65535 × kx × ky exceeds 32 bits for windows of more than 65537 pixels.
    sumFilter(src, srcStride, dst, dstStride, width, height, channels, kx, ky,
              SumOp<uint16_t, int64_t>{},
              [](int64_t s) { return static_cast<uint16_t>(std::min(s, kU16Max)); });
}

void boxMeanU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
               size_t width, size_t height, int channels, int kx, int ky) {
    const double scale = 1.0 / (static_cast<double>(kx) * static_cast<double>(ky));
    sumFilter(src, srcStride, dst, dstStride, width, height, channels, kx, ky,
              SumOp<unsigned char, int64_t>{}, [scale](int64_t s) {
                  return static_cast<unsigned char>(static_cast<int>(double(s) * scale + 0.5));
              });
}

void minFilterFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, int kx, int ky) {
    rankFilterFast<PickMinFloat, Less>(src, srcStride, dst, dstStride, width, height, channels, kx,
                                       ky);
}

void maxFilterFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, int kx, int ky) {
    rankFilterFast<PickMaxFloat, Greater>(src, srcStride, dst, dstStride, width, height, channels,
                                          kx, ky);
}

void minFilterU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride,
                  size_t width, size_t height, int channels, int kx, int ky) {
    rankFilterFast<PickMinU16, Less>(src, srcStride, dst, dstStride, width, height, channels, kx,
                                     ky);
}

void minFilterRowInt(const int32_t* src, int32_t* dst, size_t width, int channels, int kx) {
    if (src == nullptr || dst == nullptr || kx < 1 || kx % 2 == 0 || channels < 1 || width == 0) {
        return;
    }
    RankOp<int32_t, Less>{}.pass(src, dst, width, static_cast<size_t>(channels),
                                 static_cast<size_t>(kx - 1) / 2);
}

void thresholdU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                 size_t width, size_t height, int threshold) {
    if (src == nullptr || dst == nullptr) {
        return;
    }
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = i > threshold ? 255 : 0;
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* s = src + y * srcStride;
        unsigned char* d = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
            d[x] = table[s[x]];
        }
    }
}

void adaptiveThresholdMeanU8(const unsigned char* src, size_t srcStride, unsigned char* dst,
                             size_t dstStride, size_t width, size_t height, int blockSize,
                             int offset) {
    if (blockSize < 0 || blockSize % 2 == 0 || src == nullptr || dst == nullptr) {
        return;
    }
    // The means go into the output, which the threshold then overwrites in place: no image of
    // means beside it, unless the output is the input.
    std::vector<unsigned char> means;
    unsigned char* mean = dst;
    size_t meanStride = dstStride;
    if (dst == src) {
        means.resize(width * height);
        mean = means.data();
        meanStride = width;
    }
    boxMeanU8(src, srcStride, mean, meanStride, width, height, 1, blockSize, blockSize);
    unsigned char table[768];
    for (int i = 0; i < 768; ++i) {
        table[i] = i - 255 > -offset ? 255 : 0;
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* s = src + y * srcStride;
        const unsigned char* m = mean + y * meanStride;
        unsigned char* d = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
            d[x] = table[int(s[x]) - int(m[x]) + 255];
        }
    }
}

}  // namespace orb
