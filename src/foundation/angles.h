#pragma once

// Camera orientation angles (yaw/pitch/roll, omega/phi/kappa, phi/omega/kappa) in degrees and
// their rotation matrices.
//
// Threads: pure functions, safe on any thread. Fails: never.

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// Camera orientation angles in degrees and their rotation matrices. Rx, Ry, Rz are the
// right-handed axis rotations ([[1,0,0],[0,c,-s],[0,s,c]] and so on); matrices are row-major.
// None of these functions fail; out-of-range matrix entries are clamped where an arcsine needs it.

// (yaw, pitch, roll) -> Rz(-yaw) * Rx(pitch) * Ry(roll), the navigation convention (a
// camera-to-world rotation).
Matrix3x3 ypr2mat(const vector3<double>& yawPitchRoll);
// Inverse of ypr2mat: pitch in [-90, 90], yaw in [0, 360), roll in (-180, 180]. Beyond a pitch of
// about +-87.44 degrees (|m21| > 0.999) the roll is folded into the yaw and returned as 0.
vector3<double> mat2ypr(const Matrix3x3& m);

// (omega, phi, kappa) -> (Rx(omega) * Ry(phi) * Rz(kappa))^T, the photogrammetric convention (a
// world-to-camera rotation).
Matrix3x3 opk2mat(const vector3<double>& omegaPhiKappa);
// Inverse of opk2mat: phi in [-90, 90], omega and kappa in (-180, 180]. At |m20| >= 1 phi is +-90,
// omega 0 and kappa takes the whole remaining rotation.
vector3<double> mat2opk(const Matrix3x3& m);

// (phi, omega, kappa) -> (Ry(phi) * Rx(omega) * Rz(kappa))^T, the variant with phi as the primary
// rotation.
Matrix3x3 pok2mat(const vector3<double>& phiOmegaKappa);
// Inverse of pok2mat: omega in [-90, 90], phi and kappa in (-180, 180]. At |m21| >= 1 omega is
// -+90, phi 0 and kappa takes the whole remaining rotation.
vector3<double> mat2pok(const Matrix3x3& m);

}  // namespace orb
