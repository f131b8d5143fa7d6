#pragma once

// Sharpness score of a photo and its two building blocks.
//
// Threads: every function runs on the calling thread and may run on many threads at once; a
// kernel is read-only once built. Fails: std::invalid_argument for a bad kernel or image,
// std::bad_alloc for working images; an estimate that cannot be made is 0.

#include "foundation/typed_image.h"
#include "image/processing/kernels.h"

namespace orb {

// Derivative-of-Gaussian kernel: with c = n / 2, tap c + x (x = -c … c) is
// x · exp(-x² / (2σ²)) / (√(2π) · σ³), 0 at the centre, negative before it, positive after it.
// As a correlation kernel along a row it answers about +1 to a ramp rising by 1 per pixel.
// n = 0 picks automaticKernelSize(σ) (σ = 1 gives 9 taps). Throws std::invalid_argument for an
// even or negative n and for a σ that is not positive and finite.
class deriv_kernel : public basic_kernel {
  public:
    deriv_kernel(int n, float sigma);
};

// Gradient magnitude at scale σ of a one-channel float image: with n = 2·⌊4σ⌋ + 1 taps, A =
// derivative along rows and Gaussian along columns, B = the transpose, output √(A² + B²).
// Replicate border. Same size as the input; the empty image for an input without pixels. Throws
// std::invalid_argument for an image of more than one channel or a bad σ, std::bad_alloc when the
// working images cannot be allocated.
typed_image<float> gaussianGradientMagnitude(const typed_image<float>& image, float sigma);

// Sharpness score: the reciprocal of the median Gaussian blur σ (in pixels) estimated at the
// Canny edges of the image from the ratio of gradient magnitudes at scales 2 and 2.8. A photo
// whose edges are blurred by σ = 1 pixel scores about 1, by 0.5 pixel about 2. Any channel layout
// (converted to gray first). 0 when it cannot be estimated: no pixels, no edges, or no edge ratio
// inside (1, 1.4). Throws std::bad_alloc when working images cannot be allocated.
float estimateImageQuality(const typed_image<float>& image);

}  // namespace orb
