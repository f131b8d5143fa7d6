// The blending chain of an orthomosaic block, end to end: Gaussian levels by masked reduction,
// weight pyramids by region reduction, band split, accumulation, normalisation, collapse, and
// hole filling of what no photo covers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "image/processing/blend_accumulator.h"
#include "image/processing/hole_filling.h"
#include "image/processing/pyramid_expand.h"
#include "image/processing/pyramid_reduce.h"
#include "image/processing/region_pyramid.h"
#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace multiband_blend_test {

constexpr short kSeamWeight = 32767;  // weight of an owned pixel of an 8-bit mosaic

// One photo already placed in the block: its pixels, where it has data, and where the seamline
// gives the pixel to it.
struct PlacedPhoto {
    typed_image<unsigned char> image;
    typed_image<unsigned char> mask;
    typed_image<unsigned char> owned;
};

PlacedPhoto makePhoto(size_t w, size_t h, const std::function<int(size_t, size_t)>& value,
                      const std::function<bool(size_t, size_t)>& hasData,
                      const std::function<bool(size_t, size_t)>& owns) {
    PlacedPhoto p{typed_image<unsigned char>(w, h, 1), typed_image<unsigned char>(w, h, 1),
                  typed_image<unsigned char>(w, h, 1)};
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const bool data = hasData(x, y);
            p.image.at(x, y, 0) = data ? static_cast<unsigned char>(value(x, y)) : 0;
            p.mask.at(x, y, 0) = data ? 255 : 0;
            p.owned.at(x, y, 0) = data && owns(x, y) ? 255 : 0;
        }
    }
    return p;
}

// The level element, photo element and weight of an owned pixel of the two mosaic kinds tested:
// 8-bit mosaics blend in short levels, single-precision mosaics in float levels.
template <class L>
struct MosaicKind;
template <>
struct MosaicKind<short> {
    using Pixel = unsigned char;
    static constexpr short kOwned = kSeamWeight;
};
template <>
struct MosaicKind<float> {
    using Pixel = float;
    static constexpr float kOwned = 1.0f;
};

// Blends the photos over `levels` pyramid levels; returns the blended level 0 (band, weight).
// With zeroWithoutWeight false, a level keeps the photo's own values where the photo does not
// count (weight 0), as a builder that reads whole photo windows does; that must not matter.
template <class L>
typed_image<L> blend(const std::vector<PlacedPhoto>& photos, int levels, bool multiband,
                     bool zeroWithoutWeight = true) {
    using Pixel = typename MosaicKind<L>::Pixel;
    std::vector<typed_image<BlendAccumulator<L>>> accumulators;
    for (const PlacedPhoto& photo : photos) {
        typed_image<Pixel> gaussian(photo.image.width, photo.image.height, 1);
        for (size_t y = 0; y < gaussian.height; ++y) {
            for (size_t x = 0; x < gaussian.width; ++x) {
                gaussian.at(x, y, 0) = static_cast<Pixel>(photo.image.at(x, y, 0));
            }
        }
        typed_image<unsigned char> mask = deepCopy(photo.mask);
        typed_image<L> weight(photo.owned.width, photo.owned.height, 1);
        for (size_t y = 0; y < weight.height; ++y) {
            for (size_t x = 0; x < weight.width; ++x) {
                weight.at(x, y, 0) = photo.owned.at(x, y, 0) != 0 ? MosaicKind<L>::kOwned : L(0);
            }
        }
        std::vector<typed_image<L>> bands;
        for (int l = 0; l < levels; ++l) {
            typed_image<L> level(gaussian.width, gaussian.height, 2);
            level.xOrigin = gaussian.xOrigin;
            level.yOrigin = gaussian.yOrigin;
            EXPECT_EQ(weight.xOrigin, gaussian.xOrigin);
            EXPECT_EQ(weight.width, gaussian.width);
            for (size_t y = 0; y < level.height; ++y) {
                for (size_t x = 0; x < level.width; ++x) {
                    const bool counts = mask.at(x, y, 0) != 0 && weight.at(x, y, 0) != L(0);
                    level.at(x, y, 0) =
                        counts || !zeroWithoutWeight ? static_cast<L>(gaussian.at(x, y, 0)) : L(0);
                    level.at(x, y, 1) = counts ? weight.at(x, y, 0) : L(0);
                }
            }
            bands.push_back(level);
            pyramidReduceMasked(gaussian, mask);
            EXPECT_TRUE(pyramidReduceRegion(weight));
        }
        if (multiband) {
            for (size_t l = 0; l + 1 < bands.size(); ++l) {
                pyramidExpandSubtract(bands[l], bands[l + 1]);
            }
        }
        if (accumulators.empty()) {
            for (const auto& b : bands) {
                accumulators.push_back(filledImage<BlendAccumulator<L>>(
                    b.width, b.height, 2, BlendAccumulator<L>(0), b.xOrigin, b.yOrigin));
            }
        }
        for (size_t l = 0; l < bands.size(); ++l) {
            accumulateRegion(accumulators[l], bands[l]);
        }
    }
    std::vector<typed_image<L>> blended;
    for (const auto& acc : accumulators) {
        blended.push_back(normalizeAccumulator<L>(acc));
    }
    if (multiband) {
        for (size_t l = blended.size() - 1; l-- > 0;) {
            pyramidExpandAccumulate(blended[l], blended[l + 1]);
        }
    }
    return blended[0];
}

