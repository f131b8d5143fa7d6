#include "tasks/marker_coded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tasks/marker_regions.h"
#include "tasks/testing/marker_opencv_oracle.h"
#include "tasks/testing/marker_scenes.h"

namespace orb {
namespace marker_coded_test {

using marker_scenes::PhotoStyle;
using marker_scenes::PlaneTarget;
using marker_scenes::TargetKind;

TEST(LabelComponents, LabelsFourConnectedRegionsInScanOrder) {
    // A U shape (needs runs below and above), a diagonal pair (not 4-connected) and the rest.
    const char* rows[] = {
        "#.#..",
        "#.#.#",
        "###..",
        "...#.",
    };
    const size_t w = 5, h = 4;
    std::vector<unsigned char> image(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            image[y * w + x] = rows[y][x] == '#' ? 0 : 255;
        }
    }
    std::vector<int> labels(w * h);
    const int count = labelComponents(image.data(), w, labels.data(), w, h);
    // The light slot of the U is closed below, so it is a region of its own, and so is the
    // light row at the bottom left, cut off by the dark pixel beside it.
    const int expected[] = {0, 1, 0, 2, 2,  //
                            0, 1, 0, 2, 3,  //
                            0, 0, 0, 2, 2,  //
                            4, 4, 4, 5, 2};
    ASSERT_EQ(count, 6);
    for (size_t i = 0; i < w * h; ++i) {
        EXPECT_EQ(labels[i], expected[i]) << i;
    }
    const std::vector<MarkerRegion> regions =
        regionMoments(image.data(), w, labels.data(), w, h, count);
    EXPECT_EQ(regions[0].count, 7);
    EXPECT_FALSE(regions[0].light);
    EXPECT_TRUE(regions[1].light);
    EXPECT_EQ(regions[2].count, 6);
    EXPECT_EQ(regions[0].minX, 0);
    EXPECT_EQ(regions[0].maxY, 2);
    EXPECT_THROW(labelComponents(nullptr, 5, labels.data(), 5, 4), std::invalid_argument);
}

TEST(LabelComponents, FillsAnImageWideRegionWithoutRecursion) {
    const size_t w = 2000, h = 1500;
    std::vector<unsigned char> image(w * h, 7);
    // A comb: every other column is cut at alternating ends, one serpentine region.
    for (size_t x = 1; x < w; x += 2) {
        const size_t skip = (x / 2) % 2 == 0 ? 0 : h - 1;
        for (size_t y = 0; y < h; ++y) {
            if (y != skip) {
                image[y * w + x] = 9;
            }
        }
    }
    std::vector<int> labels(w * h);
    const int count = labelComponents(image.data(), w, labels.data(), w, h);
    EXPECT_EQ(labels[0], labels[(h - 1) * w + w - 2]);
    EXPECT_EQ(count, 1 + static_cast<int>(w / 2));
}

// A filled ellipse of semi-axes (a, b) at (cx, cy), rasterised by pixel centre.
std::vector<unsigned char> ellipseImage(size_t w, size_t h, double cx, double cy, double a,
                                        double b) {
    std::vector<unsigned char> image(w * h, 255);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double u = (x - cx) / a, v = (y - cy) / b;
            if (u * u + v * v <= 1) {
                image[y * w + x] = 0;
            }
        }
    }
    return image;
}

MarkerRegion darkRegion(const std::vector<unsigned char>& image, size_t w, size_t h) {
    std::vector<int> labels(w * h);
    const int count = labelComponents(image.data(), w, labels.data(), w, h);
    std::vector<MarkerRegion> regions = regionMoments(image.data(), w, labels.data(), w, h, count);
    for (MarkerRegion& r : regions) {
        if (!r.light) {
            fitBlobEllipse(r);
            return r;
        }
    }
    return {};
}

