#include "image/processing/separable_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/block_pool.h"
#include "image/processing/internal/clamp_index.h"
#include "image/processing/internal/free_deleter.h"
#include "image/processing/internal/vector_paths.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define ORB_SEPARABLE_SSE 1
#endif

namespace orb {

namespace {

// Floats per padded row of the intermediate image are a multiple of this, so that every
// intermediate row starts on a 16-byte boundary and whole vectors can be loaded aligned.
constexpr size_t kRowAlignFloats = 4;
// The row-pointer block is rounded up to this many bytes before the intermediate image starts.
constexpr size_t kPointerBlockAlign = 32;
// Images of fewer samples are filtered on the calling thread alone.
constexpr size_t kMinParallelSamples = 16384;
// Row blocks per thread of the parallel filter, so that a thread held up elsewhere delays little.
constexpr size_t kFilterBlocksPerThread = 4;
// Samples per row block of the in-place filter's passes: blocks are taken by whichever pool
// thread is free, so a thread preempted on a busy machine holds up one small block only.
constexpr size_t kInPlaceBlockSamples = size_t(1) << 15;

// --- Row pass -----------------------------------------------------------------------------

// Every tap's pixel index clamped separately: used when the row is shorter than the kernel.
void rowClamped(const float* x, float* out, size_t width, size_t ch, const float* k, int len) {
    const ptrdiff_t r = len / 2;
    for (size_t i = 0; i < width; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            float acc =
                k[0] * x[internal::clampIndex(static_cast<ptrdiff_t>(i) - r, width) * ch + c];
            for (ptrdiff_t j = 1; j < len; ++j) {
                acc += k[j] *
                       x[internal::clampIndex(static_cast<ptrdiff_t>(i) + j - r, width) * ch + c];
            }
            out[i * ch + c] = acc;
        }
    }
}

// One output of each kernel form at pixel i, channel c, with clamped tap positions (the border
// stretches). The arithmetic order is the one of the middle stretch.
inline float borderSample(const float* x, size_t width, size_t ch, size_t i, size_t c,
                          const float* k, int len, int kind) {
    const ptrdiff_t r = len / 2;
    const ptrdiff_t pi = static_cast<ptrdiff_t>(i);
    auto at = [&](ptrdiff_t p) { return x[internal::clampIndex(p, width) * ch + c]; };
    if (kind == kKernelGeneral) {
        float acc = k[0] * at(pi - r);
        for (ptrdiff_t j = 1; j < len; ++j) {
            acc += k[j] * at(pi + j - r);
        }
        return acc;
    }
    float acc = k[r] * at(pi);
    if (kind == kKernelSymmetric) {
        for (ptrdiff_t j = 1; j <= r; ++j) {
            acc += k[r + j] * (at(pi + j) + at(pi - j));
        }
    } else {
        for (ptrdiff_t j = 1; j <= r; ++j) {
            acc += k[r + j] * (at(pi + j) - at(pi - j));
        }
    }
    return acc;
}

// Middle stretch, elements [begin, end) of the interleaved row, no border tests: tap j of element
// e reads e + (j - r) × ch. Plain loop.
void middlePlain(const float* x, float* out, size_t begin, size_t end, size_t ch, const float* k,
                 int len, int kind) {
    const ptrdiff_t r = len / 2;
    const ptrdiff_t step = static_cast<ptrdiff_t>(ch);
    for (size_t e = begin; e < end; ++e) {
        const float* p = x + e;
        float acc;
        if (kind == kKernelGeneral) {
            acc = k[0] * p[-r * step];
            for (ptrdiff_t j = 1; j < len; ++j) {
                acc += k[j] * p[(j - r) * step];
            }
        } else if (kind == kKernelSymmetric) {
            acc = k[r] * p[0];
            for (ptrdiff_t j = 1; j <= r; ++j) {
                acc += k[r + j] * (p[j * step] + p[-j * step]);
            }
        } else {
            acc = k[r] * p[0];
            for (ptrdiff_t j = 1; j <= r; ++j) {
                acc += k[r + j] * (p[j * step] - p[-j * step]);
            }
        }
        out[e] = acc;
    }
}

#ifdef ORB_SEPARABLE_SSE
// The middle stretch with 4-wide vectors, eight elements per step; the same single-precision
// operations in the same order per element as middlePlain, so the results are identical.
template <int Kind>
size_t middleSseKind(const float* x, float* out, size_t begin, size_t end, size_t ch,
                     const float* k, int len) {
    const ptrdiff_t r = len / 2;
    const ptrdiff_t step = static_cast<ptrdiff_t>(ch);
    size_t e = begin;
    for (; e + 8 <= end; e += 8) {
        const float* p = x + e;
        __m128 a0, a1;
        if (Kind == kKernelGeneral) {
            const __m128 k0 = _mm_set1_ps(k[0]);
            a0 = _mm_mul_ps(k0, _mm_loadu_ps(p - r * step));
            a1 = _mm_mul_ps(k0, _mm_loadu_ps(p - r * step + 4));
            for (ptrdiff_t j = 1; j < len; ++j) {
                const __m128 kj = _mm_set1_ps(k[j]);
                const float* q = p + (j - r) * step;
                a0 = _mm_add_ps(a0, _mm_mul_ps(kj, _mm_loadu_ps(q)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(kj, _mm_loadu_ps(q + 4)));
            }
        } else {
            const __m128 kc = _mm_set1_ps(k[r]);
            a0 = _mm_mul_ps(kc, _mm_loadu_ps(p));
            a1 = _mm_mul_ps(kc, _mm_loadu_ps(p + 4));
            for (ptrdiff_t j = 1; j <= r; ++j) {
                const __m128 kj = _mm_set1_ps(k[r + j]);
                const float* u = p + j * step;
                const float* d = p - j * step;
                if (Kind == kKernelSymmetric) {
                    a0 = _mm_add_ps(a0,
                                    _mm_mul_ps(kj, _mm_add_ps(_mm_loadu_ps(u), _mm_loadu_ps(d))));
                    a1 = _mm_add_ps(
                        a1, _mm_mul_ps(kj, _mm_add_ps(_mm_loadu_ps(u + 4), _mm_loadu_ps(d + 4))));
                } else {
                    a0 = _mm_add_ps(a0,
                                    _mm_mul_ps(kj, _mm_sub_ps(_mm_loadu_ps(u), _mm_loadu_ps(d))));
                    a1 = _mm_add_ps(
                        a1, _mm_mul_ps(kj, _mm_sub_ps(_mm_loadu_ps(u + 4), _mm_loadu_ps(d + 4))));
                }
            }
        }
        _mm_storeu_ps(out + e, a0);
        _mm_storeu_ps(out + e + 4, a1);
    }
    return e;
}

// The middle stretch with 8-wide AVX vectors, sixteen elements per step: again the same
// operations in the same order per element (no fused multiply-add), so the same bits.
template <int Kind>
__attribute__((target("avx"))) size_t middleAvxKind(const float* x, float* out, size_t begin,
                                                    size_t end, size_t ch, const float* k,
                                                    int len) {
    const ptrdiff_t r = len / 2;
    const ptrdiff_t step = static_cast<ptrdiff_t>(ch);
    size_t e = begin;
    for (; e + 16 <= end; e += 16) {
        const float* p = x + e;
        __m256 a0, a1;
        if (Kind == kKernelGeneral) {
            const __m256 k0 = _mm256_set1_ps(k[0]);
            a0 = _mm256_mul_ps(k0, _mm256_loadu_ps(p - r * step));
            a1 = _mm256_mul_ps(k0, _mm256_loadu_ps(p - r * step + 8));
            for (ptrdiff_t j = 1; j < len; ++j) {
                const __m256 kj = _mm256_set1_ps(k[j]);
                const float* q = p + (j - r) * step;
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(kj, _mm256_loadu_ps(q)));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(kj, _mm256_loadu_ps(q + 8)));
            }
        } else {
            const __m256 kc = _mm256_set1_ps(k[r]);
            a0 = _mm256_mul_ps(kc, _mm256_loadu_ps(p));
            a1 = _mm256_mul_ps(kc, _mm256_loadu_ps(p + 8));
            for (ptrdiff_t j = 1; j <= r; ++j) {
                const __m256 kj = _mm256_set1_ps(k[r + j]);
                const float* u = p + j * step;
                const float* d = p - j * step;
                __m256 m0, m1;
                if (Kind == kKernelSymmetric) {
                    m0 = _mm256_add_ps(_mm256_loadu_ps(u), _mm256_loadu_ps(d));
                    m1 = _mm256_add_ps(_mm256_loadu_ps(u + 8), _mm256_loadu_ps(d + 8));
                } else {
                    m0 = _mm256_sub_ps(_mm256_loadu_ps(u), _mm256_loadu_ps(d));
                    m1 = _mm256_sub_ps(_mm256_loadu_ps(u + 8), _mm256_loadu_ps(d + 8));
                }
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(kj, m0));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(kj, m1));
            }
        }
        _mm256_storeu_ps(out + e, a0);
        _mm256_storeu_ps(out + e + 8, a1);
    }
    return e;
}

