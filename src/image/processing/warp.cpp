#include "image/processing/warp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/cpu_features.h"
#include "image/processing/camera_projection.h"
#include "image/processing/internal/lanes.h"
#include "image/processing/internal/warp_sampling.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

// The per-pixel geometry of the warp, specialised on the most common calibrations so that the
// unprojection, rotation and projection inline into the row loop. Each specialised form performs
// exactly the operations of unprojectVisiblePixel, the rotation product and projectVisibleRay in
// the same order (so the positions are the same bit for bit) and keeps their visibility tests; a
// pixel without a position gets NaN, which the sampler turns into 0 in every channel, as the
// plain loop's zero fill.

// How the new camera's pixels become rays.
enum class Unprojection {
    pinhole,  // type ideal: (lambda, phi, 1) from the affine pixel model, no round trip
    general,  // unprojectVisiblePixel
};

// How the rotated rays become pixels of the photo.
enum class Projection {
    pinhole,  // ideal, or frame with neither Brown terms nor residual correction
    brown,    // frame with the Brown terms and without residual correction
    general,  // projectVisibleRay
};

Unprojection unprojectionOf(const Calibration& c) {
    return c.type == Calibration::ideal ? Unprojection::pinhole : Unprojection::general;
}

Projection projectionOf(const Calibration& c) {
    if (c.type == Calibration::ideal ||
        (c.type == Calibration::frame && !c.hasDistortion && !c.hasResidualCorrection)) {
        return Projection::pinhole;
    }
    if (c.type == Calibration::frame && !c.hasResidualCorrection) {
        return Projection::brown;
    }
    return Projection::general;
}

// The row invariants of the pinhole-to-pinhole positions, as the scalar loop of warpPositions
// computes them.
struct PinholeRow {
    double m[9];
    double halfWidth1, cx1, skewPhi, focal1, m1phi, m4phi, m7phi;
    double centreU, centreV, focal0, skew0, f0;
};

// Pinhole-to-pinhole positions L pixels at a time from column `column + c` on, lane by lane the
// operations of the scalar loop of warpPositions; returns the first pixel not done.
template <int L>
[[gnu::always_inline]] inline size_t pinholeLanes(const PinholeRow& r, size_t column, size_t c,
                                                  size_t count, double* xy) {
    using V = typename internal::Lanes<L>::V;
    using M = typename internal::Lanes<L>::M;
    const V nans = V{} + std::numeric_limits<double>::quiet_NaN();
    // Local copies: the stores to xy could otherwise change them for the compiler.
    const double halfWidth1 = r.halfWidth1, cx1 = r.cx1, skewPhi = r.skewPhi, focal1 = r.focal1;
    const double m0 = r.m[0], m1phi = r.m1phi, m2 = r.m[2], m3 = r.m[3], m4phi = r.m4phi;
    const double m5 = r.m[5], m6 = r.m[6], m7phi = r.m7phi, m8 = r.m[8];
    const double centreU = r.centreU, centreV = r.centreV, focal0 = r.focal0, skew0 = r.skew0;
    const double f0 = r.f0;
    // The pixel columns as doubles, stepped by L: exact integers below 2^53.
    V columns = internal::laneSequence<L>(static_cast<double>(column + c));
    for (; c + L <= count; c += L, columns += L) {
        const V px = columns + 0.5;
        const V lambda = (px - halfWidth1 - cx1 - skewPhi) / focal1;
        const V rx = m0 * lambda + m1phi + m2;
        const V ry = m3 * lambda + m4phi + m5;
        const V rz = m6 * lambda + m7phi + m8;
        // All four finite and rz > 0 in one comparison: the differences are +0 where finite and
        // NaN otherwise, so the sum is rz (+0 for a zero rz) or NaN. (GCC 12 compiles the
        // conjunction of several eight-lane comparisons lane by lane.)
        const V finite = (lambda - lambda) + (rx - rx) + (ry - ry) + (rz - rz);
        const M valid = finite + rz > 0;
        const V g = 1.0 / rz;
        const V gx = rx * g, gy = ry * g;
        const V u = internal::selectLanes<L>(valid, centreU + (focal0 * gx + skew0 * gy), nans);
        const V v = internal::selectLanes<L>(valid, centreV + f0 * gy, nans);
        internal::storeInterleaved<L>(u, v, xy + 2 * c);
    }
    return c;
}

