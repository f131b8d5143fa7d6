/*
 * Checks the weighted and unweighted expansion of pyramid levels, and the masked arithmetic built
 * on it, with GoogleTest. Random levels go through both the streaming functions and a slow
 * pixel-by-pixel reference that works in level coordinates, and the two results must agree
 * exactly. Small hand-computed rows and images pin down truncation, weight handling, origins and
 * errors. The last case chains reduction, band split and collapse, where the order of levels
 * decides whether the input comes back. Images are changed in place, so a deep copy is taken
 * wherever a before state is needed.
 */
#include "image/processing/pyramid_expand.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

#include "image/processing/pyramid_reduce.h"
#include "image/processing/testing/blend_test_support.h"

namespace orb {
namespace pyramid_expand_test {

// A level image of c channels whose weights are random, a fraction of them zero.
template <class L>
typed_image<L> randomLevel(std::mt19937& rng, size_t w, size_t h, int c, int64_t x0, int64_t y0,
                           L lo, L hi) {
    typed_image<L> level(w, h, c);
    level.xOrigin = x0;
    level.yOrigin = y0;
    // The random fill covers the weight channel too, so the weights must be written after it.
    // Colours under a zero weight stay random, which makes a leak of such a colour show up in the
    // comparisons.
    fillRandom<L>(level, rng, lo, hi);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            // About a quarter of the pixels get weight 0; the others get 1 to 255, so weights that
            // are non-zero but not 255 occur as well.
            level.at(x, y, c - 1) = rng() % 4 == 0 ? L(0) : L(1 + rng() % 255);
        }
    }
    return level;
}

// Masked addition written pixel by pixel over level coordinates, as the oracle of the streaming
// collapse.
template <class L>
void referenceAddMasked(typed_image<L>& a, const typed_image<L>& b) {
    const int c = a.channels;
    for (size_t y = 0; y < a.height; ++y) {
        for (size_t x = 0; x < a.width; ++x) {
            // The step goes through level coordinates: with a at origin 3 and b at origin 2,
            // column 0 of a is column 1 of b. The arithmetic is signed so that a pixel left of or
            // above b gives a negative index that the next check can reject.
            const int64_t bx = a.xOrigin + static_cast<int64_t>(x) - b.xOrigin;
            const int64_t by = a.yOrigin + static_cast<int64_t>(y) - b.yOrigin;
            if (bx < 0 || by < 0 || bx >= static_cast<int64_t>(b.width) ||
                by >= static_cast<int64_t>(b.height)) {
                continue;
            }
            // The weight index comes from a, so both images must have the same channel count.
            if (a.at(x, y, c - 1) == L(0) || b.at(bx, by, c - 1) == L(0)) {
                continue;
            }
            for (int j = 0; j < c - 1; ++j) {
                // Adding two shorts yields an int, so the sum is cast back to the element type.
                a.at(x, y, j) = static_cast<L>(a.at(x, y, j) + b.at(bx, by, j));
            }
        }
    }
}