constexpr size_t kWidth = 64;
constexpr size_t kHeight = 40;

TEST(MultibandBlend, TwoConstantPhotosWithOverlappingMasksGiveTheConstant) {
    auto constant = [](size_t, size_t) { return 100; };
    const std::vector<PlacedPhoto> photos = {
        makePhoto(
            kWidth, kHeight, constant, [](size_t x, size_t) { return x <= 40; },
            [](size_t x, size_t) { return x < 32; }),
        makePhoto(
            kWidth, kHeight, constant, [](size_t x, size_t) { return x >= 24; },
            [](size_t x, size_t) { return x >= 32; }),
    };
    const typed_image<short> out = blend<short>(photos, 4, true);
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(out.at(x, y, 1), 255) << x << "," << y;
            ASSERT_EQ(out.at(x, y, 0), 100) << x << "," << y;
        }
    }
}

TEST(MultibandBlend, PreservesALinearRampAcrossTheSeam) {
    auto ramp = [](size_t x, size_t y) { return static_cast<int>(10 + 3 * x + y); };
    const std::vector<PlacedPhoto> photos = {
        makePhoto(
            kWidth, kHeight, ramp, [](size_t, size_t) { return true; },
            [](size_t x, size_t y) { return x + y / 2 < 36; }),
        makePhoto(
            kWidth, kHeight, ramp, [](size_t, size_t) { return true; },
            [](size_t x, size_t y) { return x + y / 2 >= 36; }),
    };
    const typed_image<short> out = blend<short>(photos, 4, true);
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(out.at(x, y, 0), ramp(x, y)) << x << "," << y;
        }
    }
}

TEST(MultibandBlend, KeepsARampCloseWhenThePhotosCoverDifferentParts) {
    auto ramp = [](size_t x, size_t y) { return static_cast<int>(10 + 3 * x + y); };
    const std::vector<PlacedPhoto> photos = {
        makePhoto(
            kWidth, kHeight, ramp, [](size_t x, size_t) { return x <= 44; },
            [](size_t x, size_t) { return x < 32; }),
        makePhoto(
            kWidth, kHeight, ramp, [](size_t x, size_t) { return x >= 20; },
            [](size_t x, size_t) { return x >= 32; }),
    };
    const typed_image<short> out = blend<short>(photos, 4, true);
    int worst = 0;
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            worst = std::max(worst, std::abs(out.at(x, y, 0) - ramp(x, y)));
        }
    }
    // Far from the seam the ramp is exact; near it the masked levels of the two photos differ by
    // their one-sided averages, which the band split mostly cancels.
    EXPECT_LE(worst, 3);
    EXPECT_EQ(out.at(2, 20, 0), ramp(2, 20));
    EXPECT_EQ(out.at(61, 20, 0), ramp(61, 20));
}

TEST(MultibandBlend, BlendsTwoLevelsSmoothlyAcrossTheSeam) {
    const std::vector<PlacedPhoto> photos = {
        makePhoto(
            kWidth, kHeight, [](size_t, size_t) { return 100; },
            [](size_t, size_t) { return true; }, [](size_t x, size_t) { return x < 32; }),
        makePhoto(
            kWidth, kHeight, [](size_t, size_t) { return 200; },
            [](size_t, size_t) { return true; }, [](size_t x, size_t) { return x >= 32; }),
    };
    const typed_image<short> multiband = blend<short>(photos, 4, true);
    const typed_image<short> average = blend<short>(photos, 1, false);
    const size_t y = kHeight / 2;
    int distinct = 0;
    for (size_t x = 0; x < kWidth; ++x) {
        const short v = multiband.at(x, y, 0);
        EXPECT_GE(v, 100);
        EXPECT_LE(v, 200);
        if (x > 0) {
            EXPECT_GE(v, multiband.at(x - 1, y, 0)) << x;  // monotone across the seam
        }
        distinct += v != 100 && v != 200;
        // A single level is a hard cut at the seam.
        EXPECT_EQ(average.at(x, y, 0), x < 32 ? 100 : 200);
    }
    EXPECT_EQ(multiband.at(0, y, 0), 100);
    EXPECT_EQ(multiband.at(kWidth - 1, y, 0), 200);
    EXPECT_GE(distinct, 6);  // the transition spreads over several pixels
}

