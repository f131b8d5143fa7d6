#include "image/edges.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "foundation/exceptions.h"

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
constexpr size_t kBlocksPerThread = 4;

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

template <Kernel K, class S, class D, class A>
void derivativeRows(const S* src, size_t srcStride, D* dst, size_t dstStride, size_t width,
                    size_t height, int channels, size_t y0, size_t y1) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = width * ch;
    for (size_t y = y0; y < y1; ++y) {
        const S* a = src + (y == 0 ? 0 : y - 1) * srcStride;
        const S* b = src + y * srcStride;
        const S* c = src + std::min(y + 1, height - 1) * srcStride;
        D* out = dst + y * dstStride;
        if (width == 1) {
            for (size_t e = 0; e < ch; ++e) {
                out[e] = static_cast<D>(derivative<K, S, A>(a, b, c, e, 0, 0));
            }
            continue;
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
}

template <Kernel K, class S, class D, class A>
void derivativeImage(const S* src, size_t srcStride, D* dst, size_t dstStride, size_t width,
                     size_t height, int channels) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0 || channels < 1) {
        return;
    }
    const ptrdiff_t h = static_cast<ptrdiff_t>(height);
    // Blocks of rows: enough work per task, and a single block for small images.
    constexpr ptrdiff_t kRowsPerTask = 16;
#pragma omp parallel for schedule(dynamic, 1) if (width * height >= 65536)
    for (ptrdiff_t y = 0; y < h; y += kRowsPerTask) {
        derivativeRows<K, S, D, A>(src, srcStride, dst, dstStride, width, height, channels,
                                   static_cast<size_t>(y),
                                   static_cast<size_t>(std::min(h, y + kRowsPerTask)));
    }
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

// Non-maximum suppression of rows [y0, y1) into the map (frame of 1, row stride width + 2),
// pushing the strong local maxima onto `stack`. Magnitudes of rows outside the image are 0.
template <class P>
void suppressRows(const typename P::Deriv* dx, const typename P::Deriv* dy, size_t width,
                  size_t height, size_t y0, size_t y1, typename P::Mag low, typename P::Mag high,
                  unsigned char* map, std::vector<unsigned char*>& stack) {
    using Mag = typename P::Mag;
    const size_t mapStep = width + 2;
    std::vector<Mag> buffer(3 * (width + 2), Mag(0));
    Mag* prev = buffer.data();
    Mag* cur = prev + (width + 2);
    Mag* next = cur + (width + 2);
    auto fill = [&](Mag* m, size_t y) {
        if (y >= height) {
            std::fill(m, m + width + 2, Mag(0));
            return;
        }
        const auto* rx = dx + y * width;
        const auto* ry = dy + y * width;
        m[0] = m[width + 1] = Mag(0);
        for (size_t x = 0; x < width; ++x) {
            m[x + 1] = P::magnitude(rx[x], ry[x]);
        }
    };
    if (y0 > 0) {
        fill(prev, y0 - 1);
    }
    fill(cur, y0);
    for (size_t y = y0; y < y1; ++y) {
        fill(next, y + 1);
        unsigned char* row = map + (y + 1) * mapStep + 1;
        row[-1] = kNotEdge;
        row[width] = kNotEdge;
        // The row above belongs to another thread at the first row of a block, so the shortcut
        // that leaves a strong pixel under an edge pixel to the hysteresis is taken only inside
        // the block; the final edge set is the same either way.
        const bool aboveIsOwn = y > y0;
        const auto* rx = dx + y * width;
        const auto* ry = dy + y * width;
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
            if (m > high && !pushedLeft && !(aboveIsOwn && row[x - mapStep] == kEdge)) {
                row[x] = kEdge;
                stack.push_back(row + x);
                pushedLeft = true;
            } else {
                row[x] = kCandidate;
            }
        }
        std::swap(prev, cur);
        std::swap(cur, next);
    }
}

template <class P, class S, class T>
void canny(const S* src, size_t srcStride, unsigned char* dst, size_t dstStride, size_t width,
           size_t height, T threshold1, T threshold2) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0) {
        return;
    }
    using Deriv = typename P::Deriv;
    const T low = std::min(threshold1, threshold2);
    const T high = std::max(threshold1, threshold2);
    // Every element of the working images is written before it is read, so none is initialised.
    std::unique_ptr<Deriv[]> dx(new Deriv[width * height]);
    std::unique_ptr<Deriv[]> dy(new Deriv[width * height]);
    if constexpr (std::is_same_v<Deriv, int16_t>) {
        sobelDerivativeXU8(src, srcStride, dx.get(), width, width, height, 1);
        sobelDerivativeYU8(src, srcStride, dy.get(), width, width, height, 1);
    } else {
        sobelDerivativeX(src, srcStride, dx.get(), width, width, height, 1);
        sobelDerivativeY(src, srcStride, dy.get(), width, width, height, 1);
    }
    // The suppression writes every cell of the map's inner rows, frame columns included.
    const size_t mapStep = width + 2;
    std::unique_ptr<unsigned char[]> map(new unsigned char[mapStep * (height + 2)]);
    std::fill_n(map.get(), mapStep, kNotEdge);
    std::fill_n(map.get() + mapStep * (height + 1), mapStep, kNotEdge);
    const ptrdiff_t step = static_cast<ptrdiff_t>(mapStep);
    const ptrdiff_t neighbours[8] = {-1, 1, -step - 1, -step, -step + 1, step - 1, step, step + 1};

    // The rows are cut into blocks, a few per thread so that a thread held up elsewhere delays
    // little: non-maximum suppression of every block, then (after the barrier, when every
    // candidate is known) hysteresis confined to each block's rows. Pixels of a block's first and
    // last row may have candidates beyond it; they are handed on and grown across the whole map
    // afterwards on the calling thread. Growing is monotone, so the edge set is the connected
    // closure whatever the order.
    const int maxThreads = width * height >= 65536 ? std::max(1, omp_get_max_threads()) : 1;
    const size_t wantedBlocks = std::min(height, size_t(maxThreads) * kBlocksPerThread);
    const size_t blockRows = (height + wantedBlocks - 1) / wantedBlocks;
    const size_t blocks = (height + blockRows - 1) / blockRows;
    std::vector<std::vector<unsigned char*>> stacks(blocks);
    std::vector<std::vector<unsigned char*>> handedOn(blocks);
    const size_t reserve = std::max<size_t>(1024, width * height / 10) / blocks;
    // A failed allocation inside the region comes back to this thread as std::bad_alloc.
    ExceptionHolder failure;
    const ptrdiff_t blockCount = static_cast<ptrdiff_t>(blocks);
