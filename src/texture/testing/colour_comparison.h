#pragma once

// Colours of a textured model's software render against a photo of the same view (such as a
// POV-Ray rendering of a scene with known truth): the model is rendered for the view's pose and
// calibration (mesh/kernels/model_render.h), and the render and the photo are compared channel by
// channel on the pixels where the model is seen away from its silhouette and from depth steps,
// where a pixel's colour mixes two surfaces and the least misplacement shows as a large error.
//
// Units: colours from 0 to 1 (8-bit photo values / 255). A pixel is an edge pixel when the model
// does not cover it or when its depth and a 4-neighbour's differ by more than `depthStep` times
// the nearer of the two (a neighbour the model does not cover counts as a step); a pixel is
// compared when the model covers it, no edge pixel lies within `edgeMargin` pixels of it in x and
// in y (a square of side 2 edgeMargin + 1), and the caller's `ignore` mask (when given) is 0
// there.
//
// Header only, so that tests of any library above the texture library can use it.
// Threads: pure functions of their arguments (the render draws on the worker pool).
// Fails: compareRenderWithPhoto sets `error` (photo unreadable, sizes that differ); the others
// expect images of one size and a one-channel mask.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh_model.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "mesh/kernels/model_render.h"

namespace orb::testing {

struct ColourComparisonOptions {
    int edgeMargin = 2;       // pixels kept away from silhouettes and depth steps
    double depthStep = 0.05;  // relative depth change between neighbours that makes an edge
    double tolerance = 0.1;   // largest channel difference of a pixel counted as matching
};

struct ColourComparison {
    std::string error;                 // empty on success
    std::size_t pixels = 0;            // pixels compared
    std::array<double, 3> median{};    // median absolute difference per channel
    double withinShare = 0;            // share of compared pixels with every channel within
    typed_image<float> render;         // the model's render (RGB, 0 to 1)
    typed_image<unsigned char> mask;   // 255 where compared
    typed_image<unsigned char> photo;  // the photo compared with (RGB)
    bool ok() const { return error.empty(); }
};

// 255 where the depth (channel 0, 0 = no surface) is compared under the rule above, else 0.
inline typed_image<unsigned char> comparisonMask(const typed_image<float>& depth,
                                                 const ColourComparisonOptions& options) {
    const std::size_t W = depth.width, H = depth.height;
    std::vector<std::uint8_t> edge(W * H, 0);
    const auto d = [&](std::size_t x, std::size_t y) { return depth.at(x, y, 0); };
    const auto step = [&](float a, float b) {
        return !(a > 0 && b > 0) || std::abs(a - b) > options.depthStep * std::min(a, b);
    };
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            const float a = d(x, y);
            bool isEdge = !(a > 0);
            if (x + 1 < W && step(a, d(x + 1, y))) {
                isEdge = true;
                edge[y * W + x + 1] = 1;
            }
            if (y + 1 < H && step(a, d(x, y + 1))) {
                isEdge = true;
                edge[(y + 1) * W + x] = 1;
            }
            if (isEdge) {
                edge[y * W + x] = 1;
            }
        }
    }
    // Distance in x, then in y, to the nearest edge pixel within the margin (a separable
    // dilation of the edge pixels by the square).
    const long m = std::max(0, options.edgeMargin);
    std::vector<std::uint8_t> wide(W * H, 0);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            const long x0 = std::max(0L, long(x) - m), x1 = std::min(long(W) - 1, long(x) + m);
            for (long k = x0; k <= x1 && !wide[y * W + x]; ++k) {
                wide[y * W + x] = edge[y * W + std::size_t(k)];
            }
        }
    }
    typed_image<unsigned char> mask(W, H, 1);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            const long y0 = std::max(0L, long(y) - m), y1 = std::min(long(H) - 1, long(y) + m);
            bool near = false;
            for (long k = y0; k <= y1 && !near; ++k) {
                near = wide[std::size_t(k) * W + x] != 0;
            }
            mask.at(x, y, 0) = near ? 0 : 255;
        }
    }
    return mask;
}

// The render (channels 0 to 2, 0 to 1) against the 8-bit photo (channels 0 to 2) on the pixels
// where `mask` is not 0.
inline ColourComparison compareColours(const typed_image<float>& render,
                                       const typed_image<unsigned char>& photo,
                                       const typed_image<unsigned char>& mask, double tolerance) {
    ColourComparison out;
    if (render.width != photo.width || render.height != photo.height || mask.width != photo.width ||
        mask.height != photo.height || render.channels < 3 || photo.channels < 3) {
        out.error = "render, photo and mask differ in size or have too few channels";
        return out;
    }
    std::array<std::vector<float>, 3> differences;
    std::size_t within = 0;
    for (std::size_t y = 0; y < photo.height; ++y) {
        for (std::size_t x = 0; x < photo.width; ++x) {
            if (mask.at(x, y, 0) == 0) {
                continue;
            }
            bool close = true;
            for (int c = 0; c < 3; ++c) {
                const float e = std::abs(render.at(x, y, c) - photo.at(x, y, c) / 255.0f);
                differences[c].push_back(e);
                close = close && e <= tolerance;
            }
            within += close ? 1 : 0;
        }
    }
    out.pixels = differences[0].size();
    if (out.pixels == 0) {
        return out;
    }
    for (int c = 0; c < 3; ++c) {
        std::vector<float>& e = differences[c];
        const auto middle = e.begin() + std::ptrdiff_t(e.size() / 2);
        std::nth_element(e.begin(), middle, e.end());
        out.median[c] = *middle;
    }
    out.withinShare = double(within) / double(out.pixels);
    return out;
}

// Renders `model` for the view (camera-to-model `pose`, `calibration` of the photo's size) and
// compares it with the photo file at `photoPath` under `options`; `ignore` (one channel of the
// photo's size, or empty) marks pixels left out by the caller, such as things the model lacks.
inline ColourComparison compareRenderWithPhoto(const MeshModel& model, const Matrix4x4& pose,
                                               const Calibration& calibration,
                                               const std::string& photoPath,
                                               const ColourComparisonOptions& options,
                                               const typed_image<unsigned char>& ignore = {}) {
    ColourComparison out;
    const Image file =
        readImageFile(photoPath, ImageFormat::None, ChannelLayout(ChannelLayout::kRGB),
                      ImageDataType::U8, 0, TagMap());
    if (file.empty() || file.dataType != ImageDataType::U8) {
        out.error = "cannot read " + photoPath;
        return out;
    }
    const typed_image<unsigned char> photo(file);
    if (photo.width != calibration.width || photo.height != calibration.height ||
        (!ignore.empty() && (ignore.width != photo.width || ignore.height != photo.height))) {
        out.error = "the photo, the calibration and the ignore mask differ in size";
        return out;
    }
    typed_image<float> depth(photo.width, photo.height, 1);
    renderModelDepth(&model, depth, pose, calibration);
    typed_image<float> render(photo.width, photo.height, 4);
    renderModelImageFloat(&model, render, pose, calibration);
    typed_image<unsigned char> mask = comparisonMask(depth, options);
    if (!ignore.empty()) {
        for (std::size_t y = 0; y < mask.height; ++y) {
            for (std::size_t x = 0; x < mask.width; ++x) {
                if (ignore.at(x, y, 0) != 0) {
                    mask.at(x, y, 0) = 0;
                }
            }
        }
    }
    out = compareColours(render, photo, mask, options.tolerance);
    out.render = render;
    out.mask = mask;
    out.photo = photo;
    return out;
}

}  // namespace orb::testing
