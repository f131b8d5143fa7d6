/*
 * Builds the chain of stages that a parameter block names and drives it over one shared buffer of
 * 16-bit costs. A stage that was not chosen stays a null pointer, which the prepare calls, reserve
 * and run skip; only run and runRanged insist on certain stages. The images must be prepared
 * before a run, since run passes on just a region and a disparity range. Within a run the cost
 * stage fills the buffer, aggregation and the minimum filter rewrite it in place, the optimiser
 * turns it into disparities, and the post-filters then work on the disparities alone. runRanged
 * bypasses that buffer and builds a volume of its own.
 */
#include "dense/stereo/stereo_pipeline.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "dense/stereo/asw_aggregation.h"
#include "dense/stereo/box_aggregation.h"
#include "dense/stereo/census_cost.h"
#include "dense/stereo/cost_volume.h"
#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/edge_dp_optimizer.h"
#include "dense/stereo/mutual_information_cost.h"
#include "dense/stereo/pixel_costs.h"
#include "dense/stereo/scanline_optimizers.h"
#include "dense/stereo/sgm_optimizer.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// The stage registry: one line per stage number of the parameter block.
std::unique_ptr<StereoCost> makeCost(const StereoParams& p, int cap) {
    // cap is the value from stereoCostCap, not p.maxCost, so a box window's limit already holds
    // when the costs are made. An unlisted number gives null, and run and runRanged then return
    // false.
    switch (p.costType) {
        case 1:
            return std::make_unique<StereoCostAD>(cap);
        case 2:
            return std::make_unique<StereoCostSD>(cap);
        case 3:
            return std::make_unique<StereoCostCensus>(p.censusWidth, p.censusHeight, cap);
        case 4:
            return std::make_unique<StereoCostRank>(p.censusWidth, p.censusHeight, cap);
        case 5:
            return std::make_unique<StereoCostMI>(cap);
        default:
            return nullptr;
    }
}

// Null is a normal result here: run then hands the raw costs straight to the next stage.
std::unique_ptr<StereoAggr> makeAggregation(const StereoParams& p) {
    switch (p.aggregation) {
        case 1:
            return std::make_unique<StereoAggrBox>(p.aggrWidth, p.aggrHeight);
        case 2:
            // The spatial constant goes before the colour one, the reverse of their order in
            // StereoParams. Both are floats, so the compiler would not notice a swap.
            return std::make_unique<StereoAggrASW>(p.aggrWidth, p.aggrHeight, p.aswSpatialGamma,
                                                   p.aswColorGamma);
        default:
            return nullptr;
    }
}

std::unique_ptr<StereoOpt> makeOptimizer(const StereoParams& p) {
    // The scanline stages share optParam1 to optParam3, but the fourth argument differs: the
    // occlusion penalty for 3, the minimum curvature for 4 and 6.
    switch (p.optimizer) {
        case 1:
            return std::make_unique<StereoOptWTA>(p.wtaMinCurvature, p.wtaCrossCheck);
        case 2:
            return std::make_unique<StereoOptSO>(p.optParam1, p.optParam2, p.optParam3);
        case 3:
            return std::make_unique<StereoOptDP>(p.optParam1, p.optParam2, p.optParam3,
                                                 p.optParam4);
        case 4:
            return std::make_unique<StereoOptRDP>(p.optParam1, p.optParam2, p.optParam3,
                                                  p.wtaMinCurvature);
        case 5:
            return std::make_unique<StereoOptCVDP>();
        case 6:
            return std::make_unique<StereoOptORDP>(p.optParam1, p.optParam2, p.optParam3,
                                                   p.wtaMinCurvature);
        case 7:
            // switchPathCount casts the optimiser to StereoOptSG because the number is 7, so this
            // case and that test have to change together.
            return std::make_unique<StereoOptSG>(p.sgPaths, p.sgP1, p.sgP2, p.wtaMinCurvature,
                                                 p.wtaCrossCheck);
        default:
            return nullptr;
    }
}

