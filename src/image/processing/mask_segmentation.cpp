/*
 * Turns an image and its background, given as a picture or a single colour, into a mask of 255 for
 * foreground and 0 for the rest. A per-channel difference is computed first, optionally after
 * fitting the background's brightness to the image. segmentDifference then runs the shared chain:
 * median filter, cap to one channel, smoothed edge map, region labels, a vote per region and
 * removal of short outlines. The edge map decides where regions end, while the capped difference
 * decides which regions are foreground. Unsuitable inputs yield an empty image, and sizes beyond
 * 32-bit indexing throw.
 */
#include "image/processing/mask_segmentation.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "image/processing/edge_strength.h"
#include "image/processing/internal/parallel_row_blocks.h"
#include "image/processing/polygon_fill.h"
#include "image/processing/separable_filter.h"

namespace orb {

namespace {

// Histograms of the colour fit: 512 bins; the peak is searched among bins 1 … 510 so that both of
// its neighbours exist for the parabola.
constexpr int kFitBins = 512;
constexpr int kFitPeakFirst = 1;
constexpr int kFitPeakLast = 510;
// Below this curvature the parabola through the peak is too flat to refine it.
constexpr double kFitMinCurvature = 0.01;
// Differences v - b (-255 … 255) are binned at v - b + kDifferenceBinOffset.
constexpr int kDifferenceBinOffset = 255;
// Ratios r = v / b are binned at ((r - 1)·0.5 + 1)·256 = 128·(r + 1).
constexpr float kRatioBinScale = 256.0f;

// The segmentation caps differences at this multiple of the tolerance.
constexpr int kCapFactor = 2;
// Smoothed edge strengths below this count as flat (strength 0) for the tobogganing.
constexpr float kFlatStrength = 0.1f;
// Gaussian that smooths the edge map: 19 taps, σ = 2 (exp(-i² / 8)).
constexpr int kGaussianTaps = 19;
constexpr double kGaussianTwoSigmaSquared = 8.0;
// Outlines with fewer points than the longest one divided by this are removed.
constexpr size_t kSmallContourDivisor = 10;

constexpr unsigned char kForeground = 255;
// Below this many elements a row loop stays on the calling thread.
constexpr size_t kParallelElements = size_t{1} << 16;

// Looks at the pointer alone, so functions that depend on the channel count or on non-zero sides
// test those separately.
bool hasData(const typed_image<unsigned char>& image) {
    return image.data != nullptr;
}

// Region labels, the tracer and the filler index pixels with 32-bit ints.
void checkMaskLabelRange(size_t width, size_t height) {
    // The sides are tested first, so the product is formed only from values that fit an int and
    // cannot wrap in a 64-bit size_t. A 46340 x 46340 image passes, while 46341 x 46341 has
    // 2147488281 pixels and throws.
    if (width > static_cast<size_t>(INT_MAX) || height > static_cast<size_t>(INT_MAX) ||
        width * height > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("Image too large for region labels");
    }
}

// A packed image of the source's size and channels with its origin at (0, 0) and the source's
// roles that index an existing channel.
typed_image<unsigned char> likeSource(const typed_image<unsigned char>& source) {
    typed_image<unsigned char> out(source.width, source.height, source.channels);
    // A role pointing past the last channel becomes -1: with one channel, role 1 is dropped and
    // role 0 stays.
    const auto keep = [&](int role) { return role >= 0 && role < source.channels ? role : -1; };
    out.R = keep(source.R);
    out.G = keep(source.G);
    out.B = keep(source.B);
    out.A = keep(source.A);
    out.I = keep(source.I);
    out.Z = keep(source.Z);
    return out;
}

// One-channel packed 8-bit image (mask or capped difference): origin (0, 0), no roles.
typed_image<unsigned char> oneChannel(size_t width, size_t height) {
    return typed_image<unsigned char>(width, height, 1);
}

// One histogram of the colour fit per channel. Counts are kept in double so that large photos do
// not saturate a bin.
using FitHistogram = std::array<double, kFitBins>;

std::vector<FitHistogram> emptyFitHistograms(size_t channels) {
    std::vector<FitHistogram> histograms(channels);
    for (auto& bins : histograms) {
        bins.fill(0.0);
    }
    return histograms;
}

// Position of the most common value of a 512-bin histogram, refined by the vertex of the parabola
// through the peak and its two neighbours: p + d with p the first largest bin of 1 … 510.
double refinedPeak(const FitHistogram& bins) {
    // The strict comparison below keeps the lowest of equally high bins. A histogram without
    // counts leaves the peak at bin 1 with no shift.
    int peak = kFitPeakFirst;
    for (int i = kFitPeakFirst + 1; i <= kFitPeakLast; ++i) {
        if (bins[static_cast<size_t>(i)] > bins[static_cast<size_t>(peak)]) {
            peak = i;
        }
    }
    const double f = bins[static_cast<size_t>(peak - 1)];
    const double e = bins[static_cast<size_t>(peak)];
    const double g = bins[static_cast<size_t>(peak + 1)];
    // Neighbours 6 and 8 around a peak of 10 give h = 2 * (6 - 20 + 8) = -12 and d = (6 - 8) /
    // -12, about 0.17, a shift towards the higher neighbour. While neither neighbour exceeds the
    // peak, the shift stays within half a bin. The curvature test also prevents a division by zero
    // when all three are equal.
    const double h = 2 * (f - 2 * e + g);
    const double d = std::fabs(h) > kFitMinCurvature ? (f - g) / h : 0.0;
    return peak + d;
}

// Drops the sign and the fraction, so -12.9 becomes 12. Fitted backgrounds can lie outside 0 …
// 255, which makes magnitudes above 255 possible; they are limited before the cast because
// converting an out-of-range float to unsigned char is undefined.
inline unsigned char limitedDifference(float difference) {
    const float magnitude = std::fabs(difference);
    return magnitude >= 255.0f ? 255 : static_cast<unsigned char>(magnitude);
}

// Median of three values.
inline int median3(int a, int b, int c) {
    // For 7, 2, 5 the pair gives 2 and 7, min(7, 5) is 5, and max(2, 5) returns 5.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The 19 taps exp(-i² / 8) / S, the exponentials in single precision and their sum S in double.
std::array<float, kGaussianTaps> segmentationGaussian() {
    std::array<float, kGaussianTaps> taps{};
    const int half = kGaussianTaps / 2;
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        const float e = static_cast<float>(std::exp(-(i * i) / kGaussianTwoSigmaSquared));
        taps[static_cast<size_t>(i + half)] = e;
        sum += e;
    }
    // Taps that add up to about 1 leave a constant edge strength unchanged, so kFlatStrength can
    // be compared with smoothed values on the scale of the raw ones.
    for (float& tap : taps) {
        tap = static_cast<float>(tap / sum);
    }
    return taps;
}

}  // namespace

// Per-channel absolute difference of two images of equal size and channel count. With fitColors,
// the most common shift v - b of each channel is taken as the background's brightness change and
// added to the background first. This works when unchanged background supplies the histogram's
// peak. If the refined peak is 261, the offset is 6, and a pixel of 130 over 120 gives |130 - 126|
// = 4.
typed_image<unsigned char> differenceFromImage(const typed_image<unsigned char>& image,
                                               const typed_image<unsigned char>& background,
                                               bool fitColors) {
    // Requiring at least one channel also protects the i % channels below from a zero divisor.
    if (!hasData(image) || !hasData(background) || image.width != background.width ||
        image.height != background.height || image.channels != background.channels ||
        image.channels < 1) {
        return typed_image<unsigned char>();
    }
    const size_t width = image.width;
    const size_t height = image.height;
    const size_t channels = static_cast<size_t>(image.channels);
    std::vector<float> offsets(channels, 0.0f);
    if (fitColors) {
        std::vector<FitHistogram> histograms = emptyFitHistograms(channels);
        for (size_t y = 0; y < height; ++y) {
            const unsigned char* v = image.row(y);
            const unsigned char* b = background.row(y);
            for (size_t i = 0; i < width * channels; ++i) {
                // Channels are interleaved, so i % channels picks the histogram. The bins used run
                // from 0 to 510, inside the 512 available.
                histograms[i % channels][static_cast<size_t>(v[i] - b[i] + kDifferenceBinOffset)] +=
                    1;
            }
        }
        for (size_t c = 0; c < channels; ++c) {
            offsets[c] = static_cast<float>(refinedPeak(histograms[c]) - kDifferenceBinOffset);
        }
    }
    typed_image<unsigned char> out = likeSource(image);
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* v = image.row(y);
        const unsigned char* b = background.row(y);
        unsigned char* d = out.row(y);
        for (size_t i = 0; i < width * channels; ++i) {
            d[i] = limitedDifference(static_cast<float>(v[i]) -
                                     (static_cast<float>(b[i]) + offsets[i % channels]));
        }
    }
    return out;
}

