#include "image/processing/edges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "foundation/block_pool.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// tan 22.5° and tan 67.5° - tan 22.5° scaled by 2^15, for the integer direction test.
constexpr int kTan22Q15 = 13573;
constexpr int kTan67Q15 = 79109;
constexpr int kDirectionShift = 15;
// tan 22.5° for the single-precision direction test.
constexpr float kTan22 = 0.41421357f;
// Map values of the Canny working map.
constexpr unsigned char kCandidate = 0;
constexpr unsigned char kNotEdge = 1;
constexpr unsigned char kEdge = 2;
// Edge value of the output map.
constexpr unsigned char kEdgeOut = 255;
// Row blocks per thread of the parallel Canny stages.
constexpr size_t kEdgeBlocksPerThread = 4;
// Work one thread should have before another is woken, about half a millisecond on one core
// (the derivatives take some 0.3 ns per element, Canny some 6 ns per pixel): smaller images run
// on the calling thread alone.
constexpr size_t kDerivativeElementsPerThread = size_t(1) << 21;
constexpr size_t kCannyPixelsPerThread = size_t(1) << 17;
// Elements per row block of the parallel derivative.
constexpr size_t kDerivativeBlockElements = size_t(1) << 16;

// Which 3 × 3 kernel a derivative pass applies.
enum class Kernel { X, Y, DiagonalUp, DiagonalDown };

// One output of a kernel from the three rows a (y - 1), b (y), c (y + 1) at element e, with the
// left and right neighbours of the same channel at e - l and e + r (l, r = 0 at the replicated
// edges). Differences along the derivative direction first, then weighted 1, 2, 1.
template <Kernel K, class S, class A>
inline A derivative(const S* a, const S* b, const S* c, size_t e, size_t l, size_t r) {
    if constexpr (K == Kernel::X) {
        const A da = A(a[e + r]) - A(a[e - l]);
        const A db = A(b[e + r]) - A(b[e - l]);
        const A dc = A(c[e + r]) - A(c[e - l]);
        return da + A(2) * db + dc;
    } else if constexpr (K == Kernel::Y) {
        const A dl = A(c[e - l]) - A(a[e - l]);
        const A dm = A(c[e]) - A(a[e]);
        const A dr = A(c[e + r]) - A(a[e + r]);
        return dl + A(2) * dm + dr;
    } else if constexpr (K == Kernel::DiagonalUp) {
        const A centre = A(a[e]) - A(c[e]);
        const A middle = A(b[e + r]) - A(b[e - l]);
        const A corner = A(a[e + r]) - A(c[e - l]);
        return centre + middle + A(2) * corner;
    } else {
        const A centre = A(c[e]) - A(a[e]);
        const A middle = A(b[e + r]) - A(b[e - l]);
        const A corner = A(c[e + r]) - A(a[e - l]);
        return centre + middle + A(2) * corner;
    }
}

// One output row y of a kernel (source rows clamped to the image).
template <Kernel K, class S, class D, class A>
void derivativeRow(const S* src, size_t srcStride, D* out, size_t width, size_t height, size_t ch,
                   size_t y) {
    const size_t n = width * ch;
    const S* a = src + (y == 0 ? 0 : y - 1) * srcStride;
    const S* b = src + y * srcStride;
    const S* c = src + std::min(y + 1, height - 1) * srcStride;
    if (width == 1) {
        for (size_t e = 0; e < ch; ++e) {
            out[e] = static_cast<D>(derivative<K, S, A>(a, b, c, e, 0, 0));
        }
        return;
    }
    for (size_t e = 0; e < ch; ++e) {
        out[e] = static_cast<D>(derivative<K, S, A>(a, b, c, e, 0, ch));
    }
#pragma omp simd
    for (size_t e = ch; e < n - ch; ++e) {
        out[e] = static_cast<D>(derivative<K, S, A>(a, b, c, e, ch, ch));
    }
    for (size_t e = n - ch; e < n; ++e) {
        out[e] = static_cast<D>(derivative<K, S, A>(a, b, c, e, ch, 0));
    }
}

template <Kernel K, class S, class D, class A>
void derivativeRows(const S* src, size_t srcStride, D* dst, size_t dstStride, size_t width,
                    size_t height, int channels, size_t y0, size_t y1) {
    const size_t ch = static_cast<size_t>(channels);
    for (size_t y = y0; y < y1; ++y) {
        derivativeRow<K, S, D, A>(src, srcStride, dst + y * dstStride, width, height, ch, y);
    }
}