// Runs 40 random trials for one element type. The expected images are built from the whole
// expansion and the masked reference, then compared with what the collapse and the band split make
// of equal copies. The value range must leave room for one addition or subtraction in L.
template <class L>
void checkStreamingCollapse(std::mt19937& rng, L lo, L hi) {
    std::uniform_int_distribution<int> size(1, 9);
    std::uniform_int_distribution<int> shift(-3, 3);
    for (int trial = 0; trial < 40; ++trial) {
        // With one channel the image is nothing but its weight, so there is no colour to add and
        // the fine level must come back unchanged.
        const int c = 1 + static_cast<int>(rng() % 3);
        const int64_t cx = shift(rng), cy = shift(rng);
        typed_image<L> coarse = randomLevel<L>(rng, size(rng), size(rng), c, cx, cy, lo, hi);
        // The fine origin lies within 3 pixels of the expansion's origin (2 cx, 2 cy), on even and
        // odd offsets. Regions mostly overlap in part, but can also miss: a coarse width of 1
        // expands to the single column 2 cx, which a fine level starting at 2 cx + 1 does not
        // reach.
        typed_image<L> fine = randomLevel<L>(rng, size(rng) * 2, size(rng) * 2, c,
                                             2 * cx + shift(rng), 2 * cy + shift(rng), lo, hi);
        typed_image<L> expected = deepCopy(fine);
        referenceAddMasked(expected, pyramidExpandRegion(coarse));
        // Copied before the collapse overwrites fine, so that the band split starts from the same
        // pixels.
        typed_image<L> subtracted = deepCopy(fine);
        pyramidExpandAccumulate(fine, coarse);
        ASSERT_TRUE(sameImage(fine, expected)) << "trial " << trial;

        // The band split is the same walk with subtraction.
        typed_image<L> expectedSub = deepCopy(subtracted);
        const typed_image<L> e = pyramidExpandRegion(coarse);
        for (size_t y = 0; y < e.height; ++y) {
            for (size_t x = 0; x < e.width; ++x) {
                // The weight channel is left out of the negation, so the reference still sees the
                // expansion's own weights; adding the negated colours then equals subtracting
                // them.
                for (int j = 0; j + 1 < c; ++j) {
                    e.at(x, y, j) = static_cast<L>(-e.at(x, y, j));
                }
            }
        }
        referenceAddMasked(expectedSub, e);
        pyramidExpandSubtract(subtracted, coarse);
        ASSERT_TRUE(sameImage(subtracted, expectedSub)) << "trial " << trial;
    }
}

TEST(PyramidExpand, StreamingCollapseAndBandSplitMatchTheWholeExpansion) {
    // One generator feeds the five calls in turn, so changing the order or the number of trials
    // changes the data of the later types.
    std::mt19937 rng(11);
    checkStreamingCollapse<short>(rng, -2000, 2000);
    checkStreamingCollapse<int>(rng, -100000, 100000);
    // These values do not fit in 32 bits, so a sum held in a narrower integer would be caught.
    checkStreamingCollapse<long long>(rng, -10000000000LL, 10000000000LL);
    checkStreamingCollapse<float>(rng, -100.0f, 100.0f);
    checkStreamingCollapse<double>(rng, -100.0, 100.0);
}

TEST(PyramidExpand, InterpolatesALinearRampExactlyWhereAllWeightsAreSet) {
    typed_image<double> coarse(6, 5, 3);
    coarse.xOrigin = -2;
    coarse.yOrigin = 3;
    // The mean of two neighbours on a linear function is its value at the midpoint, so
    // interpolated pixels can be checked against the formula itself.
    auto ramp = [](double X, double Y) { return 3.0 * X - 2.0 * Y + 1.0; };
    for (size_t y = 0; y < 5; ++y) {
        for (size_t x = 0; x < 6; ++x) {
            const double X = coarse.xOrigin + static_cast<double>(x);
            const double Y = coarse.yOrigin + static_cast<double>(y);
            coarse.at(x, y, 0) = ramp(X, Y);
            coarse.at(x, y, 1) = -ramp(X, Y);
            // Any non-zero weight will do here; the result must carry 255, not an interpolated 7.
            coarse.at(x, y, 2) = 7.0;
        }
    }
    const typed_image<double> fine = pyramidExpandRegion(coarse);
    ASSERT_EQ(fine.width, 11u);
    ASSERT_EQ(fine.height, 9u);
    EXPECT_EQ(fine.xOrigin, -4);
    EXPECT_EQ(fine.yOrigin, 6);
    for (size_t y = 0; y < fine.height; ++y) {
        for (size_t x = 0; x < fine.width; ++x) {
            // Fine coordinates are halved in floating point to keep the half steps. Fine column -3
            // is X = -1.5; at Y = 3 the ramp gives -9.5, the mean of -11 at X = -2 and -8 at X =
            // -1.
            const double X = (fine.xOrigin + static_cast<double>(x)) / 2;
            const double Y = (fine.yOrigin + static_cast<double>(y)) / 2;
            EXPECT_DOUBLE_EQ(fine.at(x, y, 0), ramp(X, Y));
            EXPECT_DOUBLE_EQ(fine.at(x, y, 1), -ramp(X, Y));
            EXPECT_EQ(fine.at(x, y, 2), 255.0);
        }
    }
}