size_t middleSse(const float* x, float* out, size_t begin, size_t end, size_t ch, const float* k,
                 int len, int kind) {
    const bool avx = filterAvxPathsEnabled();
    switch (kind) {
        case kKernelSymmetric:
            if (avx) {
                begin = middleAvxKind<kKernelSymmetric>(x, out, begin, end, ch, k, len);
            }
            return middleSseKind<kKernelSymmetric>(x, out, begin, end, ch, k, len);
        case kKernelAntisymmetric:
            if (avx) {
                begin = middleAvxKind<kKernelAntisymmetric>(x, out, begin, end, ch, k, len);
            }
            return middleSseKind<kKernelAntisymmetric>(x, out, begin, end, ch, k, len);
        default:
            if (avx) {
                begin = middleAvxKind<kKernelGeneral>(x, out, begin, end, ch, k, len);
            }
            return middleSseKind<kKernelGeneral>(x, out, begin, end, ch, k, len);
    }
}
#endif

// The row pass proper; x and out must not overlap.
void filterSeparableRow(const float* x, float* out, size_t width, size_t ch, const float* k,
                        int len, int kind, bool vector) {
    if (width == 0 || ch == 0) {
        return;
    }
    const size_t r = static_cast<size_t>(len / 2);
    if (width < static_cast<size_t>(len)) {
        rowClamped(x, out, width, ch, k, len);
        return;
    }
    for (size_t i = 0; i < r; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            out[i * ch + c] = borderSample(x, width, ch, i, c, k, len, kind);
        }
    }
    size_t begin = r * ch;
    const size_t end = (width - r) * ch;
