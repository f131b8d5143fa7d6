#pragma once

// The CPU stereo matching chain of one rectified pair. A StereoParams block chooses a matching
// cost, an optional cost aggregation, an optional minimum filter of the costs, an optional
// disparity optimiser and up to three disparity post-filters; the pipeline's constructor builds
// these stages (the stage registry lives in stereo_pipeline.cpp). The pipeline then takes both
// images once (prepare8u / prepareFloat) and computes the disparities of any number of regions
// and disparity ranges of the prepared pair (run), or of per-pixel ranges (runRanged).
//
// Disparity d at left pixel x matches right pixel x - d; output images hold kStereoInvalid where
// no disparity was found. Stage interfaces and the cost buffer layout: stereo_stages.h.
//
// Owns: the stages and the cost buffer (16-byte aligned, reused across runs; never shrunk).
// Borrows: the prepared images, which must stay valid until the last run.
// Fails: stage refusals come back as false (later stages are not called); a zero-sized region or
// a cost buffer that cannot be allocated throws std::bad_alloc; stage exceptions pass through.
// Threads: one caller at a time; the stages run their loops on foundation's worker pool.

#include <cstdint>
#include <memory>

#include "dense/stereo/internal/aligned_allocator.h"

namespace orb {

class StereoCost;
class StereoAggr;
class StereoOpt;
class MedianFilter3x3;
class RegionSizeFilter;
class HoleFiller;

// The parameter block of the pipeline's factory. Values outside the listed ones build no stage.
struct StereoParams {
    std::int32_t costType = 0;         // 1 absolute difference, 2 squared difference, 3 census,
                                       // 4 rank, 5 mutual information
    std::int32_t aggregation = 0;      // 0 none, 1 box window, 2 adaptive support weights
    std::int32_t optimizer = 0;        // 0 none, 1 WTA, 2 SO, 3 DP, 4 RDP, 5 CVDP, 6 ORDP, 7 SG
    std::int32_t aggrWidth = 0;        // aggregation window width, pixels
    std::int32_t aggrHeight = 0;       // aggregation window height, pixels
    std::int32_t minFilterSize = 0;    // minimum filter of the costs when greater than 1
    std::int32_t censusWidth = 0;      // census and rank window width
    std::int32_t censusHeight = 0;     // census and rank window height
    std::int32_t maxCost = 0;          // cost truncation (lowered for the box, see the factory)
    float aswColorGamma = 0.0f;        // colour-difference constant of adaptive support weights
    float aswSpatialGamma = 0.0f;      // distance constant of adaptive support weights
    std::int32_t sgP1 = 0;             // semi-global penalty of a disparity step of one
    std::int32_t sgP2 = 0;             // semi-global penalty of larger steps
    std::int32_t sgPaths = 0;          // semi-global paths: 4 or 8, anything else 16
    std::int32_t optParam1 = 0;        // scanline optimisers: smoothness penalty P
    std::int32_t optParam2 = 0;        // scanline optimisers: intensity threshold T
    std::int32_t optParam3 = 0;        // scanline optimisers: penalty factor M in smooth areas
    std::int32_t optParam4 = 0;        // dynamic programming: occlusion penalty
    std::int32_t wtaCrossCheck = 0;    // non-zero: left-right consistency check (WTA, SG)
    std::int32_t wtaMinCurvature = 0;  // minimum curvature of a winning cost minimum
    std::int32_t postFilter1 = 0;      // non-zero: 3 x 3 median (run before 2 and after 3)
    std::int32_t postFilter2 = 0;      // non-zero: remove regions of fewer pixels than this
    std::int32_t postFilter3 = 0;      // non-zero: fill holes seen valid in all directions

    bool operator==(const StereoParams&) const = default;
};

// The cost cap the factory hands to the cost stage: maxCost, lowered for box aggregation to
// (65535 / aggrWidth) / aggrHeight so that a full window's sum stays within 16 bits.
std::int32_t stereoCostCap(const StereoParams& params);

// Separable minimum (erosion) filter of every disparity plane of a region's cost buffer over a
// window of 2r + 1 pixels, r = (size - 1) / 2 (an even size acts as size - 1).
// Owns: per-thread scratch, sized on each apply. Threads: one caller at a time; rows and columns
// run on the worker pool.
class StereoMinFilter {
  public:
    explicit StereoMinFilter(std::int32_t size);
    ~StereoMinFilter();
    // Filters the width x height x ndisp costs in place (x0, y0, dmin are not read). True.
    // Fails: std::bad_alloc when the scratch cannot be allocated.
    [[nodiscard]] bool apply(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                             std::int64_t width, std::int64_t height, std::int64_t ndisp,
                             std::uint16_t* costs);

