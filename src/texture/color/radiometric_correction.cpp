/*
 * Smooths a photo, samples it at the positions of control points, and keeps the samples and colour
 * corrections in maps by camera key. A record enters with its point indices and pixel coordinates
 * filled; sampling adds the values and the image's size. Renumbering works over the records of all
 * cameras at once, because one point index must mean the same point in each of them. The records
 * are shared through pointers, so sampling and renumbering are visible to whoever stored them.
 */
#include "texture/color/radiometric_correction.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/cpu_features.h"
#include "foundation/exceptions.h"
#include "image/core/channel_layout_of.h"
#include "image/core/convert.h"
#include "image/processing/separable_filter.h"

namespace orb {
namespace {

// Odd, so that the kernel has a centre tap: 9 on each side plus one. The 10 weights and the index
// 9 in smoothingKernel follow from this number.
constexpr int kSmoothingTaps = 19;

// Gaussian of sigma 4 pixels over 19 taps, normalised to sum 1.
std::array<float, kSmoothingTaps> smoothingKernel() {
    std::array<float, 10> w{};
    double sum = 0;
    for (int i = 0; i < 10; ++i) {
        w[i] = static_cast<float>(std::exp(-0.03125 * i * i));
        sum += w[i];
    }
    // The sum covers the centre and one side. Doubling it counts the centre twice, and its weight
    // is exp(0) = 1, hence the minus 1.
    const double s = 2 * sum - 1;
    std::array<float, kSmoothingTaps> kernel{};
    for (int i = 0; i < 10; ++i) {
        kernel[9 - i] = kernel[9 + i] = static_cast<float>(w[i] / s);
    }
    return kernel;
}

// Index of a floored sample position, clamped to [0, size - 1]; a not-a-number reads pixel 0.
std::size_t clampedIndex(float v, std::size_t size) {
    // Written as a negated comparison so that a not-a-number, which fails every comparison, takes
    // this branch too. The size must be at least 1, or size - 1 would wrap around.
    if (!(v > 0)) {
        return 0;
    }
    const float last = static_cast<float>(size - 1);
    // The bound is tested before the cast, since converting a float too large for the integer type
    // is undefined.
    return v >= last ? size - 1 : static_cast<std::size_t>(v);
}

}  // namespace

RadiometricCorrection::RadiometricCorrection(const ChannelLayout& layout)
    : channelCount_(layout.count), layout_(layout) {}

ImageColorCorrection RadiometricCorrection::correction(EntityKey key) const {
    const auto it = corrections_.find(key);
    if (it != corrections_.end()) {
        return it->second;
    }
    // A negative channel count would turn into a huge size in the cast, so it is raised to 0
    // first.
    return ImageColorCorrection(static_cast<std::size_t>(std::max(0, channelCount_)));
}

void RadiometricCorrection::setProjections(EntityKey key,
                                           std::shared_ptr<ProjectionsList> projections) {
    projections_[key] = std::move(projections);
}

void RadiometricCorrection::Projections::filterImage(const Image& image) {
    if (image.empty()) {
        throw null_image();
    }
    const Image working = image.dataType == ImageDataType::F32
                              ? image
                              : convertImage(image, channelLayoutOf(image), ImageDataType::F32);
    if (working.empty()) {
        throw null_image();
    }
    // For a float image these are the caller's own pixels, so filtering the same image again
    // smooths it a second time.
    typed_image<float> smooth(working);
    const std::array<float, kSmoothingTaps> kernel = smoothingKernel();
    // A filter that cannot get its working memory leaves the image as it was; the values are then
    // sampled unsmoothed.
    (void)separableFilter(smooth.data, smooth.stride, smooth.data, smooth.stride, smooth.width,
                          smooth.height, smooth.channels, kernel.data(), kSmoothingTaps,
                          kernel.data(), kSmoothingTaps, cpuFeatures() & kCpuSse);

    const std::size_t ch = static_cast<std::size_t>(std::max(0, smooth.channels));
    const std::size_t count = coords.size();
    // Filled apart from the record, so that a failed allocation here leaves the old values
    // standing.
    std::vector<float> sampled(ch * count, 0.0f);
    for (std::size_t s = 0; s < count; ++s) {
        // Pixel centres lie at half coordinates: 4.5 becomes 4.0 and reads pixel 4 alone, while
        // 5.0 becomes 4.5 and blends pixels 4 and 5 equally.
        const float x = coords[s].first - 0.5f;
        const float y = coords[s].second - 0.5f;
        const float x0 = std::floor(x);
        const float y0 = std::floor(y);
        // The weights come from the unclamped floor. At x = 0.2 the floor is -1 and the weight
        // 0.7, but both columns clamp to 0, so the edge pixel comes out whole.
        const float fx = x - x0;
        const float fy = y - y0;
        const std::size_t c0 = clampedIndex(x0, smooth.width);
        const std::size_t c1 = clampedIndex(x0 + 1, smooth.width);
        const std::size_t r0 = clampedIndex(y0, smooth.height);
        const std::size_t r1 = clampedIndex(y0 + 1, smooth.height);
        const float* p00 = smooth.data + r0 * smooth.stride + c0 * ch;
        const float* p10 = smooth.data + r0 * smooth.stride + c1 * ch;
        const float* p01 = smooth.data + r1 * smooth.stride + c0 * ch;
        const float* p11 = smooth.data + r1 * smooth.stride + c1 * ch;
        for (std::size_t k = 0; k < ch; ++k) {
            sampled[s * ch + k] = p00[k] * (1 - fx) * (1 - fy) + p10[k] * fx * (1 - fy) +
                                  p01[k] * (1 - fx) * fy + p11[k] * fx * fy;
        }
    }
    // Nothing from here on can throw, so the record changes completely or not at all.
    width = smooth.width;
    height = smooth.height;
    channels = ch;
    values = std::move(sampled);
}

void RadiometricCorrection::compactPointIndices() {
    // Sorting the indices in use, rather than counting over 0 .. largest, keeps the memory to the
    // number of samples whatever indices a caller stored.
    std::vector<std::int32_t> used;
    for (const auto& [key, list] : projections_) {
        if (!list) {
            continue;
        }
        for (const Projections& record : *list) {
            for (const std::int32_t p : record.points) {
                if (p >= 0) {
                    used.push_back(p);
                }
            }
        }
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (auto& [key, list] : projections_) {
        if (!list) {
            continue;
        }
        for (Projections& record : *list) {
            for (std::int32_t& p : record.points) {
                // Each non-negative index is present in the sorted list, so its position there is
                // its new number: 5, 9 and 12 become 0, 1 and 2. Numbers that are already dense
                // come out unchanged.
                p = p < 0 ? -1
                          : static_cast<std::int32_t>(
                                std::lower_bound(used.begin(), used.end(), p) - used.begin());
            }
        }
    }
}

}  // namespace orb
