/*
 * Converts between Calibration, the CalCam record and the CalCam text file. On export,
 * convertToCalCam seeds a record and fits it to samples of the calibration through CalCamModel,
 * and writeCalCamCalibration prints it. On import, readCalCamCalibration fills a record and
 * convertFromCalCam projects a grid of points with it, then fits a Calibration to the results.
 * Both directions rest on calcamProject, so a change to its formula must be repeated in
 * calcamDerivatives, and a renamed key must change in both writer and reader.
 */
#include "camera/calcam_calibration.h"

#include <iomanip>

#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// The scale CalCam applies before the correction terms, as exported.
constexpr double kExportScaling = 0.001;
// Decimals of the parameter values in the file.
constexpr int kValueDecimals = 25;

// Adapter that hands the CalCam model to the generic fit. The member list sets the parameter
// order, which gx and gy in calcamDerivatives must follow. S is not listed, so the fit leaves it
// fixed.
struct CalCamModel
    : FieldParameters<CalCamCalibration, &CalCamCalibration::F, &CalCamCalibration::XP,
                      &CalCamCalibration::YP, &CalCamCalibration::B1, &CalCamCalibration::B2,
                      &CalCamCalibration::K1, &CalCamCalibration::K2, &CalCamCalibration::K3,
                      &CalCamCalibration::P1, &CalCamCalibration::P2> {
    using Record = CalCamCalibration;
    // Catches a changed number of parameters, but not a changed order.
    static_assert(kParameters == kCalCamParameters);
    static vector2<double> residual(const Record& c, const CalibrationSample& s) {
        return calcamResidual(c, s);
    }
    static void derivatives(const Record& c, const CalibrationSample& s, double* dx, double* dy) {
        calcamDerivatives(c, s, dx, dy);
    }
    // The residual is already in pixels, so no conversion is needed.
    static double residualToPixels(const Record&) { return 1; }
};

}  // namespace

// A point with Z = 0 gets w = 0, which removes every other term and yields the principal point
// (XP, YP).
vector2<double> calcamProject(const CalCamCalibration& c, const vector3<double>& point) {
    const double w = point.z == 0 ? 0.0 : 1.0 / point.z;
    const double xn = point.x * w, yn = point.y * w;
    // Only the correction terms see S; the leading terms F * xn and F * yn do not. With S = 0.001,
    // F = 3000 and xn = 0.5, a is 1.5 rather than 1500, which keeps the sixth power of the radius
    // small.
    const double a = c.S * c.F * xn, b = c.S * c.F * yn;
    const double r2 = a * a + b * b;
    // Horner form of K1 r^2 + K2 r^4 + K3 r^6.
    const double m = ((c.K3 * r2 + c.K2) * r2 + c.K1) * r2;
    return {
        c.F * xn + c.XP + a * m + c.P2 * (r2 + 2 * a * a) + 2 * c.P1 * a * b,
        c.F * yn + c.YP + b * m + c.P1 * (r2 + 2 * b * b) + 2 * c.P2 * a * b + c.B1 * b + c.B2 * a};
}

vector2<double> calcamResidual(const CalCamCalibration& c, const CalibrationSample& s) {
    return calcamProject(c, {s.X, s.Y, s.Z}) - vector2<double>(s.u, s.v);
}