// Same result as differenceFromImage but against one colour, with one value required per channel.
// The fit here is a gain instead of an offset: the most common ratio v / b scales the colour. For
// v = 180 and b = 200 the ratio 0.9 falls into bin 243; an unrefined peak there gives a gain of
// 0.898, a scaled colour of 179.7 and a difference of 0.
typed_image<unsigned char> differenceFromColor(const typed_image<unsigned char>& image,
                                               const std::vector<unsigned char>& color,
                                               bool fitColors) {
    if (!hasData(image) || image.channels < 1 ||
        color.size() != static_cast<size_t>(image.channels)) {
        return typed_image<unsigned char>();
    }
    const size_t width = image.width;
    const size_t height = image.height;
    const size_t channels = static_cast<size_t>(image.channels);
    std::vector<float> gains(channels, 1.0f);
    if (fitColors) {
        // Each ratio is weighted by the colour value, as the ratio's precision grows with it.
        std::vector<FitHistogram> histograms = emptyFitHistograms(channels);
        for (size_t y = 0; y < height; ++y) {
            const unsigned char* v = image.row(y);
            for (size_t i = 0; i < width * channels; ++i) {
                const size_t c = i % channels;
                const unsigned char b = color[c];
                // A zero colour value has no ratio and would divide by zero. Its histogram stays
                // empty, but the gain read from it does no harm because it is multiplied by 0
                // later.
                if (b == 0) {
                    continue;
                }
                const float ratio = static_cast<float>(v[i]) / static_cast<float>(b);
                const int bin = static_cast<int>(((ratio - 1.0f) * 0.5f + 1.0f) * kRatioBinScale);
                // Ratio 3 maps to 128 * (3 + 1) = 512, one past the last bin, so ratios from 3
                // upwards are left out of the fit.
                if (bin >= 0 && bin < kFitBins) {
                    histograms[c][static_cast<size_t>(bin)] += b;
                }
            }
        }
        for (size_t c = 0; c < channels; ++c) {
            // Inverts the binning formula: bin 256 maps back to a gain of 1 and bin 384 to a gain
            // of 2.
            gains[c] =
                static_cast<float>((refinedPeak(histograms[c]) / kRatioBinScale - 1) * 2 + 1);
        }
    }
    // Scaled values stay in float and may exceed 255: colour 200 with gain 1.5 gives 300, and a
    // pixel of 255 then differs by 45.
    std::vector<float> scaled(channels);
    for (size_t c = 0; c < channels; ++c) {
        scaled[c] = static_cast<float>(color[c]) * gains[c];
    }
    typed_image<unsigned char> out = likeSource(image);
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* v = image.row(y);
        unsigned char* d = out.row(y);
        for (size_t i = 0; i < width * channels; ++i) {
            d[i] = limitedDifference(static_cast<float>(v[i]) - scaled[i % channels]);
        }
    }
    return out;
}

