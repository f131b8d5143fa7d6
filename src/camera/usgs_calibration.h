#pragma once

// USGS camera calibration texts: "Key: value" lines of the USGS lens model and its fit to and
// from a Calibration.
//
// The USGS model, for a pixel (u, v) (pixels of Calibration::project): x = (u - width/2) PW - XP,
// y = (height/2 - v) PH - YP (mm from the principal point, y upwards), r^2 = x^2 + y^2,
// d = K0 + K1 r^2 + K2 r^4 + K3 r^6 + K4 r^8, s = 1 + P3 r^2 + P4 r^4,
//   x' = x + x d + (P1 (r^2 + 2x^2) + 2 P2 x y) s,  y' = y + y d + (2 P1 x y + P2 (r^2 + 2y^2)) s,
// and (x', y') equals F (X/Z, -Y/Z) for the pixel's ray.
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

// Number of fitted parameters: F, XP, YP, K1, K2, K3, K4, P1, P2, P3, P4.
constexpr int kUsgsParameters = 11;

struct UsgsCalibration {
    std::uint64_t width = 0;   // image width, pixels
    std::uint64_t height = 0;  // image height, pixels
    double PW = 0;             // pixel width, mm
    double PH = 0;             // pixel height, mm
    double F = 0;              // focal length, mm
    double XP = 0, YP = 0;     // principal point offset from the centre, mm (y upwards)
    double K0 = 0, K1 = 0, K2 = 0, K3 = 0, K4 = 0;
    double P1 = 0, P2 = 0, P3 = 0, P4 = 0;
};

// Residual (mm) of a sample: (F X w - x', -F Y w - y') with w = 1/Z (0 when Z = 0).
vector2<double> usgsResidual(const UsgsCalibration& record, const CalibrationSample& sample);
// Camera-frame ray of a pixel: (x'/F, -y'/F, 1).
vector3<double> usgsPixelToRay(const UsgsCalibration& record, const vector2<double>& pixel);
// Derivatives of usgsResidual by the eleven parameters in vector order: dx[i], dy[i].
void usgsDerivatives(const UsgsCalibration& record, const CalibrationSample& sample, double* dx,
                     double* dy);

// Fits the USGS parameters to the calibration with the given pixel size (mm), starting from
// F = f PH and every other parameter 0 (K0 stays 0). Returns false (the record holding the
// starting values) when the fit failed; such a record must not be written.
[[nodiscard]] bool convertToUsgs(UsgsCalibration& record, const Calibration& calibration,
                                 const vector2<double>& pixelSize);

// A frame calibration of the record's size fitted to the model's 100 x 100 pixel grid.
Calibration& convertFromUsgs(Calibration& calibration, const UsgsCalibration& record);

// Writes the eighteen lines; the label's spaces become underscores. Returns false when the stream
// failed.
[[nodiscard]] bool writeUsgsCalibration(const UsgsCalibration& record, std::ostream& out,
                                        const std::string& label);

// Reads "Key: value" lines. Returns false and leaves the record unchanged when the stream is failed
// on entry, one of Width, Height, PW, PH, F is missing, or the image size is not positive; other
// absent keys read as 0.
[[nodiscard]] bool readUsgsCalibration(UsgsCalibration& record, std::istream& in);

}  // namespace orb
