#pragma once

// The semi-global path sums worked out the plain way, one path at a time from its first pixel to
// its last, as a reference for the optimiser's row sweeps: both must give the same sums.

#include <cstdint>
#include <vector>

namespace orb {

class StereoOptSG;

namespace testing {

// The summed path costs of a region (width x height pixels at (x0, y0) of the images `sg` was
// prepared with, ndisp costs per pixel, disparity innermost) over sg.pathCount() directions, with
// sg's penalties (computePenalties), the small-step penalty p1 and the plain recurrence in
// 32 bits, stored values capped at 65535.
std::vector<std::uint16_t> referencePathSums(StereoOptSG& sg, const std::uint16_t* costs,
                                             std::int64_t x0, std::int64_t y0, std::int64_t width,
                                             std::int64_t height, std::int64_t ndisp, int p1);

}  // namespace testing
}  // namespace orb