TEST(PyramidExpand, GivesTheExpectedGeometryAndNoRoles) {
    struct Case {
        size_t w, h;
        int64_t x0, y0;
        size_t ew, eh;
    };
    // A size n expands to 2n - 1, so a single row or column stays single, having no neighbour to
    // interpolate towards; negative origins double like positive ones.
    const Case cases[] = {{1, 1, 3, -2, 1, 1}, {3, 2, 0, 0, 5, 3}, {4, 1, -5, 7, 7, 1}};
    for (const Case& c : cases) {
        typed_image<short> coarse = filledImage<short>(c.w, c.h, 2, 1, c.x0, c.y0);
        // Set so that the -1 expected below shows the role is dropped rather than copied from the
        // coarse image.
        coarse.A = 1;
        const typed_image<short> e = pyramidExpandRegion(coarse);
        EXPECT_EQ(e.width, c.ew);
        EXPECT_EQ(e.height, c.eh);
        // The stride counts elements: the expanded width times 2 channels, with no padding between
        // rows.
        EXPECT_EQ(e.stride, c.ew * 2);
        EXPECT_EQ(e.xOrigin, 2 * c.x0);
        EXPECT_EQ(e.yOrigin, 2 * c.y0);
        EXPECT_EQ(e.A, -1);
        const typed_image<short> u = pyramidExpandRegionUnweighted(coarse);
        EXPECT_EQ(u.width, c.ew);
        EXPECT_EQ(u.height, c.eh);
        EXPECT_EQ(u.xOrigin, 2 * c.x0);
    }
}

TEST(PyramidExpand, AveragesOnlyThePixelsThatHoldData) {
    // Coarse row: (value 10, weight 0), (20, 9), (-3, 1), (0, 1). The value under weight 0 must
    // not enter the odd pixel between it and 20.
    const short in[] = {10, 0, 20, 9, -3, 1, 0, 1};
    short out[14];
    expandRowWeighted(in, out, 7, 2);
    // Pixel 3 is (20 - 3) / 2 = 8 and pixel 5 is (-3 + 0) / 2 = -1, both truncated toward zero.
    // The first pixel is 0 with weight 0, no data, while the last is 0 with weight 255, a real
    // value of zero.
    const short expected[] = {0, 0, 20, 255, 20, 255, 8, 255, -3, 255, -1, 255, 0, 255};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(out[i], expected[i]) << i;
    }
    const short above[] = {4, 255, 5, 0, 0, 0};
    const short below[] = {-9, 255, 7, 255, 3, 0};
    short avg[6];
    averageRowsWeighted(avg, above, below, 3, 2);
    EXPECT_EQ(avg[0], -2);  // (4 - 9) / 2 truncated toward zero
    EXPECT_EQ(avg[1], 255);
    EXPECT_EQ(avg[2], 7);  // only the pixel below holds data
    EXPECT_EQ(avg[3], 255);
    EXPECT_EQ(avg[4], 0);
    EXPECT_EQ(avg[5], 0);
}