#pragma omp parallel num_threads(maxThreads)
    {
#pragma omp for schedule(dynamic, 1)
        for (ptrdiff_t b = 0; b < blockCount; ++b) {
            const size_t y0 = size_t(b) * blockRows, y1 = std::min(height, y0 + blockRows);
            runCapturing(failure, [&] {
                auto& stack = stacks[size_t(b)];
                stack.reserve(reserve);
                suppressRows<P>(dx.get(), dy.get(), width, height, y0, y1,
                                static_cast<typename P::Mag>(low),
                                static_cast<typename P::Mag>(high), map.get(), stack);
            });
        }
#pragma omp for schedule(dynamic, 1)
        for (ptrdiff_t b = 0; b < blockCount; ++b) {
            const size_t y0 = size_t(b) * blockRows, y1 = std::min(height, y0 + blockRows);
            runCapturing(failure, [&] {
                unsigned char* const first = map.get() + (y0 + 1) * mapStep;
                unsigned char* const end = map.get() + (y1 + 1) * mapStep;
                unsigned char* const last = end - mapStep;
                auto& stack = stacks[size_t(b)];
                auto& border = handedOn[size_t(b)];
                while (!stack.empty()) {
                    unsigned char* p = stack.back();
                    stack.pop_back();
                    for (ptrdiff_t o : neighbours) {
                        unsigned char* q = p + o;
                        if (q >= first && q < end && *q == kCandidate) {
                            *q = kEdge;
                            stack.push_back(q);
                        }
                    }
                    if (p < first + mapStep || p >= last) {
                        border.push_back(p);
                    }
                }
            });
        }
    }
    rethrowCaptured(failure);
    dx.reset();
    dy.reset();

    // Hysteresis across the blocks; the frame of 1 keeps every neighbour inside the map.
    std::vector<unsigned char*> stack;
    for (auto& b : handedOn) {
        stack.insert(stack.end(), b.begin(), b.end());
        b = std::vector<unsigned char*>();
    }
    while (!stack.empty()) {
        unsigned char* p = stack.back();
        stack.pop_back();
        for (ptrdiff_t o : neighbours) {
            if (p[o] == kCandidate) {
                p[o] = kEdge;
                stack.push_back(p + o);
            }
        }
    }

    const ptrdiff_t h = static_cast<ptrdiff_t>(height);
#pragma omp parallel for schedule(static) num_threads(maxThreads)
    for (ptrdiff_t y = 0; y < h; ++y) {
        const unsigned char* m = map.get() + (static_cast<size_t>(y) + 1) * mapStep + 1;
        unsigned char* out = dst + static_cast<size_t>(y) * dstStride;
        for (size_t x = 0; x < width; ++x) {
            out[x] = m[x] == kEdge ? kEdgeOut : 0;
        }
    }
}

}  // namespace

void sobelDerivativeXU8(const unsigned char* src, size_t srcStride, int16_t* dst,
                        size_t dstStride, size_t width, size_t height, int channels) {
    derivativeImage<Kernel::X, unsigned char, int16_t, int>(src, srcStride, dst, dstStride, width,
                                                             height, channels);
}

void sobelDerivativeYU8(const unsigned char* src, size_t srcStride, int16_t* dst,
                        size_t dstStride, size_t width, size_t height, int channels) {
    derivativeImage<Kernel::Y, unsigned char, int16_t, int>(src, srcStride, dst, dstStride, width,
                                                             height, channels);
}

void sobelDiagonalUpU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                       size_t width, size_t height, int channels) {
    derivativeImage<Kernel::DiagonalUp, unsigned char, int16_t, int>(src, srcStride, dst,
                                                                      dstStride, width, height,
                                                                      channels);
}

void sobelDiagonalDownU8(const unsigned char* src, size_t srcStride, int16_t* dst,
                         size_t dstStride, size_t width, size_t height, int channels) {
    derivativeImage<Kernel::DiagonalDown, unsigned char, int16_t, int>(src, srcStride, dst,
                                                                        dstStride, width, height,
                                                                        channels);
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

void cannyEdgesU8(const unsigned char* src, size_t srcStride, unsigned char* dst,
                  size_t dstStride, size_t width, size_t height, int threshold1, int threshold2) {
    canny<Direction8>(src, srcStride, dst, dstStride, width, height, threshold1, threshold2);
}

void cannyEdges(const float* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                size_t width, size_t height, float threshold1, float threshold2) {
    canny<DirectionF>(src, srcStride, dst, dstStride, width, height, threshold1, threshold2);
}