TEST(BlobEllipse, AcceptsDiscsWithinTheAspectAndSizeLimits) {
    struct Case {
        double a, b;
        bool keep;
    };
    // Aspect 2 is the limit; 50 pixels the smallest blob.
    const Case kCases[] = {
        {12, 12, true}, {19, 10, true}, {21, 10, false}, {8, 3.9, true}, {8, 3.2, false}};
    for (const Case& c : kCases) {
        const std::vector<unsigned char> image = ellipseImage(64, 48, 31.3, 23.6, c.a, c.b);
        const MarkerRegion r = darkRegion(image, 64, 48);
        EXPECT_EQ(r.keep, c.keep) << c.a << " x " << c.b << ": a " << r.a << " b " << r.b;
        if (c.keep) {
            EXPECT_NEAR(r.a, c.a, 0.5);
            EXPECT_NEAR(r.b, c.b, 0.5);
        }
    }
    // Squares of 7 x 7 = 49 and 7 x 7 + 1 pixels: fill pi/3 and aspect 1 pass, the count decides.
    std::vector<unsigned char> square(20 * 20, 255);
    for (size_t y = 5; y < 12; ++y) {
        for (size_t x = 5; x < 12; ++x) {
            square[y * 20 + x] = 0;
        }
    }
    EXPECT_FALSE(darkRegion(square, 20, 20).keep);
    square[8 * 20 + 12] = 0;
    EXPECT_TRUE(darkRegion(square, 20, 20).keep);
    // A ring does not fill its ellipse.
    std::vector<unsigned char> ring = ellipseImage(64, 64, 32, 32, 14, 14);
    const std::vector<unsigned char> hole = ellipseImage(64, 64, 32, 32, 9, 9);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = hole[i] == 0 ? 255 : ring[i];
    }
    EXPECT_FALSE(darkRegion(ring, 64, 64).keep);
}

// A polar ring image of `bits` sectors with the disc on rows 0 .. 17 and the dark sectors of
// `code` on rows [from, to], rotated by `shift` columns.
std::vector<unsigned char> polarRing(int bits, uint32_t code, int from, int to, int shift) {
    const int w = kRingColumnsPerBit * bits;
    std::vector<unsigned char> polar(static_cast<size_t>(w) * kRingImageRows, 255);
    for (int i = 0; i < kRingImageRows; ++i) {
        for (int j = 0; j < w; ++j) {
            const int k = ((j - shift) % w + w) % w / kRingColumnsPerBit;
            const bool dark = i < 18 || (i >= from && i <= to && ((code >> k) & 1u) != 0);
            polar[static_cast<size_t>(i) * w + j] = dark ? 0 : 255;
        }
    }
    return polar;
}

TEST(DecodeRing, ReadsTheRotationClassOfTheSectors) {
    for (int bits : {8, 12, 20}) {
        const uint32_t code = static_cast<uint32_t>(codedTargetCodes(bits, false, false)[3]);
        for (int shift : {0, 7, 29}) {
            const int w = kRingColumnsPerBit * bits;
            const std::vector<unsigned char> aligned =
                alignRingImage(polarRing(bits, code, 41, 63, shift), w);
            EXPECT_EQ(minRotation(decodeRing(aligned, w, 40.5, 63, 50), bits), code)
                << bits << " bits, shift " << shift;
        }
    }
}

TEST(DecodeRing, RadialBandFollowsTheTolerance) {
    // Tolerance 50: the sectors may start 5 rows inside and 15 rows outside the inner ring row,
    // and end the same way about the outer row.
    const int bits = 12;
    const int w = kRingColumnsPerBit * bits;
    const uint32_t code = static_cast<uint32_t>(codedTargetCodes(bits, false, false)[10]);
    struct Case {
        int from, to, tolerance;
        bool read;
    };
    const Case kCases[] = {
        {36, 63, 50, true},   // inner edge 4.5 rows inside 40.5
        {35, 63, 50, false},  // 5.5 rows inside
        {41, 58, 50, true},   // outer edge 5 rows inside 63
        {41, 57, 50, false},  // 6 rows inside
        {41, 78, 50, true},   // outer edge 15 rows outside
        {41, 79, 50, false},  // 16 rows outside
        {40, 63, 10, true},   // tolerance 10: 1 row inwards
        {39, 63, 10, false},
    };
    for (const Case& c : kCases) {
        const std::vector<unsigned char> aligned =
            alignRingImage(polarRing(bits, code, c.from, c.to, 0), w);
        const uint32_t read = minRotation(decodeRing(aligned, w, 40.5, 63, c.tolerance), bits);
        EXPECT_EQ(read == code, c.read) << c.from << ".." << c.to << " tolerance " << c.tolerance;
    }
}