// In-place running minimum over n vectors of v costs (stride apart) with radius r. ring holds
// (r + 1) x v saved inputs: the inputs of the vectors already overwritten.
void minimumLine(std::uint16_t* e, std::size_t n, std::size_t stride, std::size_t v, std::size_t r,
                 std::uint16_t* ring) {
    // One slot for the current input and r for those before it. With r = 2 there are 3 slots, and
    // at i = 5 they hold inputs 3, 4 and 5.
    const std::size_t slots = r + 1;
    // A ring serves many lines, so it still holds the previous line's costs. Without this fill, i
    // = 0 with r = 2 would read slots 2 and 1 from that other line.
    for (std::size_t s = 0; s < slots; ++s) {
        std::copy(e, e + v, ring + s * v);
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t* out = e + i * stride;
        // Save this input before it is overwritten; slot i % slots held input i - r - 1, which
        // lies outside the window from here on.
        std::uint16_t* saved = ring + (i % slots) * v;
        std::copy(out, out + v, saved);
        // The window is cut at the end of the line. Vectors after i are not yet overwritten, so
        // their inputs are read directly from e.
        const std::size_t last = std::min(n - 1, i + r);
        for (std::size_t k = 0; k < v; ++k) {
            std::uint16_t m = saved[k];
            for (std::size_t j = i + 1; j <= last; ++j) {
                m = std::min(m, e[j * stride + k]);
            }
            // Inputs i - r .. i - 1 come from the ring (their vectors hold outputs now); at the
            // start the ring repeats e[0], which the window holds anyway.
            for (std::size_t back = 1; back <= r; ++back) {
                // Adding slots before subtracting keeps the unsigned index from wrapping, because
                // back is at most r. For i = 0, back = 2 and 3 slots it gives (0 + 3 - 2) % 3 = 1.
                m = std::min(m, ring[((i + slots - back) % slots) * v + k]);
            }
            out[k] = m;
        }
    }
}

}  // namespace

std::int32_t stereoCostCap(const StereoParams& params) {
    std::int32_t cap = params.maxCost;
    if (params.aggregation == 1 && params.aggrWidth > 0 && params.aggrHeight > 0) {
        // Dividing twice avoids a 32-bit product of the two sizes. For 21 x 21, 65535 / 21 = 3120
        // and 3120 / 21 = 148; a full window then sums to at most 441 x 148 = 65268.
        cap = std::min(cap, (65535 / params.aggrWidth) / params.aggrHeight);
    }
    return cap;
}

StereoMinFilter::StereoMinFilter(std::int32_t size) : size_(size) {}

StereoMinFilter::~StereoMinFilter() = default;

// The minimum over a square window equals the minimum along columns of the minima along rows, so
// two line passes replace the full window. Every disparity is filtered on its own.
bool StereoMinFilter::apply(std::int64_t, std::int64_t, std::int64_t, std::int64_t width,
                            std::int64_t height, std::int64_t ndisp, std::uint16_t* costs) {
    // Size 4 gives radius 1, as size 3 does. Size 2 gives radius 0, so the filter exists but
    // leaves the costs as they are.
    const std::int64_t r = (size_ - 1) / 2;
    if (r <= 0 || width <= 0 || height <= 0 || ndisp <= 0 || costs == nullptr) {
        return true;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto v = static_cast<std::size_t>(ndisp);
    const auto radius = static_cast<std::size_t>(r);
    const int threads = internal::loopThreads();
    // One ring per loop slot keeps lines that run at the same time from sharing scratch.
    std::vector<std::vector<std::uint16_t>> rings(static_cast<std::size_t>(std::max(1, threads)));
    for (auto& ring : rings) {
        ring.resize((radius + 1) * v);
    }
    // Rows do not overlap in memory, so they can run in parallel; neighbours in a row lie v costs
    // apart.
    internal::parallelForSlots(h, internal::evenChunk(h, threads), threads,
                               [&](std::size_t y, int slot) {
                                   minimumLine(costs + y * w * v, w, v, v, radius,
                                               rings[static_cast<std::size_t>(slot)].data());
                               });
    // This pass needs the finished minima of all rows. Column x starts at x * v and steps a whole
    // row, w * v: with w = 13 and v = 5, column 2 starts at cost 10 and steps by 65.
    internal::parallelForSlots(w, internal::evenChunk(w, threads), threads,
                               [&](std::size_t x, int slot) {
                                   minimumLine(costs + x * v, h, w * v, v, radius,
                                               rings[static_cast<std::size_t>(slot)].data());
                               });
    return true;
}

StereoPipeline::StereoPipeline(const StereoParams& params) : params_(params) {
    // The cap depends on the aggregation settings too, so it is worked out from the whole block.
    cost_ = makeCost(params_, stereoCostCap(params_));
    aggr_ = makeAggregation(params_);
    if (params_.minFilterSize > 1) {
        minFilter_ = std::make_unique<StereoMinFilter>(params_.minFilterSize);
    }
    opt_ = makeOptimizer(params_);
    if (params_.postFilter1 != 0) {
        post1_ = std::make_unique<MedianFilter3x3>();
    }
    if (params_.postFilter2 != 0) {
        // Here the parameter's value matters, as the region size; the other two post-filter fields
        // are only tested for being non-zero.
        post2_ = std::make_unique<RegionSizeFilter>(params_.postFilter2);
    }
    if (params_.postFilter3 != 0) {
        post3_ = std::make_unique<HoleFiller>();
    }
}

// Defined here because the header only forward-declares the stage types, and unique_ptr needs the
// complete type to delete its object.
StereoPipeline::~StereoPipeline() = default;

// A missing stage counts as success. After a false, the stages ahead of the refusing one have
// already been given the new pair.
bool StereoPipeline::prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                               std::int64_t width, std::int64_t height, std::int32_t channels) {
    return (!cost_ || cost_->prepare8u(left, right, width, height, channels)) &&
           (!aggr_ || aggr_->prepare8u(left, right, width, height, channels)) &&
           (!opt_ || opt_->prepare8u(left, right, width, height, channels));
}

