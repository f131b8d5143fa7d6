/*
 * Converts between the program's calibration and the Australis camera model, and reads and writes
 * that model as a text report. The Australis model corrects a measured pixel to an ideal image
 * point, so neither direction is a plain copy of coefficients: both sample a grid over the image
 * and fit the target model to it by least squares. Residual, ray and derivative functions share
 * australisImagePoint, so they agree on units and signs. The ten parameters have one fixed order,
 * C, XP, YP, K1, K2, K3, P1, P2, B1, B2, which the derivatives, standard errors, labels and keys
 * all follow.
 */
#include "camera/australis_calibration.h"

#include <cmath>
#include <iomanip>
#include <stdexcept>

#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"
#include "camera/projection_derivatives.h"

namespace orb {

namespace {

// Calibration parameters whose derivatives the standard errors propagate (f ... p4).
constexpr std::uint32_t kLastPropagatedParameter = kParamP4;

// Image-frame quantities of a pixel.
struct AustralisPoint {
    // x and y are in the units of the pixel size (millimetres in the report), measured from the
    // principal point with y pointing up. r2 is the squared radius, radial the radial factor, and
    // dx and dy the whole correction to add to x and y.
    double x, y, r2, radial, dx, dy;
};

AustralisPoint australisImagePoint(const AustralisCalibration& a, double u, double v) {
    AustralisPoint p;
    // With H = 4000, PH = 0.005 and XP = 0.1, the pixel u = 2500 gives (2500 - 2000) * 0.005 - 0.1
    // = 2.4.
    p.x = (u - 0.5 * static_cast<double>(a.H)) * a.PH - a.XP;
    // Pixel rows count downwards and image y upwards, hence the minus sign: with V = 3000, PV =
    // 0.005 and YP = 0, row 1000 gives +2.5, above the centre.
    p.y = -(v - 0.5 * static_cast<double>(a.V)) * a.PV - a.YP;
    p.r2 = p.x * p.x + p.y * p.y;
    // Nested form of K1 r^2 + K2 r^4 + K3 r^6. For r2 = 4 it is 4 K1 + 16 K2 + 64 K3.
    p.radial = ((a.K3 * p.r2 + a.K2) * p.r2 + a.K1) * p.r2;
    // B1 and B2 enter the x correction only; y has no such terms, which is why their derivatives
    // have a zero second component.
    p.dx = p.x * p.radial + a.P1 * (p.r2 + 2 * p.x * p.x) + 2 * a.P2 * p.x * p.y + a.B1 * p.x +
           a.B2 * p.y;
    p.dy = p.y * p.radial + a.P2 * (p.r2 + 2 * p.y * p.y) + 2 * a.P1 * p.x * p.y;
    return p;
}

// Describes the model to the general fitter: parameter access, residual, derivatives and scale.
// The order of the member pointers has to match out[0] to out[9] in australisDerivatives. The
// assertion below checks their number, not their order.
struct AustralisModel
    : FieldParameters<AustralisCalibration, &AustralisCalibration::C, &AustralisCalibration::XP,
                      &AustralisCalibration::YP, &AustralisCalibration::K1,
                      &AustralisCalibration::K2, &AustralisCalibration::K3,
                      &AustralisCalibration::P1, &AustralisCalibration::P2,
                      &AustralisCalibration::B1, &AustralisCalibration::B2> {
    using Record = AustralisCalibration;
    static_assert(kParameters == kAustralisParameters);
    static vector2<double> residual(const Record& a, const CalibrationSample& s) {
        return australisResidual(a, s);
    }
    static void derivatives(const Record& a, const CalibrationSample& s, double* dx, double* dy) {
        // australisDerivatives writes 13 pairs, ten for the parameters and three for the point's
        // X, Y and Z, so the buffer must hold them all even though only the first ten are copied.
        vector2<double> pairs[13];
        australisDerivatives(pairs, a, s);
        for (int i = 0; i < kParameters; ++i) {
            dx[i] = pairs[i].x;
            dy[i] = pairs[i].y;
        }
    }
    // One over the mean pixel size. With PH = 0.004 and PV = 0.006 it is 2 / 0.01 = 200 pixels per
    // millimetre.
    static double residualToPixels(const Record& a) { return 2 / (a.PH + a.PV); }
};

// Standard errors of the Australis parameters from the calibration covariance: the least-squares
// map M from calibration parameter changes to Australis parameter changes that move the grid
// pixels alike, then M Cov M^T. The caller has checked that the matrix holds p x p values.
void propagateStandardErrors(AustralisCalibration& record, const Calibration& calibration,
                             const std::vector<CalibrationSample>& samples,
                             const CalibrationCovariance& covariance) {
    const std::size_t p = covariance.parameters.size();
    const std::size_t rows = 2 * samples.size();
    // The constructor takes width, then height, while elements are addressed by row, then column.
    // Each sample fills two rows, one for x and one for y: A holds the effect of the program's
    // parameters on the pixel, B that of the Australis parameters.
    DynamicMatrix A(p, rows), B(kAustralisParameters, rows);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CalibrationSample& s = samples[i];
        ProjectionJacobian J{};
        calibration.projectDerivatives(J, {s.X, s.Y, s.Z});
        for (std::size_t j = 0; j < p; ++j) {
            const std::uint32_t n = covariance.parameters[j];
            // Parameters beyond p4 get a zero column. Their column in M is then zero too, so their
            // variances and correlations add nothing to the result.
            const vector2<double> d = n <= kLastPropagatedParameter
                                          ? J.pairs[jacobianPairOfParameter(n)]
                                          : vector2<double>(0, 0);
            A(2 * i, j) = d.x;
            A(2 * i + 1, j) = d.y;
        }
        vector2<double> pairs[13];
        australisDerivatives(pairs, record, s);
        for (int q = 0; q < kAustralisParameters; ++q) {
            // Dividing by the pixel size turns millimetres into pixels, the unit of A. The y row
            // also changes sign, since image y points up and pixel rows run down.
            B(2 * i, q) = pairs[q].x / record.PH;
            B(2 * i + 1, q) = -pairs[q].y / record.PV;
        }
    }
    DynamicMatrix cov(p, p);
    for (std::size_t r = 0; r < p; ++r) {
        for (std::size_t c = 0; c < p; ++c) {
            // The covariance is stored row by row: with p = 3, the element in row 1, column 2 is
            // at index 5.
            cov(r, c) = covariance.matrix[r * p + c];
        }
    }
    const DynamicMatrix Bt = transposeMatrix(B);
    // M = (B^T B)^-1 B^T A has 10 rows and p columns. The inverse requires the ten columns of B to
    // be independent over the samples.
    const DynamicMatrix M =
        multiplyMatrices(multiplyMatrices(invertMatrix(multiplyMatrices(Bt, B)), Bt), A);
    const DynamicMatrix result = multiplyMatrices(multiplyMatrices(M, cov), transposeMatrix(M));
    for (int k = 0; k < kAustralisParameters; ++k) {
        // The diagonal of M Cov M^T holds the variances, so the roots are the standard errors, in
        // the parameters' order.
        record.stdError[k] = std::sqrt(result(k, k));
    }
}

}  // namespace