#ifdef ORB_SEPARABLE_SSE
    if (vector) {
        begin = middleSse(x, out, begin, end, ch, k, len, kind);
    }
#else
    (void)vector;
#endif
    middlePlain(x, out, begin, end, ch, k, len, kind);
    for (size_t i = width - r; i < width; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            out[i * ch + c] = borderSample(x, width, ch, i, c, k, len, kind);
        }
    }
}

// --- Column pass --------------------------------------------------------------------------

// Plain column pass: each product summed into a double, rounded once.
void columnsPlain(const float* const* rows, float* out, size_t n, const float* k, int len,
                  int kind) {
    const int r = len / 2;
    size_t x = 0;
    auto one = [&](size_t i) {
        double acc;
        if (kind == kKernelGeneral) {
            acc = 0.0;
            for (int j = 0; j < len; ++j) {
                acc += static_cast<double>(k[j]) * rows[j][i];
            }
        } else {
            acc = static_cast<double>(k[r]) * rows[r][i];
            for (int j = 1; j <= r; ++j) {
                const double a = rows[r + j][i];
                const double b = rows[r - j][i];
                acc += static_cast<double>(k[r + j]) * (kind == kKernelSymmetric ? a + b : a - b);
            }
        }
        return static_cast<float>(acc);
    };
    for (; x + 4 <= n; x += 4) {
        const float v0 = one(x), v1 = one(x + 1), v2 = one(x + 2), v3 = one(x + 3);
        out[x] = v0;
        out[x + 1] = v1;
        out[x + 2] = v2;
        out[x + 3] = v3;
    }
    for (; x < n; ++x) {
        out[x] = one(x);
    }
}

