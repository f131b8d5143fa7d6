/*
 * Turns a stream of numbers, or raster pixels run through a band expression, into equal-width
 * bins, and reads percentiles back from such bins. Values queue in pending_; a flush trims the
 * batch to its central range and inserts what is left, and a value outside the present range makes
 * growLeft() or growRight() double width_ until it fits. The raster entry points lead to one
 * template that walks a pyramid level in blocks and feeds add(). That path has to end with flush()
 * before histogram(), because pending values are not in the bins. origin_, width_ and bins_
 * describe one grid, so they must change together.
 */
#include "image/processing/histogram.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "foundation/band_math.h"
#include "foundation/exceptions.h"
#include "foundation/typed_image.h"

namespace orb {

namespace {

// Spread of a batch: its 10 % and 90 % order statistics, widened on each side by this fraction
// of their distance; values beyond are dropped as outliers.
constexpr size_t kLowRankDivisor = 10;
constexpr size_t kHighRankNumerator = 9;
constexpr double kBatchMargin = 0.2;
// Smallest first bin width, before rounding down to a power of two.
constexpr double kMinBinWidth = 1e-10;

}  // namespace

double Histogram::percentile(double p) const {
    if (bins.empty()) {
        return 1;
    }
    double total = 0;
    for (double b : bins) {
        total += b;
    }
    double x = p * total;
    double pos = -1;
    for (size_t i = 0; i < bins.size(); ++i) {
        // For p of 0 or more, the strict comparison passes over empty bins, even at p = 0, and so
        // keeps a zero count out of the division below.
        if (bins[i] > x) {
            pos = static_cast<double>(i) + x / bins[i];
            break;
        }
        x -= bins[i];
    }
    if (pos == -1) {
        return 1;
    }
    // With bins {4, 4} over 10 … 14 and p = 0.25, x is 2, pos is 0.5 and the result is 10 + 2 · 2
    // = 14. The added 1.5 widths can carry a result past max.
    return min + (pos + 1 + 0.5) * (max - min) / static_cast<double>(bins.size());
}

AdaptiveHistogram::AdaptiveHistogram() {
    pending_.reserve(kSampleCapacity);
}

void AdaptiveHistogram::reset() {
    pending_.clear();
    bins_.clear();
    bins_.shrink_to_fit();
    origin_ = 0;
    width_ = 1;
    pending_.reserve(kSampleCapacity);
}

void AdaptiveHistogram::add(double value) {
    if (!std::isfinite(value)) {
        return;
    }
    pending_.push_back(value);
    if (pending_.size() >= kSampleCapacity) {
        flush();
    }
}

void AdaptiveHistogram::flush() {
    if (pending_.empty()) {
        return;
    }
    const size_t n = pending_.size();
    const size_t lowRank = n / kLowRankDivisor;
    // A full batch of 1024 gives ranks 102 and 921. A single value gives 0 and 0, so it is its own
    // range and is kept. 9n / 10 stays below n for n of at least 1, so the rank is a valid index.
    const size_t highRank = kHighRankNumerator * n / kLowRankDivisor;
    std::nth_element(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(lowRank),
                     pending_.end());
    const double lo10 = pending_[lowRank];
    // lo10 has to be copied out before this call, which may move another element into its slot.
    std::nth_element(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(highRank),
                     pending_.end());
    const double hi90 = pending_[highRank];
    const double margin = kBatchMargin * (hi90 - lo10);
    // Batches spanning nearly the whole double range overflow the margin; clamping keeps the
    // bounds, and so the bin width below, finite.
    const double lo = std::max(lo10 - margin, -DBL_MAX);
    const double hi = std::min(hi90 + margin, DBL_MAX);

    // The grid is laid out by the first batch after construction or reset(); later batches keep it
    // and reach new values through insert().
    if (bins_.empty()) {
        bins_.assign(kBinCount, 0.0);
        const double n = static_cast<double>(kBinCount);
        const double span = hi - lo;
        // hi - lo can overflow although both ends are finite; dividing each end first keeps the
        // width finite.
        double width = std::isfinite(span) ? span / n : hi / n - lo / n;
        width = std::max(width, kMinBinWidth);
        // Rounding down can leave the upper values outside the range, and insert() then doubles
        // the width. For the integers 0 … 1023 the span is 1146.6, the raw width 1.1466 and the
        // starting width 1; the range ends at 938.2, so 1023 takes the width to 2.
        width_ = std::exp2(std::floor(std::log2(width)));
        origin_ = lo;
    }
    // The bounds are those of this batch, not of the grid, so a value that would fit an existing
    // bin can still be dropped.
    for (double v : pending_) {
        if (lo <= v && v <= hi) {
            insert(v);
        }
    }
    pending_.clear();
}

Histogram AdaptiveHistogram::histogram() const {
    if (bins_.empty()) {
        return Histogram{};
    }
    Histogram h;
    h.min = origin_;
    h.max = origin_ + static_cast<double>(kBinCount) * width_;
    h.bins = bins_;
    return h;
}

bool AdaptiveHistogram::canGrow() const {
    const double n = static_cast<double>(kBinCount);
    // Both limits are tested for either direction: the doubled range must be finite, and so must
    // the origin after a shift to the left.
    return std::isfinite(2 * width_ * n) && std::isfinite(origin_ - width_ * n);
}

void AdaptiveHistogram::growLeft() {
    const size_t n = kBinCount;
    // The origin moves by the full old range, so this must run before the width doubles.
    origin_ -= width_ * static_cast<double>(n);
    width_ *= 2;
    // The old bins shrink into the upper half: with 1000 bins, bin 999 takes old 998 and 999, and
    // bin 500 takes old 0 and 1. Going downwards reads each source before it is overwritten. The
    // pairing needs an even bin count.
    for (size_t k = n - 1; k >= n / 2; --k) {
        bins_[k] = bins_[2 * k - n] + bins_[2 * k - n + 1];
    }
    std::fill(bins_.begin(), bins_.begin() + static_cast<std::ptrdiff_t>(n / 2), 0.0);
}

void AdaptiveHistogram::growRight() {
    const size_t n = kBinCount;
    // The mirror case: the origin stays and old bins merge into the lower half, bin 0 from 0 and
    // 1, bin 499 from 998 and 999. The sources lie at or above k, so here the walk must go
    // upwards.
    for (size_t k = 0; k < n / 2; ++k) {
        bins_[k] = bins_[2 * k] + bins_[2 * k + 1];
    }
    std::fill(bins_.begin() + static_cast<std::ptrdiff_t>(n / 2), bins_.end(), 0.0);
    width_ *= 2;
}

void AdaptiveHistogram::insert(double v) {
    const double n = static_cast<double>(kBinCount);
    // The growth stops where the range would leave the finite doubles; such a value is dropped
    // rather than doubling forever.
    while (v < origin_) {
        // Doublings made before a refusal stay in place; the counts are kept, only in coarser
        // bins.
        if (!canGrow()) {
            return;
        }
        growLeft();
    }
    // The upper edge is exclusive: a value exactly on it would index bin n, so it forces a growth
    // too.
    while (v - origin_ >= width_ * n) {
        if (!canGrow()) {
            return;
        }
        growRight();
    }
    const double index = std::trunc((v - origin_) / width_);
    // The range is tested before the cast, since converting a double that size_t cannot hold is
    // undefined.
    if (index >= 0 && index < n) {
        bins_[static_cast<size_t>(index)] += 1;
    }
}

// Defined out of line so that compilers which emit a vtable beside the first non-inline virtual
// function place it here once.
RasterRegionSource::~RasterRegionSource() = default;

namespace {

template <class T>
Histogram rasterHistogram(const std::shared_ptr<RasterRegionSource>& raster,
                          const ColourMatrix& matrix, const std::string& text,
                          const ProgressCallback& progress) {
    if (!raster) {
        throw null_orthomosaic();
    }
    const int levels = raster->levelCount();
    if (levels < 1) {
        return Histogram{};
    }
    // Five levels give level 2; two levels give level 1, the coarsest there is.
    const int level = std::min(levels - 1, kRasterHistogramLevel);
    const int64_t width = raster->width(level);
    const int64_t height = raster->height(level);

    std::vector<Expression::Token> tokens;
    // Parsing comes before the first read, so a bad expression returns without touching pixels or
    // reporting progress.
    if (!Expression::parse(text, tokens)) {
        return Histogram{};
    }
    const int channels = raster->channelCount();
    Expression expression(tokens, channels);

    AdaptiveHistogram histogram;
    histogram.reset();

    // Rounds up so that a partial block counts: a width of 525 gives 780 / 256 = 3 blocks, the
    // last one 13 pixels wide.
    const int64_t blocksX =
        width > 0 ? (width + kRasterHistogramBlock - 1) / kRasterHistogramBlock : 0;
    const int64_t blocksY =
        height > 0 ? (height + kRasterHistogramBlock - 1) / kRasterHistogramBlock : 0;
    const double blockCount = static_cast<double>(blocksX) * static_cast<double>(blocksY);
    int64_t done = 0;
    Image image;
    Image mask;
    for (int64_t y0 = 0; y0 < height; y0 += kRasterHistogramBlock) {
        for (int64_t x0 = 0; x0 < width; x0 += kRasterHistogramBlock) {
            const int64_t bw = std::min(kRasterHistogramBlock, width - x0);
            const int64_t bh = std::min(kRasterHistogramBlock, height - y0);
            raster->readRegion(level, x0, y0, bw, bh, image, mask);
            // The evaluation reads `channels` samples per pixel: refuse a block that does not
            // hold them rather than read past its pixels.
            if (image.empty() || mask.empty() || image.dataType != ImageDataTypeOf<T>::value ||
                image.channels != channels || mask.dataType != ImageDataType::U8 ||
                mask.channels < 1 || image.width < static_cast<size_t>(bw) ||
                image.height < static_cast<size_t>(bh) || mask.width < static_cast<size_t>(bw) ||
                mask.height < static_cast<size_t>(bh)) {
                throw std::runtime_error("Invalid raster region");
            }
            const typed_image<T> pixels(image);
            const typed_image<unsigned char> valid(mask);
            for (int64_t y = 0; y < bh; ++y) {
                for (int64_t x = 0; x < bw; ++x) {
                    if (valid.at(static_cast<size_t>(x), static_cast<size_t>(y), 0) == 0) {
                        continue;
                    }
                    const T* sample = &pixels.at(static_cast<size_t>(x), static_cast<size_t>(y), 0);
                    double value;
                    if (pixels.channels == 3) {
                        const double rgb[3] = {static_cast<double>(sample[0]),
                                               static_cast<double>(sample[1]),
                                               static_cast<double>(sample[2])};
                        double mixed[3];
                        for (int r = 0; r < 3; ++r) {
                            const double v = matrix[3 * r] * rgb[0] + matrix[3 * r + 1] * rgb[1] +
                                             matrix[3 * r + 2] * rgb[2];
                            // NaN is not less than 0, so it passes this clamp unchanged.
                            mixed[r] = v < 0 ? 0 : v;
                        }
                        value = expression.evaluate(mixed);
                    } else {
                        value = expression.evaluate(sample);
                    }
                    histogram.add(value);
                }
            }
            // Counting after the block's pixels are binned makes the last report exactly 100.
            ++done;
            progress.setProgress(100.0 * static_cast<double>(done) / blockCount);
        }
    }
    // Bins the last partial batch; without this up to 1023 values would be missing from the
    // result.
    histogram.flush();
    return histogram.histogram();
}

}  // namespace

Histogram computeRasterHistogram(const std::shared_ptr<RasterRegionSource>& raster,
                                 const ColourMatrix& matrix, const std::string& expression,
                                 const ProgressCallback& progress) {
    // Must come before dataType() is called through the pointer. The template repeats the check
    // because the typed functions can be called directly.
    if (!raster) {
        throw null_orthomosaic();
    }
    switch (raster->dataType()) {
        case ImageDataType::U8:
            return computeRasterHistogramU8(raster, matrix, expression, progress);
        case ImageDataType::U16:
            return computeRasterHistogramU16(raster, matrix, expression, progress);
        case ImageDataType::U32:
            return computeRasterHistogramU32(raster, matrix, expression, progress);
        case ImageDataType::F32:
            return computeRasterHistogramF32(raster, matrix, expression, progress);
        case ImageDataType::F64:
            return computeRasterHistogramF64(raster, matrix, expression, progress);
        // Reached before the expression is parsed or the levels are looked at, so for such a type
        // neither matters.
        default:
            return Histogram{};
    }
}

Histogram computeRasterHistogramFor(const std::shared_ptr<RasterRegionSource>& raster,
                                    const std::string& expression,
                                    const ProgressCallback& progress) {
    // The identity still goes through the clamp on 3-channel rasters, so negative samples there
    // count as 0.
    const ColourMatrix identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return computeRasterHistogram(raster, identity, expression, progress);
}

// The typed functions skip the dispatch. Given a raster of another type, they get as far as its
// first block and throw there.
Histogram computeRasterHistogramU8(const std::shared_ptr<RasterRegionSource>& raster,
                                   const ColourMatrix& matrix, const std::string& expression,
                                   const ProgressCallback& progress) {
    return rasterHistogram<unsigned char>(raster, matrix, expression, progress);
}

Histogram computeRasterHistogramU16(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress) {
    return rasterHistogram<unsigned short>(raster, matrix, expression, progress);
}

Histogram computeRasterHistogramU32(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress) {
    return rasterHistogram<unsigned int>(raster, matrix, expression, progress);
}

// Floating-point samples may be NaN or infinite; where the expression's result is not finite,
// add() discards it.
Histogram computeRasterHistogramF32(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress) {
    return rasterHistogram<float>(raster, matrix, expression, progress);
}

Histogram computeRasterHistogramF64(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress) {
    return rasterHistogram<double>(raster, matrix, expression, progress);
}

}  // namespace orb
