/*
 * Checks the triangle rasteriser, the texture samplers and the pixel store against small cases
 * worked out by hand. Coverage tests draw through a function that increments one byte per call, so
 * double drawing shows up as well as gaps; the tests of weight, depth, colour and texture pass no
 * pixel function and so go through the built-in one. Each target sets just the planes its test
 * looks at and leaves the others null. The tests share no state and can run in any order.
 */
#include "mesh/kernels/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace orb {
namespace rasterizer_test {

// Counts how often each pixel is drawn, in the 8-bit colour plane.
void rasterCountPixel(const RasterVertex&, const RasterContext&, const RasterPixel& pixel) {
    // Needs a target with color8 set and one channel; the count would wrap at 256, far above the
    // few draws made here.
    ++*pixel.color8;
}

// Sets q to 1 so that the divisions e9 / e11 and e10 / e11 stay defined for callers that give no
// texture position.
RasterVertex rasterPoint(float x, float y, float depth = 0, float weight = 0) {
    RasterVertex v;
    v[0] = x;
    v[1] = y;
    v[2] = depth;
    v[3] = weight;
    v[11] = 1;
    return v;
}

// A counter image of w x h with the given window origin.
struct RasterCounter {
    // The target points into this buffer, so the vector must not be resized, and a copied counter
    // would still draw into the buffer of the one it was copied from.
    std::vector<std::uint8_t> counts;
    RasterTarget target;
    RasterCounter(std::uint64_t w, std::uint64_t h, int left = 0, int top = 0) : counts(w * h, 0) {
        target.color8 = counts.data();
        target.width = w;
        target.height = h;
        target.channels = 1;
        target.left = left;
        target.top = top;
    }
    // Takes raster coordinates, not window ones: with left = 2, column 5 reads element 3 of its
    // row. No bounds check, so the pixel must lie in the window.
    int at(int x, int y) const {
        return counts[static_cast<std::size_t>(y - target.top) * target.width +
                      static_cast<std::size_t>(x - target.left)];
    }
    // Equals the number of covered pixels only when none is drawn twice; an overlap could offset a
    // gap, so tests of exact shape also look at single pixels.
    int total() const {
        int n = 0;
        for (auto c : counts) {
            n += c;
        }
        return n;
    }
    void draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
        rasterizeTriangle(a, b, c, RasterContext{}, target, rasterCountPixel);
    }
};

TEST(Rasterizer, RightTriangleCoversItsTenPixelCentresInEveryVertexOrder) {
    const RasterVertex p[3] = {rasterPoint(0, 0), rasterPoint(4, 0), rasterPoint(0, 4)};
    // All six permutations, three of each winding, because neither winding nor starting vertex may
    // change the result.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) {
        RasterCounter counter(8, 8);
        counter.draw(p[o[0]], p[o[1]], p[o[2]]);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // The edges x = 0 (left) and y = 0 (top) count as inside, the slanted edge x + y =
                // 4 is a right edge and does not. So (3, 0) is drawn and (4, 0) is not, and the
                // rows hold 4 + 3 + 2 + 1 = 10 pixels.
                const int expected = (y <= 3 && x <= 3 - y) ? 1 : 0;
                EXPECT_EQ(counter.at(x, y), expected) << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(counter.total(), 10);
    }
}

TEST(Rasterizer, DegenerateTrianglesDrawNothing) {
    struct Case {
        const char* name;
        RasterVertex a, b, c;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the first case y = 0.2, 0.9 and 1 all have the row key ceil(y) = 1, so the triangle
    // covers no row although it is 30 columns wide.
    const Case cases[] = {
        {"one row key, wide", rasterPoint(-10, 0.2f), rasterPoint(20, 0.9f), rasterPoint(5, 1)},
        {"collinear", rasterPoint(0, 0), rasterPoint(2, 2), rasterPoint(4, 4)},
        {"NaN corner", rasterPoint(0, 0), rasterPoint(4, 0), rasterPoint(nan, 4)},
    };
    for (const auto& c : cases) {
        RasterCounter counter(8, 8);
        counter.draw(c.a, c.b, c.c);
        EXPECT_EQ(counter.total(), 0) << c.name;
    }
}

TEST(Rasterizer, TrianglesSharingAnEdgeCoverEachSamplePointOnce) {
    // A square split along its diagonal, and a fan of four triangles around an inner point:
    // sample points on the shared edges (the diagonal holds (1, 1), (2, 2), (3, 3)) count once.
    RasterCounter square(6, 6);
    square.draw(rasterPoint(0, 0), rasterPoint(4, 0), rasterPoint(4, 4));
    square.draw(rasterPoint(0, 0), rasterPoint(4, 4), rasterPoint(0, 4));
    EXPECT_EQ(square.total(), 16);
    // A total of 16 could also come from one gap and one double, hence the look at each pixel.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(square.at(x, y), 1) << x << "," << y;
        }
    }
    RasterCounter fan(8, 8);
    // The shared corner is itself a sample point that all four triangles touch, so a wrong fill
    // rule could count it several times.
    const RasterVertex centre = rasterPoint(3, 3);
    const RasterVertex corners[4] = {rasterPoint(0.5f, 0), rasterPoint(6, 0.5f),
                                     rasterPoint(5.5f, 6), rasterPoint(0, 5.5f)};
    for (int i = 0; i < 4; ++i) {
        // The modulo closes the fan: the last triangle runs from corner 3 back to corner 0.
        fan.draw(centre, corners[i], corners[(i + 1) % 4]);
    }
    // Only overlap is tested, as the count of a pixel outside the fan's slanted outline is rightly
    // 0.
    for (auto c : fan.counts) {
        EXPECT_LE(c, 1);
    }
}

