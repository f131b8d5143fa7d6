/*
 * Evaluates a lens model that maps a pixel straight to a ray, fits it to and from a Calibration,
 * and moves its parameters through text. Residual and ray share two helpers, one giving the point
 * in millimetres and one its correction. PhotoModelerModel hands the residual and its derivatives
 * to the generic fitter. Export runs convertToPhotoModeler and then the writer; import runs the
 * reader and then convertFromPhotoModeler, which fits a Calibration to the rays of a pixel grid.
 */
#include "camera/photomodeler_calibration.h"

#include <string>

#include "camera/internal/calibration_format_io.h"
#include "camera/internal/calibration_text.h"
#include "camera/internal/foreign_calibration_fit.h"

namespace orb {

namespace {

// Pixel in mm relative to the principal point, with r2 the squared radius, m the radial factor and
// dm its derivative by r2, not by r.
struct PhotoModelerPoint {
    double x, y, r2, m, dm;
};

// Ax and Ay divide here, so both must be non-zero. With Ax = 6000, Fw = 23.5 and Xp = 11.8, u =
// 4800 gives x = 18.8 - 11.8 = 7.
PhotoModelerPoint photoModelerImagePoint(const PhotoModelerCalibration& c, double u, double v) {
    PhotoModelerPoint p;
    p.x = u * c.Fw / static_cast<double>(c.Ax) - c.Xp;
    p.y = v * c.Fh / static_cast<double>(c.Ay) - c.Yp;
    p.r2 = p.x * p.x + p.y * p.y;
    p.m = 1 + ((c.K3 * p.r2 + c.K2) * p.r2 + c.K1) * p.r2;
    p.dm = (3 * c.K3 * p.r2 + 2 * c.K2) * p.r2 + c.K1;
    return p;
}

vector2<double> photoModelerCorrectedPoint(const PhotoModelerCalibration& c,
                                           const PhotoModelerPoint& p) {
    return {p.x * p.m + c.P1 * (2 * p.x * p.x + p.r2) + 2 * c.P2 * p.x * p.y,
            p.y * p.m + c.P2 * (2 * p.y * p.y + p.r2) + 2 * c.P1 * p.x * p.y};
}

// The order of this list is the order of the entries in dx and dy, so both must change together.
// Fh is left out and stays fixed: scaling F, Xp, Yp, Fw and Fh together can be undone by the K and
// P terms without changing a ray, so one length has to be held.
struct PhotoModelerModel
    : FieldParameters<PhotoModelerCalibration, &PhotoModelerCalibration::F,
                      &PhotoModelerCalibration::Xp, &PhotoModelerCalibration::Yp,
                      &PhotoModelerCalibration::Fw, &PhotoModelerCalibration::K1,
                      &PhotoModelerCalibration::K2, &PhotoModelerCalibration::K3,
                      &PhotoModelerCalibration::P1, &PhotoModelerCalibration::P2> {
    using Record = PhotoModelerCalibration;
    // Catches a change in the number of parameters, but not in their order.
    static_assert(kParameters == kPhotoModelerParameters);
    static vector2<double> residual(const Record& c, const CalibrationSample& s) {
        return photoModelerResidual(c, s);
    }
    static void derivatives(const Record& c, const CalibrationSample& s, double* dx, double* dy) {
        photoModelerDerivatives(c, s, dx, dy);
    }
    // Averages the pixels per millimetre of the two axes: 6000 / 23.5 and 4000 / 15.6 give about
    // 255.9.
    static double residualToPixels(const Record& c) {
        return 0.5 * (static_cast<double>(c.Ax) / c.Fw + static_cast<double>(c.Ay) / c.Fh);
    }
};

}  // namespace

vector2<double> photoModelerResidual(const PhotoModelerCalibration& c, const CalibrationSample& s) {
    const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const vector2<double> q = photoModelerCorrectedPoint(c, photoModelerImagePoint(c, s.u, s.v));
    return {c.F * s.X * g - q.x, c.F * s.Y * g - q.y};
}

vector3<double> photoModelerPixelToRay(const PhotoModelerCalibration& c,
                                       const vector2<double>& pixel) {
    const vector2<double> q =
        photoModelerCorrectedPoint(c, photoModelerImagePoint(c, pixel.x, pixel.y));
    // No iteration is needed because the model corrects measured pixels; F must not be zero.
    return {q.x / c.F, q.y / c.F, 1};
}

void photoModelerDerivatives(const PhotoModelerCalibration& c, const CalibrationSample& s,
                             double* dx, double* dy) {
    const double g = s.Z == 0 ? 0.0 : 1.0 / s.Z;
    const PhotoModelerPoint p = photoModelerImagePoint(c, s.u, s.v);
    const double x = p.x, y = p.y, r2 = p.r2, r4 = r2 * r2, r6 = r4 * r2;
    // Jacobian of the corrected point by (x, y).
    const double jxx = p.m + 2 * x * x * p.dm + 6 * c.P1 * x + 2 * c.P2 * y;
    const double jxy = 2 * x * y * p.dm + 2 * c.P1 * y + 2 * c.P2 * x;
    const double jyx = 2 * x * y * p.dm + 2 * c.P2 * x + 2 * c.P1 * y;
    const double jyy = p.m + 2 * y * y * p.dm + 6 * c.P2 * y + 2 * c.P1 * x;
    const double xFw = s.u / static_cast<double>(c.Ax);  // dx/dFw
    // The residual subtracts the corrected point, hence the minus signs. The principal point is
    // itself subtracted from x and y, so its two columns turn positive again.
    const double gx[kPhotoModelerParameters] = {
        s.X * g, jxx, jxy, -jxx * xFw, -x * r2, -x * r4, -x * r6, -(2 * x * x + r2), -2 * x * y};
    const double gy[kPhotoModelerParameters] = {
        s.Y * g, jyx, jyy, -jyx * xFw, -y * r2, -y * r4, -y * r6, -2 * x * y, -(2 * y * y + r2)};
    std::copy(gx, gx + kPhotoModelerParameters, dx);
    std::copy(gy, gy + kPhotoModelerParameters, dy);
}

bool convertToPhotoModeler(PhotoModelerCalibration& record, const Calibration& calibration,
                           const vector2<double>& pixelSize) {
    // Resetting clears the K and P terms, so the fit starts from a lens without distortion
    // whatever the record held.
    record = PhotoModelerCalibration{};
    record.Ax = calibration.width;
    record.Ay = calibration.height;
    record.Fw = pixelSize.x * static_cast<double>(calibration.width);
    record.Fh = pixelSize.y * static_cast<double>(calibration.height);
    record.Xp = record.Fw / 2;
    record.Yp = record.Fh / 2;
    record.F = calibration.f * pixelSize.y;
    return fitForeignModel<PhotoModelerModel>(record, conversionGridSamples(calibration));
}

Calibration& convertFromPhotoModeler(Calibration& calibration,
                                     const PhotoModelerCalibration& record) {
    const std::vector<CalibrationSample> samples = pixelGridSamples(
        record.Ax, record.Ay,
        [&record](const vector2<double>& pixel) { return photoModelerPixelToRay(record, pixel); });
    return fitImportedCalibration(calibration, record.Ax, record.Ay, samples);
}

bool writePhotoModelerCalibration(const PhotoModelerCalibration& c, std::ostream& out) {
    ClassicStreamFormat format(out);
    out << "#\n"
        << "# Ini file for Camera calibration\n"
        << "# Follows Photomodeller definitions\n"
        << "#\n"
        << "\n"
        << "[cal]\n"
        << "Ax       = " << c.Ax << " ;\n"
        << "Ay       = " << c.Ay << " ;\n";
    const std::pair<const char*, double> kValues[] = {
        {"F        = ", c.F},  {"Xp       = ", c.Xp}, {"Yp       = ", c.Yp}, {"Fw       = ", c.Fw},
        {"Fh       = ", c.Fh}, {"K1       = ", c.K1}, {"K2       = ", c.K2}, {"K3       = ", c.K3},
        {"P1       = ", c.P1}, {"P2       = ", c.P2}};
    for (const auto& [key, value] : kValues) {
        out << key << value << " ;\n";
    }
    // Flushing first lets an error from buffered output reach the stream state that is returned.
    out.flush();
    return static_cast<bool>(out);
}

bool readPhotoModelerCalibration(PhotoModelerCalibration& record, std::istream& in) {
    static const char* const kKeys[] = {"Ax", "Ay", "F",  "Xp", "Yp", "Fw",
                                        "Fh", "K1", "K2", "K3", "P1", "P2"};
    KeyedCalibrationText text;
    if (!readKeyedCalibrationText(in, " \t\r\n=;", kKeys, 1, {}, text)) {
        return false;
    }
    auto& values = text.values;
    const std::int32_t width = leadingInt32(values["Ax"]);
    const std::int32_t height = leadingInt32(values["Ay"]);
    // Checked while still signed: -1 cast to an unsigned 64-bit size would pass as a huge image,
    // and 0 would become a divisor.
    if (width <= 0 || height <= 0) {
        return false;
    }
    PhotoModelerCalibration c;
    c.Ax = static_cast<std::uint64_t>(width);
    c.Ay = static_cast<std::uint64_t>(height);
    c.F = leadingDouble(values["F"]);
    c.Xp = leadingDouble(values["Xp"]);
    c.Yp = leadingDouble(values["Yp"]);
    c.Fw = leadingDouble(values["Fw"]);
    c.Fh = leadingDouble(values["Fh"]);
    c.K1 = leadingDouble(values["K1"]);
    c.K2 = leadingDouble(values["K2"]);
    c.K3 = leadingDouble(values["K3"]);
    c.P1 = leadingDouble(values["P1"]);
    c.P2 = leadingDouble(values["P2"]);
    // The only write to the caller's record, after every check has passed.
    record = c;
    return true;
}

}  // namespace orb
