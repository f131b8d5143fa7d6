/*
 * Evaluates the USGS lens model and its derivatives, fits it to and from a Calibration, and reads
 * and writes its text form. The residual, the pixel ray and the derivatives share one evaluation
 * of the image point, so a change to the model there must be matched in the Jacobian of
 * usgsDerivatives. UsgsModel hands these functions to the generic fit. The conversions run over
 * grids of samples, and the text functions touch just the record and the stream.
 */
#include "camera/usgs_calibration.h"

#include <map>

#include "camera/calibration.h"
#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"
#include "foundation/input_files.h"

namespace orb {

namespace {

// Intermediate values at one pixel: d and s are the radial and tangential factors, dd and ds their
// derivatives by r2 (not by r). Dx and Dy are the tangential terms before the factor s, which lets
// the derivatives by P3 and P4 reuse them.
struct UsgsPoint {
    double x, y, r2, d, dd, s, ds, Dx, Dy;
};

UsgsPoint usgsImagePoint(const UsgsCalibration& c, double u, double v) {
    UsgsPoint p;
    // With width 6000, PW 0.0039 and XP 0.04, u = 4800 gives 1800 * 0.0039 - 0.04 = 6.98 mm. The
    // row is subtracted from the half height because v grows downwards and y upwards.
    p.x = (u - 0.5 * static_cast<double>(c.width)) * c.PW - c.XP;
    p.y = (0.5 * static_cast<double>(c.height) - v) * c.PH - c.YP;
    const double r2 = p.r2 = p.x * p.x + p.y * p.y;
    p.d = c.K0 + (((c.K4 * r2 + c.K3) * r2 + c.K2) * r2 + c.K1) * r2;
    p.dd = ((4 * c.K4 * r2 + 3 * c.K3) * r2 + 2 * c.K2) * r2 + c.K1;
    p.s = 1 + c.P3 * r2 + c.P4 * r2 * r2;
    p.ds = c.P3 + 2 * c.P4 * r2;
    p.Dx = c.P1 * (r2 + 2 * p.x * p.x) + 2 * c.P2 * p.x * p.y;
    p.Dy = 2 * c.P1 * p.x * p.y + c.P2 * (r2 + 2 * p.y * p.y);
    return p;
}

vector2<double> usgsCorrectedPoint(const UsgsPoint& p) {
    return {p.x + p.x * p.d + p.Dx * p.s, p.y + p.y * p.d + p.Dy * p.s};
}

// The order of the fields is the order of the parameter vector and must agree with the indices
// that usgsDerivatives writes. The assertion below checks the count, not the order.
struct UsgsModel
    : FieldParameters<UsgsCalibration, &UsgsCalibration::F, &UsgsCalibration::XP,
                      &UsgsCalibration::YP, &UsgsCalibration::K1, &UsgsCalibration::K2,
                      &UsgsCalibration::K3, &UsgsCalibration::K4, &UsgsCalibration::P1,
                      &UsgsCalibration::P2, &UsgsCalibration::P3, &UsgsCalibration::P4> {
    using Record = UsgsCalibration;
    static_assert(kParameters == kUsgsParameters);
    static vector2<double> residual(const Record& c, const CalibrationSample& s) {
        return usgsResidual(c, s);
    }
    static void derivatives(const Record& c, const CalibrationSample& s, double* dx, double* dy) {
        usgsDerivatives(c, s, dx, dy);
    }
    // Pixels per millimetre at the mean pixel size: 0.0039 and 0.0041 give 2 / 0.008 = 250.
    static double residualToPixels(const Record& c) { return 2 / (c.PW + c.PH); }
};

}  // namespace

vector2<double> usgsResidual(const UsgsCalibration& c, const CalibrationSample& s) {
    // A sample with Z = 0 has no finite X/Z; w = 0 drops the projected term and keeps the division
    // from yielding infinities or NaN. usgsDerivatives must use the same rule to stay consistent.
    const double w = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const vector2<double> q = usgsCorrectedPoint(usgsImagePoint(c, s.u, s.v));
    return {c.F * s.X * w - q.x, -c.F * s.Y * w - q.y};
}

vector3<double> usgsPixelToRay(const UsgsCalibration& c, const vector2<double>& pixel) {
    const vector2<double> q = usgsCorrectedPoint(usgsImagePoint(c, pixel.x, pixel.y));
    // Solves F (X/Z, -Y/Z) = (x', y') for Z = 1. The model maps pixels to rays directly, so no
    // iteration is needed, but F must not be zero.
    return {q.x / c.F, -q.y / c.F, 1};
}

void usgsDerivatives(const UsgsCalibration& c, const CalibrationSample& s, double* dx, double* dy) {
    const double w = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const UsgsPoint p = usgsImagePoint(c, s.u, s.v);
    const double x = p.x, y = p.y, r2 = p.r2;
    // Jacobian of the corrected point (x', y') by (x, y).
    const double jxx =
        1 + p.d + 2 * x * x * p.dd + p.s * (6 * c.P1 * x + 2 * c.P2 * y) + 2 * x * p.ds * p.Dx;
    const double jxy = 2 * x * y * p.dd + p.s * (2 * c.P1 * y + 2 * c.P2 * x) + 2 * y * p.ds * p.Dx;
    const double jyx = 2 * x * y * p.dd + p.s * (2 * c.P1 * y + 2 * c.P2 * x) + 2 * x * p.ds * p.Dy;
    const double jyy =
        1 + p.d + 2 * y * y * p.dd + p.s * (2 * c.P1 * x + 6 * c.P2 * y) + 2 * y * p.ds * p.Dy;
    // The residual subtracts (x', y'), and x, y fall by XP, YP.
    dx[0] = s.X * w;
    dy[0] = -s.Y * w;
    // XP enters x with factor -1 and the residual subtracts x', so the two signs cancel and the
    // Jacobian columns appear unnegated.
    dx[1] = jxx;
    dy[1] = jyx;
    dx[2] = jxy;
    dy[2] = jyy;
    // K1 to K4 multiply r2, r2^2, r2^3 and r2^4; power starts at r2 because K0, the constant term,
    // is not fitted.
    double power = r2;
    for (int k = 0; k < 4; ++k) {
        dx[3 + k] = -x * power;
        dy[3 + k] = -y * power;
        power *= r2;
    }
    dx[7] = -(r2 + 2 * x * x) * p.s;
    dy[7] = -2 * x * y * p.s;
    dx[8] = -2 * x * y * p.s;
    dy[8] = -(r2 + 2 * y * y) * p.s;
    // P3 and P4 act through s alone, whose derivatives are r2 and r2^2.
    dx[9] = -p.Dx * r2;
    dy[9] = -p.Dy * r2;
    dx[10] = -p.Dx * r2 * r2;
    dy[10] = -p.Dy * r2 * r2;
}

bool convertToUsgs(UsgsCalibration& record, const Calibration& calibration,
                   const vector2<double>& pixelSize) {
    // Clears values left from an earlier use, so that the fit starts with zero distortion and K0
    // remains 0. A non-zero K0 would scale the corrected point as a change of F does, so the two
    // could not be told apart in a fit.
    record = UsgsCalibration{};
    record.width = calibration.width;
    record.height = calibration.height;
    record.PW = pixelSize.x;
    record.PH = pixelSize.y;
    // A focal length of 5200 pixels at 0.0039 mm starts F at 20.28 mm.
    record.F = calibration.f * pixelSize.y;
    return fitForeignModel<UsgsModel>(record, conversionGridSamples(calibration));
}

Calibration& convertFromUsgs(Calibration& calibration, const UsgsCalibration& record) {
    // The samples pair each grid pixel with its ray under the record, including a K0 that came
    // from a file.
    const std::vector<CalibrationSample> samples = pixelGridSamples(
        record.width, record.height,
        [&record](const vector2<double>& pixel) { return usgsPixelToRay(record, pixel); });
    return fitImportedCalibration(calibration, record.width, record.height, samples);
}

bool writeUsgsCalibration(const UsgsCalibration& c, std::ostream& out, const std::string& label) {
    ClassicStreamFormat format(out);
    out << "Camera: " << underscoreSpaces(label) << "\n"
        << "Date: " << formatClockAndDate() << "\n"
        << "Width: " << c.width << "\n"
        << "Height: " << c.height << "\n"
        << "PW: " << c.PW << "\n"
        << "PH: " << c.PH << "\n"
        << "F: " << c.F << "\n"
        << "XP: " << c.XP << "\n"
        << "YP: " << c.YP << "\n"
        << "K0: " << c.K0 << "\n"
        << "K1: " << c.K1 << "\n"
        << "K2: " << c.K2 << "\n"
        << "K3: " << c.K3 << "\n"
        << "K4: " << c.K4 << "\n"
        << "P1: " << c.P1 << "\n"
        << "P2: " << c.P2 << "\n"
        << "P3: " << c.P3 << "\n"
        << "P4: " << c.P4 << "\n";
    // Flushing first lets an error of the buffered output reach the stream state that is returned.
    out.flush();
    return static_cast<bool>(out);
}

bool readUsgsCalibration(UsgsCalibration& record, std::istream& source) {
    if (!source) {
        return false;
    }
    LimitedInput in(source, kMaxCalibrationFileBytes);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first colon, so a value may contain colons itself. Keys are compared
        // exactly, blanks included, and a repeated key keeps its last value.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            values[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    if (refuseOverlongCalibration(in)) {
        return false;
    }
    for (const char* required : {"Width", "Height", "PW", "PH", "F"}) {
        if (values.find(required) == values.end()) {
            return false;
        }
    }
    // Parsed as signed numbers so that a negative size is caught before the conversion to
    // unsigned, where -4000 would become a huge width.
    const std::int32_t width = leadingInt32(values["Width"]);
    const std::int32_t height = leadingInt32(values["Height"]);
    if (width <= 0 || height <= 0) {
        return false;
    }
    const auto value = [&values](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? 0.0 : leadingDouble(found->second);
    };
    // Filled apart from the caller's record, which is assigned after the last check and so stays
    // unchanged on failure.
    UsgsCalibration c;
    c.width = static_cast<std::uint64_t>(width);
    c.height = static_cast<std::uint64_t>(height);
    c.PW = value("PW");
    c.PH = value("PH");
    c.F = value("F");
    c.XP = value("XP");
    c.YP = value("YP");
    c.K0 = value("K0");
    c.K1 = value("K1");
    c.K2 = value("K2");
    c.K3 = value("K3");
    c.K4 = value("K4");
    c.P1 = value("P1");
    c.P2 = value("P2");
    c.P3 = value("P3");
    c.P4 = value("P4");
    record = c;
    return true;
}

}  // namespace orb