// The sample's pixel is a constant in the residual, so these are the derivatives of calcamProject
// itself. dx and dy must each have room for ten values.
void calcamDerivatives(const CalCamCalibration& c, const CalibrationSample& s, double* dx,
                       double* dy) {
    const double w = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const double xn = s.X * w, yn = s.Y * w;
    const double a = c.S * c.F * xn, b = c.S * c.F * yn;
    const double r2 = a * a + b * b, r4 = r2 * r2, r6 = r4 * r2;
    const double m = c.K1 * r2 + c.K2 * r4 + c.K3 * r6;
    // Derivative of m by r^2. Since r^2 changes by 2a per unit of a, the terms below carry 2 * a *
    // dm.
    const double dm = c.K1 + 2 * c.K2 * r2 + 3 * c.K3 * r4;
    // Derivatives of the correction terms by the scaled coordinates a and b.
    const double fxa = m + 2 * a * a * dm + 6 * c.P2 * a + 2 * c.P1 * b;
    const double fxb = 2 * a * b * dm + 2 * c.P2 * b + 2 * c.P1 * a;
    const double fya = 2 * a * b * dm + 2 * c.P1 * a + 2 * c.P2 * b + c.B2;
    const double fyb = m + 2 * b * b * dm + 6 * c.P1 * b + 2 * c.P2 * a + c.B1;
    // F acts twice: directly through F * xn and F * yn, and through a and b inside the
    // corrections. The first entries of gx and gy add both parts.
    const double da = c.S * xn, db = c.S * yn;  // by F
    // Order F, XP, YP, B1, B2, K1, K2, K3, P1, P2. B1 and B2 are zero here because they act on y
    // only.
    const double gx[kCalCamParameters] = {
        xn + fxa * da + fxb * db, 1, 0, 0, 0, a * r2, a * r4, a * r6, 2 * a * b, r2 + 2 * a * a};
    // P1 and P2 swap roles between the axes. For a = 1, b = 2, r2 is 5, so their entries are 4 and
    // 7 in gx but 13 and 4 in gy.
    const double gy[kCalCamParameters] = {
        yn + fya * da + fyb * db, 0, 1, b, a, b * r2, b * r4, b * r6, r2 + 2 * b * b, 2 * a * b};
    std::copy(gx, gx + kCalCamParameters, dx);
    std::copy(gy, gy + kCalCamParameters, dy);
}

bool convertToCalCam(CalCamCalibration& record, const Calibration& calibration,
                     const vector2<double>& pixelSize) {
    // Clears values left from earlier use, so the fit starts with every correction term at zero,
    // as a plain pinhole camera.
    record = CalCamCalibration{};
    record.width = calibration.width;
    record.height = calibration.height;
    record.sensorWidth = pixelSize.x * static_cast<double>(calibration.width);
    record.sensorHeight = pixelSize.y * static_cast<double>(calibration.height);
    // Must be set before the fit: with S = 0 the coordinates a and b vanish and the correction
    // terms have no effect.
    record.S = kExportScaling;
    record.F = calibration.f;
    // cx and cy are offsets from the image centre, while XP and YP count from the corner: width
    // 6000 and cx = 12 give XP = 3012.
    record.XP = 0.5 * static_cast<double>(calibration.width) + calibration.cx;
    record.YP = 0.5 * static_cast<double>(calibration.height) + calibration.cy;
    return fitForeignModel<CalCamModel>(record, conversionGridSamples(calibration));
}

// Needs only the forward model: points are projected to pixels, so the distortion is never
// inverted.
Calibration convertFromCalCam(const CalCamCalibration& record) {
    // Steps of a hundredth of the image: the grid stops one step short of the far edges.
    const std::vector<CalibrationSample> samples = projectedGridSamples(
        static_cast<double>(record.width), static_cast<double>(record.height), record.F, 100.0,
        [&record](const vector3<double>& point) { return calcamProject(record, point); });
    Calibration calibration;
    fitImportedCalibration(calibration, record.width, record.height, samples);
    return calibration;
}

