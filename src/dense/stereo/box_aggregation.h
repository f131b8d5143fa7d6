#pragma once

// StereoAggrBox: box aggregation of matching costs, the sum (not the mean) of every cost plane
// over a W x H window, the costs replicated beyond the region's borders. Costs are the 16-bit
// buffer of stereo_stages.h with V = a x b values per pixel (setup). The plain form wraps on 16-bit
// overflow and the SSE2 form saturates at 65535; the pipeline's cost cap (maxCost <= 65535 / W /
// H) keeps every sum in range, where both agree. Reached through its own operations; the stage
// operations refuse (false).
// Owns: per-thread line scratch. Threads: one caller at a time; lines run on the worker pool.

#include <cstdint>
#include <vector>

#include "dense/stereo/stereo_stages.h"

namespace orb {

class StereoAggrBox : public StereoAggr {
  public:
    StereoAggrBox(int windowWidth, int windowHeight);
    // `features` (the cpuFeatures() mask) chooses the SSE2 form.
    StereoAggrBox(int windowWidth, int windowHeight, int features);

    // V = a x b costs per pixel; `value` is kept. Fails: std::bad_alloc when V becomes 0.
    bool setup(int value, int a, int b);
    // Sums every cost plane of a width x height region in place. False for a non-positive size
    // or before a setup with V > 0.
    [[nodiscard]] bool aggregate(std::int64_t width, std::int64_t height, std::uint16_t* costs);

  private:
    void filterLines(std::int64_t lines, std::int64_t length, std::int64_t lineStride,
                     std::int64_t step, int window, std::uint16_t* costs);

    int windowWidth_;
    int windowHeight_;
    int value_ = 0;
    std::int64_t a_ = 0;
    std::int64_t b_ = 0;
    bool sse2_;
    std::vector<std::vector<std::uint16_t>> scratch_;
};

}  // namespace orb