#if defined(__SSE2__)
size_t pinholePairs(const PinholeRow& r, size_t column, size_t c, size_t count, double* xy) {
    return pinholeLanes<2>(r, column, c, count, xy);
}

__attribute__((target("avx"))) size_t pinholeQuads(const PinholeRow& r, size_t column, size_t c,
                                                   size_t count, double* xy) {
    return pinholeLanes<4>(r, column, c, count, xy);
}

__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) size_t pinholeOcts(const PinholeRow& r,
                                                                             size_t column,
                                                                             size_t c, size_t count,
                                                                             double* xy) {
    return pinholeLanes<8>(r, column, c, count, xy);
}
#endif

// Writes the photo positions of `count` pixels of row `row` from column `column` on into xy; the
// vector forms of the pinhole-to-pinhole case as `features` (vectorFeatures() bits) allows.
template <Unprojection U, Projection P>
void warpPositions(const Calibration& calib1, const Calibration& calib0, const Matrix3x3& rotation,
                   size_t row, size_t column, size_t count, double* xy, int features) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Local copies throughout: the stores to xy could otherwise change them for the compiler.
    PinholeRow r;
    std::copy(rotation.m, rotation.m + 9, r.m);
    const double* m = r.m;
    const double py = static_cast<double>(row) + 0.5;
    // Row invariants of the pinhole unprojection (Calibration::unproject for type ideal).
    r.halfWidth1 = 0.5 * static_cast<double>(calib1.width);
    const double halfHeight1 = 0.5 * static_cast<double>(calib1.height);
    r.focal1 = calib1.f + calib1.b1;
    const bool rays1 = calib1.f != 0 && r.focal1 != 0;
    const double phi = (py - halfHeight1 - calib1.cy) / calib1.f;
    r.cx1 = calib1.cx;
    r.skewPhi = calib1.b2 * phi;
    r.m1phi = m[1] * phi;
    r.m4phi = m[4] * phi;
    r.m7phi = m[7] * phi;
    // Invariants of the photo's projection (Calibration::project for types ideal and frame).
    r.centreU = 0.5 * static_cast<double>(calib0.width) + calib0.cx;
    r.centreV = 0.5 * static_cast<double>(calib0.height) + calib0.cy;
    r.focal0 = calib0.f + calib0.b1;
    r.skew0 = calib0.b2;
    r.f0 = calib0.f;
    size_t c = 0;
#if defined(__SSE2__)
    if constexpr (U == Unprojection::pinhole && P == Projection::pinhole) {
        if (rays1 && std::isfinite(phi)) {
            if ((features & internal::kAvx512) != 0) {
                c = pinholeOcts(r, column, c, count, xy);
            }
            if ((features & kCpuAvx) != 0) {
                c = pinholeQuads(r, column, c, count, xy);
            }
            if ((features & kCpuSse2) != 0) {
                c = pinholePairs(r, column, c, count, xy);
            }
        }
    }
#endif
    (void)features;
    for (; c < count; ++c) {
        const double px = static_cast<double>(column + c) + 0.5;
        double rx, ry, rz;
        if constexpr (U == Unprojection::pinhole) {
            const double lambda = (px - r.halfWidth1 - r.cx1 - r.skewPhi) / r.focal1;
            // Unprojection fails for a degenerate focal length or a non-finite ray; z = 1 keeps
            // the ray's length non-zero.
            if (!rays1 || !std::isfinite(lambda) || !std::isfinite(phi)) {
                xy[2 * c] = xy[2 * c + 1] = nan;
                continue;
            }
            rx = m[0] * lambda + r.m1phi + m[2];
            ry = m[3] * lambda + r.m4phi + m[5];
            rz = m[6] * lambda + r.m7phi + m[8];
        } else {
            vector3<double> ray;
            if (!unprojectVisiblePixel(calib1, vector2<double>(px, py), ray)) {
                xy[2 * c] = xy[2 * c + 1] = nan;
                continue;
            }
            rx = m[0] * ray.x + m[1] * ray.y + m[2] * ray.z;
            ry = m[3] * ray.x + m[4] * ray.y + m[5] * ray.z;
            rz = m[6] * ray.x + m[7] * ray.y + m[8] * ray.z;
        }
        if constexpr (P == Projection::general) {
            vector2<double> sensor;
            if (!projectVisibleRay(calib0, vector3<double>(rx, ry, rz), sensor)) {
                xy[2 * c] = xy[2 * c + 1] = nan;
                continue;
            }
            xy[2 * c] = sensor.x;
            xy[2 * c + 1] = sensor.y;
        } else {
            // projectVisibleRay for a central camera: finite rays in front of it only. A
            // non-finite projected position needs no test of its own: the sampler gives 0 there.
            if (!(std::isfinite(rx) && std::isfinite(ry) && std::isfinite(rz)) || !(rz > 0)) {
                xy[2 * c] = xy[2 * c + 1] = nan;
                continue;
            }
            const double g = 1.0 / rz;
            vector2<double> p(rx * g, ry * g);
            if constexpr (P == Projection::brown) {
                p = distortBrown(calib0, p);
            }
            xy[2 * c] = r.centreU + (r.focal0 * p.x + r.skew0 * p.y);
            xy[2 * c + 1] = r.centreV + r.f0 * p.y;
        }
    }
}

