#pragma once

// Orbisculp.Utils: a namespace of class methods, the conversions between rotation matrices and
// camera angles in degrees (foundation/angles.h):
//   ypr2mat(angles)  (yaw, pitch, roll) -> the camera-to-world rotation, a 3 x 3 Matrix
//   mat2ypr(R)       the inverse: yaw in [0, 360), pitch in [-90, 90], roll in (-180, 180]
//   opk2mat(angles)  (omega, phi, kappa) -> the world-to-camera rotation
//   mat2opk(R)       the inverse
// Angles are a Vector or any sequence of three numbers; R must be a 3 x 3 Matrix. The module
// holds one instance as its attribute `utils`; the methods work the same on the type.
//
// Threads: with the interpreter lock held; no state. Fails: TypeError "expected 3 component
// vector" / "expected 3x3 Matrix object".

#include <Python.h>

namespace orb {

class PyUtils {
  public:
    static PyTypeObject* type();
};

}  // namespace orb
