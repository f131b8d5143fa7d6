#pragma once

// Synthetic rectified pairs for the stereo tests: a random texture seen by the left image and,
// shifted, by the right one, so that every left pixel (x, y) matches right pixel (x - d, y).

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb::testing {

// A W x H x channels 8-bit pair. The disparity is `near` in the middle third of the columns
// (a raised block) and `far` elsewhere, so the pair has two depth layers; near = far gives a
// plane. The texture is random blobs smoothed over 2 x 2 pixels, which census matches well.
struct StereoTestPair {
    typed_image<unsigned char> left;
    typed_image<unsigned char> right;

    int disparityAt(int x, int width) const { return x >= width / 3 && x < 2 * width / 3 ? near : far; }
    int near = 0;
    int far = 0;
};

inline StereoTestPair makeStereoTestPair(int W, int H, int channels, int far, int near,
                                         unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 255);
    const int textureW = W + far + near + 2;
    std::vector<int> texture(static_cast<std::size_t>(textureW) * H * channels);
    for (int& v : texture) {
        v = sample(rng);
    }
    auto tex = [&](int x, int y, int c) {
        x = std::clamp(x, 0, textureW - 2);
        y = std::clamp(y, 0, H - 2);
        const auto at = [&](int i, int j) {
            return texture[(static_cast<std::size_t>(j) * textureW + i) * channels + c];
        };
        return static_cast<unsigned char>((at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1)) / 4);
    };
    StereoTestPair pair;
    pair.far = far;
    pair.near = near;
    pair.left = typed_image<unsigned char>(W, H, channels);
    pair.right = typed_image<unsigned char>(W, H, channels);
    // The right image sees texture column u at right column u - offset; left x sees column x +
    // max so that left x matches right x - d wherever the layer with disparity d is visible.
    const int base = std::max(far, near);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < channels; ++c) {
                pair.left.at(x, y, c) = tex(x + base, y, c);
            }
        }
        for (int xr = 0; xr < W; ++xr) {
            // Right column xr shows the left pixel x = xr + d of the nearest layer there.
            int d = far;
            const int xn = xr + near;
            if (xn >= W / 3 && xn < 2 * W / 3) {
                d = near;
            }
            for (int c = 0; c < channels; ++c) {
                pair.right.at(xr, y, c) = tex(xr + d + base, y, c);
            }
        }
    }
    return pair;
}

}  // namespace orb::testing