TEST(DecodeRing, ADarkBlotInTheRingSpoilsTheReading) {
    const int bits = 12, w = kRingColumnsPerBit * bits;
    const uint32_t code = static_cast<uint32_t>(codedTargetCodes(bits, false, false)[10]);
    std::vector<unsigned char> polar = polarRing(bits, code, 41, 63, 0);
    ASSERT_NE(decodeRing(alignRingImage(polar, w), w, 40.5, 63, 50), 0u);
    // 5 x 5 = 25 dark pixels in the gap between disc and ring, in a light column.
    int column = -1;
    for (int j = 0; j < w && column < 0; ++j) {
        if (polar[50 * w + j] == 255 && polar[50 * w + j + 6] == 255) {
            column = j;
        }
    }
    ASSERT_GE(column, 0);
    std::vector<unsigned char> blotted = polar;
    for (int i = 25; i < 30; ++i) {
        for (int j = column; j < column + 5; ++j) {
            blotted[static_cast<size_t>(i) * w + j] = 0;
        }
    }
    EXPECT_EQ(decodeRing(alignRingImage(blotted, w), w, 40.5, 63, 50), 0u);
    // A speck of 19 pixels is tolerated.
    std::vector<unsigned char> speck = polar;
    for (int i = 25; i < 29; ++i) {
        for (int j = column; j < column + 5; ++j) {
            speck[static_cast<size_t>(i) * w + j] = (i == 28 && j == column) ? 255 : 0;
        }
    }
    EXPECT_NE(decodeRing(alignRingImage(speck, w), w, 40.5, 63, 50), 0u);
}

// Targets of one bit count in a grid across a photo (positions chosen in the photo, placed on
// the plane through the inverse homography), numbers chosen through the list.
std::vector<PlaneTarget> codedGrid(int bits, const std::vector<int>& codes, const PhotoStyle& style,
                                   double radius, std::vector<int>& numbers) {
    std::vector<PlaneTarget> targets;
    const double step = 12 * radius;
    const double margin = 7.5 * radius;
    int k = 0;
    const int available = static_cast<int>(codes.size());
    for (double y = margin; y + margin < style.height; y += step) {
        for (double x = margin; x + margin < style.width && k < available; x += step) {
            // Distinct numbers spread over the list.
            const int number = 1 + (k * 7919) % available;
            PlaneTarget t;
            t.kind = TargetKind::coded;
            t.bits = bits;
            t.code = static_cast<uint32_t>(codes[static_cast<size_t>(number - 1)]);
            // Sub-pixel centres and a turn of the ring.
            t.centre =
                marker_scenes::planePosition(style, {x + 0.37 * (k % 3), y + 0.21 * (k % 4)});
            t.radius = radius;
            t.angle = 0.41 * k;
            targets.push_back(t);
            numbers.push_back(number);
            ++k;
        }
    }
    return targets;
}

struct DetectionScore {
    int found = 0, missed = 0, wrong = 0;
    double worstError = 0;
};

DetectionScore scoreCoded(const std::map<int, vector2<float>>& found,
                          const std::vector<PlaneTarget>& targets, const std::vector<int>& numbers,
                          const PhotoStyle& style) {
    DetectionScore score;
    std::map<int, vector2<double>> truth;
    for (size_t i = 0; i < targets.size(); ++i) {
        truth[numbers[i]] = marker_scenes::photoPosition(style, targets[i].centre);
    }
    for (const auto& [number, position] : truth) {
        const auto it = found.find(number);
        if (it == found.end()) {
            ++score.missed;
            continue;
        }
        ++score.found;
        score.worstError = std::max(
            score.worstError, std::hypot(it->second.x - position.x, it->second.y - position.y));
    }
    for (const auto& [number, position] : found) {
        score.wrong += truth.count(number) == 0 ? 1 : 0;
    }
    return score;
}

