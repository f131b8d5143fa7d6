#include "image/processing/downscale.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"
#include "image/processing/internal/resampling_limits.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

// Block elements summed exactly before each addition to the running float sum.
constexpr size_t kGroup = 4;
// Source elements one thread should have before another is woken: about half a millisecond of
// the fastest kernel (the 8-bit halving reads some 12 elements per nanosecond), so that work
// below a millisecond runs on the calling thread alone and larger calls take one thread per such
// share, up to the OpenMP thread limit (the result is the same for any count).
constexpr size_t kElementsPerThread = size_t(6) << 20;

// Source elements per work block: rows are handed out in blocks of about this much work, taken
// by whichever thread is free, so that a thread that starts late or is preempted on a busy
// machine takes fewer blocks instead of holding up the whole call (a static split into one block
// per thread waited for its slowest thread). Every row is worked alone, so the result does not
// depend on the split.
constexpr size_t kBlockElements = size_t(1) << 18;

// The threads a call reading `elements` source elements takes (see kElementsPerThread).
int threadsFor(size_t elements) {
    return internal::threadsForWork(elements, kElementsPerThread, internal::loopThreads());
}

// Calls fn(begin, end, slot) for consecutive blocks of rows covering [0, rows) on up to `threads`
// threads of the library's block pool (slot < threads identifies the thread's scratch);
// sourcePerRow is the number of source elements one output row reads.
template <class Fn>
void forRowBlocks(size_t rows, size_t sourcePerRow, int threads, const Fn& fn) {
    internal::runRowBlocks(rows, kBlockElements / std::max<size_t>(1, sourcePerRow), threads, fn);
}

template <class T>
void halveParallel(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                   size_t dstHeight, size_t ch, int cpuMask) {
    forRowBlocks(dstHeight, 4 * dstWidth * ch, threadsFor(4 * dstWidth * ch * dstHeight),
                 [&](size_t begin, size_t end, int) {
                     halveRowsExact(src, srcStride, dst, dstStride, dstWidth, begin, end, int(ch),
                                    cpuMask);
                 });
}

// 8- and 16-bit blocks whose sums stay below 2^24: the exact integer sum equals the grouped float
// sum, so each output row sums its fy source rows column by column and then adds fx columns
// (resampleArea's own row kernel, so the same bits).
template <class T>
void downscaleExactIntegers(const T* src, size_t srcStride, T* dst, size_t dstStride,
                            size_t dstWidth, size_t dstHeight, size_t fx, size_t fy, size_t ch,
                            int cpuMask) {
    const size_t span = dstWidth * ch * fx;
    const int maxThreads = threadsFor(span * fy * dstHeight);
    std::vector<uint32_t> scratch(span * size_t(maxThreads));
    forRowBlocks(dstHeight, span * fy, maxThreads, [&](size_t begin, size_t end, int t) {
        blockMeanRowsExact(src, srcStride, dst, dstStride, dstWidth, begin, end, fx, fy, int(ch),
                           scratch.data() + span * size_t(t), cpuMask);
    });
}

// Any block: the running float sum over the block table in groups of four, each group added
// exactly (integers) or left to right (float) before it joins the sum.
template <class T>
void downscaleByTable(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                      size_t dstHeight, size_t fx, size_t fy, size_t ch) {
    const size_t n = dstWidth * ch;
    const size_t area = fx * fy;
    const float scale = 1.0f / static_cast<float>(area);
    std::vector<ptrdiff_t> block(area);
    for (size_t y = 0; y < fy; ++y) {
        for (size_t x = 0; x < fx; ++x) {
            block[y * fx + x] = static_cast<ptrdiff_t>(y * srcStride + x * ch);
        }
    }
    std::vector<ptrdiff_t> column(n);
    for (size_t dx = 0; dx < dstWidth; ++dx) {
        for (size_t c = 0; c < ch; ++c) {
            column[dx * ch + c] = static_cast<ptrdiff_t>(dx * fx * ch + c);
        }
    }
    const ptrdiff_t* b = block.data();
    const size_t groups = area / kGroup * kGroup;
    forRowBlocks(
        dstHeight, n * area, threadsFor(n * area * dstHeight), [&](size_t begin, size_t end, int) {
            for (size_t dy = begin; dy < end; ++dy) {
                const T* base = src + dy * fy * srcStride;
                T* out = dst + dy * dstStride;
                for (size_t e = 0; e < n; ++e) {
                    const T* s = base + column[e];
                    float sum = 0.0f;
                    size_t k = 0;
                    for (; k < groups; k += kGroup) {
                        if constexpr (std::is_integral_v<T>) {
                            const uint64_t group =
                                uint64_t(s[b[k]]) + s[b[k + 1]] + s[b[k + 2]] + s[b[k + 3]];
                            sum += static_cast<float>(group);
                        } else {
                            sum += s[b[k]] + s[b[k + 1]] + s[b[k + 2]] + s[b[k + 3]];
                        }
                    }
                    for (; k < area; ++k) {
                        sum += static_cast<float>(s[b[k]]);
                    }
                    const float v = sum * scale;
                    if constexpr (std::is_integral_v<T>) {
                        constexpr float top = float(std::numeric_limits<T>::max());
                        out[e] = v >= top ? std::numeric_limits<T>::max()
                                          : (v > 0.0f ? static_cast<T>(v) : T(0));
                    } else {
                        out[e] = v;
                    }
                }
            }
        });
}