template <Kernel K, class S, class D, class A>
void derivativeImage(const S* src, size_t srcStride, D* dst, size_t dstStride, size_t width,
                     size_t height, int channels) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0 || channels < 1) {
        return;
    }
    // On the library's pool, one thread per share of work (none woken for a small image), rows
    // in blocks taken by whichever thread is free. Every row is computed alone, so the result
    // does not depend on the split.
    const size_t elements = width * height * static_cast<size_t>(channels);
    const int threads =
        internal::threadsForWork(elements, kDerivativeElementsPerThread, internal::loopThreads());
    const size_t rowsPerBlock =
        std::max<size_t>(1, kDerivativeBlockElements / (width * static_cast<size_t>(channels)));
    internal::runRowBlocks(height, threads > 1 ? rowsPerBlock : height, threads,
                           [&](size_t y0, size_t y1, int) {
                               derivativeRows<K, S, D, A>(src, srcStride, dst, dstStride, width,
                                                          height, channels, y0, y1);
                           });
}

// --- Canny --------------------------------------------------------------------------------

struct Direction8 {
    // Magnitude and direction test of the 8-bit detector.
    using Deriv = int16_t;
    using Mag = int;
    static Mag magnitude(Deriv dx, Deriv dy) { return std::abs(int(dx)) + std::abs(int(dy)); }
    // 0 horizontal, 1 vertical, 2 diagonal; `s` the diagonal's column step.
    static int classify(Deriv dx, Deriv dy, int& s) {
        const int ax = std::abs(int(dx));
        const int ay = std::abs(int(dy)) << kDirectionShift;
        if (ay < ax * kTan22Q15) {
            return 0;
        }
        if (ay > ax * kTan67Q15) {
            return 1;
        }
        s = (int(dx) ^ int(dy)) < 0 ? -1 : 1;
        return 2;
    }
};

struct DirectionF {
    using Deriv = float;
    using Mag = float;
    static Mag magnitude(Deriv dx, Deriv dy) { return std::fabs(dx) + std::fabs(dy); }
    static int classify(Deriv dx, Deriv dy, int& s) {
        const float ax = std::fabs(dx);
        const float ay = std::fabs(dy);
        if (ay < kTan22 * ax) {
            return 0;
        }
        if (ay > 2.0f * ax + kTan22 * ax) {
            return 1;
        }
        s = dx * dy > 0.0f ? 1 : -1;
        return 2;
    }
};

// The x and y derivatives of the detector's source row y.
template <class P, class S>
void derivativePair(const S* src, size_t srcStride, size_t width, size_t height, size_t y,
                    typename P::Deriv* dx, typename P::Deriv* dy) {
    using D = typename P::Deriv;
    using A = std::conditional_t<std::is_same_v<D, int16_t>, int, float>;
    derivativeRow<Kernel::X, S, D, A>(src, srcStride, dx, width, height, 1, y);
    derivativeRow<Kernel::Y, S, D, A>(src, srcStride, dy, width, height, 1, y);
}

