/*
 * Fits a Calibration to pairs of camera-frame points and pixels in two stages: straight-line fits
 * give starting values, then Levenberg-Marquardt refines eleven parameters. The solver reaches the
 * samples through a context pointer, and its two callbacks rebuild a trial Calibration from the
 * parameter array on each call, so the caller's record is untouched while it runs. The grid
 * functions supply samples, either by projecting through a Calibration or by asking a foreign
 * model for rays. Type, image size and the starting b2 come from the caller's record and must be
 * set before the fit; resetForConversion does this for a frame camera.
 */
#include "camera/calibration_fit.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "camera/projection_derivatives.h"
#include "foundation/log.h"

namespace orb {

namespace {

// Diagonal of the 36 x 24 mm frame, squared (mm^2).
constexpr double kFullFrameDiagonal2 = 1872;

// The trial calibration of the fit callbacks.
Calibration trialCalibration(const CalibrationFitContext& context, const double* p) {
    // Starts from the defaults, so p3, p4, s1 and s2, which are not fitted, stay 0 in every trial.
    Calibration c;
    c.type = context.type;
    c.width = context.width;
    c.height = context.height;
    c.hasDistortion = true;
    c.hasResidualCorrection = false;
    c.radiusLimit = kNoRadiusLimit;
    // The array index is the CalibrationParameter number. This relies on the enum numbering f to
    // p2 as 0 to 10 without a gap.
    for (int n = 0; n < kFitCalibrationParameters; ++n) {
        *c.parameter(n) = p[n];
    }
    return c;
}

}  // namespace

LineFit fitLine(const std::vector<vector2<double>>& points) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const vector2<double>& p : points) {
        sx += p.x;
        sy += p.y;
        sxx += p.x * p.x;
        sxy += p.x * p.y;
    }
    const double n = static_cast<double>(points.size());
    // This is 0 when all x are equal or there are no points; the divisions then give infinity or
    // NaN, which fitCalibration tests for. For (0, 1) and (1, 3), d = 2 * 1 - 1 = 1, the slope is
    // 2 * 3 - 1 * 4 = 2 and the intercept 4 * 1 - 1 * 3 = 1.
    const double d = n * sxx - sx * sx;
    return {(n * sxy - sx * sy) / d, (sy * sxx - sx * sxy) / d};
}

int fitCalibrationResiduals(const LMProblem& problem, const double* parameters, double* out) {
    const auto& context = *static_cast<const CalibrationFitContext*>(problem.context);
    const Calibration c = trialCalibration(context, parameters);
    const std::vector<CalibrationSample>& samples = *context.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CalibrationSample& s = samples[i];
        // For a spherical camera the bounded form wraps x, so a point just across the seam counts
        // as a small error and not as nearly a full image width.
        const vector2<double> r = c.projectBounded({s.X, s.Y, s.Z}, {s.u, s.v});
        out[2 * i] = r.x;
        out[2 * i + 1] = r.y;
    }
    return 0;
}

// The measured pixel is a constant in each residual, so the derivatives of the projection alone
// are those of the residual. Row order must match fitCalibrationResiduals: x of sample i in row
// 2i, y in row 2i + 1.
int fitCalibrationJacobian(const LMProblem& problem, const double* parameters, double* out,
                           int jacobianByRows) {
    const auto& context = *static_cast<const CalibrationFitContext*>(problem.context);
    const Calibration c = trialCalibration(context, parameters);
    const std::vector<CalibrationSample>& samples = *context.samples;
    const std::size_t rows = 2 * samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CalibrationSample& s = samples[i];
        // Zeroed because projectDerivatives writes only the pairs the camera type produces; the
        // rest must read as zero derivatives.
        ProjectionJacobian J{};
        c.projectDerivatives(J, {s.X, s.Y, s.Z});
        for (int n = 0; n < kFitCalibrationParameters; ++n) {
            const vector2<double>& d = J.pairs[jacobianPairOfParameter(n)];
            if (jacobianByRows) {
                // Sample 1, parameter 2 goes to 2 * 11 + 2 = 24 for x and 3 * 11 + 2 = 35 for y.
                out[(2 * i) * kFitCalibrationParameters + n] = d.x;
                out[(2 * i + 1) * kFitCalibrationParameters + n] = d.y;
            } else {
                // By columns, with 10 samples (20 rows), the same entries go to 2 * 20 + 2 = 42
                // and 43.
                out[n * rows + 2 * i] = d.x;
                out[n * rows + 2 * i + 1] = d.y;
            }
        }
    }
    return 0;
}

