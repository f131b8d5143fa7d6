#pragma once

// The intrinsic camera model: a `Calibration` maps points of a camera's own frame to pixels of its
// image and back, for every sensor type of the system.
//
// Conventions. Camera frame: x to the right, y downwards, z along the viewing direction.
// Pixel coordinates are continuous, u to the right and v downwards, with the origin at the
// top-left corner of the image, so the image centre is (width/2, height/2) and the pixel in
// column j and row i has its centre at (j + 0.5, i + 0.5). Normalised coordinates are x/z, y/z.
// Focal length, principal point offsets and the affinity terms are in pixels.
//
// Threads: every operation here is a pure function of the record and its arguments: no allocation,
// no shared state, safe to call from parallel loops. Nothing reports errors; degenerate input gives
// the defined values documented on each function.

#include <cstdint>

#include "foundation/vector.h"

namespace orb {

// The largest calibration file any reader takes: 16 MiB. The formats hold a few dozen values (a
// Z/I distortion grid a few thousand); a longer input is refused, not read to its end.
inline constexpr std::int64_t kMaxCalibrationFileBytes = 16 * 1024 * 1024;

struct ProjectionJacobian;

// Numbering of the adjustable calibration parameters, shared by the projection Jacobian, the fit
// mask of the bundle adjustment (bit n selects parameter n) and the parameter lists of calibration
// covariances.
enum CalibrationParameter : std::uint32_t {
    kParamF = 0,
    kParamCx = 1,
    kParamCy = 2,
    kParamB1 = 3,
    kParamB2 = 4,
    kParamK1 = 5,
    kParamK2 = 6,
    kParamK3 = 7,
    kParamK4 = 8,
    kParamP1 = 9,
    kParamP2 = 10,
    kParamP3 = 11,
    kParamP4 = 12,
    kParamS1 = 13,
    kParamS2 = 14,
    kParamA1 = 15,  // a1 ... a12 follow as 15 ... 26
    kParamA12 = 26,
};

// Number of adjustable calibration parameters (0 ... 26).
constexpr int kCalibrationParameterCount = 27;

// Squared normalised radius meaning "no limit": the default of `radiusLimit`.
constexpr double kNoRadiusLimit = 1e9;

// A camera calibration: sensor type, image size, focal length, principal point offset, affinity
// and non-orthogonality, Brown distortion (radial, decentering and the s1, s2 terms) with a radius
// limit, and the 12-term residual correction (Ebner model). A plain value, copied whole.
struct Calibration {
    // Sensor models. Any other stored value is tolerated: it projects every point to (0, 0) and
    // unprojects every pixel to (0, 0, 0).
    enum Type : std::uint32_t {
        ideal = 0,                   // pinhole; distortion and correction never applied
        frame = 1,                   // pinhole with lens distortion and residual correction
        fisheye = 2,                 // equidistant fisheye, then as frame
        equisolid_fisheye = 3,       // equisolid-angle fisheye, then as frame
        spherical = 4,               // equirectangular panorama about the y axis
        transverse_spherical = 5,    // equirectangular panorama with its poles on the x axis
        cylindrical = 6,             // cylinder about the y axis
        transverse_cylindrical = 7,  // cylinder about the x axis
    };

    Type type = frame;
    std::uint64_t width = 0;             // image width, pixels
    std::uint64_t height = 0;            // image height, pixels
    double f = 0;                        // focal length, pixels
    double cx = 0;                       // principal point x as an offset from width/2, pixels
    double cy = 0;                       // principal point y as an offset from height/2, pixels
    double b1 = 0;                       // affinity: added to f on the x axis
    double b2 = 0;                       // non-orthogonality: weight of normalised y in the x pixel
    bool hasDistortion = true;           // Brown terms applied (frame and fisheye types only)
    bool hasResidualCorrection = false;  // Ebner correction applied (frame and fisheye only)
    // Brown block (normalised units), read as a unit together with radiusLimit.
    double k1 = 0, k2 = 0, k3 = 0, k4 = 0;  // radial terms of r^2, r^4, r^6, r^8
    double p1 = 0, p2 = 0;                  // decentering terms
    double p3 = 0, p4 = 0;                  // decentering scale terms of r^2 and r^4
    double s1 = 0, s2 = 0;                  // terms proportional to r^2 added to x and to y
    // Squared normalised radius at which the distortion polynomial is frozen.
    double radiusLimit = kNoRadiusLimit;
    // Ebner block: base length (pixels) and the twelve coefficients.
    double residualBase = 0;
    double a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0;
    double a7 = 0, a8 = 0, a9 = 0, a10 = 0, a11 = 0, a12 = 0;

    // Pixel of a camera-frame point. Types 0 to 3 map a point with z exactly 0 to the principal
    // point (moved only by the Ebner model when it is on); points behind a frame camera are
    // reflected through the centre like any other. Beyond `radiusLimit` the distortion is frozen
    // at its value on the limit circle.
    vector2<double> project(const vector3<double>& point) const;

