#pragma once

// Synthetic rectified pairs for the stereo tests: two random textured layers, a far background
// with disparity `far` and a near block over the middle third of the left image's columns with
// disparity `near`, so that a visible left pixel (x, y) matches right pixel (x - d, y). With
// near > far the background strip of near - far columns left of the block is hidden from the
// right image (an occlusion); near = far gives a plane.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dense/stereo/stereo_matcher_params.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb::testing {

struct StereoTestPair {
    typed_image<unsigned char> left;
    typed_image<unsigned char> right;
    int near = 0;
    int far = 0;

    // Whether left column x lies on the near block.
    static bool onBlock(int x, int width) { return x >= width / 3 && x < 2 * width / 3; }
    // The true disparity of left column x.
    int disparityAt(int x, int width) const { return onBlock(x, width) ? near : far; }
    // Whether left column x is seen by the right image (not in the occluded strip).
    bool visible(int x, int width) const {
        return onBlock(x, width) || !onBlock(x - far + near, width);
    }
};

// A W x H x channels 8-bit pair; the texture is random values averaged over 2 x 2 pixels, which
// census matches well.
inline StereoTestPair makeStereoTestPair(int W, int H, int channels, int far, int near,
                                         unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 255);
    const int layerW = W + 2;
    std::vector<int> texture(static_cast<std::size_t>(2 * layerW) * (H + 1) * channels);
    for (int& v : texture) {
        v = sample(rng);
    }
    // Sample c of layer `layer` (0 far, 1 near) at left column x, row y.
    auto tex = [&](int layer, int x, int y, int c) {
        x = std::clamp(x, 0, layerW - 2) + layer * layerW;
        const auto at = [&](int i, int j) {
            return texture[(static_cast<std::size_t>(j) * 2 * layerW + i) * channels + c];
        };
        return static_cast<unsigned char>(
            (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1)) / 4);
    };
    StereoTestPair pair;
    pair.far = far;
    pair.near = near;
    pair.left = typed_image<unsigned char>(W, H, channels);
    pair.right = typed_image<unsigned char>(W, H, channels);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool block = StereoTestPair::onBlock(x, W);
            // Right column x shows the block where its left partner x + near lies on it.
            const bool rightBlock = StereoTestPair::onBlock(x + near, W);
            for (int c = 0; c < channels; ++c) {
                pair.left.at(x, y, c) = tex(block ? 1 : 0, x, y, c);
                pair.right.at(x, y, c) =
                    rightBlock ? tex(1, x + near, y, c) : tex(0, x + far, y, c);
            }
        }
    }
    return pair;
}

// Share of the visible pixels of the pair, `margin` pixels away from the image borders and two
// columns away from the block's edges, whose disparity in d lies within 1 of the truth.
inline double shareCorrect(const typed_image<float>& d, const StereoTestPair& pair, int margin) {
    const int W = static_cast<int>(d.width);
    const int H = static_cast<int>(d.height);
    int good = 0;
    int total = 0;
    for (int y = margin; y < H - margin; ++y) {
        for (int x = margin + std::max(pair.near, pair.far); x < W - margin; ++x) {
            if (!pair.visible(x, W) || !pair.visible(x - 2, W) || std::abs(x - W / 3) < 2 ||
                std::abs(x - 2 * W / 3) < 2) {
                continue;
            }
            ++total;
            const float v = d.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
            good += std::abs(v - static_cast<float>(pair.disparityAt(x, W))) <= 1.0f ? 1 : 0;
        }
    }
    return total > 0 ? static_cast<double>(good) / total : 0.0;
}

// The depth map code's matcher settings (census 7 x 7, p1 40, p2 800) with 8 paths, over
// [dmin, dmin + dnum).
inline StereoMatcherParams stereoTestParams(int dmin, int dnum) {
    StereoMatcherParams p;
    p.disp_min = dmin;
    p.disp_num = dnum;
    p.p1 = 40;
    p.p2 = 800;
    p.sg_paths = 8;
    p.census_width = 7;
    p.census_height = 7;
    return p;
}

}  // namespace orb::testing
