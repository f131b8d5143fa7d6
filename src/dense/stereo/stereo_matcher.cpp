#include "dense/stereo/stereo_matcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "dense/stereo/box_aggregation.h"
#include "dense/stereo/census_cost.h"
#include "dense/stereo/coarse_to_fine.h"
#include "dense/stereo/disparity_drivers.h"
#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/internal/beyond_window.h"
#include "dense/stereo/stereo_dumps.h"
#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "image/processing/bilateral.h"

namespace orb {

std::uint32_t internal::windowCensusCost(const StereoCostCensus& census, std::int64_t W,
                                         std::int64_t H, std::int64_t x, std::int64_t y,
                                         std::int64_t d) {
    const std::int64_t r = kBeyondWindow / 2;
    std::uint32_t sum = 0;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
        const std::int64_t yc = std::clamp<std::int64_t>(y + dy, 0, H - 1);
        for (std::int64_t dx = -r; dx <= r; ++dx) {
            const std::int64_t xc = std::clamp<std::int64_t>(x + dx, 0, W - 1);
            const std::int64_t xr = xc - d;
            if (xr < 0 || xr >= W) {
                sum += kBeyondCostCap;
                continue;
            }
            sum += static_cast<std::uint32_t>(std::min(
                kBeyondCostCap,
                censusHammingTable(census.descriptor(true, xc, yc),
                                   census.descriptor(false, xr, yc), census.wordsPerPixel())));
        }
    }
    return sum;
}

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from `from` to `to` at microsecond resolution, never negative.
double secondsBetween(Clock::time_point from, Clock::time_point to) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return std::max(0.0, static_cast<double>(us) / 1000000.0);
}

std::uint64_t countValid(const float* values, std::size_t n) {
    return static_cast<std::uint64_t>(
        std::count_if(values, values + n, [](float v) { return v != kStereoInvalid; }));
}

// trunc(count x fraction), the product in float.
std::uint64_t shareOf(std::uint64_t count, float fraction) {
    const float product = static_cast<float>(count) * fraction;
    return product > 0.0f ? static_cast<std::uint64_t>(product) : 0;
}

void checkOutput(const typed_image<float>& image) {
    if (image.data == nullptr) {
        throw std::runtime_error("Null matrix");
    }
    if (image.stride != image.width * static_cast<std::size_t>(image.channels)) {
        throw std::runtime_error("Non-continuous matrix");
    }
}

// The ranges of rejectSurfacesBeyondRange: the one a match may have and the one judged.
struct BeyondRanges {
    // Without a range of its own the match may have any disparity searched, and the probe past
    // both ends of the search is weighed against the pixel's own disparity alone: the cheapest
    // disparity inside would need the costs of the whole search again.
    bool ownRange = false;
    std::int64_t keepLo = 0, keepHi = 0, searchLo = 0, searchHi = 0;
    // Whether anything beyond the range is judged.
    bool any() const { return searchLo < keepLo || searchHi > keepHi; }
};

BeyondRanges beyondRanges(const StereoMatcherParams& params) {
    BeyondRanges r;
    if (params.keep_num <= 0 && params.probe_num <= 0) {
        return r;
    }
    r.ownRange = params.keep_num > 0;
    r.keepLo = r.ownRange ? params.keep_min : params.disp_min;
    r.keepHi = r.ownRange ? std::int64_t{params.keep_min} + params.keep_num
                          : std::int64_t{params.disp_min} + params.disp_num;
    const std::int64_t probe = std::max<std::int32_t>(0, params.probe_num);
    r.searchLo = params.disp_min - probe;
    r.searchHi = std::int64_t{params.disp_min} + params.disp_num + probe;
    return r;
}

// Whether computeDisparity judges the pixels' own evidence beyond the range: only for a probe.
// A search wider than the range alone leaves the verdict to the optimiser, which has weighed the
// same costs beyond the range with its smoothing (keepDisparityRange then drops what it matched
// there); judging the whole search again per pixel would double the cost passes and, on noisy
// windows, take true matches whose window happens to fit better somewhere beyond.
bool judgedInComputeDisparity(const StereoMatcherParams& params) {
    return params.probe_num > 0 && beyondRanges(params).any();
}