// Predicted minus corrected measured image point. At Z = 0 the factor g is 0, which avoids the
// division and leaves just the negated measured point.
vector2<double> australisResidual(const AustralisCalibration& a, const CalibrationSample& s) {
    const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const AustralisPoint p = australisImagePoint(a, s.u, s.v);
    return {a.C * s.X * g - (p.x + p.dx), -a.C * s.Y * g - (p.y + p.dy)};
}

// No iteration is needed, as the model already leads from measured to ideal point. It is the
// residual set to zero and solved for X/Z and Y/Z, with y turned downwards again. C must not be
// zero.
vector3<double> australisPixelToRay(const AustralisCalibration& a, const vector2<double>& pixel) {
    const AustralisPoint p = australisImagePoint(a, pixel.x, pixel.y);
    return {(p.x + p.dx) / a.C, -(p.y + p.dy) / a.C, 1};
}

// Derivatives of australisResidual, written as 13 pairs (x, y): the ten parameters in their fixed
// order, then X, Y and Z of the point. Any change to the residual has to be repeated here.
void australisDerivatives(vector2<double>* out, const AustralisCalibration& a,
                          const CalibrationSample& s) {
    const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const AustralisPoint p = australisImagePoint(a, s.u, s.v);
    const double x = p.x, y = p.y, r2 = p.r2;
    const double D = 1 + p.radial;
    // Derivative of the radial factor with respect to r2, not r; the loop below multiplies it by
    // G, the change of r2.
    const double dD = a.K1 + 2 * a.K2 * r2 + 3 * a.K3 * r2 * r2;
    out[0] = {s.X * g, -s.Y * g};
    // XP and YP shift x and y by the opposite amount and the residual subtracts the measured
    // point, so the two signs cancel and the results are positive. For XP, dx = 1 and dy = 0 give
    // G = 2x and Q = y, which makes the P1 term 6x.
    for (int axis = 0; axis < 2; ++axis) {
        const double dx = axis == 0 ? 1 : 0, dy = axis == 0 ? 0 : 1;
        const double G = 2 * (x * dx + y * dy), Q = x * dy + y * dx;
        out[1 + axis] = {
            D * dx + x * G * dD + a.P1 * (4 * x * dx + G) + 2 * a.P2 * Q + a.B1 * dx + a.B2 * dy,
            D * dy + y * G * dD + a.P2 * (4 * y * dy + G) + 2 * a.P1 * Q};
    }
    const double r4 = r2 * r2, r6 = r4 * r2;
    out[3] = {-x * r2, -y * r2};
    out[4] = {-x * r4, -y * r4};
    out[5] = {-x * r6, -y * r6};
    out[6] = {-(2 * x * x + r2), -2 * x * y};
    out[7] = {-2 * x * y, -(2 * y * y + r2)};
    out[8] = {-x, 0};
    out[9] = {-y, 0};
    out[10] = {a.C * g, 0};
    out[11] = {0, -a.C * g};
    out[12] = {-a.C * s.X * g * g, a.C * s.Y * g * g};
}