// Non-maximum suppression of rows [y0, y1) into the map (frame of 1, row stride width + 2),
// pushing the strong local maxima onto `stack`. Magnitudes of rows outside the image are 0. The
// derivatives are computed here row by row (rows y0 - 1 … y1), so they never make a round trip
// through memory as whole images.
template <class P, class S>
void suppressRows(const S* src, size_t srcStride, size_t width, size_t height, size_t y0, size_t y1,
                  typename P::Mag low, typename P::Mag high, unsigned char* map,
                  std::vector<unsigned char*>& stack) {
    using Mag = typename P::Mag;
    using Deriv = typename P::Deriv;
    const size_t mapStep = width + 2;
    std::vector<Mag> buffer(3 * (width + 2), Mag(0));
    Mag* prev = buffer.data();
    Mag* cur = prev + (width + 2);
    Mag* next = cur + (width + 2);
    // Derivatives of the current row (cx, cy) and of the row below (nx, ny).
    std::vector<Deriv> derivs(4 * width);
    Deriv* cx = derivs.data();
    Deriv* cy = cx + width;
    Deriv* nx = cy + width;
    Deriv* ny = nx + width;
    auto fill = [&](Mag* m, Deriv* rx, Deriv* ry, size_t y) {
        if (y >= height) {
            std::fill(m, m + width + 2, Mag(0));
            return;
        }
        derivativePair<P>(src, srcStride, width, height, y, rx, ry);
        m[0] = m[width + 1] = Mag(0);
#pragma omp simd
        for (size_t x = 0; x < width; ++x) {
            m[x + 1] = P::magnitude(rx[x], ry[x]);
        }
    };
    if (y0 > 0) {
        fill(prev, nx, ny, y0 - 1);
    }
    fill(cur, cx, cy, y0);
    for (size_t y = y0; y < y1; ++y) {
        fill(next, nx, ny, y + 1);
        unsigned char* row = map + (y + 1) * mapStep + 1;
        row[-1] = kNotEdge;
        row[width] = kNotEdge;
        // The row above belongs to another thread at the first row of a block, so the shortcut
        // that leaves a strong pixel under an edge pixel to the hysteresis is taken only inside
        // the block; the final edge set is the same either way.
        const bool aboveIsOwn = y > y0;
        const Deriv* rx = cx;
        const Deriv* ry = cy;
        bool pushedLeft = false;
        for (size_t x = 0; x < width; ++x) {
            const Mag m = cur[x + 1];
            if (!(m > low)) {
                row[x] = kNotEdge;
                pushedLeft = false;
                continue;
            }
            int s = 0;
            bool maximum;
            switch (P::classify(rx[x], ry[x], s)) {
                case 0:
                    maximum = m > cur[x] && m >= cur[x + 2];
                    break;
                case 1:
                    maximum = m > prev[x + 1] && m >= next[x + 1];
                    break;
                default:
                    maximum = m > prev[x + 1 - s] && m > next[x + 1 + s];
                    break;
            }
            if (!maximum) {
                row[x] = kNotEdge;
                pushedLeft = false;
                continue;
            }
            if (m > high && !pushedLeft && !(aboveIsOwn && (row - mapStep)[x] == kEdge)) {
                row[x] = kEdge;
                stack.push_back(row + x);
                pushedLeft = true;
            } else {
                row[x] = kCandidate;
            }
        }
        std::swap(prev, cur);
        std::swap(cur, next);
        std::swap(cx, nx);
        std::swap(cy, ny);
    }
}

// Output rows [y0, y1) from the map: 255 on edges, 0 elsewhere.
void writeEdgeRows(const unsigned char* map, size_t mapStep, unsigned char* dst, size_t dstStride,
                   size_t width, size_t y0, size_t y1) {
    static_assert(kEdgeOut == 255, "the vector compare yields 255");
    for (size_t y = y0; y < y1; ++y) {
        const unsigned char* m = map + (y + 1) * mapStep + 1;
        unsigned char* out = dst + y * dstStride;
        size_t x = 0;
#ifdef __SSE2__
        const __m128i edge = _mm_set1_epi8(static_cast<char>(kEdge));
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_cmpeq_epi8(v, edge));
        }
#endif
        for (; x < width; ++x) {
            out[x] = m[x] == kEdge ? kEdgeOut : 0;
        }
    }
}

// The edge map of the Canny detector: one byte a pixel (kCandidate, kNotEdge, kEdge) in rows of
// `step` cells with a frame of one cell, so that every neighbour of an inner cell lies in it.
// Threads: blocks of rows may be grown at once, each writing only its own rows.
class EdgeMap {
  public:
    EdgeMap(unsigned char* map, size_t step)
        : map_(map),
          step_(step),
          neighbours_{-1,
                      1,
                      -ptrdiff_t(step) - 1,
                      -ptrdiff_t(step),
                      -ptrdiff_t(step) + 1,
                      ptrdiff_t(step) - 1,
                      ptrdiff_t(step),
                      ptrdiff_t(step) + 1} {}

    // Grows the edges on `stack` within the map rows [first, end), handing on what is popped in
    // the first or last of those rows.
    void growWithin(std::vector<unsigned char*>& stack, unsigned char* first, unsigned char* end,
                    std::vector<unsigned char*>& border) const {
        unsigned char* const last = end - step_;
        while (!stack.empty()) {
            unsigned char* p = stack.back();
            stack.pop_back();
            if (p >= first + step_ && p < last) {
                // Inner rows: every neighbour lies in the block.
                for (ptrdiff_t o : neighbours_) {
                    if (p[o] == kCandidate) {
                        p[o] = kEdge;
                        stack.push_back(p + o);
                    }
                }
                continue;
            }
            for (ptrdiff_t o : neighbours_) {
                unsigned char* q = p + o;
                if (q >= first && q < end && *q == kCandidate) {
                    *q = kEdge;
                    stack.push_back(q);
                }
            }
            border.push_back(p);
        }
    }