TEST(CodedTargets, AreFoundAndNumberedInNoisyBlurredTiltedPhotos) {
    struct Case {
        int bits;
        double radius, blur, noise, tilt;
    };
    // Blur widens the thresholded disc, which sets the radial scale of the ring reading: at
    // tolerance 50 a disc radius of 10 pixels bears a blur of about 0.8 pixel.
    // The tilts scale the targets by about 10 % across the photo.
    const Case kCases[] = {{8, 10, 0.7, 4, 0.0002},   {10, 10, 0.8, 5, -0.0002},
                           {12, 12, 0.8, 5, 0.0002},  {14, 10, 0.6, 4, 0.0001},
                           {16, 11, 0.8, 5, -0.0002}, {18, 12, 0.7, 4, 0.0002},
                           {20, 12, 0.7, 3, 0.0001}};
    for (const Case& c : kCases) {
        PhotoStyle style;
        style.width = 900;
        style.height = 600;
        style.blurSigma = c.blur;
        style.noiseSigma = c.noise;
        style.seed = static_cast<uint32_t>(c.bits);
        marker_scenes::tiltedHomography(style, 0.2, 1.0, c.tilt, -c.tilt / 2, style.homography);
        const std::vector<int> codes = codedTargetCodes(c.bits, false, false);
        std::vector<int> numbers;
        const std::vector<PlaneTarget> targets = codedGrid(c.bits, codes, style, c.radius, numbers);
        ASSERT_GE(targets.size(), 4u);
        const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
        CodedTargetSettings settings;
        settings.bits = c.bits;
        const auto found = detectCodedTargets(photo, codes, settings);
        const DetectionScore score = scoreCoded(found, targets, numbers, style);
        // At least nine targets in ten are read, no number is invented, and every centre is
        // within a few tenths of a pixel (the centroid of the thresholded disc; noise moves its
        // edge pixels).
        EXPECT_GE(score.found, 9 * (score.found + score.missed) / 10)
            << c.bits << " bits, " << score.missed << " of " << targets.size() << " missed";
        EXPECT_EQ(score.wrong, 0) << c.bits << " bits";
        EXPECT_LT(score.worstError, 0.4) << c.bits << " bits";
    }
}

TEST(CodedTargets, LightTargetsNeedTheInvertedSetting) {
    PhotoStyle style;
    style.width = 400;
    style.height = 300;
    style.inverted = true;
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    std::vector<int> numbers;
    const std::vector<PlaneTarget> targets = codedGrid(12, codes, style, 8, numbers);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    CodedTargetSettings settings;
    EXPECT_TRUE(detectCodedTargets(photo, codes, settings).empty());
    settings.inverted = true;
    EXPECT_EQ(detectCodedTargets(photo, codes, settings).size(), targets.size());
}

TEST(CodedTargets, TheReadingCircleMustLieInsideThePhoto) {
    // The reader samples out to 5.5 times the disc radius it measures, which the threshold makes
    // about half a pixel larger than the drawn one: a target 5.5 (R + 0.5) + 1.5 pixels from the
    // edge is read, one 5.5 R - 1 pixels from it is not, although its ring (3.5 R) lies well
    // inside.
    const double radius = 8;
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    for (double margin : {5.5 * (radius + 0.5) + 1.5, 5.5 * radius - 1.0}) {
        PhotoStyle style;
        style.width = 200;
        style.height = 200;
        PlaneTarget t;
        t.kind = TargetKind::coded;
        t.code = static_cast<uint32_t>(codes[0]);
        t.radius = radius;
        t.centre = {margin, 100.3};
        const auto found = detectCodedTargets(marker_scenes::drawTargets({t}, style), codes, {});
        EXPECT_EQ(found.count(1), margin > 5.5 * radius ? 1u : 0u) << margin;
    }
}

TEST(CodedTargets, OddParityCodesCountOnlyWithNoParity) {
    const std::vector<int> plain = codedTargetCodes(12, false, false);
    const std::vector<int> noparity = codedTargetCodes(12, false, true);
    PhotoStyle style;
    style.width = 200;
    style.height = 200;
    PlaneTarget t;
    t.kind = TargetKind::coded;
    t.code = static_cast<uint32_t>(noparity[170]);
    t.radius = 8;
    t.centre = {100.2, 99.6};
    const typed_image<unsigned char> photo = marker_scenes::drawTargets({t}, style);
    EXPECT_TRUE(detectCodedTargets(photo, plain, {}).empty());
    const auto found = detectCodedTargets(photo, noparity, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, 171);
    // Number 1 of the 12-bit list is code 71.
    t.code = 71;
    const auto first = detectCodedTargets(marker_scenes::drawTargets({t}, style), plain, {});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->first, 1);
}

