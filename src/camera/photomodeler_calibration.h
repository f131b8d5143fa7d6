#pragma once

// PhotoModeler camera parameter files: a short ini text with one "[cal]" section, the
// PhotoModeler lens model and its fit to and from a Calibration.
//
// The PhotoModeler model, for a pixel (u, v) (pixels of Calibration::project): x = u Fw/Ax - Xp,
// y = v Fh/Ay - Yp (mm, y downwards), r^2 = x^2 + y^2, m = 1 + K1 r^2 + K2 r^4 + K3 r^6,
//   xc = x m + P1 (2x^2 + r^2) + 2 P2 x y,  yc = y m + P2 (2y^2 + r^2) + 2 P1 x y,
// and (xc, yc) equals F (X/Z, Y/Z) for the pixel's ray.
//
// Threads: no shared state; the conversions fit on the calling thread and report through the log,
// so any number may run at once on different records.

#include <cstdint>
#include <istream>
#include <ostream>

#include "camera/calibration.h"
#include "camera/calibration_fit.h"

namespace orb {

// Number of fitted parameters: F, Xp, Yp, Fw, K1, K2, K3, P1, P2.
constexpr int kPhotoModelerParameters = 9;

struct PhotoModelerCalibration {
    std::uint64_t Ax = 0;  // image width, pixels
    std::uint64_t Ay = 0;  // image height, pixels
    double F = 0;          // focal length, mm
    double Xp = 0;         // principal point x, mm from the left edge
    double Yp = 0;         // principal point y, mm from the top edge
    double Fw = 0;         // format width, mm
    double Fh = 0;         // format height, mm
    double K1 = 0, K2 = 0, K3 = 0;
    double P1 = 0, P2 = 0;
};

// Residual (mm) of a sample: F (X/Z, Y/Z) - (xc, yc); 1/Z is 0 when Z = 0.
vector2<double> photoModelerResidual(const PhotoModelerCalibration& record,
                                     const CalibrationSample& sample);
// Camera-frame ray of a pixel: (xc/F, yc/F, 1).
vector3<double> photoModelerPixelToRay(const PhotoModelerCalibration& record,
                                       const vector2<double>& pixel);
// Derivatives of photoModelerResidual by the nine parameters in vector order: dx[i], dy[i].
void photoModelerDerivatives(const PhotoModelerCalibration& record, const CalibrationSample& sample,
                             double* dx, double* dy);

// Fits the PhotoModeler parameters to the calibration with the given pixel size (mm), starting
// from the format centre and F = f times the pixel height; the format height stays fixed. Returns
// false (the record holding the starting values) when the fit failed; such a record must not be
// written.
[[nodiscard]] bool convertToPhotoModeler(PhotoModelerCalibration& record,
                                         const Calibration& calibration,
                                         const vector2<double>& pixelSize);

// A frame calibration of the record's size fitted to the model's 100 x 100 pixel grid.
Calibration& convertFromPhotoModeler(Calibration& calibration,
                                     const PhotoModelerCalibration& record);

// Writes the ini text. Returns false when the stream failed.
[[nodiscard]] bool writePhotoModelerCalibration(const PhotoModelerCalibration& record,
                                                std::ostream& out);

// Reads the twelve keys. Returns false and leaves the record unchanged when one is missing or the
// image size is not positive.
[[nodiscard]] bool readPhotoModelerCalibration(PhotoModelerCalibration& record, std::istream& in);

}  // namespace orb
