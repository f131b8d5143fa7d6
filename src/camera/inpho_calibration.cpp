/*
 * Converts between Calibration and the Inpho camera record, and writes and reads that record as
 * keyed text. Everything geometric rests on one mapping, from a pixel to an image point and then
 * to that point less its distortion. Export starts from a distortion-free record and refines it
 * through InphoModel on samples of the calibration; import turns a pixel grid into rays and fits a
 * Calibration to them. The text holds some terms with the opposite sign, so writer and reader must
 * flip the same ones.
 */
#include "camera/inpho_calibration.h"

#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "camera/calibration.h"
#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"
#include "foundation/input_files.h"
#include "foundation/log.h"

namespace orb {

namespace {

// An image point in the units of the focal length, with the parts of its distortion: R is the
// radial polynomial in r2 and T the factor on the decentering terms Dx and Dy, which are stored
// without it. dR and dT are derivatives by r2, not by the radius.
struct InphoPoint {
    double x, y, r2, R, dR, T, dT, Dx, Dy;
};

InphoPoint inphoImagePoint(const InphoCalibration& c, double u, double v) {
    InphoPoint p;
    // Inverts u = originX + scaleX x + skew y, v = originY + scaleY y. y comes first because x
    // needs it for the skew.
    p.y = (v - c.originY) / c.scaleY;
    p.x = (u - c.originX - c.skew * p.y) / c.scaleX;
    p.r2 = p.x * p.x + p.y * p.y;
    p.R = 0;
    p.dR = 0;
    // Horner's scheme from the highest term down, giving radial[0] + radial[1] r2 + ... +
    // radial[7] r2^7.
    for (int i = 7; i >= 0; --i) {
        p.R = p.R * p.r2 + c.radial[i];
    }
    // The same scheme for the derivative; it stops at 1 because the constant term drops out. With
    // radial[1] = a and radial[2] = b alone it yields a + 2 b r2.
    for (int i = 7; i >= 1; --i) {
        p.dR = p.dR * p.r2 + i * c.radial[i];
    }
    const double P1 = c.decentre[0], P2 = c.decentre[1], P3 = c.decentre[2], P4 = c.decentre[3];
    p.T = 1 + P3 * p.r2 + P4 * p.r2 * p.r2;
    p.dT = P3 + 2 * P4 * p.r2;
    p.Dx = P1 * (2 * p.x * p.x + p.r2) + 2 * P2 * p.x * p.y;
    p.Dy = 2 * P1 * p.x * p.y + P2 * (2 * p.y * p.y + p.r2);
    return p;
}

// The corrected image point (x - dx, y - dy).
vector2<double> corrected(const InphoPoint& p) {
    // The distortion is evaluated at the measured point, so going from pixel to ray needs no
    // iteration.
    return {p.x - (p.x * p.R + p.T * p.Dx), p.y - (p.y * p.R + p.T * p.Dy)};
}

// Tells fitForeignModel which fields vary. Slots 0-3 are the scales and origins, 4-7 radial[1] to
// radial[4], 8-9 the first two decentering terms; getParameters, setParameters and
// inphoDerivatives must keep this order. The focal length stays fixed: without distortion a ray
// depends on it only through its product with the scales, so the samples could not tell them
// apart.
struct InphoModel {
    using Record = InphoCalibration;
    static constexpr int kParameters = kInphoParameters;
    static void getParameters(const Record& c, double* p) {
        const double values[kParameters] = {c.scaleX,      c.scaleY,     c.originX,   c.originY,
                                            c.radial[1],   c.radial[2],  c.radial[3], c.radial[4],
                                            c.decentre[0], c.decentre[1]};
        std::copy(values, values + kParameters, p);
    }
    static void setParameters(Record& c, const double* p) {
        // The list must match kInphoParameters: if that count grew alone, the trailing pointers
        // would be null.
        double* fields[kParameters] = {&c.scaleX,      &c.scaleY,     &c.originX,   &c.originY,
                                       &c.radial[1],   &c.radial[2],  &c.radial[3], &c.radial[4],
                                       &c.decentre[0], &c.decentre[1]};
        for (int i = 0; i < kParameters; ++i) {
            *fields[i] = p[i];
        }
    }
    static vector2<double> residual(const Record& c, const CalibrationSample& s) {
        return inphoResidual(c, s);
    }
    static void derivatives(const Record& c, const CalibrationSample& s, double* dx, double* dy) {
        inphoDerivatives(c, s, dx, dy);
    }
    // Residuals are in image units, so the mean scale turns them into pixels: with scales 200 and
    // 202, 0.01 becomes 2.01.
    static double residualToPixels(const Record& c) { return 0.5 * (c.scaleX + c.scaleY); }
};

// Writes a number as the stream's default %g-like formatting does.
std::string number(double value) {
    // A fresh stream with the classic locale keeps a decimal point whatever the global locale is.
    // Its default precision is six significant digits, so 2021.1234 is written as 2021.12 and
    // reads back rounded.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

}  // namespace

vector2<double> inphoResidual(const InphoCalibration& c, const CalibrationSample& s) {
    // A sample at zero depth gets the ideal point (0, 0), which keeps the residual free of a
    // division by zero.
    const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const vector2<double> q = corrected(inphoImagePoint(c, s.u, s.v));
    return {c.focalLength * s.X * g - q.x, c.focalLength * s.Y * g - q.y};
}

// The ray is scaled to z = 1, not to unit length: at focal length 50 the corrected point (5, -10)
// gives (0.1, -0.2, 1). The focal length must not be zero.
vector3<double> inphoPixelToRay(const InphoCalibration& c, const vector2<double>& pixel) {
    const vector2<double> q = corrected(inphoImagePoint(c, pixel.x, pixel.y));
    return {q.x / c.focalLength, q.y / c.focalLength, 1};
}

// Applies the chain rule from parameter to image point to residual. dx and dy each need room for
// ten values, in the slot order of InphoModel. The ideal point does not depend on the fitted
// parameters, so X, Y and Z play no part.
void inphoDerivatives(const InphoCalibration& c, const CalibrationSample& s, double* dx,
                      double* dy) {
    const InphoPoint p = inphoImagePoint(c, s.u, s.v);
    const double x = p.x, y = p.y, r2 = p.r2;
    const double P1 = c.decentre[0], P2 = c.decentre[1];
    // Jacobian of the distortion (Dx, Dy of the model: x R + T Dx, y R + T Dy) by (x, y).
    const double jxx =
        p.R + 2 * x * x * p.dR + 2 * x * p.dT * p.Dx + p.T * (6 * P1 * x + 2 * P2 * y);
    // The factors 2 x and 2 y come from differentiating r2. This entry and the next differ in the
    // dT term, so the matrix is symmetric only where that term agrees.
    const double jxy = 2 * x * y * p.dR + 2 * y * p.dT * p.Dx + p.T * (2 * P1 * y + 2 * P2 * x);
    const double jyx = 2 * x * y * p.dR + 2 * x * p.dT * p.Dy + p.T * (2 * P1 * y + 2 * P2 * x);
    const double jyy =
        p.R + 2 * y * y * p.dR + 2 * y * p.dT * p.Dy + p.T * (2 * P1 * x + 6 * P2 * y);
    // The residual is const - (x, y) + distortion: its derivative by (x, y).
    const double rxx = jxx - 1, rxy = jxy, ryx = jyx, ryy = jyy - 1;
    // Derivatives of (x, y) by scaleX, scaleY, originX, originY.
    const double ySY = -y / c.scaleY, yOY = -1 / c.scaleY;
    const double xSX = -x / c.scaleX, xOX = -1 / c.scaleX;
    // x is computed from y, so scaleY and originY also move x when there is skew.
    const double xSY = -c.skew * ySY / c.scaleX, xOY = -c.skew * yOY / c.scaleX;
    const double ex[4] = {xSX, xSY, xOX, xOY};
    const double ey[4] = {0, ySY, 0, yOY};
    for (int i = 0; i < 4; ++i) {
        dx[i] = rxx * ex[i] + rxy * ey[i];
        dy[i] = ryx * ex[i] + ryy * ey[i];
    }
    // Starts at r2, not 1, because radial[0] is not fitted; slots 4 to 7 get r2 to r2^4.
    double power = r2;
    for (int k = 1; k <= 4; ++k) {
        dx[3 + k] = x * power;
        dy[3 + k] = y * power;
        power *= r2;
    }
    dx[8] = p.T * (2 * x * x + r2);
    dy[8] = 2 * p.T * x * y;
    dx[9] = 2 * p.T * x * y;
    dy[9] = p.T * (2 * y * y + r2);
}

bool convertToInpho(InphoCalibration& record, const Calibration& calibration,
                    const vector2<double>& pixelSize) {
    // Only the vertical pixel size is used, and it must not be zero. For f = 3000 and h = 0.005
    // the focal length is 15 and both scales 200; their product is f again.
    const double h = pixelSize.y;
    record = InphoCalibration{};
    record.columns = calibration.width;
    record.rows = calibration.height;
    record.focalLength = calibration.f * h;
    record.scaleX = record.scaleY = 1 / h;
    record.skew = 0;
    // cx counts from the image centre, originX from the left edge: width 4000 and cx 21 give 2021.
    record.originX = 0.5 * static_cast<double>(calibration.width) + calibration.cx;
    record.originY = 0.5 * static_cast<double>(calibration.height) + calibration.cy;
    return fitForeignModel<InphoModel>(record, conversionGridSamples(calibration));
}

Calibration& convertFromInpho(Calibration& calibration, const InphoCalibration& record) {
    const std::vector<CalibrationSample> samples = pixelGridSamples(
        record.columns, record.rows,
        [&record](const vector2<double>& pixel) { return inphoPixelToRay(record, pixel); });
    return fitImportedCalibration(calibration, record.columns, record.rows, samples);
}

bool writeInphoCalibration(const InphoCalibration& c, std::ostream& out, const std::string& label) {
    ClassicStreamFormat format(out);
    const std::string s4(4, ' '), s7(7, ' '), s13(13, ' '), s18(18, ' '), s22(22, ' ');
    // The file's y axis points the other way, so the terms odd in y (skew, scaleY and decentre[1])
    // change sign, while the factors of r2 do not.
    out << "$CAMERA\n"
        << "  $TYPE : " << underscoreSpaces(label) << "\n"
        << "  $DATE : " << formatClockAndDate() << "\n"
        << "  $BRAND : Custom\n"
        << "  $KIND : CCDFrame\n"
        << "  $CCD_INTERIOR_ORIENTATION :\n"
        << "     " << number(c.scaleX) << s7 << number(-c.skew) << s4 << number(c.originX) << "\n"
        << "       0.0000000000    " << number(-c.scaleY) << s4 << number(c.originY) << "\n"
        << "  $CCD_COLUMNS : " << c.columns << "\n"
        << "  $CCD_ROWS : " << c.rows << "\n"
        << "  $PIXEL_REFERENCE : TopLeftTopLeft\n"
        << "  $FOCAL_LENGTH :    " << number(c.focalLength) << "\n"
        << "  $PRINCIPAL_POINT_PPA :     0.000000     0.000000\n"
        << "  $DISTORTION_TYPE :  Polynomial\n"
        << "  $RADIAL_COEFFS :\n"
        << s22 << number(c.radial[0]) << s13 << number(c.radial[1]) << s18 << number(c.radial[2])
        << s18 << number(c.radial[3]) << "\n"
        << s22 << number(c.radial[4]) << s18 << number(c.radial[5]) << s18 << number(c.radial[6])
        << s18 << number(c.radial[7]) << "\n"
        << "  $DECENTRE_COEFFS :\n"
        << s22 << number(c.decentre[0]) << s18 << number(-c.decentre[1]) << s18
        << number(c.decentre[2]) << s18 << number(c.decentre[3]) << "\n"
        << "  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000\n"
        << "  $CAMERA_MOUNT_ROTATION :     0.000000\n";
    // Flushing first lets a failure of the buffered output show in the returned state.
    out.flush();
    return static_cast<bool>(out);
}

// Parses into a local record and assigns it at the end, so a refused input leaves the caller's
// record as it was.
bool readInphoCalibration(InphoCalibration& record, std::istream& source) {
    if (!source) {
        return false;
    }
    LimitedInput in(source, kMaxCalibrationFileBytes);
    std::string text, line;
    while (readLineAnyEnding(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Joining the lines lets a record span several, as the radial coefficients do; the space
        // keeps numbers at a line break apart.
        if (!text.empty()) {
            text += ' ';
        }
        text += line;
    }
    if (refuseOverlongCalibration(in)) {
        return false;
    }
    // Makes "$CCD_ROWS:3000" and "$CCD_ROWS : 3000" split into the same tokens.
    for (char& ch : text) {
        if (ch == ':' || ch == '\t') {
            ch = ' ';
        }
    }
    std::map<std::string, std::vector<std::string>> records;
    std::string current;
    // Each token belongs to the last key seen. A repeated key appends, so its first values win, as
    // the code below reads from the front.
    for (const std::string& token : splitAnyOf(text, " ")) {
        if (token[0] == '$') {
            current = token;
            records[current];
        } else {
            records[current].push_back(token);
        }
    }
    const auto values = [&records](const char* name) -> const std::vector<std::string>& {
        // Static, so that the reference returned for an absent key stays valid after the call.
        static const std::vector<std::string> kNone;
        const auto found = records.find(name);
        return found == records.end() ? kNone : found->second;
    };
    const std::vector<std::string>& orientation = values("$CCD_INTERIOR_ORIENTATION");
    const std::vector<std::string>& columns = values("$CCD_COLUMNS");
    const std::vector<std::string>& rows = values("$CCD_ROWS");
    const std::vector<std::string>& focal = values("$FOCAL_LENGTH");
    const std::vector<std::string>& radial = values("$RADIAL_COEFFS");
    const std::vector<std::string>& decentre = values("$DECENTRE_COEFFS");
    // These checks make the indexing below valid. The two coefficient records may be absent, but a
    // partial one is refused.
    const char* error = nullptr;
    if (orientation.size() < 6) {
        error = "missing $CCD_INTERIOR_ORIENTATION record";
    } else if (columns.empty()) {
        error = "missing $CCD_COLUMNS record";
    } else if (rows.empty()) {
        error = "missing $CCD_ROWS record";
    } else if (focal.empty()) {
        error = "missing $FOCAL_LENGTH record";
    } else if (!radial.empty() && radial.size() < 8) {
        error = "$RADIAL_COEFFS record size mismatch";
    } else if (!decentre.empty() && decentre.size() < 4) {
        error = "$DECENTRE_COEFFS record size mismatch";
    } else if (leadingInt32(columns[0]) <= 0 || leadingInt32(rows[0]) <= 0) {
        error = "invalid image size in $CCD_COLUMNS or $CCD_ROWS record";
    }
    if (error) {
        logOut() << error << std::endl;
        return false;
    }
    InphoCalibration c;
    // The matrix is stored by rows, so token 3 is the constant zero of the second row and is
    // skipped.
    c.scaleX = leadingDouble(orientation[0]);
    c.skew = -leadingDouble(orientation[1]);
    c.originX = leadingDouble(orientation[2]);
    c.scaleY = -leadingDouble(orientation[4]);
    c.originY = leadingDouble(orientation[5]);
    for (std::size_t i = 0; i < 8 && !radial.empty(); ++i) {
        c.radial[i] = leadingDouble(radial[i]);
    }
    if (!decentre.empty()) {
        c.decentre[0] = leadingDouble(decentre[0]);
        c.decentre[1] = -leadingDouble(decentre[1]);
        c.decentre[2] = leadingDouble(decentre[2]);
        c.decentre[3] = leadingDouble(decentre[3]);
    }
    // The size check above keeps negative values from wrapping to huge unsigned ones here.
    c.columns = static_cast<std::uint64_t>(leadingInt32(columns[0]));
    c.rows = static_cast<std::uint64_t>(leadingInt32(rows[0]));
    c.focalLength = leadingDouble(focal[0]);
    record = c;
    return true;
}

}  // namespace orb