// The single-precision column pass without vectors: per column the same operations in the same
// order as the SSE pass below, so the two give bit-identical results. It serves the vector flag
// when SSE is unavailable or switched off (setFilterVectorPathsEnabled).
void columnsSingle(const float* const* rows, float* out, size_t n, const float* k, int len,
                   int kind) {
    const int r = len / 2;
    for (size_t x = 0; x < n; ++x) {
        float acc;
        if (kind == kKernelGeneral) {
            acc = k[0] * rows[0][x];
            for (int j = 1; j < len; ++j) {
                acc += k[j] * rows[j][x];
            }
        } else {
            acc = k[r] * rows[r][x];
            for (int j = 1; j <= r; ++j) {
                const float a = rows[r + j][x];
                const float b = rows[r - j][x];
                acc += k[r + j] * (kind == kKernelSymmetric ? a + b : a - b);
            }
        }
        out[x] = acc;
    }
}

#ifdef ORB_SEPARABLE_SSE
// The four columns at u and d of two rows mirrored about the kernel centre: their sum for a
// symmetric kernel, their difference (u - d) for an antisymmetric one. Both 16-byte aligned.
template <int Kind>
inline __m128 mirroredPair(const float* u, const float* d) {
    const __m128 a = _mm_load_ps(u);
    const __m128 b = _mm_load_ps(d);
    if constexpr (Kind == kKernelSymmetric) {
        return _mm_add_ps(a, b);
    } else {
        return _mm_sub_ps(a, b);
    }
}

// One vector of four columns at x; intermediate rows are 16-byte aligned and x a multiple of 4.
template <int Kind>
inline __m128 columnVector(const float* const* rows, size_t x, const float* k, int len) {
    const int r = len / 2;
    if (Kind == kKernelGeneral) {
        __m128 acc = _mm_mul_ps(_mm_set1_ps(k[0]), _mm_load_ps(rows[0] + x));
        for (int j = 1; j < len; ++j) {
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(k[j]), _mm_load_ps(rows[j] + x)));
        }
        return acc;
    }
    __m128 acc = _mm_mul_ps(_mm_set1_ps(k[r]), _mm_load_ps(rows[r] + x));
    for (int j = 1; j <= r; ++j) {
        const __m128 s = mirroredPair<Kind>(rows[r + j] + x, rows[r - j] + x);
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(k[r + j]), s));
    }
    return acc;
}