TEST(Rasterizer, TopAndLeftEdgesAreInsideBottomAndRightOutside) {
    // Rectangle [x0, x1] x [y0, y1] as two triangles; each bound just on and just past a centre.
    struct Case {
        float x0, y0, x1, y1;
        int firstCol, endCol, firstRow, endRow;
    };
    // A bound b makes ceil(b) the first column inside for a left edge and the first outside for a
    // right edge: 1.001 gives 2 and 3.001 gives 4, while 0.999 gives 1 and 2.999 gives 3. Rows
    // work alike.
    const Case cases[] = {
        {1.0f, 1.0f, 3.0f, 3.0f, 1, 3, 1, 3},  // on every bound: left/top in, right/bottom out
        {1.001f, 1.001f, 3.001f, 3.001f, 2, 4, 2, 4},  // just past each
        {0.999f, 0.999f, 2.999f, 2.999f, 1, 3, 1, 3},  // just before each
    };
    for (const auto& c : cases) {
        RasterCounter counter(6, 6);
        counter.draw(rasterPoint(c.x0, c.y0), rasterPoint(c.x1, c.y0), rasterPoint(c.x1, c.y1));
        counter.draw(rasterPoint(c.x0, c.y0), rasterPoint(c.x1, c.y1), rasterPoint(c.x0, c.y1));
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool in = x >= c.firstCol && x < c.endCol && y >= c.firstRow && y < c.endRow;
                EXPECT_EQ(counter.at(x, y), in ? 1 : 0) << c.x0 << ": " << x << "," << y;
            }
        }
    }
}

TEST(Rasterizer, ClippedSpansStartWithTheirOwnPixelsAttributes) {
    // Window columns 2..5, rows 1..3 of the raster; weight carries x + 10 y, so each drawn pixel
    // must hold its own column and row.
    std::vector<float> weight(4 * 3, -1.f);
    RasterTarget target;
    target.weight = weight.data();
    target.width = 4;
    target.height = 3;
    target.left = 2;
    target.top = 1;
    // The weight at each corner is x + 10 y, a linear function, so affine interpolation must
    // reproduce it: pixel (3, 2) holds 23. The corners lie left of and above the window, so rows
    // and spans both start clipped. The slanted edge x + y = 15 runs beyond the window's far
    // corner (5, 3), so all twelve pixels are drawn.
    const RasterVertex a = rasterPoint(-5, -5, 0, -5 - 50);
    const RasterVertex b = rasterPoint(20, -5, 0, 20 - 50);
    const RasterVertex c = rasterPoint(-5, 20, 0, -5 + 200);
    rasterizeTriangle(a, b, c, RasterContext{}, target);
    for (int y = 1; y < 4; ++y) {
        for (int x = 2; x < 6; ++x) {
            // The tolerance allows for rounding in the interpolation. An undrawn pixel would still
            // hold -1, while the smallest expected value is 12.
            EXPECT_NEAR(weight[(y - 1) * 4 + (x - 2)], x + 10 * y, 1e-4) << x << "," << y;
        }
    }
}