bool writeCalCamCalibration(const CalCamCalibration& c, std::ostream& out,
                            const std::string& label) {
    ClassicStreamFormat format(out);
    out << "% Calibration data generated on " << formatLocalTime("%a %b %e %H:%M:%S %Y") << "\n"
        << "% Calculation: " << kProductTitle << "\n"
        << "%\n"
        << "% Camera:      " << label << "\n"
        << "% Lens:        unknown\n"
        << "% Owner:       unknown\n"
        << "%\n"
        << "\n"
        << "Number_of_cameras 1\n"
        << "\n"
        << "Camera_id                                      1\n";
    // Keys are padded to 18 characters and end in at least one space, so a number wider than its
    // field still stands apart from its key. Affinity is B1 and Un-orthogonality is B2, as in the
    // reader.
    const std::pair<const char*, double> kValues[] = {
        {"Focal_length      ", c.F},  {"Principal_point_x ", c.XP}, {"Principal_point_y ", c.YP},
        {"General_scaling   ", c.S},  {"Affinity          ", c.B1}, {"Radial_k1         ", c.K1},
        {"Radial_k2         ", c.K2}, {"Radial_k3         ", c.K3}, {"Tangential_t1     ", c.P1},
        {"Tangential_t2     ", c.P2}, {"Un-orthogonality  ", c.B2}};
    out << std::fixed;
    for (const auto& [key, value] : kValues) {
        // The width applies to one insertion only, so it is set again for each value. With 25
        // fixed decimals, a coefficient near 1e-10 still keeps about 16 significant digits.
        out << key << std::setprecision(kValueDecimals) << std::setw(30) << value << "\n";
    }
    out << "Sensor_width      " << std::setw(20) << c.width << " " << std::setprecision(4)
        << std::setw(9) << c.sensorWidth << "\n"
        << "Sensor_height     " << std::setw(20) << c.height << " " << std::setprecision(4)
        << std::setw(9) << c.sensorHeight << "\n";
    // Pushes buffered text out first, so that a late write error shows in the returned state.
    out.flush();
    return static_cast<bool>(out);
}

bool readCalCamCalibration(CalCamCalibration& record, std::istream& in) {
    static const char* const kKeys[] = {"Focal_length",    "Principal_point_x", "Principal_point_y",
                                        "General_scaling", "Affinity",          "Radial_k1",
                                        "Radial_k2",       "Radial_k3",         "Tangential_t1",
                                        "Tangential_t2",   "Un-orthogonality"};
    static const char* const kSizeKeys[] = {"Sensor_width", "Sensor_height"};
    KeyedCalibrationText text;
    if (!readKeyedCalibrationText(in, " \t\r\n", kKeys, 1, kSizeKeys, text)) {
        return false;
    }
    auto& values = text.values;
    auto& sizes = text.sizes;
    const std::int32_t width = leadingInt32(sizes["Sensor_width"].first);
    const std::int32_t height = leadingInt32(sizes["Sensor_height"].first);
    // Tested while still signed: cast to unsigned, a negative size would become a huge positive
    // one.
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Filled locally and copied to the record only at the end, so the failed returns above leave
    // the caller's values alone.
    CalCamCalibration c;
    c.width = static_cast<std::uint64_t>(width);
    c.height = static_cast<std::uint64_t>(height);
    c.sensorWidth = leadingDouble(sizes["Sensor_width"].second);
    c.sensorHeight = leadingDouble(sizes["Sensor_height"].second);
    c.F = leadingDouble(values["Focal_length"]);
    c.XP = leadingDouble(values["Principal_point_x"]);
    c.YP = leadingDouble(values["Principal_point_y"]);
    // Taken from the file rather than assumed to be kExportScaling, because the K and P values
    // only hold for the scale they were fitted with.
    c.S = leadingDouble(values["General_scaling"]);
    c.B1 = leadingDouble(values["Affinity"]);
    c.K1 = leadingDouble(values["Radial_k1"]);
    c.K2 = leadingDouble(values["Radial_k2"]);
    c.K3 = leadingDouble(values["Radial_k3"]);
    c.P1 = leadingDouble(values["Tangential_t1"]);
    c.P2 = leadingDouble(values["Tangential_t2"]);
    c.B2 = leadingDouble(values["Un-orthogonality"]);
    record = c;
    return true;
}

}  // namespace orb