// Replaces each inner value by the median of its 3x3 neighbourhood, channel by channel. The
// outermost rows and columns have no full neighbourhood and are copied unchanged, so images under
// three pixels wide or high come back as they were.
typed_image<unsigned char> medianFilter3x3U8(const typed_image<unsigned char>& image) {
    if (!hasData(image)) {
        return typed_image<unsigned char>();
    }
    typed_image<unsigned char> out = likeSource(image);
    const size_t width = image.width;
    const size_t height = image.height;
    const size_t channels = image.channels > 0 ? static_cast<size_t>(image.channels) : 0;
    const size_t rowElements = width * channels;
    if (rowElements == 0 || height == 0) {
        return out;
    }
    // For a single-row image both copies write the same row, which is harmless; the height test
    // that follows protects height - 2 from wrapping below zero.
    std::copy_n(image.row(0), rowElements, out.row(0));
    std::copy_n(image.row(height - 1), rowElements, out.row(height - 1));
    if (height < 3) {
        return out;
    }
    const bool parallel = rowElements * height >= kParallelElements;
    // Blocks count inner rows from 0, hence the shift by one to image rows 1 … height - 2. Rows
    // are read from the source and each is written once to a separate output, so the result does
    // not depend on how the rows are split up.
    forEachRowBlock(height - 2, parallel, [&](size_t begin, size_t end) {
        for (size_t y = begin + 1; y < end + 1; ++y) {
            const unsigned char* above = image.row(y - 1);
            const unsigned char* here = image.row(y);
            const unsigned char* below = image.row(y + 1);
            unsigned char* dst = out.row(y);
            std::copy_n(here, channels, dst);
            if (width < 2) {
                continue;
            }
            std::copy_n(here + rowElements - channels, channels, dst + rowElements - channels);
            // Horizontal neighbours of a value are `channels` elements away, which keeps the
            // channels apart. The bounds leave out the first and last pixel, already copied above.
            for (size_t i = channels; i + channels < rowElements; ++i) {
                int lo[3];
                int mid[3];
                int hi[3];
                const unsigned char* rows[3] = {above, here, below};
                // Rows (1, 2, 9), (3, 4, 5), (6, 7, 8) have minima 1, 3, 6, medians 2, 4, 7 and
                // maxima 9, 5, 8. The final step takes the median of 6, 4 and 5, which is 5, the
                // true median of the nine without a full sort.
                for (int r = 0; r < 3; ++r) {
                    const int a = rows[r][i - channels];
                    const int b = rows[r][i];
                    const int c = rows[r][i + channels];
                    lo[r] = std::min({a, b, c});
                    hi[r] = std::max({a, b, c});
                    mid[r] = median3(a, b, c);
                }
                // The median of nine values: the median of the largest row minimum, the median
                // of the row medians and the smallest row maximum.
                dst[i] = static_cast<unsigned char>(median3(std::max({lo[0], lo[1], lo[2]}),
                                                            median3(mid[0], mid[1], mid[2]),
                                                            std::min({hi[0], hi[1], hi[2]})));
            }
        }
    });
    return out;
}

