#pragma once

// The calibration exchange shared by every foreign lens model. Export is a Levenberg-Marquardt fit
// of the model's free parameters to samples of our calibration; import fits a Calibration to
// samples of the model.
//
// A model is described by a traits type M with
//   using Record = ...;                          // the foreign parameter record
//   static constexpr int kParameters;            // number of free parameters
//   static void getParameters(const Record&, double* p);
//   static void setParameters(Record&, const double* p);
//   static vector2<double> residual(const Record&, const CalibrationSample&);
//   static void derivatives(const Record&, const CalibrationSample&, double* dx, double* dy);
//   static double residualToPixels(const Record&);  // factor from the residual unit to pixels
// where derivatives writes the kParameters derivatives of each residual component.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "camera/calibration_fit.h"
#include "foundation/log.h"
#include "numeric/levenberg_marquardt.h"

namespace orb {

// Parameter access for models whose free parameters are plain double fields of the record: the
// fields in parameter order, e.g.
//   struct Model : FieldParameters<Record, &Record::F, &Record::XP, ...> { ... };
template <class Record, double Record::*... Fields>
struct FieldParameters {
    static constexpr int kParameters = sizeof...(Fields);
    static void getParameters(const Record& record, double* p) {
        int i = 0;
        ((p[i++] = record.*Fields), ...);
    }
    static void setParameters(Record& record, const double* p) {
        int i = 0;
        ((record.*Fields = p[i++]), ...);
    }
};

// The import half of the exchange: resets the calibration to a frame calibration of the given size
// and fits it to the samples of the foreign model.
inline Calibration& fitImportedCalibration(Calibration& calibration, std::uint64_t width,
                                           std::uint64_t height,
                                           const std::vector<CalibrationSample>& samples) {
    resetForConversion(calibration, width, height);
    // A failed fit has printed its report and leaves the line fit, which the import keeps.
    (void)fitCalibration(calibration, samples);
    return calibration;
}

// The samples on which a foreign model given by its projection is imported: for rows i and columns
// j in 0 ... kConversionGridSize - 1 the point ((j / divisor - 0.5) width / focal,
// (i / divisor - 0.5) height / focal, 1) and its pixel project(point).
template <class Project>
std::vector<CalibrationSample> projectedGridSamples(double width, double height, double focal,
                                                    double divisor, Project project) {
    std::vector<CalibrationSample> samples;
    samples.reserve(kConversionGridSize * kConversionGridSize);
    for (int i = 0; i < kConversionGridSize; ++i) {
        for (int j = 0; j < kConversionGridSize; ++j) {
            const double X = (j / divisor - 0.5) * width / focal;
            const double Y = (i / divisor - 0.5) * height / focal;
            const vector2<double> pixel = project(vector3<double>(X, Y, 1));
            samples.push_back({X, Y, 1, pixel.x, pixel.y});
        }
    }
    return samples;
}

// Context of a foreign model fit: a copy of the record (its fixed fields) and the samples.
template <class Record>
struct ForeignFitContext {
    Record record;
    const std::vector<CalibrationSample>* samples = nullptr;
};

// Residual callback: the record with the trial parameters, two residuals per sample.
template <class M>
int foreignModelResiduals(const LMProblem& problem, const double* parameters, double* out) {
    const auto& context =
        *static_cast<const ForeignFitContext<typename M::Record>*>(problem.context);
    typename M::Record record = context.record;
    M::setParameters(record, parameters);
    const std::vector<CalibrationSample>& samples = *context.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const vector2<double> r = M::residual(record, samples[i]);
        out[2 * i] = r.x;
        out[2 * i + 1] = r.y;
    }
    return 0;
}

// Jacobian callback: per sample the row of the x residual, then the row of the y residual.
template <class M>
int foreignModelJacobian(const LMProblem& problem, const double* parameters, double* out,
                         int jacobianByRows) {
    const auto& context =
        *static_cast<const ForeignFitContext<typename M::Record>*>(problem.context);
    typename M::Record record = context.record;
    M::setParameters(record, parameters);
    const std::vector<CalibrationSample>& samples = *context.samples;
    const std::size_t rows = 2 * samples.size();
    double dx[M::kParameters], dy[M::kParameters];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        M::derivatives(record, samples[i], dx, dy);
        for (int n = 0; n < M::kParameters; ++n) {
            if (jacobianByRows) {
                out[(2 * i) * M::kParameters + n] = dx[n];
                out[(2 * i + 1) * M::kParameters + n] = dy[n];
            } else {
                out[n * rows + 2 * i] = dx[n];
                out[n * rows + 2 * i + 1] = dy[n];
            }
        }
    }
    return 0;
}

// Fits the free parameters of `record` (starting from its current values) to the samples and
// prints the conversion report. Returns false, with "lm_opt error" and "Calibration conversion
// failed" printed and the record unchanged, when there are no samples, a sample is not finite,
// the solver fails or it ends on non-finite values.
template <class M>
[[nodiscard]] bool fitForeignModel(typename M::Record& record,
                                   const std::vector<CalibrationSample>& samples) {
    double parameters[M::kParameters];
    M::getParameters(record, parameters);
    ForeignFitContext<typename M::Record> context{record, &samples};
    LMProblem problem{};
    problem.parameterCount = M::kParameters;
    problem.residualCount = 2 * samples.size();
    problem.jacobianByRows = 1;
    problem.parameters = parameters;
    problem.residuals = &foreignModelResiduals<M>;
    problem.jacobian = &foreignModelJacobian<M>;
    problem.context = &context;
    problem.verbosity = 1;
    problem.threshold = 0;
    problem.maxIterations = kCalibrationFitTrials;
    // Samples of a degenerate calibration (f = 0, no image size) carry no information.
    const bool usable =
        !samples.empty() && std::all_of(samples.begin(), samples.end(), [](const auto& s) {
            return std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Z) &&
                   std::isfinite(s.u) && std::isfinite(s.v);
        });
    const int result = usable ? levenbergMarquardt(problem) : 1;
    const bool finite = std::all_of(parameters, parameters + M::kParameters,
                                    [](double p) { return std::isfinite(p); });
    if (result != 0 || !finite) {
        logOut() << "lm_opt error" << std::endl;
        logOut() << "Calibration conversion failed" << std::endl;
        return false;
    }
    M::setParameters(record, parameters);
    double sum = 0, worst = 0;
    for (const CalibrationSample& s : samples) {
        const double e2 = M::residual(record, s).norm2();
        sum += e2;
        worst = std::max(worst, e2);
    }
    const double scale = M::residualToPixels(record);
    logOut() << "Calibration converted, mean error = "
             << std::sqrt(sum / static_cast<double>(samples.size())) * scale
             << " pix, max error = " << std::sqrt(worst) * scale << " pix" << std::endl;
    return true;
}

}  // namespace orb
