#pragma once

// Inpho camera descriptions: a text file of "$" records with the interior orientation and a
// polynomial distortion model; its fit to and from a Calibration.
//
// The Inpho model, for a pixel (u, v) (pixels of Calibration::project): image coordinates in mm,
// y downwards inside the record, y = (v - originY)/scaleY, x = (u - originX - skew y)/scaleX,
// r^2 = x^2 + y^2, R = radial[0] + radial[1] r^2 + ... + radial[7] r^14, T = 1 + P3 r^2 + P4 r^4
// (P1 ... P4 = decentre[0 ... 3]),
//   dx = x R + T (P1 (2x^2 + r^2) + 2 P2 x y),  dy = y R + T (2 P1 x y + P2 (2y^2 + r^2)),
// and the corrected point (x - dx, y - dy) equals focalLength (X/Z, Y/Z) for the pixel's ray.
// The file states y upwards; the writer and the reader make every sign change between the two.
//
// Threads: no shared state; the conversions fit on the calling thread and report through the log,
// so any number may run at once on different records.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "camera/calibration.h"
#include "camera/calibration_fit.h"

namespace orb {

// Number of fitted parameters: scaleX, scaleY, originX, originY, radial[1 ... 4], decentre[0],
// decentre[1].
constexpr int kInphoParameters = 10;

struct InphoCalibration {
    std::uint64_t columns = 0;  // image width, pixels
    std::uint64_t rows = 0;     // image height, pixels
    double focalLength = 0;     // mm
    double scaleX = 0;          // pixels per mm along x
    double scaleY = 0;          // pixels per mm along y (downwards)
    double originX = 0;         // column of the principal point, pixels
    double originY = 0;         // row of the principal point, pixels
    double skew = 0;            // columns per mm of downward y
    double radial[8] = {};      // coefficients of r^0, r^2, ..., r^14 (r in mm)
    double decentre[4] = {};    // P1, P2, P3, P4
};

// Residual (mm) of a sample: focalLength (X/Z, Y/Z) - (x - dx, y - dy); 1/Z is 0 when Z = 0.
vector2<double> inphoResidual(const InphoCalibration& record, const CalibrationSample& sample);
// Camera-frame ray of a pixel: ((x - dx)/focalLength, (y - dy)/focalLength, 1).
vector3<double> inphoPixelToRay(const InphoCalibration& record, const vector2<double>& pixel);
// Derivatives of inphoResidual by the ten parameters in vector order: dx[i], dy[i].
void inphoDerivatives(const InphoCalibration& record, const CalibrationSample& sample, double* dx,
                      double* dy);

// Fits the Inpho parameters to the calibration. Only the pixel height (mm) is used: the focal
// length is f times it and the scales start at its inverse; skew stays 0. Returns false (the
// record holding the starting values) when the fit failed; such a record must not be written.
[[nodiscard]] bool convertToInpho(InphoCalibration& record, const Calibration& calibration,
                                  const vector2<double>& pixelSize);

// A frame calibration of the record's size fitted to the model's 100 x 100 pixel grid.
Calibration& convertFromInpho(Calibration& calibration, const InphoCalibration& record);

// Writes the camera block; the label's spaces become underscores in "$TYPE". Returns false when
// the stream failed.
[[nodiscard]] bool writeInphoCalibration(const InphoCalibration& record, std::ostream& out,
                                         const std::string& label);

// Reads a camera block (any line endings, tabs, colons glued to record names). Returns false,
// with the reason in the log and the record unchanged, when a required record is missing,
// a coefficient record has the wrong size or the image size is not positive; false without a
// message when the stream is failed on entry.
[[nodiscard]] bool readInphoCalibration(InphoCalibration& record, std::istream& in);

}  // namespace orb