// The census descriptors of the pair (left image first) for the judgement; false when refused.
bool prepareBeyondCensus(StereoCostCensus& census, const Image& left, const Image& right) {
    const auto W = static_cast<std::int64_t>(left.width);
    const auto H = static_cast<std::int64_t>(left.height);
    return left.dataType == ImageDataType::U8
               ? census.prepare8u(static_cast<const std::uint8_t*>(left.data),
                                  static_cast<const std::uint8_t*>(right.data), W, H, left.channels)
               : census.prepareFloat(static_cast<const float*>(left.data),
                                     static_cast<const float*>(right.data), W, H, left.channels);
}

// rejectSurfacesBeyondRange over the prepared descriptors of a W x H pair, judging the pixels of
// its first `columns` columns (at most W).
void judgeBeyondRange(StereoCostCensus& census, std::int64_t W, std::int64_t H, float* values,
                      const StereoMatcherParams& params, std::int64_t columns) {
    const BeyondRanges ranges = beyondRanges(params);
    if (!ranges.any()) {
        return;  // nothing searched beyond the range
    }
    const bool ownRange = ranges.ownRange;
    const std::int64_t keepLo = ranges.keepLo, keepHi = ranges.keepHi;
    // The disparities whose costs are summed: the whole search, or the probe's two bands.
    struct Band {
        std::int64_t lo, hi;
    };
    std::vector<Band> bands;
    if (ownRange) {
        bands.push_back({ranges.searchLo, ranges.searchHi});
    } else {
        bands.push_back({ranges.searchLo, keepLo});
        bands.push_back({keepHi, ranges.searchHi});
    }
    StereoAggrBox box(kBeyondWindow, kBeyondWindow);
    // Each pixel's cheapest window cost inside the range and beyond it.
    constexpr std::uint32_t kNone = 0xffffffffu;
    std::vector<std::uint32_t> inside(static_cast<std::size_t>(W * H), kNone);
    std::vector<std::uint32_t> beyond(inside.size(), kNone);
    // Strips of rows and chunks of 256 disparities bound the cost buffer to about 10 KiB a
    // column whatever the image and the search.
    constexpr std::int64_t kStrip = 16;
    const std::int64_t margin = kBeyondWindow / 2;
    const std::int64_t judged = std::clamp<std::int64_t>(columns, 0, W);
    std::vector<std::uint16_t> costs;
    for (std::int64_t top = 0; top < H; top += kStrip) {
        // A margin of rows above and below, so that the window sums near the strip's edges see
        // what they would see in the whole image.
        const std::int64_t y0 = std::max<std::int64_t>(0, top - margin);
        const std::int64_t y1 = std::min(H, top + kStrip + margin);
        const std::int64_t bottom = std::min(H, top + kStrip);
        // Only valid pixels are judged: the costs span the columns of the strip's first and last
        // and the window's margin around them. The box sums of a narrower span equal those of
        // the whole row wherever the window lies inside it.
        std::int64_t first = judged, last = -1;
        for (std::int64_t y = top; y < bottom; ++y) {
            for (std::int64_t x = 0; x < judged; ++x) {
                if (values[y * W + x] != kStereoInvalid) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        if (last < first) {
            continue;
        }
        const std::int64_t x0 = std::max<std::int64_t>(0, first - margin);
        const std::int64_t span = std::min(W, last + 1 + margin) - x0;
        for (const Band& band : bands) {
            for (std::int64_t d0 = band.lo; d0 < band.hi; d0 += 256) {
                const std::int64_t n = std::min<std::int64_t>(256, band.hi - d0);
                costs.resize(static_cast<std::size_t>(span * (y1 - y0) * n));
                (void)box.setup(0, static_cast<int>(n), 1);
                if (!census.compute(x0, y0, d0, span, y1 - y0, n, costs.data()) ||
                    !box.aggregate(span, y1 - y0, costs.data())) {
                    return;
                }
                const std::uint16_t* c = costs.data();
                for (std::int64_t y = top; y < bottom; ++y) {
                    for (std::int64_t x = first; x <= last; ++x) {
                        const std::uint16_t* pc = c + ((y - y0) * span + x - x0) * n;
                        const std::size_t at = static_cast<std::size_t>(y * W + x);
                        // Disparities with a partner in the right image: x - W < d <= x.
                        const std::int64_t from = std::max<std::int64_t>(d0, x - W + 1);
                        const std::int64_t to = std::min<std::int64_t>(d0 + n, x + 1);
                        // Below the range, inside it and above it, each a plain run of minima.
                        const std::int64_t cuts[4] = {from, std::clamp(keepLo, from, to),
                                                      std::clamp(keepHi, from, to), to};
                        for (int part = 0; part < 3; ++part) {
                            std::uint32_t& best = part == 1 ? inside[at] : beyond[at];
                            std::uint32_t m = best;
                            for (std::int64_t d = cuts[part]; d < cuts[part + 1]; ++d) {
                                m = std::min<std::uint32_t>(m, pc[d - d0]);
                            }
                            best = m;
                        }
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (values[i] == kStereoInvalid || beyond[i] == kNone) {
            continue;
        }
        if (!ownRange) {
            // The pixel's own disparity, to the nearest whole one within the search.
            const auto y = static_cast<std::int64_t>(i) / W;
            const auto x = static_cast<std::int64_t>(i) % W;
            const auto d =
                std::clamp<std::int64_t>(std::llround(double(values[i])), keepLo, keepHi - 1);
            inside[i] = internal::windowCensusCost(census, W, H, x, y, d);
        }
        // Beyond clearly cheaper than anything inside (or than the pixel's own disparity): the
        // pixel's surface lies out there.
        if (inside[i] == kNone || std::uint64_t{beyond[i]} * kBeyondRatioDen <
                                      std::uint64_t{inside[i]} * kBeyondRatioNum) {
            values[i] = kStereoInvalid;
        }
    }
}

// The tiled driver's disparities of the left image, kept only where the right image's own
// disparities (its own search over the mirrored range) lead back to them within one pixel.
// Progress: the left image 0..40, the right one 40..80.
bool estimateCheckedDisparity(StereoMatcherState& state, const Image& left, const Image& right,
                              typed_image<float>& disparity, const StereoMatcherParams& params,
                              const std::function<void(double)>& report) {
    const StereoProgressAdaptor leftPart{report, 0.0, 40.0};
    const StereoProgressAdaptor rightPart{report, 40.0, 80.0};
    typed_image<float> aux;
    // Only a CPU pass of this call may hand its prepared images to the second one.
    StereoPipelineSlot& slot = state.cpu;
    slot.preparedLeft = slot.preparedRight = nullptr;
    slot.mirrorNext = false;
    if (!estimateDisparityTiled(state, left, right, disparity, aux, params,
                                leftPart.asFunction())) {
        return false;
    }
    // Right pixel x matches left pixel x + d for d in [disp_min, disp_min + disp_num): as the
    // left image of the mirrored pair its disparities are -d.
    StereoMatcherParams mirrored = params;
    mirrored.disp_min = 1 - params.disp_min - params.disp_num;
    if (params.lr_check_paths > 0) {
        mirrored.sg_paths = params.lr_check_paths;  // the kept chain switches in place
    }
    typed_image<float> disparityRight;
    struct MirrorScope {
        StereoPipelineSlot& slot;
        ~MirrorScope() {
            slot.mirrorNext = false;
            slot.preparedLeft = slot.preparedRight = nullptr;
        }
    } scope{slot};
    slot.mirrorNext = true;
    if (!estimateDisparityTiled(state, right, left, disparityRight, aux, mirrored,
                                rightPart.asFunction())) {
        return false;
    }
    checkOutput(disparity);
    // The check is only as good as the right image's disparities: where its own surface lies
    // beyond the range they are invented too, and agree with the left image's invented ones.
    // Both images are judged first, on one preparation of the descriptors.
    if (judgedInComputeDisparity(params)) {
        if (params.keep_num > 0) {
            mirrored.keep_min = 1 - params.keep_min - params.keep_num;
        }
        checkOutput(disparityRight);
        StereoCostCensus census(params.census_width, params.census_height, kBeyondCostCap);
        const auto W = static_cast<std::int64_t>(left.width);
        const auto H = static_cast<std::int64_t>(left.height);
        if (prepareBeyondCensus(census, left, right)) {
            judgeBeyondRange(census, W, H, disparity.data, params, W);
            if (census.prepareMirrored()) {
                judgeBeyondRange(census, W, H, disparityRight.data, mirrored, W);
            }
        }
    }
    leftRightCheck(disparity, disparityRight);
    return true;
}

}  // namespace

void keepDisparityRange(float* values, std::size_t n, std::int32_t keepMin, std::int32_t keepNum) {
    if (keepNum <= 0) {
        return;
    }
    // In double: the bounds reach beyond float's exact integers for extreme ranges.
    const double lo = static_cast<double>(keepMin) + 0.5;
    const double hi = static_cast<double>(keepMin) + static_cast<double>(keepNum) - 1.5;
    for (std::size_t i = 0; i < n; ++i) {
        const auto d = static_cast<double>(values[i]);
        if (values[i] != kStereoInvalid && !(d > lo && d < hi)) {
            values[i] = kStereoInvalid;
        }
    }
}

void rejectSurfacesBeyondRange(const Image& left, const Image& right, float* values,
                               const StereoMatcherParams& params) {
    rejectSurfacesBeyondRange(left, right, values, params, left.width);
}

void rejectSurfacesBeyondRange(const Image& left, const Image& right, float* values,
                               const StereoMatcherParams& params, std::size_t columns) {
    if (left.width == 0 || left.height == 0 || columns == 0 || !beyondRanges(params).any()) {
        return;
    }
    StereoCostCensus census(params.census_width, params.census_height, kBeyondCostCap);
    if (prepareBeyondCensus(census, left, right)) {
        const auto W = static_cast<std::int64_t>(left.width);
        judgeBeyondRange(census, W, static_cast<std::int64_t>(left.height), values, params,
                         static_cast<std::int64_t>(std::min<std::size_t>(columns, left.width)));
    }
}

void invalidateBorders(float* values, std::size_t width, std::size_t height, std::size_t m) {
    for (std::size_t y = 0; y < height; ++y) {
        float* row = values + y * width;
        if (y < m || y + m >= height) {
            std::fill_n(row, width, kStereoInvalid);
            continue;
        }
        const auto lo = static_cast<double>(m);
        const auto hi = static_cast<double>(width) - static_cast<double>(m);
        for (std::size_t x = 0; x < width; ++x) {
            if (row[x] == kStereoInvalid) {
                continue;
            }
            const double xr = static_cast<double>(x) - std::trunc(static_cast<double>(row[x]));
            const auto xd = static_cast<double>(x);
            if (!(xr >= lo) || xd < lo || xd >= hi || xr >= hi) {
                row[x] = kStereoInvalid;
            }
        }
    }
}

namespace {

// The post-processing steps on scratch that the caller keeps.
void removeSmallRegions(float* values, std::size_t width, std::size_t height, float fraction,
                        RegionFilter& filter) {
    const std::uint64_t minSize = shareOf(countValid(values, width * height), fraction);
    if (filter.resize(width, height)) {
        (void)filter.removeSmall(values, minSize, kStereoInvalid);  // reports no failure
    }
}

void fillSmallHoles(float* values, std::size_t width, std::size_t height, float fraction,
                    RegionFilter& filter) {
    const std::uint64_t maxHole = shareOf(countValid(values, width * height), fraction);
    if (filter.resize(width, height)) {
        (void)filter.apply(values, maxHole, kStereoInvalid);  // reports no failure
    }
}

void smoothDisparity(float* values, std::size_t width, std::size_t height, float sigmaDepth,
                     float sigmaSpace, std::vector<float>& copy) {
    const std::size_t n = width * height;
    float top = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != kStereoInvalid) {
            top = std::max(top, values[i]);
        }
    }
    // Invalid pixels lie 200 above every valid value, where the range weight ignores them.
    copy.assign(values, values + n);
    for (float& v : copy) {
        v = v == kStereoInvalid ? top + 200.0f : v;
    }
    logOut() << "filtering disparity image... ";
    bilateralFilter(copy.data(), width, copy.data(), width, width, height, sigmaDepth, sigmaSpace,
                    1, 0);
    logOut() << "done" << std::endl;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != kStereoInvalid) {
            values[i] = copy[i];
        }
    }
}

}  // namespace

void removeSmallRegions(float* values, std::size_t width, std::size_t height, float fraction) {
    RegionFilter filter(4.0f);
    removeSmallRegions(values, width, height, fraction, filter);
}

void smoothDisparity(float* values, std::size_t width, std::size_t height, float sigmaDepth,
                     float sigmaSpace) {
    std::vector<float> copy;
    smoothDisparity(values, width, height, sigmaDepth, sigmaSpace, copy);
}

void fillSmallHoles(float* values, std::size_t width, std::size_t height, float fraction) {
    RegionFilter filter(4.0f);
    fillSmallHoles(values, width, height, fraction, filter);
}

StereoMatcher::StereoMatcher() : impl_(std::make_unique<StereoMatcherState>()) {}

StereoMatcher::StereoMatcher(const StereoMatcher& other)
    : impl_(std::make_unique<StereoMatcherState>(*other.impl_)) {}

StereoMatcher& StereoMatcher::operator=(const StereoMatcher& other) {
    if (this != &other) {
        *impl_ = *other.impl_;
    }
    return *this;
}

StereoMatcher::~StereoMatcher() = default;

bool StereoMatcher::initOpenCL(cl_platform_id platform, cl_device_id device) {
    impl_->ocl = std::make_shared<StereoOCL>();
    if (impl_->ocl->init(platform, device, nullptr, false)) {
        return true;
    }
    impl_->ocl.reset();
    return false;
}

void StereoMatcher::attachOpenCL(std::shared_ptr<StereoOCL> ocl) {
    impl_->ocl = std::move(ocl);
}

bool StereoMatcher::hasOpenCL() const {
    return impl_->ocl != nullptr;
}

void StereoMatcher::reserve(const StereoMatcherParams& params, std::int64_t width,
                            std::int64_t height) {
    // The driver matches one tile and one chunk of disparities at a time.
    const auto [regionWidth, regionHeight] = stereoLargestCpuRegion(
        static_cast<int>(std::clamp<std::int64_t>(width, 0, std::int64_t{kStereoMaxSide})),
        static_cast<int>(std::clamp<std::int64_t>(height, 0, std::int64_t{kStereoMaxSide})));
    impl_->cpu.get(stereoDriverParams(params, true))
        .reserve(regionWidth, regionHeight, stereoChunkSize(std::max(0, params.disp_num), false));
}

void StereoMatcher::releaseBuffers() {
    impl_->cpu.pipeline.reset();
    impl_->cpu.preparedLeft = nullptr;
    impl_->cpu.preparedRight = nullptr;
    impl_->cpu.mirrorNext = false;
    impl_->median = MedianFilter3x3();
    impl_->regions = RegionFilter(4.0f);
    std::vector<float>().swap(impl_->smoothing);
}

StereoTimings StereoMatcher::timings() const {
    return impl_->timings;
}

void StereoMatcher::resetTimings() {
    impl_->timings = StereoTimings();
}

bool StereoMatcher::computeDisparity(const Image& left, const Image& right,
                                     typed_image<float>& disparity,
                                     const StereoMatcherParams& params,
                                     const std::function<void(double)>& progress) {
    const Clock::time_point start = Clock::now();
    const std::function<void(double)> report = progress;
    const StereoProgressAdaptor adaptor{report, 0.0, 80.0};
    bool ok = false;
    if (params.coarse_to_fine) {
        ok = estimateDisparityPyramidLeft(*impl_, left, right, disparity, params,
                                          adaptor.asFunction());
    } else if (!params.lr_check) {
        typed_image<float> aux;
        ok = estimateDisparityTiled(*impl_, left, right, disparity, aux, params,
                                    adaptor.asFunction());
    } else {
        ok = estimateCheckedDisparity(*impl_, left, right, disparity, params, report);
    }
    if (!ok) {
        return false;
    }
    const Clock::time_point driven = Clock::now();
    checkOutput(disparity);
    const std::size_t W = disparity.width;
    const std::size_t H = disparity.height;
    float* values = disparity.data;
    if (params.dump) {
        dumpImagePng(params.dump_prefix, "image_l.png", left);
        dumpImagePng(params.dump_prefix, "image_r.png", right);
        dumpFalseColor(params.dump_prefix, "disp_raw.png", disparity);
        dumpStereoParams(params, W, H);
    }
    const Clock::time_point medianStart = Clock::now();
    if ((params.coarse_to_fine || !params.lr_check) && judgedInComputeDisparity(params)) {
        rejectSurfacesBeyondRange(left, right, values, params);  // the checked run judged both
    }
    keepDisparityRange(values, W * H, params.keep_min, params.keep_num);
    MedianFilter3x3& median = impl_->median;
    if (median.resize(W, H)) {
        (void)median.apply(values);  // reports no failure
    }
    const Clock::time_point bordersStart = Clock::now();
    invalidateBorders(values, W, H, std::max<std::size_t>(5, W / 200));
    const Clock::time_point bordersEnd = Clock::now();
    if (params.filter_threshold != 0.0f) {
        removeSmallRegions(values, W, H, params.filter_threshold, impl_->regions);
    }
    if (params.sigma_depth != 0.0f && params.sigma_space != 0.0f) {
        smoothDisparity(values, W, H, params.sigma_depth, params.sigma_space, impl_->smoothing);
    }
    const Clock::time_point fillStart = Clock::now();
    report(99.0);
    const Clock::time_point fillFrom = Clock::now();
    if (params.holes_threshold != 0.0f) {
        fillSmallHoles(values, W, H, params.holes_threshold, impl_->regions);
    }
    const Clock::time_point fillEnd = Clock::now();
    report(100.0);
    if (params.dump) {
        dumpFalseColor(params.dump_prefix, "disp.png", disparity);
        dumpDisparityTiff(params.dump_prefix, "disp_fp32.tif", disparity);
    }
    StereoTimings& t = impl_->timings;
    t.disparity += secondsBetween(start, driven);
    t.borders += secondsBetween(bordersStart, bordersEnd);
    t.filter += secondsBetween(medianStart, bordersStart) + secondsBetween(bordersEnd, fillStart);
    t.fill += secondsBetween(fillFrom, fillEnd);
    return true;
}

bool StereoMatcher::computeDisparityLR(const Image& left, const Image& right,
                                       typed_image<float>& disparityLeft,
                                       typed_image<float>& disparityRight,
                                       const StereoMatcherParams& params,
                                       const std::function<void(double)>& progress) {
    if (params.coarse_to_fine) {
        return estimateDisparityPyramidPair(*impl_, left, right, disparityLeft, disparityRight,
                                            true, params, progress);
    }
    StereoMatcherParams rightParams = params;
    // [dmin, dmin + n) mirrored: -d runs from 1 - dmin - n up to -dmin.
    rightParams.disp_min = 1 - params.disp_min - params.disp_num;
    const std::function<void(double)> report = progress;
    const StereoProgressAdaptor first{report, 0.0, 40.0};
    const StereoProgressAdaptor second{report, 40.0, 80.0};
    typed_image<float> aux;
    if (!estimateDisparityTiled(*impl_, left, right, disparityLeft, aux, params,
                                first.asFunction())) {
        return false;
    }
    if (disparityLeft.data == nullptr) {
        throw std::runtime_error("Null matrix");
    }
    if (!estimateDisparityTiled(*impl_, right, left, disparityRight, aux, rightParams,
                                second.asFunction())) {
        return false;
    }
    if (disparityRight.data == nullptr) {
        throw std::runtime_error("Null matrix");
    }
    if (params.dump) {
        dumpImagePng(params.dump_prefix, "image_l.png", left);
        dumpImagePng(params.dump_prefix, "image_r.png", right);
        dumpFalseColor(params.dump_prefix, "disp_raw_l.png", disparityLeft);
        dumpFalseColor(params.dump_prefix, "disp_raw_r.png", disparityRight);
        dumpStereoParams(params, disparityLeft.width, disparityLeft.height);
    }
    leftRightCheck(disparityLeft, disparityRight);
    if (params.dump) {
        dumpFalseColor(params.dump_prefix, "disp_l.png", disparityLeft);
        dumpFalseColor(params.dump_prefix, "disp_r.png", disparityRight);
    }
    return true;
}

}  // namespace orb
