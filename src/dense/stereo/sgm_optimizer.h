#pragma once

// StereoOptSG: the semi-global optimiser. The matching costs are aggregated along 4, 8 or 16
// straight paths through the region with the recurrence
//   L(p, d) = c(p, d) + min(L'(d), L'(d - 1) + p1, L'(d + 1) + p1, m' + P(p)) - m'
// (L' the previous pixel's path costs, m' their minimum), where the large-step penalty P(p) is p2
// divided by the left image's gradient g towards the path predecessor (8-bit: largest channel
// difference >> 2; float: times 64), at least p1 + 1, and p2 for a path's first pixel. The path
// costs are summed into a 16-bit volume of the region's shape, from which the owned
// winner-takes-all selector (wta_optimizer.h) chooses, refines and checks the disparities, so
// outAux receives the summed path cost of the chosen disparity.
// Owns: the selector, the sums, the sweeps' path rows and the penalty map (the buffers keep their
// largest size from region to region). Borrows: the prepared left image, which must
// stay valid until the last optimize. Threads: one caller at a time; the work runs on the worker
// pool, with results that do not depend on the thread count.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dense/stereo/internal/aligned_allocator.h"
#include "dense/stereo/stereo_stages.h"

namespace orb {

class StereoOptWTA;

class StereoOptSG : public StereoOpt {
  public:
    // paths 4 (axes) or 8 (axes and diagonals), any other value 16; p1 and p2 are clamped into
    // [0, 65535]; minCurvature and crossCheck go to the selector. The recurrence's vector form
    // follows cpuFeatures(), or `features` in the second form.
    StereoOptSG(int paths, int p1, int p2, int minCurvature, int crossCheck);
    StereoOptSG(int paths, int p1, int p2, int minCurvature, int crossCheck, int features);
    ~StereoOptSG() override;

    // Keep the left image for the penalties; the right image is never read. True.
    [[nodiscard]] bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                 std::int64_t width, std::int64_t height,
                                 std::int32_t channels) override;
    [[nodiscard]] bool prepareFloat(const float* left, const float* right, std::int64_t width,
                                    std::int64_t height, std::int32_t channels) override;
    // Aggregates the region's costs and selects from the sums. False (nothing written) when
    // nothing was prepared or the region leaves the prepared images.
    // Fails: std::bad_alloc for a region of no costs or when the sums do not fit in memory.
    [[nodiscard]] bool optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                std::int64_t width, std::int64_t height, std::int64_t ndisp,
                                const std::uint16_t* costs, float* outDisparity,
                                float* outAux) override;
    // The same over per-pixel ranges: a path restarts after a pixel with an empty range, and a
    // neighbour's path costs outside its own range are taken at its nearest disparity. The volume
    // holds the sums afterwards. Fails: as optimize.
    [[nodiscard]] bool optimizeRanged(StereoCostVolume& volume, float* outDisparity,
                                      float* outAux) override;
    // Room for the path sums of regions of up to `elements` pixels x disparities.
    void reserve(std::size_t elements) override;

    // The summed path costs of the last optimize: width x height x ndisp, disparity innermost.
    const internal::AlignedBuffer<std::uint16_t>& pathSums() const { return sums_; }
    // The path count in use: 4, 8 or 16.
    int pathCount() const { return pathCount_; }
    // The path count of later optimize calls, as the constructor reads `paths`; the buffers
    // stay as they are.
    void setPathCount(int paths) { pathCount_ = paths == 4 || paths == 8 ? paths : 16; }
    // The large-step penalties computePenalties filled last (region row-major); optimize works
    // them out pixel by pixel as its sweeps reach them and leaves this alone.
    const std::vector<std::uint16_t>& penaltyMap() const { return penaltyMap_; }
    // Fills penaltyMap() for direction `direction` of the path table over a region of the
    // prepared left image. The region must lie inside the prepared images.
    void computePenalties(int direction, std::int64_t x0, std::int64_t y0, std::int64_t width,
                          std::int64_t height);

  private:
    void keepImage(const std::uint8_t* image8u, const float* imageFloat, std::int64_t width,
                   std::int64_t height, std::int32_t channels);
    bool regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                      std::int64_t height) const;
    int gradient(std::int64_t x, std::int64_t y, std::int64_t xp, std::int64_t yp) const;
    // The large-step penalty of region pixel (x, y) in direction `direction`, for a region at
    // (x0, y0) of the prepared image.
    int penaltyAt(int direction, std::int64_t x0, std::int64_t y0, std::int64_t width,
                  std::int64_t height, std::int64_t x, std::int64_t y) const;
    struct RowPaths;
    struct Sweep;
    // The path sums of the costs; with outDisparity set, each row's winners too, selected as
    // soon as the last sweep has added to the row (its sums are still in the cache then).
    void aggregate(const std::uint16_t* costs, float* outDisparity, float* outAux);
    void sweepHorizontal(const Sweep& sweep, const std::vector<int>& directions);
    void horizontalRow(const Sweep& sweep, const std::vector<int>& directions, std::int64_t y,
                       std::uint16_t* path, std::uint16_t* penalty);
    void sweepVertical(const Sweep& sweep, bool down, const std::vector<int>& directions,
                       std::vector<std::mutex>& rowLocks, std::vector<int>& arrivals,
                       std::vector<RowPaths>& paths);
    // The penalties of region pixels [xBegin, xEnd) of row y in `direction`, into out[x].
    void rowPenalties(const Sweep& sweep, int direction, std::int64_t y, std::int64_t xBegin,
                      std::int64_t xEnd, std::uint16_t* out) const;
    // Row y of a direction that steps along the row (a knight's move), in its own order.
    void stepRow(const Sweep& sweep, int direction, RowPaths& paths, std::int64_t y);
    void aggregateRanged(const StereoCostVolume& costs, StereoCostVolume& sums);

    std::unique_ptr<StereoOptWTA> selector_;
    internal::AlignedBuffer<std::uint16_t> sums_;
    std::vector<std::uint16_t> penaltyMap_;
    // For an 8-bit image, the gradient (as gradient() gives it) of every region pixel with its
    // neighbour at each of the four offsets of kGradientOffsets (region row-major, one plane an
    // offset), worked out once per region: every direction's penalties read from it.
    std::vector<std::uint8_t> gradients_;
    void computeGradients(int threads);
    // Per vertical sweep, the path rows of its directions, kept from region to region.
    std::vector<std::vector<RowPaths>> sweepPaths_;
    int p1_;
    int p2_;
    int pathCount_;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    std::int32_t channels_ = 0;
    std::int64_t x0_ = 0;
    std::int64_t y0_ = 0;
    std::int64_t dmin_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t ndisp_ = 0;
    int features_;
    const std::uint8_t* image8u_ = nullptr;
    const float* imageFloat_ = nullptr;
};

}  // namespace orb
