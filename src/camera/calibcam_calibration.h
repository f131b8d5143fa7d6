#pragma once

// 3DM CalibCam camera parameter reports: the CalibCam lens model, its fit to and from a
// Calibration, and the report text.
//
// The CalibCam model maps a camera-frame point to pixels of Calibration::project: with w = 1/Z
// (0 when Z = 0), x = C X w, y = -C Y w (mm, y upwards), r^2 = x^2 + y^2,
// g = K1 r^2 + K2 r^4 + K3 r^6 + K4 r^8,
//   dx = x g + P1 (r^2 + 2x^2) + 2 P2 x y + B1 x + B2 y,  dy = y g + P2 (r^2 + 2y^2) + 2 P1 x y,
//   u = (width + 1)/2 + (XP + x - dx)/pixelWidth,  v = (height - 1)/2 - (YP + y - dy)/pixelHeight.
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

// Number of fitted parameters: C, XP, YP, K1, K2, K3, K4, P1, P2, B1, B2.
constexpr int kCalibCamParameters = 11;

struct CalibCamCalibration {
    std::uint64_t width = 0;   // image width, pixels
    std::uint64_t height = 0;  // image height, pixels
    double pixelWidth = 0;     // mm
    double pixelHeight = 0;    // mm
    double C = 0;              // principal distance, mm
    double XP = 0, YP = 0;     // principal point offset from the centre, mm (y upwards)
    double K1 = 0, K2 = 0, K3 = 0, K4 = 0;
    double P1 = 0, P2 = 0;
    double B1 = 0, B2 = 0;
};

// The CalibCam model: pixel of a camera-frame point.
vector2<double> calibcamProject(const CalibCamCalibration& record, const vector3<double>& point);
// calibcamProject of the sample's point minus its pixel.
vector2<double> calibcamResidual(const CalibCamCalibration& record,
                                 const CalibrationSample& sample);
// Derivatives of calibcamResidual by the eleven parameters in vector order: du[i], dv[i].
void calibcamDerivatives(const CalibCamCalibration& record, const CalibrationSample& sample,
                         double* du, double* dv);

// Fits the CalibCam parameters to the calibration with the given pixel size (mm), starting from
// C = f pixelHeight and every other parameter 0. Returns false (the record holding the starting
// values) when the fit failed; such a record must not be written.
[[nodiscard]] bool convertToCalibCam(CalibCamCalibration& record, const Calibration& calibration,
                                     const vector2<double>& pixelSize);

// A frame calibration of the record's size fitted to the model on a 100 x 100 grid of rays.
Calibration convertFromCalibCam(const CalibCamCalibration& record);

// Writes the report. The label's spaces become underscores. Returns false when the stream failed.
[[nodiscard]] bool writeCalibCamCalibration(const CalibCamCalibration& record, std::ostream& out,
                                            const std::string& label);

// Reads the thirteen keys. Returns false and leaves the record unchanged when one is missing or
// the image size is not positive.
[[nodiscard]] bool readCalibCamCalibration(CalibCamCalibration& record, std::istream& in);

}  // namespace orb