  private:
    std::int32_t size_;
};

class StereoPipeline {
  public:
    // The factory: copies the block and builds the stages it names.
    // Fails: exceptions of the stage constructors.
    explicit StereoPipeline(const StereoParams& params);
    ~StereoPipeline();
    StereoPipeline(const StereoPipeline&) = delete;
    StereoPipeline& operator=(const StereoPipeline&) = delete;

    // Hands the pair (tightly packed, channels 1 or 3) to the cost, aggregation and optimiser
    // stages in that order; false at the first stage that refuses. True without stages.
    [[nodiscard]] bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                 std::int64_t width, std::int64_t height, std::int32_t channels);
    [[nodiscard]] bool prepareFloat(const float* left, const float* right, std::int64_t width,
                                    std::int64_t height, std::int32_t channels);
    // The same for the pair last prepared in the other order (`left` was the right image): the
    // cost stage swaps what it made of the two (prepareMirrored) where it can instead of
    // preparing again. The caller vouches that the images are unchanged since.
    [[nodiscard]] bool prepareMirrored8u(const std::uint8_t* left, const std::uint8_t* right,
                                         std::int64_t width, std::int64_t height,
                                         std::int32_t channels);
    [[nodiscard]] bool prepareMirroredFloat(const float* left, const float* right,
                                            std::int64_t width, std::int64_t height,
                                            std::int32_t channels);

    // Disparities of the region at (x0, y0), width x height, of the prepared images for
    // [dmin, dmin + ndisp), written into the caller's region images (row stride width), which the
    // caller fills with kStereoInvalid before the first run: a pixel takes this run's result only
    // when it is cheaper than what outAux holds. False when there is no cost stage or a stage
    // refuses (a post-filter refusing its size stops before any cost is computed).
    [[nodiscard]] bool run(std::int64_t x0, std::int64_t y0, std::int64_t dmin, std::int64_t width,
                           std::int64_t height, std::int64_t ndisp, float* outDisparity,
                           float* outAux);

    // Disparities with per-pixel ranges: region pixel i searches [dminImage[i], dmaxImage[i])
    // (int32 images of width x height). Needs a cost and an optimiser stage, else false; no
    // aggregation, minimum filter or post-filter runs.
    [[nodiscard]] bool runRanged(std::int64_t x0, std::int64_t y0, std::int64_t width,
                                 std::int64_t height, const std::int32_t* dminImage,
                                 const std::int32_t* dmaxImage, float* outDisparity, float* outAux);

    // Makes room for the cost volume and the optimiser's buffers of regions of up to width x
    // height pixels and ndisp disparities, so that no later run within that size allocates them
    // (a run that needs more than the buffers hold reallocates them to its exact size, and every
    // pair bigger than all before it would map and fault in fresh memory). Results do not change.
    // Fails: std::bad_alloc (also for sizes whose product overflows).
    void reserve(std::int64_t width, std::int64_t height, std::int64_t ndisp);

    // Gives the semi-global optimiser `paths` (as sgPaths reads them) and params() that count,
    // keeping every buffer and what was prepared: the path count sizes nothing. False, nothing
    // changed, when the chain has no semi-global optimiser.
    [[nodiscard]] bool switchPathCount(std::int32_t paths);

    const StereoParams& params() const { return params_; }
    // The cost buffer of the last run (null before the first), for inspection.
    const std::uint16_t* costBuffer() const { return costs_.data(); }
    // Which stages the factory built.
    bool hasCost() const { return cost_ != nullptr; }
    bool hasAggregation() const { return aggr_ != nullptr; }
    bool hasMinFilter() const { return minFilter_ != nullptr; }
    bool hasOptimizer() const { return opt_ != nullptr; }

  private:
    [[nodiscard]] bool setRegion(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                 std::int64_t width, std::int64_t height, std::int64_t ndisp);
    [[nodiscard]] bool postFilter(float* outDisparity);

    StereoParams params_;
    std::int64_t x0_ = 0;
    std::int64_t y0_ = 0;
    std::int64_t dmin_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t ndisp_ = 0;
    internal::AlignedBuffer<std::uint16_t> costs_;
    std::unique_ptr<StereoCost> cost_;
    std::unique_ptr<StereoAggr> aggr_;
    std::unique_ptr<StereoMinFilter> minFilter_;
    std::unique_ptr<StereoOpt> opt_;
    std::unique_ptr<MedianFilter3x3> post1_;
    std::unique_ptr<RegionSizeFilter> post2_;
    std::unique_ptr<HoleFiller> post3_;
};

}  // namespace orb
