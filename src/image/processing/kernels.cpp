/*
 * Validates and sizes one-dimensional kernels, reserves their taps inline or on the heap, and
 * fills them with normalised Gaussian weights.
 */
#include "image/processing/kernels.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace orb {

basic_kernel::basic_kernel(int count) {
    if (count < 1 || count % 2 == 0) {
        throw std::invalid_argument("Kernel tap count must be odd and positive");
    }
    if (count > kInlineTaps) {
        heap_ = new float[static_cast<size_t>(count)]();
    }
    count_ = count;
}

basic_kernel::~basic_kernel() {
    delete[] heap_;
}

int automaticKernelSize(float sigma) {
    // For sigma 0.9 the sum 8.7 truncates to 8, and setting the lowest bit makes it 9.
    return static_cast<int>(8.0 * static_cast<double>(sigma) + 1.5) | 1;
}

namespace {

int checkedSize(int n, float sigma) {
    // The negated comparison also rejects NaN, since NaN > 0 is false.
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) {
        throw std::invalid_argument("Kernel sigma must be positive and finite");
    }
    return n == 0 ? automaticKernelSize(sigma) : n;
}

}  // namespace

// The sigma check runs while the base's argument is evaluated, so a bad sigma throws before
// storage is reserved or sigma becomes a divisor.
gaussian_kernel::gaussian_kernel(int n, float sigma) : basic_kernel(checkedSize(n, sigma)) {
    const int count = size();
    const int c = count / 2;
    const double twoSigma2 = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
    std::vector<double> values(static_cast<size_t>(count));
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = i - c;
        values[static_cast<size_t>(i)] = std::exp(-x * x / twoSigma2);
        sum += values[static_cast<size_t>(i)];
    }
    float* taps = mutableTaps();
    for (int i = 0; i < count; ++i) {
        taps[i] = static_cast<float>(values[static_cast<size_t>(i)] / sum);
    }
}

}  // namespace orb