TEST(CodedTargets, OfTwoTargetsWithOneNumberTheLaterInScanOrderWins) {
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    PhotoStyle style;
    style.width = 400;
    style.height = 200;
    PlaneTarget first, second;
    first.kind = second.kind = TargetKind::coded;
    first.code = second.code = static_cast<uint32_t>(codes[4]);
    first.radius = second.radius = 9;
    // The first disc's top row comes first in the scan.
    first.centre = {100.25, 95.5};
    second.centre = {300.75, 104.5};
    second.angle = 1.1;
    const auto found =
        detectCodedTargets(marker_scenes::drawTargets({second, first}, style), codes, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found.at(5).x, 300.75, 0.2);
    EXPECT_NEAR(found.at(5).y, 104.5, 0.2);
}

TEST(CodedTargets, UniformAndWrongBitCountPhotosGiveNothing) {
    typed_image<unsigned char> uniform(300, 200, 1);
    std::fill(uniform.data, uniform.data + 300 * 200, 128);
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    EXPECT_TRUE(detectCodedTargets(uniform, codes, {}).empty());
    std::vector<int> numbers;
    PhotoStyle style;
    style.width = 400;
    style.height = 300;
    const std::vector<PlaneTarget> targets = codedGrid(12, codes, style, 8, numbers);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    ASSERT_EQ(detectCodedTargets(photo, codes, {}).size(), targets.size());
    for (int bits : {0, 7, 22}) {
        CodedTargetSettings other;
        other.bits = bits;
        EXPECT_TRUE(detectCodedTargets(photo, codes, other).empty()) << bits;
    }
    EXPECT_TRUE(detectCodedTargets(photo, {}, {}).empty());
    EXPECT_TRUE(detectCodedTargets(typed_image<unsigned char>(), codes, {}).empty());
}

// A target as the sheets print it, drawn here from the printing rule alone: on a page whose y
// axis points up, bit k covers the directions from k x 360 / n to (k + 1) x 360 / n degrees
// counter-clockwise from the rightward direction, turned by `turn` degrees (a sheet lying at an
// angle); rows are the page seen upright, top row first. One pixel per point, four samples a
// pixel along each axis. `mirrored` draws the ring the other way round.
typed_image<unsigned char> printedTarget(int bits, uint32_t code, double radius, double turn,
                                         bool mirrored = false) {
    const int size = static_cast<int>(std::ceil(12 * radius));
    const double centre = size / 2.0 + 0.3;
    const double inner = (bits == 8 ? 2.0 : 2.25) * radius, outer = 3.5 * radius;
    typed_image<unsigned char> image(static_cast<size_t>(size), static_cast<size_t>(size), 1);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            int dark = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double x = column + (sx + 0.5) / 4 - centre;
                    const double y = (size - row) - (sy + 0.5) / 4 - centre;  // page y is up
                    const double d = std::hypot(x, y);
                    bool black = d <= radius && d > radius / 12;
                    if (d >= inner && d <= outer) {
                        double degrees = std::atan2(mirrored ? -y : y, x) * 180 / std::numbers::pi;
                        degrees = std::fmod(degrees - turn + 720, 360);
                        const int k = std::min(bits - 1, static_cast<int>(degrees * bits / 360));
                        black = ((code >> k) & 1u) != 0;
                    }
                    dark += black ? 1 : 0;
                }
            }
            image.data[static_cast<size_t>(row) * static_cast<size_t>(size) +
                       static_cast<size_t>(column)] =
                static_cast<unsigned char>(255 - dark * 255 / 16);
        }
    }
    return image;
}

// Bits 0 .. n-1 of `code` in the opposite order.
uint32_t reversedBits(uint32_t code, int bits) {
    uint32_t out = 0;
    for (int k = 0; k < bits; ++k) {
        out |= ((code >> k) & 1u) << (bits - 1 - k);
    }
    return out;
}

