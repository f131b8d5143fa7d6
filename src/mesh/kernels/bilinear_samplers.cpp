#include "mesh/kernels/bilinear_samplers.h"

#include <algorithm>
#include <cmath>

namespace orb {
namespace {

// Outside [-1, size] every tap is an edge pixel: clamping there changes no result and keeps the
// floor convertible; a NaN position reads pixel 0.
double clampedPosition(double p, double size) {
    return std::isnan(p) ? 0.0 : std::clamp(p, -1.0, size);
}

template <class T>
void blend(const T* data, std::size_t width, std::size_t height, std::size_t stride,
           std::int32_t channels, float* out, double u, double v, std::int32_t n, bool bytes) {
    if (data == nullptr || width == 0 || height == 0) {
        std::fill(out, out + std::max(0, n), 0.f);
        return;
    }
    const double x = clampedPosition(u * static_cast<double>(width) - 0.5, double(width));
    const double y = clampedPosition(v * static_cast<double>(height) - 0.5, double(height));
    const double x0 = std::floor(x);
    const double y0 = std::floor(y);
    const double fx = x - x0;
    const double fy = y - y0;
    const auto lastC = static_cast<std::int64_t>(width) - 1;
    const auto lastR = static_cast<std::int64_t>(height) - 1;
    const auto c0 = static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t(x0), 0, lastC));
    const auto c1 =
        static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t(x0) + 1, 0, lastC));
    const auto r0 = static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t(y0), 0, lastR));
    const auto r1 =
        static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t(y0) + 1, 0, lastR));
    const auto ch = static_cast<std::size_t>(std::max(0, channels));
    const T* p00 = data + r0 * stride + c0 * ch;
    const T* p10 = data + r0 * stride + c1 * ch;
    const T* p01 = data + r1 * stride + c0 * ch;
    const T* p11 = data + r1 * stride + c1 * ch;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i >= channels) {
            out[i] = 0.f;
            continue;
        }
        const double value = double(p00[i]) * (1 - fx) * (1 - fy) + double(p10[i]) * fx * (1 - fy) +
                             double(p01[i]) * (1 - fx) * fy + double(p11[i]) * fx * fy;
        out[i] = bytes ? static_cast<float>(value) / 255.f : static_cast<float>(value);
    }
}

}  // namespace

void sampleBilinear(const float* data, std::size_t width, std::size_t height, std::size_t stride,
                    std::int32_t channels, float* out, double u, double v, std::int32_t n) {
    blend(data, width, height, stride, channels, out, u, v, n, false);
}

void sampleBilinear8u(const std::uint8_t* data, std::size_t width, std::size_t height,
                      std::size_t stride, std::int32_t channels, float* out, double u, double v,
                      std::int32_t n) {
    blend(data, width, height, stride, channels, out, u, v, n, true);
}

void sampleImageBilinear(const typed_image<float>& image, float* out, std::int32_t n, double u,
                         double v) {
    sampleBilinear(image.data, image.width, image.height, image.stride, image.channels, out, u, v,
                   n);
}

void sampleImageBilinear8u(const typed_image<unsigned char>& image, float* out, std::int32_t n,
                           double u, double v) {
    sampleBilinear8u(image.data, image.width, image.height, image.stride, image.channels, out, u, v,
                     n);
}

}  // namespace orb
