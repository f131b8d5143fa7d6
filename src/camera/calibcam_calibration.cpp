/*
 * Converts between Calibration and the CalibCam lens model and moves the model's record to and
 * from report text. Projection and derivatives share one helper that computes the image point and
 * its corrections in millimetres, and the fit reaches both through a small adapter type. Export
 * fits the record to rays sampled from a Calibration; import projects a grid through the record
 * and fits a Calibration to the pixels. One parameter order runs through the adapter, the
 * derivative arrays and the reader's key list, so a change to one must be made in the others.
 */
#include "camera/calibcam_calibration.h"

#include <iomanip>

#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"

namespace orb {

namespace {

// Intermediate values in millimetres, before the principal point and pixel size are applied. g is
// the radial factor, dg its derivative by r2, and dx, dy are the corrections that the projection
// subtracts.
struct CalibCamPoint {
    double x, y, r2, g, dg, dx, dy;
};

CalibCamPoint calibCamImagePoint(const CalibCamCalibration& c, const vector3<double>& point) {
    // A point with z = 0 gets x = y = 0 and so lands on the principal point instead of dividing by
    // zero.
    const double w = point.z == 0 ? 0.0 : 1.0 / point.z;
    CalibCamPoint p;
    p.x = c.C * point.x * w;
    p.y = -c.C * point.y * w;
    p.r2 = p.x * p.x + p.y * p.y;
    const double r2 = p.r2;
    // Horner form in r2. With K1 = 1e-4, the other terms 0, x = 10 and y = 0, r2 is 100 and g is
    // 0.01, so dx is 0.1 mm.
    p.g = (((c.K4 * r2 + c.K3) * r2 + c.K2) * r2 + c.K1) * r2;
    p.dg = ((4 * c.K4 * r2 + 3 * c.K3) * r2 + 2 * c.K2) * r2 + c.K1;
    // B1 and B2 enter dx alone, which is why their derivatives of v are 0.
    p.dx = p.x * p.g + c.P1 * (r2 + 2 * p.x * p.x) + 2 * c.P2 * p.x * p.y + c.B1 * p.x + c.B2 * p.y;
    p.dy = p.y * p.g + c.P2 * (r2 + 2 * p.y * p.y) + 2 * c.P1 * p.x * p.y;
    return p;
}

// Adapter that hands the record to the generic fit. The order of the member list is the order of
// the parameter vector.
struct CalibCamModel
    : FieldParameters<CalibCamCalibration, &CalibCamCalibration::C, &CalibCamCalibration::XP,
                      &CalibCamCalibration::YP, &CalibCamCalibration::K1, &CalibCamCalibration::K2,
                      &CalibCamCalibration::K3, &CalibCamCalibration::K4, &CalibCamCalibration::P1,
                      &CalibCamCalibration::P2, &CalibCamCalibration::B1,
                      &CalibCamCalibration::B2> {
    using Record = CalibCamCalibration;
    // Catches a member added or left out, but not two members swapped.
    static_assert(kParameters == kCalibCamParameters);
    static vector2<double> residual(const Record& c, const CalibrationSample& s) {
        return calibcamResidual(c, s);
    }
    static void derivatives(const Record& c, const CalibrationSample& s, double* dx, double* dy) {
        calibcamDerivatives(c, s, dx, dy);
    }
    // The residual is already in pixels, so it needs no scaling.
    static double residualToPixels(const Record&) { return 1; }
};

}  // namespace

// The pixel sizes must be non-zero. For a 6000 pixel wide image with C = 20, pixelWidth 0.004 and
// no other terms, the point (0.1, 0, 1) gives x = 2 mm, or 500 pixels, and u = 3500.5. The v
// offset is subtracted because y points up while v grows downwards.
vector2<double> calibcamProject(const CalibCamCalibration& c, const vector3<double>& point) {
    const CalibCamPoint p = calibCamImagePoint(c, point);
    return {0.5 * (static_cast<double>(c.width) + 1) + (c.XP + p.x - p.dx) / c.pixelWidth,
            0.5 * (static_cast<double>(c.height) - 1) - (c.YP + p.y - p.dy) / c.pixelHeight};
}

vector2<double> calibcamResidual(const CalibCamCalibration& c, const CalibrationSample& s) {
    return calibcamProject(c, {s.X, s.Y, s.Z}) - vector2<double>(s.u, s.v);
}

// C acts through x and y, so its derivative goes through the Jacobian of the corrections; the
// other parameters enter linearly and need just their own factor, negative for lens terms because
// corrections are subtracted. du and dv must each have room for eleven values.
void calibcamDerivatives(const CalibCamCalibration& c, const CalibrationSample& s, double* du,
                         double* dv) {
    // Must follow the same rule for Z = 0 as the projection; the derivative by C is then 0,
    // matching a point that no longer moves with C.
    const double w = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const CalibCamPoint p = calibCamImagePoint(c, {s.X, s.Y, s.Z});
    const double x = p.x, y = p.y, r2 = p.r2, r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4;
    // Jacobian of the corrections (dx, dy) by (x, y).
    const double dxx = p.g + 2 * x * x * p.dg + 6 * c.P1 * x + 2 * c.P2 * y + c.B1;
    const double dxy = 2 * x * y * p.dg + 2 * c.P1 * y + 2 * c.P2 * x + c.B2;
    const double dyx = 2 * x * y * p.dg + 2 * c.P2 * x + 2 * c.P1 * y;
    const double dyy = p.g + 2 * y * y * p.dg + 6 * c.P2 * y + 2 * c.P1 * x;
    const double xC = s.X * w, yC = -s.Y * w;  // dx/dC and dy/dC
    const double su = 1 / c.pixelWidth, sv = -1 / c.pixelHeight;
    // u = ... + (XP + x - dx) su, v = ... + (YP + y - dy) sv.
    const double uu[kCalibCamParameters] = {
        ((1 - dxx) * xC - dxy * yC), 1,          0,  -x * r2, -x * r4, -x * r6, -x * r8,
        -(r2 + 2 * x * x),           -2 * x * y, -x, -y};
    const double vv[kCalibCamParameters] = {(-dyx * xC + (1 - dyy) * yC),
                                            0,
                                            1,
                                            -y * r2,
                                            -y * r4,
                                            -y * r6,
                                            -y * r8,
                                            -2 * x * y,
                                            -(r2 + 2 * y * y),
                                            0,
                                            0};
    // Millimetres become pixels here, with the sign of v flipped: at a pixel size of 0.004 mm, XP
    // moves u by 250 pixels per mm and YP moves v by -250.
    for (int i = 0; i < kCalibCamParameters; ++i) {
        du[i] = uu[i] * su;
        dv[i] = vv[i] * sv;
    }
}

bool convertToCalibCam(CalibCamCalibration& record, const Calibration& calibration,
                       const vector2<double>& pixelSize) {
    // Clears lens terms left from earlier use, which would otherwise become the starting point of
    // the fit.
    record = CalibCamCalibration{};
    record.width = calibration.width;
    record.height = calibration.height;
    record.pixelWidth = pixelSize.x;
    record.pixelHeight = pixelSize.y;
    // Calibration::project scales v by f alone but u by f + b1, so f pairs with the pixel height.
    // For example, 5000 pixels at 0.004 mm start C at 20 mm.
    record.C = calibration.f * pixelSize.y;
    return fitForeignModel<CalibCamModel>(record, conversionGridSamples(calibration));
}

Calibration convertFromCalibCam(const CalibCamCalibration& record) {
    const std::vector<CalibrationSample> samples = projectedGridSamples(
        static_cast<double>(record.width) * record.pixelWidth,
        static_cast<double>(record.height) * record.pixelHeight, record.C, kConversionGridSize - 1,
        [&record](const vector3<double>& point) { return calibcamProject(record, point); });
    Calibration calibration;
    fitImportedCalibration(calibration, record.width, record.height, samples);
    return calibration;
}

bool writeCalibCamCalibration(const CalibCamCalibration& c, std::ostream& out,
                              const std::string& label) {
    ClassicStreamFormat format(out);
    // The size lines come before the fixed and scientific manipulators below, which stay set on
    // the stream and would change how pixel sizes print. The date line makes reports of the same
    // record differ over time.
    out << std::string(23, ' ') << "3DM CalibCam Bundle Adjustment Results: Camera Parameters\n"
        << "\n"
        << std::string(40, ' ') << formatLocalTime("%d %B, %Y   %H:%M:%S") << "\n"
        << "\n"
        << "\n"
        << "Results for Camera 1    " << underscoreSpaces(label) << "      Lens \n"
        << "\n"
        << "Image Size         Pixel Size (mm)\n"
        << "  H    " << c.width << "           " << c.pixelWidth << "\n"
        << "  V    " << c.height << "           " << c.pixelHeight << "\n"
        << "\n"
        << "  Camera        Final             Final\n"
        << " Parameter      Value           Std. Error\n";
    const std::pair<const char*, double> kMillimetres[] = {
        {"    C ", c.C}, {"   XP ", c.XP}, {"   YP ", c.YP}};
    for (const auto& [key, value] : kMillimetres) {
        // The field width applies to one value and must be set again for each, unlike the notation
        // and precision. The error column is constant text, not a result of the fit.
        out << key << std::fixed << std::setprecision(8) << std::setw(21) << value
            << "     1.000e-003 (mm)\n";
    }
    const std::pair<const char*, double> kTerms[] = {
        {"   K1 ", c.K1}, {"   K2 ", c.K2}, {"   K3 ", c.K3}, {"   K4 ", c.K4},
        {"   P1 ", c.P1}, {"   P2 ", c.P2}, {"   B1 ", c.B1}, {"   B2 ", c.B2}};
    for (const auto& [key, value] : kTerms) {
        // Scientific notation keeps ten significant digits of very small terms; a K4 of -1e-13
        // would vanish with the eight fixed decimals used above.
        out << key << std::scientific << std::setprecision(9) << std::setw(21) << value
            << "     1.000e-003\n";
    }
    // Pushes buffered text out first, so a write error that appears only then still counts in the
    // result.
    out.flush();
    return static_cast<bool>(out);
}

bool readCalibCamCalibration(CalibCamCalibration& record, std::istream& in) {
    // Index i here is also the index in the parameter vector passed to setParameters, so the order
    // is not free.
    static const char* const kKeys[] = {"C",  "XP", "YP", "K1", "K2", "K3",
                                        "K4", "P1", "P2", "B1", "B2"};
    static const char* const kSizeKeys[] = {"H", "V"};
    KeyedCalibrationText text;
    // Counting the carriage return as a separator lets reports with CRLF line ends read like the
    // others.
    if (!readKeyedCalibrationText(in, " \t\r\n", kKeys, 1, kSizeKeys, text)) {
        return false;
    }
    auto& values = text.values;
    KeyedSensorSize size;
    if (!keyedSensorSize(text, size)) {
        return false;
    }
    // Filled separately and copied at the end, so the early returns leave the caller's record as
    // it was.
    CalibCamCalibration c;
    c.width = static_cast<std::uint64_t>(size.width);
    c.height = static_cast<std::uint64_t>(size.height);
    c.pixelWidth = size.pixelWidth;
    c.pixelHeight = size.pixelHeight;
    double parameters[kCalibCamParameters];
    for (int i = 0; i < kCalibCamParameters; ++i) {
        parameters[i] = leadingDouble(values[kKeys[i]]);
    }
    CalibCamModel::setParameters(c, parameters);
    record = c;
    return true;
}

}  // namespace orb
