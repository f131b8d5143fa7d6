/*
 * Measures the scale of a transform and inverts 3x3 matrices, reporting degenerate input as 0
 * instead of throwing.
 */
#include "dense/building/transform_helpers.h"

#include <cmath>

#include "numeric/rotation.h"

namespace orb {

double transformScale(const Matrix4x4& transform) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            sum += transform(r, c) * transform(r, c);
        }
    }
    const double meanSquare = sum / 3;
    return meanSquare > 0 ? std::sqrt(meanSquare) : 0.0;
}

double inverse3x3(const Matrix3x3& m, Matrix3x3& out) {
    // Taken before invert3x3 writes out, so the returned value stays right when out is m.
    const double det = determinant3x3(m.m);
    if (det == 0.0 || !invert3x3(m.m, out.m)) {
        out = Matrix3x3();
        return 0;
    }
    return 1.0 / det;
}

}  // namespace orb
