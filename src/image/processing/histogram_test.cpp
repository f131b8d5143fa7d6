/*
 * Checks the percentile walk, the adaptive binning and the raster histograms against results
 * worked out independently. The main tool is plainCounts(), which takes the range a histogram
 * reports and recounts the input into it directly, so merged bins must equal a single pass at the
 * final width. Since that range comes from the histogram itself, several tests also assert the
 * origin, width or total. Raster tests read a FunctionRaster, whose pixels come from a formula,
 * and expectedValues() lists the same pixels from the same formula.
 */
#include "image/processing/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/exceptions.h"

namespace orb {
namespace histogram_test {

double total(const Histogram& h) {
    return std::accumulate(h.bins.begin(), h.bins.end(), 0.0);
}

// Counts values into the histogram's own bins by plain arithmetic: the oracle for the binning.
std::vector<double> plainCounts(const Histogram& h, const std::vector<double>& values) {
    // Starts from the histogram's own bin count, so a default Histogram gives an empty vector.
    std::vector<double> counts(h.bins.size(), 0.0);
    // The width is a power of two; rounding the log recovers it exactly from max - min.
    const double w = std::exp2(std::round(std::log2((h.max - h.min) / h.bins.size())));
    for (double v : values) {
        const double k = std::floor((v - h.min) / w);
        // Values outside the range are left out silently, so equal counts alone do not show that
        // nothing was lost; the total shows that.
        if (k >= 0 && k < static_cast<double>(counts.size())) {
            counts[static_cast<size_t>(k)] += 1;
        }
    }
    return counts;
}

Histogram binsOf(const std::vector<double>& values) {
    AdaptiveHistogram a;
    for (double v : values) {
        a.add(v);
    }
    // Needed for inputs whose length is not a multiple of 1024; the remainder would otherwise stay
    // pending and uncounted.
    a.flush();
    return a.histogram();
}

TEST(Histogram, PercentileFollowsTheBinWalk) {
    struct Case {
        const char* name;
        Histogram h;
        double p;
        double expected;
    };
    // In the first case x = 5 passes the empty bin 0 and stops in bin 1 at pos = 1.5, which gives
    // 3.0. At p = 0 the walk still passes bin 0, since 0 > 0 is false, so pos is 1 and the result
    // 2.5. In the last case x = 6 of 8 gives pos = 3.75 and 5.25, above max.
    const Case cases[] = {
        {"middle of the one filled bin", {0, 3, {0, 10, 0}}, 0.5, 3.0},
        {"start of the one filled bin", {0, 3, {0, 10, 0}}, 0.0, 2.5},
        {"fraction one reaches the total", {0, 3, {0, 10, 0}}, 1.0, 1.0},
        {"no bins", Histogram{}, 0.5, 1.0},
        {"quarter of two equal bins", {10, 14, {4, 4}}, 0.25, 10 + (0.5 + 1.5) * 2},
        {"empty bins are skipped", {0, 4, {0, 0, 0, 8}}, 0.75, (3.75 + 1.5) * 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.h.percentile(c.p), c.expected) << c.name;
    }
    EXPECT_EQ(Histogram{}.min, 0);
    EXPECT_EQ(Histogram{}.max, 1);
}

TEST(AdaptiveHistogram, OneRepeatedValueFallsIntoTheFirstBinOfTheFinestWidth) {
    AdaptiveHistogram a;
    for (size_t i = 0; i < AdaptiveHistogram::kSampleCapacity; ++i) {
        a.add(42.5);
    }
    EXPECT_EQ(a.pendingCount(), 0u);  // the full batch flushed itself
    // The spread is 0, so the minimum width 1e-10 applies; its log2 is about -33.2, which rounds
    // down to -34.
    EXPECT_EQ(a.binWidth(), std::ldexp(1.0, -34));
    // With no spread the margin is 0 too, so the origin is the value itself and the comparison can
    // be exact.
    EXPECT_EQ(a.origin(), 42.5);
    const Histogram h = a.histogram();
    ASSERT_EQ(h.bins.size(), AdaptiveHistogram::kBinCount);
    EXPECT_EQ(h.bins[0], 1024.0);
    EXPECT_EQ(total(h), 1024.0);
}

TEST(AdaptiveHistogram, BinsTheFirstThousandIntegersAsWorkedOut) {
    std::vector<double> values(1024);
    std::iota(values.begin(), values.end(), 0.0);
    std::mt19937 rng(3);
    for (int order = 0; order < 3; ++order) {
        AdaptiveHistogram a;
        for (double v : values) {
            a.add(v);
        }
        // The order statistics are 102 and 921, the margin is 0.2 · 819 = 163.8, and 102 - 163.8 =
        // -61.8. The tolerance covers rounding, as 0.2 and 61.8 have no exact binary form.
        EXPECT_NEAR(a.origin(), -61.8, 1e-9) << "order " << order;
        // The width starts at 1, which ends the range at 938.2, and doubles once when a larger
        // integer comes in.
        EXPECT_EQ(a.binWidth(), 2.0);
        const Histogram h = a.histogram();
        EXPECT_EQ(total(h), 1024.0);
        EXPECT_EQ(h.bins, plainCounts(h, values)) << "order " << order;
        // Order statistics do not depend on input order, so each shuffled pass must give the same
        // origin and counts.
        std::shuffle(values.begin(), values.end(), rng);
    }
}

TEST(AdaptiveHistogram, GrowsByMergingBinsAndKeepsEveryCount) {
    std::vector<double> values(1024);
    std::iota(values.begin(), values.end(), 0.0);
    AdaptiveHistogram a;
    for (double v : values) {
        a.add(v);
    }
    // A later batch: one value far above and, in a further batch, far below the range.
    a.add(1e6);
    // A batch of one has that value as both order statistics, so 1e6 cannot be dropped as an
    // outlier.
    a.flush();
    const double widthAfterRight = a.binWidth();
    EXPECT_NEAR(a.origin(), -61.8, 1e-9);
    EXPECT_GE(a.origin() + 1000 * widthAfterRight, 1e6);
    // Half the range would not reach 1e6, so growth stopped at the first width that fits: 1024, as
    // 512 · 1000 falls short.
    EXPECT_LT(a.origin() + 1000 * widthAfterRight / 2, 1e6);
    a.add(-5e5);
    a.flush();
    // Growing left moves the origin by a whole old range, here 1,024,000, so it lands well below
    // -5e5 rather than on it.
    EXPECT_LE(a.origin(), -5e5);
    const Histogram h = a.histogram();
    values.push_back(1e6);
    values.push_back(-5e5);
    EXPECT_EQ(total(h), 1026.0);
    // The counts were merged through many doublings, yet must match a direct count at the final
    // width.
    EXPECT_EQ(h.bins, plainCounts(h, values));
}

TEST(AdaptiveHistogram, IgnoresNonFiniteValuesAndDropsBatchOutliers) {
    AdaptiveHistogram a;
    a.add(std::numeric_limits<double>::quiet_NaN());
    a.add(std::numeric_limits<double>::infinity());
    a.add(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(a.pendingCount(), 0u);
    // A flush with nothing pending must not lay out a grid, or the histogram would hold 1000 zero
    // bins.
    a.flush();
    EXPECT_TRUE(a.histogram().bins.empty());

    // 1023 values spread over 0..99 and one wild value: the wild one lies beyond its batch's
    // widened 10 %-90 % spread and is dropped.
    std::vector<double> values;
    for (int i = 0; i < 1023; ++i) {
        values.push_back(i % 100);
    }
    // The order statistics are 9 and 89, so the margin is 16 and the kept range -7 … 105. That
    // holds all of 0 … 99 and excludes 1e9. This is also the 1024th value, so the batch is binned
    // without the explicit flush.
    values.push_back(1e9);
    const Histogram h = binsOf(values);
    EXPECT_EQ(total(h), 1023.0);
    values.pop_back();
    EXPECT_EQ(h.bins, plainCounts(h, values));
}

TEST(AdaptiveHistogram, ResetAndRepeatedFlushesChangeNothingUnexpected) {
    AdaptiveHistogram a;
    a.add(1);
    a.add(2);
    a.flush();
    const Histogram first = a.histogram();
    // Nothing is pending by now, so a second flush must not count the same values again.
    a.flush();
    EXPECT_EQ(a.histogram().bins, first.bins);
    a.reset();
    EXPECT_TRUE(a.histogram().bins.empty());
    EXPECT_EQ(a.pendingCount(), 0u);
}

TEST(AdaptiveHistogram, ExtremeFiniteValuesNeitherHangNorOverflow) {
    AdaptiveHistogram a;
    for (int i = 0; i < 1024; ++i) {
        // The distance from -1e308 to 1e308 is beyond the largest double, about 1.8e308, so the
        // spread itself overflows to infinity.
        a.add(i % 2 ? 1e308 : -1e308);
    }
    a.add(std::numeric_limits<double>::max());
    a.add(-std::numeric_limits<double>::max());
    a.flush();
    const Histogram h = a.histogram();
    EXPECT_TRUE(std::isfinite(h.min));
    EXPECT_TRUE(std::isfinite(a.binWidth()));
    // Only bounds are checked, since values are dropped once the range can no longer double within
    // finite doubles.
    EXPECT_GT(total(h), 0.0);
    EXPECT_LE(total(h), 1026.0);
}

// A raster made of functions, standing in for an orthomosaic.
template <class T>
class FunctionRaster : public RasterRegionSource {
  public:
    FunctionRaster(int channels, int levels, int64_t width, int64_t height)
        : channels_(channels), levels_(levels), width_(width), height_(height) {}

    ImageDataType dataType() const override { return type; }
    int channelCount() const override { return channels_; }
    int levelCount() const override { return levels_; }
    // Division by 2^level, rounded up: 2100 at level 2 is 2103 >> 2 = 525.
    int64_t width(int level) const override { return (width_ + (1 << level) - 1) >> level; }
    int64_t height(int level) const override { return (height_ + (1 << level) - 1) >> level; }
    void readRegion(int level, int64_t x, int64_t y, int64_t w, int64_t h, Image& image,
                    Image& mask) override {
        if (failOnRead) {
            throw std::runtime_error("Can't read tile: t.tif");
        }
        lastLevel = level;
        typed_image<T> pixels(static_cast<size_t>(w), static_cast<size_t>(h), channels_);
        typed_image<unsigned char> valid(static_cast<size_t>(w), static_cast<size_t>(h), 1);
        for (int64_t j = 0; j < h; ++j) {
            for (int64_t i = 0; i < w; ++i) {
                for (int c = 0; c < channels_; ++c) {
                    // x and y are coordinates of the requested level and are not scaled to full
                    // resolution, so expected values follow from the formula at any level. The
                    // cast to T is repeated in expectedValues().
                    pixels.at(static_cast<size_t>(i), static_cast<size_t>(j), c) =
                        static_cast<T>(value(x + i, y + j, c));
                }
                valid.at(static_cast<size_t>(i), static_cast<size_t>(j), 0) =
                    hasData(x + i, y + j) ? 255 : 0;
            }
        }
        image = Image(pixels);
        mask = Image(valid);
        if (shortChannels) {
            // Changes the declared channel count alone; the pixels stay as they were built.
            image.channels = channels_ - 1;
        }
    }

    // Can be set apart from T, so a test can make the raster report an unsupported type.
    ImageDataType type = ImageDataTypeOf<T>::value;
    // Results lie in 0 … 199 for the coordinates used here, so they fit every sample type,
    // unsigned char included.
    std::function<double(int64_t, int64_t, int)> value = [](int64_t x, int64_t y, int c) {
        return static_cast<double>((x * 7 + y * 13 + c * 5) % 200);
    };
    // Leaves out every fifth diagonal, so a walk that ignored the mask would give too large a
    // total.
    std::function<bool(int64_t, int64_t)> hasData = [](int64_t x, int64_t y) {
        return (x + y) % 5 != 0;
    };
    bool failOnRead = false;
    bool shortChannels = false;
    int lastLevel = -1;

  private:
    int channels_;
    int levels_;
    int64_t width_;
    int64_t height_;
};

class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override {
        values.push_back(percent);
        // The report is recorded before the throw, so values also holds the one that aborted. With
        // abortAfter at 0 it does not throw.
        if (abortAfter > 0 && static_cast<int>(values.size()) >= abortAfter) {
            throw aborted();
        }
    }
    // Mutable because setProgress() is const in the interface.
    mutable std::vector<double> values;
    int abortAfter = 0;
};

// Lists the pixels row by row, not block by block. The order does not matter to plainCounts(), but
// the comparison holds only while no batch drops an outlier.
template <class T>
std::vector<double> expectedValues(FunctionRaster<T>& raster, int level, int band) {
    std::vector<double> values;
    for (int64_t y = 0; y < raster.height(level); ++y) {
        for (int64_t x = 0; x < raster.width(level); ++x) {
            if (raster.hasData(x, y)) {
                values.push_back(static_cast<double>(static_cast<T>(raster.value(x, y, band))));
            }
        }
    }
    return values;
}

TEST(RasterHistogram, CountsEveryPixelWithDataOfLevelTwo) {
    auto raster = std::make_shared<FunctionRaster<unsigned short>>(1, 5, 2100, 1100);
    RecordingProgress progress;
    const Histogram h = computeRasterHistogramFor(raster, "b1", progress);
    EXPECT_EQ(raster->lastLevel, 2);
    const std::vector<double> values = expectedValues(*raster, 2, 0);
    // A lost edge block or a counted pixel without data would change this total.
    EXPECT_EQ(total(h), static_cast<double>(values.size()));
    EXPECT_EQ(h.bins, plainCounts(h, values));

    // Level 2 is 525 × 275: 3 × 2 blocks, progress after each.
    ASSERT_EQ(progress.values.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_DOUBLE_EQ(progress.values[k], 100.0 * (k + 1) / 6);
    }
}

TEST(RasterHistogram, DispatchesOnEveryDataTypeAndUsesTheCoarsestLevelWhenFewer) {
    // A generic lambda, because each raster is a different instance of the template. Two levels
    // make level 1 the coarsest, 150 × 45 pixels.
    const auto check = [](auto raster, const char* name) {
        const Histogram h = computeRasterHistogramFor(raster, "b2 + 1", ProgressCallback());
        EXPECT_EQ(raster->lastLevel, 1) << name;
        // Bands are numbered from 1 in expressions and from 0 here, so b2 is band 1.
        std::vector<double> values = expectedValues(*raster, 1, 1);
        for (double& v : values) {
            v += 1;
        }
        EXPECT_EQ(total(h), static_cast<double>(values.size())) << name;
        EXPECT_EQ(h.bins, plainCounts(h, values)) << name;
    };
    check(std::make_shared<FunctionRaster<unsigned char>>(2, 2, 300, 90), "U8");
    check(std::make_shared<FunctionRaster<unsigned short>>(2, 2, 300, 90), "U16");
    check(std::make_shared<FunctionRaster<unsigned int>>(2, 2, 300, 90), "U32");
    check(std::make_shared<FunctionRaster<float>>(2, 2, 300, 90), "F32");
    check(std::make_shared<FunctionRaster<double>>(2, 2, 300, 90), "F64");
}

TEST(RasterHistogram, AppliesTheColourMatrixToThreeChannelRastersAndClampsAtZero) {
    auto raster = std::make_shared<FunctionRaster<unsigned char>>(3, 1, 100, 60);
    // The first row (-1, 0, 0) makes b1 negative before the clamp: every value is 0.
    const ColourMatrix negate = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Histogram zero = computeRasterHistogram(raster, negate, "b1", ProgressCallback());
    // The matrix changes values, not the mask, so there must be one zero for each pixel with data.
    const std::vector<double> zeros(expectedValues(*raster, 0, 0).size(), 0.0);
    EXPECT_EQ(total(zero), static_cast<double>(zeros.size()));
    EXPECT_EQ(zero.bins, plainCounts(zero, zeros));

    // A swap of the first two channels makes b1 read the green samples.
    const ColourMatrix swap = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const Histogram green = computeRasterHistogram(raster, swap, "b1", ProgressCallback());
    const std::vector<double> values = expectedValues(*raster, 0, 1);
    EXPECT_EQ(green.bins, plainCounts(green, values));

    // A band beyond the channel count reads as 0.
    const Histogram beyond = computeRasterHistogramFor(raster, "b7 + 3", ProgressCallback());
    // With b7 read as 0, each pixel with data gives 0 + 3.
    const std::vector<double> threes(values.size(), 3.0);
    EXPECT_EQ(beyond.bins, plainCounts(beyond, threes));
}

TEST(RasterHistogram, GivesTheDefaultHistogramForUnusableInputs) {
    auto raster = std::make_shared<FunctionRaster<float>>(1, 3, 50, 50);
    struct Case {
        const char* name;
        std::string expression;
        ImageDataType type;
    };
    const Case cases[] = {
        {"expression that does not parse", "b1 +", ImageDataType::F32},
        {"empty expression", "", ImageDataType::F32},
        {"signed 16-bit type", "b1", ImageDataType::S16},
        {"no type", "b1", ImageDataType::None},
    };
    for (const Case& c : cases) {
        // S16 and None are turned away by the type dispatch; the F32 cases get past it and fail at
        // parsing.
        raster->type = c.type;
        const Histogram h = computeRasterHistogramFor(raster, c.expression, ProgressCallback());
        EXPECT_EQ(h.min, 0) << c.name;
        EXPECT_EQ(h.max, 1) << c.name;
        EXPECT_TRUE(h.bins.empty()) << c.name;
    }
    // Non-finite results are skipped: log of 0 everywhere gives no bins.
    raster->type = ImageDataType::F32;
    raster->value = [](int64_t, int64_t, int) { return 0.0; };
    EXPECT_TRUE(computeRasterHistogramFor(raster, "log(b1)", ProgressCallback()).bins.empty());
}

TEST(RasterHistogram, PassesReadErrorsAndCancellationToTheCaller) {
    EXPECT_THROW(computeRasterHistogramFor(nullptr, "b1", ProgressCallback()), null_orthomosaic);

    auto raster = std::make_shared<FunctionRaster<unsigned char>>(1, 1, 600, 600);
    raster->failOnRead = true;
    // A try block rather than EXPECT_THROW, so that the message can be checked as well: the
    // source's own error must arrive unchanged.
    try {
        computeRasterHistogramFor(raster, "b1", ProgressCallback());
        FAIL() << "read error swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't read tile: t.tif");
    }

    raster->failOnRead = false;
    RecordingProgress progress;
    // 600 × 600 pixels make 3 × 3 blocks, so the throw comes well before the end, and exactly two
    // reports show that the walk stopped there.
    progress.abortAfter = 2;
    EXPECT_THROW(computeRasterHistogramFor(raster, "b1", progress), aborted);
    EXPECT_EQ(progress.values.size(), 2u);

    // A block with fewer channels than the raster declares is refused, not over-read.
    raster->shortChannels = true;
    EXPECT_THROW(computeRasterHistogramFor(raster, "b1", ProgressCallback()), std::runtime_error);
}

}  // namespace histogram_test

}  // namespace orb
