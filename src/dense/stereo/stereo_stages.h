#pragma once

// The three stage interfaces through which the CPU stereo pipeline drives its matching cost, its
// cost aggregation and its disparity optimiser.
//
// Prepared images are tightly packed, `width` x `channels` samples a row, colour interleaved;
// channels is 1 or 3; the first image is the reference (left) image.
//
// Cost buffer of a region: width x height x ndisp unsigned 16-bit costs, 16-byte aligned, ordered
// row, column, disparity index (innermost). Cost k of region pixel (x, y) belongs to disparity
// dmin + k and compares left pixel (x0 + x, y0 + y) with right pixel (x0 + x - dmin - k, y0 + y).
// The same costs with a range per pixel live in a StereoCostVolume (cost_volume.h).
//
// Every operation returns true on success. The bases refuse every operation with false and touch
// nothing, so a stage works only in the operations it overrides.
// Owns: nothing (stages keep at most the prepared image pointers, which must outlive the runs).
// Threads: a stage is used by one caller at a time.

#include <cstdint>

namespace orb {

class StereoCostVolume;

class StereoCost {
  public:
    virtual ~StereoCost();
    [[nodiscard]] virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                         std::int64_t width, std::int64_t height,
                                         std::int32_t channels);
    [[nodiscard]] virtual bool prepareFloat(const float* left, const float* right,
                                            std::int64_t width, std::int64_t height,
                                            std::int32_t channels);
    // Takes the pair last prepared in the other order (left as right, right as left), without
    // looking at the images again; false (nothing changed) when the stage cannot, and the caller
    // then prepares the pair afresh. The caller vouches that the images are those last prepared,
    // unchanged.
    [[nodiscard]] virtual bool prepareMirrored();
    // Fills every cost of the region.
    [[nodiscard]] virtual bool compute(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                       std::int64_t width, std::int64_t height, std::int64_t ndisp,
                                       std::uint16_t* costs);
    // Fills every cost of the volume, each pixel over its own range.
    [[nodiscard]] virtual bool computeRanged(StereoCostVolume& volume);
};

class StereoAggr {
  public:
    virtual ~StereoAggr();
    [[nodiscard]] virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                         std::int64_t width, std::int64_t height,
                                         std::int32_t channels);
    [[nodiscard]] virtual bool prepareFloat(const float* left, const float* right,
                                            std::int64_t width, std::int64_t height,
                                            std::int32_t channels);
    // Rewrites the region's costs in place.
    [[nodiscard]] virtual bool aggregate(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                         std::int64_t width, std::int64_t height,
                                         std::int64_t ndisp, std::uint16_t* costs);
};

class StereoOpt {
  public:
    virtual ~StereoOpt();
    [[nodiscard]] virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right,
                                         std::int64_t width, std::int64_t height,
                                         std::int32_t channels);
    [[nodiscard]] virtual bool prepareFloat(const float* left, const float* right,
                                            std::int64_t width, std::int64_t height,
                                            std::int32_t channels);
    // Writes disparities and their costs into two float images of the region (row stride width).
    [[nodiscard]] virtual bool optimize(std::int64_t x0, std::int64_t y0, std::int64_t dmin,
                                        std::int64_t width, std::int64_t height, std::int64_t ndisp,
                                        const std::uint16_t* costs, float* outDisparity,
                                        float* outAux);
    // The same over a volume with per-pixel ranges; the volume may be rewritten.
    [[nodiscard]] virtual bool optimizeRanged(StereoCostVolume& volume, float* outDisparity,
                                              float* outAux);
    // Makes room for the working buffers of regions of up to `elements` pixels x disparities,
    // so that later regions within it allocate nothing. Nothing by default.
    // Fails: std::bad_alloc.
    virtual void reserve(std::size_t elements);
};

}  // namespace orb
