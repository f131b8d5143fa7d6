/*
 * Reads the numbers of ring-coded targets in a grey image. Each dark blob's surroundings are
 * resampled into a polar image, with angle along the columns and radius down the rows, so ring
 * sectors become upright bars. That image is rolled to a clean starting column, its bars are
 * turned into bits, and the bits are normalised for rotation and looked up in the code list. A
 * code of 0 stands for "nothing read" throughout.
 */
#include "tasks/marker_coded.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "tasks/marker_regions.h"

namespace orb {

// Rolls the columns so that the one staying light farthest from row 30 down comes first. A sector
// crossing the image's side edge would otherwise be cut into two bars. With 4 columns and start 3,
// the output takes columns 3, 0, 1, 2. Ties keep the leftmost column, and an image of the wrong
// size comes back unchanged.
std::vector<unsigned char> alignRingImage(const std::vector<unsigned char>& polar, int width) {
    if (width <= 0 || polar.size() != static_cast<size_t>(width) * kRingImageRows) {
        return polar;
    }
    const size_t w = static_cast<size_t>(width);
    size_t start = 0;
    int farthest = -1;
    for (size_t j = 0; j < w; ++j) {
        int first = kRingImageRows - 1;
        for (int i = 30; i < kRingImageRows; ++i) {
            if (polar[static_cast<size_t>(i) * w + j] == 0) {
                first = i;
                break;
            }
        }
        if (first > farthest) {
            farthest = first;
            start = j;
        }
    }
    std::vector<unsigned char> out(polar.size());
    for (size_t i = 0; i < kRingImageRows; ++i) {
        for (size_t j = 0; j < w; ++j) {
            out[i * w + j] = polar[i * w + (j + start) % w];
        }
    }
    return out;
}

// Turns the dark bars of an aligned polar image into bits, one per kRingColumnsPerBit columns. Bit
// 0 depends on where the roll began, so the result means something only up to rotation.
uint32_t decodeRing(const std::vector<unsigned char>& polar, int width, double innerRow,
                    double outerRow, int tolerance) {
    if (width < kRingColumnsPerBit || polar.size() != static_cast<size_t>(width) * kRingImageRows) {
        return 0;
    }
    const size_t w = static_cast<size_t>(width);
    std::vector<int> labels(polar.size());
    const int count = labelComponents(polar.data(), w, labels.data(), w, kRingImageRows);
    std::vector<MarkerRegion> regions =
        regionMoments(polar.data(), w, labels.data(), w, kRingImageRows, count);
    // Rows may stray less towards the centre than away from it: a tolerance of 20 allows 2 rows
    // inward and 6 outward.
    const double inward = tolerance * 10 / 100.0;
    const double outward = tolerance * 30 / 100.0;
    const double middle = (innerRow + outerRow) / 2;
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    struct Segment {
        double c0, c1;
        int32_t maxY;
    };
    std::vector<Segment> segments;
    std::vector<bool> isSegment(regions.size(), false);
    for (size_t k = 0; k < regions.size(); ++k) {
        const MarkerRegion& r = regions[k];
        if (r.light || r.count < 200) {
            continue;
        }
        // Variance is the mean square less the squared mean, held at 0 because rounding could take
        // it below and break the root. A uniform bar 20 wide has variance 400/12 = 33.3, and
        // sqrt(3 * 33.3) = 10 is its half width.
        const double vx = std::max(0.0, r.sumXX / r.count - r.meanX * r.meanX);
        const double vy = std::max(0.0, r.sumYY / r.count - r.meanY * r.meanY);
        // The extent of a uniform bar with these moments.
        const double c0 = std::max(0.0, r.meanX - std::sqrt(3 * vx));
        const double c1 = std::min(static_cast<double>(w), r.meanX + std::sqrt(3 * vx));
        const double rows = 2 * std::sqrt(3 * vy);
        // Bar area over pixel count, near 1 for a solid upright bar. A 20 by 20 bar with only 300
        // dark pixels spread over that extent gives 1.33 and is refused.
        const double fill = (c1 - c0) * rows / r.count;
        if (within(r.minY, innerRow - inward, innerRow + outward) &&
            within(r.maxY, outerRow - inward, outerRow + outward) &&
            within(r.meanY, middle - inward, middle + outward) && within(fill, 0.9, 1.1)) {
            segments.push_back({c0, c1, r.maxY});
            isSegment[k] = true;
        }
    }
    if (segments.empty()) {
        return 0;
    }
    int32_t deepest = segments.front().maxY;
    for (const Segment& s : segments) {
        deepest = std::max(deepest, s.maxY);
    }
    // A second pass, because the deepest sector row is known only after all regions are sorted.
    // Regions starting in rows 0 to 3 are exempt.
    for (size_t k = 0; k < regions.size(); ++k) {
        const MarkerRegion& r = regions[k];
        // A dark object reaching into the ring that is not a clean sector spoils the reading.
        if (!isSegment[k] && !r.light && r.count >= 20 && r.minY > 3 && r.minY <= deepest) {
            return 0;
        }
    }
    // Sector edges fall on bit borders, so they share a remainder, and the commonest one is taken
    // as the phase. With 10 columns per bit, edges at 23 and 43 both vote for 3.
    int histogram[kRingColumnsPerBit] = {};
    for (const Segment& s : segments) {
        ++histogram[static_cast<int>(s.c0 + 0.5) % kRingColumnsPerBit];
        ++histogram[static_cast<int>(s.c1 + 0.5) % kRingColumnsPerBit];
    }
    const int phase =
        static_cast<int>(std::max_element(histogram, histogram + kRingColumnsPerBit) - histogram);
    const int n = width / kRingColumnsPerBit;
    uint32_t code = 0;
    // Continuing that example, from is 3 and to is 5, which sets bits 3 and 4. The added bit width
    // keeps the value positive when an edge lies left of the phase; it turns the whole code by one
    // bit, which normalising undoes. The index can reach n or more, hence the modulo.
    for (const Segment& s : segments) {
        const int from =
            static_cast<int>((s.c0 + kRingColumnsPerBit - phase) / kRingColumnsPerBit + 0.5);
        const int to =
            static_cast<int>((s.c1 + kRingColumnsPerBit - phase) / kRingColumnsPerBit + 0.5);
        for (int k = from; k < to; ++k) {
            code |= 1u << (k % n);
        }
    }
    return code;
}

std::map<int, vector2<float>> detectCodedTargets(const typed_image<unsigned char>& grey,
                                                 const std::vector<int>& codes,
                                                 const CodedTargetSettings& settings) {
    std::map<int, vector2<float>> numbers;
    const int n = settings.bits;
    if (n < 8 || n > 20 || codes.empty() || grey.empty()) {
        return numbers;
    }
    // Matching is against normalised codes, so an entry not in minRotation's form is never found.
    // A repeated code keeps its first position.
    std::unordered_map<int, int> position;
    for (size_t p = 0; p < codes.size(); ++p) {
        position.emplace(codes[p], static_cast<int>(p));
    }
    std::vector<unsigned char> binary;
    const std::vector<MarkerRegion> blobs =
        findDarkBlobs(grey, kCodedBlobWindow, settings.inverted, &binary);
    const double innerRow = kRingDiscRow * (n == 8 ? kCodedRingInner8 : kCodedRingInner);
    const double outerRow = kRingDiscRow * kCodedRingOuter;
    const int columns = kRingColumnsPerBit * n;
    std::vector<unsigned char> polar;
    for (const MarkerRegion& blob : blobs) {
        if (!blob.keep) {
            continue;
        }
        // Bits run counter-clockwise in an upright photo of a printed target.
        if (!samplePolarImage(binary.data(), grey.width, grey.width, grey.height, blob,
                              kRingDiscRow, columns, kRingImageRows, polar,
                              PolarTurn::towardsMinusY)) {
            continue;
        }
        const std::vector<unsigned char> aligned = alignRingImage(polar, columns);
        const uint32_t code = decodeRing(aligned, columns, innerRow, outerRow, settings.tolerance);
        const uint32_t normalised = minRotation(code, n);
        if (normalised == 0) {
            continue;
        }
        const auto found = position.find(static_cast<int>(normalised));
        if (found == position.end()) {
            continue;
        }
        // Numbers are list positions counted from 1. If two blobs read as the same code, the later
        // one replaces the earlier. The half moves from pixel indices to coordinates with pixel
        // centres at .5, so a mean of 10 becomes 10.5.
        numbers[found->second + 1] = {static_cast<float>(blob.meanX + 0.5),
                                      static_cast<float>(blob.meanY + 0.5)};
    }
    return numbers;
}

}  // namespace orb
