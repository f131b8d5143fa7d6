#pragma once

// Test support: a similarity transform [s * ypr2mat(ypr) | t] built independently of the code
// under test.

#include "foundation/angles.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb::testing {

inline Matrix4x4 similarity(const vector3<double>& ypr, double s, const vector3<double>& t) {
    const Matrix3x3 r = ypr2mat(ypr);
    Matrix4x4 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = s * r(i, j);
        }
        m(i, 3) = t[i];
    }
    m(3, 3) = 1;
    return m;
}

}  // namespace orb::testing