// Fits the Australis record to the calibration. The covariance is tested before the record is
// touched, so a throw leaves it as it was; a false return does not, because the start values have
// been written by then.
bool convertToAustralis(AustralisCalibration& record, const Calibration& calibration,
                        const vector2<double>& pixelSize, const CalibrationCovariance& covariance) {
    // Checked first: a covariance of the wrong size would otherwise be read out of bounds, after a
    // fit that it makes worthless.
    const std::size_t p = covariance.parameters.size();
    // The matrix must be square over the listed parameters: three need nine values. No parameters
    // with an empty matrix is valid and means that no errors are computed.
    if (covariance.matrix.size() != p * p) {
        throw std::invalid_argument("wrong matrix dimensions");
    }
    record.H = static_cast<std::int64_t>(calibration.width);
    record.V = static_cast<std::int64_t>(calibration.height);
    record.PH = pixelSize.x;
    record.PV = pixelSize.y;
    // Start value for the fit: the focal length in pixels times the pixel height, so f = 5000 and
    // PV = 0.005 give C = 25. The other nine parameters start at zero, an undistorted camera.
    record.C = calibration.f * record.PV;
    record.XP = record.YP = 0;
    record.K1 = record.K2 = record.K3 = 0;
    record.P1 = record.P2 = 0;
    record.B1 = record.B2 = 0;
    const std::vector<CalibrationSample> samples = conversionGridSamples(calibration);
    if (!fitForeignModel<AustralisModel>(record, samples)) {
        return false;
    }
    // Comes after the fit, since the derivatives are taken at the fitted values. With no
    // covariance parameters the record keeps the standard errors it had.
    if (!covariance.parameters.empty()) {
        propagateStandardErrors(record, calibration, samples, covariance);
    }
    return true;
}

// Here the foreign record is the known side: its pixels are turned into rays and the program's
// calibration is fitted to those. H and V must not be negative, as the cast would make a huge
// unsigned size of them.
Calibration& convertFromAustralis(Calibration& calibration, const AustralisCalibration& record) {
    const auto width = static_cast<std::uint64_t>(record.H);
    const auto height = static_cast<std::uint64_t>(record.V);
    const std::vector<CalibrationSample> samples = pixelGridSamples(
        width, height,
        [&record](const vector2<double>& pixel) { return australisPixelToRay(record, pixel); });
    return fitImportedCalibration(calibration, width, height, samples);
}