// Reduces a difference to one channel by taking the largest one, so a change in a single channel
// is enough to count. With cap 30, the pixel (10, 40, 25) becomes 30.
typed_image<unsigned char> capDifference(const typed_image<unsigned char>& image, int cap) {
    if (!hasData(image)) {
        return typed_image<unsigned char>();
    }
    typed_image<unsigned char> out = oneChannel(image.width, image.height);
    // Without the clamp a negative cap would wrap to a large value in the cast to unsigned char.
    const int limit = std::clamp(cap, 0, 255);
    const size_t channels = image.channels > 0 ? static_cast<size_t>(image.channels) : 0;
    for (size_t y = 0; y < image.height; ++y) {
        const unsigned char* src = image.row(y);
        unsigned char* dst = out.row(y);
        for (size_t x = 0; x < image.width; ++x) {
            int largest = 0;
            for (size_t c = 0; c < channels; ++c) {
                largest = std::max<int>(largest, src[x * channels + c]);
            }
            dst[x] = static_cast<unsigned char>(std::min(largest, limit));
        }
    }
    return out;
}

// Builds the edge map that labelRegions divides into regions. Channel counts other than 1 and 3
// return an empty map; segmentDifference passes the single channel made by capDifference.
typed_image<float> smoothedEdgeStrength(const typed_image<unsigned char>& image) {
    if (!hasData(image) || (image.channels != 1 && image.channels != 3)) {
        return typed_image<float>();
    }
    // Must come before the sides are narrowed to int below.
    checkMaskLabelRange(image.width, image.height);
    typed_image<float> map(image.width, image.height, 1);
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    (void)edgeStrengthFloat(image.data, image.stride, map.data, width, height,
                            image.channels);  // 1 or 3 channels, checked above
    if (width == 0 || height == 0) {
        return map;
    }
    // Initialised on the first call and shared by later ones; C++ makes this initialisation
    // thread-safe, and the taps are const afterwards.
    static const std::array<float, kGaussianTaps> gaussian = segmentationGaussian();
    // Plain column pass: the result must not depend on the processor.
    if (separableFilter(map.data, map.stride, map.data, map.stride, map.width, map.height, 1,
                        gaussian.data(), kGaussianTaps, gaussian.data(), kGaussianTaps, 0) == 0) {
        throw std::bad_alloc();
    }
    return map;
}

