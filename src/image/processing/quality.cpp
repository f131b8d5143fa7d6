/*
 * Scores sharpness by comparing how strongly edges respond to gradient filters at two scales.
 * estimateImageQuality converts to gray, marks edges with Canny on a blurred copy, then runs
 * gaussianGradientMagnitude twice on the unblurred gray image. At the marked pixels the ratio of
 * the two magnitudes yields a blur estimate, and the reciprocal of the median estimate is the
 * score.
 */
#include "image/processing/quality.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/core/convert.h"
#include "image/core/image.h"
#include "image/processing/edges.h"
#include "image/processing/separable_filter.h"

namespace orb {

namespace {

// Pre-blur of the edge detector: a 9-tap Gaussian of σ 2.
constexpr int kBlurTaps = 9;
constexpr float kBlurSigma = 2.0f;
// Canny thresholds on the blurred gray image (values in the image's own units, 0 to 1 for
// photos converted from 8 bits).
constexpr float kCannyLow = 0.04f;
constexpr float kCannyHigh = 0.4f;
// The two scales of the gradient-magnitude ratio.
constexpr float kFineScale = 2.0f;
// kMaxRatio below is this scale divided by kFineScale, 2.8 / 2 = 1.4, so a change to either scale
// must change it too.
constexpr float kCoarseScale = 2.8f;
// Edge pixels count only where the coarse magnitude exceeds this share of its maximum.
constexpr float kMagnitudeShare = 0.05f;
// Upper end of the ratio range: the ratio of a perfect step, √(2.8² / 2²).
constexpr float kMaxRatio = 1.4f;

void checkSigma(float sigma) {
    // The negated comparison also rejects NaN, for which sigma > 0 is false.
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) {
        throw std::invalid_argument("Kernel sigma must be positive and finite");
    }
}

int derivSize(int n, float sigma) {
    checkSigma(sigma);
    return n == 0 ? automaticKernelSize(sigma) : n;
}

// separableFilter into a new image of the source's size; std::bad_alloc when it fails.
typed_image<float> filtered(const typed_image<float>& src, const basic_kernel& rows,
                            const basic_kernel& columns) {
    typed_image<float> out(src.width, src.height, src.channels);
    const int vector = cpuFeatures() & kCpuSse;
    if (!separableFilter(src.data, src.stride, out.data, out.stride, src.width, src.height,
                         src.channels, rows.taps(), rows.size(), columns.taps(), columns.size(),
                         vector)) {
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace

deriv_kernel::deriv_kernel(int n, float sigma) : basic_kernel(derivSize(n, sigma)) {
    const int c = size() / 2;
    const float sigma2 = sigma * sigma;
    const double norm = std::sqrt(2.0 * std::numbers::pi) * double(sigma2) * double(sigma);
    float* taps = mutableTaps();
    taps[c] = 0.0f;
    for (int x = 1; x <= c; ++x) {
        const double xd = x;
        const float v = static_cast<float>(xd * std::exp(-xd * xd / (2.0 * double(sigma2))) / norm);
        // Writing both signs from one value makes the kernel exactly antisymmetric, so flat areas
        // cancel out. For σ = 1 the taps at x = 1 and 2 are about 0.242 and 0.108.
        taps[c + x] = v;
        taps[c - x] = -v;
    }
}

typed_image<float> gaussianGradientMagnitude(const typed_image<float>& image, float sigma) {
    checkSigma(sigma);
    if (image.empty()) {
        return typed_image<float>();
    }
    if (image.channels != 1) {
        throw std::invalid_argument("Gradient magnitude needs a one-channel image");
    }
    // The form 2k + 1 is odd, as deriv_kernel requires: σ = 2 gives 17 taps, σ = 2.8 gives 2 * 11
    // + 1 = 23.
    const int n = 2 * static_cast<int>(4.0f * sigma) + 1;
    const gaussian_kernel gauss(n, sigma);
    const deriv_kernel deriv(n, sigma);
    typed_image<float> a = filtered(image, deriv, gauss);
    const typed_image<float> b = filtered(image, gauss, deriv);
    for (size_t y = 0; y < a.height; ++y) {
        float* pa = a.row(y);
        const float* pb = b.row(y);
        for (size_t x = 0; x < a.width; ++x) {
            pa[x] = std::sqrt(pa[x] * pa[x] + pb[x] * pb[x]);
        }
    }
    return a;
}

float estimateImageQuality(const typed_image<float>& image) {
    if (image.empty() || image.width == 0 || image.height == 0) {
        return 0.0f;
    }
    const typed_image<float> gray =
        convertImageF32ToF32(image, ChannelLayout(ChannelLayout::kGray));
    if (gray.empty()) {
        return 0.0f;
    }
    const size_t w = gray.width, h = gray.height;
    typed_image<unsigned char> edges(w, h, 1);
    {
        // The inner scope frees the blurred copy before the gradient images are allocated; only
        // the edge map outlives it.
        const gaussian_kernel blur(kBlurTaps, kBlurSigma);
        const typed_image<float> blurred = filtered(gray, blur, blur);
        cannyEdges(blurred.data, blurred.stride, edges.data, edges.stride, w, h, kCannyLow,
                   kCannyHigh);
    }
    const typed_image<float> g2 = gaussianGradientMagnitude(gray, kFineScale);
    const typed_image<float> g28 = gaussianGradientMagnitude(gray, kCoarseScale);

    float peak = 0.0f;
    for (size_t y = 0; y < h; ++y) {
        const float* row = g28.row(y);
        for (size_t x = 0; x < w; ++x) {
            peak = std::max(peak, row[x]);
        }
    }
    const float threshold = kMagnitudeShare * peak;
    const double coarse2 = double(kCoarseScale * kCoarseScale);
    const double fine2 = double(kFineScale) * double(kFineScale);

    std::vector<float> blur;
    for (size_t y = 0; y < h; ++y) {
        const float* fine = g2.row(y);
        const float* coarse = g28.row(y);
        const unsigned char* edge = edges.row(y);
        for (size_t x = 0; x < w; ++x) {
            // The comparison must stay strict: a flat image has peak 0 and threshold 0, and its
            // zero magnitudes are skipped here before they could become the divisor below.
            if (!(coarse[x] > threshold) || edge[x] == 0) {
                continue;
            }
            const float r = fine[x] / coarse[x];
            if (!(r > 1.0f && r < kMaxRatio)) {
                continue;
            }
            const double r2 = double(r) * double(r);
            // A step blurred by s has a peak magnitude proportional to 1 / √(s² + σ²), so r² = (s²
            // + 2.8²) / (s² + 2²), solved here for s. With s = 1, r² = 8.84 / 5 = 1.768 and (7.84
            // - 7.072) / 0.768 = 1. The range check on r keeps numerator and denominator positive,
            // so no NaN reaches the sort.
            blur.push_back(static_cast<float>(std::sqrt((coarse2 - fine2 * r2) / (r2 - 1.0))));
        }
    }
    if (blur.empty()) {
        return 0.0f;
    }
    std::sort(blur.begin(), blur.end());
    // An even count takes the upper of the two middle values.
    const float median = blur[blur.size() / 2];
    return median == 0.0f ? 0.0f : 1.0f / median;
}

}  // namespace orb