bool fitCalibration(Calibration& calibration, const std::vector<CalibrationSample>& samples) {
    if (samples.empty()) {
        logOut() << "Calibration initialization failed" << std::endl;
        return false;
    }
    std::vector<vector2<double>> columns, rows;
    columns.reserve(samples.size());
    rows.reserve(samples.size());
    for (const CalibrationSample& s : samples) {
        // A point with Z = 0 is taken as normalised 0, as project does for types 0 to 3; an
        // infinite quotient would spoil the sums of the line fit.
        const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
        columns.push_back({s.X * g, s.u});
        rows.push_back({s.Y * g, s.v});
    }
    const LineFit lineU = fitLine(columns);
    const LineFit lineV = fitLine(rows);
    // Tested before the first write to the record, so a failure here leaves it unchanged.
    if (!std::isfinite(lineU.slope) || !std::isfinite(lineU.intercept) ||
        !std::isfinite(lineV.slope) || !std::isfinite(lineV.intercept)) {
        // The samples span no extent in x or y: nothing determines the focal length.
        logOut() << "Calibration initialization failed" << std::endl;
        return false;
    }
    // Without distortion and b2, u = (f + b1) X/Z + width/2 + cx and v = f Y/Z + height/2 + cy.
    // Slopes of 4010 for u and 4000 for v thus give f = 4000 and b1 = 10, and a u intercept of
    // 3020 at width 6000 gives cx = 20.
    calibration.f = lineV.slope;
    calibration.b1 = lineU.slope - lineV.slope;
    calibration.cx = lineU.intercept - 0.5 * static_cast<double>(calibration.width);
    calibration.cy = lineV.intercept - 0.5 * static_cast<double>(calibration.height);
    calibration.k1 = calibration.k2 = calibration.k3 = calibration.k4 = 0;
    calibration.p1 = calibration.p2 = calibration.p3 = calibration.p4 = 0;
    calibration.s1 = calibration.s2 = 0;
    calibration.radiusLimit = kNoRadiusLimit;

    // The solver works on this copy, so the record keeps the line fit if it fails.
    double parameters[kFitCalibrationParameters];
    for (int n = 0; n < kFitCalibrationParameters; ++n) {
        parameters[n] = *calibration.parameter(n);
    }
    CalibrationFitContext context{calibration.type, calibration.width, calibration.height,
                                  &samples};
    LMProblem problem{};
    problem.parameterCount = kFitCalibrationParameters;
    problem.residualCount = 2 * samples.size();
    problem.jacobianByRows = 1;
    problem.parameters = parameters;
    problem.residuals = &fitCalibrationResiduals;
    problem.jacobian = &fitCalibrationJacobian;
    problem.context = &context;
    problem.verbosity = 1;
    problem.threshold = 0;
    problem.maxIterations = kCalibrationFitTrials;
    if (levenbergMarquardt(problem) != 0) {
        logOut() << "Calibration initialization failed" << std::endl;
        return false;
    }
    for (int n = 0; n < kFitCalibrationParameters; ++n) {
        *calibration.parameter(n) = parameters[n];
    }
    double sum = 0, worst = 0;
    for (const CalibrationSample& s : samples) {
        // Uses the record's own flags, unlike the trials, so the reported error can differ from
        // what the solver minimised. The logged mean is a root mean square: errors of 3 and 4
        // pixels give sqrt(12.5) = 3.54.
        const double e2 = calibration.projectBounded({s.X, s.Y, s.Z}, {s.u, s.v}).norm2();
        sum += e2;
        worst = std::max(worst, e2);
    }
    logOut() << "Calibration initialized, mean error = "
             << std::sqrt(sum / static_cast<double>(samples.size()))
             << " pix, max error = " << std::sqrt(worst) << " pix" << std::endl;
    return true;
}

std::vector<CalibrationSample> conversionGridSamples(const Calibration& c) {
    std::vector<CalibrationSample> samples;
    samples.reserve(kConversionGridSize * kConversionGridSize);
    // Held as a double so that i / last is not an integer division; i = 0 and i = 99 give -0.5 and
    // 0.5, the two image edges.
    const double last = kConversionGridSize - 1;
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    for (int j = 0; j < kConversionGridSize; ++j) {
        for (int i = 0; i < kConversionGridSize; ++i) {
            // Only approximately the point seen at that grid position, since b1, b2 and distortion
            // are left out. The sample stays exact because its pixel comes from project. Requires
            // f other than 0.
            const double x = ((i / last - 0.5) * w - c.cx) / c.f;
            const double y = ((j / last - 0.5) * h - c.cy) / c.f;
            const vector2<double> pixel = c.project({x, y, 1});
            samples.push_back({x, y, 1, pixel.x, pixel.y});
        }
    }
    return samples;
}

std::vector<CalibrationSample> pixelGridSamples(
    std::uint64_t width, std::uint64_t height,
    const std::function<vector3<double>(const vector2<double>&)>& pixelToRay) {
    std::vector<CalibrationSample> samples;
    samples.reserve(kConversionGridSize * kConversionGridSize);
    const std::uint64_t last = kConversionGridSize - 1;
    for (std::uint64_t j = 0; j < kConversionGridSize; ++j) {
        for (std::uint64_t i = 0; i < kConversionGridSize; ++i) {
            // Multiplying before dividing puts the last column exactly on the edge: 99 * 6000 / 99
            // = 6000.
            const vector2<double> pixel(static_cast<double>(i * width) / last,
                                        static_cast<double>(j * height) / last);
            const vector3<double> ray = pixelToRay(pixel);
            samples.push_back({ray.x, ray.y, ray.z, pixel.x, pixel.y});
        }
    }
    return samples;
}

void resetForConversion(Calibration& calibration, std::uint64_t width, std::uint64_t height) {
    // Clears b2 too, which fitCalibration would otherwise take over as its starting value.
    calibration = Calibration{};
    calibration.type = Calibration::frame;
    calibration.width = width;
    calibration.height = height;
    calibration.hasDistortion = true;
    calibration.hasResidualCorrection = false;
    calibration.radiusLimit = kNoRadiusLimit;
}

double defaultPixelSize(std::uint64_t width, std::uint64_t height) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    // For 6000 x 4000 this is sqrt(1872 / 52000000) = 0.006 mm; a size of 0 x 0 gives infinity.
    return std::sqrt(kFullFrameDiagonal2 / (w * w + h * h));
}

}  // namespace orb