// Columns [x, n) with 4-wide vectors (x a multiple of 4).
template <int Kind>
void columnsSseKind(const float* const* rows, float* out, size_t n, const float* k, int len,
                    size_t x) {
    const int r = len / 2;
    if (Kind == kKernelGeneral) {
        for (; x + 16 <= n; x += 16) {
            __m128 k0 = _mm_set1_ps(k[0]);
            __m128 a0 = _mm_mul_ps(k0, _mm_load_ps(rows[0] + x));
            __m128 a1 = _mm_mul_ps(k0, _mm_load_ps(rows[0] + x + 4));
            __m128 a2 = _mm_mul_ps(k0, _mm_load_ps(rows[0] + x + 8));
            __m128 a3 = _mm_mul_ps(k0, _mm_load_ps(rows[0] + x + 12));
            for (int j = 1; j < len; ++j) {
                const __m128 kj = _mm_set1_ps(k[j]);
                const float* p = rows[j] + x;
                a0 = _mm_add_ps(a0, _mm_mul_ps(kj, _mm_load_ps(p)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(kj, _mm_load_ps(p + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(kj, _mm_load_ps(p + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(kj, _mm_load_ps(p + 12)));
            }
            _mm_storeu_ps(out + x, a0);
            _mm_storeu_ps(out + x + 4, a1);
            _mm_storeu_ps(out + x + 8, a2);
            _mm_storeu_ps(out + x + 12, a3);
        }
    } else {
        for (; x + 16 <= n; x += 16) {
            const __m128 kc = _mm_set1_ps(k[r]);
            const float* c = rows[r] + x;
            __m128 a0 = _mm_mul_ps(kc, _mm_load_ps(c));
            __m128 a1 = _mm_mul_ps(kc, _mm_load_ps(c + 4));
            __m128 a2 = _mm_mul_ps(kc, _mm_load_ps(c + 8));
            __m128 a3 = _mm_mul_ps(kc, _mm_load_ps(c + 12));
            for (int j = 1; j <= r; ++j) {
                const __m128 kj = _mm_set1_ps(k[r + j]);
                const float* u = rows[r + j] + x;
                const float* d = rows[r - j] + x;
                a0 = _mm_add_ps(a0, _mm_mul_ps(kj, mirroredPair<Kind>(u, d)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(kj, mirroredPair<Kind>(u + 4, d + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(kj, mirroredPair<Kind>(u + 8, d + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(kj, mirroredPair<Kind>(u + 12, d + 12)));
            }
            _mm_storeu_ps(out + x, a0);
            _mm_storeu_ps(out + x + 4, a1);
            _mm_storeu_ps(out + x + 8, a2);
            _mm_storeu_ps(out + x + 12, a3);
        }
    }
    for (; x + 4 <= n; x += 4) {
        _mm_storeu_ps(out + x, columnVector<Kind>(rows, x, k, len));
    }
    // The last columns: the padded intermediate row has room for one more whole vector, whose
    // padding lanes are computed and dropped.
    if (x < n) {
        alignas(16) float tail[4];
        _mm_store_ps(tail, columnVector<Kind>(rows, x, k, len));
        for (size_t i = 0; x + i < n; ++i) {
            out[x + i] = tail[i];
        }
    }
}

// The leading multiple of 16 columns with 8-wide AVX vectors, the same operations in the same
// order per column as the SSE loop; returns how many columns it did.
template <int Kind>
__attribute__((target("avx"))) size_t columnsAvxKind(const float* const* rows, float* out, size_t n,
                                                     const float* k, int len) {
    const int r = len / 2;
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256 a0, a1;
        if (Kind == kKernelGeneral) {
            const __m256 k0 = _mm256_set1_ps(k[0]);
            a0 = _mm256_mul_ps(k0, _mm256_loadu_ps(rows[0] + x));
            a1 = _mm256_mul_ps(k0, _mm256_loadu_ps(rows[0] + x + 8));
            for (int j = 1; j < len; ++j) {
                const __m256 kj = _mm256_set1_ps(k[j]);
                const float* p = rows[j] + x;
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(kj, _mm256_loadu_ps(p)));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(kj, _mm256_loadu_ps(p + 8)));
            }
        } else {
            const __m256 kc = _mm256_set1_ps(k[r]);
            const float* c = rows[r] + x;
            a0 = _mm256_mul_ps(kc, _mm256_loadu_ps(c));
            a1 = _mm256_mul_ps(kc, _mm256_loadu_ps(c + 8));
            for (int j = 1; j <= r; ++j) {
                const __m256 kj = _mm256_set1_ps(k[r + j]);
                const float* u = rows[r + j] + x;
                const float* d = rows[r - j] + x;
                __m256 m0, m1;
                if (Kind == kKernelSymmetric) {
                    m0 = _mm256_add_ps(_mm256_loadu_ps(u), _mm256_loadu_ps(d));
                    m1 = _mm256_add_ps(_mm256_loadu_ps(u + 8), _mm256_loadu_ps(d + 8));
                } else {
                    m0 = _mm256_sub_ps(_mm256_loadu_ps(u), _mm256_loadu_ps(d));
                    m1 = _mm256_sub_ps(_mm256_loadu_ps(u + 8), _mm256_loadu_ps(d + 8));
                }
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(kj, m0));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(kj, m1));
            }
        }
        _mm256_storeu_ps(out + x, a0);
        _mm256_storeu_ps(out + x + 8, a1);
    }
    return x;
}

void columnsSse(const float* const* rows, float* out, size_t n, const float* k, int len, int kind) {
    const bool avx = filterAvxPathsEnabled();
    switch (kind) {
        case kKernelSymmetric:
            columnsSseKind<kKernelSymmetric>(
                rows, out, n, k, len,
                avx ? columnsAvxKind<kKernelSymmetric>(rows, out, n, k, len) : 0);
            break;
        case kKernelAntisymmetric:
            columnsSseKind<kKernelAntisymmetric>(
                rows, out, n, k, len,
                avx ? columnsAvxKind<kKernelAntisymmetric>(rows, out, n, k, len) : 0);
            break;
        default:
            columnsSseKind<kKernelGeneral>(
                rows, out, n, k, len,
                avx ? columnsAvxKind<kKernelGeneral>(rows, out, n, k, len) : 0);
            break;
    }
}
#endif

// One destination row of the column pass from the columnLength intermediate rows around it.
inline void columnRow(const float* const* rows, float* out, size_t n, const float* k, int len,
                      int kind, bool singleColumns, bool sseColumns) {
#ifdef ORB_SEPARABLE_SSE
    if (sseColumns) {
        columnsSse(rows, out, n, k, len, kind);
        return;
    }
#else
    (void)sseColumns;
#endif
    if (singleColumns) {
        columnsSingle(rows, out, n, k, len, kind);
    } else {
        columnsPlain(rows, out, n, k, len, kind);
    }
}

// Multiplies with overflow detection; false when a × b does not fit in size_t.
bool mulFits(size_t a, size_t b, size_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

// The filter for a destination apart from the source: the rows are cut into blocks (one on a
// single thread, a few per thread otherwise), and each block runs the row pass into a ring of
// columnLength intermediate rows just ahead of its column pass. The ring stays in the cache and
// the blocks need no barrier between the passes; a block recomputes the columnLength - 1
// intermediate rows it shares with its neighbours. Same operations per sample as the whole-image
// passes, so the same bits.
int filterStreaming(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, size_t ch, size_t rowElements, size_t padded,
                    const float* rowKernel, int rowLength, const float* columnKernel,
                    int columnLength, int useVectorColumns, size_t maxThreads, bool team) {
    const size_t len = static_cast<size_t>(columnLength);
    const size_t threads = team ? maxThreads : 1;
    size_t ringFloats = 0, allFloats = 0, allBytes = 0;
    if (!mulFits(padded, len, ringFloats) || !mulFits(ringFloats, threads, allFloats) ||
        !mulFits(allFloats, sizeof(float), allBytes)) {
        return 0;
    }
    std::unique_ptr<void, internal::FreeDeleter> block(std::aligned_alloc(16, allBytes));
    std::unique_ptr<const float*[]> pointers(new (std::nothrow) const float*[len * threads]);
    if (!block || !pointers) {
        return 0;
    }
    const int rowKind = classifySeparableKernel(rowKernel, rowLength);
    const int columnKind = classifySeparableKernel(columnKernel, columnLength);
    const bool rowVector = filterVectorPathsEnabled();
    const bool singleColumns = useVectorColumns != 0;
    const bool sseColumns = singleColumns && rowVector;
    const size_t r = len / 2;
    // Blocks of at least 4 × columnLength rows keep the recomputed rows a small share.
    const size_t wanted =
        team ? std::max<size_t>(1, std::min(threads * kFilterBlocksPerThread, height / (4 * len)))
             : 1;
    const size_t blockRows = (height + wanted - 1) / wanted;
    const size_t blocks = (height + blockRows - 1) / blockRows;
    // The library's pool rather than an OpenMP team: its idle threads sleep instead of spinning,
    // and a late thread takes fewer blocks instead of holding up the call. Slot < threads.
    internal::runBlocks(blocks, static_cast<int>(threads), [&](size_t b, int slot) {
        const size_t thread = static_cast<size_t>(slot);
        float* ring = static_cast<float*>(block.get()) + thread * ringFloats;
        const float** rows = pointers.get() + thread * len;
        const size_t y0 = b * blockRows;
        const size_t y1 = std::min(height, y0 + blockRows);
        // Intermediate row i lives in slot i % len: the rows a destination row reads are at
        // most len consecutive ones, and a slot is refilled only once its row is out of reach.
        size_t next = y0 > r ? y0 - r : 0;
        for (size_t y = y0; y < y1; ++y) {
            for (const size_t last = std::min(y + r, height - 1); next <= last; ++next) {
                float* row = ring + (next % len) * padded;
                filterSeparableRow(src + next * srcStride, row, width, ch, rowKernel, rowLength,
                                   rowKind, rowVector);
                // Defined padding, so the vector column pass never computes with stray bits.
                std::fill(row + rowElements, row + padded, 0.0f);
            }
            for (size_t j = 0; j < len; ++j) {
                const size_t i = internal::clampIndex(
                    static_cast<ptrdiff_t>(y + j) - static_cast<ptrdiff_t>(r), height);
                rows[j] = ring + (i % len) * padded;
            }
            columnRow(rows, dst + y * dstStride, rowElements, columnKernel, columnLength,
                      columnKind, singleColumns, sseColumns);
        }
    });
    return 1;
}

int filterImage(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                size_t height, int channels, const float* rowKernel, int rowLength,
                const float* columnKernel, int columnLength, int useVectorColumns, bool parallel) {
    if (rowLength < 1 || rowLength % 2 == 0 || columnLength < 1 || columnLength % 2 == 0) {
        return 0;
    }
    if (width == 0 || height == 0) {
        return 1;
    }
    if (src == nullptr || dst == nullptr || rowKernel == nullptr || columnKernel == nullptr ||
        channels < 1) {
        return 0;
    }
    const size_t ch = static_cast<size_t>(channels);
    size_t rowElements = 0;
    if (!mulFits(width, ch, rowElements) || srcStride < rowElements || dstStride < rowElements ||
        rowElements > SIZE_MAX - kRowAlignFloats) {
        return 0;
    }
    const int rowKind = classifySeparableKernel(rowKernel, rowLength);
    const int columnKind = classifySeparableKernel(columnKernel, columnLength);

    const size_t maxThreads = parallel ? static_cast<size_t>(internal::loopThreads()) : 1;
    const size_t padded = (rowElements + kRowAlignFloats - 1) / kRowAlignFloats * kRowAlignFloats;
    const auto address = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
    if (!(address(dst) < address(src + (height - 1) * srcStride + rowElements) &&
          address(src) < address(dst + (height - 1) * dstStride + rowElements))) {
        return filterStreaming(src, srcStride, dst, dstStride, width, height, ch, rowElements,
                               padded, rowKernel, rowLength, columnKernel, columnLength,
                               useVectorColumns, maxThreads,
                               parallel && rowElements * height >= kMinParallelSamples);
    }
    size_t pointerBytes = 0, imageFloats = 0, imageBytes = 0;
    if (!mulFits(static_cast<size_t>(columnLength) * sizeof(float*), maxThreads, pointerBytes) ||
        !mulFits(padded, height, imageFloats) || !mulFits(imageFloats, sizeof(float), imageBytes)) {
        return 0;
    }
    pointerBytes =
        (pointerBytes + kPointerBlockAlign - 1) / kPointerBlockAlign * kPointerBlockAlign;
    if (imageBytes > SIZE_MAX - pointerBytes) {
        return 0;
    }
    std::unique_ptr<void, internal::FreeDeleter> block(
        std::aligned_alloc(16, pointerBytes + imageBytes));
    if (!block) {
        return 0;
    }
    auto* pointers = static_cast<const float**>(block.get());
    float* inter =
        reinterpret_cast<float*>(static_cast<unsigned char*>(block.get()) + pointerBytes);

    // The flag selects single-precision column sums; SSE computes them when available and not
    // switched off, the plain twin otherwise (same bits either way).
    const bool vectorPaths = filterVectorPathsEnabled();
    const bool rowVector = vectorPaths;
    const bool singleColumns = useVectorColumns != 0;
#ifdef ORB_SEPARABLE_SSE
    const bool sseColumns = singleColumns && vectorPaths;
#endif
    const int r = columnLength / 2;

    // Small images stay on the calling thread: waking the pool would cost more than the work.
    const bool team = parallel && rowElements * height >= kMinParallelSamples;
    const int threads = team ? static_cast<int>(maxThreads) : 1;
    const size_t blockRows =
        team ? std::max<size_t>(1, kInPlaceBlockSamples / std::max<size_t>(1, rowElements))
             : height;
    const size_t blocks = (height + blockRows - 1) / blockRows;
    internal::runBlocks(blocks, threads, [&](size_t b, int) {
        const size_t y1 = std::min(height, (b + 1) * blockRows);
        for (size_t y = b * blockRows; y < y1; ++y) {
            float* row = inter + y * padded;
            filterSeparableRow(src + y * srcStride, row, width, ch, rowKernel, rowLength, rowKind,
                               rowVector);
            // Defined padding, so the vector column pass never computes with stray bits.
            std::fill(row + rowElements, row + padded, 0.0f);
        }
    });
    // runBlocks has returned, so the intermediate image is complete before any destination row
    // is written, which is what lets dst be src.
    internal::runBlocks(blocks, threads, [&](size_t b, int slot) {
        const float** rows =
            pointers + static_cast<size_t>(slot) * static_cast<size_t>(columnLength);
        const size_t y1 = std::min(height, (b + 1) * blockRows);
        for (size_t y = b * blockRows; y < y1; ++y) {
            for (int j = 0; j < columnLength; ++j) {
                rows[j] = inter +
                          internal::clampIndex(static_cast<ptrdiff_t>(y) + j - r, height) * padded;
            }
            float* out = dst + y * dstStride;
#ifdef ORB_SEPARABLE_SSE
            if (sseColumns) {
                columnsSse(rows, out, rowElements, columnKernel, columnLength, columnKind);
                continue;
            }
#endif
            if (singleColumns) {
                columnsSingle(rows, out, rowElements, columnKernel, columnLength, columnKind);
            } else {
                columnsPlain(rows, out, rowElements, columnKernel, columnLength, columnKind);
            }
        }
    });
    return 1;
}

}  // namespace

int classifySeparableKernel(const float* kernel, int length) {
    const int r = length / 2;
    bool symmetric = true;
    for (int k = 1; k <= r && symmetric; ++k) {
        symmetric = kernel[r + k] == kernel[r - k];
    }
    if (symmetric) {
        return kKernelSymmetric;
    }
    for (int k = 1; k <= r; ++k) {
        if (!(kernel[r + k] == -kernel[r - k])) {
            return kKernelGeneral;
        }
    }
    return kKernelAntisymmetric;
}

int separableFilter(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, const float* rowKernel, int rowLength,
                    const float* columnKernel, int columnLength, int useVectorColumns) {
    return filterImage(src, srcStride, dst, dstStride, width, height, channels, rowKernel,
                       rowLength, columnKernel, columnLength, useVectorColumns, true);
}

int separableFilterSerial(const float* src, size_t srcStride, float* dst, size_t dstStride,
                          size_t width, size_t height, int channels, const float* rowKernel,
                          int rowLength, const float* columnKernel, int columnLength,
                          int useVectorColumns) {
    return filterImage(src, srcStride, dst, dstStride, width, height, channels, rowKernel,
                       rowLength, columnKernel, columnLength, useVectorColumns, false);
}

void convolveRow(const float* src, float* dst, size_t length, const float* kernel,
                 int kernelLength) {
    if (src == nullptr || dst == nullptr || kernel == nullptr || kernelLength < 1 ||
        kernelLength % 2 == 0 || length == 0) {
        return;
    }
    // Overlapping rows: filter from a copy, so every output reads original inputs only.
    std::vector<float> copy;
    const bool overlap = dst < src + length && src < dst + length;
    if (overlap) {
        copy.assign(src, src + length);
        src = copy.data();
    }
    filterSeparableRow(src, dst, length, 1, kernel, kernelLength, kKernelGeneral,
                       filterVectorPathsEnabled());
}

void separableFilterRow(const float* src, float* dst, size_t width, int channels,
                        const float* kernel, int length, int kind, bool vector) {
    if (src == nullptr || dst == nullptr || kernel == nullptr || channels < 1 || length < 1 ||
        length % 2 == 0) {
        return;
    }
    filterSeparableRow(src, dst, width, static_cast<size_t>(channels), kernel, length, kind,
                       vector && filterVectorPathsEnabled());
}

}  // namespace orb
