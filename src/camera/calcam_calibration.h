#pragma once

// CalCam calibration files (".cal"): one camera in the CalCam parameter model, its fit to and
// from a Calibration, and the file text.
//
// The CalCam model maps a camera-frame point to pixel coordinates (x right, y down, the same
// pixels as Calibration::project): with w = 1/Z (0 when Z = 0), a = S F X w, b = S F Y w,
// r^2 = a^2 + b^2 and m = K1 r^2 + K2 r^4 + K3 r^6,
//   x = F X w + XP + a m + P2 (r^2 + 2a^2) + 2 P1 a b,
//   y = F Y w + YP + b m + P1 (r^2 + 2b^2) + 2 P2 a b + B1 b + B2 a.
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

// Number of fitted CalCam parameters: F, XP, YP, B1, B2, K1, K2, K3, P1, P2.
constexpr int kCalCamParameters = 10;

struct CalCamCalibration {
    std::uint64_t width = 0;   // image width, pixels
    std::uint64_t height = 0;  // image height, pixels
    double sensorWidth = 0;    // mm
    double sensorHeight = 0;   // mm
    double S = 0;              // scale of the coordinates the correction terms see
    double F = 0;              // focal length, pixels
    double XP = 0, YP = 0;     // principal point in pixel coordinates
    double B1 = 0, B2 = 0;     // affinity and un-orthogonality (act on y)
    double K1 = 0, K2 = 0, K3 = 0;
    double P1 = 0, P2 = 0;
};

// The CalCam model: pixel of a camera-frame point.
vector2<double> calcamProject(const CalCamCalibration& record, const vector3<double>& point);
// calcamProject of the sample's point minus its pixel.
vector2<double> calcamResidual(const CalCamCalibration& record, const CalibrationSample& sample);
// Derivatives of calcamResidual by the ten parameters in vector order: dx[i], dy[i].
void calcamDerivatives(const CalCamCalibration& record, const CalibrationSample& sample, double* dx,
                       double* dy);

// Fits the CalCam parameters to the calibration; the pixel size (mm) only sets the sensor size.
// Starts from F = f, XP = width/2 + cx, YP = height/2 + cy, S = 0.001. Returns false (the record
// holding the starting values) when the fit failed; such a record must not be written.
[[nodiscard]] bool convertToCalCam(CalCamCalibration& record, const Calibration& calibration,
                                   const vector2<double>& pixelSize);

// A frame calibration of the record's size fitted to the CalCam model on a 100 x 100 grid of rays.
Calibration convertFromCalCam(const CalCamCalibration& record);

// Writes the file text (25 decimals per parameter). Returns false when the stream failed.
[[nodiscard]] bool writeCalCamCalibration(const CalCamCalibration& record, std::ostream& out,
                                          const std::string& label);

// Reads the thirteen keys. Returns false and leaves the record unchanged when one is missing or
// the image size is not positive.
[[nodiscard]] bool readCalCamCalibration(CalCamCalibration& record, std::istream& in);

}  // namespace orb
