#pragma once

// Camera files of other programs that carry the aligned cameras' exterior orientation, written
// only: CHAN channel lines (animation packages; one line per camera with position, three angles
// in a chosen rotation order and the vertical angle of view), the boujou text export, and the
// photogrammetric PATB, OPK (omega, phi, kappa), BINGO ("ORIA" records, angles in gon) and
// AeroSys lists.
//
// Cameras: the aligned cameras of the chunk's current frame in ascending key order (BINGO: the
// chunk's aligned cameras). A camera's rotation R (its transform's 3x3 block, columns normalised)
// and centre c are carried into output coordinates by the transform when one is given
// (R := localRotation(c) R, c := transformPoint(c)); null writes chunk coordinates.
//
// Labels are written as they are, except that tabs and line ends in them become spaces: in these
// tab- and line-separated files they would split a record.
//
// Threads: the caller's. Fails: by result, false when nothing can be written (as each says) and
// when the stream fails while writing.

#include <cstdint>
#include <iosfwd>

namespace orb {

class Chunk;
class CoordinateTransform;

// CHAN rotation orders: the axis applied first comes first ("xyz": R' = Rz Ry Rx).
enum class ChanRotationOrder : std::int32_t {
    XYZ = 0,
    XZY = 1,
    YXZ = 2,
    YZX = 3,
    ZXY = 4,
    ZYX = 5
};

// One line per aligned camera: frame number from 1, centre X Y Z, the angles about x, y and z in
// degrees such that R D (D = diag(1, -1, -1): the CHAN camera looks along -z, y up) is the
// product of the order, and the vertical angle of view 2 atan(H / 2f) in degrees; numbers in the
// shortest form that reads back exactly. Fails: false, nothing written, for a missing chunk or
// frame, or an order outside 0 to 5 when there is a camera to write.
[[nodiscard]] bool exportCamerasChan(const Chunk* chunk, const CoordinateTransform* transform,
                                     std::ostream& out, std::int32_t rotationOrder);

// The boujou text export: its header, one line per aligned camera with the rotation R' = D R^T
// (rows), the translation -R' c and the focal length in pixels, tab-separated in scientific
// notation with 16 decimals, then the valid tie points (not at infinity) with `precision`
// decimals. Fails: false, nothing written, for a missing chunk or frame or a precision outside
// 0 to 17.
[[nodiscard]] bool exportCamerasBoujou(const Chunk* chunk, const CoordinateTransform* transform,
                                       std::ostream& out, int precision);

// PATB: per camera "label 1 X Y Z", "r11 r12 r13 r21 r22", "r23 r31 r32 r33" (tab-separated,
// fixed with 16 decimals), r = (R D)^T from output into image coordinates. OPK: a count line, a
// column line, then label, X, Y, Z, omega, phi, kappa (degrees) and r row by row. AeroSys:
// label, omega, phi, kappa, X, Y, Z. Fails: false, nothing written, for a missing chunk or frame
// or a frame without aligned cameras.
[[nodiscard]] bool exportCamerasPatb(const Chunk* chunk, const CoordinateTransform* transform,
                                     std::ostream& out);
[[nodiscard]] bool exportCamerasOpk(const Chunk* chunk, const CoordinateTransform* transform,
                                    std::ostream& out);
[[nodiscard]] bool exportCamerasAerosys(const Chunk* chunk, const CoordinateTransform* transform,
                                        std::ostream& out);
// The decimals of a BINGO height, and of a position in metres: a millimetre.
inline constexpr int kBingoMetreDecimals = 3;

// BINGO: a header line, then one "ORIA" record per aligned camera with a sensor: photo id (the
// label with spaces as "_", or "C" and the zero-padded key when longer than 16), easting,
// northing, height, phi, omega, kappa in gon (4 decimals), sensor id (likewise with "S"), in
// columns of minimum widths 4, 16, 14, 14, 11, 10, 10, 10, 16. The height has 3 decimals;
// easting and northing `planeDecimals` (more than 3 for units coarser than a metre, such as
// degrees), fewer where a value of the column would leave no blank before it in its 14 columns,
// never fewer than 3 (a value too long even then is written whole and shifts the rest of its
// line). Fails: false, nothing written, for a missing chunk or one without aligned cameras.
[[nodiscard]] bool exportCamerasBingo(const Chunk* chunk, const CoordinateTransform* transform,
                                      std::ostream& out, int planeDecimals = kBingoMetreDecimals);

}  // namespace orb
