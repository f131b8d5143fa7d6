#include "image/formats/bayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orb {
namespace bayer_test {

// The tile of each pattern code, row 0 then row 1.
const char* const kTiles[4] = {"RGGB", "GRBG", "BGGR", "GBRG"};

int channelOf(char colour) {
    return colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
}

char colourAt(int code, long x, long y) {
    return kTiles[code][2 * (y & 1) + (x & 1)];
}

// Plain reference: every missing channel is the average of the neighbours of that colour among
// the eight around the pixel (two on a line for R and B at green sites, four edges for green,
// four diagonals for R and B at each other's sites), using only those inside the window. Four
// neighbours drop a single value on the far side of their mean.
template <class T>
std::vector<T> referenceRow(const std::vector<T>& mosaic, long width, long height, int code,
                            long y) {
    std::vector<T> out(3 * width);
    for (long x = 0; x < width; ++x) {
        const char own = colourAt(code, x, y);
        for (int ch = 0; ch < 3; ++ch) {
            if (channelOf(own) == ch) {
                out[3 * x + ch] = mosaic[y * width + x];
                continue;
            }
            std::vector<long> present;
            int wanted = 0;  // how many neighbours of this colour the full mosaic has
            for (long dy = -1; dy <= 1; ++dy) {
                for (long dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || channelOf(colourAt(code, x + dx, y + dy)) != ch) {
                        continue;
                    }
                    ++wanted;
                    const long nx = x + dx;
                    const long ny = y + dy;
                    if (nx >= 0 && nx < width && ny >= 0 && ny < height) {
                        present.push_back(mosaic[ny * width + nx]);
                    }
                }
            }
            long value = 0;
            const long n = static_cast<long>(present.size());
            long sum = 0;
            for (long v : present) {
                sum += v;
            }
            if (wanted == 2) {
                value = n == 2 ? sum / 2 : n == 1 ? present[0] : 0;
            } else if (n == 4) {
                const long mean = sum / 4;
                std::vector<long> high;
                for (long v : present) {
                    if (v > mean) {
                        high.push_back(v);
                    }
                }
                if (high.size() == 1) {
                    value = (sum - high[0]) / 3;
                } else if (high.size() == 3) {
                    value = (high[0] + high[1] + high[2]) / 3;
                } else {
                    value = mean;
                }
            } else {
                value = n > 0 ? sum / n : 0;
            }
            out[3 * x + ch] = static_cast<T>(value);
        }
    }
    return out;
}

// A smooth colour image (each channel a different plane) sampled through the colour filter.
template <class T>
std::vector<T> mosaicOfPlanes(long width, long height, int code, long scale,
                              std::vector<long>* truth) {
    std::vector<T> mosaic(width * height);
    truth->assign(3 * width * height, 0);
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            const long planes[3] = {scale * (10 + 2 * x + 3 * y), scale * (200 - 2 * x + 4 * y),
                                    scale * (50 + 5 * x + y)};
            for (int c = 0; c < 3; ++c) {
                (*truth)[3 * (y * width + x) + c] = planes[c];
            }
            mosaic[y * width + x] = static_cast<T>(planes[channelOf(colourAt(code, x, y))]);
        }
    }
    return mosaic;
}