    // Marks as edges, and pushes on `stack`, the candidates in rows [first, end) next to the
    // pixels of `neighbour` that lie in the row starting at rowBegin.
    void seedFrom(const std::vector<unsigned char*>& neighbour, const unsigned char* rowBegin,
                  unsigned char* first, unsigned char* end,
                  std::vector<unsigned char*>& stack) const {
        for (unsigned char* p : neighbour) {
            if (p < rowBegin || p >= rowBegin + step_) {
                continue;
            }
            for (ptrdiff_t o : neighbours_) {
                unsigned char* q = p + o;
                if (q >= first && q < end && *q == kCandidate) {
                    *q = kEdge;
                    stack.push_back(q);
                }
            }
        }
    }

    // Hysteresis across the blocks from the pixels they handed on, over the whole map; each new
    // edge is also marked in dst when dst is not null.
    void growAcross(const std::vector<std::vector<unsigned char*>>& handedOn, unsigned char* dst,
                    size_t dstStride) const {
        std::vector<unsigned char*> stack;
        for (auto& b : handedOn) {
            stack.insert(stack.end(), b.begin(), b.end());
        }
        unsigned char* const inner = map_ + step_ + 1;
        while (!stack.empty()) {
            unsigned char* p = stack.back();
            stack.pop_back();
            for (ptrdiff_t o : neighbours_) {
                if (p[o] == kCandidate) {
                    p[o] = kEdge;
                    stack.push_back(p + o);
                    if (dst != nullptr) {
                        const size_t at = static_cast<size_t>(p + o - inner);
                        dst[at / step_ * dstStride + at % step_] = kEdgeOut;
                    }
                }
            }
        }
    }

  private:
    unsigned char* map_;
    size_t step_;
    ptrdiff_t neighbours_[8];
};