bool writeAustralisCalibration(const AustralisCalibration& a, std::ostream& out,
                               const std::string& label) {
    ClassicStreamFormat format(out);
    out << "                           Australis Bundle Adjustment Results: Camera Parameters\n"
        << "\n"
        << "                                        " << formatLocalTime("%d %B, %Y   %H:%M:%S")
        << "\n"
        << "\n"
        << "Project:  C:\\Australis\\Project 1.aus\n"
        << "\n"
        << "Adjustment: Free-Network\n"
        << "Number of Points: 1000\n"
        << "Number of Images: 10\n"
        << "RMS of Image coords:    1.00 (um)\n"
        << "\n"
        << "Results for Camera 1    " << underscoreSpaces(label) << "      Lens \n"
        << "\n"
        << "Sensor Size        Pixel Size (mm)\n"
        << "  H    " << a.H << "           " << a.PH << "\n"
        << "  V    " << a.V << "           " << a.PV << "\n"
        << "\n"
        << "  Camera    Initial      Total          Final        Initial         Final\n"
        << " Variable    Value     Adjustment       Value       Std. Error     Std. Error\n";
    const char* const kLabels[kAustralisParameters] = {"    C ", "   XP ", "   YP ", "   K1 ",
                                                       "   K2 ", "   K3 ", "   P1 ", "   P2 ",
                                                       "   B1 ", "   B2 "};
    // Read through the same accessor that the fit uses, so each value lines up with its label
    // above and with its entry in stdError.
    double values[kAustralisParameters];
    AustralisModel::getParameters(a, values);
    for (int i = 0; i < kAustralisParameters; ++i) {
        // The first three, C, XP and YP, are lengths and are printed with four fixed decimals; the
        // coefficients can be very small and need scientific notation.
        const bool millimetres = i < 3;
        // The width applies to the next output only, so it has to be set again for each number.
        // The stream is returned so that the text after the number can be chained on.
        const auto number = [&out, millimetres](double value) -> std::ostream& {
            if (millimetres) {
                return out << std::fixed << std::setprecision(4) << std::setw(13) << value;
            }
            return out << std::scientific << std::setprecision(5) << std::setw(13) << value;
        };
        out << kLabels[i];
        number(values[i]) << (millimetres ? "      0.00000 " : "   0.000e-000 ");
        // The value appears as both initial and final, with a zero adjustment between. Split at
        // the blanks, a line reads label, initial, adjustment, final, so the final value is the
        // fourth token, the one readAustralisCalibration takes. Adding or removing a column breaks
        // reading back.
        number(values[i]) << "       1.0e+003  ";
        number(a.stdError[i]) << (millimetres ? " (mm)\n" : "\n");
    }
    out << "\n"
        << "Maximum Observational Radial Distance Encountered:      1.000 mm\n";
    // Flushed before the test, so that an error that shows only when the buffer is written out
    // also makes the result false.
    out.flush();
    return static_cast<bool>(out);
}

// Parses into a local record and assigns it at the end, so a false return leaves the caller's
// record unchanged. kKeys has to keep the order of the parameters in AustralisModel, because the
// values are passed on by position.
bool readAustralisCalibration(AustralisCalibration& record, std::istream& in) {
    static const char* const kKeys[] = {"C", "XP", "YP", "K1", "K2", "K3", "P1", "P2", "B1", "B2"};
    static const char* const kSizeKeys[] = {"H", "V"};
    KeyedCalibrationText text;
    // The final value is the fourth token of a parameter line.
    if (!readKeyedCalibrationText(in, " \t\r\n", kKeys, 3, kSizeKeys, text)) {
        return false;
    }
    auto& values = text.values;
    KeyedSensorSize size;
    if (!keyedSensorSize(text, size)) {
        return false;
    }
    AustralisCalibration a;
    a.H = size.width;
    a.V = size.height;
    a.PH = size.pixelWidth;
    a.PV = size.pixelHeight;
    double parameters[kAustralisParameters];
    for (int i = 0; i < kAustralisParameters; ++i) {
        parameters[i] = leadingDouble(values[kKeys[i]]);
    }
    AustralisModel::setParameters(a, parameters);
    // Standard errors are not read; the caller's stay.
    std::copy(record.stdError, record.stdError + kAustralisParameters, a.stdError);
    // The assignment replaces the errors as well, so they have to be copied into the local record
    // before this line.
    record = a;
    return true;
}

// The number of columns of a must equal the number of rows of b; otherwise it throws. The product
// has the rows of a and the columns of b: a 10 x 200 matrix times a 200 x 10 one gives 10 x 10.
DynamicMatrix multiplyMatrices(const DynamicMatrix& a, const DynamicMatrix& b) {
    if (a.width != b.height) {
        throw std::invalid_argument("wrong matrix dimensions");
    }
    DynamicMatrix product(b.width, a.height);
    for (std::uint64_t r = 0; r < a.height; ++r) {
        for (std::uint64_t c = 0; c < b.width; ++c) {
            double sum = 0;
            for (std::uint64_t k = 0; k < a.width; ++k) {
                sum += a(r, k) * b(k, c);
            }
            product(r, c) = sum;
        }
    }
    return product;
}

}  // namespace orb
