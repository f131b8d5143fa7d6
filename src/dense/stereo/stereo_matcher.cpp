#include "dense/stereo/stereo_matcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "dense/stereo/coarse_to_fine.h"
#include "dense/stereo/disparity_drivers.h"
#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/stereo_dumps.h"
#include "dense/stereo/stereo_ocl.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "image/processing/bilateral.h"

namespace orb {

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

}  // namespace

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

void removeSmallRegions(float* values, std::size_t width, std::size_t height, float fraction) {
    const std::uint64_t minSize = shareOf(countValid(values, width * height), fraction);
    RegionFilter filter(4.0f);
    if (filter.resize(width, height)) {
        (void)filter.removeSmall(values, minSize, kStereoInvalid);  // reports no failure
    }
}

void smoothDisparity(float* values, std::size_t width, std::size_t height, float sigmaDepth,
                     float sigmaSpace) {
    const std::size_t n = width * height;
    float top = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] != kStereoInvalid) {
            top = std::max(top, values[i]);
        }
    }
    // Invalid pixels lie 200 above every valid value, where the range weight ignores them.
    std::vector<float> copy(values, values + n);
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

void fillSmallHoles(float* values, std::size_t width, std::size_t height, float fraction) {
    const std::uint64_t maxHole = shareOf(countValid(values, width * height), fraction);
    RegionFilter filter(4.0f);
    if (filter.resize(width, height)) {
        (void)filter.apply(values, maxHole, kStereoInvalid);  // reports no failure
    }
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
    } else {
        typed_image<float> aux;
        ok = estimateDisparityTiled(*impl_, left, right, disparity, aux, params,
                                    adaptor.asFunction());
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
    MedianFilter3x3 median;
    if (median.resize(W, H)) {
        (void)median.apply(values);  // reports no failure
    }
    const Clock::time_point bordersStart = Clock::now();
    invalidateBorders(values, W, H, std::max<std::size_t>(5, W / 200));
    const Clock::time_point bordersEnd = Clock::now();
    if (params.filter_threshold != 0.0f) {
        removeSmallRegions(values, W, H, params.filter_threshold);
    }
    if (params.sigma_depth != 0.0f && params.sigma_space != 0.0f) {
        smoothDisparity(values, W, H, params.sigma_depth, params.sigma_space);
    }
    const Clock::time_point fillStart = Clock::now();
    report(99.0);
    const Clock::time_point fillFrom = Clock::now();
    if (params.holes_threshold != 0.0f) {
        fillSmallHoles(values, W, H, params.holes_threshold);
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
    rightParams.disp_min = -params.disp_min - params.disp_num;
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