template <class T>
void checkSmoothImage(long scale) {
    const long width = 17;
    const long height = 12;
    for (int code = 0; code < 4; ++code) {
        std::vector<long> truth;
        const std::vector<T> mosaic = mosaicOfPlanes<T>(width, height, code, scale, &truth);
        std::vector<T> row(3 * width);
        for (long y = 0; y < height; ++y) {
            ASSERT_TRUE(demosaicBayerRow<T>(mosaic.data(), width, width, height, code, row.data(),
                                            static_cast<size_t>(y)));
            EXPECT_EQ(row, referenceRow(mosaic, width, height, code, y))
                << "pattern " << code << " row " << y;
            // Away from the border, bilinear interpolation of a plane recovers it (up to the
            // truncation of the integer averages).
            if (y == 0 || y == height - 1) {
                continue;
            }
            for (long x = 1; x + 1 < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(static_cast<double>(row[3 * x + c]),
                                static_cast<double>(truth[3 * (y * width + x) + c]), 1.0)
                        << "pattern " << code << " at " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

TEST(BayerInterpolation, RecoversSmoothEightBitImagesForAllPatterns) {
    checkSmoothImage<uint8_t>(1);
}

TEST(BayerInterpolation, RecoversSmoothSixteenBitImagesForAllPatterns) {
    checkSmoothImage<uint16_t>(200);
}

TEST(BayerInterpolation, MatchesReferenceOnNoiseIncludingFullScaleValues) {
    std::mt19937 rng(4);
    for (int code = 0; code < 4; ++code) {
        for (long width : {1L, 2L, 3L, 8L}) {
            for (long height : {1L, 2L, 5L}) {
                std::vector<uint16_t> mosaic(width * height);
                std::uniform_int_distribution<int> pick(0, 3);
                for (uint16_t& v : mosaic) {
                    // Mostly extremes, so outlier dropping and overflow both get exercised.
                    const int k = pick(rng);
                    v = static_cast<uint16_t>(k == 0 ? 0 : k == 1 ? 65535 : (rng() & 0xFFFF));
                }
                std::vector<uint16_t> row(3 * width);
                for (long y = 0; y < height; ++y) {
                    demosaicBayerRow16(mosaic.data(), width, width, height, code, row.data(),
                                       static_cast<size_t>(y));
                    EXPECT_EQ(row, referenceRow(mosaic, width, height, code, y))
                        << "pattern " << code << " " << width << "x" << height << " row " << y;
                }
            }
        }
    }
}

// Green at the blue site (1, 1) of an RGGB 3 x 3 mosaic from its four edge neighbours.
TEST(BayerInterpolation, RobustAverageDropsOneOutlier) {
    struct Case {
        uint8_t left, above, right, below, green;
    };
    const Case cases[] = {
        {10, 10, 10, 100, 10},  // one high value dropped: (130 - 100) / 3
        {0, 90, 90, 90, 90},    // one low value dropped: 270 / 3
        {10, 20, 30, 40, 25},   // two above the mean: the mean
        {7, 7, 7, 7, 7},        // none above the mean
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> m(9, 0);
        m[3] = c.left;
        m[1] = c.above;
        m[5] = c.right;
        m[7] = c.below;
        uint8_t row[9];
        demosaicBayerRow8(m.data(), 3, 3, 3, kBayerRGGB, row, 1);
        EXPECT_EQ(row[3 * 1 + 1], c.green)
            << int(c.left) << " " << int(c.above) << " " << int(c.right) << " " << int(c.below);
    }
}

TEST(BayerInterpolation, UsesOnlyNeighboursInsideTheWindowAtCorners) {
    // RGGB: red in the top-left corner.
    const uint8_t m[9] = {100, 11, 20,  //
                          14,  60, 30,  //
                          40,  50, 70};
    uint8_t row[9];
    demosaicBayerRow8(m, 3, 3, 3, kBayerRGGB, row, 0);
    EXPECT_EQ(row[0], 100);
    EXPECT_EQ(row[1], (11 + 14) / 2);  // green from right and below, truncated
    EXPECT_EQ(row[2], 60);             // blue: the single diagonal neighbour
    // A green pixel in the first column (row 1 of RGGB: green with blue left and right): its
    // horizontal average is the right neighbour alone.
    demosaicBayerRow8(m, 3, 3, 3, kBayerRGGB, row, 1);
    EXPECT_EQ(row[0], (100 + 40) / 2);
    EXPECT_EQ(row[1], 14);
    EXPECT_EQ(row[2], 60);
}

TEST(BayerInterpolation, PatternCodesWrapAndUnknownCodesMeanRGGB) {
    std::mt19937 rng(1);
    std::vector<uint8_t> m(6 * 5);
    for (uint8_t& v : m) {
        v = static_cast<uint8_t>(rng());
    }
    struct Case {
        int code;
        int same;
    };
    const Case cases[] = {{4, 0}, {5, 1}, {6, 2}, {7, 3}, {9, 0}, {-1, 0}, {1000, 0}};
    for (const Case& c : cases) {
        for (size_t y = 0; y < 5; ++y) {
            uint8_t a[18];
            uint8_t b[18];
            demosaicBayerRow8(m.data(), 6, 6, 5, c.code, a, y);
            demosaicBayerRow8(m.data(), 6, 6, 5, c.same, b, y);
            EXPECT_EQ(std::vector<uint8_t>(a, a + 18), std::vector<uint8_t>(b, b + 18))
                << "code " << c.code;
        }
    }
}

TEST(BayerInterpolation, SinglePixelWindowKeepsItsOwnColourOnly) {
    const uint8_t v = 77;
    const struct {
        int code;
        uint8_t r, g, b;
    } cases[] = {{kBayerRGGB, 77, 0, 0},
                 {kBayerGRBG, 0, 77, 0},
                 {kBayerBGGR, 0, 0, 77},
                 {kBayerGBRG, 0, 77, 0}};
    for (const auto& c : cases) {
        uint8_t row[3];
        demosaicBayerRow8(&v, 1, 1, 1, c.code, row, 0);
        EXPECT_EQ(row[0], c.r);
        EXPECT_EQ(row[1], c.g);
        EXPECT_EQ(row[2], c.b);
    }
}

TEST(BayerInterpolation, CroppedWindowIgnoresSamplesOutsideIt) {
    // A 7 x 6 window at (3, 2) of a 12 x 10 raster whose surroundings hold a value that would show
    // if it were read.
    const long stride = 12;
    std::vector<uint16_t> raster(stride * 10, 65535);
    std::vector<uint16_t> window(7 * 6);
    std::mt19937 rng(8);
    for (long y = 0; y < 6; ++y) {
        for (long x = 0; x < 7; ++x) {
            const uint16_t v = static_cast<uint16_t>(rng() % 4000);
            window[y * 7 + x] = v;
            raster[(y + 2) * stride + x + 3] = v;
        }
    }
    for (int code = 0; code < 4; ++code) {
        for (long y = 0; y < 6; ++y) {
            std::vector<uint16_t> row(21);
            demosaicBayerRow16(raster.data() + 2 * stride + 3, stride, 7, 6, code, row.data(),
                               static_cast<size_t>(y));
            EXPECT_EQ(row, referenceRow(window, 7, 6, code, y)) << "pattern " << code;
        }
    }
}

}  // namespace bayer_test

}  // namespace orb
