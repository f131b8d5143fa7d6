/*
 * Computes summed path costs by following each path pixel by pixel through the region. For each
 * direction it has the optimiser fill its penalty map, finds the pixels where paths start, and
 * runs the recurrence along each path, adding every result to one shared sum buffer.
 */
#include "dense/stereo/testing/sgm_reference.h"

#include <algorithm>

#include "dense/stereo/internal/sgm_directions.h"
#include "dense/stereo/sgm_optimizer.h"

namespace orb::testing {

namespace {

using internal::kSgDirections;
using internal::SgDirection;

// Selects which of a direction's two steps leaves pixel (x, y). Coordinates are relative to the
// region, not to the image.
int parity(const SgDirection& d, std::int64_t x, std::int64_t y) {
    return static_cast<int>((x * d.px + y * d.py) & 1);
}

}  // namespace

std::vector<std::uint16_t> referencePathSums(StereoOptSG& sg, const std::uint16_t* costs,
                                             std::int64_t x0, std::int64_t y0, std::int64_t width,
                                             std::int64_t height, std::int64_t ndisp, int p1) {
    std::vector<std::uint16_t> sums(static_cast<size_t>(width * height * ndisp), 0);
    const auto inside = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < width && y < height;
    };
    for (int dir = 0; dir < sg.pathCount(); ++dir) {
        const SgDirection& d = kSgDirections[dir];
        // Must run before the map is read below, as the penalties belong to this direction and
        // region.
        sg.computePenalties(dir, x0, y0, width, height);
        // Every pixel whose predecessor lies outside the region starts a path.
        for (std::int64_t sy = 0; sy < height; ++sy) {
            for (std::int64_t sx = 0; sx < width; ++sx) {
                const int b = parity(d, sx, sy);
                // The predecessor left with the step of the opposite parity, hence 1 - b. This
                // matches the forward walk as long as a step flips the parity or both steps are
                // equal.
                if (inside(sx - d.dx[1 - b], sy - d.dy[1 - b])) {
                    continue;
                }
                // With zero history and prevMin 0, the first pixel's path costs equal its own
                // matching costs, provided the penalties are not negative.
                std::vector<int> path(static_cast<size_t>(ndisp), 0);
                std::vector<int> next(path.size());
                int prevMin = 0;
                for (std::int64_t x = sx, y = sy; inside(x, y);) {
                    const std::int64_t at = y * width + x;
                    const int penalty = sg.penaltyMap()[static_cast<size_t>(at)];
                    int minimum = 65535;
                    for (std::int64_t k = 0; k < ndisp; ++k) {
                        // Takes the cheapest of staying at k, jumping from the best disparity, or
                        // moving by one. With path {12, 4, 30}, prevMin 4, penalty 20, p1 3 and
                        // cost 7, k = 0 gives min(12, 24, 7) = 7, so next is 7 + 7 - 4 = 10.
                        int best = std::min(path[k], prevMin + penalty);
                        if (k > 0) {
                            best = std::min(best, path[k - 1] + p1);
                        }
                        if (k + 1 < ndisp) {
                            best = std::min(best, path[k + 1] + p1);
                        }
                        // Subtracting prevMin keeps path costs from growing with path length; it
                        // shifts all disparities equally, so their order stays.
                        next[k] = std::min(65535, costs[at * ndisp + k] + best - prevMin);
                        std::uint16_t& sum = sums[static_cast<size_t>(at * ndisp + k)];
                        // Saturates instead of wrapping: 65000 + 1000 is stored as 65535, not 464.
                        sum = static_cast<std::uint16_t>(std::min(65535, sum + next[k]));
                        minimum = std::min(minimum, next[k]);
                    }
                    // The old path becomes scratch space, and the next pixel overwrites all of it.
                    path.swap(next);
                    prevMin = minimum;
                    const int step = parity(d, x, y);
                    x += d.dx[step];
                    y += d.dy[step];
                }
            }
        }
    }
    return sums;
}

}  // namespace orb::testing
