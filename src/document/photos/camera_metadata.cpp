#include "document/photos/camera_metadata.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "document/photos/exif_metadata.h"

namespace orb {

namespace {

// Pixels that differ by less than this fraction of their mean size count as square.
constexpr double kSquarePixelTolerance = 0.05;
// Focal length assumed when the metadata gives none: a 50 mm lens on 35 mm film.
constexpr double kDefaultFocal35mm = 50.0;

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

// The factor from the focal-plane resolution of the grid the camera recorded
// ("Exif/PixelXDimension" x "Exif/PixelYDimension") to that of the raster: a photo resized from
// 4608 to 1280 pixels has 1280/4608 of the pixels per millimetre. Only a resize, which keeps the
// aspect ratio to within a pixel's rounding, is scaled; a crop (one side kept) or a raster
// turned by 90 degrees keeps the pixel size and gives 1. Without a recorded size, 1.
vector2<double> resizeFactor(const MetaData& meta, int32_t width, int32_t height) {
    const double recordedW = stringToDouble(meta.value("Exif/PixelXDimension", "0"));
    const double recordedH = stringToDouble(meta.value("Exif/PixelYDimension", "0"));
    if (!(recordedW > 0 && recordedH > 0) || width <= 0 || height <= 0 ||
        (width == recordedW && height == recordedH)) {
        return {1, 1};
    }
    const double w = width;
    const double h = height;
    if (std::abs(w * recordedH - h * recordedW) > recordedW + recordedH) {
        return {1, 1};
    }
    return {w / recordedW, h / recordedH};
}

// The focal-plane resolutions in pixels per millimetre of the raster's own pixels, read as T (the
// calibration reads floats). The keys hold pixels per millimetre as exif_metadata.h writes them;
// older data that also holds "Exif/FocalPlaneResolutionUnit" is converted by that unit, and a
// unit without a physical size gives (0, 0).
template <class T>
vector2<T> rasterResolution(const MetaData& meta, int32_t width, int32_t height) {
    T rx = static_cast<T>(metaDouble(meta, "Exif/FocalPlaneXResolution"));
    T ry = static_cast<T>(metaDouble(meta, "Exif/FocalPlaneYResolution"));
    if (meta.contains("Exif/FocalPlaneResolutionUnit")) {
        const double millimetres =
            millimetresPerResolutionUnit(stringToInt(meta.value("Exif/FocalPlaneResolutionUnit")));
        if (millimetres == 0) {
            return {0, 0};
        }
        rx /= static_cast<T>(millimetres);
        ry /= static_cast<T>(millimetres);
    }
    const vector2<double> factor = resizeFactor(meta, width, height);
    if (factor.x != 1 || factor.y != 1) {
        rx = static_cast<T>(rx * factor.x);
        ry = static_cast<T>(ry * factor.y);
    }
    return {rx, ry};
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
    const vector2<double> resolution = rasterResolution<double>(meta, w, h);
    const double rx = resolution.x;
    const double ry = resolution.y;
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
    const vector2<float> resolution = rasterResolution<float>(meta, w, h);
    const float rx = resolution.x;
    const float ry = resolution.y;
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
