#include "image/box_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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

}  // namespace

void boxSumFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                 size_t height, int channels, int kx, int ky) {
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

void boxSumU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride,
               size_t width, size_t height, int channels, int kx, int ky) {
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
    rankFilter<float, Less>(src, srcStride, dst, dstStride, width, height, channels, kx, ky);
}

void maxFilterFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, int kx, int ky) {
    rankFilter<float, Greater>(src, srcStride, dst, dstStride, width, height, channels, kx, ky);
}

void minFilterU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride,
                  size_t width, size_t height, int channels, int kx, int ky) {
    rankFilter<uint16_t, Less>(src, srcStride, dst, dstStride, width, height, channels, kx, ky);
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
    std::vector<unsigned char> mean(width * height);
    boxMeanU8(src, srcStride, mean.data(), width, width, height, 1, blockSize, blockSize);
    unsigned char table[768];
    for (int i = 0; i < 768; ++i) {
        table[i] = i - 255 > -offset ? 255 : 0;
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* s = src + y * srcStride;
        const unsigned char* m = mean.data() + y * width;
        unsigned char* d = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
            d[x] = table[int(s[x]) - int(m[x]) + 255];
        }
    }
}
