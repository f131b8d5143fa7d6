#pragma once

// Analytic derivatives of Calibration::project, and of its Brown distortion and Ebner correction
// steps. Everything works on fixed-size records on the caller's stack and allocates nothing.
//
// Threads: pure functions, safe on any thread.

#include "camera/calibration.h"
#include "foundation/vector.h"

namespace orb {

// Pair index of a point coordinate (X, Y, Z) in a ProjectionJacobian.
constexpr int kJacobianPointX = 0;
constexpr int kJacobianPointY = 1;
constexpr int kJacobianPointZ = 2;
// Number of pairs in a ProjectionJacobian: the point's X, Y, Z, then the 27 parameters.
constexpr int kProjectionJacobianPairs = 30;

// Pair index of calibration parameter number n (CalibrationParameter) in a ProjectionJacobian.
constexpr int jacobianPairOfParameter(int n) {
    return 3 + n;
}

// Derivatives of the projected pixel: pairs[q] = (du/dq, dv/dq) for q = the camera-frame point's
// X, Y, Z (pairs 0, 1, 2), then calibration parameter n at pair 3 + n.
struct ProjectionJacobian {
    vector2<double> pairs[kProjectionJacobianPairs];
};

// Derivatives of the distorted normalised point (x', y'): block[0] = (dx'/dx, dy'/dx),
// block[1] = (dx'/dy, dy'/dy), then coefficients[c] = (dx'/dc, dy'/dc) for c = k1, k2, k3, k4,
// p1, p2, p3, p4, s1, s2.
struct DistortionDerivatives {
    vector2<double> block[2];
    vector2<double> coefficients[10];
};

// Derivatives of the corrected offset (du', dv') of the Ebner model: block[0] = by du,
// block[1] = by dv, then coefficients[i] for a1 ... a12 (pixels).
struct EbnerDerivatives {
    vector2<double> block[2];
    vector2<double> coefficients[12];
};

// Derivatives of distortBrown at the normalised point (x, y), evaluated at t = x^2 + y^2 without
// the radius clamp. In the 2 x 2 block the radial factor 1 + k1 t + ... + k4 t^4 is held at 0.5
// or above, which keeps adjustment steps sane where the radial polynomial collapses; the
// coefficient pairs are exact.
void distortionDerivatives(DistortionDerivatives& out, const Calibration& calibration,
                           const vector2<double>& point);

// Derivatives of distortPolynomial at the pixel offset (du, dv) from the principal point.
void ebnerDerivatives(EbnerDerivatives& out, const Calibration& calibration,
                      const vector2<double>& offset);

}  // namespace orb