using PositionsFunction = void (*)(const Calibration&, const Calibration&, const Matrix3x3&, size_t,
                                   size_t, size_t, double*, int);

template <Unprojection U>
PositionsFunction positionsFor(Projection p) {
    switch (p) {
        case Projection::pinhole:
            return warpPositions<U, Projection::pinhole>;
        case Projection::brown:
            return warpPositions<U, Projection::brown>;
        default:
            return warpPositions<U, Projection::general>;
    }
}

PositionsFunction positionsFor(const Calibration& calib0, const Calibration& calib1) {
    return unprojectionOf(calib1) == Unprojection::pinhole
               ? positionsFor<Unprojection::pinhole>(projectionOf(calib0))
               : positionsFor<Unprojection::general>(projectionOf(calib0));
}

template <class T>
typed_image<T> warpTyped(const typed_image<T>& source, const Matrix4x4& trans0,
                         const Matrix4x4& trans1, const Calibration& calib0,
                         const Calibration& calib1, bool parallel) {
    if (source.data == nullptr) {
        return {};
    }
    typed_image<T> output(calib1.width, calib1.height, source.channels);
    copyChannelRoles(source, output);
    // Carries a direction of the new camera's frame into the photo camera's frame.
    const Matrix3x3 rotation = rotationPart(inverse(trans0) * trans1);
    const PositionsFunction positions = positionsFor(calib0, calib1);
    const int features = internal::vectorFeatures();
    internal::sampleAtPositions(
        source, output, parallel, [&](size_t row, size_t column, size_t count, double* xy) {
            positions(calib1, calib0, rotation, row, column, count, xy, features);
        });
    return output;
}

}  // namespace

void internal::warpRowPositions(const Calibration& calib1, const Calibration& calib0,
                                const Matrix3x3& rotation, size_t row, size_t column, size_t count,
                                double* xy, int features) {
    positionsFor(calib0, calib1)(calib1, calib0, rotation, row, column, count, xy, features);
}

Image warpImage(const Image& source, const Matrix4x4& trans0, const Matrix4x4& trans1,
                const Calibration& calib0, const Calibration& calib1) {
    if (source.data == nullptr) {
        return {};
    }
    return internal::warpAnyType(source, [&](const auto& typed) {
        return warpTyped(typed, trans0, trans1, calib0, calib1, true);
    });
}

typed_image<unsigned char> warpImageU8(const typed_image<unsigned char>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned short> warpImageU16(const typed_image<unsigned short>& source,
                                         const Matrix4x4& trans0, const Matrix4x4& trans1,
                                         const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned int> warpImageU32(const typed_image<unsigned int>& source,
                                       const Matrix4x4& trans0, const Matrix4x4& trans1,
                                       const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<float> warpImageFloat(const typed_image<float>& source, const Matrix4x4& trans0,
                                  const Matrix4x4& trans1, const Calibration& calib0,
                                  const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<double> warpImageDouble(const typed_image<double>& source, const Matrix4x4& trans0,
                                    const Matrix4x4& trans1, const Calibration& calib0,
                                    const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, true);
}

typed_image<unsigned char> reprojectImage(const typed_image<unsigned char>& source,
                                          const Matrix4x4& trans0, const Matrix4x4& trans1,
                                          const Calibration& calib0, const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, false);
}

typed_image<float> warpImageFloatSerial(const typed_image<float>& source, const Matrix4x4& trans0,
                                        const Matrix4x4& trans1, const Calibration& calib0,
                                        const Calibration& calib1) {
    return warpTyped(source, trans0, trans1, calib0, calib1, false);
}

}  // namespace orb
