/*
 * Validates the build settings and converts between 3D points and pixels of a rectified camera.
 * For the transverse spherical type, projection turns a point into a row angle and a warped column
 * angle, and unprojection undoes those steps in reverse. The unprojection is split into a row part
 * and a column part so that a loop over an image can reuse both, and the forms share one final
 * step so that they agree. Other calibration types are passed to the calibration's own functions.
 */
#include "dense/depth/depth_map_records.h"

#include <cmath>

#include "dense/depth/depth_map_cache.h"

namespace orb {

bool DepthMapSettings::hasRegion() const {
    // Only a size of zero on all three axes means no region; a box flat on one axis, such as {1,
    // 0, 1}, still counts as one.
    return !(region.size.x == 0 && region.size.y == 0 && region.size.z == 0);
}

std::string DepthMapSettings::check() const {
    if (downscale < 1) {
        return "downscale below 1";
    }
    if (p1 < 0 || p2 < 0) {
        return "negative semi-global penalty";
    }
    for (float v : {filterThreshold, holesThreshold, sigmaDepth, sigmaSpace}) {
        // Written as !(v >= 0) so that NaN, which fails every ordered comparison, is rejected
        // along with negatives; isfinite then catches infinity.
        if (!(v >= 0) || !std::isfinite(v)) {
            return "negative or non-finite filter threshold or sigma";
        }
    }
    if (imageCacheSize < 0) {
        return "negative image cache size";
    }
    if (pointThreshold < 0) {
        return "negative point threshold";
    }
    for (double v : region.rot.m) {
        if (!std::isfinite(v)) {
            return "non-finite region";
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(region.center[i]) || !std::isfinite(region.size[i]) ||
            region.size[i] < 0) {
            return "non-finite or negative region";
        }
    }
    return {};
}

namespace {

double warpOffset(const std::array<double, 4>& w, double phi) {
    // w[1] is left out because it is the log scale, which the callers apply themselves.
    return w[0] + w[2] * std::cos(phi) + w[3] * std::sin(phi);
}

}  // namespace

vector2<double> projectRectified(const RectifiedCamera& camera, const vector3<double>& p) {
    const Calibration& c = camera.calibration;
    if (c.type != Calibration::transverse_spherical) {
        return c.project(p);
    }
    const double phi = std::atan2(p.y, p.z);
    const double rho = std::sqrt(p.y * p.y + p.z * p.z);
    const double alpha =
        std::atan(std::exp(camera.warp[1]) * (p.x / rho + warpOffset(camera.warp, phi)));
    // The angles are scaled to pixels and shifted to the image centre. With f = 100, b1, b2, cx
    // and the warp all 0, the point (1, 0, 1) has alpha = pi / 4 and lands 78.54 columns right of
    // the centre.
    return {c.f * alpha + c.b1 * alpha + c.b2 * phi + c.cx + double(c.width) / 2,
            c.f * phi + c.cy + double(c.height) / 2};
}

vector3<double> toCameraFrame(const Matrix4x4& inversePose, const vector3<double>& P) {
    const Matrix4x4& m = inversePose;
    // The fourth coordinate is 1 for a matrix whose last row is 0, 0, 0, 1, and the division then
    // changes nothing.
    const double w = m(3, 0) * P.x + m(3, 1) * P.y + m(3, 2) * P.z + m(3, 3);
    return transformPoint(m, P) / w;
}

vector3<double> unprojectRectified(const RectifiedCamera& camera, const vector2<double>& pixel) {
    const Calibration& c = camera.calibration;
    if (c.type != Calibration::transverse_spherical) {
        return c.unproject(pixel);
    }
    return unprojectRectified(c, rectifiedRow(c, camera.warp, pixel.y), pixel.x);
}

RectifiedRow rectifiedRow(const Calibration& c, const std::array<double, 4>& warp, double v) {
    RectifiedRow row;
    row.v = v;
    // For other types only v is set, which is all that their unprojection reads from the row.
    if (c.type != Calibration::transverse_spherical) {
        return row;
    }
    row.phi = (v - double(c.height) / 2 - c.cy) / c.f;
    row.sinPhi = std::sin(row.phi);
    row.cosPhi = std::cos(row.phi);
    row.offset = warpOffset(warp, row.phi);
    row.scale = std::exp(-warp[1]);
    return row;
}

namespace {

// The unit direction of a row's pixel from its column's tan(alpha).
vector3<double> rectifiedDirection(const RectifiedRow& row, double tangent) {
    // Undoes the warp: dividing by e^s and removing the offset gives back p.x / rho. The sine and
    // cosine already form a unit vector, so q is measured on the same scale.
    const double q = row.scale * tangent - row.offset;
    const vector3<double> d(q, row.sinPhi, row.cosPhi);
    const double length = d.norm();
    // The negated comparison also catches a NaN length, so a non-finite row gives the zero vector.
    if (!(length >= 1e-20)) {
        return {};
    }
    return d / length;
}

}  // namespace

vector3<double> unprojectRectified(const Calibration& c, const RectifiedRow& row, double u) {
    if (c.type != Calibration::transverse_spherical) {
        return c.unproject({u, row.v});
    }
    // Solves the column formula of projectRectified for alpha, with phi already known from the
    // row.
    const double alpha = (u - double(c.width) / 2 - c.cx - c.b2 * row.phi) / (c.f + c.b1);
    return rectifiedDirection(row, std::tan(alpha));
}

std::vector<double> rectifiedColumnTangents(const Calibration& c, double first, std::size_t count) {
    std::vector<double> tangents;
    // With a non-zero b2, alpha changes from row to row, so no tangent could be shared; the empty
    // result tells the caller to use the row form.
    if (c.type != Calibration::transverse_spherical || c.b2 != 0) {
        return tangents;
    }
    tangents.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // b2 phi is a zero for every finite phi, and subtracting a zero changes no difference
        // (an exact zero difference stays +0): alpha is the row form's.
        const double u = first + double(k);
        tangents[k] = std::tan((u - double(c.width) / 2 - c.cx - 0.0) / (c.f + c.b1));
    }
    return tangents;
}

vector3<double> unprojectRectified(const Calibration& c, const RectifiedRow& row, double u,
                                   double tangent) {
    // For a non-finite phi, 0 * phi is NaN rather than zero, which the shared tangent does not
    // reflect; the row form keeps the results identical.
    if (!std::isfinite(row.phi)) {
        return unprojectRectified(c, row, u);
    }
    return rectifiedDirection(row, tangent);
}

float DepthWorkerContext::samplesPerSecond() const {
    if (totalDisparitySeconds == 0) {
        return 0;
    }
    // The division is done in double, so a large sample count is rounded to float only once, at
    // the end.
    return static_cast<float>(double(totalSamples) / totalDisparitySeconds);
}

}  // namespace orb