TEST(MultibandBlend, FillsUncoveredPixelsFromTheirNeighbours) {
    auto constant = [](size_t, size_t) { return 100; };
    auto outsideHole = [](size_t x, size_t y) { return !(x >= 28 && x < 38 && y >= 12 && y < 20); };
    const std::vector<PlacedPhoto> photos = {
        makePhoto(kWidth, kHeight, constant, outsideHole, [](size_t x, size_t) { return x < 32; }),
        makePhoto(kWidth, kHeight, constant, outsideHole, [](size_t x, size_t) { return x >= 32; }),
    };
    const typed_image<short> out = blend<short>(photos, 4, true);
    typed_image<unsigned char> coverage(kWidth, kHeight, 1);
    weightMaskFromLevel(out, coverage);
    typed_image<unsigned char> mosaic(kWidth, kHeight, 1);
    size_t holes = 0;
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            mosaic.at(x, y, 0) =
                static_cast<unsigned char>(std::clamp<int>(out.at(x, y, 0), 0, 255));
            holes += coverage.at(x, y, 0) == 0;
            if (coverage.at(x, y, 0) != 0) {
                ASSERT_EQ(mosaic.at(x, y, 0), 100) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(holes, 80u);
    fillMaskedHoles(mosaic, coverage, 6);
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(coverage.at(x, y, 0), 255);
            ASSERT_EQ(mosaic.at(x, y, 0), 100) << x << "," << y;
        }
    }
}

// Two photos of different random texture, overlapping in a band around a vertical seam. Far
// enough from the seam only one photo has weight on every level, and the band split and collapse
// must give back that photo's own pixels.
template <class L>
void checkReconstructsEachPhotoAwayFromTheSeam(double tolerance) {
    constexpr size_t w = 128, h = 48, seam = 64;
    std::mt19937 rng(42);
    std::vector<int> textureA(w * h), textureB(w * h);
    for (size_t i = 0; i < w * h; ++i) {
        textureA[i] = static_cast<int>(rng() % 256);
        textureB[i] = static_cast<int>(rng() % 256);
    }
    const std::vector<PlacedPhoto> photos = {
        makePhoto(
            w, h, [&](size_t x, size_t y) { return textureA[y * w + x]; },
            [](size_t x, size_t) { return x < seam + 16; },
            [](size_t x, size_t) { return x < seam; }),
        makePhoto(
            w, h, [&](size_t x, size_t y) { return textureB[y * w + x]; },
            [](size_t x, size_t) { return x >= seam - 16; },
            [](size_t x, size_t) { return x >= seam; }),
    };
    const typed_image<L> out = blend<L>(photos, 4, true);
    // The weights of four levels spread 2 + 4 + 8 pixels past the seam, and the other photo's
    // influence ends 15 pixels from it here; 20 pixels leave a margin.
    constexpr size_t kReach = 20;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            ASSERT_NE(out.at(x, y, 1), L(0)) << x << "," << y;
            const double value = static_cast<double>(out.at(x, y, 0));
            if (x + kReach < seam) {
                ASSERT_NEAR(value, textureA[y * w + x], tolerance) << x << "," << y;
            } else if (x >= seam + kReach) {
                ASSERT_NEAR(value, textureB[y * w + x], tolerance) << x << "," << y;
            }
        }
    }
    // What a level holds under weight 0 changes nothing.
    EXPECT_TRUE(sameImage(blend<L>(photos, 4, true, false), out));
}

TEST(MultibandBlend, ReconstructsEachPhotoExactlyWhereOnlyItContributes) {
    checkReconstructsEachPhotoAwayFromTheSeam<short>(0.0);
    checkReconstructsEachPhotoAwayFromTheSeam<float>(1e-3);
}

}  // namespace multiband_blend_test

}  // namespace orb