TEST(PyramidExpand, IgnoresWhateverPixelsWithoutWeightHold) {
    // A photo's level keeps its own values (or NaN) where the photo does not count; the band split
    // and the collapse must give the same result as with zeros there.
    struct Case {
        float value;
        const char* name;
    };
    // A finite value exposes an average that takes in the weightless pixel. NaN and infinity also
    // expose code that multiplies the colour by a zero weight, since both products are NaN.
    const Case cases[] = {{37.0f, "finite"},
                          {std::numeric_limits<float>::quiet_NaN(), "NaN"},
                          {std::numeric_limits<float>::infinity(), "infinity"}};
    std::mt19937 rng(31);
    const typed_image<float> zeroed = randomLevel<float>(rng, 6, 5, 3, -1, 2, -50.0f, 50.0f);
    for (size_t y = 0; y < zeroed.height; ++y) {
        for (size_t x = 0; x < zeroed.width; ++x) {
            if (zeroed.at(x, y, 2) == 0.0f) {
                zeroed.at(x, y, 0) = zeroed.at(x, y, 1) = 0.0f;
            }
        }
    }
    // The coarse level expands to 11 x 9 pixels at (-2, 4), so this fine level covers the whole
    // expansion plus one column and one row beyond it.
    const typed_image<float> fine = randomLevel<float>(rng, 12, 10, 3, -2, 4, -50.0f, 50.0f);
    const typed_image<float> expectedExpansion = pyramidExpandRegion(zeroed);
    typed_image<float> expectedSplit = deepCopy(fine);
    pyramidExpandSubtract(expectedSplit, zeroed);
    typed_image<float> expectedCollapse = deepCopy(fine);
    pyramidExpandAccumulate(expectedCollapse, zeroed);
    for (const Case& c : cases) {
        typed_image<float> coarse = deepCopy(zeroed);
        for (size_t y = 0; y < coarse.height; ++y) {
            for (size_t x = 0; x < coarse.width; ++x) {
                if (coarse.at(x, y, 2) == 0.0f) {
                    // Only colours change; the weights stay those of the zeroed level, so the
                    // three results must match it too.
                    coarse.at(x, y, 0) = coarse.at(x, y, 1) = c.value;
                }
            }
        }
        EXPECT_TRUE(sameImage(pyramidExpandRegion(coarse), expectedExpansion)) << c.name;
        typed_image<float> split = deepCopy(fine);
        pyramidExpandSubtract(split, coarse);
        EXPECT_TRUE(sameImage(split, expectedSplit)) << c.name;
        typed_image<float> collapse = deepCopy(fine);
        pyramidExpandAccumulate(collapse, coarse);
        EXPECT_TRUE(sameImage(collapse, expectedCollapse)) << c.name;
    }
}

TEST(PyramidExpand, ExpandsWithoutWeightsTruncatingIntegersTowardZero) {
    const short in[] = {-3, 0, 5};
    short out[5];
    expandRow(in, out, 5, 1);
    // The odd outputs are -3 / 2 = -1, where rounding down would give -2, and 5 / 2 = 2. With one
    // channel and no weights, the input 0 counts as a plain value.
    const short expected[] = {-3, -1, 0, 2, 5};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i], expected[i]);
    }
    typed_image<float> coarse(2, 2, 1);
    coarse.at(0, 0, 0) = 1.0f;
    coarse.at(1, 0, 0) = 2.0f;
    coarse.at(0, 1, 0) = 3.0f;
    coarse.at(1, 1, 0) = 5.0f;
    const typed_image<float> e = pyramidExpandRegionUnweighted(coarse);
    EXPECT_EQ(e.at(1, 0, 0), 1.5f);
    EXPECT_EQ(e.at(0, 1, 0), 2.0f);
    // The centre averages the two doubled rows: (1.5 + 4) / 2 = 2.75.
    EXPECT_EQ(e.at(1, 1, 0), 2.75f);
    EXPECT_EQ(e.at(2, 1, 0), 3.5f);
}

TEST(PyramidExpand, AllZeroWeightsExpandToZerosAndChangeNothing) {
    // The colours stay 77 while the weights are cleared below, so an expansion that ignored
    // weights would not give zeros.
    typed_image<int> coarse = filledImage<int>(3, 3, 3, 77);
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            coarse.at(x, y, 2) = 0;
        }
    }
    EXPECT_TRUE(sameImage(pyramidExpandRegion(coarse), filledImage<int>(5, 5, 3, 0)));
    typed_image<int> fine = filledImage<int>(5, 5, 3, 4);
    pyramidExpandAccumulate(fine, coarse);
    pyramidExpandSubtract(fine, coarse);
    EXPECT_TRUE(sameImage(fine, filledImage<int>(5, 5, 3, 4)));
}

