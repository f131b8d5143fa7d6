#include "document/photos/camera_metadata.h"

#include <cmath>
#include <numbers>
#include <string>

namespace orb {

namespace {

// Pixels that differ by less than this fraction of their mean size count as square.
constexpr double kSquarePixelTolerance = 0.05;
// Focal length assumed when the metadata gives none: a 50 mm lens on 35 mm film.
constexpr double kDefaultFocal35mm = 50.0;

constexpr int kResolutionUnitInch = 2;
constexpr int kResolutionUnitCentimetre = 3;

// The two Fujifilm stereo cameras whose lenses share one file; their focal length and principal
// points follow from the zoom position and the convergence angle (models fitted to the cameras).
constexpr const char* kFinePixW1 = "FinePix REAL 3D W1";
constexpr const char* kFinePixW3 = "FinePix REAL 3D W3";
// The zoom range of both cameras, mm: 6.3 to 18.9.
constexpr double kZoomWide = 6.3;
constexpr double kZoomTele = 18.9;
constexpr int kLeftImage = 1;
constexpr int kRightImage = 2;

// Cameras write rationals as "a/b" text; read them as their value, then narrow to float.
float metaFloat(const MetaData& meta, const char* key) {
    return static_cast<float>(stringToDouble(meta.value(key, "0")));
}

double metaDouble(const MetaData& meta, const char* key) {
    return stringToDouble(meta.value(key, "0"));
}

double imageDiagonal(int32_t width, int32_t height) {
    const double w = width;
    const double h = height;
    return std::sqrt(w * w + h * h);
}

// Position of the zoom between wide and tele mapped onto the stereo models' lens term.
double stereoZoomTerm(double focal) {
    return (focal - kZoomWide) * 4.5 / (kZoomTele - kZoomWide) + 2;
}

}  // namespace

int32_t metaImageWidth(const MetaData& meta) {
    return static_cast<int32_t>(stringToUInt64(meta.value("File/ImageWidth", "0")));
}

int32_t metaImageHeight(const MetaData& meta) {
    return static_cast<int32_t>(stringToUInt64(meta.value("File/ImageHeight", "0")));
}

double exifFocalLength(const MetaData& meta) {
    return metaDouble(meta, "Exif/FocalLength");
}

vector2<double> exifPixelSize(const MetaData& meta) {
    const int32_t w = metaImageWidth(meta);
    const int32_t h = metaImageHeight(meta);
    const double rx = metaDouble(meta, "Exif/FocalPlaneXResolution");
    const double ry = metaDouble(meta, "Exif/FocalPlaneYResolution");
    const double f = metaDouble(meta, "Exif/FocalLength");
    const double f35 = metaDouble(meta, "Exif/FocalLengthIn35mmFilm");

    if (rx > 0 && ry > 0) {
        const double px = 1 / rx;
        const double py = 1 / ry;
        const double mean = (py + px) * 0.5;
        if (std::abs(px - py) < kSquarePixelTolerance * mean) {
            return {mean, mean};
        }
        return {px, py};
    }
    if (f > 0 && f35 > 0) {
        const double p = f / (f35 * imageDiagonal(w, h) / kFilm35mmDiagonal);
        return {p, p};
    }
    return {0, 0};
}

Calibration calibrationFromMetadata(const MetaData& meta) {
    const int32_t w = metaImageWidth(meta);
    const int32_t h = metaImageHeight(meta);
    Calibration calibration;
    calibration.width = static_cast<uint64_t>(w > 0 ? w : 0);
    calibration.height = static_cast<uint64_t>(h > 0 ? h : 0);

    const float f = metaFloat(meta, "Exif/FocalLength");
    const float f35 = metaFloat(meta, "Exif/FocalLengthIn35mmFilm");
    float rx = metaFloat(meta, "Exif/FocalPlaneXResolution");
    float ry = metaFloat(meta, "Exif/FocalPlaneYResolution");
    const int unit = stringToInt(meta.value("Exif/FocalPlaneResolutionUnit", "0"));
    if (unit == kResolutionUnitInch) {
        rx /= 25.4f;
        ry /= 25.4f;
    } else if (unit == kResolutionUnitCentimetre) {
        rx /= 10.0f;
        ry /= 10.0f;
    }
    const std::string model = meta.value("Exif/Model");

    double focal = 0;
    double cx = 0;
    if (model == kFinePixW1) {
        const double convergence = metaDouble(meta, "MPF/ConvergenceAngle");  // degrees
        const double k = f * 1.59 - 2.9;
        focal = static_cast<float>(rx + ry) * 0.5 * k;
        const double a = std::atan(0.077 / stereoZoomTerm(f));
        const double s = f * 12.01 - 58.747;
        const int n = stringToInt(meta.value("MPF/IndividualNum"));
        if (n == kLeftImage) {
            cx = s;
        } else if (n == kRightImage) {
            cx = focal * (a - convergence * std::numbers::pi / 180) + s;
        }
    } else if (model == kFinePixW3) {
        const double convergence =
            std::numbers::pi * metaDouble(meta, "MPF/ConvergenceAngle") / 180;
        const double k = 1.3559 * f - 1.25067;
        focal = static_cast<float>(rx + ry) * 0.5 * k;
        const double e = std::tan(std::atan(0.075 / stereoZoomTerm(f)) - convergence);
        const int n = stringToInt(meta.value("MPF/IndividualNum"));
        if (n == kLeftImage) {
            cx = -0.5 * e * focal;
        } else if (n == kRightImage) {
            cx = 0.5 * e * focal;
        }
    } else if (f > 0 && rx > 0 && ry > 0) {
        const float fx = f * rx;
        const float fy = f * ry;
        focal = (static_cast<double>(fx) + static_cast<double>(fy)) * 0.5;
    } else {
        const double diagonal = imageDiagonal(w, h);
        focal = f35 > 0 ? f35 * diagonal / kFilm35mmDiagonal
                        : kDefaultFocal35mm * diagonal / kFilm35mmDiagonal;
    }
    calibration.f = focal;
    calibration.cx = cx;
    return calibration;
}

bool hasFocalLengthMetadata(const MetaData& meta) {
    if (meta.contains("Exif/FocalLength") && meta.contains("Exif/FocalPlaneXResolution") &&
        meta.contains("Exif/FocalPlaneYResolution")) {
        return true;
    }
    return meta.contains("Exif/FocalLengthIn35mmFilm");
}

}  // namespace orb