// Targets printed by the sheets' rule are read as the number printed beside them, however the
// sheet lies, while the same ring drawn the other way round reads as another number. Every
// code here differs from its mirror image, so the reading direction decides.
TEST(CodedTargets, PrintedTargetsReadAsTheirPrintedNumbers) {
    struct Case {
        int bits;
        int number;  // 1-based position in the list
    };
    // Number 1 of 12 bits (code 71) read mirrored is number 12 and the other way round; the
    // others were chosen the same way, for every ring width.
    const Case kCases[] = {{8, 1},   {8, 3},    {10, 2},    {12, 1},    {12, 12},
                           {12, 99}, {14, 300}, {16, 1000}, {18, 5000}, {20, 13000}};
    for (const Case& c : kCases) {
        const std::vector<int> codes = codedTargetCodes(c.bits, false, false);
        ASSERT_LE(c.number, static_cast<int>(codes.size()));
        const uint32_t code = static_cast<uint32_t>(codes[static_cast<size_t>(c.number - 1)]);
        const uint32_t mirror = minRotation(reversedBits(code, c.bits), c.bits);
        ASSERT_NE(mirror, code) << c.bits << " bits, number " << c.number << " is symmetric";
        const auto mirrorAt = std::find(codes.begin(), codes.end(), static_cast<int>(mirror));
        CodedTargetSettings settings;
        settings.bits = c.bits;
        // Upright, turned by part of a sector, and upside down and half a sector on.
        for (const double turn : {0.0, 37.0, 180.0 + 360.0 / c.bits / 2}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, number " + std::to_string(c.number) +
                         ", turned " + std::to_string(turn));
            const auto found =
                detectCodedTargets(printedTarget(c.bits, code, 12, turn), codes, settings);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found.begin()->first, c.number);
            const auto mirrored =
                detectCodedTargets(printedTarget(c.bits, code, 12, turn, true), codes, settings);
            if (mirrorAt == codes.end()) {
                EXPECT_TRUE(mirrored.empty());
            } else {
                ASSERT_EQ(mirrored.size(), 1u);
                EXPECT_EQ(mirrored.begin()->first, mirrorAt - codes.begin() + 1);
            }
        }
    }
}

TEST(CodedTargets, CentresAgreeWithOpenCvBlobDetection) {
    if (!marker_opencv_oracle::available()) {
        GTEST_SKIP() << "OpenCV (imgproc, features2d) not installed";
    }
    PhotoStyle style;
    style.width = 700;
    style.height = 500;
    style.blurSigma = 0.8;
    style.noiseSigma = 4;
    marker_scenes::tiltedHomography(style, 0.1, 1.0, 0.0002, 0.0001, style.homography);
    const std::vector<int> codes = codedTargetCodes(12, false, false);
    std::vector<int> numbers;
    const std::vector<PlaneTarget> targets = codedGrid(12, codes, style, 11, numbers);
    const typed_image<unsigned char> photo = marker_scenes::drawTargets(targets, style);
    const auto found = detectCodedTargets(photo, codes, {});
    const std::vector<vector2<double>> blobs = marker_opencv_oracle::darkBlobCentres(photo, 120);
    ASSERT_EQ(found.size(), targets.size());
    double oursWorst = 0, theirsWorst = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        const vector2<double> truth = marker_scenes::photoPosition(style, targets[i].centre);
        const vector2<float> ours = found.at(numbers[i]);
        double nearest = 1e9;
        for (const vector2<double>& b : blobs) {
            nearest = std::min(nearest, std::hypot(b.x - truth.x, b.y - truth.y));
        }
        ASSERT_LT(nearest, 1.0) << "OpenCV missed target " << i;
        theirsWorst = std::max(theirsWorst, nearest);
        oursWorst = std::max(oursWorst, std::hypot(ours.x - truth.x, ours.y - truth.y));
    }
    // OpenCV averages the contour centres of many thresholds, which cancels most of the noise
    // of the edge pixels; ours is the centroid of one local-mean threshold.
    EXPECT_LT(oursWorst, 0.25) << "OpenCV worst " << theirsWorst;
    EXPECT_LT(theirsWorst, 0.25);
}

}  // namespace marker_coded_test
}  // namespace orb