TEST(PyramidExpand, NeverTouchesFinePixelsWithoutWeightNorAnyWeight) {
    std::mt19937 rng(2);
    const typed_image<float> coarse = randomLevel<float>(rng, 4, 4, 3, 0, 0, -9.0f, 9.0f);
    typed_image<float> fine = randomLevel<float>(rng, 7, 7, 3, 0, 0, -9.0f, 9.0f);
    const typed_image<float> before = deepCopy(fine);
    pyramidExpandAccumulate(fine, coarse);
    pyramidExpandSubtract(fine, coarse);
    for (size_t y = 0; y < 7; ++y) {
        for (size_t x = 0; x < 7; ++x) {
            EXPECT_EQ(fine.at(x, y, 2), before.at(x, y, 2));
            // Colour is compared only where fine has no weight: elsewhere, adding and then
            // subtracting a float may leave a rounding difference.
            if (before.at(x, y, 2) == 0.0f) {
                EXPECT_EQ(fine.at(x, y, 0), before.at(x, y, 0));
                EXPECT_EQ(fine.at(x, y, 1), before.at(x, y, 1));
            }
        }
    }
}

TEST(PyramidExpand, AlignsAnOddFineOriginAndStopsAtTheLastExpandedPixel) {
    // The fill of 255 remains only as the weight. Both rows get the same colours, so the averaged
    // row between them equals its neighbours.
    typed_image<short> coarse = filledImage<short>(3, 2, 2, 255, 1, 1);
    for (size_t x = 0; x < 3; ++x) {
        coarse.at(x, 0, 0) = static_cast<short>(10 * (x + 1));
        coarse.at(x, 1, 0) = static_cast<short>(10 * (x + 1));
    }
    // Expansion covers level columns 2 ... 6 and rows 2 ... 4 with values 10 15 20 25 30.
    typed_image<short> fine = filledImage<short>(8, 5, 2, 1, 3, 2);
    pyramidExpandAccumulate(fine, coarse);
    // Fine column 0 is level column 3, the second expanded pixel, hence 1 + 15 = 16. Level column
    // 6 is the last one covered, so the rest keep the fill value 1.
    const short expected[] = {16, 21, 26, 31, 1, 1, 1, 1};  // columns 3 ... 10
    for (size_t y = 0; y < 5; ++y) {
        for (size_t x = 0; x < 8; ++x) {
            EXPECT_EQ(fine.at(x, y, 0), y < 3 ? expected[x] : 1) << x << "," << y;
        }
    }
}

TEST(PyramidExpand, LeavesTheFineLevelAloneForDifferentChannelCounts) {
    const typed_image<short> coarse = filledImage<short>(3, 3, 3, 9);
    // The size equals that of the expanded coarse level, so the regions do overlap and the channel
    // count alone must stop the five functions.
    typed_image<short> fine = filledImage<short>(5, 5, 4, 2);
    pyramidExpandAccumulate(fine, coarse);
    pyramidExpandSubtract(fine, coarse);
    subtractRegionMasked(fine, coarse);
    addRegionMasked(fine, coarse);
    subtractRegion(fine, coarse);
    EXPECT_TRUE(sameImage(fine, filledImage<short>(5, 5, 4, 2)));
}

TEST(PyramidExpand, RegionArithmeticActsOnTheOverlapOnly) {
    typed_image<int> a = filledImage<int>(3, 3, 2, 10, 0, 0);
    // Image a covers columns and rows 0 to 2, b columns 2 to 4 and rows 1 to 3, so they share just
    // level pixels (2, 1) and (2, 2).
    typed_image<int> b = filledImage<int>(3, 3, 2, 4, 2, 1);
    b.at(0, 1, 1) = 0;  // level (2, 2): no weight in b
    subtractRegionMasked(a, b);
    EXPECT_EQ(a.at(2, 1, 0), 6);
    EXPECT_EQ(a.at(2, 2, 0), 10);
    EXPECT_EQ(a.at(1, 1, 0), 10);
    EXPECT_EQ(a.at(2, 1, 1), 10);  // weight untouched
    addRegionMasked(a, b);
    EXPECT_EQ(a.at(2, 1, 0), 10);
    subtractRegion(a, b);
    EXPECT_EQ(a.at(2, 1, 0), 6);
    EXPECT_EQ(a.at(2, 1, 1), 6);  // every channel, no weight test
    // Here b's weight is 0, so the unmasked subtraction gives 10 - 0 = 10.
    EXPECT_EQ(a.at(2, 2, 1), 10);
    EXPECT_EQ(a.at(0, 0, 0), 10);
}

