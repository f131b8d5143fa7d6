#include "image/processing/camera_projection.h"

#include <cmath>

namespace orb {

namespace {

bool hasLens(Calibration::Type type) {
    return type >= Calibration::frame && type <= Calibration::equisolid_fisheye;
}

bool isCentral(Calibration::Type type) {
    return type <= Calibration::equisolid_fisheye;
}

bool isFinite(const vector2<double>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

bool isFinite(const vector3<double>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double principalU(const Calibration& c) {
    return 0.5 * static_cast<double>(c.width) + c.cx;
}

double principalV(const Calibration& c) {
    return 0.5 * static_cast<double>(c.height) + c.cy;
}

// Normalised offset (K^-1 pixel) of a pixel of a central camera.
vector2<double> normalisedOffset(const Calibration& c, const vector2<double>& pixel) {
    const double e = (pixel.y - principalV(c)) / c.f;
    const double a = (pixel.x - principalU(c) - c.b2 * e) / (c.f + c.b1);
    return {a, e};
}

vector2<double> pixelOfNormalised(const Calibration& c, const vector2<double>& p) {
    return {principalU(c) + (c.f + c.b1) * p.x + c.b2 * p.y, principalV(c) + c.f * p.y};
}

}  // namespace

Matrix3x3 cameraMatrix(const Calibration& calibration) {
    Matrix3x3 k = Matrix3x3::identity();
    if (isCentral(calibration.type)) {
        k(0, 0) = calibration.f + calibration.b1;
        k(0, 1) = calibration.b2;
        k(0, 2) = principalU(calibration);
        k(1, 1) = calibration.f;
        k(1, 2) = principalV(calibration);
    }
    return k;
}

bool projectVisibleRay(const Calibration& calibration, const vector3<double>& ray,
                       vector2<double>& pixel) {
    if (calibration.type > Calibration::transverse_cylindrical || !isFinite(ray)) {
        return false;
    }
    if (isCentral(calibration.type) ? !(ray.z > 0) : ray.norm2() == 0) {
        return false;
    }
    const vector2<double> p = calibration.project(ray);
    if (!isFinite(p)) {
        return false;
    }
    pixel = p;
    return true;
}

bool unprojectVisiblePixel(const Calibration& calibration, const vector2<double>& pixel,
                           vector3<double>& ray) {
    const vector3<double> d = calibration.unproject(pixel);
    if (!isFinite(d) || d.norm2() == 0) {
        return false;
    }
    if (hasLens(calibration.type)) {
        // Beyond a fisheye's image circle (or where a strong distortion folds over) the inverse
        // lens model returns a direction that the camera would show elsewhere.
        const vector2<double> back = calibration.project(d);
        if (!isFinite(back) || (back - pixel).norm() > kRayRoundTripTolerance) {
            return false;
        }
    }
    ray = d;
    return true;
}

vector2<double> sensorPositionOfIdealPixel(const Calibration& calibration,
                                           const vector2<double>& ideal) {
    if (!hasLens(calibration.type)) {
        return ideal;
    }
    // The camera's own projection of the direction (a, e, 1), with the Brown terms on and the
    // additional-parameter correction off, so that fisheye types get their angle mapping. The
    // copy is made only when the flags say otherwise; the image loops pass a prepared lens.
    const vector2<double> p = normalisedOffset(calibration, ideal);
    const vector3<double> direction(p.x, p.y, 1.0);
    if (calibration.hasDistortion && !calibration.hasResidualCorrection) {
        return calibration.project(direction);
    }
    return idealToSensorLens(calibration).project(direction);
}

Calibration idealToSensorLens(const Calibration& calibration) {
    Calibration lens = calibration;
    lens.hasDistortion = true;
    lens.hasResidualCorrection = false;
    return lens;
}

vector2<double> sensorPositionOfBrownFreePixel(const Calibration& calibration,
                                               const vector2<double>& pixel) {
    if (!hasLens(calibration.type)) {
        return pixel;
    }
    const vector2<double> p = normalisedOffset(calibration, pixel);
    return pixelOfNormalised(calibration, distortBrown(calibration, p));
}

}  // namespace orb