void zeroBelow(typed_image<float>& image, float threshold) {
    if (image.data == nullptr || image.channels <= 0) {
        return;
    }
    const size_t rowElements = image.width * static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        float* row = image.row(y);
        for (size_t i = 0; i < rowElements; ++i) {
            // A value equal to the threshold is kept, and so is NaN, because comparing it gives
            // false.
            if (row[i] < threshold) {
                row[i] = 0;
            }
        }
    }
}

// Gives each pixel the number of its region, with the edge map deciding the division. Expects one
// channel and returns labels of the same size.
typed_image<int> labelRegions(const typed_image<float>& edges) {
    if (edges.data == nullptr || edges.channels != 1) {
        return typed_image<int>();
    }
    checkMaskLabelRange(edges.width, edges.height);
    typed_image<int> labels(edges.width, edges.height, 1);
    if (edges.width == 0 || edges.height == 0) {
        return labels;
    }
    // The tobogganing reads a packed map.
    const float* map = edges.data;
    std::vector<float> packed;
    // tobogganLabelsFloat receives a width and height but no stride, so padding between rows would
    // be read as pixels. Padded maps are therefore copied row by row, and `packed` lives until the
    // call is done.
    if (edges.stride != edges.width) {
        packed.resize(edges.width * edges.height);
        for (size_t y = 0; y < edges.height; ++y) {
            std::copy_n(edges.row(y), edges.width, packed.data() + y * edges.width);
        }
        map = packed.data();
    }
    tobogganLabelsFloat(map, labels.data, static_cast<int>(edges.width),
                        static_cast<int>(edges.height));
    return labels;
}

// Classifies whole regions instead of single pixels: a region is foreground when more than half of
// its pixels exceed the tolerance. Isolated outliers inside a region therefore follow their
// surroundings. Both images must have one channel and equal sizes.
typed_image<unsigned char> voteRegions(const typed_image<unsigned char>& capped,
                                       const typed_image<int>& labels, int tolerance) {
    if (!hasData(capped) || labels.data == nullptr || capped.channels != 1 ||
        labels.channels != 1 || capped.width != labels.width || capped.height != labels.height) {
        return typed_image<unsigned char>();
    }
    const size_t width = capped.width;
    const size_t height = capped.height;
    // The highest label plus one sizes the counters, so gaps in the numbering merely leave unused
    // entries. If all labels are negative, the counters are empty and the sign tests below keep
    // them from being indexed.
    int regionCount = 0;
    for (size_t y = 0; y < height; ++y) {
        const int* row = labels.row(y);
        for (size_t x = 0; x < width; ++x) {
            regionCount = std::max(regionCount, row[x] + 1);
        }
    }
    std::vector<size_t> pixels(static_cast<size_t>(regionCount), 0);
    std::vector<size_t> above(static_cast<size_t>(regionCount), 0);
    for (size_t y = 0; y < height; ++y) {
        const int* label = labels.row(y);
        const unsigned char* value = capped.row(y);
        for (size_t x = 0; x < width; ++x) {
            if (label[x] < 0) {
                continue;
            }
            ++pixels[static_cast<size_t>(label[x])];
            // The comparison is strict: a value equal to the tolerance still counts as background.
            if (value[x] > tolerance) {
                ++above[static_cast<size_t>(label[x])];
            }
        }
    }
    typed_image<unsigned char> mask = oneChannel(width, height);
    for (size_t y = 0; y < height; ++y) {
        const int* label = labels.row(y);
        unsigned char* dst = mask.row(y);
        for (size_t x = 0; x < width; ++x) {
            const int l = label[x];
            // Doubling the count avoids rounding a half. With 5 of 9 pixels above, 10 > 9 makes
            // foreground; with 4 of 8, 8 > 8 fails, so a tie is background. Pixels with a negative
            // label become background too.
            const bool foreground =
                l >= 0 && 2 * above[static_cast<size_t>(l)] > pixels[static_cast<size_t>(l)];
            dst[x] = foreground ? kForeground : 0;
        }
    }
    return mask;
}