    // Viewing direction through a pixel: the exact inverse of what `project` applies (the Ebner
    // correction and the Brown terms are removed only when their flags are on; the radius limit
    // is honoured). Types 0 to 3 return a direction with z = 1; types 4 to 7 a unit vector (the
    // zero vector when shorter than 1e-20). Gives (0, 0, 0) for an unknown type or when f or
    // f + b1 is 0. Pixels that no point projects to (outside a fisheye's image circle) give
    // non-finite or reflected directions.
    vector3<double> unproject(const vector2<double>& pixel) const;

    // Reprojection residual: project(point) minus the measured pixel. For `spherical` the x
    // component is wrapped across the seam into [-pi f, pi f]. An unknown type gives -pixel.
    vector2<double> projectBounded(const vector3<double>& point,
                                   const vector2<double>& pixel) const;

    // Analytic derivatives of project(point) by the point and by the 27 calibration parameters;
    // see projection_derivatives.h. Writes only the pairs the type produces.
    void projectDerivatives(ProjectionJacobian& out, const vector3<double>& point) const;

    // The six derivatives of the projected pixel by the camera-frame point, as (du/dX, dv/dX,
    // du/dY, dv/dY, du/dZ, dv/dZ); `observed` is not used. The form camera resection uses.
    void projectDerivatives(double* out, const vector3<double>& point,
                            const vector2<double>& observed) const;

    // Angle in radians covered by one pixel at the image centre: 1/f, or 0 when f <= 0.
    double angularResolution() const;

    // Recomputes `radiusLimit` as the smallest positive root t of
    // 1 + 3 k1 t + 5 k2 t^2 + 7 k3 t^3 + 9 k4 t^4 (where the distorted radius stops growing), or
    // kNoRadiusLimit when there is none.
    void updateRadiusLimit();

    // The adjustable parameter with the given number (0 ... 26); nullptr for other numbers.
    double* parameter(std::uint32_t number);
    const double* parameter(std::uint32_t number) const;
};

// Viewing direction through a pixel of a `transverse_cylindrical` camera, whatever the record's
// type: with phi = (v - V0) / f and lambda = (u - U0 - b2 phi) / (f + b1) (U0 = width/2 + cx,
// V0 = height/2 + cy), the unit vector along (lambda, sin phi, cos phi): lambda is the offset
// along the cylinder's axis (x) in focal lengths, phi the angle about it from z towards y.
// Reads f, b1, b2, cx, cy, width and height only; flags and distortion blocks are ignored.
// Calibration::unproject gives exactly this for type 7. Fails: (0, 0, 0) when f or f + b1 is 0.
vector3<double> unprojectTransverseCylindrical(const Calibration& calibration,
                                               const vector2<double>& pixel);

// Brown distortion of a normalised point with the calibration's Brown block and radius limit.
// With t = x^2 + y^2 clamped to L = radiusLimit (sigma = L / t beyond it):
// x' = x + x K + (p1 (3x^2 + y^2) + 2 p2 x y) P sigma + s1 t, y' likewise, K = k1 t + ... + k4 t^4
// and P = 1 + p3 t + p4 t^2. Ignores the type and the flags.
vector2<double> distortBrown(const Calibration& calibration, const vector2<double>& point);

// Inverse of distortBrown (radius limit included): the normalised point whose distortion is
// `distorted`, by Newton iteration to full precision. Ignores the type and the flags. When the
// distortion folds over (no unique inverse) the best point found is returned.
vector2<double> undistortBrown(const Calibration& calibration, const vector2<double>& distorted);

// Ebner residual correction of a pixel offset (du, dv) from the principal point. With
// B = (2/3) residualBase^2, k = du^2 - B, l = dv^2 - B:
// du' = du + a1 du + a2 dv - 2 a3 k + a4 du dv + a5 l + a7 du l + a9 dv k + a11 k l,
// dv' = dv - a1 dv + a2 du + a3 du dv - 2 a4 l + a6 k + a8 dv k + a10 du l + a12 k l.
vector2<double> distortPolynomial(const Calibration& calibration, const vector2<double>& offset);

// Inverse of distortPolynomial by Newton iteration: the offset whose correction is `corrected`.
vector2<double> undistortPolynomial(const Calibration& calibration,
                                    const vector2<double>& corrected);

// The calibration of the image reduced by the factor `factor` (at least 1) to width x height:
// f, b1, b2 and the residual base divided by the factor, the principal point moved so that every
// point projects to its full-resolution pixel position (measured from the image corner) divided
// by the factor, the residual terms scaled to match; the Brown terms stay.
Calibration reducedCalibration(const Calibration& calibration, double factor, std::uint64_t width,
                               std::uint64_t height);

}  // namespace orb