TEST(Rasterizer, DepthTestKeepsStrictlyHigherFragments) {
    struct Case {
        float first, second;
        float keptWeight;
    };
    const float lowest = std::numeric_limits<float>::lowest();
    // In the last case the first draw ties with the cleared buffer and is rejected, so the weight
    // comes from the second; halving a negative number raises it.
    const Case cases[] = {
        {2.0f, 2.0f, 0.25f},                        // equal depth: the first stays
        {2.0f, std::nextafter(2.0f, 3.0f), 0.5f},   // just higher: replaces
        {2.0f, std::nextafter(2.0f, 1.0f), 0.25f},  // just lower: rejected
        {lowest, lowest / 2, 0.5f},
    };
    for (const auto& c : cases) {
        float depth = lowest;
        float weight = 0;
        std::uint8_t mask = 0;
        RasterTarget target;
        target.depth = &depth;
        target.weight = &weight;
        target.mask = &mask;
        target.width = target.height = 1;
        const auto draw = [&](float d, float w) {
            // Covers the single pixel (0, 0). All corners carry the same depth, so the
            // neighbouring floats under test are not blurred by a slope.
            rasterizeTriangle(rasterPoint(-1, -1, d, w), rasterPoint(3, -1, d, w),
                              rasterPoint(-1, 3, d, w), RasterContext{}, target);
        };
        // Both draws meet the same depth buffer; the weights act as labels that tell which one was
        // kept.
        draw(c.first, 0.25f);
        draw(c.second, 0.5f);
        EXPECT_EQ(weight, c.keptWeight) << c.first << " then " << c.second;
        // Truncation gives 63 for 255 * 0.25 = 63.75 and 127 for 255 * 0.5 = 127.5.
        EXPECT_EQ(mask, static_cast<std::uint8_t>(255 * c.keptWeight));
    }
}

TEST(Rasterizer, VertexColoursFillEveryColourPlaneClamped) {
    constexpr int kChannels = 5;
    float colF[kChannels] = {};
    std::uint16_t col16[kChannels] = {};
    std::uint8_t col8[kChannels] = {};
    RasterTarget target;
    target.colorF = colF;
    target.color16 = col16;
    target.color8 = col8;
    target.width = target.height = 1;
    target.channels = kChannels;
    RasterVertex v[3] = {rasterPoint(-1, -1), rasterPoint(3, -1), rasterPoint(-1, 3)};
    for (auto& p : v) {
        // One channel above the range, one inside, one below and one on its upper limit, equal at
        // all corners.
        p[5] = 1.5f;
        p[6] = 0.5f;
        p[7] = -0.25f;
        p[8] = 1.0f;
    }
    rasterizeTriangle(v[0], v[1], v[2], RasterContext{}, target);
    const float expectF[kChannels] = {1, 0.5f, 0, 1, 0};
    // Halves truncate: 0.5 * 65535 = 32767.5 is stored as 32767, and 0.5 * 255 = 127.5 as 127. The
    // fifth channel has no vertex element and becomes 0.
    const std::uint16_t expect16[kChannels] = {65535, 32767, 0, 65535, 0};
    const std::uint8_t expect8[kChannels] = {255, 127, 0, 255, 0};
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_EQ(colF[i], expectF[i]) << i;
        EXPECT_EQ(col16[i], expect16[i]) << i;
        EXPECT_EQ(col8[i], expect8[i]) << i;
    }
}

TEST(Rasterizer, TexturedFragmentsSampleAtPerspectiveDividedCoordinates) {
    // A 2 x 1 texture, left texel 10, right texel 200; q = 2 halves the premultiplied coordinates.
    const std::uint8_t texels[2] = {10, 200};
    TextureView tex;
    tex.data8 = texels;
    tex.width = 2;
    tex.height = 1;
    tex.channels = 1;
    tex.stride = 2;
    const RasterContext context{&tex};
    std::uint8_t out = 0;
    RasterTarget target;
    target.color8 = &out;
    target.width = target.height = 1;
    target.channels = 1;
    RasterVertex v[3] = {rasterPoint(-1, -1), rasterPoint(3, -1), rasterPoint(-1, 3)};
    for (auto& p : v) {
        p[9] = 2 * 0.75f;  // s = 0.75: the right texel's centre
        p[10] = 2 * 0.5f;
        p[11] = 2;
    }
    rasterizeTriangle(v[0], v[1], v[2], context, target);
    // The value is exact because 0.75 * 2 - 0.5 = 1 falls on column 1, leaving column 0 no share.
    EXPECT_EQ(out, 200);
}