// Traces the outlines of the mask, drops those that are short compared with the longest, and fills
// the remaining ones into the caller's mask. Length means the number of points in a ring, not the
// area it encloses.
void removeSmallContours(typed_image<unsigned char>& mask) {
    if (!hasData(mask) || mask.channels != 1 || mask.width == 0 || mask.height == 0) {
        return;
    }
    checkMaskLabelRange(mask.width, mask.height);
    const int width = static_cast<int>(mask.width);
    const int height = static_cast<int>(mask.height);
    // The tracer uses its buffer as working storage.
    std::vector<unsigned char> work(mask.width * mask.height);
    for (size_t y = 0; y < mask.height; ++y) {
        std::copy_n(mask.row(y), mask.width, work.data() + y * mask.width);
    }
    PolygonRings rings;
    traceContours(work.data(), mask.width, width, height, rings, 0);
    size_t longest = 0;
    // The longest ring must be known before any is dropped, and the second loop moves rings away,
    // so the two passes cannot be merged.
    for (const PolygonRing& ring : rings) {
        longest = std::max(longest, ring.size());
    }
    // Integer division: a longest ring of 57 points gives a limit of 5, so 5 points are kept and 4
    // are removed. Below 10 points the limit is 0 and everything stays.
    const size_t shortest = longest / kSmallContourDivisor;
    PolygonRings kept;
    for (PolygonRing& ring : rings) {
        if (ring.size() >= shortest) {
            kept.push_back(std::move(ring));
        }
    }
    fillPolygons(kept, mask.data, mask.stride, width, height, 0);
}

// The chain shared by segmentMask and createDifferenceMask. Each step uses the result of earlier
// ones, so their order matters. The vote returns to the capped difference because the smoothed map
// holds edge strengths, not differences.
typed_image<unsigned char> segmentDifference(const typed_image<unsigned char>& difference,
                                             int tolerance) {
    if (!hasData(difference)) {
        return typed_image<unsigned char>();
    }
    checkMaskLabelRange(difference.width, difference.height);
    // A negative tolerance acts as 0: every difference is capped at 0 and none lies above it, so
    // the mask stays empty instead of turning every capped 0 into foreground.
    tolerance = std::max(tolerance, 0);
    // Filtering comes before the cap and the edge map, so that single-pixel specks do not create
    // edges of their own.
    const typed_image<unsigned char> median = medianFilter3x3U8(difference);
    // Testing before multiplying avoids int overflow for huge tolerances: 127 gives 254, and from
    // 128 on the cap is 255. Capping flattens variation within clear foreground: at tolerance 30,
    // differences of 90 and 200 both become 60 and leave no edge between them, while both still
    // exceed the tolerance in the vote.
    const int cap = tolerance > 255 / kCapFactor ? 255 : tolerance * kCapFactor;
    const typed_image<unsigned char> capped = capDifference(median, cap);
    typed_image<float> map = smoothedEdgeStrength(capped);
    // Has to follow the smoothing, which would spread non-zero strengths back into cleared pixels,
    // and precede the labelling, which works on the cleared map.
    zeroBelow(map, kFlatStrength);
    const typed_image<int> labels = labelRegions(map);
    typed_image<unsigned char> mask = voteRegions(capped, labels, tolerance);
    removeSmallContours(mask);
    return mask;
}

// Mask of what differs from a background picture of the same size. Differing channel counts are
// not tested here; differenceFromImage answers them with an empty image. fitColors allows for a
// constant brightness shift per channel.
typed_image<unsigned char> segmentMask(const typed_image<unsigned char>& image,
                                       const typed_image<unsigned char>& background, int tolerance,
                                       bool fitColors) {
    if (!hasData(image) || !hasData(background) || image.width != background.width ||
        image.height != background.height) {
        return typed_image<unsigned char>();
    }
    return segmentDifference(differenceFromImage(image, background, fitColors), tolerance);
}

// Mask of what differs from a plain background colour, which needs one value per image channel.
// Here fitColors allows for a brightness factor per channel, unlike the additive shift of
// segmentMask.
typed_image<unsigned char> createDifferenceMask(const typed_image<unsigned char>& image,
                                                const std::vector<unsigned char>& color,
                                                int tolerance, bool fitColors) {
    return segmentDifference(differenceFromColor(image, color, fitColors), tolerance);
}

}  // namespace orb
