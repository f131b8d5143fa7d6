#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Raster export resamples grids of samples (centres at whole numbers) and has no sample past the
// last pair, unlike the clamped pixel sampler of foundation/bilinear_sampler.h, which repeats
// the edge pixels of a photo.

namespace orb::internal {

// Positions this close (in pixels) beyond the centre of the last sample still take the last
// pair, so that an output grid that matches the source keeps its last column and row despite
// the rounding of the coordinate transform.
inline constexpr double kLastSampleSnap = 1e-6;

// The lower index `i` and fraction `f` of a bilinear sample at continuous position `p` (sample
// centres at whole numbers) in a run of `n` samples. Positions in (-1, 0) extrapolate from the
// first pair. False when no pair [i, i + 1] holds p, for fewer than two samples, and for
// positions that are not finite; nothing is converted to an integer before that is known.
inline bool bilinearCell(double p, std::uint64_t n, std::uint64_t& i, double& f) {
    if (n < 2 || !(p > -1.0)) {
        return false;
    }
    const double last = static_cast<double>(n - 1);
    if (p < last) {
        i = static_cast<std::uint64_t>(std::max(0.0, std::trunc(p)));
    } else if (p < last + kLastSampleSnap) {
        i = n - 2;
    } else {
        return false;
    }
    f = p - static_cast<double>(i);
    return true;
}

// Fractions this close (in pixels) to 0 or 1 are taken as exactly there: an output pixel on a
// stored sample (to the rounding of the coordinate transform) is that sample, and a neighbour
// given no weight is neither used nor required to hold data, so a grid that matches the source
// keeps the data cells beside a hole or an edge.
inline constexpr double kWholeSampleSnap = 1e-6;

// The four weights of a bilinear sample at fractions (fx, fy), in the order (i, j), (i + 1, j),
// (i, j + 1), (i + 1, j + 1); fractions within kWholeSampleSnap of 0 or 1 snapped first.
struct BilinearWeights {
    double w[4];
};

inline double snapFraction(double f) {
    if (std::abs(f) < kWholeSampleSnap) {
        return 0;
    }
    if (std::abs(f - 1) < kWholeSampleSnap) {
        return 1;
    }
    return f;
}

inline BilinearWeights bilinearWeights(double fx, double fy) {
    fx = snapFraction(fx);
    fy = snapFraction(fy);
    return {{(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy}};
}

}  // namespace orb::internal
