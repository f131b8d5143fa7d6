#pragma once

// StereoOptWTA: winner-takes-all disparity selection with sub-pixel refinement and an optional
// left-right consistency check, from a region's cost buffer or a volume with per-pixel ranges.
//
// For a pixel at image column X the valid indices are those whose right column X - (dmin + k)
// lies in the image. The first smallest cost wins; a winner on the border of the valid range, or
// whose curvature c[b-1] + c[b+1] - 2 c[b] is below minCurvature, is rejected. A winner is written
// only when its cost is below what outAux already holds, as outDisparity = dmin + best + offset
// (offset in [-0.5, 0.5] from the two neighbouring costs) and outAux = its cost; rejected pixels
// keep what the caller put there (the invalid value 3.4028235e38 by convention).
// Owns: nothing. Threads: one caller at a time; rows run on the worker pool.

#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

// The value of a pixel without a disparity: the largest finite float.
inline constexpr float kStereoInvalid = 3.4028235e38f;

// The sub-pixel offset of a minimum from its costs' rises a = c[b-1] - c[b], b = c[b+1] - c[b]:
// 0 when a + b <= 0.01, else an interpolation in [-0.5, 0.5] (-0.5 for a flat left side).
float wtaSubpixelOffset(float a, float b);

class StereoOptWTA : public StereoOpt {
  public:
    StereoOptWTA(int minCurvature, int crossCheck);

    // Store the image width, height and channels; the pixels are not read. True.
    [[nodiscard]] bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                 std::int64_t width, std::int64_t height,
                                 std::int32_t channels) override;
    [[nodiscard]] bool prepareFloat(const float* left, const float* right, std::int64_t width,
                                    std::int64_t height, std::int32_t channels) override;
    // With the check on, a pixel is rejected when another region pixel comparing with the same
    // right column has a strictly cheaper cost more than one disparity away. False (nothing
    // written) when nothing was prepared or the region leaves the prepared images.
    [[nodiscard]] bool optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                std::int64_t width, std::int64_t height, std::int64_t ndisp,
                                const std::uint16_t* costs, float* outDisparity,
                                float* outAux) override;
    // With the check on, a written pixel is set back to invalid (both outputs) when its right
    // partner is matched most cheaply at a disparity more than one away. False as optimize.
    // Fails: std::bad_alloc when the per-thread rows cannot be allocated.
    [[nodiscard]] bool optimizeRanged(StereoCostVolume& volume, float* outDisparity,
                                      float* outAux) override;

    // Integer selection over one row of the region of the last optimize (costRow: width x ndisp
    // costs): per pixel the winner's index (0 for none: an empty or one-element range, a winner
    // on the range border or below minCurvature, or, with the check on, a strictly cheaper cost
    // on the diagonal of region pixels that compare with the same right column) and its
    // curvature (0 where no winner was found).
    void selectRowInt(const std::uint16_t* costRow, std::int32_t* outIndex,
                      std::int32_t* outCurvature) const;
    // optimize in two calls, for a caller that finishes the costs row by row: beginRows takes
    // the region (false, nothing kept, as optimize fails), then selectRow writes row y of the
    // region from its costs (costs: the whole region's buffer, as optimize takes it) exactly as
    // optimize writes that row. Rows may be selected in any order, each once, from several
    // threads at once; scratch holds the check's tables, one per thread, kept across rows.
    [[nodiscard]] bool beginRows(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                 std::int64_t width, std::int64_t height, std::int64_t ndisp);
    void selectRow(std::int64_t y, const std::uint16_t* costs, float* outDisparity, float* outAux,
                   std::vector<std::uint16_t>& scratch) const;

  private:
    bool regionInside(std::int64_t x0, std::int64_t y0, std::int64_t width,
                      std::int64_t height) const;

    int minCurvature_;
    int crossCheck_;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    std::int32_t channels_ = 0;
    std::int64_t x0_ = 0;
    std::int64_t y0_ = 0;
    std::int64_t dmin_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t ndisp_ = 0;
};

}  // namespace orb