template <class P, class S, class T>
void canny(const S* src, size_t srcStride, unsigned char* dst, size_t dstStride, size_t width,
           size_t height, T threshold1, T threshold2) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0) {
        return;
    }
    const T low = std::min(threshold1, threshold2);
    const T high = std::max(threshold1, threshold2);
    // The suppression writes every cell of the map's inner rows, frame columns included.
    const size_t mapStep = width + 2;
    std::unique_ptr<unsigned char[]> map(new unsigned char[mapStep * (height + 2)]);
    std::fill_n(map.get(), mapStep, kNotEdge);
    std::fill_n(map.get() + mapStep * (height + 1), mapStep, kNotEdge);
    const EdgeMap edges(map.get(), mapStep);

    // The rows are cut into blocks, a few per thread so that a thread held up elsewhere delays
    // little. First each block's own work: non-maximum suppression of its rows, then hysteresis
    // confined to them (every candidate of the block is known by then; nothing outside is read).
    // Edge pixels of a block's first and last row may have candidates beyond it, so they are
    // handed on. Then, once its neighbours are through that, each block grows from the edge
    // pixels its neighbours handed on (reading only those lists, writing only its own rows) and
    // writes its rows of the output. What that reaches on a block's border is grown across the
    // whole map on the calling thread, which also marks it in the output. Growing is monotone, so
    // the edge set is the connected closure whatever the order. When dst shares memory with src
    // the output is written only at the end, as other blocks may still read the source.
    const int maxThreads =
        internal::threadsForWork(width * height, kCannyPixelsPerThread, internal::loopThreads());
    const size_t wantedBlocks = std::min(height, size_t(maxThreads) * kEdgeBlocksPerThread);
    const size_t blockRows = (height + wantedBlocks - 1) / wantedBlocks;
    const size_t blocks = (height + blockRows - 1) / blockRows;
    std::vector<std::vector<unsigned char*>> handedOn(blocks);
    std::vector<std::vector<unsigned char*>> handedOnLater(blocks);
    const size_t reserve = std::max<size_t>(1024, width * height / 10) / blocks;
    const auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const bool shared = address(dst) < address(src + (height - 1) * srcStride + width) &&
                        address(src) < address(dst + (height - 1) * dstStride + width);
    // A failed allocation inside the region comes back to this thread as std::bad_alloc.
    ExceptionHolder failure;
    const ptrdiff_t blockCount = static_cast<ptrdiff_t>(blocks);
    // One loop over both stages, handed out in order: the second stage of block b waits for the
    // first stage of blocks b - 1 … b + 1, all of which were handed out before it and wait for
    // nothing, instead of a barrier making every block wait for the slowest.
    std::unique_ptr<std::atomic<bool>[]> suppressed(new std::atomic<bool>[blocks]);
    for (size_t b = 0; b < blocks; ++b) {
        suppressed[b].store(false, std::memory_order_relaxed);
    }
    const auto waitFor = [&](ptrdiff_t b) {
        if (b < 0 || b >= blockCount) {
            return;
        }
        while (!suppressed[size_t(b)].load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    };
    // The library's pool rather than an OpenMP team: its idle threads sleep instead of spinning,
    // and it hands the tasks out in order, one at a time, as the waits above need.
    internal::runBlocks(2 * blocks, maxThreads, [&](size_t taskIndex, int) {
        const ptrdiff_t task = static_cast<ptrdiff_t>(taskIndex);
        if (task < blockCount) {
            const ptrdiff_t b = task;
            const size_t y0 = size_t(b) * blockRows, y1 = std::min(height, y0 + blockRows);
            runCapturing(failure, [&] {
                std::vector<unsigned char*> stack;
                stack.reserve(reserve);
                suppressRows<P>(src, srcStride, width, height, y0, y1,
                                static_cast<typename P::Mag>(low),
                                static_cast<typename P::Mag>(high), map.get(), stack);
                edges.growWithin(stack, map.get() + (y0 + 1) * mapStep,
                                 map.get() + (y1 + 1) * mapStep, handedOn[size_t(b)]);
            });
            // Set on failure too, so that no second stage waits for ever.
            suppressed[size_t(b)].store(true, std::memory_order_release);
            return;
        }
        const ptrdiff_t b = task - blockCount;
        waitFor(b - 1);
        waitFor(b);
        waitFor(b + 1);
        const size_t y0 = size_t(b) * blockRows, y1 = std::min(height, y0 + blockRows);
        runCapturing(failure, [&] {
            unsigned char* const first = map.get() + (y0 + 1) * mapStep;
            unsigned char* const end = map.get() + (y1 + 1) * mapStep;
            std::vector<unsigned char*> stack;
            // Edge pixels of the rows just above and below the block.
            if (b > 0) {
                edges.seedFrom(handedOn[size_t(b) - 1], first - mapStep, first, end, stack);
            }
            if (b + 1 < blockCount) {
                edges.seedFrom(handedOn[size_t(b) + 1], end, first, end, stack);
            }
            edges.growWithin(stack, first, end, handedOnLater[size_t(b)]);
            if (!shared) {
                writeEdgeRows(map.get(), mapStep, dst, dstStride, width, y0, y1);
            }
        });
    });
    rethrowCaptured(failure);

    edges.growAcross(handedOnLater, shared ? nullptr : dst, dstStride);
    if (shared) {
        writeEdgeRows(map.get(), mapStep, dst, dstStride, width, 0, height);
    }
}

}  // namespace

void sobelDerivativeXU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                        size_t width, size_t height, int channels) {
    derivativeImage<Kernel::X, unsigned char, int16_t, int>(src, srcStride, dst, dstStride, width,
                                                            height, channels);
}

void sobelDerivativeYU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                        size_t width, size_t height, int channels) {
    derivativeImage<Kernel::Y, unsigned char, int16_t, int>(src, srcStride, dst, dstStride, width,
                                                            height, channels);
}

void sobelDiagonalUpU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                       size_t width, size_t height, int channels) {
    derivativeImage<Kernel::DiagonalUp, unsigned char, int16_t, int>(src, srcStride, dst, dstStride,
                                                                     width, height, channels);
}

void sobelDiagonalDownU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                         size_t width, size_t height, int channels) {
    derivativeImage<Kernel::DiagonalDown, unsigned char, int16_t, int>(
        src, srcStride, dst, dstStride, width, height, channels);
}

void sobelDerivativeX(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height, int channels) {
    derivativeImage<Kernel::X, float, float, float>(src, srcStride, dst, dstStride, width, height,
                                                    channels);
}

void sobelDerivativeY(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height, int channels) {
    derivativeImage<Kernel::Y, float, float, float>(src, srcStride, dst, dstStride, width, height,
                                                    channels);
}

void cannyEdgesU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                  size_t width, size_t height, int threshold1, int threshold2) {
    canny<Direction8>(src, srcStride, dst, dstStride, width, height, threshold1, threshold2);
}

void cannyEdges(const float* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                size_t width, size_t height, float threshold1, float threshold2) {
    canny<DirectionF>(src, srcStride, dst, dstStride, width, height, threshold1, threshold2);
}

}  // namespace orb
