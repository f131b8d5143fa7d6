// Encoded depth maps: the stored form of a depth map, its validity weights and rendering for
// viewing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>

#include "document/components/depth_maps.h"
#include "foundation/byte_stream.h"
#include "foundation/colour_ramp.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/processing/distance_transform.h"

namespace orb {

namespace {

// Seed of pixels with depth: far beyond any squared pixel distance that matters.
constexpr float kFarSeed = 1e6f;
// Lowest weight (pixels without depth) and highest.
constexpr float kMinWeight = 1e-6f;
constexpr float kMaxWeight = 1.0f;
// Weight 1 is reached at a distance of 1/50 of the image width.
constexpr float kWidthFraction = 50.0f;
// Inverse depth of depths too small (or negative) to invert: 2^23, the inverse of the float
// epsilon.
constexpr float kNearestInverse = 8388608.0f;
// Lightness of the plain colour ramp.
constexpr int kRampLightness = 128;

float inverseDepth(float depth) {
    return depth < std::numeric_limits<float>::epsilon() ? kNearestInverse : 1.0f / depth;
}

}  // namespace

typed_image<float> DepthMap::image() const {
    if (imageData.empty()) {
        return {};
    }
    internal::ByteInputStream stream(imageData);  // read in place: depth images are large
    try {
        return readImageF32(stream, ImageFormat::None, ChannelLayout(ChannelLayout::kGray), 0,
                            TagMap());
    } catch (const DecodeBudgetExceeded&) {
        // Bytes declaring an image beyond the decoding budget are bytes that cannot be decoded.
        return {};
    }
}

void DepthMap::setImage(const typed_image<float>& image) {
    if (image.empty()) {
        imageData.clear();
        return;
    }
    std::ostringstream stream;
    TagMap tags;
    tags[ImageTagCompression] = Variant(std::string("pxr24"));
    if (writeImageF32(stream, ImageFormat::EXR, image, tags)) {
        imageData = std::move(stream).str();
    }
}

typed_image<unsigned char> DepthMap::renderImage(const ChannelLayout& layout) const {
    if (imageData.empty()) {
        return {};
    }
    return renderDepthImage(image(), layout);
}

void depthConfidenceWeights(const typed_image<float>& depth, float* weights, bool parallel) {
    if (depth.empty() || weights == nullptr || depth.width == 0 || depth.height == 0) {
        return;
    }
    const std::size_t w = depth.width;
    const std::size_t h = depth.height;
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = depth.row(y);
        float* out = weights + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            // NaN compares unequal to 0: it counts as a measured depth.
            out[x] = in[x * static_cast<std::size_t>(depth.channels)] == 0.0f ? 0.0f : kFarSeed;
        }
    }
    const std::size_t strideBytes = w * sizeof(float);
    const int done = parallel ? distanceTransform(weights, strideBytes, w, h)
                              : distanceTransformSerial(weights, strideBytes, w, h);
    if (done == 0) {
        throw std::bad_alloc();
    }
    const float scale = kWidthFraction / static_cast<float>(w);
    for (std::size_t i = 0; i < w * h; ++i) {
        weights[i] = std::clamp(std::sqrt(weights[i]) * scale, kMinWeight, kMaxWeight);
    }
}

typed_image<unsigned char> renderDepthImage(const typed_image<float>& depth,
                                            const ChannelLayout& layout) {
    if (depth.empty() || (layout.count != 1 && layout.count != 3)) {
        return {};
    }
    const std::size_t w = depth.width;
    const std::size_t h = depth.height;
    const auto step = static_cast<std::size_t>(depth.channels);

    float dmin = std::numeric_limits<float>::max();
    float dmax = -std::numeric_limits<float>::max();
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = depth.row(y);
        for (std::size_t x = 0; x < w; ++x) {
            const float v = in[x * step];
            if (v != 0.0f) {
                // NaN fails both comparisons and enters neither bound.
                if (v < dmin) {
                    dmin = v;
                }
                if (v > dmax) {
                    dmax = v;
                }
            }
        }
    }
    float lo = inverseDepth(dmin);
    float hi = inverseDepth(dmax);
    if (lo > hi) {
        std::swap(lo, hi);
    }
    const float range = hi - lo;
    // Position between far (0) and near (1); a single measured depth shows as near.
    const auto position = [&](float m) { return range > 0.0f ? (m - lo) / range : 1.0f; };

    typed_image<unsigned char> out(w, h, layout.count);
    if (layout.count == 3) {
        (void)out.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    } else {
        (void)out.setChannelLayout(ChannelLayout(ChannelLayout::kGray));  // always true
    }
    for (std::size_t y = 0; y < h; ++y) {
        const float* in = depth.row(y);
        unsigned char* row = out.row(y);
        for (std::size_t x = 0; x < w; ++x) {
            const float v = in[x * step];
            if (layout.count == 1) {
                unsigned char grey = 0;
                if (v != 0.0f) {
                    const float scaled =
                        range > 0.0f ? (inverseDepth(v) - lo) * 255.0f / range : 255.0f;
                    // NaN depths (and rounding just past the ends) stay within the byte.
                    grey =
                        scaled >= 0.0f ? static_cast<unsigned char>(std::min(scaled, 255.0f)) : 0;
                }
                row[x] = grey;
            } else {
                unsigned char* px = row + 3 * x;
                if (v == 0.0f) {
                    px[0] = px[1] = px[2] = 0;
                    continue;
                }
                const std::uint32_t colour =
                    colorRamp(kRampLightness, static_cast<double>(position(inverseDepth(v))));
                px[0] = static_cast<unsigned char>(colour & 0xFF);
                px[1] = static_cast<unsigned char>((colour >> 8) & 0xFF);
                px[2] = static_cast<unsigned char>((colour >> 16) & 0xFF);
            }
        }
    }
    return out;
}

}  // namespace orb
