#pragma once

// Fitting a Calibration to sample pairs of camera-frame points and pixels, and the sampling grids
// on which calibrations are exchanged with other programs' lens models (export fits the foreign
// model to samples of our calibration; import fits a Calibration to samples of the foreign model).
//
// Fits report through the log ("lm optimize: ..." progress of the solver, then the mean and maximum
// error) and run on the calling thread. Threads: no shared state, so fits of different records may
// run at once.

#include <cstdint>
#include <functional>
#include <vector>

#include "camera/calibration.h"
#include "foundation/vector.h"
#include "numeric/levenberg_marquardt.h"

namespace orb {

// One sample pair: a camera-frame point (X, Y, Z) and the pixel (u, v) that belongs to it.
struct CalibrationSample {
    double X = 0, Y = 0, Z = 0;
    double u = 0, v = 0;
};

// Slope and intercept of a straight line y = slope x + intercept.
struct LineFit {
    double slope = 0;
    double intercept = 0;
};

// Number of parameters fitCalibration adjusts: f, cx, cy, b1, b2, k1, k2, k3, k4, p1, p2.
constexpr int kFitCalibrationParameters = 11;
// Samples per side of the conversion grids (100 x 100 samples).
constexpr int kConversionGridSize = 100;
// Solver attempt limit of every calibration fit.
constexpr int kCalibrationFitTrials = 30;

// Least-squares straight line through the points. Fewer than two distinct x values give
// non-finite results.
LineFit fitLine(const std::vector<vector2<double>>& points);

// Fits f, cx, cy, b1, b2, k1 ... k4, p1, p2 of `calibration` to the samples, keeping its type,
// size and b2 as the starting value of b2, and its flags and Ebner block for the error report.
// Starts from straight-line fits of u against X/Z and v against Y/Z, then runs Levenberg-Marquardt
// (analytic Jacobian, at most 30 trials). On return p3, p4, s1, s2 are 0 and radiusLimit is 1e9.
// Prints "Calibration initialized, mean error = ... pix, max error = ... pix" on success. Returns
// false (with "Calibration initialization failed" printed, and the calibration holding the line
// fit) when the solver fails; returns false without fitting when there are no samples or the
// samples do not determine the line fits (then the calibration is unchanged).
[[nodiscard]] bool fitCalibration(Calibration& calibration,
                                  const std::vector<CalibrationSample>& samples);

// Context of the fitCalibration callbacks.
struct CalibrationFitContext {
    Calibration::Type type = Calibration::frame;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    const std::vector<CalibrationSample>* samples = nullptr;
};

// Residual callback of fitCalibration: the two components of projectBounded of each sample with
// the trial parameters (distortion on, no Ebner model, no radius limit). Returns 0.
int fitCalibrationResiduals(const LMProblem& problem, const double* parameters, double* out);
// Jacobian callback of fitCalibration: the pairs of parameters 0 ... 10 of projectDerivatives,
// one row per residual. Returns 0.
int fitCalibrationJacobian(const LMProblem& problem, const double* parameters, double* out,
                           int jacobianByRows);

// The 100 x 100 samples on which a calibration is exported: for rows j and columns i in 0 ... 99,
// the point (((i/99 - 0.5) width - cx)/f, ((j/99 - 0.5) height - cy)/f, 1) and its projection.
std::vector<CalibrationSample> conversionGridSamples(const Calibration& calibration);

// The 100 x 100 samples on which a foreign model is imported: pixels (i W / 99, j H / 99) for rows
// j and columns i in 0 ... 99 (the products formed in integers), each with the ray pixelToRay
// gives.
std::vector<CalibrationSample> pixelGridSamples(
    std::uint64_t width, std::uint64_t height,
    const std::function<vector3<double>(const vector2<double>&)>& pixelToRay);

// Resets a calibration for a conversion from a foreign model: a frame calibration of the given
// size with distortion on, no Ebner model, every coefficient 0 and no radius limit.
void resetForConversion(Calibration& calibration, std::uint64_t width, std::uint64_t height);

// The pixel size (mm, both axes) that gives an image of this size the 43.27 mm diagonal of a
// 36 x 24 mm frame: sqrt(1872 / (width^2 + height^2)). Used when a sensor has no pixel size.
double defaultPixelSize(std::uint64_t width, std::uint64_t height);

}  // namespace orb