TEST(RasterSamplers, TexelCentresAndBordersReadTheTexels) {
    // 4 x 2 texture with 2 channels: texel (c, r) channel k = 10 c + 100 r + k.
    std::vector<std::uint8_t> texels(4 * 2 * 2);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 2; ++k) {
                texels[(r * 4 + c) * 2 + k] = static_cast<std::uint8_t>(10 * c + 100 * r + k);
            }
        }
    }
    TextureView tex;
    tex.data8 = texels.data();
    tex.width = 4;
    tex.height = 2;
    tex.channels = 2;
    tex.stride = 8;
    struct Case {
        float s, t;
        int c, r;
    };
    // Column position is s * 4 - 0.5, row position t * 2 - 0.5: (0.625, 0.75) gives column 2, row
    // 1. The borders s = 0 and s = 1 give -0.5 and 3.5, which clamp to columns 0 and 3.
    const Case cases[] = {{0.125f, 0.25f, 0, 0}, {0.625f, 0.75f, 2, 1}, {0.f, 0.25f, 0, 0},
                          {1.f, 0.75f, 3, 1},    {-3.f, -3.f, 0, 0},    {7.f, 9.f, 3, 1}};
    for (const auto& c : cases) {
        // Prefilled with 9 so that the 0 expected in the third channel must have been written.
        std::uint8_t out[3] = {9, 9, 9};
        sampleTexture8u(tex, out, 3, c.s, c.t);
        EXPECT_EQ(out[0], 10 * c.c + 100 * c.r) << c.s << "," << c.t;
        EXPECT_EQ(out[1], 10 * c.c + 100 * c.r + 1);
        EXPECT_EQ(out[2], 0) << "channels beyond the texture's are 0";
    }
    // Halfway between the centres of columns 0 and 1.
    float mid[2];
    // 0.25 * 4 - 0.5 = 0.5, so texels 0 and 10 mix equally to 5, then divided by 255.
    sampleTexture32f(tex, mid, 2, 0.25f, 0.25f);
    EXPECT_FLOAT_EQ(mid[0], 5.f / 255.f);
    const float inf = std::numeric_limits<float>::infinity();
    std::uint8_t edge[2];
    sampleTexture8u(tex, edge, 2, inf, -inf);
    EXPECT_EQ(edge[0], 30);
}

TEST(RasterSamplers, ConvertBetweenPlaneAndOutputTypes) {
    const std::uint8_t t8[1] = {255};
    const std::uint8_t t8half[1] = {128};
    const std::uint16_t t16[1] = {65535};
    const float tf[1] = {0.5f};
    const auto view = [](auto* data) {
        TextureView v;
        // The branch must be chosen at compile time, since assigning the pointer to a plane of
        // another type would not compile.
        if constexpr (std::is_same_v<decltype(data), const std::uint8_t*>) {
            v.data8 = data;
        } else if constexpr (std::is_same_v<decltype(data), const std::uint16_t*>) {
            v.data16 = data;
        } else {
            v.dataF = data;
        }
        v.width = v.height = v.channels = v.stride = 1;
        return v;
    };
    std::uint8_t o8 = 0;
    std::uint16_t o16 = 0;
    float of = 0;
    sampleTexture16u(view(t8), &o16, 1, 0.5f, 0.5f);
    EXPECT_EQ(o16, 65535);
    sampleTexture8u(view(t16), &o8, 1, 0.5f, 0.5f);
    EXPECT_EQ(o8, 255);
    // The way through float must not end just below 128, or truncation would store 127.
    sampleTexture8u(view(t8half), &o8, 1, 0.5f, 0.5f);
    EXPECT_EQ(o8, 128);
    sampleTexture32f(view(t8), &of, 1, 0.5f, 0.5f);
    EXPECT_EQ(of, 1.f);
    sampleTexture8u(view(tf), &o8, 1, 0.5f, 0.5f);
    EXPECT_EQ(o8, 127);
    sampleTexture16u(view(tf), &o16, 1, 0.5f, 0.5f);
    EXPECT_EQ(o16, 32767);
}

TEST(RasterSamplers, ImageWrappersReadTypedImages) {
    typed_image<unsigned char> image(2, 1, 1);
    image.data[0] = 0;
    image.data[1] = 255;
    // Starting at -1 shows that the output beyond the image's one channel is written too.
    float out[2] = {-1, -1};
    sampleImage32f(image, out, 2, 0.75, 0.5);
    EXPECT_EQ(out[0], 1.f);
    EXPECT_EQ(out[1], 0.f);
}

TEST(StorePixel, ClampsScalesAndZeroesChannelsBeyondCount) {
    const float values[3] = {1.5f, 0.5f, -0.25f};
    typed_image<unsigned char> i8(2, 1, 4);
    typed_image<unsigned short> i16(2, 1, 4);
    typed_image<float> iF(2, 1, 4);
    // Eight elements are both pixels of four channels; the 7s reveal a channel left unwritten or a
    // write into the neighbour.
    std::fill(i8.data, i8.data + 8, 7);
    std::fill(i16.data, i16.data + 8, 7);
    std::fill(iF.data, iF.data + 8, 7.f);
    storePixel(i8, 1, 0, values, 3);
    storePixel(i16, 1, 0, values, 3);
    storePixel(iF, 1, 0, values, 3);
    const std::uint8_t e8[4] = {255, 127, 0, 0};
    const std::uint16_t e16[4] = {65535, 32767, 0, 0};
    // The float form does not clamp, so 1.5 and -0.25 survive.
    const float eF[4] = {1.5f, 0.5f, -0.25f, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i8.data[4 + i], e8[i]) << i;
        EXPECT_EQ(i16.data[4 + i], e16[i]) << i;
        EXPECT_EQ(iF.data[4 + i], eF[i]) << i;
        EXPECT_EQ(i8.data[i], 7) << "the other pixel is untouched";
    }
}

}  // namespace rasterizer_test

}  // namespace orb
