#include "image/processing/distance_transform.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#ifdef __SSE__
#include <xmmintrin.h>
#endif

#include "foundation/block_pool.h"

namespace orb {

namespace {

// Columns are gathered this many at a time into contiguous lines, so that the column pass reads
// whole cache lines instead of one float per row per column.
constexpr size_t kColumnBatch = 16;
// Cells one thread should have before another is woken, half a millisecond or more on one core
// (the Euclidean transform takes some 11 ns per cell, the city-block one some 4 ns): smaller
// grids are transformed on the calling thread. The results are the same either way.
constexpr size_t kCellsPerThread = size_t(1) << 16;
constexpr size_t kCityBlockCellsPerThread = size_t(1) << 17;
// Chunks of the parallel passes: strips of columns (whole batches) and row blocks per thread.
constexpr size_t kStripColumns = 4 * kColumnBatch;
constexpr size_t kRowBlocksPerThread = 8;

// Scratch of one thread: the lines of a column batch, and the envelope of one line (its values,
// boundaries and parabola positions).
struct Scratch {
    std::vector<float> lines;
    std::vector<float> f;
    std::vector<float> z;
    std::vector<int32_t> v;
};

bool makeScratch(std::vector<Scratch>& scratch, size_t threads, size_t width, size_t height) {
    const size_t n = std::max(width, height);
    try {
        scratch.resize(threads);
        for (Scratch& s : scratch) {
            s.lines.resize(kColumnBatch * height);
            s.f.resize(n);
            s.z.resize(n + 1);
            s.v.resize(n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The squared transform of one contiguous line of n samples, in place.
void transformLine(float* line, size_t n, Scratch& s) {
    if (n < 2) {
        return;
    }
    float* f = s.f.data();
    float* z = s.z.data();
    int32_t* v = s.v.data();
    std::copy(line, line + n, f);
    const float end = static_cast<float>(n) + 1.0f;
    // Lower envelope; -1 and n + 1 stand for the infinite boundaries.
    size_t k = 1;
    v[0] = 0;
    z[0] = -1.0f;
    z[1] = end;
    for (size_t q = 1; q < n; ++q) {
        const float fq = f[q];
        const float fqf = static_cast<float>(q);
        float s_ = 0.0f;
        while (k > 0) {
            const int32_t h = v[k - 1];
            const float hf = static_cast<float>(h);
            s_ = ((fq - f[h]) / (fqf - hf) + (hf + fqf)) * 0.5f;
            if (z[k - 1] < s_) {
                break;
            }
            --k;
        }
        v[k] = static_cast<int32_t>(q);
        z[k] = s_;
        ++k;
        z[k] = end;
    }
    // Evaluate.
    size_t j = 0;
    for (size_t x = 0; x < n; ++x) {
        const float xf = static_cast<float>(x);
        while (j + 1 < k && z[j + 1] < xf) {
            ++j;
        }
        const float d = xf - static_cast<float>(v[j]);
        line[x] = d * d + f[v[j]];
    }
}

float* rowAt(float* grid, size_t strideBytes, size_t y) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(grid) + y * strideBytes);
}

// Columns [x0, x1): gathered a batch at a time, transformed, scattered back.
void transformColumns(float* grid, size_t strideBytes, size_t height, size_t x0, size_t x1,
                      Scratch& s) {
    for (size_t bx = x0; bx < x1; bx += kColumnBatch) {
        const size_t nb = std::min(kColumnBatch, x1 - bx);
        float* lines = s.lines.data();
        size_t y = 0;
#ifdef __SSE__
        // Four rows by four columns at a time, transposed in registers.
        if (nb % 4 == 0) {
            for (; y + 4 <= height; y += 4) {
                const float* r0 = rowAt(grid, strideBytes, y) + bx;
                const float* r1 = rowAt(grid, strideBytes, y + 1) + bx;
                const float* r2 = rowAt(grid, strideBytes, y + 2) + bx;
                const float* r3 = rowAt(grid, strideBytes, y + 3) + bx;
                for (size_t i = 0; i < nb; i += 4) {
                    __m128 a = _mm_loadu_ps(r0 + i), b = _mm_loadu_ps(r1 + i);
                    __m128 c = _mm_loadu_ps(r2 + i), d = _mm_loadu_ps(r3 + i);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    _mm_storeu_ps(lines + i * height + y, a);
                    _mm_storeu_ps(lines + (i + 1) * height + y, b);
                    _mm_storeu_ps(lines + (i + 2) * height + y, c);
                    _mm_storeu_ps(lines + (i + 3) * height + y, d);
                }
            }
        }
#endif
        for (; y < height; ++y) {
            const float* row = rowAt(grid, strideBytes, y) + bx;
            for (size_t i = 0; i < nb; ++i) {
                lines[i * height + y] = row[i];
            }
        }
        for (size_t i = 0; i < nb; ++i) {
            transformLine(lines + i * height, height, s);
        }
        y = 0;
#ifdef __SSE__
        if (nb % 4 == 0) {
            for (; y + 4 <= height; y += 4) {
                float* r0 = rowAt(grid, strideBytes, y) + bx;
                float* r1 = rowAt(grid, strideBytes, y + 1) + bx;
                float* r2 = rowAt(grid, strideBytes, y + 2) + bx;
                float* r3 = rowAt(grid, strideBytes, y + 3) + bx;
                for (size_t i = 0; i < nb; i += 4) {
                    __m128 a = _mm_loadu_ps(lines + i * height + y);
                    __m128 b = _mm_loadu_ps(lines + (i + 1) * height + y);
                    __m128 c = _mm_loadu_ps(lines + (i + 2) * height + y);
                    __m128 d = _mm_loadu_ps(lines + (i + 3) * height + y);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    _mm_storeu_ps(r0 + i, a);
                    _mm_storeu_ps(r1 + i, b);
                    _mm_storeu_ps(r2 + i, c);
                    _mm_storeu_ps(r3 + i, d);
                }
            }
        }
#endif
        for (; y < height; ++y) {
            float* row = rowAt(grid, strideBytes, y) + bx;
            for (size_t i = 0; i < nb; ++i) {
                row[i] = lines[i * height + y];
            }
        }
    }
}

int transform(float* grid, size_t strideBytes, size_t width, size_t height, bool parallel) {
    if (grid == nullptr) {
        return 0;
    }
    if (width == 0 || height == 0) {
        return 1;
    }
    // On the library's pool, one thread per share of work (none woken for a small grid).
    const int threads = parallel ? internal::threadsForWork(width * height, kCellsPerThread,
                                                            internal::loopThreads())
                                 : 1;
    std::vector<Scratch> scratch;
    if (!makeScratch(scratch, static_cast<size_t>(threads), width, height)) {
        return 0;
    }
    // Both passes hand out small chunks (column strips, then row blocks) as threads come free,
    // so that a thread held up elsewhere delays little; every column and row is transformed
    // alone, so the result does not depend on the split.
    const size_t strips = (width + kStripColumns - 1) / kStripColumns;
    internal::runBlocks(strips, threads, [&](size_t c, int slot) {
        const size_t x0 = c * kStripColumns;
        transformColumns(grid, strideBytes, height, x0, std::min(width, x0 + kStripColumns),
                         scratch[static_cast<size_t>(slot)]);
    });
    // runBlocks has returned, so the column pass is complete before any row is read.
    const size_t blockRows =
        std::max<size_t>(1, height / (static_cast<size_t>(threads) * kRowBlocksPerThread));
    internal::runRowBlocks(height, blockRows, threads, [&](size_t y0, size_t y1, int slot) {
        for (size_t y = y0; y < y1; ++y) {
            transformLine(rowAt(grid, strideBytes, y), width, scratch[static_cast<size_t>(slot)]);
        }
    });
    return 1;
}

}  // namespace

int distanceTransform(float* grid, size_t strideBytes, size_t width, size_t height) {
    return transform(grid, strideBytes, width, height, true);
}

int distanceTransformSerial(float* grid, size_t strideBytes, size_t width, size_t height) {
    return transform(grid, strideBytes, width, height, false);
}

int cityBlockDistanceTransform(float* grid, size_t strideBytes, size_t width, size_t height) {
    if (grid == nullptr) {
        return 0;
    }
    if (width == 0 || height == 0) {
        return 1;
    }
    // On the library's pool, one thread per share of work (none woken for a small grid).
    const int threads =
        internal::threadsForWork(width * height, kCityBlockCellsPerThread, internal::loopThreads());
    // Columns: strips of columns, each swept row by row (the same per-column recurrence, with
    // whole rows of the strip in step). Every column is swept alone, and then every row, so the
    // result does not depend on the split.
    const size_t stripColumns = threads > 1 ? kStripColumns : width;
    const size_t strips = (width + stripColumns - 1) / stripColumns;
    internal::runBlocks(strips, threads, [&](size_t strip, int) {
        const size_t x0 = strip * stripColumns, x1 = std::min(width, x0 + stripColumns);
        for (size_t y = 1; y < height; ++y) {
            const float* above = rowAt(grid, strideBytes, y - 1);
            float* row = rowAt(grid, strideBytes, y);
            for (size_t x = x0; x < x1; ++x) {
                row[x] = std::min(row[x], above[x] + 1.0f);
            }
        }
        for (size_t y = height - 1; y-- > 0;) {
            const float* below = rowAt(grid, strideBytes, y + 1);
            float* row = rowAt(grid, strideBytes, y);
            for (size_t x = x0; x < x1; ++x) {
                row[x] = std::min(row[x], below[x] + 1.0f);
            }
        }
    });
    const size_t blockRows =
        threads > 1 ? std::max<size_t>(1, height / (size_t(threads) * kRowBlocksPerThread))
                    : height;
    internal::runRowBlocks(height, blockRows, threads, [&](size_t y0, size_t y1, int) {
        for (size_t y = y0; y < y1; ++y) {
            float* row = rowAt(grid, strideBytes, y);
            for (size_t x = 1; x < width; ++x) {
                row[x] = std::min(row[x], row[x - 1] + 1.0f);
            }
            for (size_t x = width - 1; x-- > 0;) {
                row[x] = std::min(row[x], row[x + 1] + 1.0f);
            }
        }
    });
    return 1;
}

}  // namespace orb
