#pragma once

// Value histograms: the plain Histogram, the streaming AdaptiveHistogram that builds one from an
// unbounded stream of values without knowing their range in advance, and histograms of band
// expressions over a raster read by regions (an orthomosaic).
//
// Threads: a Histogram or AdaptiveHistogram is used by one thread at a time; the raster histograms
// run on the calling thread and use the source from it alone. The raster source is shared with the
// caller (shared_ptr) for the call only. Fails: the default Histogram for an expression that does
// not parse or an unusable raster; null_orthomosaic, std::runtime_error, the source's errors and
// the progress callback's `aborted` are thrown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "image/core/image.h"

namespace orb {

// N equal bins over [min, max): bin i covers [min + i·w, min + (i + 1)·w), w = (max - min) / N.
// The counts are doubles. The default histogram is (0, 1) without bins.
struct Histogram {
    // The value below which the fraction p (0 … 1) of the counts lies: walking the bins, the
    // position pos = i + x / bin i inside the first bin i whose count exceeds the remaining
    // x = p·total, reported as min + (pos + 1.5)·w (1.5 bin widths above the interpolated
    // position, the convention the automatic colour ranges are built on). Returns 1 when there
    // are no bins or p·total reaches the total.
    double percentile(double p) const;

    double min = 0;
    double max = 1;
    std::vector<double> bins;
};

// Collects values in batches of kSampleCapacity and bins each batch into kBinCount bins whose
// width is a power of two. The first batch fixes the origin and width from its 10 % and 90 %
// order statistics widened by 20 % of their spread; later values only ever widen the range by
// doubling the width (neighbouring bins merge pairwise), so memory stays bounded and old values
// are never revisited. Each batch drops its own outliers: values more than 20 % of the batch's
// 10 %-to-90 % spread beyond that spread. Not thread-safe; one per thread.
class AdaptiveHistogram {
  public:
    static constexpr size_t kSampleCapacity = 1024;
    static constexpr size_t kBinCount = 1000;

    // Empty, without bins, with the sample capacity reserved.
    AdaptiveHistogram();

    // Drops pending values and bins.
    void reset();
    // Queues a value (NaN and infinities are ignored); a full batch is binned at once.
    void add(double value);
    // Bins the pending values; nothing when none are pending.
    void flush();
    // The bins as a Histogram {origin, origin + kBinCount·width, counts}, without flushing; the
    // default Histogram before the first flush.
    Histogram histogram() const;

    // Lower edge of bin 0 and the bin width (a power of two); meaningful once bins exist.
    double origin() const { return origin_; }
    double binWidth() const { return width_; }
    // Values queued but not binned yet.
    size_t pendingCount() const { return pending_.size(); }

  private:
    void insert(double value);
    void growLeft();
    void growRight();
    bool canGrow() const;

    std::vector<double> pending_;
    std::vector<double> bins_;
    double origin_ = 0;
    double width_ = 1;
};

// A raster read by rectangular regions at pyramid levels: the interface the raster histograms
// need from an orthomosaic.
class RasterRegionSource {
  public:
    virtual ~RasterRegionSource();

    // Element type of the samples (U8, U16, U32, F32 or F64 for a usable raster).
    virtual ImageDataType dataType() const = 0;
    // Samples per pixel.
    virtual int channelCount() const = 0;
    // Number of pyramid levels; level 0 is full resolution.
    virtual int levelCount() const = 0;
    // Raster size at a level: ceil(full size / 2^level).
    virtual int64_t width(int level) const = 0;
    virtual int64_t height(int level) const = 0;
    // Reads the window of `width` × `height` pixels at (x, y) of a level into `image` (the
    // raster's data type and channel count) and an 8-bit one-channel `mask`, nonzero where the
    // raster has data; reallocates the outputs when their size, type or channels differ. Throws
    // std::runtime_error when the data cannot be read.
    virtual void readRegion(int level, int64_t x, int64_t y, int64_t width, int64_t height,
                            Image& image, Image& mask) = 0;
};

// Row-major 3 × 3 matrix applied to (r, g, b) before the expression on 3-channel rasters.
using ColourMatrix = std::array<double, 9>;

// Block size, in pixels, of the raster histogram walk.
inline constexpr int64_t kRasterHistogramBlock = 256;
// Pyramid level the raster histogram is taken from (or the coarsest level when there are fewer).
inline constexpr int kRasterHistogramLevel = 2;

// Histogram of a band expression ("b1", "(b3 - b1) / (b3 + b1)", ...) over every pixel with data
// of pyramid level min(levelCount - 1, 2), read in blocks of 256 × 256. On 3-channel rasters each
// pixel's (r, g, b) is first multiplied by `matrix` in double precision and clamped below at 0;
// other rasters evaluate the expression on the pixel's own samples. Bands beyond the channel
// count read as 0; non-finite values are skipped. Reports setProgress(100·k/K) after each of the
// K blocks. Returns the default Histogram for an expression that does not parse, an unsupported
// data type or a raster without levels. Throws null_orthomosaic for a null source and
// std::runtime_error "Invalid raster region" when the source hands back a block that lacks the
// requested size, type or channels, and lets the source's read errors and the callback's
// `aborted` through (the partial histogram is dropped).
Histogram computeRasterHistogram(const std::shared_ptr<RasterRegionSource>& raster,
                                 const ColourMatrix& matrix, const std::string& expression,
                                 const ProgressCallback& progress);

// computeRasterHistogram with the identity matrix.
Histogram computeRasterHistogramFor(const std::shared_ptr<RasterRegionSource>& raster,
                                    const std::string& expression,
                                    const ProgressCallback& progress);

// The members of computeRasterHistogram for one element type; each expects the raster's data
// type to match (computeRasterHistogram dispatches on it).
Histogram computeRasterHistogramU8(const std::shared_ptr<RasterRegionSource>& raster,
                                   const ColourMatrix& matrix, const std::string& expression,
                                   const ProgressCallback& progress);
Histogram computeRasterHistogramU16(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress);
Histogram computeRasterHistogramU32(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress);
Histogram computeRasterHistogramF32(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress);
Histogram computeRasterHistogramF64(const std::shared_ptr<RasterRegionSource>& raster,
                                    const ColourMatrix& matrix, const std::string& expression,
                                    const ProgressCallback& progress);

}  // namespace orb
