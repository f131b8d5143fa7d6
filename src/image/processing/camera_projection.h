#pragma once

// Per-pixel camera geometry shared by the image warps: which rays a camera can see, where an ideal
// (distortion-free) pixel of a camera lands on its sensor, and the camera matrix of a calibration.
//
// Conventions are those of `Calibration` (camera/calibration.h): camera frame x right, y down, z
// along the view; pixel positions measured from the top-left image corner, so the pixel in column
// j and row i has its centre at (j + 0.5, i + 0.5); focal length and offsets in pixels.
//
// Threads: every function is pure and allocation-free, safe to call from parallel loops on one
// shared calibration. Fails: a ray or pixel the camera cannot see gives false, its output
// untouched.

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// The 3x3 camera matrix K = [[f + b1, b2, W/2 + cx], [0, f, H/2 + cy], [0, 0, 1]] (W, H the
// calibration's width and height) of the central types 0 to 3; the identity for every other type.
// K maps a normalised direction (x/z, y/z, 1) to its distortion-free pixel position.
Matrix3x3 cameraMatrix(const Calibration& calibration);

// The pixel where a camera sees the direction `ray` (camera frame, any length), written to
// `pixel`. Returns false, leaving `pixel` untouched, when the camera cannot see the ray:
// - central types 0 to 3: the ray does not point in front of the camera (z <= 0), so that rays
//   behind a camera give no data instead of a mirrored image;
// - any type: the ray or the projected pixel is not finite, or the type is unknown (above 7).
// Angular types 4 to 7 see every finite non-zero direction.
[[nodiscard]] bool projectVisibleRay(const Calibration& calibration, const vector3<double>& ray,
                                     vector2<double>& pixel);

// The viewing direction through `pixel` (camera frame; z = 1 for types 0 to 3, unit length for
// types 4 to 7), written to `ray`. Returns false, leaving `ray` untouched, when no ray of the
// camera meets that pixel: an unknown type or a degenerate focal length (zero direction), a
// non-finite direction, or (fisheye types) a pixel outside the image circle, whose direction
// would otherwise come back reflected through the centre. The test is that the direction projects
// back onto the pixel within kRayRoundTripTolerance.
[[nodiscard]] bool unprojectVisiblePixel(const Calibration& calibration,
                                         const vector2<double>& pixel, vector3<double>& ray);

// Largest distance in pixels between a pixel and the projection of its own unprojected ray that
// still counts as the same pixel. The inverse distortions converge to about 1e-9 pixel; a
// reflected ray misses by the diameter of the image circle.
constexpr double kRayRoundTripTolerance = 1e-3;

// The sensor position of an ideal pixel: `ideal` is a position in the calibration's
// distortion-free central-projection pixel grid (K times a normalised direction). For types 1 to 3
// the direction K^-1 ideal is carried through the camera's own lens model: the fisheye angle
// mapping for types 2 and 3, then the Brown terms (with their squared-radius limit) whatever the
// Brown flag says, then K. The additional-parameter correction is not applied. Every other type
// returns `ideal` itself. A degenerate calibration (f or f + b1 zero) gives non-finite values,
// which the samplers treat as outside the image.
vector2<double> sensorPositionOfIdealPixel(const Calibration& calibration,
                                           const vector2<double>& ideal);

// A copy of `calibration` with the Brown flag set and the additional-parameter correction off:
// the lens model sensorPositionOfIdealPixel uses. Per-pixel loops make it once per call and pass
// it in, so that the step needs no copy of its own.
Calibration idealToSensorLens(const Calibration& calibration);

// The sensor position of a pixel of the same camera with its Brown terms set to zero: for types 1
// to 3 the pixel's normalised offset K^-1 pixel (for fisheye types already in the fisheye's
// angle-mapped plane) gets the Brown terms (with their squared-radius limit, whatever the Brown
// flag says) and goes back through K; every other type returns `pixel` itself. This lines a photo
// up with images rendered from a copy of its calibration whose Brown coefficients are zero.
vector2<double> sensorPositionOfBrownFreePixel(const Calibration& calibration,
                                               const vector2<double>& pixel);

}  // namespace orb
