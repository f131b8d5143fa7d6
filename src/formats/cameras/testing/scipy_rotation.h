#pragma once

// Test support: SciPy's Rotation as the oracle of the yaw, pitch and roll convention of camera
// references (yaw clockwise about the up axis, then pitch about the turned x axis, then roll
// about the turned y axis: SciPy's intrinsic "ZXY" sequence with the yaw negated).

#include <array>
#include <string>
#include <vector>

namespace orb::testing {

// Whether /usr/bin/python3 (or python3) imports scipy.
bool scipyAvailable();
// Row-major rotation matrices of the given (yaw, pitch, roll) triples in degrees, computed by
// SciPy. Fails: std::runtime_error when the interpreter cannot run or answers otherwise.
std::vector<std::array<double, 9>> scipyYawPitchRollMatrices(
    const std::vector<std::array<double, 3>>& angles);

// Row-major matrices of SciPy's Rotation.from_euler(sequence, angles, degrees=True) for each
// triple (an upper-case sequence is intrinsic: "ZYX" gives Rz(a) Ry(b) Rx(c)). Fails as above.
std::vector<std::array<double, 9>> scipyEulerMatrices(
    const std::string& sequence, const std::vector<std::array<double, 3>>& angles);

// SciPy's rotation vectors (axis times angle, radians) of row-major rotation matrices.
std::vector<std::array<double, 3>> scipyRotationVectors(
    const std::vector<std::array<double, 9>>& matrices);

}  // namespace orb::testing