bool StereoPipeline::prepareFloat(const float* left, const float* right, std::int64_t width,
                                  std::int64_t height, std::int32_t channels) {
    return (!cost_ || cost_->prepareFloat(left, right, width, height, channels)) &&
           (!aggr_ || aggr_->prepareFloat(left, right, width, height, channels)) &&
           (!opt_ || opt_->prepareFloat(left, right, width, height, channels));
}

bool StereoPipeline::prepareMirrored8u(const std::uint8_t* left, const std::uint8_t* right,
                                       std::int64_t width, std::int64_t height,
                                       std::int32_t channels) {
    // A false from prepareMirrored is no failure: the cost stage is then prepared in full from the
    // swapped images. Aggregation and optimiser are always prepared afresh.
    return (!cost_ || cost_->prepareMirrored() ||
            cost_->prepare8u(left, right, width, height, channels)) &&
           (!aggr_ || aggr_->prepare8u(left, right, width, height, channels)) &&
           (!opt_ || opt_->prepare8u(left, right, width, height, channels));
}

bool StereoPipeline::prepareMirroredFloat(const float* left, const float* right, std::int64_t width,
                                          std::int64_t height, std::int32_t channels) {
    return (!cost_ || cost_->prepareMirrored() ||
            cost_->prepareFloat(left, right, width, height, channels)) &&
           (!aggr_ || aggr_->prepareFloat(left, right, width, height, channels)) &&
           (!opt_ || opt_->prepareFloat(left, right, width, height, channels));
}

namespace {

// The cost count of a region of positive size. Fails: std::bad_alloc when its bytes overflow.
std::size_t stereoCostCount(std::int64_t width, std::int64_t height, std::int64_t ndisp) {
    const auto limit = std::numeric_limits<std::size_t>::max() / sizeof(std::uint16_t);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto n = static_cast<std::uint64_t>(ndisp);
    // Testing by division keeps the check itself from overflowing, and w * h is formed only once
    // it is known to fit. Both callers reject sizes of zero or less first, so h and n are never
    // zero divisors.
    if (w > limit / h || w * h > limit / n) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(w * h * n);
}

}  // namespace

void StereoPipeline::reserve(std::int64_t width, std::int64_t height, std::int64_t ndisp) {
    if (width <= 0 || height <= 0 || ndisp <= 0) {
        return;
    }
    const std::size_t size = stereoCostCount(width, height, ndisp);
    if (size > costs_.capacity()) {
        costs_.clear();  // nothing worth copying into the larger block
        costs_.reserve(size);
        // clear left the buffer empty. If the old sizes stayed, a next region of the same size
        // would skip the resize in setRegion and the cost stage would write into an empty buffer.
        width_ = height_ = ndisp_ = 0;  // the next region sizes the buffer again
    }
    if (opt_) {
        opt_->reserve(size);
    }
}