template <class T>
typed_image<T> downscaleByFactorTyped(const typed_image<T>& image, int factor) {
    if (image.data == nullptr || factor <= 0 || image.width < size_t(factor) ||
        image.height < size_t(factor)) {
        return {};
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t w = image.width / f;
    const size_t h = image.height / f;
    typed_image<T> result(w, h, image.channels);
    boxDownscaleParallel<T>(image.data, image.stride, w * f, h * f, result.data, result.stride, w,
                            h, image.channels);
    copyChannelRoles(image, result);
    return result;
}

template <class T>
typed_image<T> resizeParallelTyped(const typed_image<T>& image, size_t width, size_t height) {
    if (image.data == nullptr || width == 0 || height == 0 || width > image.width ||
        height > image.height) {
        return {};
    }
    typed_image<T> result(width, height, image.channels);
    boxDownscaleParallel<T>(image.data, image.stride, image.width, image.height, result.data,
                            result.stride, width, height, image.channels);
    copyChannelRoles(image, result);
    return result;
}

}  // namespace

template <class T>
void boxDownscaleParallel(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                          size_t dstStride, size_t dstWidth, size_t dstHeight, int channels,
                          int cpuMask) {
    if (src == nullptr || dst == nullptr || channels <= 0 || dstWidth == 0 || dstHeight == 0 ||
        srcWidth < dstWidth || srcHeight < dstHeight) {
        return;
    }
    const size_t fx = srcWidth / dstWidth;
    const size_t fy = srcHeight / dstHeight;
    const size_t ch = static_cast<size_t>(channels);
    if constexpr (std::is_integral_v<T>) {
        const double maxSum = double(fx) * double(fy) * double(std::numeric_limits<T>::max());
        if (fx == 2 && fy == 2 && ch <= 4) {
            halveParallel(src, srcStride, dst, dstStride, dstWidth, dstHeight, ch, cpuMask);
            return;
        }
        if (maxSum < internal::kFloatExactLimit) {
            downscaleExactIntegers(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, ch,
                                   cpuMask);
            return;
        }
    }
    downscaleByTable(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, ch);
}

template <class T>
void boxDownscaleParallel(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                          size_t dstStride, size_t dstWidth, size_t dstHeight, int channels) {
    boxDownscaleParallel<T>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth,
                            dstHeight, channels, cpuFeatures());
}

#define ORB_INSTANTIATE_BOX_DOWNSCALE(T)                                                        \
    template void boxDownscaleParallel<T>(const T*, size_t, size_t, size_t, T*, size_t, size_t, \
                                          size_t, int);                                         \
    template void boxDownscaleParallel<T>(const T*, size_t, size_t, size_t, T*, size_t, size_t, \
                                          size_t, int, int);
ORB_INSTANTIATE_BOX_DOWNSCALE(unsigned char)
ORB_INSTANTIATE_BOX_DOWNSCALE(unsigned short)
ORB_INSTANTIATE_BOX_DOWNSCALE(float)
#undef ORB_INSTANTIATE_BOX_DOWNSCALE

typed_image<unsigned char> downscaleByFactorParallel(const typed_image<unsigned char>& image,
                                                     int factor) {
    return downscaleByFactorTyped(image, factor);
}
typed_image<unsigned short> downscaleByFactorParallelU16(const typed_image<unsigned short>& image,
                                                         int factor) {
    return downscaleByFactorTyped(image, factor);
}
typed_image<float> downscaleByFactorParallelFloat(const typed_image<float>& image, int factor) {
    return downscaleByFactorTyped(image, factor);
}

typed_image<unsigned char> resizeParallelU8(const typed_image<unsigned char>& image, size_t width,
                                            size_t height) {
    return resizeParallelTyped(image, width, height);
}
typed_image<unsigned short> resizeParallelU16(const typed_image<unsigned short>& image,
                                              size_t width, size_t height) {
    return resizeParallelTyped(image, width, height);
}
typed_image<float> resizeParallelF32(const typed_image<float>& image, size_t width, size_t height) {
    return resizeParallelTyped(image, width, height);
}

}  // namespace orb
