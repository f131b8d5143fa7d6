#pragma once

// The scaling step shared by the normalised direct linear transforms (planar homography, 3D
// projective transform): the centroid and mean absolute deviation per axis of the selected
// points. Header-only.

#include <cmath>
#include <cstddef>

namespace orb {

// p holds n points of D consecutive doubles; a null mask selects every point, otherwise the
// points with non-zero entries, m of them (m > 0). Writes the mean c[k] and the mean absolute
// deviation s[k] of each axis k < D. Returns false when some s[k] is not positive (no spread along
// that axis, or NaN): the normalisation would divide by zero.
template <int D>
[[nodiscard]] bool centroidAndMeanDeviation(const double* p, std::size_t n,
                                            const unsigned char* mask, std::size_t m, double* c,
                                            double* s) {
    for (int k = 0; k < D; ++k) {
        c[k] = s[k] = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask || mask[i]) {
            for (int k = 0; k < D; ++k) {
                c[k] += p[D * i + k];
            }
        }
    }
    for (int k = 0; k < D; ++k) {
        c[k] /= static_cast<double>(m);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask || mask[i]) {
            for (int k = 0; k < D; ++k) {
                s[k] += std::fabs(p[D * i + k] - c[k]);
            }
        }
    }
    for (int k = 0; k < D; ++k) {
        s[k] /= static_cast<double>(m);
        if (!(s[k] > 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