bool StereoPipeline::setRegion(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                               std::int64_t width, std::int64_t height, std::int64_t ndisp) {
    if (width != width_ || height != height_ || ndisp != ndisp_) {
        // Zeroed first, so that a throw below leaves sizes that match no region of positive size
        // and the next such call sizes the buffer again.
        width_ = height_ = ndisp_ = 0;
        if (width <= 0 || height <= 0 || ndisp <= 0) {
            throw std::bad_alloc();
        }
        // The buffer keeps its largest size: regions and disparity counts change from tile to
        // tile and pair to pair, and the cost stage writes every cost of the region anyway.
        const std::size_t size = stereoCostCount(width, height, ndisp);
        if (size > costs_.capacity()) {
            costs_.clear();  // nothing worth copying into the larger block
        }
        costs_.resize(size);
    }
    x0_ = x0;
    y0_ = y0;
    dmin_ = dmin;
    width_ = width;
    height_ = height;
    ndisp_ = ndisp;
    // This runs even when the size is unchanged, so a filter that refused once is asked again on
    // the next run.
    return (!post1_ ||
            post1_->resize(static_cast<std::size_t>(width_), static_cast<std::size_t>(height_))) &&
           (!post2_ || post2_->resize(static_cast<std::int32_t>(width_),
                                      static_cast<std::int32_t>(height_))) &&
           (!post3_ ||
            post3_->resize(static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)));
}

// Each filter rewrites the image in place, so the order shapes the result. With the median alone
// chosen, it runs twice.
bool StereoPipeline::postFilter(float* outDisparity) {
    if (post1_ && !post1_->apply(outDisparity)) {
        return false;
    }
    if (post2_ && !post2_->apply(outDisparity)) {
        return false;
    }
    if (post3_ && !post3_->apply(outDisparity)) {
        return false;
    }
    // The median once more smooths what the region and hole steps left behind.
    return !post1_ || post1_->apply(outDisparity);
}

bool StereoPipeline::run(std::int64_t x0, std::int64_t y0, std::int64_t dmin, std::int64_t width,
                         std::int64_t height, std::int64_t ndisp, float* outDisparity,
                         float* outAux) {
    if (!cost_) {
        return false;
    }
    if (!setRegion(x0, y0, dmin, width, height, ndisp)) {
        return false;
    }
    std::uint16_t* costs = costs_.data();
    if (!cost_->compute(x0, y0, dmin, width, height, ndisp, costs)) {
        return false;
    }
    if (aggr_ && !aggr_->aggregate(x0, y0, dmin, width, height, ndisp, costs)) {
        return false;
    }
    // The minimum is taken over aggregated costs, so swapping these two steps would change the
    // result.
    if (minFilter_ && !minFilter_->apply(x0, y0, dmin, width, height, ndisp, costs)) {
        return false;
    }
    // Without an optimiser the image reaches the post-filters as the caller filled it, and the
    // costs can still be read through costBuffer.
    if (opt_ && !opt_->optimize(x0, y0, dmin, width, height, ndisp, costs, outDisparity, outAux)) {
        return false;
    }
    return postFilter(outDisparity);
}

bool StereoPipeline::switchPathCount(std::int32_t paths) {
    // The cast below is valid only for the type that makeOptimizer builds for number 7.
    if (!opt_ || params_.optimizer != 7) {
        return false;
    }
    static_cast<StereoOptSG&>(*opt_).setPathCount(paths);
    // Keeps params() equal to the block that would build the same chain anew.
    params_.sgPaths = paths;
    return true;
}

bool StereoPipeline::runRanged(std::int64_t x0, std::int64_t y0, std::int64_t width,
                               std::int64_t height, const std::int32_t* dminImage,
                               const std::int32_t* dmaxImage, float* outDisparity, float* outAux) {
    if (!cost_ || !opt_) {
        return false;
    }
    // The volume lives only for this call, so costs_ and the sizes of the last run stay untouched.
    StereoCostVolume volume;
    volume.setRanged(x0, y0, width, height, dminImage, dmaxImage);
    if (!cost_->computeRanged(volume)) {
        return false;
    }
    return opt_->optimizeRanged(volume, outDisparity, outAux);
}

}  // namespace orb