TEST(PyramidExpand, ReportsUnusableSizesAsTheImageCoreDoes) {
    typed_image<float> none;
    EXPECT_THROW(pyramidExpandRegion(none), std::bad_alloc);
    typed_image<float> zeroWidth(0, 3, 2);
    EXPECT_THROW(pyramidExpandRegion(zeroWidth), std::bad_alloc);
    EXPECT_THROW(pyramidExpandRegionUnweighted(zeroWidth), std::bad_alloc);
    typed_image<float> negative = filledImage<float>(2, 2, 1, 0.0f);
    // The count is changed on an image that already has pixels, so the error concerns the channel
    // count and not missing data.
    negative.channels = -2;
    try {
        pyramidExpandRegion(negative);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Negative channel count");
    }
    // The collapse refuses a coarse level without rows instead of reading it.
    typed_image<float> fine = filledImage<float>(3, 3, 2, 1.0f);
    pyramidExpandAccumulate(fine, zeroWidth);
    EXPECT_TRUE(sameImage(fine, filledImage<float>(3, 3, 2, 1.0f)));
}

TEST(PyramidExpand, BandSplitAndCollapseRestoreAnIntegerPyramid) {
    std::mt19937 rng(8);
    // Gaussian levels of a random 8-bit photo with full weights, as the blending builds them.
    typed_image<unsigned char> photo(23, 17, 1);
    fillRandom<unsigned char>(photo, rng, 0, 255);
    typed_image<unsigned char> mask = filledImage<unsigned char>(23, 17, 1, 255);
    std::vector<typed_image<short>> levels;
    for (int l = 0; l < 4; ++l) {
        typed_image<short> level(photo.width, photo.height, 2);
        level.xOrigin = photo.xOrigin;
        level.yOrigin = photo.yOrigin;
        for (size_t y = 0; y < photo.height; ++y) {
            for (size_t x = 0; x < photo.width; ++x) {
                // Stored as short because the band split below can make colours negative.
                level.at(x, y, 0) = photo.at(x, y, 0);
                level.at(x, y, 1) = mask.at(x, y, 0) != 0 ? 255 : 0;
            }
        }
        levels.push_back(level);
        // Reduces photo and mask in place, so the next turn reads the next coarser level; the
        // current one must be copied out before this call.
        pyramidReduceMasked(photo, mask);
    }
    std::vector<typed_image<short>> original;
    for (const auto& l : levels) {
        // The split works in place, so the comparison at the end needs separate pixels.
        original.push_back(deepCopy(l));
    }
    // Going from fine to coarse, each level is split against a neighbour that is still unsplit.
    // The coarsest level is never changed.
    for (size_t l = 0; l + 1 < levels.size(); ++l) {
        pyramidExpandSubtract(levels[l], levels[l + 1]);
    }
    // Without this check, a split and a collapse that both did nothing would pass the round trip.
    EXPECT_FALSE(sameImage(levels[0], original[0]));
    // The collapse must run from coarse to fine so that level l + 1 is already restored when it is
    // expanded. The expansion then equals the one subtracted, and truncation cancels: 100 - 37 =
    // 63, 63 + 37 = 100. The unsigned index is tested before it is decremented, so the body sees
    // 2, 1, 0.
    for (size_t l = levels.size() - 1; l-- > 0;) {
        pyramidExpandAccumulate(levels[l], levels[l + 1]);
    }
    for (size_t l = 0; l < levels.size(); ++l) {
        EXPECT_TRUE(sameImage(levels[l], original[l])) << "level " << l;
    }
}

}  // namespace pyramid_expand_test

}  // namespace orb
