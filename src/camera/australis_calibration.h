#pragma once

// Australis camera parameter reports: the ten-parameter Australis lens model, its fit to and
// from a Calibration, and the fixed-layout text report (with standard errors).
//
// The Australis image frame has its origin at the image centre, x to the right and y upwards, in
// millimetres. For a pixel (u, v): x = (u - H/2) PH - XP, y = -(v - V/2) PV - YP, and the
// corrected point (x + dx, y + dy) satisfies x + dx = C X/Z, y + dy = -C Y/Z with
// dx = x (K1 r^2 + K2 r^4 + K3 r^6) + P1 (r^2 + 2x^2) + 2 P2 x y + B1 x + B2 y and
// dy = y (K1 r^2 + K2 r^4 + K3 r^6) + P2 (r^2 + 2y^2) + 2 P1 x y.
//
// Threads: no shared state; the conversions fit on the calling thread and report through the log,
// so any number may run at once on different records.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "camera/calibration_fit.h"
#include "numeric/dynamic_matrix.h"

namespace orb {

// Number of fitted Australis parameters: C, XP, YP, K1, K2, K3, P1, P2, B1, B2.
constexpr int kAustralisParameters = 10;

// One Australis camera. Every field is zero until set.
struct AustralisCalibration {
    std::int64_t H = 0;             // image width, pixels
    std::int64_t V = 0;             // image height, pixels
    double PH = 0;                  // pixel width, mm
    double PV = 0;                  // pixel height, mm
    double C = 0;                   // principal distance, mm
    double XP = 0, YP = 0;          // principal point offset from the centre, mm (y upwards)
    double K1 = 0, K2 = 0, K3 = 0;  // radial terms (mm^-2, mm^-4, mm^-6)
    double P1 = 0, P2 = 0;          // decentering terms (mm^-1)
    double B1 = 0, B2 = 0;          // affinity and non-orthogonality
    // Standard errors of C, XP, YP, K1, K2, K3, P1, P2, B1, B2.
    double stdError[kAustralisParameters] = {};
};

// Residual (mm) of a sample: (C X g - (x + dx), -C Y g - (y + dy)) with g = 1/Z (0 when Z = 0).
vector2<double> australisResidual(const AustralisCalibration& record,
                                  const CalibrationSample& sample);

// Camera-frame ray of a pixel: ((x + dx)/C, -(y + dy)/C, 1).
vector3<double> australisPixelToRay(const AustralisCalibration& record,
                                    const vector2<double>& pixel);

// Derivatives of australisResidual: 13 pairs (d rx, d ry) by C, XP, YP, K1, K2, K3, P1, P2, B1,
// B2, then by the point's X, Y, Z.
void australisDerivatives(vector2<double>* out, const AustralisCalibration& record,
                          const CalibrationSample& sample);

// Fits the Australis parameters to the calibration (100 x 100 conversion grid) with the given
// pixel size (mm), starting from C = f PV and every other parameter 0. When the covariance lists
// parameters, also sets stdError from it. Returns false (the record holding the starting values,
// the report printed) when the fit failed; such a record must not be written.
// Throws std::invalid_argument("wrong matrix dimensions"), before the record is touched, when the
// covariance lists p parameters but its matrix does not hold p x p values.
[[nodiscard]] bool convertToAustralis(AustralisCalibration& record, const Calibration& calibration,
                                      const vector2<double>& pixelSize,
                                      const CalibrationCovariance& covariance);

// A frame calibration of the record's size fitted to the Australis model's 100 x 100 pixel grid.
Calibration& convertFromAustralis(Calibration& calibration, const AustralisCalibration& record);

// Writes the camera parameter report (line feeds, the stream's classic formatting). The label's
// spaces become underscores. Returns false when the stream failed.
[[nodiscard]] bool writeAustralisCalibration(const AustralisCalibration& record, std::ostream& out,
                                             const std::string& label);

// Reads H, V, PH, PV and the final values of the ten parameters from a report. Returns false and
// leaves the record unchanged when a key is missing or the image size is not positive.
[[nodiscard]] bool readAustralisCalibration(AustralisCalibration& record, std::istream& in);

// Product of two matrices. Throws std::invalid_argument("wrong matrix dimensions") when the left
// operand's column count differs from the right operand's row count.
DynamicMatrix multiplyMatrices(const DynamicMatrix& a, const DynamicMatrix& b);

}  // namespace orb
