/*
 * Computes pixel values at fractional positions with 4 x 4 cubic taps, and warps 8-bit images by
 * inverse mapping with bilinear mixing. The public functions only choose a template instance; the
 * work is done in the unnamed namespace. A cubic sample first passes the range check, then gets
 * its integer position and weights from a lookup table, then sums four taps along each of four
 * rows and combines the rows. That order matters, since the weight and pointer arithmetic have no
 * bounds checks of their own.
 */
#include "image/processing/subpixel.h"

#include <cstddef>

#include "image/processing/resample_kernels.h"

namespace orb {

namespace {

// Distance of the sampling position from the edges that keeps all 4 x 4 taps inside the image.
constexpr int kSampleMargin = 4;

// An image narrower or lower than 8 pixels has no valid position; at exactly 8 only coordinate 4
// passes. At x = width - 4 the taps reach from width - 5 to width - 2.
inline bool insideValidRegion(int width, int height, double x, double y) {
    // Written so that NaN fails every comparison and ends up outside.
    return x >= kSampleMargin && x <= double(width - kSampleMargin) && y >= kSampleMargin &&
           y <= double(height - kSampleMargin);
}

// Tap weights for one coordinate: integer part and the four weights of taps -1 … +2.
template <class R>
inline ptrdiff_t tapWeights(const CubicWeight<R>* table, double p, R w[4]) {
    // The cast cuts toward zero, which equals rounding down only for p >= 0; the range check made
    // beforehand guarantees that.
    const ptrdiff_t i = static_cast<ptrdiff_t>(p);
    const int k = static_cast<int>((p - double(i)) * kCubicTableSteps);
    // Taps -1 and 0 use entry k, taps +1 and +2 the mirrored entry. With 1024 steps, p = 5.25
    // gives i = 5, k = 256 and mirrored entry 768. A fraction of 0 reads entry kCubicTableSteps
    // itself, so the table needs one entry more than it has steps.
    w[0] = table[k].farWeight;
    w[1] = table[k].nearWeight;
    w[2] = table[kCubicTableSteps - k].nearWeight;
    w[3] = table[kCubicTableSteps - k].farWeight;
    return i;
}

template <class T>
void sampleMulti(const T* data, int stride, int width, int height, int channels, double* out,
                 double x, double y) {
    if (channels <= 0) {
        return;
    }
    if (!insideValidRegion(width, height, x, y)) {
        // Every requested channel is set even outside the valid band, so the caller never reads
        // stale values.
        for (int c = 0; c < channels; ++c) {
            out[c] = 0.0;
        }
        return;
    }
    const CubicWeight<double>* table = cubicWeightTable();
    double wx[4], wy[4];
    const ptrdiff_t ix = tapWeights(table, x, wx);
    const ptrdiff_t iy = tapWeights(table, y, wy);
    const ptrdiff_t ch = channels;
    for (int c = 0; c < channels; ++c) {
        double v = 0.0;
        for (int r = 0; r < 4; ++r) {
            // Points at channel c of the leftmost tap. For x = 5.25, y = 6.5, three channels and c
            // = 1, the first row starts at 5 * stride + 13, and its taps lie at 13, 16, 19 and 22.
            const T* row = data + (iy - 1 + r) * ptrdiff_t(stride) + (ix - 1) * ch + c;
            double h = 0.0;
            for (int q = 0; q < 4; ++q) {
                h += wx[q] * static_cast<double>(row[q * ch]);
            }
            v += wy[r] * h;
        }
        out[c] = v;
    }
}

template <class T>
float sampleSingle(const T* data, int stride, int width, int height, double x, double y) {
    if (!insideValidRegion(width, height, x, y)) {
        return 0.0f;
    }
    // Weights and sums are float here, so results can differ in the last digits from the
    // double-precision multi-channel form.
    const CubicWeight<float>* table = cubicWeightTableF();
    float wx[4], wy[4];
    const ptrdiff_t ix = tapWeights(table, x, wx);
    const ptrdiff_t iy = tapWeights(table, y, wy);
    float v = 0.0f;
    for (int r = 0; r < 4; ++r) {
        const T* row = data + (iy - 1 + r) * ptrdiff_t(stride) + (ix - 1);
        float h = 0.0f;
        for (int q = 0; q < 4; ++q) {
            h += wx[q] * static_cast<float>(row[q]);
        }
        v += wy[r] * h;
    }
    return v;
}

template <int kChannels>
void warpRows(const unsigned char* src, int srcStride, int srcWidth, int srcHeight,
              unsigned char* dst, int dstStride, int dstWidth, int dstHeight, const double m[6]) {
    const double maxX = double(srcWidth - 1);
    const double maxY = double(srcHeight - 1);
    for (int i = 0; i < dstHeight; ++i) {
        unsigned char* out = dst + ptrdiff_t(i) * dstStride;
        for (int j = 0; j < dstWidth; ++j) {
            const double x = m[0] * j + m[1] * i + m[2];
            const double y = m[3] * j + m[4] * i + m[5];
            // Negated so that NaN is skipped too. It must precede the casts to int, which are
            // undefined for values that do not fit.
            if (!(x >= 0.0 && y >= 0.0 && x <= maxX && y <= maxY)) {
                continue;
            }
            const int ix = static_cast<int>(x);
            const int iy = static_cast<int>(y);
            // On the last column or row the fraction is 0; the neighbour is the pixel itself.
            const int ix1 = ix < srcWidth - 1 ? ix + 1 : ix;
            const int iy1 = iy < srcHeight - 1 ? iy + 1 : iy;
            const double fx = x - ix;
            const double fy = y - iy;
            const unsigned char* r0 = src + ptrdiff_t(iy) * srcStride;
            const unsigned char* r1 = src + ptrdiff_t(iy1) * srcStride;
            const ptrdiff_t c0 = ptrdiff_t(ix) * kChannels;
            const ptrdiff_t c1 = ptrdiff_t(ix1) * kChannels;
            for (int c = 0; c < kChannels; ++c) {
                // With fx = 0.25, fy = 0.5, upper pixels 10 and 20 and lower pixels 30 and 40,
                // this is 3.75 + 2.5 + 11.25 + 5 = 22.5, stored as 22. The weights are not
                // negative and add up to 1, so no clamp is applied.
                const double v = (1 - fy) * (1 - fx) * r0[c0 + c] + (1 - fy) * fx * r0[c1 + c] +
                                 fy * (1 - fx) * r1[c0 + c] + fy * fx * r1[c1 + c];
                out[ptrdiff_t(j) * kChannels + c] = static_cast<unsigned char>(v);
            }
        }
    }
}

}  // namespace

void sampleBicubicU8(const unsigned char* data, int stride, int width, int height, int channels,
                     double* out, double x, double y) {
    sampleMulti(data, stride, width, height, channels, out, x, y);
}

void sampleBicubicF32(const float* data, int stride, int width, int height, int channels,
                      double* out, double x, double y) {
    sampleMulti(data, stride, width, height, channels, out, x, y);
}

float sampleBicubicF32C1(const float* data, int stride, int width, int height, double x, double y) {
    return sampleSingle(data, stride, width, height, x, y);
}

double sampleBicubicU8C1(const unsigned char* data, int stride, int width, int height, double x,
                         double y) {
    // The sum is made in float and only widened on return, so the double carries no extra
    // precision.
    return sampleSingle(data, stride, width, height, x, y);
}

bool warpAffineBilinearU8(const unsigned char* src, int srcStride, int srcWidth, int srcHeight,
                          unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                          int channels, const double m[6]) {
    if (src == nullptr || dst == nullptr || m == nullptr || srcWidth <= 0 || srcHeight <= 0 ||
        dstWidth <= 0 || dstHeight <= 0) {
        return true;
    }
    // Each case fixes the channel count at compile time, giving the inner loop of warpRows a
    // constant length.
    switch (channels) {
        case 1:
            warpRows<1>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                        m);
            break;
        case 3:
            warpRows<3>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                        m);
            break;
        case 4:
            warpRows<4>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                        m);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace orb
